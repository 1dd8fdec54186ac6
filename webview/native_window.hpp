#pragma once
// The main-thread side of a window: GTK window, web view, and what the
// layer tracks about them. Internal to the layer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window.hpp"

namespace webview {

// The GObject data key under which a web view points at its NativeWindow.
inline constexpr const char* kNativeKey = "vm-native-window";

struct NativeWindow {
  Application* app = nullptr;
  uint64_t id = 0;
  std::string label;
  std::shared_ptr<WebviewWindow> handle;
  GtkWindow* window = nullptr;
  GtkBox* box = nullptr;  // the window's content: a menu bar, if any, then the web view
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned reference

  // The address of the document that last committed, kept up to date on
  // same-document changes. Never the requested address of a pending load:
  // the old document still runs and posts messages until the new one commits.
  std::optional<std::string> committed;
  std::optional<Url> committed_url;  // parsed once per change; none when it does not parse
  uint64_t document = 0;             // counts commits: which document is current

  std::multimap<std::string, uint64_t, std::less<>> listeners;  // event → handler id
  std::vector<std::function<void(const WindowEvent&)>> event_listeners;
  std::optional<LogicalSize> requested_size;
  bool iconified = false;
  bool maximized = false;
  bool fullscreen = false;

  ~NativeWindow();
};

}  // namespace webview
