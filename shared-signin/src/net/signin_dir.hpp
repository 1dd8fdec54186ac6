#pragma once
// The per-user sign-in directory that the platform's desktop programs share,
// and the sign-out marker "signed-out-at" in it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/result.hpp"

namespace vamro::signin {

// The environment that decides the directory. VAMRO_SIGNIN_DIR,
// XDG_RUNTIME_DIR and TMPDIR as raw bytes; HOME only when it is valid UTF-8.
struct SigninDirEnv {
  std::optional<std::string> vamro_signin_dir;
  std::optional<std::string> xdg_runtime_dir;
  std::optional<std::string> home;
  std::optional<std::string> tmpdir;
};

SigninDirEnv read_signin_dir_env();

// Low 32 bits of the 64-bit FNV-1a hash of the bytes.
uint32_t fnv1a64_low32(std::string_view bytes);

// VAMRO_SIGNIN_DIR when not empty; else XDG_RUNTIME_DIR (or the temporary
// directory) joined with "vamro-signin-" and the HOME hash in 8 hex digits.
std::filesystem::path signin_dir_for(const SigninDirEnv& env);
// The same for this process's environment. Does not create the directory.
std::filesystem::path signin_dir();

// The sign-in directory, opened once, and only when it is a directory of the
// effective user's. A link in its own place is followed only when dir is the
// one VAMRO_SIGNIN_DIR names, and then only to a directory that is 0700; the
// name made under a shared base is never reached through a link. Its files
// are reached relative to the open descriptor, so a link planted in its place
// or swapped in between two calls changes nothing of what is read or written.
class SigninDirectory {
 public:
  // Opens dir; a failure text when it is missing, a link not allowed above,
  // not a directory or another user's. Creates nothing.
  static Result<SigninDirectory, std::string> open(const std::filesystem::path& dir);

  SigninDirectory(SigninDirectory&& other) noexcept;
  SigninDirectory& operator=(SigninDirectory&& other) noexcept;
  SigninDirectory(const SigninDirectory&) = delete;
  SigninDirectory& operator=(const SigninDirectory&) = delete;
  ~SigninDirectory();

  int fd() const { return fd_; }
  // The marker in it, or 0 when it is missing, unreadable or malformed.
  int64_t read_signed_out_at() const;
  // Replaces the marker with value and "\n"; false when that failed.
  bool write_signed_out_at(int64_t value) const;

 private:
  explicit SigninDirectory(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The marker's number: optional sign, digits, Unicode white space around
// it; none for anything else or a value outside 64 bits.
std::optional<int64_t> parse_signed_out_at(std::string_view text);
// The marker of dir, or 0 when it is missing, unreadable or malformed.
int64_t read_signed_out_at(const std::filesystem::path& dir);
// Replaces the marker of dir with value and "\n"; false when that failed.
bool write_signed_out_at(const std::filesystem::path& dir, int64_t value);

}  // namespace vamro::signin
