#pragma once
// A command's managed state, read like an argument: the value registered for
// its type, or the layer's failure text naming the field and the command.
#include <memory>
#include <string>
#include <string_view>

#include "app.hpp"
#include "invoke.hpp"
#include "result.hpp"

namespace webview {

inline std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) + "`";
}

template <class T>
Result<std::shared_ptr<T>> managed_state(const Invoke& invoke, std::string_view field) {
  std::shared_ptr<T> value = invoke.app.valid() ? invoke.app->state<T>() : nullptr;
  if (!value) return fail(state_not_managed_text(field, invoke.command));
  return value;
}

}  // namespace webview
