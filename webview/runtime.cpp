#include "runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace webview {

// A pool that starts threads on demand up to a limit and keeps idle ones.
class ThreadPool {
 public:
  explicit ThreadPool(size_t limit) : limit_(limit) {}
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ == 0 && threads_ < limit_) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task settles its own call; nothing may take the worker down.
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t limit_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

Runtime::Runtime()
    : workers_(std::make_unique<ThreadPool>(64)),
      blocking_(std::make_unique<ThreadPool>(64)) {}

Runtime& Runtime::get() {
  // Never destroyed: detached workers may still run while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) { workers_->submit(std::move(task)); }

void Runtime::spawn_blocking_raw(std::function<void()> task) { blocking_->submit(std::move(task)); }

}  // namespace webview
