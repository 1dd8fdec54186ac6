#pragma once
// The device lock: "device.lock" in the sign-in directory, created
// exclusively, serialises every change of the shared record across the
// platform's desktop programs.
#include <chrono>
#include <filesystem>
#include <string>

#include "net/result.hpp"
#include "net/signin_dir.hpp"

namespace vamro::signin {

struct DeviceLockSettings {
  std::chrono::milliseconds time_out{3000};
  // A lock file whose modification time is more than this far in the past
  // belongs to a holder that is gone or stuck, and may be taken over.
  std::chrono::milliseconds stale_after{20000};
  std::chrono::milliseconds poll{40};
};

// Proof that this process holds the lock; releases it when discarded.
class DeviceLockGuard {
 public:
  DeviceLockGuard(SigninDirectory dir, std::filesystem::path path)
      : dir_(std::move(dir)), path_(std::move(path)), held_(true) {}
  DeviceLockGuard(DeviceLockGuard&& other) noexcept;
  DeviceLockGuard& operator=(DeviceLockGuard&& other) noexcept;
  DeviceLockGuard(const DeviceLockGuard&) = delete;
  DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;
  ~DeviceLockGuard() { release(); }

  // Removes the lock file if still held; later calls do nothing.
  void release();
  bool held() const { return held_; }
  const std::filesystem::path& path() const { return path_; }
  // The directory the lock was taken in, as it was opened then.
  const SigninDirectory& directory() const { return dir_; }

 private:
  SigninDirectory dir_;
  std::filesystem::path path_;
  bool held_;
};

struct LockFailure {
  enum class Kind { timed_out, io } kind;
  std::string text;  // the system's error text for io
};

Result<DeviceLockGuard, LockFailure> acquire_device_lock(const std::filesystem::path& dir,
                                                         const DeviceLockSettings& settings = {});
void release_device_lock(DeviceLockGuard& guard);

}  // namespace vamro::signin
