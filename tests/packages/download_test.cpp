// The download slots' steps and the package work with real files in a
// private TMPDIR and HOME, and recording stubs of pkexec first on PATH.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "update/download_dir.hpp"
#include "update/download_slot.hpp"
#include "sanvek/sanvek_commands.hpp"
#include "scratch.hpp"
#include "update/download_stream.hpp"
#include "update/update_commands.hpp"

namespace vamro::testing {
namespace {

std::string b64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

class Downloads : public ::testing::Test {
 protected:
  Scratch scratch;
  PackagesSlot slot;
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

  static void SetUpTestSuite() { (void)Scratch(); }
  void SetUp() override {
    setenv("TMPDIR", scratch.tmp().c_str(), 1);
    setenv("HOME", scratch.home().c_str(), 1);
    setenv("PATH", (scratch.stubs().string() + ":" + saved_path).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

  std::string begin(const std::string& name, uint64_t total = 0) {
    auto r = begin_download(slot, PackagesSlot::dir_name, name, total);
    return r ? r.value() : "error: " + r.error();
  }
  std::string chunk(const std::string& data) {
    auto r = append_chunk(slot, data);
    return r ? std::to_string(r->received) : "error: " + r.error();
  }
  DownloadState state() { return slot.with([](DownloadState& s) { return s; }).value(); }

  std::string install(const std::string& kind) {
    auto taken = take_download(slot);
    if (!taken) return "error: " + taken.error();
    auto r = install_taken(*taken, kind);
    return r ? r->dump() : "error: " + r.error();
  }
};

TEST_F(Downloads, BeginMakesAPrivateDirectoryAndAnEmptyFile) {
  EXPECT_EQ(begin("C:\\dl\\My Tool.deb", 12), (scratch.sanvek() / "MyTool.deb").string());
  EXPECT_EQ(mode_of(scratch.sanvek()), 0700u);
  EXPECT_EQ(mode_of(scratch.sanvek() / "MyTool.deb"), 0600u);
  EXPECT_EQ(fs::file_size(scratch.sanvek() / "MyTool.deb"), 0u);
  EXPECT_EQ(state().total, 12u);

  EXPECT_EQ(chunk(b64("hello ")), "6");
  EXPECT_EQ(chunk(""), "6");
  EXPECT_EQ(chunk("d29y bGQ=\n"), "11");
  EXPECT_EQ(chunk("d29y*"), "error: bad base64");
  EXPECT_EQ(read_text(scratch.sanvek() / "MyTool.deb"), "hello world");
  EXPECT_EQ(state().received, 11u);

  // The same name empties the file; another name leaves the first in place.
  EXPECT_EQ(begin("MyTool.deb"), (scratch.sanvek() / "MyTool.deb").string());
  EXPECT_EQ(fs::file_size(scratch.sanvek() / "MyTool.deb"), 0u);
  EXPECT_EQ(state().total, 0u);
  EXPECT_EQ(chunk(b64("abc")), "3");
  EXPECT_EQ(begin("Other.AppImage"), (scratch.sanvek() / "Other.AppImage").string());
  EXPECT_EQ(read_text(scratch.sanvek() / "MyTool.deb"), "abc");
  EXPECT_EQ(state().received, 0u);

  EXPECT_EQ(begin("notes.txt"), "error: unsupported installer kind");
  EXPECT_EQ(begin("..."), "error: bad installer name");
  EXPECT_EQ(*state().path, scratch.sanvek() / "Other.AppImage");
}

TEST_F(Downloads, ChunksNeedADownloadAndItsFile) {
  EXPECT_EQ(chunk(b64("x")), "error: no download in progress");
  EXPECT_EQ(chunk("!!"), "error: bad base64");
  begin("a.deb");
  EXPECT_EQ(chunk(b64("12345")), "5");
  fs::remove(scratch.sanvek() / "a.deb");
  EXPECT_EQ(chunk(b64("678")), "error: No such file or directory");
  EXPECT_FALSE(fs::exists(scratch.sanvek() / "a.deb"));  // never made anew
  EXPECT_EQ(state().received, 5u);
}

// Raw chunks are answered while their bytes go to the file; what a later
// step sees is the file with every answered chunk in it, or the write's
// failure.
TEST_F(Downloads, RawChunksAreWrittenBehindTheirAnswer) {
  auto raw = [&](const std::string& bytes) {
    auto r = append_behind(slot, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return r ? std::to_string(r->received) : "error: " + r.error();
  };
  EXPECT_EQ(raw("x"), "error: no download in progress");
  begin("a.AppImage");
  EXPECT_EQ(raw("abc"), "3");
  EXPECT_EQ(raw("def"), "6");
  EXPECT_EQ(state().received, 6u);
  EXPECT_EQ(read_text(scratch.sanvek() / "a.AppImage"), "abcdef");

  // A file size limit makes the next write fail after its chunk is answered.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before);
  struct rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string answered = raw("0123456789");
  std::string next_raw = raw("x"), next_base64 = chunk(b64("y"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(answered, "16");
  EXPECT_EQ(next_raw, "error: File too large");
  EXPECT_EQ(next_base64, "error: File too large");
  EXPECT_EQ(install("appimage"), "error: File too large");
  EXPECT_FALSE(fs::exists(scratch.sanvek() / "a.AppImage"));
  EXPECT_FALSE(fs::exists(scratch.apps() / "a.AppImage"));

  // A new download starts clean.
  begin("b.AppImage");
  EXPECT_EQ(raw("ok"), "2");
  EXPECT_TRUE(cancel_download(slot));
  EXPECT_FALSE(fs::exists(scratch.sanvek() / "b.AppImage"));
}

TEST_F(Downloads, CancelRemovesTheFileAndResets) {
  EXPECT_TRUE(cancel_download(slot));
  EXPECT_FALSE(state().path);
  begin("a.deb", 99);
  chunk(b64("abc"));
  EXPECT_TRUE(cancel_download(slot));
  EXPECT_FALSE(fs::exists(scratch.sanvek() / "a.deb"));
  DownloadState s = state();
  EXPECT_FALSE(s.path);
  EXPECT_EQ(s.total, 0u);
  EXPECT_EQ(s.received, 0u);
}

TEST_F(Downloads, ABrokenLockRefusesEveryStep) {
  begin("a.deb");
  auto broke = slot.with([](DownloadState&) -> int { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(broke.error(), "disk on fire");
  EXPECT_EQ(begin("b.deb"), "error: state poisoned");
  EXPECT_TRUE(fs::exists(scratch.sanvek() / "b.deb"));  // made before the lock
  EXPECT_EQ(chunk(b64("x")), "error: state poisoned");
  EXPECT_EQ(cancel_download(slot).error(), "state poisoned");
  EXPECT_EQ(install(""), "error: state poisoned");
  EXPECT_EQ(fs::file_size(scratch.sanvek() / "a.deb"), 0u);
}

// Another local user may create the directory, or a link in its place or in
// it, before the shell does: none of these is used.
TEST_F(Downloads, APlantedDirectoryOrLinkIsRefused) {
  fs::path elsewhere = scratch.root() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, scratch.sanvek());
  EXPECT_EQ(begin("a.deb"), "error: unsafe download directory");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(scratch.sanvek());

  write_text(scratch.sanvek(), "not a directory");
  EXPECT_EQ(begin("a.deb"), "error: unsafe download directory");
  fs::remove(scratch.sanvek());

  // A link inside the directory, named like the download.
  fs::create_directory(scratch.sanvek(), scratch.tmp());
  fs::permissions(scratch.sanvek(), fs::perms(0777));
  write_text(elsewhere / "victim", "keep me");
  fs::create_symlink(elsewhere / "victim", scratch.sanvek() / "a.deb");
  EXPECT_EQ(begin("a.deb"), "error: Too many levels of symbolic links");
  EXPECT_EQ(read_text(elsewhere / "victim"), "keep me");
  EXPECT_EQ(mode_of(scratch.sanvek()), 0700u);  // ours, so closed to others

  // The download replaced by a link after its last chunk.
  EXPECT_EQ(begin("b.deb"), (scratch.sanvek() / "b.deb").string());
  chunk(b64("abc"));
  fs::remove(scratch.sanvek() / "b.deb");
  fs::create_symlink(elsewhere / "victim", scratch.sanvek() / "b.deb");
  EXPECT_EQ(chunk(b64("x")), "error: Too many levels of symbolic links");
  EXPECT_EQ(install("appimage"), "error: incomplete download");
  EXPECT_EQ(read_text(elsewhere / "victim"), "keep me");
  EXPECT_FALSE(fs::exists(scratch.apps() / "b.deb"));
}

TEST_F(Downloads, ADirectoryOfAnotherOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  fs::create_directory(scratch.sanvek());
  ASSERT_EQ(::chown(scratch.sanvek().c_str(), 65534, 65534), 0);
  EXPECT_EQ(begin("a.deb"), "error: unsafe download directory");
  EXPECT_TRUE(fs::is_empty(scratch.sanvek()));
}

TEST_F(Downloads, CompletenessBeforeInstall) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t total;
    std::function<void(const fs::path&)> meddle;
    std::string expected;
  } cases[] = {
      {"gone.AppImage", "abc", 0, [](const fs::path& p) { fs::remove(p); }, "error: incomplete download"},
      {"short.AppImage", "abcdef", 0, [](const fs::path& p) { fs::resize_file(p, 2); }, "error: incomplete download"},
      {"empty.AppImage", "", 0, [](const fs::path&) {}, "error: incomplete download"},
      {"total.AppImage", "abc", 4, [](const fs::path&) {}, "error: incomplete download"},
      {"nototal.AppImage", "abc", 0, [](const fs::path&) {}, ""},
  };
  for (auto& c : cases) {
    begin(c.name, c.total);
    chunk(b64(c.bytes));
    fs::path p = scratch.sanvek() / c.name;
    c.meddle(p);
    std::string answer = install("");
    if (c.expected.empty()) {
      EXPECT_EQ(answer, R"({"exit":0,"path":")" + (scratch.apps() / c.name).string() + "\"}");
    } else {
      EXPECT_EQ(answer, c.expected) << c.name;
      EXPECT_FALSE(fs::exists(p)) << c.name;
    }
    EXPECT_FALSE(state().path) << c.name;
  }
  EXPECT_EQ(install(""), "error: no download in progress");
}

TEST_F(Downloads, InstallOfEachKind) {
  scratch.stub("pkexec");
  // A portable package by the page's kind, whatever its name.
  begin("tool.deb");
  chunk(b64("#!/bin/sh\n"));
  EXPECT_EQ(install("AppImage"), R"({"exit":0,"path":")" + (scratch.apps() / "tool.deb").string() + "\"}");
  EXPECT_EQ(mode_of(scratch.apps() / "tool.deb"), 0755u);
  EXPECT_EQ(read_text(scratch.apps() / "tool.deb"), "#!/bin/sh\n");
  EXPECT_FALSE(fs::exists(scratch.sanvek() / "tool.deb"));
  EXPECT_EQ(scratch.args_of("pkexec"), "");

  // A Debian package through the privilege prompt; its exit code is the answer.
  write_text(scratch.log() / "pkexec.exit", "100");
  begin("pkg.deb");
  chunk(b64("debian"));
  EXPECT_EQ(install(""), R"({"exit":100})");
  EXPECT_EQ(scratch.args_of("pkexec"), "apt-get\ninstall\n-y\n" + (scratch.sanvek() / "pkg.deb").string() + "\n");
  EXPECT_EQ(scratch.existing_of("pkexec"), (scratch.sanvek() / "pkg.deb").string() + "\n");  // there while it ran
  EXPECT_FALSE(fs::exists(scratch.sanvek() / "pkg.deb"));

  write_text(scratch.log() / "pkexec.signal", "KILL");
  begin("pkg.deb");
  chunk(b64("debian"));
  EXPECT_EQ(install("deb"), R"({"exit":-1})");
  fs::remove(scratch.log() / "pkexec.signal");

  // Begin takes these; install does not.
  begin("Setup.exe");
  chunk(b64("MZ"));
  EXPECT_EQ(install(""), "error: unknown package kind");
  EXPECT_TRUE(fs::exists(scratch.sanvek() / "Setup.exe"));
  EXPECT_FALSE(state().path);

  // No pkexec at all: the start error, and the download stays.
  fs::remove(scratch.stubs() / "pkexec");
  setenv("PATH", scratch.stubs().c_str(), 1);
  begin("pkg.deb");
  chunk(b64("debian"));
  EXPECT_EQ(install(""), "error: No such file or directory");
  EXPECT_TRUE(fs::exists(scratch.sanvek() / "pkg.deb"));
}

// Whatever sits under the installed name is replaced as a whole: a link is
// not written through, a FIFO is not waited on.
TEST_F(Downloads, PortableInstallReplacesWhatIsPlantedUnderItsName) {
  using namespace std::chrono_literals;
  const fs::path victim = scratch.root() / "victim";
  const fs::path dest = scratch.apps() / "tool.AppImage";
  fs::create_directories(scratch.apps());
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string error;  // empty: installed
  } cases[] = {
      {"link", [&] { fs::create_symlink(victim, dest); }, ""},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(dest.c_str(), 0600), 0); }, ""},
      {"directory", [&] { fs::create_directory(dest); }, "error: Is a directory"},
  };
  for (const auto& c : cases) {
    write_text(victim, "keep me", fs::perms(0600));
    c.plant();
    begin("tool.AppImage");
    chunk(b64("package bytes"));
    auto installing = std::async(std::launch::async, [&] { return install(""); });
    if (installing.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the install is stuck";
      Fd reader(::open(dest.c_str(), O_RDONLY | O_NONBLOCK));  // lets a writer on the FIFO go on
      installing.wait();
    }
    const std::string answer = installing.get();
    EXPECT_EQ(read_text(victim), "keep me") << c.what;
    EXPECT_EQ(mode_of(victim), 0600u) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(answer, R"({"exit":0,"path":")" + dest.string() + "\"}") << c.what;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest))) << c.what;
      EXPECT_EQ(read_text(dest), "package bytes") << c.what;
      EXPECT_EQ(mode_of(dest), 0755u) << c.what;
      EXPECT_FALSE(fs::exists(scratch.sanvek() / "tool.AppImage")) << c.what;
    } else {
      EXPECT_EQ(answer, c.error) << c.what;
      EXPECT_TRUE(fs::exists(scratch.sanvek() / "tool.AppImage")) << c.what;
    }
    // Nothing half-written is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.apps()), fs::directory_iterator()), 1) << c.what;
    fs::remove_all(dest);
  }
}

