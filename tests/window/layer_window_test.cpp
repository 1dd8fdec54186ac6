// The window layer in this process, with real WebKit windows: who is calling
// is judged by the committed document, and window labels gate the commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>

#include <atomic>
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
  // The lock is needed because the replaced clear function may be entered from whichever thread
  // asks, while the test reads the log from its own.
  void add(std::thread::id id) {
    std::lock_guard lock(mutex_);
    ids_.push_back(id);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    ids_.clear();
  }
  // Returns a copy, so the caller can go through the ids after the lock is released while another
  // thread adds more.
  std::vector<std::thread::id> get() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread::id> ids_;
};

// The one log that the replaced clear function writes and the clearing test reads. Being a
// function-local static, it is built on first use, so it exists whichever of the two comes first.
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
  // RTLD_NEXT looks for the name in the libraries after this program, which finds WebKit's
  // definition; a plain call by name would come back here and recurse without end. The cast is
  // unchecked, so Clear has to match WebKit's signature exactly. The lookup happens once, as the
  // variable is static.
  static auto real = reinterpret_cast<Clear>(dlsym(RTLD_NEXT, "webkit_website_data_manager_clear"));
  // Noted before the call is passed on, so the entry is already there when the clear's callback
  // reports the end.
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
    // The title is the channel that still works when fetches are held back, so a report goes out
    // for the first answer only. The counter makes equal answers distinguishable: the titles run
    // "1 Command ...", "2 Command ..." and so on, about one every 40 ms.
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

  // Reads the title afresh from the web view. WebKit gives null when there is no title, and a
  // std::string must not be built from null, so that becomes the empty string.
  auto title = [&] {
    std::string t;
    (void)window->with_native([&](WebKitWebView* view) {
      const char* s = webkit_web_view_get_title(view);
      t = s ? s : "";
    });
    return t;
  };
  // atoi reads the leading digits and stops at the space: "12 Command app:name ..." gives 12, and
  // an empty title gives 0.
  auto count = [](const std::string& t) { return std::atoi(t.c_str()); };
  std::string slow = server.base("app.vamro.localhost") + "/slow";
  ASSERT_TRUE(window->navigate(*webview::parse_url(slow)));
  std::string active;
  ASSERT_TRUE(window->with_native([&](WebKitWebView* view) { active = webkit_web_view_get_uri(view); }));
  // The web view already names the panel host while the foreign page runs on.
  EXPECT_EQ(webview::parse_url(active)->host, "app.vamro.localhost");
  // Unlike WebKit's own URI, url() still names the host of the document that is committed and
  // running.
  EXPECT_EQ(window->url().value().host, "foreign.localhost");

  // Waits until the server really has the request, so the answers counted below are given while
  // the navigation is pending and not before it began. The empty() test comes first because back()
  // needs an element.
  ASSERT_TRUE(pump_until([&] { return !server.requests().empty() && server.requests().back().path == "/slow"; }, 20s));
  // Each new answer the old document shows is still its own refusal.
  int before = count(title());
  // With a count of 10 at the start, the rounds wait for 11 to 16. The comparison is >= because
  // the page may answer more than once between two looks at the title.
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(pump_until([&] { return count(title()) >= before + i; }, 20s)) << "the old document stopped calling";
    std::string t = title();
    // Cuts off the counter: in "12 Command ..." the space is at 2, so the text starts at 3. A
    // title without a space gives npos, and npos + 1 wraps to 0, so the whole title is compared
    // and shown.
    EXPECT_EQ(t.substr(t.find(' ') + 1), "Command app:name not allowed by ACL") << t;
  }
  EXPECT_EQ(window->url().value().host, "foreign.localhost");
  ASSERT_TRUE(window->navigate(*webview::parse_url(server.base("app.vamro.localhost") + "/panel")));

  // The panel's script runs only after its document has committed, so its report marks the moment
  // from which calls are judged as the panel's.
  ASSERT_TRUE(pump_until([&] { return !reports(server, "panel").empty(); }, 20s));
  EXPECT_EQ(reports(server, "panel")[0]["ok"], "Vamro-verdanello");
  EXPECT_EQ(window->url().value().host, "app.vamro.localhost");
  // A label can be used again only after its window is gone, so the loop is pumped here to let the
  // close finish before a later test in this process opens "main".
  ASSERT_TRUE(window->close());
  pump_until([&] { return !app().get_window("main"); }, 5s);
}

