/*
 * Starts a program with directories and a log of its own and makes sure that nothing it started
 * outlives it. SessionDirs makes a temporary tree, whose environment() points the program's home
 * and XDG paths into it, and deletes the tree when destroyed. Launched::start() spawns the program
 * as leader of a new process group, which end_group() later signals as a whole. A SessionDirs must
 * therefore outlive the Launched that uses it. tail_of() takes the end of the log for error
 * messages.
 */
#include "launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

#include "process_tree.hpp"

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

Outcome<std::unique_ptr<SessionDirs>> SessionDirs::make() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp() writes the final name over the six X, so they must stay at the end. An empty TMPDIR
  // counts as unset.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vamro-bench.XXXXXX";
  if (!mkdtemp(pattern.data())) return failure("cannot make a temporary directory: " + std::string(std::strerror(errno)));
  // From here on, a failed return also removes what was already made.
  std::unique_ptr<SessionDirs> dirs(new SessionDirs(pattern));
  for (const char* d : {"home", "config", "data", "cache"}) {
    std::error_code ec;
    fs::create_directory(dirs->root_ / d, ec);
    if (ec) return failure("cannot make " + (dirs->root_ / d).string() + ": " + ec.message());
    fs::permissions(dirs->root_ / d, fs::perms::owner_all, ec);
  }
  return dirs;
}

SessionDirs::~SessionDirs() {
  std::error_code ec;
  // With an error code the removal does not throw, as a destructor must not.
  fs::remove_all(root_, ec);
}

std::vector<std::string> SessionDirs::environment() const {
  return {"HOME=" + (root_ / "home").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
          "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_CACHE_HOME=" + (root_ / "cache").string()};
}

namespace {

// The current environment with the given NAME=value pairs put over it.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  auto name_of = [](const std::string& pair) { return pair.substr(0, pair.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string pair(*e);
    bool replaced = false;
    // An inherited variable is dropped, not merely followed by the new one, as a lookup could find
    // the old value first.
    for (const auto& x : extra) replaced = replaced || name_of(x) == name_of(pair);
    if (!replaced) out.push_back(std::move(pair));
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The pointers lead into the strings, which must stay alive and unchanged until the spawn. The
// null at the end marks the end of the list for posix_spawn().
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Outcome<std::unique_ptr<Launched>> Launched::start(const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& extra_env,
                                                   const fs::path& log_file) {
  if (argv.empty()) return failure("nothing to start");
  std::vector<std::string> args = argv;
  std::vector<std::string> env = merged_environment(extra_env);
  std::vector<char*> arg_ptrs = pointers(args), env_ptrs = pointers(env);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Sharing one open file, and so one offset, keeps stdout and stderr from overwriting each other.
  posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  // Group 0 means that the child's own pid becomes the group id. It takes effect only with the
  // flag set below.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP);

  // Taken before the spawn, so its cost counts as start-up time.
  auto at = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0].c_str(), &setup.actions, &setup.attr, arg_ptrs.data(), env_ptrs.data());
  // posix_spawn() returns the error number and does not report it through errno.
  if (rc != 0) return failure("cannot start " + args[0] + ": " + std::strerror(rc));
  return std::unique_ptr<Launched>(new Launched(pid, at));
}

bool Launched::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  // A successful waitpid() also reaps the child, after which its pid must not be waited for again;
  // reaped_ remembers that.
  if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
  return !reaped_;
}

void Launched::end_group() {
  using namespace std::chrono_literals;
  auto wait_until_gone = [&](std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      bool program = running();
      // The program may be gone while its helpers still live, so both are checked.
      if (!program && live_members_of_group(pid_) == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  // The group id is the program's own pid; it names only what it started.
  kill(-pid_, SIGTERM);
  // The group gets 3 s to end by itself before it is killed.
  if (!wait_until_gone(3000ms)) {
    kill(-pid_, SIGKILL);
    wait_until_gone(2000ms);
  }
  if (!reaped_) {
    int status = 0;
    // Blocks until the program is reaped, so no zombie remains.
    waitpid(pid_, &status, 0);
    reaped_ = true;
  }
}

Launched::~Launched() { end_group(); }

std::string tail_of(const fs::path& file, size_t lines) {
  std::ifstream in(file);
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    last.push_back(std::move(line));
    // Keeps at most the wanted number of lines in memory, however long the log is.
    if (last.size() > lines) last.pop_front();
  }
  std::string out;
  for (const auto& l : last) out += "    " + l + "\n";
  return out;
}

}  // namespace bench
