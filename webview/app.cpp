#include "app.hpp"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <unicode/utf8.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

#include "data_dirs.hpp"
#include "gobject.hpp"
#include "main_thread.hpp"
#include "native_window.hpp"
#include "z85.hpp"

extern const std::string_view vm_page_api_js;

namespace webview {

namespace {

constexpr const char* kAssetScheme = "vmapp";
constexpr const char* kAssetHost = "localhost";
constexpr const char* kHandlerName = "__vm_ipc";
bool valid_label(std::string_view label) { return valid_event_name(label); }

// Compares without leaking where the first difference is.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const char* mime_for(std::string_view path) {
  if (path.ends_with(".html") || path.ends_with(".htm")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The page's promise is settled on the main thread, whichever thread answers.
struct Reply {
  WebKitScriptMessageReply* reply;
  ~Reply() {
    auto* r = reply;
    run_on_main([r] { webkit_script_message_reply_unref(r); });
  }
};

// Answers are built in a context of our own: the message's context belongs to
// WebKit and must not outlive the signal.
JSCContext* answer_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
  GCharPtr s(jsc_value_to_string(v.get()));
  return std::string(s.get());
}

// Raw bodies travel as a string of code points 0 to 255, one per byte: the
// message channel does not carry typed arrays.
std::optional<std::vector<uint8_t>> bytes_property(JSCValue* object, const char* name) {
  auto text = string_property(object, name);
  if (!text) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text->size());
  const auto* s = reinterpret_cast<const uint8_t*>(text->data());
  const auto n = static_cast<int32_t>(text->size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || c > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(c));
  }
  return bytes;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  Application* app = native->app;
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "invoke refused: not an invoke message");
    return TRUE;
  }
  auto key = string_property(message, "k");
  if (!key || !same_key(*key, app->invoke_key())) {
    webkit_script_message_reply_return_error_message(reply, "invoke refused: the message carries no valid invoke key");
    return TRUE;
  }
  auto command = string_property(message, "c");
  if (!command) {
    webkit_script_message_reply_return_error_message(reply, "invoke refused: no command name");
    return TRUE;
  }
  Body body = Json::object();
  if (auto text = string_property(message, "a")) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) {
      body = std::vector<uint8_t>(text->begin(), text->end());
    } else {
      body = std::move(parsed);
    }
  } else if (auto bytes = bytes_property(message, "b")) {
    body = std::move(*bytes);
  } else if (GObjectPtr<JSCValue> b(jsc_value_object_get_property(message, "b")); b && !jsc_value_is_undefined(b.get())) {
    webkit_script_message_reply_return_error_message(reply, "invoke refused: malformed raw body");
    return TRUE;
  }

  auto held = std::make_shared<Reply>(Reply{webkit_script_message_reply_ref(reply)});
  Resolver resolver(*command, [held](bool ok, std::string text) {
    run_on_main([held, ok, text = std::move(text)] {
      if (ok) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(answer_context(), text.c_str()));
        webkit_script_message_reply_return_value(held->reply, value.get());
      } else {
        webkit_script_message_reply_return_error_message(held->reply, text.c_str());
      }
    });
  });
  app->dispatch(*native, std::move(*command), std::move(body), std::move(resolver));
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* native = static_cast<NativeWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  native->committed = uri ? std::optional<std::string>(uri) : std::nullopt;
  native->listeners.clear();  // the listeners belonged to the old document
}

// Same-document changes (history API, fragments) keep the origin; an address
// of another origin is a pending load and waits for its commit.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  if (!native->committed) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return;
  auto now = parse_url(*native->committed);
  auto next = parse_url(uri);
  if (now && next && now->origin() == next->origin()) native->committed = uri;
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
  native->app->window_destroyed(native->id);
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

