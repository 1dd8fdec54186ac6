#include "thread_pool.hpp"

namespace webview {

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // An idle thread that was woken still counts as idle until it takes its
  // task: more queued tasks than idle threads means none is left for this one.
  if (queue_.size() > idle_ && threads_.size() < limit_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      // The caller is told, and may run the task itself: it must not also
      // wait here for a thread.
      queue_.pop_back();
      throw;
    }
  } else {
    ready_.notify_one();
  }
}

size_t ThreadPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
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

}  // namespace webview
