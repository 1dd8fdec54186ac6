// The window layer in this process, with real WebKit windows: who is calling
// is judged by the committed document, and window labels gate the commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>

#include <future>
#include <mutex>
#include <thread>

#include "layer_fixture.hpp"
#include "main_thread.hpp"
#include "permission_answers.hpp"

namespace vamro::testing {
namespace {

// The threads that called WebKit's data-manager clear, in order.
class ThreadLog {
 public:
  void add(std::thread::id id) {
    std::lock_guard lock(mutex_);
    ids_.push_back(id);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    ids_.clear();
  }
  std::vector<std::thread::id> get() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread::id> ids_;
};

ThreadLog& clear_threads() {
  static ThreadLog log;
  return log;
}

}  // namespace
}  // namespace vamro::testing

// This program's own definition comes before WebKit's: it notes the calling
// thread and passes the call on.
extern "C" void webkit_website_data_manager_clear(WebKitWebsiteDataManager* manager, WebKitWebsiteDataTypes types,
                                                  GTimeSpan timespan, GCancellable* cancellable,
                                                  GAsyncReadyCallback callback, gpointer user_data) {
  using Clear = void (*)(WebKitWebsiteDataManager*, WebKitWebsiteDataTypes, GTimeSpan, GCancellable*,
                         GAsyncReadyCallback, gpointer);
  static auto real = reinterpret_cast<Clear>(dlsym(RTLD_NEXT, "webkit_website_data_manager_clear"));
  vamro::testing::clear_threads().add(std::this_thread::get_id());
  real(manager, types, timespan, cancellable, callback, user_data);
}

namespace vamro::testing {
namespace {

TEST(LayerWindow, OldDocumentKeepsItsIdentityUntilTheNewOneCommits) {
  HttpsServer server;
  // The foreign page keeps calling and shows the last answer in its title:
  // while a navigation is pending its own fetches are held back.
  server.route("/foreign", [](const Request&) {
    return html(page("var n = 0; setInterval(function () { call('app:name').then(function (a) {"
                     " n++; document.title = n + ' ' + (a.err || a.ok); if (n === 1) report('foreign', a); }); }, 40);"));
  });
  // The first panel load never gets an answer, so the navigation stays
  // pending for as long as the checks take; a second load then commits.
  server.route("/slow", [](const Request&) {
    Response r;
    r.stall = Response::Stall::head;
    return r;
  });
  server.route("/panel", [](const Request&) {
    return html(page("call('app:name').then(function (a) { report('panel', a); });"));
  });
  auto window = open("main", server.base("foreign.localhost") + "/foreign");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "foreign").empty(); }, 20s));

  auto title = [&] {
    std::string t;
    (void)window->with_native([&](WebKitWebView* view) {
      const char* s = webkit_web_view_get_title(view);
      t = s ? s : "";
    });
    return t;
  };
  auto count = [](const std::string& t) { return std::atoi(t.c_str()); };
  std::string slow = server.base("app.vamro.localhost") + "/slow";
  ASSERT_TRUE(window->navigate(*webview::parse_url(slow)));
  std::string active;
  ASSERT_TRUE(window->with_native([&](WebKitWebView* view) { active = webkit_web_view_get_uri(view); }));
  // The web view already names the panel host while the foreign page runs on.
  EXPECT_EQ(webview::parse_url(active)->host, "app.vamro.localhost");
  EXPECT_EQ(window->url().value().host, "foreign.localhost");

  ASSERT_TRUE(pump_until([&] { return !server.requests().empty() && server.requests().back().path == "/slow"; }, 20s));
  // Each new answer the old document shows is still its own refusal.
  int before = count(title());
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(pump_until([&] { return count(title()) >= before + i; }, 20s)) << "the old document stopped calling";
    std::string t = title();
    EXPECT_EQ(t.substr(t.find(' ') + 1), "Command app:name not allowed by ACL") << t;
  }
  EXPECT_EQ(window->url().value().host, "foreign.localhost");
  ASSERT_TRUE(window->navigate(*webview::parse_url(server.base("app.vamro.localhost") + "/panel")));

  ASSERT_TRUE(pump_until([&] { return !reports(server, "panel").empty(); }, 20s));
  EXPECT_EQ(reports(server, "panel")[0]["ok"], "Vamro-verdanello");
  EXPECT_EQ(window->url().value().host, "app.vamro.localhost");
  ASSERT_TRUE(window->close());
  pump_until([&] { return !app().get_window("main"); }, 5s);
}