Result<std::string> make_invoke_key() {
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("random source failed: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  return *z85_encode(bytes);
}

std::string page_api_script() { return std::string(vm_page_api_js); }

std::string render_page_api(const std::string& script, const std::string& key, bool global_api) {
  std::string text = replace_all(script, "__VM_INVOKE_KEY__", key);
  return replace_all(std::move(text), "__VM_GLOBAL_API__", global_api ? "true" : "false");
}

struct Application::Web {
  DataDirs dirs;  // held for the whole run
  WebKitWebsiteDataManager* data = nullptr;
  WebKitWebContext* context = nullptr;
};

Application::Application(AppContext context, InvokeHandler handler, SetupHook setup, WebOptions options,
                         std::string key)
    : context_(std::move(context)),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      options_(std::move(options)),
      invoke_key_(std::move(key)) {
  for (const auto& script : context_.page_api_scripts) {
    page_api_ += render_page_api(script, invoke_key_, context_.config.global_page_api);
  }
}

Application::~Application() = default;

Result<Application::Web*> Application::web() {
  if (web_) return web_.get();
  // One persistent data manager for every web view, so a page's own sign-in
  // survives a restart; a copy running beside another gets a slot of its own.
  auto dirs = DataDirs::claim(g_get_user_data_dir(), g_get_user_cache_dir(), context_.config.identifier);
  if (!dirs) return fail("no website data directory: " + dirs.error());
  web_ = std::make_unique<Web>();
  web_->dirs = std::move(dirs.value());
  const char* data_dir = web_->dirs.data().c_str();
  web_->data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                        data_dir, "base-cache-directory",
                                                        web_->dirs.cache().c_str(), nullptr));
  GCharPtr cookies(g_build_filename(data_dir, "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(web_->data),
                                               cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  web_->context = webkit_web_context_new_with_website_data_manager(web_->data);

  webkit_web_context_register_uri_scheme(
      web_->context, kAssetScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* app = static_cast<Application*>(data);
        auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
        std::optional<std::string> content;
        std::string path;
        if (url && url->host == kAssetHost) {
          path = url->path;
          content = app->context().assets.get(path);
        }
        if (!content) {
          GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset at this address");
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        auto size = static_cast<gssize>(content->size());
        GBytes* bytes = g_bytes_new(content->data(), content->size());
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        webkit_uri_scheme_request_finish(request, stream.get(), size, mime_for(path));
      },
      this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_->context),
                                                        kAssetScheme);

  if (!options_.trusted_cert_file.empty()) {
    GError* error = nullptr;
    GObjectPtr<GTlsCertificate> cert(g_tls_certificate_new_from_file(options_.trusted_cert_file.c_str(), &error));
    if (cert) {
      for (const auto& host : options_.trusted_cert_hosts) {
        webkit_web_context_allow_tls_certificate_for_host(web_->context, cert.get(), host.c_str());
      }
    } else {
      GErrorPtr owned(error);
      std::fprintf(stderr, "cannot load the trusted certificate: %s\n", error_text(error).c_str());
    }
  }
  return web_.get();
}

NativeWindow* Application::native(uint64_t id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<std::shared_ptr<WebviewWindow>> Application::create_window(WindowSettings s) {
  if (!valid_label(s.label)) return fail("invalid window label `" + s.label + "`");
  if (get_window(s.label)) return fail("a window with the label `" + s.label + "` already exists");
  auto web_ready = web();
  if (!web_ready) return std::move(web_ready).take_error();
  Web& w = *web_ready.value();

  auto native = std::make_unique<NativeWindow>();
  native->app = this;
  native->id = next_window_++;
  native->label = s.label;
  native->handle = std::make_shared<WebviewWindow>(this, native->id, s.label);

  native->content = webkit_user_content_manager_new();
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(native->content, script);
    webkit_user_script_unref(script);
  };
  if (!page_api_.empty()) add_script(page_api_);
  for (const auto& script : s.init_scripts) add_script(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(native->content, kHandlerName, nullptr);
  g_signal_connect(native->content, "script-message-with-reply-received::__vm_ipc", G_CALLBACK(on_script_message),
                   native.get());

  native->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context, "user-content-manager",
                                              native->content, nullptr));
  if (options_.mock_capture_devices) {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(native->view), TRUE);
  }
  g_object_set_data(G_OBJECT(native->view), kNativeKey, native.get());
  g_signal_connect(native->view, "load-changed", G_CALLBACK(on_load_changed), native.get());
  g_signal_connect(native->view, "notify::uri", G_CALLBACK(on_uri_changed), native.get());

  native->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(native->window, s.title.c_str());
  const Icon& icon = context_.default_window_icon;
  if (!icon.rgba.empty() && icon.rgba.size() >= static_cast<size_t>(icon.width * icon.height * 4)) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                          icon.height, icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(native->window, pixbuf.get());
  }
  if (s.inner_size) {
    gtk_window_set_default_size(native->window, static_cast<int>(s.inner_size->width + 0.5),
                                static_cast<int>(s.inner_size->height + 0.5));
  }
  if (s.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(native->view), static_cast<int>(s.min_inner_size->width + 0.5),
                                static_cast<int>(s.min_inner_size->height + 0.5));
  }
  gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->view));
  gtk_widget_show(GTK_WIDGET(native->view));
  if (!s.focused) {
    gtk_window_set_focus_on_map(native->window, FALSE);
  }
  g_signal_connect(native->window, "destroy", G_CALLBACK(on_destroy), native.get());
  g_signal_connect(native->window, "focus-in-event", G_CALLBACK(on_focus_in), native.get());
  g_signal_connect(native->window, "focus-out-event", G_CALLBACK(on_focus_out), native.get());
  g_signal_connect(native->window, "window-state-event", G_CALLBACK(on_window_state), native.get());
  if (s.maximized) gtk_window_maximize(native->window);

  if (const auto* url = std::get_if<Url>(&s.target.where)) {
    webkit_web_view_load_uri(native->view, url->href().c_str());
  } else {
    std::string path = std::get<std::string>(s.target.where);
    std::string uri = std::string(kAssetScheme) + "://" + kAssetHost + (path.starts_with('/') ? "" : "/") + path;
    webkit_web_view_load_uri(native->view, uri.c_str());
  }
  if (s.visible) gtk_widget_show(GTK_WIDGET(native->window));

  auto handle = native->handle;
  {
    std::lock_guard lock(labels_mutex_);
    labels_[native->label] = handle;
  }
  windows_.emplace(native->id, std::move(native));
  had_window_ = true;
  return handle;
}

