// The layer's own guarantees, with real WebKit windows in this process: work
// for the main thread runs there, a call is judged by the document that made
// it, failures inside a command become the call's answer, and only the
// layer's own asset host is the local context.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app.hpp"
#include "app_context.hpp"
#include "build_settings.hpp"
#include "harness.hpp"
#include "main_thread.hpp"
#include "own_page.hpp"
#include "plugins.hpp"

namespace vamro::testing {
namespace {

// What the probe commands below hand back to the test.
struct Probe {
  std::promise<void> go;
  std::shared_future<void> go_signal = go.get_future().share();
  std::promise<bool> own_page;
};
Probe* probe = nullptr;

bool test_commands(webview::Invoke& invoke) {
  if (invoke.command == "probe_own_page_later") {
    // Judged after the window has moved on, as a sign-in task would be.
    webview::spawn_command_task(std::move(invoke), [](webview::Invoke& call) {
      probe->go_signal.wait();
      probe->own_page.set_value(is_own_page(call));
      call.resolver.resolve(webview::Json());
    });
    return true;
  }
  if (invoke.command == "probe_throws") throw std::runtime_error("the body broke");
  if (invoke.command == "probe_not_utf8") {
    invoke.resolver.resolve(webview::Json(std::string("a\xff" "b")));
    return true;
  }
  if (invoke.command == "probe_task_answer") {
    webview::spawn_command_task(std::move(invoke), [](webview::Invoke& call) {
      call.resolver.resolve(webview::Json(webview::on_main_thread() ? "main" : "worker"));
    });
    return true;
  }
  return false;
}

webview::Application& app() {
  static webview::Application* instance = [] {
    webview::WebOptions options;
    options.trusted_cert_file = std::string(build::trusted_cert_file);
    std::istringstream hosts{std::string(build::trusted_cert_hosts)};
    for (std::string host; hosts >> host;) options.trusted_cert_hosts.push_back(host);
    webview::AppContext context = build_app_context(make_asset_table());
    // The probes are granted as the shell's own commands are.
    for (const char* name : {"probe_own_page_later", "probe_throws", "probe_not_utf8", "probe_task_answer"}) {
      context.permissions.granted[name] = context.permissions.granted.at("vamro_app_ready");
    }
    auto built = webview::Builder(std::move(context))
                     .invoke_handler(test_commands)
                     .plugin(webview::event_plugin())
                     .plugin(webview::app_plugin())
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

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(2ms);
  }
  return done();
}

std::optional<Json> find_report(const FixtureServer& server, const std::string& name) {
  for (const auto& r : server.requests()) {
    if (r.path == "/report" && r.query == "name=" + name) return Json::parse(r.body, nullptr, false);
  }
  return std::nullopt;
}

bool wait_report_pumped(const FixtureServer& server, const std::string& name) {
  return pump_until([&] { return find_report(server, name).has_value(); }, 20s);
}

std::shared_ptr<webview::WebviewWindow> open(const std::string& label, const std::string& address) {
  auto window = webview::WebviewWindowBuilder(app().handle(), label,
                                              webview::StartTarget::external(*webview::parse_url(address)))
                    .inner_size({640, 480})
                    .build();
  EXPECT_TRUE(window) << (window ? "" : window.error());
  return window ? window.value() : nullptr;
}

void close(const std::shared_ptr<webview::WebviewWindow>& window) {
  std::string label = window->label();
  (void)window->close();
  pump_until([&] { return !app().get_window(label); }, 5s);
}

TEST(LayerCore, WorkQueuedFromAWorkerRunsOnTheMainThread) {
  (void)app();
  // Between hand-pumped iterations no loop runs; the work must still wait
  // for this thread instead of running on the worker that asked.
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    webview::run_on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return ran.load(); }, 5s));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(LayerCore, AnOwnPageCheckInATaskJudgesTheCallingDocument) {
  HttpsServer server;
  server.route("/caller", [](const Request&) {
    return html(page("call('probe_own_page_later'); report('called', true);"));
  });
  server.route("/panel", [](const Request&) { return html(page("")); });
  // The window moves on to the panel before the task's check runs: a
  // subdomain page (which passes the permission table) must not pass as the
  // panel, and a panel document that has been replaced is not the caller.
  for (const char* first : {"other.vamro.localhost", "app.vamro.localhost"}) {
    SCOPED_TRACE(first);
    Probe p;
    probe = &p;
    server.clear();
    auto window = open("main", server.base(first) + "/caller");
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_report_pumped(server, "called"));
    auto before = window->document();
    ASSERT_TRUE(window->navigate(*webview::parse_url(server.base("app.vamro.localhost") + "/panel")));
    ASSERT_TRUE(pump_until([&] { return window->document().value() != before.value(); }, 20s));
    ASSERT_EQ(window->url()->host, "app.vamro.localhost");
    p.go.set_value();
    auto verdict = p.own_page.get_future();
    ASSERT_TRUE(pump_until([&] { return verdict.wait_for(0s) == std::future_status::ready; }, 20s));
    EXPECT_FALSE(verdict.get()) << "the check looked at the later document";
    close(window);
    probe = nullptr;
  }
}

