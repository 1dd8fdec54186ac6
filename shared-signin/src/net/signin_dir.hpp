#pragma once
// The per-user sign-in directory that the platform's desktop programs share,
// and the sign-out marker "signed-out-at" in it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Whether path names a directory owned by the effective user. Files in a
// directory someone else controls are neither trusted nor written.
bool is_own_directory(const std::filesystem::path& dir);

// The marker's number: optional sign, digits, Unicode white space around
// it; none for anything else or a value outside 64 bits.
std::optional<int64_t> parse_signed_out_at(std::string_view text);
// The marker of dir, or 0 when it is missing, unreadable or malformed.
int64_t read_signed_out_at(const std::filesystem::path& dir);
// Replaces the marker of dir with value and "\n"; false when that failed.
bool write_signed_out_at(const std::filesystem::path& dir, int64_t value);

}  // namespace vamro::signin
