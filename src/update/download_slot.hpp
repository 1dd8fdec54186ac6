#pragma once
// The two download slots: the file a page is streaming to the shell, the size
// it announced and the bytes appended so far, behind a mutex of its own.
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "app.hpp"
#include "result.hpp"
#include "thread_pool.hpp"

namespace vamro {

struct DownloadState {
  std::optional<std::filesystem::path> path;  // names the file; never owns it
  uint64_t total = 0;                         // 0: the page announced none
  uint64_t received = 0;
  // Why a chunk written behind its answer did not reach the file; the steps
  // that use the file answer it until the next begin or cancel.
  std::optional<std::string> write_error;
};

inline constexpr const char* kStatePoisoned = "state poisoned";

class DownloadSlot {
 public:
  DownloadSlot() = default;
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;

  ~DownloadSlot() { settle_write(); }

  // Runs step(state) under the lock and answers what it returns, once the
  // write started by the step before it has ended. A std::mutex has no broken
  // mark of its own: a step that throws marks the slot, and every later step
  // answers "state poisoned" and changes nothing.
  template <class F>
  auto with(F&& step) -> webview::Result<std::invoke_result_t<F, DownloadState&>> {
    using R = std::invoke_result_t<F, DownloadState&>;
    std::lock_guard lock(mutex_);
    settle_write();
    if (poisoned_) return webview::fail(kStatePoisoned);
    try {
      return webview::Result<R>(step(state_));
    } catch (const std::exception& e) {
      poisoned_ = true;
      return webview::fail(e.what());
    } catch (...) {
      poisoned_ = true;
      return webview::fail(kStatePoisoned);
    }
  }

  // From within a step only: hands write (a callable answering a
  // webview::Status) to the slot's writer thread, so that the step can answer
  // while the bytes go to the file. Its failure becomes write_error.
  template <class W>
  void write_behind(W&& write) {
    auto job = std::make_shared<std::packaged_task<webview::Status()>>(std::forward<W>(write));
    writing_ = job->get_future();
    try {
      writer_.submit([job] { (*job)(); });
    } catch (const std::system_error&) {
      // No thread to be had: the write runs here instead.
      (*job)();
    }
  }

 private:
  void settle_write() noexcept {
    if (!writing_.valid()) return;
    try {
      if (auto done = writing_.get(); !done && !state_.write_error) state_.write_error = done.error();
    } catch (const std::exception& e) {
      if (!state_.write_error) state_.write_error = e.what();
    } catch (...) {
      if (!state_.write_error) state_.write_error = "the write failed";
    }
  }

  // One thread, kept between chunks: a write waits for the one before it.
  webview::ThreadPool writer_{1};
  std::future<webview::Status> writing_;
  std::mutex mutex_;
  bool poisoned_ = false;
  DownloadState state_;
};

// Each slot has a type of its own, so that commands find theirs by type.
struct UpdateSlot : DownloadSlot {
  static constexpr std::string_view dir_name = "vamro-update";
};
struct PackagesSlot : DownloadSlot {
  static constexpr std::string_view dir_name = "vamro-sanvek";
};

// The first thing the setup hook does: the update slot, then the packages
// slot, as managed state for the commands to find.
void manage_download_slots(webview::AppHandle app);

}  // namespace vamro