TEST(LayerCore, FailuresInsideACommandAnswerTheCall) {
  HttpsServer server;
  server.route("/p", [](const Request&) {
    return html(page("Promise.all([call('probe_throws'), call('probe_not_utf8'), call('probe_task_answer'),"
                     " call('app:name')]).then(function (a) { report('answers', a); });"));
  });
  auto window = open("main", server.base("app.vamro.localhost") + "/p");
  ASSERT_TRUE(window);
  std::optional<Json> answers;
  ASSERT_TRUE(pump_until([&] { return (answers = find_report(server, "answers")).has_value(); }, 20s));
  EXPECT_EQ((*answers)[0]["err"], "command probe_throws failed: the body broke");
  EXPECT_EQ((*answers)[1]["ok"], "a\xef\xbf\xbd" "b");
  // A task's answer travels back through the main thread.
  EXPECT_EQ((*answers)[2]["ok"], "worker");
  // The program goes on answering.
  EXPECT_EQ((*answers)[3]["ok"], "Vamro-verdanello");
  close(window);
}

TEST(LayerCore, RemotePagesCannotOpenTheLocalContext) {
  HttpsServer server;
  server.route("/p", [](const Request&) {
    return html(page("location.href = 'vmapp://localhost/index.html';"
                     "setTimeout(function () { report('stayed', location.href); }, 300);"));
  });
  auto window = open("main", server.base("app.vamro.localhost") + "/p");
  ASSERT_TRUE(window);
  bool stayed = false, moved = false;
  ASSERT_TRUE(pump_until([&] {
    stayed = find_report(server, "stayed").has_value();
    auto url = window->url();
    moved = url && url->scheme == "vmapp";
    return stayed || moved;
  }, 20s));
  EXPECT_FALSE(moved) << "a remote page sent the window to the app's own pages";
  close(window);
}

TEST(LayerCore, AWebViewIsOpenBeforeItsFirstCommitAndNotAfterItCloses) {
  HttpsServer server;
  server.route("/slow", [](const Request&) {
    Response r = html(page(""));
    r.delay = 3000ms;
    return r;
  });
  auto window = open("private-open", server.base("app.vamro.localhost") + "/slow");
  ASSERT_TRUE(window);
  // Asked from another thread, as the sign-out watcher asks.
  auto asked = std::async(std::launch::async, [&] { return std::pair(window->is_open(), window->url().ok()); });
  ASSERT_TRUE(pump_until([&] { return asked.wait_for(0s) == std::future_status::ready; }, 5s));
  auto [open_now, has_url] = asked.get();
  EXPECT_TRUE(open_now);
  EXPECT_FALSE(has_url);
  close(window);
  auto after = std::async(std::launch::async, [&] { return window->is_open(); });
  ASSERT_TRUE(pump_until([&] { return after.wait_for(0s) == std::future_status::ready; }, 5s));
  EXPECT_FALSE(after.get());
}

}  // namespace
}  // namespace vamro::testing