// The package's own file goes in where it can be linked, and is copied where
// it cannot (here: it has no name left to link).
TEST_F(Downloads, ReplaceWithFileLinksOrCopies) {
  fs::create_directories(scratch.apps());
  for (bool named : {true, false}) {
    const fs::path source = scratch.tmp() / "source";
    write_text(source, "package bytes", fs::perms(0600));
    Fd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(from.get(), 0);
    if (!named) fs::remove(source);
    Fd apps(::open(scratch.apps().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(replace_with_file(apps.get(), "tool.AppImage", from.get(), 0755)) << named;
    const fs::path dest = scratch.apps() / "tool.AppImage";
    EXPECT_EQ(read_text(dest), "package bytes") << named;
    EXPECT_EQ(mode_of(dest), 0755u) << named;
    EXPECT_EQ(fs::hard_link_count(dest), named ? 2u : 1u) << named;  // linked, or a copy of its own
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.apps()), fs::directory_iterator()), 1) << named;
    fs::remove(dest);
    fs::remove(source);
  }
}

TEST_F(Downloads, PortableInstallNeedsAHome) {
  unsetenv("HOME");
  begin("a.AppImage");
  chunk(b64("x"));
  EXPECT_EQ(install(""), "error: no home");
  EXPECT_TRUE(fs::exists(scratch.sanvek() / "a.AppImage"));
  setenv("HOME", "/nonexistent-\xff", 1);
  begin("a.AppImage");
  chunk(b64("x"));
  EXPECT_EQ(install(""), "error: no home");
  EXPECT_EQ(list_installed_packages(), webview::Json::array());
}

