/*
 * Turns calls on a window handle into GTK and WebKit work on the main thread. A handle carries
 * just an application pointer, an id and a label; the id is looked up afresh for an operation, so
 * a handle kept after its window has closed gets an error and not a stale pointer. The common
 * helper blocks the caller until the main thread has answered, while listener registration, and
 * native access from another thread, are handed over without waiting for a result. The committed
 * address and the window state flags come from a record that signal handlers keep up to date.
 */
#include "window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>

#include "app.hpp"
#include "app_core.hpp"
#include "gobject.hpp"
#include "main_thread.hpp"
#include "native_window.hpp"

namespace webview {

namespace {

// Capturing by reference is sound because the call waits for its result. The lookup and fn run in
// one main-thread task, so the record cannot vanish between them.
template <class F>
auto on_native(Application* app, uint64_t id, const std::string& label, F&& fn) -> std::invoke_result_t<F, NativeWindow&> {
  return run_on_main_sync([&]() -> std::invoke_result_t<F, NativeWindow&> {
    NativeWindow* native = app->core().native(id);
    if (!native) return fail("window " + label + " is closed");
    return fn(*native);
  });
}

}  // namespace

// The record owns one reference to its content manager, whether newly made or taken over from the
// spare view.
NativeWindow::~NativeWindow() {
  if (content) g_object_unref(content);
}

std::optional<std::string> committed_uri(WebKitWebView* view) {
  // The entry is cleared when the window is destroyed, so a view that outlives its record yields
  // none.
  auto* native = static_cast<NativeWindow*>(g_object_get_data(G_OBJECT(view), kNativeKey));
  if (!native) return std::nullopt;
  return native->committed;
}

Result<Url> WebviewWindow::url() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Result<Url> {
    if (!n.committed) return fail("the web view has no committed document yet");
    if (!n.committed_url) return fail("the web view's address does not parse");
    return *n.committed_url;
  });
}

Result<uint64_t> WebviewWindow::document() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Result<uint64_t> { return n.document; });
}

// Each commit raises the document number, so a reload of the same address also makes an earlier
// invoke outdated. A closed window gives a failed result and counts as not current.
bool Invoke::document_current() const {
  if (!window) return false;
  auto now = window->document();
  return now && *now == document;
}

bool WebviewWindow::is_open() const {
  return run_on_main_sync([this] { return app_->core().native(id_) != nullptr; });
}

// Success means the load was requested; url() goes on answering with the old address until the new
// document commits.
Status WebviewWindow::navigate(const Url& url) const {
  std::string href = url.href();
  return on_native(app_, id_, label_, [&](NativeWindow& n) -> Status {
    webkit_web_view_load_uri(n.view, href.c_str());
    return success();
  });
}

Status WebviewWindow::clear_browsing_data() const {
  // On the main thread the clear is started and not waited for.
  auto done = std::make_shared<std::promise<Status>>();
  auto answer = done->get_future();
  Status started = on_native(app_, id_, label_, [&](NativeWindow& n) -> Status {
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(n.view);
    if (!data) return fail("the web view has no website data manager");
    // A C callback takes only a raw pointer, so a heap copy of the shared pointer travels through
    // it and is freed there. It keeps the promise alive when a main-thread caller has already
    // returned.
    auto* keep = new std::shared_ptr<std::promise<Status>>(done);
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Status>>> promise(
              static_cast<std::shared_ptr<std::promise<Status>>*>(data));
          GError* error = nullptr;
          if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
            (*promise)->set_value(success());
          } else {
            GErrorPtr owned(error);
            (*promise)->set_value(fail(error_text(error)));
          }
        },
        keep);
    return success();
  });
  // The completion is delivered by the main loop, so waiting on the main thread would block the
  // very loop it needs. A failed start has no callback to fulfil the promise, so it must return
  // here too.
  if (!started || on_main_thread()) return started;
  return answer.get();
}

Status WebviewWindow::show() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Status {
    gtk_widget_show(GTK_WIDGET(n.window));
    return success();
  });
}

Status WebviewWindow::hide() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Status {
    gtk_widget_hide(GTK_WIDGET(n.window));
    return success();
  });
}

Status WebviewWindow::close() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Status {
    // This asks for closing as the close button does; the record goes once the destroy signal
    // arrives.
    gtk_window_close(n.window);
    return success();
  });
}

Status WebviewWindow::set_focus() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Status {
    // Presenting would also show a hidden window or restore a minimized one. Skipping it still
    // counts as success.
    if (gtk_widget_get_visible(GTK_WIDGET(n.window)) && !n.iconified) gtk_window_present(n.window);
    return success();
  });
}

Status WebviewWindow::maximize() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Status {
    gtk_window_maximize(n.window);
    return success();
  });
}

Status WebviewWindow::unmaximize() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Status {
    gtk_window_unmaximize(n.window);
    return success();
  });
}

