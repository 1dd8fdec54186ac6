#pragma once
// The async run time: a pool of workers for commands that answer later, and
// a pool for their blocking work. Created on first use, one per process.
#include <functional>
#include <future>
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

  // Runs fn on the blocking pool; the future answers its result, or a failure
  // when fn threw instead of answering.
  template <class F>
  auto spawn_blocking(F&& fn) -> std::future<Result<std::invoke_result_t<F>>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<Result<R>>>();
    auto answer = promise->get_future();
    spawn_blocking_raw([promise, fn = std::forward<F>(fn)]() mutable {
      try {
        promise->set_value(Result<R>(fn()));
      } catch (const std::exception& e) {
        promise->set_value(Result<R>(fail(std::string("blocking task failed: ") + e.what())));
      } catch (...) {
        promise->set_value(Result<R>(fail("blocking task failed")));
      }
    });
    return answer;
  }

 private:
  Runtime();
  std::unique_ptr<ThreadPool> workers_;
  std::unique_ptr<ThreadPool> blocking_;
};

}  // namespace webview