TEST(LayerWindow, OnlyListedWindowLabelsMayCall) {
  HttpsServer server;
  server.route("/panel", [](const Request& r) {
    std::string label = r.query.substr(r.query.find('=') + 1);
    return html(page("call('app:name').then(function (a) { report(" + Json(label).dump() + ", a); });"));
  });
  struct Case {
    const char* label;
    bool allowed;
  } cases[] = {{"vamro-game", false}, {"Main", false}, {"main2", false},
               {"vamro-kestal-", true}, {"vamro-kestal-games", true}, {"private-7", true}};
  std::vector<std::shared_ptr<webview::WebviewWindow>> windows;
  for (const auto& c : cases) {
    windows.push_back(open(c.label, server.base("app.vamro.localhost") + "/panel?l=" + c.label));
  }
  for (const auto& c : cases) {
    ASSERT_TRUE(pump_until([&] { return !reports(server, c.label).empty(); }, 20s)) << c.label;
    Json answer = reports(server, c.label)[0];
    if (c.allowed) {
      EXPECT_EQ(answer["ok"], "Vamro-verdanello") << c.label;
    } else {
      EXPECT_EQ(answer["err"], "Command app:name not allowed by ACL") << c.label;
    }
  }
  for (auto& w : windows) close_and_wait(w);
}

TEST(LayerWindow, ClearingBrowsingDataForgetsCookiesAndStorage) {
  HttpsServer server;
  server.route("/keep", [](const Request& r) {
    Response response = html(page("var before = localStorage.getItem('k'); localStorage.setItem('k', 'v');"
                                  "report('seen' + location.search.slice(3), { cookie: document.cookie, stored: before });"));
    if (r.query == "n=1") response.headers.push_back({"Set-Cookie", "s=1; Max-Age=3600; Secure; Path=/"});
    return response;
  });
  std::string base = server.base("app.vamro.localhost") + "/keep";
  auto window = open("private-clear", base + "?n=1");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "seen1").empty(); }, 20s));
  ASSERT_TRUE(window->navigate(*webview::parse_url(base + "?n=2")));
  ASSERT_TRUE(pump_until([&] { return !reports(server, "seen2").empty(); }, 20s));
  EXPECT_EQ(reports(server, "seen2")[0]["cookie"], "s=1");
  EXPECT_EQ(reports(server, "seen2")[0]["stored"], "v");

  // From a worker, as commands call it: the worker waits for the clear, and
  // the clear itself runs on the main thread, where WebKit may be called.
  clear_threads().clear();
  auto answer = std::make_shared<std::promise<webview::Status>>();
  auto cleared = answer->get_future();
  std::thread worker([answer, window] { answer->set_value(window->clear_browsing_data()); });
  bool done = pump_until([&] { return cleared.wait_for(0s) == std::future_status::ready; }, 20s);
  if (!done) {
    worker.detach();  // still waiting inside the layer: never join it here
    FAIL() << "the clear never answered";
  }
  worker.join();
  webview::Status status = cleared.get();
  ASSERT_TRUE(status) << status.error();
  std::vector<std::thread::id> threads = clear_threads().get();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0], std::this_thread::get_id()) << "the clear ran on a worker thread";

  ASSERT_TRUE(window->navigate(*webview::parse_url(base + "?n=3")));
  ASSERT_TRUE(pump_until([&] { return !reports(server, "seen3").empty(); }, 20s));
  Json after = reports(server, "seen3")[0];
  EXPECT_EQ(after["cookie"], "");
  EXPECT_TRUE(after["stored"].is_null()) << after;
  close_and_wait(window);
}

// A permission request of a kind the shell does not know, answered through
// the same signal as WebKit's own: WebKit 2.50 raises no device-information
// request here (enumerateDevices answers unlabelled devices without asking).
struct ProbeRequest {
  GObject parent;
  int answer;  // 0 none, 1 allowed, -1 denied
};
struct ProbeRequestClass {
  GObjectClass parent;
};
void probe_request_iface_init(WebKitPermissionRequestIface* iface) {
  iface->allow = [](WebKitPermissionRequest* r) { reinterpret_cast<ProbeRequest*>(r)->answer = 1; };
  iface->deny = [](WebKitPermissionRequest* r) { reinterpret_cast<ProbeRequest*>(r)->answer = -1; };
}
G_DEFINE_TYPE_WITH_CODE(ProbeRequest, probe_request, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(WEBKIT_TYPE_PERMISSION_REQUEST, probe_request_iface_init))
void probe_request_class_init(ProbeRequestClass*) {}
void probe_request_init(ProbeRequest* r) { r->answer = 0; }