TEST_F(Downloads, ListingOfMixedEntries) {
  EXPECT_EQ(list_installed_packages().dump(), "[]");
  fs::create_directory(scratch.apps());
  EXPECT_EQ(list_installed_packages().dump(), "[]");
  write_text(scratch.apps() / "Foo-1.2.3-x86_64.AppImage", "x");
  write_text(scratch.apps() / "App.APPIMAGE", "x");
  write_text(scratch.apps() / "notes.txt", "x");
  fs::create_directory(scratch.apps() / "Dir-2.0.AppImage");
  write_text(scratch.apps() / "Bad\xff-3.1.AppImage", "x");
  webview::Json rows = list_installed_packages();
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  std::map<std::string, webview::Json> by_key;
  for (const auto& row : rows) by_key[row["key"]] = row;
  EXPECT_EQ(by_key["Foo-1.2.3-x86_64.AppImage"].dump(),
            R"({"key":"Foo-1.2.3-x86_64.AppImage","location":")" + (scratch.apps() / "Foo-1.2.3-x86_64.AppImage").string() +
                R"(","name":"Foo-1.2.3-x86_64","version":"1.2.3"})");
  EXPECT_EQ(by_key["App.APPIMAGE"]["name"], "App.APPIMAGE");
  EXPECT_EQ(by_key["App.APPIMAGE"]["version"], "");
  EXPECT_EQ(by_key["Dir-2.0.AppImage"]["version"], "2.0");
  EXPECT_EQ(by_key["Bad\xef\xbf\xbd-3.1.AppImage"]["location"],
            (scratch.apps() / "Bad\xef\xbf\xbd-3.1.AppImage").string());
}

