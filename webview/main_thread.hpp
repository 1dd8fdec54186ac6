#pragma once
// Running work on the main (event-loop) thread from any thread.
#include <functional>
#include <future>
#include <type_traits>

namespace webview {

bool on_main_thread();

// Queues fn for the main thread; runs it at once when called there.
void run_on_main(std::function<void()> fn);

// Runs fn on the main thread and waits for its answer.
template <class F>
auto run_on_main_sync(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto answer = task->get_future();
  run_on_main([task] { (*task)(); });
  return answer.get();
}

// Marks the calling thread as the main thread; called once by the application.
void mark_main_thread();

}  // namespace webview
