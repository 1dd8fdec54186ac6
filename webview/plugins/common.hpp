#pragma once
// What the layer's command families share: reading arguments and finding the
// window a command acts on. Internal to the layer; main thread only.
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

namespace webview {
// The directory a base-directory name stands for (see the "path" family);
// none when this system has none; a failure for an unknown name.
Result<std::optional<std::string>> base_directory(const std::string& name, const std::string& identifier);
}  // namespace webview
