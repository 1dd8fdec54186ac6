#include "update/download_dir.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace vamro {

namespace fs = std::filesystem;

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string os_error_text(int error) { return std::system_category().message(error); }

fs::path temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

webview::Result<Fd> open_download_dir(const fs::path& dir, bool create) {
  if (create) {
    if (dir.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(dir.parent_path(), ec);
      if (ec) return webview::fail(ec.message());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return webview::fail(os_error_text(errno));
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return webview::fail(kUnsafeDownloadDir);
    return webview::fail(os_error_text(errno));
  }
  Fd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return webview::fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return webview::fail(kUnsafeDownloadDir);
  // Ours, but left open to others (an older run, a hand-made directory).
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return webview::fail(os_error_text(errno));
  return owned;
}

webview::Result<DirFile> open_download_file(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty()) return webview::fail(os_error_text(ENOENT));
  auto dir = open_download_dir(path.parent_path().empty() ? fs::path(".") : path.parent_path(), false);
  if (!dir) return std::move(dir).take_error();
  return DirFile{std::move(dir.value()), std::move(name)};
}

webview::Status create_empty(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return webview::fail(os_error_text(errno));
  ::close(fd);
  return webview::success();
}

webview::Status write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return webview::fail(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return webview::success();
}

webview::Status append_bytes(int dir, const std::string& name, std::span<const uint8_t> bytes) {
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return webview::fail(os_error_text(errno));
  Fd file(fd);
  return write_all(fd, bytes);
}

webview::Result<uint64_t> regular_file_size(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return webview::fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return webview::fail("not a regular file");
  return static_cast<uint64_t>(st.st_size);
}

webview::Result<Fd> open_regular(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return webview::fail(os_error_text(errno));
  Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return webview::fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return webview::fail("not a regular file");
  return file;
}

void remove_quietly(int dir, const std::string& name) { (void)::unlinkat(dir, name.c_str(), 0); }

void remove_download(const fs::path& path) {
  if (auto file = open_download_file(path)) remove_quietly(file->dir.get(), file->name);
}

namespace {

webview::Status copy_contents(int from, int to) {
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return webview::fail(os_error_text(errno));
    }
    if (n == 0) return webview::success();
    if (auto w = write_all(to, std::span(buffer.data(), static_cast<size_t>(n))); !w) return w;
  }
}

// A fresh hidden name beside name, not named like a package, so a listing of
// the directory never shows a half-made file.
webview::Result<std::string> name_beside(const std::string& name) {
  uint64_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) return webview::fail(os_error_text(errno));
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(nonce));
  return "." + name + suffix;
}

// A new, empty file under such a name.
webview::Result<std::pair<Fd, std::string>> create_beside(int dir, const std::string& name) {
  for (int attempt = 0;; ++attempt) {
    auto temp = name_beside(name);
    if (!temp) return std::move(temp).take_error();
    int fd = ::openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair(Fd(fd), std::move(temp.value()));
    if (errno != EEXIST || attempt == 8) return webview::fail(os_error_text(errno));
  }
}

}  // namespace

webview::Status replace_with_file(int dir, const std::string& name, int source, mode_t mode) {
  struct stat st {};
  if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) return replace_with_copy(dir, name, source, mode);
  // The open file itself, not whatever its name holds now.
  std::string self = "/proc/self/fd/" + std::to_string(source);
  for (int attempt = 0;; ++attempt) {
    auto named = name_beside(name);
    if (!named) return std::move(named).take_error();
    const std::string& temp = named.value();
    if (::linkat(AT_FDCWD, self.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST && attempt < 8) continue;
      // Another file system, no /proc, or links refused: the bytes are copied.
      return replace_with_copy(dir, name, source, mode);
    }
    if (::fchmod(source, mode) != 0) {
      int error = errno;
      remove_quietly(dir, temp);
      return webview::fail(os_error_text(error));
    }
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
      int error = errno;
      (void)::fchmod(source, st.st_mode & 07777);
      remove_quietly(dir, temp);
      return webview::fail(os_error_text(error));
    }
    return webview::success();
  }
}

webview::Status replace_with_copy(int dir, const std::string& name, int source, mode_t mode) {
  auto created = create_beside(dir, name);
  if (!created) return std::move(created).take_error();
  auto& [file, temp] = created.value();
  webview::Status done = copy_contents(source, file.get());
  if (done && ::fchmod(file.get(), mode) != 0) done = webview::fail(os_error_text(errno));
  if (done && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) done = webview::fail(os_error_text(errno));
  if (!done) remove_quietly(dir, temp);
  return done;
}

}  // namespace vamro
