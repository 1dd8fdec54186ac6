#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "thread_pool.hpp"

namespace {

using namespace std::chrono_literals;

// Polls cond for up to timeout; whether it came true.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One idle thread, then a task that blocks and a trivial one: the trivial
// one must not wait for the blocked one to end.
TEST(ThreadPool, ASecondTaskDoesNotWaitBehindTheFirstOnTheOneIdleThread) {
  webview::ThreadPool pool(4);
  std::promise<void> warmed;
  pool.submit([&] { warmed.set_value(); });
  warmed.get_future().wait();
  ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 1; }));

  std::promise<void> release;
  std::shared_future<void> latch = release.get_future().share();
  std::promise<void> first_running, second_ran;
  pool.submit([&, latch] {
    first_running.set_value();
    latch.wait();
  });
  pool.submit([&] { second_ran.set_value(); });

  const bool second = second_ran.get_future().wait_for(10s) == std::future_status::ready;
  const bool first = first_running.get_future().wait_for(10s) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(second) << "the second task waited for the first";
  EXPECT_TRUE(first);
}

}  // namespace
