#pragma once
// What the layer's command families share: VM_ARG, which rejects a call on its
// first bad argument; the window a command acts on; the JSON shapes of
// positions and sizes. Internal to the layer; main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "app.hpp"
#include "app_core.hpp"
#include "native_window.hpp"

// Reads each key in turn; the first failure rejects the call.
#define VM_ARG(var, expr)           \
  auto var = (expr);                \
  if (!var) {                       \
    invoke.resolver.reject(var.error()); \
    return true;                    \
  }

namespace webview::family {

// The window named by the optional `label` argument, or the calling one.
inline Result<NativeWindow*> target_window(const Invoke& invoke) {
  auto label = arg_text(invoke.command, invoke.body, "label");
  if (!label) return std::move(label).take_error();
  std::shared_ptr<WebviewWindow> handle;
  if (label.value()) {
    handle = invoke.app->get_window(*label.value());
    if (!handle) return fail("window `" + *label.value() + "` not found");
  } else {
    auto caller = invoke.calling_window();
    if (!caller) return std::move(caller).take_error();
    handle = caller.value();
  }
  NativeWindow* native = invoke.app->core().native(handle->id());
  if (!native) return fail("window `" + handle->label() + "` not found");
  return native;
}

inline Json position_json(int64_t x, int64_t y) { return Json{{"x", x}, {"y", y}}; }
inline Json size_json(int64_t width, int64_t height) { return Json{{"width", width}, {"height", height}}; }

}  // namespace webview::family