Status WebviewWindow::set_fullscreen(bool on) const {
  return on_native(app_, id_, label_, [on](NativeWindow& n) -> Status {
    if (on) {
      gtk_window_fullscreen(n.window);
    } else {
      gtk_window_unfullscreen(n.window);
    }
    return success();
  });
}

Status WebviewWindow::set_decorations(bool on) const {
  return on_native(app_, id_, label_, [on](NativeWindow& n) -> Status {
    gtk_window_set_decorated(n.window, on);
    return success();
  });
}

Status WebviewWindow::set_size(LogicalSize size) const {
  return on_native(app_, id_, label_, [size](NativeWindow& n) -> Status {
    // Rounds to the nearest pixel: 799.5 becomes 800, while 0.4 becomes 0 and is refused.
    int w = static_cast<int>(size.width + 0.5), h = static_cast<int>(size.height + 0.5);
    if (w < 1 || h < 1) return fail("window size must be positive");
    gtk_window_resize(n.window, w, h);
    // A resize takes effect later, so center() called straight afterwards needs the size asked
    // for, not the one GTK still reports.
    n.requested_size = size;
    return success();
  });
}

Status WebviewWindow::center() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Status {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(n.window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(n.window));
    // An unrealized window has no GdkWindow and so no monitor of its own. The primary monitor
    // stands in, and the first one if no primary is set.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return fail("no monitor to centre the window on");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    if (n.requested_size) {
      w = static_cast<int>(n.requested_size->width);
      h = static_cast<int>(n.requested_size->height);
    } else {
      gtk_window_get_size(n.window, &w, &h);
    }
    // With a work area 1920 wide starting at 0, a window of 800 lands at x = 560. One larger than
    // the area gets offset 0, which keeps its top left corner inside.
    gtk_window_move(n.window, area.x + std::max(0, (area.width - w) / 2), area.y + std::max(0, (area.height - h) / 2));
    return success();
  });
}

Result<bool> WebviewWindow::is_visible() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(n.window)) != FALSE; });
}
// The flag follows the window-state event, so it may lag behind a maximize() that has just
// returned.
Result<bool> WebviewWindow::is_maximized() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Result<bool> { return n.maximized; });
}
Result<bool> WebviewWindow::is_minimized() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Result<bool> { return n.iconified; });
}
Result<bool> WebviewWindow::is_fullscreen() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Result<bool> { return n.fullscreen; });
}
Result<std::string> WebviewWindow::title() const {
  return on_native(app_, id_, label_, [](NativeWindow& n) -> Result<std::string> {
    const char* t = gtk_window_get_title(n.window);
    return std::string(t ? t : "");
  });
}

Status WebviewWindow::with_native(std::function<void(WebKitWebView*)> fn) const {
  if (on_main_thread()) {
    NativeWindow* native = app_->core().native(id_);
    if (!native) return fail("window " + label_ + " is closed");
    // The extra reference keeps the view alive even if fn closes the window.
    GObjectPtr<WebKitWebView> view = GObjectPtr<WebKitWebView>::ref(native->view);
    fn(view.get());
    return success();
  }
  // The task copies the pointer and id instead of this, since the handle may be gone before it
  // runs. If the window closes first, fn is dropped although success was already returned.
  Application* app = app_;
  uint64_t id = id_;
  run_on_main([app, id, fn = std::move(fn)] {
    if (NativeWindow* native = app->core().native(id)) fn(native->view);
  });
  return success();
}

void WebviewWindow::on_window_event(std::function<void(const WindowEvent&)> listener) const {
  Application* app = app_;
  uint64_t id = id_;
  run_on_main([app, id, listener = std::move(listener)]() mutable {
    if (NativeWindow* native = app->core().native(id)) native->event_listeners.push_back(std::move(listener));
  });
}

WebviewWindowBuilder::WebviewWindowBuilder(AppHandle app, std::string label, StartTarget target) : app_(app) {
  settings_.label = std::move(label);
  settings_.target = std::move(target);
}
WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
  settings_.title = std::move(title);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(LogicalSize size) {
  settings_.inner_size = size;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(LogicalSize size) {
  settings_.min_inner_size = size;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::maximized(bool on) {
  settings_.maximized = on;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::visible(bool on) {
  settings_.visible = on;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::focused(bool on) {
  settings_.focused = on;
  return *this;
}
// Scripts add up and are installed in the order of the calls; the other setters replace the
// earlier value.
WebviewWindowBuilder& WebviewWindowBuilder::init_script(std::string script) {
  settings_.init_scripts.push_back(std::move(script));
  return *this;
}

// The settings are copied, so the builder keeps them. Building again with the same label fails
// while the first window is open, and an invalid label is reported only here.
Result<std::shared_ptr<WebviewWindow>> WebviewWindowBuilder::build() {
  return run_on_main_sync([this] { return app_->core().create_window(settings_); });
}

}  // namespace webview
