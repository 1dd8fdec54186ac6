#pragma once
// Web view windows: the builder, and a handle usable from any thread whose
// operations are carried out by the event loop in the order sent.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "invoke.hpp"
#include "result.hpp"
#include "url.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace webview {

// The first page of a window: an external address, or a path of the
// application's embedded assets ("index.html").
struct StartTarget {
  std::variant<Url, std::string> where;
  static StartTarget external(Url url) { return {std::move(url)}; }
  static StartTarget asset(std::string path) { return {std::move(path)}; }
};

struct WindowEvent {
  enum class Kind { focused, unfocused, destroyed };
  Kind kind;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct WindowSettings {
  std::string label;
  StartTarget target;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  std::vector<std::string> init_scripts;  // top frame, document start, after the page API
};

class WebviewWindow : public std::enable_shared_from_this<WebviewWindow> {
 public:
  WebviewWindow(Application* app, uint64_t id, std::string label) : app_(app), id_(id), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  uint64_t id() const { return id_; }
  AppHandle app() const { return AppHandle(app_); }

  // The address of the document committed in the web view.
  Result<Url> url() const;
  // The number of the web view's current document (0 before the first commit).
  Result<uint64_t> document() const;
  // Whether the window and its web view are still open, from any thread.
  bool is_open() const;
  Status navigate(const Url& url) const;
  // Clears every kind of website data of the web view's data manager; waits.
  Status clear_browsing_data() const;

  Status show() const;
  Status hide() const;
  Status close() const;
  // Focuses only a window that is visible and not minimized.
  Status set_focus() const;
  Status maximize() const;
  Status unmaximize() const;
  Status set_fullscreen(bool on) const;
  Status set_decorations(bool on) const;
  Status set_size(LogicalSize size) const;
  Status center() const;
  Result<bool> is_visible() const;
  Result<bool> is_maximized() const;
  Result<bool> is_minimized() const;
  Result<bool> is_fullscreen() const;
  Result<std::string> title() const;

  // Runs fn once on the main thread with the native web view.
  Status with_native(std::function<void(WebKitWebView*)> fn) const;
  // Listeners of this window's events, called on the main thread.
  void on_window_event(std::function<void(const WindowEvent&)> listener) const;

 private:
  Application* app_;
  uint64_t id_;
  std::string label_;
};

class WebviewWindowBuilder {
 public:
  WebviewWindowBuilder(AppHandle app, std::string label, StartTarget target);
  WebviewWindowBuilder& title(std::string title);
  WebviewWindowBuilder& inner_size(LogicalSize size);
  WebviewWindowBuilder& min_inner_size(LogicalSize size);
  WebviewWindowBuilder& maximized(bool on);
  WebviewWindowBuilder& visible(bool on);
  WebviewWindowBuilder& focused(bool on);
  WebviewWindowBuilder& init_script(std::string script);
  // Creates the window and its web view on the main thread (from any thread).
  Result<std::shared_ptr<WebviewWindow>> build();

 private:
  AppHandle app_;
  WindowSettings settings_;
};

// The committed address of a web view created by this layer, or none.
std::optional<std::string> committed_uri(WebKitWebView* view);

}  // namespace webview
