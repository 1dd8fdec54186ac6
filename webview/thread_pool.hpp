#pragma once
// A pool that starts threads on demand up to a limit and keeps idle ones.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace webview {

class ThreadPool {
 public:
  explicit ThreadPool(size_t limit) : limit_(limit) {}
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Waits for the running tasks to end; queued ones still run first.
  ~ThreadPool();

  void submit(std::function<void()> task);

  // Threads waiting for a task (woken ones included until they take it).
  size_t idle_threads() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t limit_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace webview
