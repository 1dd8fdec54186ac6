#include "net/device_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "net/signin_dir.hpp"

namespace vamro::signin {

namespace {

constexpr const char* kLockName = "device.lock";

enum class Age { stale, fresh, unknown };

Age lock_age(int dir, std::chrono::milliseconds stale_after) {
  struct stat st{};
  if (::fstatat(dir, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0) return Age::unknown;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Nanosecond arithmetic: exactly stale_after is still fresh.
  const __int128 age_ns = (static_cast<__int128>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000 +
                          (now.tv_nsec - st.st_mtim.tv_nsec);
  const __int128 limit_ns = static_cast<__int128>(stale_after.count()) * 1000000;
  return age_ns > limit_ns ? Age::stale : Age::fresh;
}

void write_pid(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

DeviceLockGuard::DeviceLockGuard(DeviceLockGuard&& other) noexcept
    : dir_(std::move(other.dir_)), path_(std::move(other.path_)), held_(other.held_) {
  other.held_ = false;
}

DeviceLockGuard& DeviceLockGuard::operator=(DeviceLockGuard&& other) noexcept {
  if (this != &other) {
    release();
    dir_ = std::move(other.dir_);
    path_ = std::move(other.path_);
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void DeviceLockGuard::release() {
  if (!held_) return;
  ::unlinkat(dir_.fd(), kLockName, 0);
  held_ = false;
}

void release_device_lock(DeviceLockGuard& guard) { guard.release(); }

Result<DeviceLockGuard, LockFailure> acquire_device_lock(const std::filesystem::path& dir,
                                                         const DeviceLockSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err{LockFailure{LockFailure::Kind::io, ec.message()}};
  // Opened once, without following a link outside the directory the user
  // named: under a shared /tmp another user may have put a link to a
  // directory of ours, or a directory of theirs, in its place. Everything
  // below goes through this descriptor.
  auto opened = SigninDirectory::open(dir);
  if (!opened) return Err{LockFailure{LockFailure::Kind::io, opened.error()}};
  SigninDirectory directory = std::move(opened.value());
  ::fchmod(directory.fd(), 0700);

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Exclusive creation is the one atomic step; it also refuses a link.
    const int fd = ::openat(directory.fd(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      write_pid(fd);
      ::close(fd);
      return DeviceLockGuard(std::move(directory), dir / kLockName);
    }
    if (errno != EEXIST) return Err{LockFailure{LockFailure::Kind::io, std::strerror(errno)}};

    if (lock_age(directory.fd(), settings.stale_after) == Age::stale) {
      // Retried at once; a stale file that cannot be removed falls through
      // to the time-out so that the wait still ends.
      if (::unlinkat(directory.fd(), kLockName, 0) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - start >= settings.time_out)
      return Err{LockFailure{LockFailure::Kind::timed_out, "timed out"}};
    std::this_thread::sleep_for(settings.poll);
  }
}

}  // namespace vamro::signin
