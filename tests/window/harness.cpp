/*
 * Starts a program as a child process with its own home directory, collects its exit status, and
 * counts the web processes a process has started. The constructor makes the child the leader of a
 * new process group, and the destructor signals that whole group, so helpers left in it end too.
 * The status is stored once the child has been reaped; the destructor reads it to tell whether the
 * program still has to be asked to stop.
 */
#include "harness.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace vamro::testing {

Program::Program(const std::string& path, std::vector<std::string> args, std::map<std::string, std::string> env,
                 std::string home) {
  if (home.empty()) {
    char dir[] = "/tmp/vamro-window-test-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    home_ = dir;
  } else {
    home_ = std::move(home);
    own_home_ = false;
  }
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The caller's language settings go before env is applied, so a test sees a fixed locale unless
  // it passes one itself.
  for (const char* locale : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) vars.erase(locale);
  vars["HOME"] = home_;
  vars["XDG_CONFIG_HOME"] = home_ + "/config";
  vars["XDG_DATA_HOME"] = home_ + "/data";
  vars["XDG_CACHE_HOME"] = home_ + "/cache";
  // Applied last: an entry here replaces an inherited variable, and even HOME or the XDG
  // directories set above.
  for (auto& [k, v] : env) vars[k] = v;

  std::vector<std::string> env_text;
  for (auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  // The pointers refer into the strings of env_text, so they are taken only once that vector has
  // stopped growing.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group numbered like the child's pid, which is what kill(-pid_) addresses;
  // the test process stays outside it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawn(&pid_, path.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + path);
}

std::optional<int> Program::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // As in a shell: exit(3) gives 3, death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

Program::~Program() {
  if (!status_) {
    kill(-pid_, SIGTERM);
    if (!wait(3s)) {
      kill(-pid_, SIGKILL);
      wait(3s);
    }
  }
  // The web processes of the run belong to its process group.
  kill(-pid_, SIGKILL);
  if (own_home_) {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
}

int web_processes_of(int pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The name stands in parentheses and may itself contain some, so the fields after it are
    // counted from the last one.
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    // Linux cuts this name to 15 characters, hence the missing end. A zombie has ended already and
    // does not count.
    n += ppid == pid && state != "Z" && line.compare(open + 1, 15, "WebKitWebProces") == 0;
  }
  return n;
}

}  // namespace vamro::testing
