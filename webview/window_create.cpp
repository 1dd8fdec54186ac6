// Building a window and its web view, and the GTK and WebKit signals that
// keep the layer's record of it up to date.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_core.hpp"
#include "call_scheme.hpp"
#include "gobject.hpp"
#include "invoke_channel.hpp"
#include "stage_clock.hpp"

namespace webview {

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  mark_stage("committed");
  auto* native = static_cast<NativeWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  native->committed = uri ? std::optional<std::string>(uri) : std::nullopt;
  native->committed_url = uri ? parse_url(uri) : std::nullopt;
  ++native->document;
  native->listeners.clear();  // the listeners belonged to the old document
}

// Same-document changes (history API, fragments) keep the origin; an address
// of another origin is a pending load and waits for its commit.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  if (!native->committed_url) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return;
  auto next = parse_url(uri);
  if (next && native->committed_url->origin() == next->origin()) {
    native->committed = uri;
    native->committed_url = std::move(next);
  }
}

void notify_listeners(NativeWindow* native, WindowEvent::Kind kind) {
  auto listeners = native->event_listeners;  // a listener may add another
  for (auto& listener : listeners) listener(WindowEvent{kind});
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  notify_listeners(static_cast<NativeWindow*>(data), WindowEvent::Kind::focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  notify_listeners(static_cast<NativeWindow*>(data), WindowEvent::Kind::unfocused);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  native->iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  native->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  native->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  notify_listeners(native, WindowEvent::Kind::destroyed);
  native->app->core().window_destroyed(native->id);
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void set_icon(GtkWindow* window, const Icon& icon) {
  if (icon.rgba.empty() || icon.rgba.size() < static_cast<size_t>(icon.width * icon.height * 4)) return;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                        icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

int pixels(double logical) { return static_cast<int>(logical + 0.5); }

// A web view of the context with its own content manager; the caller holds
// the one (sunk) reference.
GObjectPtr<WebKitWebView> new_view(WebContext& w, WebKitUserContentManager* content) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context(), "user-content-manager", content, nullptr));
  return GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
}

}  // namespace

NativeWindow* Application::Core::native(uint64_t id) {
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : it->second.get();
}

Result<WebContext*> Application::Core::web_context() {
  if (!web) {
    // Two copies on the same website data lose entries: each takes a slot.
    auto dirs = DataDirs::claim(g_get_user_data_dir(), g_get_user_cache_dir(), app.context().config.identifier);
    if (!dirs) return fail("no website data directory: " + dirs.error());
    web = std::make_unique<WebContext>(app.context(), options, std::move(dirs.value()));
    register_call_scheme(web->context());
  }
  return web.get();
}

void Application::Core::prepare_view() {
  if (spare || !windows.empty()) return;
  auto context = web_context();
  if (!context) return;
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GObjectPtr<WebKitWebView> view = new_view(*context.value(), content.get());
  // A message to the view's page starts its web process without a load, so
  // the view's first navigation stays the first window's own. No page takes
  // it, and nothing answers it: a script would do as well, but its result
  // comes back as a value, and making that value starts a JavaScript engine
  // in this process (some 5 MiB more resident here).
  webkit_web_view_send_message_to_page(view.get(), webkit_user_message_new("vamro-start", nullptr), nullptr, nullptr,
                                       nullptr);
  spare = SpareView{std::move(view), std::move(content)};
}

Result<std::shared_ptr<WebviewWindow>> Application::Core::create_window(WindowSettings s) {
  if (!valid_event_name(s.label)) return fail("invalid window label `" + s.label + "`");
  if (app.get_window(s.label)) return fail("a window with the label `" + s.label + "` already exists");
  auto context = web_context();
  if (!context) return std::move(context).take_error();
  WebContext& w = *context.value();

  auto native = std::make_unique<NativeWindow>();
  native->app = &app;
  native->id = next_window++;
  native->label = s.label;
  native->handle = std::make_shared<WebviewWindow>(&app, native->id, s.label);

  // The spare view has loaded nothing yet: its scripts and handlers, added
  // here, reach its web process before the first load does.
  GObjectPtr<WebKitWebView> view;
  if (spare) {
    view = std::move(spare->view);
    native->content = spare->content.release();
    spare.reset();
  } else {
    native->content = webkit_user_content_manager_new();
  }
  if (!page_api.empty()) add_script(native->content, page_api);
  for (const auto& script : s.init_scripts) add_script(native->content, script);
  connect_invoke_channel(*native);

  if (!view) view = new_view(w, native->content);
  native->view = view.get();
  if (options.mock_capture_devices) {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(native->view), TRUE);
  }
  g_object_set_data(G_OBJECT(native->view), kNativeKey, native.get());
  g_signal_connect(native->view, "load-changed", G_CALLBACK(on_load_changed), native.get());
  g_signal_connect(native->view, "notify::uri", G_CALLBACK(on_uri_changed), native.get());

  native->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(native->window, s.title.c_str());
  set_icon(native->window, app.context().default_window_icon);
  if (s.inner_size) {
    gtk_window_set_default_size(native->window, pixels(s.inner_size->width), pixels(s.inner_size->height));
  }
  if (s.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(native->view), pixels(s.min_inner_size->width),
                                pixels(s.min_inner_size->height));
  }
  // A box around the web view leaves room for a menu bar above it; without
  // one the web view fills the window as its only content.
  native->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(native->box, GTK_WIDGET(native->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->box));
  gtk_widget_show(GTK_WIDGET(native->view));
  gtk_widget_show(GTK_WIDGET(native->box));
  if (!s.focused) gtk_window_set_focus_on_map(native->window, FALSE);
  g_signal_connect(native->window, "destroy", G_CALLBACK(on_destroy), native.get());
  g_signal_connect(native->window, "focus-in-event", G_CALLBACK(on_focus_in), native.get());
  g_signal_connect(native->window, "focus-out-event", G_CALLBACK(on_focus_out), native.get());
  g_signal_connect(native->window, "window-state-event", G_CALLBACK(on_window_state), native.get());
  if (s.maximized) gtk_window_maximize(native->window);

  mark_stage("first-load");
  if (const auto* url = std::get_if<Url>(&s.target.where)) {
    webkit_web_view_load_uri(native->view, url->href().c_str());
  } else {
    webkit_web_view_load_uri(native->view, asset_address(std::get<std::string>(s.target.where)).c_str());
  }
  if (s.visible) gtk_widget_show(GTK_WIDGET(native->window));

  auto handle = native->handle;
  {
    std::lock_guard lock(labels_mutex);
    labels[native->label] = handle;
  }
  windows.emplace(native->id, std::move(native));
  had_window = true;
  return handle;
}

void Application::Core::window_destroyed(uint64_t id) {
  auto it = windows.find(id);
  if (it == windows.end()) return;
  {
    std::lock_guard lock(labels_mutex);
    auto l = labels.find(it->second->label);
    if (l != labels.end() && l->second->id() == id) labels.erase(l);
  }
  // The view and its content manager may outlive this record briefly.
  NativeWindow* native = it->second.get();
  g_signal_handlers_disconnect_by_data(native->view, native);
  g_signal_handlers_disconnect_by_data(native->content, native);
  g_object_set_data(G_OBJECT(native->view), kNativeKey, nullptr);
  windows.erase(it);
  // The application ends when its last window has closed.
  if (windows.empty() && had_window) app.exit(0);
}

}  // namespace webview