void Application::window_destroyed(uint64_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  {
    std::lock_guard lock(labels_mutex_);
    auto l = labels_.find(it->second->label);
    if (l != labels_.end() && l->second->id() == id) labels_.erase(l);
  }
  // The view and its content manager may outlive this record briefly.
  NativeWindow* native = it->second.get();
  g_signal_handlers_disconnect_by_data(native->view, native);
  g_signal_handlers_disconnect_by_data(native->content, native);
  g_object_set_data(G_OBJECT(native->view), kNativeKey, nullptr);
  windows_.erase(it);
  // The application ends when its last window has closed.
  if (windows_.empty() && had_window_) exit(0);
}

std::shared_ptr<WebviewWindow> Application::get_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  auto it = labels_.find(label);
  return it == labels_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WebviewWindow>> Application::windows() {
  std::lock_guard lock(labels_mutex_);
  std::vector<std::shared_ptr<WebviewWindow>> out;
  for (const auto& [label, handle] : labels_) out.push_back(handle);
  return out;
}

void Application::dispatch(NativeWindow& from, std::string command, Body body, Resolver resolver) {
  auto page = from.committed ? parse_url(*from.committed) : std::nullopt;
  Caller caller{from.label, from.label, page ? &*page : nullptr, page && page->scheme == kAssetScheme};
  if (!acl_allows(context_.permissions, command, caller)) {
    resolver.reject(acl_refusal(command));
    return;
  }
  Invoke invoke{command, std::move(body), from.handle, handle(), resolver};
  if (auto colon = command.find(':'); colon != std::string::npos) {
    std::string family = command.substr(0, colon);
    auto plugin = plugins_.find(family);
    if (plugin == plugins_.end()) {
      resolver.reject("plugin " + family + " not found");
    } else if (!plugin->second->handle(std::string_view(command).substr(colon + 1), invoke)) {
      resolver.reject("command " + command + " not found");
    }
    return;
  }
  if (!handler_ || !handler_(invoke)) resolver.reject("command " + command + " not found");
}

void Application::add_listener(uint64_t window_id, std::string event, uint64_t handler) {
  if (NativeWindow* n = native(window_id)) n->listeners.emplace(std::move(event), handler);
}

void Application::remove_listener(uint64_t window_id, std::string_view event, uint64_t handler) {
  NativeWindow* n = native(window_id);
  if (!n) return;
  auto [begin, end] = n->listeners.equal_range(event);
  for (auto it = begin; it != end;) {
    it = it->second == handler ? n->listeners.erase(it) : std::next(it);
  }
}

Status Application::deliver(std::string_view target, std::string_view event, std::string payload_json) {
  if (!valid_event_name(event)) return fail("invalid event name `" + std::string(event) + "`");
  if (!Json::accept(payload_json)) return fail("the payload of event " + std::string(event) + " is not JSON");
  run_on_main([this, target = std::string(target), event = std::string(event), payload = std::move(payload_json)] {
    std::string name = Json(event).dump();
    for (auto& [id, n] : windows_) {
      if (!target.empty() && n->label != target) continue;
      Json ids = Json::array();
      auto [begin, end] = n->listeners.equal_range(event);
      for (auto it = begin; it != end; ++it) ids.push_back(it->second);
      if (ids.empty()) continue;
      std::string script = "window.__VM_IPC__&&window.__VM_IPC__.deliver(" + name + "," + payload + "," + ids.dump() + ");";
      webkit_web_view_evaluate_javascript(n->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return success();
}

Status Application::emit(std::string_view event, std::string payload_json) {
  return deliver("", event, std::move(payload_json));
}

Status Application::emit_to(std::string_view target, std::string_view event, std::string payload_json) {
  if (target.empty()) return fail("an event target must name a window");
  return deliver(target, event, std::move(payload_json));
}

void Application::exit(int code) {
  run_on_main([this, code] {
    exit_code_ = code;
    quit_asked_ = true;
    if (loop_running_) gtk_main_quit();
  });
}

void Application::run() {
  if (setup_) {
    Status status = setup_(handle());
    if (!status) {
      std::fprintf(stderr, "the application's setup failed: %s\n", status.error().c_str());
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  if (!quit_asked_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  std::fflush(nullptr);
  std::_Exit(exit_code_);
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::web_options(WebOptions options) {
  options_ = std::move(options);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build() {
  auto key = make_invoke_key();
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    std::_Exit(1);
  }
  if (!gtk_init_check(nullptr, nullptr)) return fail("the window system cannot be initialised");
  mark_main_thread();
  std::unique_ptr<Application> app(new Application(std::move(context_), std::move(handler_), std::move(setup_),
                                                   std::move(options_), std::move(*key)));
  for (auto& plugin : plugins_) {
    std::string name(plugin->name());
    if (!app->plugins_.emplace(name, std::move(plugin)).second) return fail("plugin " + name + " registered twice");
  }
  for (auto& [name, plugin] : app->plugins_) {
    if (Status s = plugin->init(app->handle()); !s) return fail("plugin " + name + " failed to start: " + s.error());
  }
  return app;
}

}  // namespace webview