// The host is the permitted one for every window, so the label alone decides between the two
// answers. The windows are open together, and each reports under its own label to keep the answers
// apart.
TEST(LayerWindow, OnlyListedWindowLabelsMayCall) {
  HttpsServer server;
  server.route("/panel", [](const Request& r) {
    // Takes what follows the first equals sign: "l=main2" gives "main2". The labels hold only
    // letters, digits and hyphens, so they need no escaping in the query.
    std::string label = r.query.substr(r.query.find('=') + 1);
    return html(page("call('app:name').then(function (a) { report(" + Json(label).dump() + ", a); });"));
  });
  // "Main" and "main2" show that the main label has to match in full and in case. "vamro-kestal-"
  // shows that the listed prefix passes even with nothing after it, while "vamro-game" shares only
  // its first part and is refused.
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
    // The old value is read before the new one is stored, so each load reports what earlier loads
    // left behind. The report's name comes from the query: "?n=2" without its first three
    // characters is "2", which gives "seen2".
    Response response = html(page("var before = localStorage.getItem('k'); localStorage.setItem('k', 'v');"
                                  "report('seen' + location.search.slice(3), { cookie: document.cookie, stored: before });"));
    // Only the first load sets the cookie. The second load can therefore see it only from the
    // store, and an empty cookie on the third load means that the clear removed it.
    if (r.query == "n=1") response.headers.push_back({"Set-Cookie", "s=1; Max-Age=3600; Secure; Path=/"});
    return response;
  });
  std::string base = server.base("app.vamro.localhost") + "/keep";
  auto window = open("private-clear", base + "?n=1");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "seen1").empty(); }, 20s));
  ASSERT_TRUE(window->navigate(*webview::parse_url(base + "?n=2")));
  ASSERT_TRUE(pump_until([&] { return !reports(server, "seen2").empty(); }, 20s));
  // Without this check that both values survive an ordinary navigation, the empty results after
  // the clear would prove nothing.
  EXPECT_EQ(reports(server, "seen2")[0]["cookie"], "s=1");
  EXPECT_EQ(reports(server, "seen2")[0]["stored"], "v");

  // From a worker, as commands call it: the worker waits for the clear, and
  // the clear itself runs on the main thread, where WebKit may be called.
  clear_threads().clear();
  // The promise is shared and the worker captures it and the window by value, so a worker that has
  // to be left behind still owns everything it touches after this test has returned.
  auto answer = std::make_shared<std::promise<webview::Status>>();
  auto cleared = answer->get_future();
  std::thread worker([answer, window] { answer->set_value(window->clear_browsing_data()); });
  // This thread has to keep pumping while the worker waits: the clear is queued for the main
  // thread, so joining or blocking on the future here would leave both waiting for each other.
  bool done = pump_until([&] { return cleared.wait_for(0s) == std::future_status::ready; }, 20s);
  if (!done) {
    // A std::thread destroyed while still joinable ends the process, and FAIL returns from the
    // test at once, so the detach has to come first.
    worker.detach();  // still waiting inside the layer: never join it here
    FAIL() << "the clear never answered";
  }
  worker.join();
  webview::Status status = cleared.get();
  ASSERT_TRUE(status) << status.error();
  std::vector<std::thread::id> threads = clear_threads().get();
  // The log was emptied just before the worker started, so the one entry belongs to this request;
  // a second would mean that the layer clears twice for one call.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0], std::this_thread::get_id()) << "the clear ran on a worker thread";

  ASSERT_TRUE(window->navigate(*webview::parse_url(base + "?n=3")));
  ASSERT_TRUE(pump_until([&] { return !reports(server, "seen3").empty(); }, 20s));
  Json after = reports(server, "seen3")[0];
  EXPECT_EQ(after["cookie"], "");
  // localStorage.getItem gives null for a key that is not there, which arrives as JSON null. The
  // page stores "v" again only after this read.
  EXPECT_TRUE(after["stored"].is_null()) << after;
  close_and_wait(window);
}

