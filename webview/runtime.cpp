#include "runtime.hpp"

#include "thread_pool.hpp"

namespace webview {

Runtime::Runtime()
    : workers_(std::make_unique<ThreadPool>(64)),
      blocking_(std::make_unique<ThreadPool>(64)) {}

Runtime& Runtime::get() {
  // Never destroyed: its workers may still run while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) { workers_->submit(std::move(task)); }

void Runtime::spawn_blocking_raw(std::function<void()> task) { blocking_->submit(std::move(task)); }

}  // namespace webview
