#pragma once
// The layer's built-in command families.
#include <memory>

#include "app.hpp"

namespace webview {

// The layer's own version, answered by "app:framework_version".
inline constexpr const char* kLayerVersion = "1.0.0";

// "event": listen, unlisten, emit, emit_to.
std::unique_ptr<Plugin> event_plugin();
// "app": the application's name, version, identifier and the like.
std::unique_ptr<Plugin> app_plugin();

}  // namespace webview
