#include "net/signin_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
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

bool is_own_directory(const std::filesystem::path& dir) {
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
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
  if (!is_own_directory(dir)) return 0;
  // Not through a link, and never waiting on a FIFO or device put in its place.
  Fd fd(::open((dir / kMarkerName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

bool write_signed_out_at(const std::filesystem::path& dir, int64_t value) {
  if (!is_own_directory(dir)) return false;
  Fd fd(::open((dir / kMarkerName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               0666));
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

}  // namespace vamro::signin
