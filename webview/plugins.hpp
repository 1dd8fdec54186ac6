#pragma once
// The layer's built-in command families.
#include <memory>
#include <vector>

#include "app.hpp"

namespace webview {

// The layer's own version, answered by "app:framework_version".
inline constexpr const char* kLayerVersion = "1.0.0";

// "event": listen, unlisten, emit, emit_to.
std::unique_ptr<Plugin> event_plugin();
// "app": the application's name, version, identifier and the like.
std::unique_ptr<Plugin> app_plugin();
// "path": base directories by name, and joining, splitting and normalizing paths.
std::unique_ptr<Plugin> path_plugin();
// "window": a window's size, position, state and monitors.
std::unique_ptr<Plugin> window_plugin();
// "webview": the web views, their place in the window, the web inspector.
std::unique_ptr<Plugin> webview_plugin();
// "resources": closing what a page made.
std::unique_ptr<Plugin> resources_plugin();
// "image": images from pixels, encoded bytes or files, kept as resources.
std::unique_ptr<Plugin> image_plugin();
// "menu": native menus, popped up or as a window's menu bar.
std::unique_ptr<Plugin> menu_plugin();

// Every family above, in the order they are registered: path, event, window,
// webview, app, resources, image, menu.
std::vector<std::unique_ptr<Plugin>> all_plugins();

}  // namespace webview
