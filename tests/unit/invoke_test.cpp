/*
 * Checks that a command call gets exactly one answer, however its body ends. A resolver passes its
 * answer to a callback, which here fulfils a promise, and the tests read it from the matching
 * future. The cases move outward from the resolver alone, through a command task and the blocking
 * pool, to a call that has no window. Tasks may finish on another thread, so the future is also
 * what the tests wait on.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "invoke.hpp"

namespace {

struct Answer {
  bool ok;
  std::string text;
};

// A resolver whose single answer arrives in a future; a second answer would
// break the promise, which the test would see as an exception.
std::pair<webview::Resolver, std::future<Answer>> resolver(const char* command) {
  // Shared because the callback is copied along with the resolver, and a promise itself can't be
  // copied.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  return {webview::Resolver(command, [promise](bool ok, std::string text) { promise->set_value({ok, text}); }),
          std::move(future)};
}

TEST(Resolver, SettlesOnceWhateverAnswersLater) {
  // Only the first answer counts: the later rejection and the second value are dropped without
  // reaching the callback.
  auto [r, answer] = resolver("c");
  r.resolve_json_text("1");
  r.reject("late");
  r.resolve_json_text("2");
  Answer a = answer.get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "1");
  EXPECT_TRUE(r.settled());
}

TEST(Resolver, ACallNobodyAnsweredFailsWhenItsLastCopyGoes) {
  std::future<Answer> answer;
  {
    auto [r, f] = resolver("vamro_app_ready");
    // The future has to leave the block, while both resolvers must die in it: the failure is sent
    // when the last copy goes, not the first.
    answer = std::move(f);
    webview::Resolver copy = r;
  }
  Answer a = answer.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "command vamro_app_ready ended without an answer");
}

// The failure text depends on how the body ends: an exception derived from std::exception adds its
// message, any other thrown value only names the command, and a silent return is reported by the
// resolver's own destruction. Work passed to the blocking pool follows the same rules, with a
// returned failure text given on unchanged.
TEST(CommandTask, ThrowingOrSilentBodiesStillAnswer) {
  struct Case {
    std::function<void(webview::Invoke&)> body;
    Answer expected;
  } cases[] = {
      {[](webview::Invoke& i) { i.resolver.resolve(webview::Json(true)); }, {true, "true"}},
      {[](webview::Invoke&) { throw std::runtime_error("boom"); }, {false, "command t failed: boom"}},
      {[](webview::Invoke&) { throw 42; }, {false, "command t failed"}},
      {[](webview::Invoke&) {}, {false, "command t ended without an answer"}},
      // Handed on to the blocking pool: the task returns, the pool answers.
      {[](webview::Invoke& i) {
         webview::answer_on_blocking_pool(i.resolver, [] { return webview::Result<webview::Json>(webview::Json(7)); });
       },
       {true, "7"}},
      {[](webview::Invoke& i) {
         webview::answer_on_blocking_pool(i.resolver, []() -> webview::Result<webview::Json> { throw std::runtime_error("pool"); });
       },
       {false, "command t failed: pool"}},
      {[](webview::Invoke& i) {
         webview::answer_on_blocking_pool(i.resolver, [] { return webview::Result<webview::Json>(webview::fail("no")); });
       },
       {false, "no"}},
  };
  for (auto& c : cases) {
    auto [r, answer] = resolver("t");
    // The task holds the only resolver, as a dispatched call does.
    webview::spawn_command_task(webview::Invoke{"t", webview::Json::object(), nullptr, {}, std::move(r)}, c.body);
    // The limit turns an answer that never comes into a failed assertion instead of a hang in
    // get().
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Answer a = answer.get();
    EXPECT_EQ(a.ok, c.expected.ok);
    EXPECT_EQ(a.text, c.expected.text);
  }
}

TEST(Invoke, NoCallingWindowIsAFailureNamingTheCommand) {
  auto [r, answer] = resolver("vamro_gate_open");
  // The null pointer is the absent calling window; asking for it must give an error text, not a
  // null result.
  webview::Invoke invoke{"vamro_gate_open", webview::Json::object(), nullptr, {}, r};
  auto w = invoke.calling_window();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "command vamro_gate_open was not called from a web view window");
}

}  // namespace
