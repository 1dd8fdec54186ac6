// Where the sign-in directory is, and the sign-out marker in it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "net/device_lock.hpp"
#include "net/operations.hpp"
#include "net/signin_dir.hpp"
#include "temp_dir.hpp"

namespace vamro::signin {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before `setenv` runs, because that call may invalidate the pointer
    // from `getenv`.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Objects for the same variable must be destroyed in reverse order of creation, as scopes do.
  // Each puts back what it found, so the outermost one restores the original state.
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The full 64-bit FNV-1a, to check the 32-bit shortcut against.
uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  // `unsigned char` keeps bytes from 0x80 up from being sign-extended before the XOR. The product
  // wraps modulo 2^64, and neither step lets high bits affect lower ones, which is why the low 32
  // bits can be computed on their own.
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

TEST(SigninDir, HomeHashIsTheLowHalfOf64BitFnv1a) {
  for (std::string_view s : {"", "/home/user", "/root", "/home/\xD8\xA2\xD8\xB1\xD8\xB4", "a", "\xff\x00\x7f"}) {
    EXPECT_EQ(fnv1a64_low32(s), static_cast<uint32_t>(fnv1a64(s))) << s;
  }
  // Fixed values catch a mistake that both functions might share. Empty text runs no round, so its
  // hash is the low half of the starting value. Both values return below as directory suffixes.
  EXPECT_EQ(fnv1a64_low32(""), 0x84222325u);
  EXPECT_EQ(fnv1a64_low32("/home/user"), 0x09ba673du);
}

// A non-empty VAMRO_SIGNIN_DIR is taken as it stands, even if relative. Otherwise the base is a
// non-empty XDG_RUNTIME_DIR, then TMPDIR, then /tmp, and the suffix is the hash of HOME. An empty
// HOME counts as unset, but an empty TMPDIR does not: it leaves a bare relative name.
TEST(SigninDir, ChosenFromTheEnvironment) {
  using S = std::optional<std::string>;
  struct Case {
    // The four share one type, so swapping two of them here or in the call below would still
    // compile.
    S vamro, xdg, home, tmpdir;
    std::string dir;
  } cases[] = {
      {"/x/y", "/run/user/1", "/home/user", "/var/tmp", "/x/y"},
      {"rel/dir", S{}, S{}, S{}, "rel/dir"},
      {"", "/run/user/1", "/home/user", S{}, "/run/user/1/vamro-signin-09ba673d"},
      {S{}, "/run/user/1/", "/home/user", S{}, "/run/user/1/vamro-signin-09ba673d"},
      {S{}, S{}, "/home/user", S{}, "/tmp/vamro-signin-09ba673d"},
      {S{}, "", "/home/user", "/var/tmp", "/var/tmp/vamro-signin-09ba673d"},
      {S{}, S{}, S{}, S{}, "/tmp/vamro-signin-84222325"},
      {S{}, S{}, "", S{}, "/tmp/vamro-signin-84222325"},
      {S{}, S{}, "/home/user", "", "vamro-signin-09ba673d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signin_dir_for({c.vamro, c.xdg, c.home, c.tmpdir}), fs::path(c.dir)) << c.dir;
  }
}

TEST(SigninDir, ReadsThisProcessEnvironment) {
  // VAMRO_SIGNIN_DIR has to be unset for the whole test, since a value from the caller's
  // environment would win over the rest.
  EnvVar vamro("VAMRO_SIGNIN_DIR", std::nullopt), xdg("XDG_RUNTIME_DIR", "/run/test");
  {
    EnvVar home("HOME", "/home/user");
    EXPECT_EQ(signin_dir(), fs::path("/run/test/vamro-signin-09ba673d"));
  }
  {
    EnvVar home("HOME", std::string("/home/\xff"));  // not UTF-8 counts as unset
    EXPECT_EQ(signin_dir(), fs::path("/run/test/vamro-signin-84222325"));
  }
  {
    EnvVar home("HOME", std::nullopt), tmp("TMPDIR", std::nullopt), no_xdg("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(signin_dir(), fs::path("/tmp/vamro-signin-84222325"));
  }
  // Shadows the first object for the same variable; it is destroyed first, so the original value
  // still comes back last.
  EnvVar dir("VAMRO_SIGNIN_DIR", std::string("/some/\xff/dir"));  // raw bytes, unchanged
  EXPECT_EQ(signin_dir(), fs::path("/some/\xff/dir"));
}

// A link in the place the user named is followed to a private directory of
// theirs; a link in the place made from a shared base is never followed.
TEST(SigninDir, ALinkIsFollowedOnlyWhereTheUserNamedIt) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool named;  // VAMRO_SIGNIN_DIR names the link; otherwise it is the computed name under TMPDIR
    fs::perms target_mode;
    bool usable;
  } cases[] = {
      {"named link to a private directory", true, fs::perms(0700), true},
      {"named link to a directory others may enter", true, fs::perms(0755), false},
      {"named link to a directory its group may enter", true, fs::perms(0750), false},
      {"computed name is a link to a private directory", false, fs::perms(0700), false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path target = tmp.path() / "real";
    fs::create_directory(target);
    // The temporary stream closes at the end of this statement, so the marker is on disk before it
    // is read.
    std::ofstream(target / "signed-out-at") << "7\n";
    // Set explicitly because the mode given at creation depends on the umask.
    fs::permissions(target, c.target_mode);
    // The computed name must match HOME=/home/user, set below, whose hash is 09ba673d.
    const fs::path link = tmp.path() / (c.named ? "chosen" : "vamro-signin-09ba673d");
    fs::create_directory_symlink(target, link);
    EnvVar vamro("VAMRO_SIGNIN_DIR", c.named ? std::optional(link.string()) : std::nullopt);
    EnvVar xdg("XDG_RUNTIME_DIR", std::nullopt), home("HOME", "/home/user"), tmpdir("TMPDIR", tmp.path().string());
    // Without this check, a wrongly chosen directory could make the refused cases pass for the
    // wrong reason.
    ASSERT_EQ(signin_dir(), link) << c.name;

    // A refused directory reads as 0, the same as a missing marker.
    EXPECT_EQ(read_signed_out_at(signin_dir()), c.usable ? 7 : 0) << c.name;
    auto lock = acquire_device_lock(signin_dir(), {0ms});
    EXPECT_EQ(static_cast<bool>(lock), c.usable) << c.name;
    if (lock) {
      // The lock file shows up in the link's target while the lock is held, and is gone again
      // after the release.
      EXPECT_TRUE(fs::exists(target / "device.lock")) << c.name;
      EXPECT_TRUE(lock.value().directory().write_signed_out_at(8)) << c.name;
      lock.value().release();
    }
    EXPECT_EQ(read_signed_out_at(signin_dir()), c.usable ? 8 : 0) << c.name;
    EXPECT_FALSE(fs::exists(target / "device.lock")) << c.name;
    // Using or refusing a directory leaves its mode alone; 0755 is not tightened to 0700.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, c.target_mode) << c.name;
  }
}

// White space is trimmed, then one optional sign and decimal digits must fill the rest and fit in
// int64_t. The minimum is accepted although its magnitude, 9223372036854775808, does not fit as a
// positive value.
TEST(SignedOutAt, ParsesOneSignedNumber) {
  struct Case {
    std::string text;
    std::optional<int64_t> value;
  } cases[] = {
      {"  123  \n", 123},
      {"+5", 5},
      {"-7", -7},
      {"0", 0},
      {"\xC2\xA0 42\xE2\x80\x83\n", 42},  // Unicode white space around it
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"12a", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed_out_at(c.text), c.value) << "'" << c.text << "'";
}

TEST(SignedOutAt, FileReadsZeroWhenMissingOrBroken) {
  TempDir dir;
  const fs::path marker = dir.path() / "signed-out-at";
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);                 // missing
  EXPECT_EQ(read_signed_out_at(dir.path() / "absent-dir"), 0);  // no directory

  // The literal "\xff" "12\n" is split because a hex escape would otherwise take in the digits
  // after it.
  struct Case {
    std::string content;
    int64_t value;
  } cases[] = {{"1767168000123\n", 1767168000123}, {" 123 \n", 123}, {"-7\n", -7},
               {"", 0},                            {"12a\n", 0},     {"\xff" "12\n", 0}};
  for (const auto& c : cases) {
    std::ofstream(marker, std::ios::trunc) << c.content;
    EXPECT_EQ(read_signed_out_at(dir.path()), c.value) << c.content;
  }

  // The file has to go first, as a directory cannot be created over it.
  fs::remove(marker);
  fs::create_directory(marker);
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);  // a directory in its place
  fs::remove(marker);
}

