#include "net/signin_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "text.hpp"

namespace vamro::signin {

namespace {

constexpr const char* kMarkerName = "signed-out-at";
// A marker is one number; anything much longer is not one.
constexpr size_t kMarkerReadLimit = 64 * 1024;

std::optional<std::string> raw_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The directory is the one VAMRO_SIGNIN_DIR names, not one made from a base
// that other users share.
bool named_by_user(const std::filesystem::path& dir) {
  const char* chosen = std::getenv("VAMRO_SIGNIN_DIR");
  return chosen && *chosen && dir.native() == chosen;
}

bool is_regular(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

SigninDirEnv read_signin_dir_env() {
  SigninDirEnv env;
  env.vamro_signin_dir = raw_env("VAMRO_SIGNIN_DIR");
  env.xdg_runtime_dir = raw_env("XDG_RUNTIME_DIR");
  env.tmpdir = raw_env("TMPDIR");
  env.home = raw_env("HOME");
  if (env.home && !vamro::text::is_valid_utf8(*env.home)) env.home.reset();
  return env;
}

uint32_t fnv1a64_low32(std::string_view bytes) {
  // The low half of the 64-bit hash depends only on the low half of the
  // state, so 32-bit arithmetic with the 64-bit constants' low words is exact.
  uint32_t h = 0x84222325u;
  for (unsigned char b : bytes) h = (h ^ b) * 0x1b3u;
  return h;
}

std::filesystem::path signin_dir_for(const SigninDirEnv& env) {
  if (env.vamro_signin_dir && !env.vamro_signin_dir->empty()) return *env.vamro_signin_dir;
  std::filesystem::path base;
  if (env.xdg_runtime_dir && !env.xdg_runtime_dir->empty()) base = *env.xdg_runtime_dir;
  else base = env.tmpdir ? *env.tmpdir : std::string("/tmp");
  char name[32];
  std::snprintf(name, sizeof name, "vamro-signin-%08x", fnv1a64_low32(env.home ? *env.home : ""));
  return base / name;
}

std::filesystem::path signin_dir() { return signin_dir_for(read_signin_dir_env()); }

SigninDirectory::SigninDirectory(SigninDirectory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SigninDirectory& SigninDirectory::operator=(SigninDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SigninDirectory::~SigninDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

Result<SigninDirectory, std::string> SigninDirectory::open(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool through_link = false;
  // With O_DIRECTORY, a link answers ENOTDIR as well as ELOOP.
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && named_by_user(dir)) {
    // A link the user chose is taken as given, as the platform's other
    // programs take it.
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    through_link = true;
  }
  if (fd < 0) {
    if (errno == ELOOP) return Err{std::string("the sign-in directory is a symbolic link")};
    return Err{std::string(std::strerror(errno))};
  }
  SigninDirectory opened(fd);
  // Owner and type of what was opened, not of whatever the name means now.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Err{std::string(std::strerror(errno))};
  if (!S_ISDIR(st.st_mode)) return Err{std::string("the sign-in directory is not a directory")};
  if (st.st_uid != ::geteuid()) return Err{std::string("the sign-in directory belongs to another user")};
  // The lock closes the directory to others; what a link names is never
  // changed, so it has to be closed already.
  if (through_link && (st.st_mode & 0777) != 0700) {
    return Err{std::string("the sign-in directory is a link to a directory that is not 0700")};
  }
  return opened;
}

int64_t SigninDirectory::read_signed_out_at() const {
  // Not through a link, and never waiting on a FIFO or device put in its place.
  Fd fd(::openat(fd_, kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok() || !is_regular(fd.get())) return 0;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) return 0;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMarkerReadLimit) return 0;
  }
  if (!vamro::text::is_valid_utf8(text)) return 0;
  return parse_signed_out_at(text).value_or(0);
}

bool SigninDirectory::write_signed_out_at(int64_t value) const {
  Fd fd(::openat(fd_, kMarkerName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.ok() || !is_regular(fd.get())) return false;
  const std::string text = std::to_string(value) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<int64_t> parse_signed_out_at(std::string_view text) {
  std::string_view s = vamro::text::trim(text);
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  std::string_view digits = !plus && !s.empty() && s.front() == '-' ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

int64_t read_signed_out_at(const std::filesystem::path& dir) {
  auto opened = SigninDirectory::open(dir);
  return opened ? opened.value().read_signed_out_at() : 0;
}

bool write_signed_out_at(const std::filesystem::path& dir, int64_t value) {
  auto opened = SigninDirectory::open(dir);
  return opened && opened.value().write_signed_out_at(value);
}

}  // namespace vamro::signin