// The main window's permission answers, through WebKit's own signal: each
// request is raised as a page raises it, and an observer connected before
// the shell's handler notes its kind.
TEST(LayerWindow, PermissionKindsThroughTheRealSignal) {
  HttpsServer server;
  const std::string mic = R"JS(
    function mic() {
      return navigator.mediaDevices.getUserMedia({ audio: true })
        .then(function (s) { s.getTracks().forEach(function (t) { t.stop(); }); return 'stream'; },
              function (e) { return e.name; });
    }
  )JS";
  std::string frame = server.base("foreign.localhost") + "/frame";
  server.route("/perm", [&](const Request&) {
    return html(page(mic + "var FRAME = " + Json(frame).dump() + ";" + R"JS(
      function addFrame(name, allow) {
        var f = document.createElement('iframe');
        if (allow) f.allow = allow;
        f.src = FRAME + '?' + name;
        document.body.appendChild(f);
      }
      window.addEventListener('DOMContentLoaded', function () {
        mic().then(function (a) { return report('own', a); }).then(function () {
          addFrame('plain', null);
        });
      });
      window.addEventListener('message', function () { addFrame('delegated', 'microphone'); });
    )JS"));
  });
  server.route("/frame", [&](const Request& r) {
    return html(page(mic + "mic().then(function (a) { report('frame-' + location.search.slice(1), a); })" +
                     (r.query == "plain" ? ".then(function () { parent.postMessage('next', '*'); })" : "") + ";"));
  });
  auto url = webview::parse_url(server.base("app.vamro.localhost") + "/perm");
  auto built = webview::WebviewWindowBuilder(app().handle(), "private-perm", webview::StartTarget::external(*url))
                   .build();
  ASSERT_TRUE(built);
  auto window = built.value();
  auto kinds = std::make_shared<std::vector<std::string>>();  // main thread only
  auto kinds_seen = [&] {
    std::vector<std::string> out = *kinds;
    kinds->clear();
    return out;
  };
  ASSERT_TRUE(window->with_native([kinds](WebKitWebView* view) {
    using Held = std::shared_ptr<std::vector<std::string>>;
    g_signal_connect_data(
        view, "permission-request",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
          (*static_cast<Held*>(data))->push_back(G_OBJECT_TYPE_NAME(request));
          return FALSE;
        }),
        new Held(kinds), [](gpointer p, GClosure*) { delete static_cast<Held*>(p); }, GConnectFlags(0));
    vamro::enable_media_streams(view);
    vamro::connect_permission_requests(view, std::string("app.vamro.localhost"));
  }));

  // The own page: the microphone is allowed.
  ASSERT_TRUE(pump_until([&] { return !reports(server, "own").empty(); }, 20s));
  EXPECT_EQ(reports(server, "own")[0], "stream");
  EXPECT_EQ(kinds_seen(), std::vector<std::string>{"WebKitUserMediaPermissionRequest"});

  // A frame of another host under the own page: without the page's consent
  // WebKit refuses it before asking anyone.
  ASSERT_TRUE(pump_until([&] { return !reports(server, "frame-plain").empty(); }, 20s));
  EXPECT_EQ(reports(server, "frame-plain")[0], "NotAllowedError");
  // Given the page's consent (allow="microphone") the request reaches the
  // shell, whose answer follows the top page's host.
  ASSERT_TRUE(pump_until([&] { return !reports(server, "frame-delegated").empty(); }, 20s));
  EXPECT_EQ(reports(server, "frame-delegated")[0], "stream");
  EXPECT_EQ(kinds_seen(), std::vector<std::string>{"WebKitUserMediaPermissionRequest"});

  // Notifications, asked the way that reaches the embedder: denied.
  auto evaluate = [&](const std::string& script) {
    ASSERT_TRUE(window->with_native([script](WebKitWebView* view) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }));
  };
  evaluate("Notification.requestPermission().then(function (p) { report('notify', p); })");
  ASSERT_TRUE(pump_until([&] { return !reports(server, "notify").empty(); }, 20s));
  EXPECT_EQ(reports(server, "notify")[0], "denied");
  EXPECT_EQ(kinds_seen(), std::vector<std::string>{"WebKitNotificationPermissionRequest"});

  // Any other kind, on the same signal: denied.
  ProbeRequest* other = static_cast<ProbeRequest*>(g_object_new(probe_request_get_type(), nullptr));
  gboolean handled = FALSE;
  ASSERT_TRUE(window->with_native([&](WebKitWebView* view) {
    g_signal_emit_by_name(view, "permission-request", other, &handled);
  }));
  EXPECT_TRUE(handled);
  EXPECT_EQ(other->answer, -1);
  g_object_unref(other);
  EXPECT_EQ(kinds_seen(), std::vector<std::string>{"ProbeRequest"});

  // After a navigation to another host the microphone is denied too.
  server.route("/elsewhere", [&](const Request&) {
    return html(page(mic + "mic().then(function (a) { report('foreign', a); });"));
  });
  ASSERT_TRUE(window->navigate(*webview::parse_url(server.base("foreign.localhost") + "/elsewhere")));
  ASSERT_TRUE(pump_until([&] { return !reports(server, "foreign").empty(); }, 20s));
  EXPECT_EQ(reports(server, "foreign")[0], "NotAllowedError");
  EXPECT_EQ(kinds_seen(), std::vector<std::string>{"WebKitUserMediaPermissionRequest"});
  close_and_wait(window);
}

