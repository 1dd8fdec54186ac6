#include "data_dirs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace webview {

namespace {

std::string sys_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// mkdir -p with mode 0700 for every directory it makes.
Status make_dirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return fail(sys_error("cannot make " + part, errno));
  }
  return success();
}

}  // namespace

DataDirs::DataDirs(DataDirs&& other) noexcept { *this = std::move(other); }

DataDirs& DataDirs::operator=(DataDirs&& other) noexcept {
  if (this != &other) {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    data_ = std::move(other.data_);
    cache_ = std::move(other.cache_);
    slot_ = std::exchange(other.slot_, 0);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

DataDirs::~DataDirs() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<DataDirs> DataDirs::claim(const std::string& data_root, const std::string& cache_root, std::string_view id) {
  // Beside the usual directories, never inside them: WebKit owns those.
  const std::string base = data_root + "/" + std::string(id);
  const std::string locks = base + ".copies";
  if (Status made = make_dirs(locks); !made) return std::move(made).take_error();
  for (int slot = 1; slot <= kMaxDataSlots; ++slot) {
    std::string lock_path = locks + "/" + std::to_string(slot) + ".lock";
    // Close-on-exec: a program this copy starts must not hold its slot.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(sys_error("cannot open " + lock_path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK || error == EINTR) continue;
      return fail(sys_error("cannot lock " + lock_path, error));
    }
    DataDirs dirs;
    dirs.lock_fd_ = fd;
    dirs.slot_ = slot;
    if (slot == 1) {
      dirs.data_ = base;
      dirs.cache_ = cache_root + "/" + std::string(id);
    } else {
      dirs.data_ = locks + "/" + std::to_string(slot);
      dirs.cache_ = cache_root + "/" + std::string(id) + ".copies/" + std::to_string(slot);
    }
    if (Status made = make_dirs(dirs.data_); !made) return std::move(made).take_error();
    return dirs;
  }
  return fail("every one of the " + std::to_string(kMaxDataSlots) + " website data slots in " + locks + " is in use");
}

}  // namespace webview