// The file that passed the checks is the one started: a bare name is not
// looked up on PATH.
TEST_F(Downloads, LaunchStartsTheCheckedFileNotAPathNamesake) {
  write_text(scratch.stubs() / "vamro-tool", "#!/bin/sh\ntouch '" + (scratch.log() / "from-path").string() + "'\n",
             fs::perms(0755));
  write_text(scratch.root() / "vamro-tool", "#!/bin/sh\ntouch '" + (scratch.log() / "checked").string() + "'\n",
             fs::perms(0755));
  fs::path cwd = fs::current_path();
  fs::current_path(scratch.root());
  std::optional<std::pair<bool, std::string>> answer;
  webview::Resolver resolver("vamro_sanvek_launch", [&](bool ok, std::string text) { answer.emplace(ok, text); });
  webview::Invoke invoke{"vamro_sanvek_launch", webview::Json{{"path", "vamro-tool"}}, nullptr, {}, resolver};
  vamro_sanvek_launch(invoke);
  fs::current_path(cwd);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->first) << answer->second;
  for (int i = 0; i < 500 && !fs::exists(scratch.log() / "checked"); ++i) usleep(10000);
  EXPECT_TRUE(fs::exists(scratch.log() / "checked"));
  EXPECT_FALSE(fs::exists(scratch.log() / "from-path"));
}

