/*
 * Creates one new instance of each built-in command family and gives the caller ownership of them
 * all in a single list.
 */
#include "plugins.hpp"

namespace webview {

std::vector<std::unique_ptr<Plugin>> all_plugins() {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(path_plugin());
  out.push_back(event_plugin());
  out.push_back(window_plugin());
  out.push_back(webview_plugin());
  out.push_back(app_plugin());
  out.push_back(resources_plugin());
  out.push_back(image_plugin());
  out.push_back(menu_plugin());
  return out;
}

}  // namespace webview