TEST(SignedOutAt, NeverFollowsALinkOrWaitsOnAFifo) {
  TempDir dir;
  const fs::path marker = dir.path() / "signed-out-at";
  const fs::path elsewhere = dir.path() / "elsewhere";
  std::ofstream(elsewhere) << "999\n";
  fs::create_symlink(elsewhere, marker);
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  EXPECT_FALSE(write_signed_out_at(dir.path(), 5));
  std::ifstream in(elsewhere);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "999");  // the link's target is untouched

  fs::remove(marker);
  // No process opens the other end, so an ordinary blocking open would hang the test here.
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);  // returns at once
  EXPECT_FALSE(write_signed_out_at(dir.path(), 5));
}

TEST(SignedOutAt, WriteReplacesTheWholeFile) {
  TempDir dir;
  const fs::path marker = dir.path() / "signed-out-at";
  // Longer than the new content, so a write that did not truncate would leave a tail behind.
  std::ofstream(marker) << "99999999999999999 and more\n";
  ASSERT_TRUE(write_signed_out_at(dir.path(), 1767168000123));
  std::ifstream in(marker, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "1767168000123\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 1767168000123);

  // Fixes the umask so that the expected mode, 0644, does not depend on the caller's. The marker
  // is removed next because a creation mode applies only to a new file.
  const mode_t old = ::umask(0022);
  fs::remove(marker);
  ASSERT_TRUE(write_signed_out_at(dir.path(), 1));
  ::umask(old);
  EXPECT_EQ(fs::status(marker).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// The result is the clock if it is past the previous marker, otherwise previous + 1: clock 1000
// after 5000 gives 5001. At the int64_t maximum it stays put, since adding 1 would overflow.
TEST(SignedOutAt, NextMarkerAlwaysGrows) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t now, previous, next;
  } cases[] = {
      {1000, 0, 1000},        // first sign-out: the clock
      {1000, 999, 1000},      //
      {1000, 1000, 1001},     // same millisecond
      {1000, 5000, 5001},     // the clock went back
      {1000, -7, 1000},       //
      {0, max - 1, max},      //
      {1000, max, max},       // nothing is greater; it stays
  };
  for (const auto& c : cases) EXPECT_EQ(next_signed_out_at(c.now, c.previous), c.next) << c.previous;
}

}  // namespace
}  // namespace vamro::signin
