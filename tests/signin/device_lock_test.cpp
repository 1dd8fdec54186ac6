// The device lock across real processes and real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "net/device_lock.hpp"
#include "temp_dir.hpp"

namespace vamro::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so comparing with
// the expected text also covers a missing file.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A lock file left by someone else, its modification time age_s seconds ago
// (negative: in the future).
void plant_lock(const fs::path& dir, double age_s, const std::string& content = "999999\n") {
  fs::create_directories(dir);
  const fs::path file = dir / "device.lock";
  // The temporary stream is closed at the end of this statement. The write must be finished before
  // the times are set, because writing moves the modification time back to now.
  std::ofstream(file) << content;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto back = static_cast<int64_t>(age_s * 1e9);
  // The arithmetic is done in whole nanoseconds and then split again. With age_s 21 the file is
  // dated 21,000,000,000 ns before now; with -60 back is negative, and the date lies a minute
  // ahead.
  int64_t ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - back;
  timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  // A failure here ends just this helper, not the calling test, though the test is still marked as
  // failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << std::strerror(errno);
}

// Durations use the steady clock, so a change of the system time during a test cannot distort
// them. File ages need the real-time clock instead, as that is what file times are compared with.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(DeviceLock, TakesAndReleases) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "b";  // parents are made
  // The lock file is expected to have mode 0644, which must not depend on the umask the tests were
  // started with. The old mask is put back before the first ASSERT, since a failing ASSERT returns
  // at once.
  const mode_t old = ::umask(0022);
  auto guard = acquire_device_lock(dir, {});
  ::umask(old);
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard.value().held());
  EXPECT_EQ(guard.value().path(), dir / "device.lock");
  EXPECT_EQ(read_all(dir / "device.lock"), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(fs::status(dir / "device.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The directory is private to its owner (0700) even though the umask would let group and others
  // read it.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  release_device_lock(guard.value());
  EXPECT_FALSE(guard.value().held());
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLock, ExistingDirectoryIsNarrowedTo0700) {
  TempDir tmp;
  // Starts from 0777, so the expected 0700 can only come from the call itself.
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  auto guard = acquire_device_lock(tmp.path(), {});
  ASSERT_TRUE(guard);
  EXPECT_EQ(fs::status(tmp.path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(DeviceLock, ReleaseTwiceRemovesOnce) {
  TempDir tmp;
  auto first = acquire_device_lock(tmp.path(), {});
  ASSERT_TRUE(first);
  first.value().release();
  // The new lock file has the same path as the released one. If the first guard removed the file
  // by name again, it would take away a lock that now belongs to second.
  auto second = acquire_device_lock(tmp.path(), {});
  ASSERT_TRUE(second);
  first.value().release();  // must not remove the second holder's file
  EXPECT_TRUE(fs::exists(tmp.path() / "device.lock"));
  {
    // The move hands over the duty to remove the file, so of the two guards just the new one may
    // act on it.
    DeviceLockGuard moved = std::move(second.value());
    second.value().release();  // a moved-from guard holds nothing
    EXPECT_TRUE(fs::exists(tmp.path() / "device.lock"));
  }  // discarding the guard releases it
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, StaleRuleAndTimeOut) {
  // The default stale age is 20 s. A lock 19 s old has one second to go, so the call succeeds
  // after about 1 s, well inside its 3 s; 0.9 leaves room for timer error. A lock 10 s old would
  // need 10 s more, so a 300 ms time-out ends first. An age of -60 s lies below the limit and
  // counts as held.
  struct Case {
    const char* name;
    double age_s;
    std::chrono::milliseconds time_out;
    bool taken;
    double min_s, max_s;  // how long the call takes
  } cases[] = {
      {"21 s old: stale, taken at once", 21, 3000ms, true, 0, 0.3},
      {"19 s old: taken once past 20 s", 19, 3000ms, true, 0.9, 2.0},
      {"10 s old: waits for the time-out", 10, 300ms, false, 0.3, 1.0},
      {"in the future: never stale", -60, 300ms, false, 0.3, 1.0},
      {"time-out 0 makes one attempt", 1, 0ms, false, 0, 0.1},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    plant_lock(tmp.path(), c.age_s);
    const auto start = Clock::now();
    // Just the time-out is given here, which leaves the stale age at its default.
    auto r = acquire_device_lock(tmp.path(), {c.time_out});
    const double took = seconds_since(start);
    EXPECT_EQ(r.ok(), c.taken) << c.name;
    EXPECT_GE(took, c.min_s) << c.name;
    EXPECT_LE(took, c.max_s) << c.name;
    if (r) {
      // The dead holder's process id is never consulted; the file is ours now.
      EXPECT_EQ(read_all(tmp.path() / "device.lock"), std::to_string(::getpid()) + "\n") << c.name;
    } else {
      EXPECT_EQ(r.error().kind, LockFailure::Kind::timed_out) << c.name;
      EXPECT_EQ(read_all(tmp.path() / "device.lock"), "999999\n") << c.name;
    }
  }
}

TEST(DeviceLock, StaleAgeIsAParameter) {
  TempDir tmp;
  plant_lock(tmp.path(), 2);
  const auto start = Clock::now();
  // The second value is the stale age. A lock 2 s old is past 1000 ms and is taken at once; under
  // the default of 20 s this call would run into its 3 s time-out.
  auto r = acquire_device_lock(tmp.path(), {3000ms, 1000ms});
  EXPECT_TRUE(r);
  EXPECT_LT(seconds_since(start), 0.3);
}

TEST(DeviceLock, DirectoryThatIsARegularFileFailsAtOnce) {
  TempDir tmp;
  const fs::path file = tmp.path() / "plain-file";
  std::ofstream(file) << "x";
  // One path is the file itself, the other has the file as its parent, so creating the directory
  // fails in two different ways.
  for (const fs::path& dir : {file, file / "below"}) {
    const auto start = Clock::now();
    auto r = acquire_device_lock(dir, {3000ms});
    // The time-out is 3 s, so a return within 0.2 s shows that this failure is not retried the way
    // a held lock is.
    EXPECT_LT(seconds_since(start), 0.2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LockFailure::Kind::io);
    EXPECT_FALSE(r.error().text.empty());
  }
  EXPECT_EQ(read_all(file), "x");
}

// Under a shared /tmp the directory's name is predictable: another user may
// put a link to a directory of ours there, or a directory of theirs.
TEST(DeviceLock, PlantedLinkIsNeverFollowed) {
  TempDir tmp;
  const fs::path victim = tmp.path() / "victim";
  fs::create_directory(victim);
  // Mode 0755 differs from the 0700 that the lock gives its directory, so narrowing through the
  // link would show.
  fs::permissions(victim, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(victim / "signed-out-at") << "777\n";
  const fs::path planted = tmp.path() / "vamro-signin-84222325";
  // The link's target belongs to the current user, so a check of the owner alone would accept it.
  // The link itself has to be the reason for the refusal.
  fs::create_directory_symlink(victim, planted);

  auto r = acquire_device_lock(planted, {0ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LockFailure::Kind::io);
  // The victim's marker holds 777; reading 0 means that the link was not followed.
  EXPECT_EQ(read_signed_out_at(planted), 0);
  EXPECT_FALSE(write_signed_out_at(planted, 5));
  // Nothing of the victim's changed: its mode, its files.
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(victim / "device.lock"));
  EXPECT_EQ(read_all(victim / "signed-out-at"), "777\n");
}

TEST(DeviceLock, DirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  TempDir tmp;
  const fs::path dir = tmp.path() / "theirs";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms(0755));
  std::ofstream(dir / "signed-out-at") << "777\n";
  // The files are made before the directory is given away. Root passes ordinary permission checks,
  // so the refusals below must come from comparing the owner.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto r = acquire_device_lock(dir, {0ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LockFailure::Kind::io);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0755));  // not narrowed to ours
  EXPECT_EQ(read_signed_out_at(dir), 0);
  EXPECT_FALSE(write_signed_out_at(dir, 5));
  EXPECT_EQ(read_all(dir / "signed-out-at"), "777\n");
}

// The lock holds on to the directory it opened: a link swapped into its
// place afterwards changes neither where the marker goes nor which lock
// file the release removes.
TEST(DeviceLock, LinkSwappedInAfterTheLockIsTakenChangesNothing) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "signin";
  const fs::path victim = tmp.path() / "victim";
  fs::create_directory(victim);
  auto guard = acquire_device_lock(dir, {0ms});
  ASSERT_TRUE(guard);
  // Renaming keeps the directory itself and changes just its name, so what the guard opened is now
  // found under "moved", while the old path leads to the victim.
  fs::rename(dir, tmp.path() / "moved");
  fs::create_directory_symlink(victim, dir);
  // A decoy under the same name: a release that went by path would remove this file and leave the
  // real one.
  std::ofstream(victim / "device.lock") << "someone else's\n";

  EXPECT_TRUE(guard.value().directory().write_signed_out_at(42));
  EXPECT_EQ(read_all(tmp.path() / "moved" / "signed-out-at"), "42\n");
  EXPECT_FALSE(fs::exists(victim / "signed-out-at"));
  guard.value().release();
  EXPECT_FALSE(fs::exists(tmp.path() / "moved" / "device.lock"));
  EXPECT_EQ(read_all(victim / "device.lock"), "someone else's\n");
}

// Several processes take the lock many times; each increments a counter
// file while it holds the lock and checks that nobody else holds it.
TEST(DeviceLock, ProcessesNeverOverlapAndLoseNoIncrement) {
  constexpr int kProcesses = 5;
  constexpr int kRounds = 30;
  TempDir tmp;
  const fs::path dir = tmp.path() / "shared";
  const fs::path counter = tmp.path() / "counter";
  const fs::path inside = tmp.path() / "inside";
  std::ofstream(counter) << 0;

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Each child leaves through _exit, so it runs neither the parent's TempDir destructor, which
    // would delete the shared files, nor the rest of the test run.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Seeding with the process id gives the children different pauses, so they do not run in
      // step.
      std::minstd_rand rnd(static_cast<unsigned>(::getpid()));
      for (int i = 0; i < kRounds; ++i) {
        auto guard = acquire_device_lock(dir, {20000ms});
        if (!guard) ::_exit(2);
        // O_EXCL makes the creation fail if the file exists. As it exists just while a child is
        // inside the lock, exit status 3 means an overlap, and 2 means the lock was not obtained.
        const int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) ::_exit(3);  // somebody else holds it too
        ::close(fd);
        int value = 0;
        std::ifstream(counter) >> value;
        // The pause between reading and writing widens the gap in which a second holder would read
        // the same value and lose an increment.
        std::this_thread::sleep_for(std::chrono::microseconds(rnd() % 2000));
        std::ofstream(counter, std::ios::trunc) << value + 1;
        ::unlink(inside.c_str());
        // Released last, after the counter is closed and the "inside" file is gone. The other way
        // round, the next holder could still find that file and report an overlap.
        guard.value().release();
        std::this_thread::sleep_for(std::chrono::microseconds(rnd() % 3000));
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  int total = 0;
  std::ifstream(counter) >> total;
  // 5 processes with 30 rounds each give 150; a single lost update would leave less.
  EXPECT_EQ(total, kProcesses * kRounds);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

}  // namespace
}  // namespace vamro::signin
