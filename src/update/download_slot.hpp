#pragma once
// The two download slots: the file a page is streaming to the shell, the size
// it announced and the bytes appended so far, behind a mutex of its own.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "app.hpp"
#include "result.hpp"

namespace vamro {

struct DownloadState {
  std::optional<std::filesystem::path> path;  // names the file; never owns it
  uint64_t total = 0;                         // 0: the page announced none
  uint64_t received = 0;
};

inline constexpr const char* kStatePoisoned = "state poisoned";

class DownloadSlot {
 public:
  DownloadSlot() = default;
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;

  // Runs step(state) under the lock and answers what it returns. A std::mutex
  // has no broken mark of its own: a step that throws marks the slot, and
  // every later step answers "state poisoned" and changes nothing.
  template <class F>
  auto with(F&& step) -> webview::Result<std::invoke_result_t<F, DownloadState&>> {
    using R = std::invoke_result_t<F, DownloadState&>;
    std::lock_guard lock(mutex_);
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

 private:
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
