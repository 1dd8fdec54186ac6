// Website data slots: one running copy per pair of directories.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include "data_dirs.hpp"

namespace webview {
namespace {

namespace fs = std::filesystem;

// Gives a test its own temporary root, so that slots claimed by one test or by a running copy of
// the program can't shift the slot numbers expected in another.
class Slots : public ::testing::Test {
 protected:
  fs::path root;
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer; root is
    // set only after that.
    std::string tmpl = (fs::temp_directory_path() / "vamro-slots-test.XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    root = tmpl;
  }
  void TearDown() override {
    // The error_code overloads keep a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  Result<DataDirs> claim() { return DataDirs::claim((root / "data").string(), (root / "cache").string(), "io.x.app"); }
};

TEST_F(Slots, ACopyBesideAnotherGetsItsOwnPairAndTheFirstFreeSlotIsReused) {
  auto first = claim();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->slot(), 1);
  EXPECT_EQ(first->data(), (root / "data/io.x.app").string());
  EXPECT_EQ(first->cache(), (root / "cache/io.x.app").string());

  auto second = claim();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->slot(), 2);
  EXPECT_EQ(second->data(), (root / "data/io.x.app.copies/2").string());
  EXPECT_EQ(second->cache(), (root / "cache/io.x.app.copies/2").string());
  EXPECT_TRUE(fs::is_directory(second->data()));

  // Assigning an empty DataDirs releases slot 1 while second still holds slot 2. The next claim
  // therefore gets 1, and the one after it skips both and gets 3.
  first = DataDirs();  // the first copy ends
  auto third = claim();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->slot(), 1);
  auto fourth = claim();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->slot(), 3);
}

TEST_F(Slots, TheLockIsNotHandedToStartedPrograms) {
  auto first = claim();
  ASSERT_TRUE(first);
  // The child starts with a copy of the open descriptors, the slot's lock among them.
  pid_t child = fork();
  if (child == 0) {
    // A started program: exec drops close-on-exec descriptors.
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the child has exec'd: before that it shares the descriptor.
  auto exe = "/proc/" + std::to_string(child) + "/exe";
  // Waits at most 1000 times 5 ms, about five seconds, for the exec to show.
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::read_symlink(exe, ec).filename() == "sleep") break;
    ::usleep(5000);
  }
  first = DataDirs();
  // Claimed while sleep is still running: had it inherited the lock, slot 1 would still be taken
  // and this would answer 2.
  auto again = claim();
  // The child is killed and reaped before the assertions, since a failing ASSERT returns at once
  // and would leave it behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->slot(), 1);
}

TEST_F(Slots, AllSlotsTakenOrNoDirectoryIsAFailureText) {
  std::vector<DataDirs> held;
  for (int i = 0; i < kMaxDataSlots; ++i) {
    auto d = claim();
    ASSERT_TRUE(d);
    // Moved into the vector so that the slot stays claimed after d goes out of scope.
    held.push_back(std::move(d.value()));
  }
  auto none = claim();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("in use"), std::string::npos);

  fs::create_directories(root / "locked");
  fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores the missing write permission, so the refusal can be expected only of other users.
  if (::geteuid() != 0) {
    auto refused = DataDirs::claim((root / "locked").string(), (root / "cache").string(), "io.x.app");
    EXPECT_FALSE(refused);
  }
}

}  // namespace
}  // namespace webview
