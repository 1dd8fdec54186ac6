#pragma once
// The async run time: a pool of workers for commands that answer later, and
// a pool for their blocking work. Created on first use, one per process.
#include <functional>
#include <memory>
#include <type_traits>

#include "result.hpp"

namespace webview {

class ThreadPool;

class Runtime {
 public:
  static Runtime& get();

  void spawn(std::function<void()> task);
  void spawn_blocking_raw(std::function<void()> task);

  // Runs fn on the blocking pool, then then(result) on the same pool thread,
  // with fn's result or a failure when fn threw instead of answering. No
  // worker waits for fn: a task that hands its work on here is free at once.
  template <class F, class Then>
  void spawn_blocking_then(F&& fn, Then&& then) {
    spawn_blocking_raw([fn = std::forward<F>(fn), then = std::forward<Then>(then)]() mutable { then(run_caught(fn)); });
  }

 private:
  template <class F>
  static Result<std::invoke_result_t<F&>> run_caught(F& fn) {
    using R = std::invoke_result_t<F&>;
    try {
      return Result<R>(fn());
    } catch (const std::exception& e) {
      return Result<R>(fail(std::string("blocking task failed: ") + e.what()));
    } catch (...) {
      return Result<R>(fail("blocking task failed"));
    }
  }

  Runtime();
  std::unique_ptr<ThreadPool> workers_;
  std::unique_ptr<ThreadPool> blocking_;
};

}  // namespace webview
