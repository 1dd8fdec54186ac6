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

#include "layer_fixture.hpp"
#include "main_thread.hpp"

namespace vamro::testing {
namespace {

std::optional<Json> find_report(const FixtureServer& server, const std::string& name) {
  auto all = reports(server, name);
  if (all.empty()) return std::nullopt;
  return all.front();
}

bool wait_report_pumped(const FixtureServer& server, const std::string& name) {
  return pump_until([&] { return find_report(server, name).has_value(); }, 20s);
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
    std::promise<void> go;
    auto own_page = std::make_shared<std::promise<bool>>();
    auto verdict = own_page->get_future();
    with_probes([&](ProbeRecord& r) {
      r.go = go.get_future().share();
      r.own_page = own_page;
      r.own_page_called = false;
    });
    server.clear();
    auto window = open("main", server.base(first) + "/caller");
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_report_pumped(server, "called"));
    // The page's report can arrive before its call is dispatched.
    auto dispatched = [] {
      bool called = false;
      with_probes([&](ProbeRecord& r) { called = r.own_page_called; });
      return called;
    };
    ASSERT_TRUE(pump_until(dispatched, 20s));
    auto before = window->document();
    ASSERT_TRUE(window->navigate(*webview::parse_url(server.base("app.vamro.localhost") + "/panel")));
    ASSERT_TRUE(pump_until([&] { return window->document().value() != before.value(); }, 20s));
    ASSERT_EQ(window->url()->host, "app.vamro.localhost");
    go.set_value();
    ASSERT_TRUE(pump_until([&] { return verdict.wait_for(0s) == std::future_status::ready; }, 20s));
    EXPECT_FALSE(verdict.get()) << "the check looked at the later document";
    close_and_wait(window);
  }
}

TEST(LayerCore, FailuresInsideACommandAnswerTheCall) {
  HttpsServer server;
  server.route("/p", [](const Request&) {
    return html(page("Promise.all([call('probe_throws'), call('probe_not_utf8'), call('probe_task_answer'),"
                     " call('app:name'), call('probe_not_utf8_text'), call('probe_not_utf8_failure')])"
                     ".then(function (a) { report('answers', a); });"));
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
  // Texts that are not UTF-8 still answer, with replacement characters.
  EXPECT_EQ((*answers)[4]["ok"], "c\xef\xbf\xbd" "d");
  EXPECT_EQ((*answers)[5]["err"], "bad \xef\xbf\xbd" "text");
  close_and_wait(window);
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
  close_and_wait(window);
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
  close_and_wait(window);
  auto after = std::async(std::launch::async, [&] { return window->is_open(); });
  ASSERT_TRUE(pump_until([&] { return after.wait_for(0s) == std::future_status::ready; }, 5s));
  EXPECT_FALSE(after.get());
}

}  // namespace
}  // namespace vamro::testing