TEST(LayerWindow, ThePlaceholderPageCallsAsTheLocalContext) {
  HttpsServer server;
  // The placeholder has no script: an init script of this window reports.
  std::string script =
      "window.addEventListener('DOMContentLoaded', function () {"
      "  window.__VM_API__.app.getName().then(function (v) { return { ok: v }; }, function (e) { return { err: e }; })"
      "  .then(function (a) {"
      "    a.origin = location.origin; a.secure = window.isSecureContext;"
      "    fetch(" + Json(server.base("app.vamro.localhost") + "/report?name=local").dump() +
      ", { method: 'POST', mode: 'no-cors', body: JSON.stringify(a) });"
      "  });"
      "});";
  auto window = webview::WebviewWindowBuilder(app().handle(), "private-local", webview::StartTarget::asset("index.html"))
                    .init_script(script)
                    .build();
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "local").empty(); }, 20s));
  Json a = reports(server, "local")[0];
  EXPECT_EQ(a["ok"], "Vamro-verdanello") << a;
  EXPECT_EQ(a["origin"], "vmapp://localhost");
  EXPECT_EQ(a["secure"], true);
  close_and_wait(window.value());
}

TEST(LayerWindow, SizeRequestsRespectTheMinimumInnerSize) {
  HttpsServer server;
  server.route("/size", [](const Request&) {
    return html(page("function size() { return [innerWidth, innerHeight]; }"
                     "report('start', size());"
                     "addEventListener('resize', function () { clearTimeout(window.t);"
                     " window.t = setTimeout(function () { report('resized', size()); }, 200); });"));
  });
  auto url = webview::parse_url(server.base("app.vamro.localhost") + "/size");
  auto built = webview::WebviewWindowBuilder(app().handle(), "private-size", webview::StartTarget::external(*url))
                   .inner_size({1280, 800})
                   .min_inner_size({480, 360})
                   .build();
  ASSERT_TRUE(built);
  auto window = built.value();
  ASSERT_TRUE(pump_until([&] { return !reports(server, "start").empty(); }, 20s));
  EXPECT_EQ(reports(server, "start")[0], Json::parse("[1280,800]"));
  ASSERT_TRUE(window->set_size({100, 100}));
  ASSERT_TRUE(pump_until([&] { return !reports(server, "resized").empty(); }, 20s));
  EXPECT_EQ(reports(server, "resized")[0], Json::parse("[480,360]"));
  close_and_wait(window);
}

TEST(LayerWindow, RefusesADuplicateLabel) {
  HttpsServer server;
  server.route("/p", [](const Request&) { return html(page("")); });
  auto first = open("private-dup", server.base("app.vamro.localhost") + "/p");
  ASSERT_TRUE(first);
  auto second = webview::WebviewWindowBuilder(app().handle(), "private-dup",
                                              webview::StartTarget::external(*webview::parse_url(server.base() + "/p")))
                    .build();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a window with the label `private-dup` already exists");
  close_and_wait(first);
}

}  // namespace
}  // namespace vamro::testing
