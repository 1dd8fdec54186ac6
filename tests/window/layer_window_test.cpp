// The window layer in this process, with real WebKit windows: who is calling
// is judged by the committed document, and window labels gate the commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "app.hpp"
#include "app_context.hpp"
#include "build_settings.hpp"
#include "harness.hpp"
#include "main_thread.hpp"
#include "plugins.hpp"

namespace vamro::testing {
namespace {

webview::Application& app() {
  static webview::Application* instance = [] {
    webview::WebOptions options;
    options.trusted_cert_file = std::string(build::trusted_cert_file);
    std::istringstream hosts{std::string(build::trusted_cert_hosts)};
    for (std::string host; hosts >> host;) options.trusted_cert_hosts.push_back(host);
    auto built = webview::Builder(build_app_context(make_asset_table()))
                     .plugin(webview::path_plugin())
                     .plugin(webview::event_plugin())
                     .plugin(webview::window_plugin())
                     .plugin(webview::webview_plugin())
                     .plugin(webview::app_plugin())
                     .plugin(webview::resources_plugin())
                     .plugin(webview::image_plugin())
                     .plugin(webview::menu_plugin())
                     .web_options(options)
                     .build();
    if (!built) {
      ADD_FAILURE() << built.error();
      std::abort();
    }
    return std::move(built.value()).release();
  }();
  return *instance;
}

// Runs the event loop until done() or the timeout.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

std::vector<Json> reports(const FixtureServer& server, const std::string& name, size_t from = 0) {
  std::vector<Json> out;
  auto all = server.requests();
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].path == "/report" && all[i].query == "name=" + name) out.push_back(Json::parse(all[i].body, nullptr, false));
  }
  return out;
}

std::shared_ptr<webview::WebviewWindow> open(const std::string& label, const std::string& address) {
  auto url = webview::parse_url(address);
  auto window = webview::WebviewWindowBuilder(app().handle(), label, webview::StartTarget::external(*url))
                    .inner_size({640, 480})
                    .build();
  EXPECT_TRUE(window) << (window ? "" : window.error());
  return window ? window.value() : nullptr;
}

TEST(LayerWindow, OldDocumentKeepsItsIdentityUntilTheNewOneCommits) {
  HttpsServer server;
  // The foreign page keeps calling and shows the last answer in its title:
  // while a navigation is pending its own fetches are held back.
  server.route("/foreign", [](const Request&) {
    return html(page("var n = 0; setInterval(function () { call('app:name').then(function (a) {"
                     " n++; document.title = n + ' ' + (a.err || a.ok); if (n === 1) report('foreign', a); }); }, 40);"));
  });
  server.route("/slow", [](const Request&) {
    Response r = html(page("call('app:name').then(function (a) { report('panel', a); });"));
    r.delay = 2000ms;
    return r;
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

  pump_until([] { return false; }, 100ms);
  int before = count(title());
  for (int i = 0; i < 10; ++i) {
    pump_until([] { return false; }, 120ms);
    std::string t = title();
    EXPECT_EQ(t.substr(t.find(' ') + 1), "Command app:name not allowed by ACL") << t;
  }
  EXPECT_GT(count(title()), before + 5) << "the old document stopped calling";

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
  for (auto& w : windows) (void)w->close();
  pump_until([] { return false; }, 200ms);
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

  // From a worker, as commands call it: the worker waits for the clear.
  std::optional<webview::Status> cleared;
  std::thread worker([&] { cleared = window->clear_browsing_data(); });
  pump_until([&] { return cleared.has_value(); }, 20s);
  worker.join();
  ASSERT_TRUE(cleared && *cleared) << (cleared ? cleared->error() : "no answer");

  ASSERT_TRUE(window->navigate(*webview::parse_url(base + "?n=3")));
  ASSERT_TRUE(pump_until([&] { return !reports(server, "seen3").empty(); }, 20s));
  Json after = reports(server, "seen3")[0];
  EXPECT_EQ(after["cookie"], "");
  EXPECT_TRUE(after["stored"].is_null()) << after;
  (void)window->close();
  pump_until([] { return false; }, 200ms);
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
  (void)window.value()->close();
  pump_until([] { return false; }, 200ms);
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
  (void)window->close();
  pump_until([] { return false; }, 200ms);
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
  (void)first->close();
  pump_until([] { return false; }, 200ms);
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
      {"'image:new', { rgba: [], width: 4294967296, height: 4294967296 }", "image size 4294967296 x 4294967296 is too large"},
      {"'image:new', { rgba: [], width: 65536, height: 65536 }", "image size 65536 x 65536 is too large"},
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
    for (int i = 0; i < 400 && !go; ++i) std::this_thread::sleep_for(50ms);
    return html("");
  });
  auto window = open("private-bad", server.base("app.vamro.localhost") + "/bad");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "items-closed").empty(); }, 30s));
  Json ids = reports(server, "ids")[0];
  Json answers = reports(server, "bad")[0];
  ASSERT_EQ(answers.size(), cases.size()) << answers;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string expected = cases[i].error;
    for (const char* name : {"R", "M", "I", "S", "U", "C"}) {
      for (size_t at; (at = expected.find(std::string("id ") + name)) != std::string::npos;) {
        expected.replace(at + 3, 1, std::to_string(ids[name].get<int>()));
      }
    }
    EXPECT_EQ(answers[i], Json({{"err", expected}})) << cases[i].call;
  }
  Json items_closed = reports(server, "items-closed")[0];
  ASSERT_EQ(items_closed.size(), 5u);
  for (const auto& closed : items_closed) EXPECT_EQ(closed, Json({{"ok", nullptr}}));
  // Only the menu's id is left; it still holds the closed items.
  EXPECT_EQ(app().resources().size(), 1u);
  go = true;
  ASSERT_TRUE(pump_until([&] { return !reports(server, "closed").empty(); }, 20s));
  EXPECT_EQ(reports(server, "closed")[0], Json({{"ok", nullptr}}));
  EXPECT_EQ(app().resources().size(), 0u);
  (void)window->close();
  pump_until([] { return false; }, 200ms);
}

}  // namespace
}  // namespace vamro::testing