// The product test and the start see the same path: a NUL would end the
// path the system gets before the product word the test saw.
// vamro_sanvek_launch's answer for path: ok, and the answer or failure text.
std::pair<bool, std::string> launch(const std::string& path) {
  std::optional<std::pair<bool, std::string>> answer;
  webview::Resolver resolver("vamro_sanvek_launch", [&](bool ok, std::string text) { answer.emplace(ok, text); });
  webview::Invoke invoke{"vamro_sanvek_launch", webview::Json{{"path", path}}, nullptr, {}, resolver};
  vamro_sanvek_launch(invoke);
  return answer.value_or(std::pair(true, std::string("no answer")));
}

TEST_F(Downloads, LaunchRefusesAPathWithANul) {
  write_text(scratch.root() / "tool", "#!/bin/sh\ntouch '" + (scratch.log() / "started").string() + "'\n",
             fs::perms(0755));
  std::string path = (scratch.root() / "tool").string() + std::string(1, '\0') + "vamro";
  EXPECT_EQ(launch(path), std::pair(false, std::string("not installed")));
}

TEST_F(Downloads, LaunchJudgesThePathWithItsDotDotsResolved) {
  write_text(scratch.root() / "tool", "#!/bin/sh\ntouch '" + (scratch.log() / "started").string() + "'\n",
             fs::perms(0755));
  // A walk out of a directory named for the product reaches another program.
  fs::create_directories(scratch.root() / "vamro-sanvek");
  std::string path = (scratch.root() / "vamro-sanvek" / ".." / "tool").string();
  EXPECT_EQ(launch(path), std::pair(false, std::string("not a Vamro program")));
  EXPECT_FALSE(fs::exists(scratch.log() / "started"));
}

// Before the setup hook has registered the slots (or in an application that
// never does), every slot command fails naming its field and itself.
TEST(SlotCommands, WithoutTheirSlotNameTheFieldAndTheCommand) {
  struct Case {
    const char* command;
    void (*body)(webview::Invoke&);
  } cases[] = {
      {"vamro_sanvek_begin", vamro_sanvek_begin},   {"vamro_sanvek_chunk", vamro_sanvek_chunk},
      {"vamro_sanvek_cancel", vamro_sanvek_cancel}, {"vamro_sanvek_install", vamro_sanvek_install},
      {"vamro_update_begin", vamro_update_begin},   {"vamro_update_chunk", vamro_update_chunk},
      {"vamro_update_install", vamro_update_install},
  };
  for (const auto& c : cases) {
    std::optional<std::pair<bool, std::string>> answer;
    webview::Resolver resolver(c.command, [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
    webview::Invoke invoke{c.command, webview::Json{{"filename", "a.deb"}, {"data", "QUJD"}}, nullptr, {}, resolver};
    c.body(invoke);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, std::string("state not managed for field `slot` on command `") + c.command + "`");
  }
}

}  // namespace
}  // namespace vamro::testing
