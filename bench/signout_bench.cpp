// How fast a sign-out in another program reaches the shell's panel, and what
// the sign-out watch costs while nothing happens.
//
//   bench-signout [propagation|idle|all] [--shell PATH] [--rounds N] [--idle-seconds N]
//
// propagation: a second process writes a newer sign-out marker (the last step
// of a sign-out) N times while the shell shows the panel; printed is the time
// from the write to the main web view's request for the start address, with
// the watcher thread alone and with the main window gaining focus right after
// the write. idle: the shell's CPU time over an idle stretch, with the watch
// and with the shared sign-in switched off (no watch).
//
// Run it under a display and a session bus of its own (bench/run.sh signout).
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "https_server.hpp"
#include "launch.hpp"
#include "stats.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kHost = "app.vamro.localhost";
constexpr const char* kPanelPath = "/app/verdanello";

struct Options {
  std::string what = "all";
  std::string shell = BENCH_SHELL_PROGRAM;
  // Rounds for each of the two propagation modes, so 20 means up to 40 writes.
  int rounds = 20;
  int idle_seconds = 60;
};

// The panel page's requests as the server saw them, in order.
class PanelLoads {
 public:
  // Called from the server's route handler while the benchmark may be waiting in wait_for, so both
  // sides take the mutex. It is released before the notification, so that a woken waiter need not
  // block on it again.
  void add(Clock::time_point at) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(at);
    }
    changed_.notify_all();
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  // Waits until at least n loads are recorded and returns the time of the nth, not of the latest.
  // n counts from 1, because 0 would index before the first element. If n loads are there already
  // it returns at once; on a timeout it returns nothing.
  std::optional<Clock::time_point> wait_for(size_t n, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return seen_.size() >= n; })) return std::nullopt;
    return seen_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> seen_;
};

// Members are destroyed in reverse order, so the handle of the launched program goes before the
// session directories that its environment and log file point into.
struct Shell {
  std::unique_ptr<bench::SessionDirs> dirs;
  std::unique_ptr<bench::Launched> run;
  fs::path signin_dir;
};

// Starts one shell in newly made session directories with a sign-in directory inside them. The
// reason for a failure is printed here, so callers only have to stop.
std::optional<Shell> start_shell(const Options& o, vamro::testing::HttpsServer& server, bool watch) {
  auto dirs = bench::SessionDirs::make();
  if (!dirs) {
    std::fprintf(stderr, "%s\n", dirs.error().c_str());
    return std::nullopt;
  }
  Shell s;
  s.dirs = std::move(*dirs);
  s.signin_dir = s.dirs->root() / "signin";
  fs::create_directories(s.signin_dir);
  // The first marker has to be there before the launch. The temporary stream closes at the end of
  // the statement, so the file is written out by then.
  std::ofstream(s.signin_dir / "signed-out-at") << 1000 << "\n";
  std::vector<std::string> env = s.dirs->environment();
  env.push_back("VAMRO_SIGNIN_DIR=" + s.signin_dir.string());
  env.push_back("VAMRO_TEST_APP_PORT=" + std::to_string(server.port()));
  env.push_back(std::string("VAMRO_SHARED_SIGNIN=") + (watch ? "1" : "0"));
  std::string address = server.base(kHost) + kPanelPath + "?standalone=1&sv=1.0.0.6";
  auto run = bench::Launched::start({o.shell, address}, env, s.dirs->log_file());
  if (!run) {
    std::fprintf(stderr, "%s\n", run.error().c_str());
    return std::nullopt;
  }
  s.run = std::move(*run);
  return s;
}

// A second process writes the marker, as a sign-out in another program does,
// and tells when (the monotonic clock is the same for every process).
std::optional<Clock::time_point> sign_out_elsewhere(const fs::path& dir, int64_t marker) {
  // The child sends its clock reading back through this pipe, and its exit status tells whether
  // the marker file could be opened.
  int pipefd[2];
  if (::pipe(pipefd) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(pipefd[0]);
    const std::string text = std::to_string(marker) + "\n";
    // Read before the file is opened, so the measured time includes the write itself; the text is
    // formatted beforehand and does not count.
    const auto at = Clock::now().time_since_epoch().count();
    FILE* f = std::fopen((dir / "signed-out-at").c_str(), "w");
    if (f) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    (void)!::write(pipefd[1], &at, sizeof at);
    ::_exit(f ? 0 : 1);
  }
  ::close(pipefd[1]);
  Clock::rep at = 0;
  // Blocks until the child has written or exited. The parent's own write end is closed first,
  // since otherwise a child that died early would leave this read waiting for good.
  const bool got = ::read(pipefd[0], &at, sizeof at) == sizeof at;
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Clock::time_point(Clock::duration(at));
}