// A permission request of a kind the shell does not know, answered through
// the same signal as WebKit's own: WebKit 2.50 raises no device-information
// request here (enumerateDevices answers unlabelled devices without asking).
struct ProbeRequest {
  // GObject treats a pointer to the instance as a pointer to its parent, so the parent structure
  // has to be the first member.
  GObject parent;
  int answer;  // 0 none, 1 allowed, -1 denied
};
// The class structure follows the same layout rule, with the parent class first. It adds no
// entries, as the answers go through the interface.
struct ProbeRequestClass {
  GObjectClass parent;
};
// Fills the interface table, so that WebKit's allow and deny calls on this object end in the two
// functions here. An interface pointer is the address of the instance itself, which is what makes
// the casts work.
void probe_request_iface_init(WebKitPermissionRequestIface* iface) {
  iface->allow = [](WebKitPermissionRequest* r) { reinterpret_cast<ProbeRequest*>(r)->answer = 1; };
  iface->deny = [](WebKitPermissionRequest* r) { reinterpret_cast<ProbeRequest*>(r)->answer = -1; };
}
// Defines probe_request_get_type, which registers the type on its first call, and expects the
// class-init and init functions under exactly these names. The first argument also becomes the
// type name that the observer records, "ProbeRequest".
G_DEFINE_TYPE_WITH_CODE(ProbeRequest, probe_request, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(WEBKIT_TYPE_PERMISSION_REQUEST, probe_request_iface_init))
void probe_request_class_init(ProbeRequestClass*) {}
// Starts as unanswered, so that a handler which takes the signal but never calls allow or deny can
// be told from one that denies.
void probe_request_init(ProbeRequest* r) { r->answer = 0; }

// The main window's permission answers, through WebKit's own signal: each
// request is raised as a page raises it, and an observer connected before
// the shell's handler notes its kind.
TEST(LayerWindow, PermissionKindsThroughTheRealSignal) {
  HttpsServer server;
  // Both outcomes become a plain string, "stream" or the error's name, so the promise does not
  // reject on a refusal and the steps chained after it still run. The tracks are stopped at once,
  // so one step's capture does not run on into the next.
  const std::string mic = R"JS(
    function mic() {
      return navigator.mediaDevices.getUserMedia({ audio: true })
        .then(function (s) { s.getTracks().forEach(function (t) { t.stop(); }); return 'stream'; },
              function (e) { return e.name; });
    }
  )JS";
  std::string frame = server.base("foreign.localhost") + "/frame";
  server.route("/perm", [&](const Request&) {
    // The steps run strictly one after another: the page's own request, then the frame without
    // consent, then, on that frame's message, the frame with consent. This order lets the recorded
    // kinds be matched to their requests. Json's dump writes the address as a quoted script
    // string.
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
  // The frame's query names its report: "?plain" reports as "frame-plain". Only the plain frame
  // posts the message; if the delegated one did too, each message would add another frame without
  // end.
  server.route("/frame", [&](const Request& r) {
    return html(page(mic + "mic().then(function (a) { report('frame-' + location.search.slice(1), a); })" +
                     (r.query == "plain" ? ".then(function () { parent.postMessage('next', '*'); })" : "") + ";"));
  });
  auto url = webview::parse_url(server.base("app.vamro.localhost") + "/perm");
  auto built = webview::WebviewWindowBuilder(app().handle(), "private-perm", webview::StartTarget::external(*url))
                   .build();
  ASSERT_TRUE(built);
  auto window = built.value();
  // Shared with the signal handler, which keeps its own reference and lives as long as its
  // connection, possibly longer than this test's locals.
  auto kinds = std::make_shared<std::vector<std::string>>();  // main thread only
  // Takes the list and empties it, so each check sees only the requests raised since the check
  // before.
  auto kinds_seen = [&] {
    std::vector<std::string> out = *kinds;
    kinds->clear();
    return out;
  };
  ASSERT_TRUE(window->with_native([kinds](WebKitWebView* view) {
    using Held = std::shared_ptr<std::vector<std::string>>;
    // The handler's data is a heap copy of the shared pointer. GLib calls the destroy function
    // when the connection goes away, which drops that reference.
    g_signal_connect_data(
        view, "permission-request",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
          (*static_cast<Held*>(data))->push_back(G_OBJECT_TYPE_NAME(request));
          // FALSE means not handled, so the signal goes on to the shell's handler; TRUE would end
          // it here and the shell would never answer.
          return FALSE;
        }),
        new Held(kinds), [](gpointer p, GClosure*) { delete static_cast<Held*>(p); }, GConnectFlags(0));
    vamro::enable_media_streams(view);
    // GObject runs handlers in the order they were connected, so this has to stay below the
    // observer: once this handler returns TRUE, later ones are not reached.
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
  // One entry, although two frames have asked since the last look: it belongs to the delegated
  // frame. Had the plain frame's request reached the signal, there would be two.
  EXPECT_EQ(kinds_seen(), std::vector<std::string>{"WebKitUserMediaPermissionRequest"});

  // Notifications, asked the way that reaches the embedder: denied.
  auto evaluate = [&](const std::string& script) {
    // The assertion returns from this lambda only and not from the test, so after a failure the
    // wait that follows runs to its time limit.
    ASSERT_TRUE(window->with_native([script](WebKitWebView* view) {
      // A length of -1 means that the text ends at its null byte. No callback is given, because
      // the script sends its result through report.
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
    // The emission is synchronous: when it returns, the handlers have run, handled holds the
    // signal's result and the answer can be read.
    g_signal_emit_by_name(view, "permission-request", other, &handled);
  }));
  EXPECT_TRUE(handled);
  EXPECT_EQ(other->answer, -1);
  // g_object_new gave this test the reference, so it is dropped here, after the answer has been
  // read from the object.
  g_object_unref(other);
  EXPECT_EQ(kinds_seen(), std::vector<std::string>{"ProbeRequest"});

  // After a navigation to another host the microphone is denied too.
  server.route("/elsewhere", [&](const Request&) {
    return html(page(mic + "mic().then(function (a) { report('foreign', a); });"));
  });
  ASSERT_TRUE(window->navigate(*webview::parse_url(server.base("foreign.localhost") + "/elsewhere")));
  ASSERT_TRUE(pump_until([&] { return !reports(server, "foreign").empty(); }, 20s));
  EXPECT_EQ(reports(server, "foreign")[0], "NotAllowedError");
  // The kind is recorded, so this refusal came from the shell, unlike the plain frame's, which
  // WebKit gave without raising the signal.
  EXPECT_EQ(kinds_seen(), std::vector<std::string>{"WebKitUserMediaPermissionRequest"});
  close_and_wait(window);
}

TEST(LayerWindow, ThePlaceholderPageCallsAsTheLocalContext) {
  // Serves no page here and only receives the report. That makes the script's fetch cross-origin,
  // hence the no-cors mode: the request is sent although the script cannot read the reply.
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
  // A page on the custom scheme has its own scheme and host as origin, and the call is answered
  // for it although the host is not the panel's.
  EXPECT_EQ(a["origin"], "vmapp://localhost");
  EXPECT_EQ(a["secure"], true);
  close_and_wait(window.value());
}

TEST(LayerWindow, SizeRequestsRespectTheMinimumInnerSize) {
  HttpsServer server;
  server.route("/size", [](const Request&) {
    // Each resize event restarts the 200 ms timer, so sizes passed through on the way are not
    // reported, only the one at which the window comes to rest.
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
  // Both numbers are below the minimum, so each is raised on its own: 100 to 480 for the width and
  // 100 to 360 for the height.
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
  // Built directly because open() expects success and would record a failure. The address differs
  // from the first window's, so the label is the only thing the two share.
  auto second = webview::WebviewWindowBuilder(app().handle(), "private-dup",
                                              webview::StartTarget::external(*webview::parse_url(server.base() + "/p")))
                    .build();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a window with the label `private-dup` already exists");
  close_and_wait(first);
}

// Bad input for every family, as one table: each call fails with its text,
// nothing crashes, and once the page has closed what it made the
// application's resource table is empty.
TEST(LayerWindow, BadInputFailsClearlyAndLeavesNoResources) {
  HttpsServer server;
  struct Case {
    const char* call;  // JavaScript: the arguments of call(); R, M, I, S, U, C name the page's resources
    std::string error;
  };
  // What the page made first: R an image, M a menu, I a normal item, S a
  // submenu, U a separator, C an item no menu holds.
  std::vector<Case> cases = {
      {"'window:inner_size', { label: 7 }", "invalid args `label` for command `window:inner_size`: invalid type: an integer, expected a string"},
      {"'window:is_focused', { label: 'nope' }", "window `nope` not found"},
      {"'window:monitor_from_point', { x: 1 }", "invalid args `y` for command `window:monitor_from_point`: missing required key"},
      {"'window:monitor_from_point', { x: '1', y: 2 }", "invalid args `x` for command `window:monitor_from_point`: invalid type: a string, expected a number"},
      {"'webview:webview_size', { label: 'nope' }", "webview `nope` not found"},
      {"'path:join', {}", "invalid args `paths` for command `path:join`: missing required key"},
      {"'path:join', { paths: ['a', 1] }", "invalid args `paths` for command `path:join`: invalid type: an array, expected an array of strings"},
      {"'path:normalize', { path: null }", "invalid args `path` for command `path:normalize`: missing required key"},
      {"'path:basename', { path: 'a', ext: 3 }", "invalid args `ext` for command `path:basename`: invalid type: an integer, expected a string"},
      {"'path:resolve_directory', {}", "invalid args `directory` for command `path:resolve_directory`: missing required key"},
      {"'path:resolve_directory', { directory: 'nope' }", "unknown base directory `nope`"},
      {"'resources:close', {}", "invalid args `rid` for command `resources:close`: missing required key"},
      {"'resources:close', { rid: -1 }", "invalid args `rid` for command `resources:close`: invalid type: an integer, expected an unsigned integer from 0 to 2^64-1"},
      {"'resources:close', { rid: 999999 }", "resource id 999999 not found"},
      {"'image:new', { width: 1, height: 1 }", "invalid args `rgba` for command `image:new`: missing required key"},
      {"'image:new', { rgba: 'abcd', width: 1, height: 1 }", "invalid args `rgba` for command `image:new`: invalid type: a string, expected an array of integers from 0 to 255"},
      {"'image:new', { rgba: [256, 0, 0, 0], width: 1, height: 1 }", "invalid args `rgba` for command `image:new`: invalid type: an array, expected an array of integers from 0 to 255"},
      {"'image:new', { rgba: [1, 2, 3, 4], width: 0, height: 1 }", "image size 0 x 1 is empty"},
      {"'image:new', { rgba: [], width: 4294967296, height: 4294967296 }", "image size 4294967296 x 4294967296 is more than the 33554432 pixels an image may have"},
      {"'image:new', { rgba: [], width: 65536, height: 65536 }", "image size 65536 x 65536 is more than the 33554432 pixels an image may have"},
      {"'image:new', { rgba: [1, 2, 3], width: 1, height: 1 }", "the rgba bytes hold 3 bytes, not 1 x 1 x 4 = 4"},
      {"'image:new', new Uint8Array([1, 2, 3, 4])", "invalid args `rgba` for command `image:new`: the arguments are a raw body, not a JSON object"},
      {"'image:from_bytes', {}", "invalid args `bytes` for command `image:from_bytes`: missing required key"},
      {"'image:from_path', { path: 5 }", "invalid args `path` for command `image:from_path`: invalid type: an integer, expected a string"},
      {"'image:from_path', { path: '/etc/passwd' }", "cannot read image /etc/passwd: only files in the application's own directories can be read"},
      {"'image:size', { rid: M }", "resource id M is not an image"},
      {"'image:rgba', { rid: 999999 }", "resource id 999999 not found"},
      {"'menu:new', {}", "invalid args `kind` for command `menu:new`: missing required key"},
      {"'menu:new', { kind: 'bogus' }", "invalid args `kind` for command `menu:new`: unknown menu kind `bogus`"},
      {"'menu:new', { kind: 'normal', accelerator: 'Ctrl+' }", "invalid args `accelerator` for command `menu:new`: `Ctrl+` is not an accelerator"},
      {"'menu:new', { kind: 'icon', icon: M }", "resource id M is not an image"},
      {"'menu:new', { kind: 'menu', items: [R] }", "resource id R is not a menu item"},
      {"'menu:append', { rid: R, items: [] }", "resource id R is not a menu or menu item"},
      {"'menu:append', { rid: I, items: [] }", "resource id I is not a menu"},
      {"'menu:append', { rid: M, items: [M] }", "resource id M is a menu, not a menu item"},
      {"'menu:append', { rid: S, items: [S] }", "resource id S would hold itself"},
      {"'menu:append', { rid: M }", "invalid args `items` for command `menu:append`: missing required key"},
      {"'menu:insert', { rid: M, items: [C] }", "invalid args `position` for command `menu:insert`: missing required key"},
      {"'menu:remove', { rid: M, item: C }", "resource id C is not an item of resource id M"},
      {"'menu:is_checked', { rid: I }", "resource id I is not a check menu item"},
      {"'menu:text', { rid: U }", "resource id U is not a menu item with text"},
      {"'menu:set_enabled', { rid: I, enabled: 'yes' }", "invalid args `enabled` for command `menu:set_enabled`: invalid type: a string, expected a boolean"},
      {"'menu:set_icon', { rid: I, icon: R }", "resource id I is not an icon menu item"},
      {"'menu:popup', { rid: M, at: 5 }", "invalid args `at` for command `menu:popup`: expected an object with the numbers x and y"},
      {"'menu:popup', { rid: I }", "resource id I is not a menu"},
      {"'menu:set_as_window_menu', { rid: S }", "resource id S is a submenu, not a menu"},
      {"'menu:set_as_window_menu', { rid: M, label: 'nope' }", "window `nope` not found"},
      {"'menu:get', { rid: M, id: null }", "invalid args `id` for command `menu:get`: missing required key"},
  };
  std::string calls;
  // Each call is wrapped in a function, such as function () { return call('path:join', {}); }, so
  // that it starts only when its turn comes. Written as bare calls, they would all start while the
  // array is being built.
  for (const auto& c : cases) calls += "  function () { return call(" + std::string(c.call) + "); },\n";
  server.route("/bad", [calls](const Request&) {
    return html(page(R"JS(
      function made(args) { return call(args[0], args[1]).then(function (a) { return typeof a.ok === 'object' ? a.ok.rid : a.ok; }); }
      var R, M, I, S, U, C;
      Promise.all([made(['image:new', { rgba: [1, 2, 3, 4], width: 1, height: 1 }]), made(['menu:new', { kind: 'menu' }]),
                   made(['menu:new', { kind: 'normal', text: 'i' }]), made(['menu:new', { kind: 'separator' }]),
                   made(['menu:new', { kind: 'normal', text: 'c' }])])
        .then(function (r) {
          R = r[0]; M = r[1]; I = r[2]; U = r[3]; C = r[4];
          return made(['menu:new', { kind: 'submenu', text: 's', items: [I] }]);
        })
        .then(function (s) {
          S = s;
          return call('menu:append', { rid: M, items: [S, U] });
        })
        .then(function () {
          var tries = [
)JS" + calls + R"JS(
          ];
          var answers = [];
          return tries.reduce(function (p, t) { return p.then(t).then(function (a) { answers.push(a); }); }, Promise.resolve())
            .then(function () { return report('ids', { R: R, M: M, I: I, S: S, U: U, C: C }); })
            .then(function () { return report('bad', answers); });
        })
        // The items first, so that the menu is the last to hold them.
        .then(function () { return Promise.all([I, U, C, S, R].map(function (rid) { return call('resources:close', { rid: rid }); })); })
        .then(function (closed) { return report('items-closed', closed); })
        .then(function () { return fetch('/go'); })
        .then(function () { return call('resources:close', { rid: M }); })
        .then(function (closed) { return report('closed', closed); });
    )JS"));
  });
  // The page closes the menu only once the table has been looked at.
  std::atomic<bool> go{false};
  server.route("/go", [&go](const Request&) {
    // Holds the reply, and with it the page, until the test sets go. The limit of 400 rounds of 50
    // ms, 20 s, lets the handler end even if an assertion has stopped the test before that.
    for (int i = 0; i < 400 && !go; ++i) std::this_thread::sleep_for(50ms);
    return html("");
  });
  auto window = open("private-bad", server.base("app.vamro.localhost") + "/bad");
  ASSERT_TRUE(window);
  // The page sends "ids" and "bad" earlier in the same chain, so once this report is in, both can
  // be read below.
  ASSERT_TRUE(pump_until([&] { return !reports(server, "items-closed").empty(); }, 30s));
  Json ids = reports(server, "ids")[0];
  Json answers = reports(server, "bad")[0];
  // Answers are matched to cases by position alone, so a different count would pair them wrongly.
  ASSERT_EQ(answers.size(), cases.size()) << answers;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string expected = cases[i].error;
    for (const char* name : {"R", "M", "I", "S", "U", "C"}) {
      // Puts the real id in place of its letter: with M as 2, "resource id M is not an image"
      // becomes "resource id 2 is not an image", the letter being three characters after the
      // match. A replaced spot no longer matches, so the loop ends, and a text with two ids, as
      // for menu:remove, has both filled in.
      for (size_t at; (at = expected.find(std::string("id ") + name)) != std::string::npos;) {
        expected.replace(at + 3, 1, std::to_string(ids[name].get<int>()));
      }
    }
    // The whole object is compared, so an answer that carried anything besides the error text
    // would fail too.
    EXPECT_EQ(answers[i], Json({{"err", expected}})) << cases[i].call;
  }
  Json items_closed = reports(server, "items-closed")[0];
  ASSERT_EQ(items_closed.size(), 5u);
  for (const auto& closed : items_closed) EXPECT_EQ(closed, Json({{"ok", nullptr}}));
  // Only the menu's id is left; it still holds the closed items.
  EXPECT_EQ(app().resources().size(), 1u);
  // Lets the /go reply through, after which the page closes the menu. This has to follow the count
  // above, or the menu's entry might already be gone.
  go = true;
  ASSERT_TRUE(pump_until([&] { return !reports(server, "closed").empty(); }, 20s));
  EXPECT_EQ(reports(server, "closed")[0], Json({{"ok", nullptr}}));
  // The table belongs to the application, which outlives each test, so these counts also rely on
  // other tests having left it empty.
  EXPECT_EQ(app().resources().size(), 0u);
  (void)window->close();
  // The condition is never true, so this simply runs the main loop for 200 ms to let the close go
  // through.
  pump_until([] { return false; }, 200ms);
}

// The application menu is the bar of every window, also of one opened after
// it was set; a window closing drops nothing the page still holds.
TEST(LayerWindow, TheApplicationMenuIsTheBarOfEveryWindow) {
  HttpsServer server;
  // A menu bar above the web view pushes it down, so a y above 0 shows that the bar is there. The
  // page looks every 50 ms and after 15 s reports whatever it has, within the test's 20 s wait, so
  // a missing bar fails with the position shown.
  const std::string bar_shown = R"JS(
    function barShown(name) {
      var end = Date.now() + 15000;
      (function again() {
        call('webview:webview_position').then(function (a) {
          if ((a.ok && a.ok.y > 0) || Date.now() > end) report(name, a); else setTimeout(again, 50);
        });
      })();
    }
  )JS";
  server.route("/a", [&](const Request&) {
    return html(page(bar_shown + R"JS(
      call('menu:new', { kind: 'normal', id: 'app-go', text: 'Go' })
        .then(function (a) { return call('menu:new', { kind: 'menu', items: [a.ok.rid] }); })
        .then(function (m) {
          window.menu = m.ok.rid;
          return call('menu:set_as_app_menu', { rid: m.ok.rid });
        })
        .then(function (set) { report('set', set); barShown('bar-a'); });
    )JS"));
  });
  // This page sets no menu of its own, so a bar in its window can come only from the application
  // menu.
  server.route("/b", [&](const Request&) { return html(page(bar_shown + "barShown('bar-b');")); });
  auto a = open("private-a", server.base("app.vamro.localhost") + "/a");
  ASSERT_TRUE(a);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "bar-a").empty(); }, 20s));
  EXPECT_EQ(reports(server, "set")[0], Json({{"ok", nullptr}}));
  EXPECT_GT(reports(server, "bar-a")[0]["ok"]["y"].get<int>(), 0) << reports(server, "bar-a")[0];

  auto b = open("private-b", server.base("app.vamro.localhost") + "/b");
  ASSERT_TRUE(b);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "bar-b").empty(); }, 20s));
  EXPECT_GT(reports(server, "bar-b")[0]["ok"]["y"].get<int>(), 0) << reports(server, "bar-b")[0];
  close_and_wait(b);

  // Counted after the second window has closed: at least the menu and its item have to remain. The
  // same count further down shows that listing the items adds no entries.
  size_t held = app().resources().size();
  EXPECT_GE(held, 2u);
  ASSERT_TRUE(a->with_native([&](WebKitWebView* view) {
    // Runs in the page's own script world, where window.menu, stored when the menu was made, and
    // call are visible. The item's id in the answer shows that the menu still works after the
    // other window closed.
    webkit_web_view_evaluate_javascript(view, "call('menu:items', { rid: window.menu }).then(function (a) { report('items', a); });",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }));
  ASSERT_TRUE(pump_until([&] { return !reports(server, "items").empty(); }, 20s));
  EXPECT_EQ(reports(server, "items")[0]["ok"][0]["id"], "app-go");
  EXPECT_EQ(app().resources().size(), held);
  close_and_wait(a);
  // The page never closes its menu or item, so the table is emptied here for tests that count its
  // entries.
  app().resources().clear();
}

}  // namespace
}  // namespace vamro::testing