// Runs the command through the system shell and returns its first line without trailing newlines
// and blanks, cut at 127 characters. An empty string stands for no output as well as for a command
// that could not be started; run_propagation takes both as "no window id".
std::string first_line_of(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  char line[128] = {};
  std::string out = p && std::fgets(line, sizeof line, p) ? line : "";
  if (p) ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool focus(const std::string& window) {
  return std::system(("xdotool windowfocus --sync " + window + " >/dev/null 2>&1").c_str()) == 0;
}

void print_ms(const char* label, const std::vector<double>& ms) {
  auto s = bench::summarize(ms);
  std::printf("  %-28s n=%-3d min %7.1f  median %7.1f  max %7.1f ms\n", label, s.count, s.min, s.median, s.max);
}

// Keeps one shell running for both modes. Each round notes the load count, has a child write a
// newer marker and waits for the next panel request; the difference between the two clock readings
// is one sample.
bool run_propagation(const Options& o, vamro::testing::HttpsServer& server, PanelLoads& loads) {
  auto shell = start_shell(o, server, true);
  if (!shell) return false;
  // One PanelLoads serves all shells that main's runs start, so the target is relative to the
  // count and not simply 1.
  if (!loads.wait_for(loads.count() + 1, 30s)) {
    std::fprintf(stderr, "the panel did not load:\n%s\n", bench::tail_of(shell->dirs->log_file(), 20).c_str());
    return false;
  }
  const std::string window =
      first_line_of("xdotool search --onlyvisible --pid " + std::to_string(shell->run->pid()) + " 2>/dev/null");
  const std::string root = first_line_of("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'");
  // The fixed seed gives the same sequence of pauses each time the program runs.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phase(0, 1500);  // spread the writes over the watcher's period
  // Has to equal the marker that start_shell writes: the first round then writes 1001, which is
  // newer. The count goes on through the second mode, so with 20 rounds that one begins at 1021.
  int64_t marker = 1000;
  std::vector<double> thread_only, with_focus;
  for (int mode = 0; mode < 2; ++mode) {
    const bool focused = mode == 1;
    if (focused && (window.empty() || root.empty())) {
      std::printf("  (no window id from xdotool: the focus figures are left out)\n");
      break;
    }
    for (int i = 0; i < o.rounds; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + phase(random)));
      // Takes the focus away from the panel first, so that focusing its window after the write is
      // a real gain of focus.
      if (focused) focus(root);
      // Taken before the write, so that a request arriving at once still belongs to this round:
      // with 5 loads before, the wait is for the 6th.
      const size_t before = loads.count();
      auto written = sign_out_elsewhere(shell->signin_dir, ++marker);
      if (!written) {
        std::fprintf(stderr, "the second process could not write the marker\n");
        return false;
      }
      if (focused) focus(window);
      // Ten seconds is well past the 1500 ms bound, so a slow round still shows up as a figure and
      // only a missing navigation ends the run.
      auto seen = loads.wait_for(before + 1, 10s);
      if (!seen) {
        std::fprintf(stderr, "no navigation after a sign-out elsewhere\n");
        return false;
      }
      (focused ? with_focus : thread_only)
          .push_back(std::chrono::duration<double, std::milli>(*seen - *written).count());
    }
  }
  std::printf("Sign-out propagation (marker written -> request for the start address), bound 1500 ms:\n");
  print_ms("watcher thread only", thread_only);
  if (!with_focus.empty()) print_ms("focus gained after the write", with_focus);
  return true;
}

// utime + stime of one process, in milliseconds.
std::optional<double> cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(in)), {});
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the bracket and the blank after it, so the first word read is the state, field 3 of the
  // stat line; utime and stime are fields 14 and 15.
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // The kernel counts in clock ticks: 250 ticks at 100 per second are 2500 ms.
  return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool run_idle(const Options& o, vamro::testing::HttpsServer& server, PanelLoads& loads) {
  std::printf("Idle cost of the shell's own process over %d s (CPU time):\n", o.idle_seconds);
  // The switch is handed over in the environment, so each setting needs a shell process of its
  // own.
  for (bool watch : {true, false}) {
    auto shell = start_shell(o, server, watch);
    if (!shell) return false;
    if (!loads.wait_for(loads.count() + 1, 30s)) return false;
    std::this_thread::sleep_for(3s);  // the page and WebKit settle
    // Only the difference of two readings is printed, so start-up and settling drop out. Just the
    // shell's pid is read, so the time of running child processes is not in it.
    auto before = cpu_ms(shell->run->pid());
    std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
    auto after = cpu_ms(shell->run->pid());
    if (!before || !after) return false;
    std::printf("  %-28s %8.1f ms\n", watch ? "with the sign-out watch" : "without it (switch off)", *after - *before);
  }
  return true;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the value and moves i past it. atoi gives 0 for a word without
    // leading digits, so "--rounds x" is refused just like 0 or a negative number.
    auto number = [&](int& out) {
      if (i + 1 >= argc) return false;
      out = std::atoi(argv[++i]);
      return out > 0;
    };
    if (arg == "propagation" || arg == "idle" || arg == "all") {
      o.what = arg;
    } else if (arg == "--shell" && i + 1 < argc) {
      // With no value after it, --shell falls through to the last branch and is refused.
      o.shell = argv[++i];
    } else if (arg == "--rounds") {
      if (!number(o.rounds)) return std::nullopt;
    } else if (arg == "--idle-seconds") {
      if (!number(o.idle_seconds)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

// Exits with 2 on a bad command line, 1 when a measurement failed and 0 otherwise.
int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [propagation|idle|all] [--shell PATH] [--rounds N] [--idle-seconds N]\n",
                 argc > 0 ? argv[0] : "bench-signout");
    return 2;
  }
  vamro::testing::HttpsServer server;
  PanelLoads loads;
  server.route(kPanelPath, [&loads](const vamro::testing::Request&) {
    loads.add(Clock::now());
    vamro::testing::Response r;
    r.content_type = "text/html; charset=utf-8";
    r.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>panel</title></head><body>panel</body></html>";
    // Without no-store a repeated navigation could be answered from a cache and not reach this
    // handler.
    r.headers = {{"Cache-Control", "no-store"}};
    return r;
  });
  bool ok = true;
  // The call stands left of the &&, so under "all" the idle part still runs after a failed
  // propagation part, and the failure is kept.
  if (options->what != "idle") ok = run_propagation(*options, server, loads) && ok;
  if (options->what != "propagation") ok = run_idle(*options, server, loads) && ok;
  return ok ? 0 : 1;
}
