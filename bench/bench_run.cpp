// Measures the shell (test flavour) against a bare WebKitGTK program on the
// same page from a local HTTPS server, and prints the figures side by side.
//
//   bench-run [startup|invoke|args|memory|all] [--shell PATH] [--bare PATH]
//             [--runs N] [--memory-runs N] [--settle-ms N] [--smaps DIR]
//
// --smaps DIR keeps, for each memory run, a copy of /proc/PID/smaps of every
// process measured (bench/smaps_compare.py DIR sums and compares them).
//
// Run it under a display and a session bus of its own (bench/run.sh does).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "https_server.hpp"
#include "launch.hpp"
#include "outcome.hpp"
#include "pages.hpp"
#include "process_tree.hpp"
#include "stats.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Both programs load the address built from these two, and serve() answers on the same path, so
// the page they are compared on cannot differ.
constexpr const char* kHost = "app.vamro.localhost";
constexpr const char* kPagePath = "/app/verdanello";
// The messages print count() followed by "s", so these two limits must stay in whole seconds.
constexpr auto kLoadTimeout = 30s;
constexpr auto kInvokeTimeout = 120s;

struct Options {
  std::string what = "all";
  std::string shell = BENCH_SHELL_PROGRAM;
  std::string bare = BENCH_BARE_PROGRAM;
  int runs = 10;
  int memory_runs = 3;
  // positive() reads it from the command line, so a settle time of 0 cannot be asked for there.
  int settle_ms = 2000;
  std::string smaps_dir;  // where each measured process's smaps is copied; none when empty
};

// The label heads the table column and starts the error messages. The path and the arguments go to
// launch().
struct Program {
  std::string label;
  std::string path;
  std::vector<std::string> extra_args;  // after the address
};

// Load events as the server saw them: when POST /loaded arrived, per run id.
class Arrivals {
 public:
  struct Seen {
    Clock::time_point at;
    double page_ms = 0;  // the page's own clock at its load event
  };
  // Called from the server's handler while the measuring code blocks in wait(). A second event for
  // the same run replaces the first.
  void record(const std::string& run, Seen seen) {
    {
      std::lock_guard lock(mutex_);
      seen_[run] = seen;
    }
    // Notified after the lock is released, so the woken waiter does not run straight into a held
    // mutex.
    changed_.notify_all();
  }
  std::optional<Seen> wait(const std::string& run, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep, so an event recorded before wait() was
    // called is found at once.
    if (!changed_.wait_for(lock, timeout, [&] { return seen_.count(run) > 0; })) return std::nullopt;
    return seen_[run];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Seen> seen_;
};

struct Bench {
  vamro::testing::HttpsServer server;
  Arrivals arrivals;
  Program shell, bare;
  // Counted up over all sections and never reset, so a late load event from an earlier launch
  // cannot pass for that of the current one.
  int next_run = 0;

  // The query picks the page's job: "run=7" for a plain load, "invoke=..." or "args=..." for a
  // measurement inside the page.
  std::string address(const std::string& query) const {
    return server.base(kHost) + kPagePath + "?" + query;
  }
};

// Must run before the first launch. The /loaded handler keeps the address of b.arrivals, so b must
// not be moved afterwards.
void serve(Bench& b) {
  std::string page = bench::bench_page();
  b.server.route(kPagePath, [page](const vamro::testing::Request&) {
    vamro::testing::Response r;
    r.content_type = "text/html; charset=utf-8";
    r.body = page;
    // Keeps the page out of the web view's cache, so each load fetches it from the server.
    r.headers = {{"Cache-Control", "no-store"}};
    return r;
  });
  Arrivals* arrivals = &b.arrivals;
  b.server.route("/loaded", [arrivals](const vamro::testing::Request& req) {
    // Taken before the body is parsed, so the parsing is not counted in the start-up time.
    auto at = Clock::now();
    vamro::testing::Response r;
    r.status = 204;
    r.content_type.clear();
    // Parsing without exceptions turns a malformed body into a discarded value, which is not an
    // object: the request still gets its 204 but records nothing.
    Json body = Json::parse(req.body, nullptr, false);
    if (req.method == "POST" && body.is_object() && body.value("run", Json()).is_string()) {
      arrivals->record(body["run"].get<std::string>(), {at, body.value("page_ms", 0.0)});
    }
    return r;
  });
  // Only acknowledges the post. page_job() takes the body from the server's own record of requests
  // through wait_for().
  b.server.route("/result", [](const vamro::testing::Request&) {
    vamro::testing::Response r;
    r.status = 204;
    r.content_type.clear();
    return r;
  });
}

// One launch of a program on the page, up to its load event.
struct Loaded {
  // Members are destroyed in reverse order of declaration, so the program and its group are ended
  // before the directories they write into are deleted. Swapping these two lines would delete them
  // under a running program.
  std::unique_ptr<bench::SessionDirs> dirs;    // removed last
  std::unique_ptr<bench::Launched> program;   // ended first
  double exec_to_load_ms = 0;
  double page_ms = 0;
  std::vector<std::pair<std::string, double>> stages;  // ms from exec, in the order written
};

// The "vamro-stage NAME NS" lines a program wrote (VAMRO_STAGE_CLOCK=1), as
// ms from its exec; NS is CLOCK_MONOTONIC, steady_clock's clock here.
std::vector<std::pair<std::string, double>> read_stages(const std::filesystem::path& log, Clock::time_point exec) {
  std::vector<std::pair<std::string, double>> out;
  std::ifstream in(log);
  // The exec time in the unit of the log lines. With an exec at 5,000,000,000 ns, the line
  // "vamro-stage main 5012500000" becomes main at 12.5 ms.
  const double exec_ns = std::chrono::duration<double, std::nano>(exec.time_since_epoch()).count();
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string tag, name;
    long long ns = 0;
    // The log also holds everything else the program prints, so a line without the tag, a name and
    // a number is passed over.
    if (!(words >> tag >> name >> ns) || tag != "vamro-stage") continue;
    bool seen = false;
    // Only the first mark of a name counts. A program may write the same one again, as the bare
    // one does with "committed" on each further load.
    for (const auto& [n, _] : out) seen = seen || n == name;
    if (!seen) out.emplace_back(name, (static_cast<double>(ns) - exec_ns) / 1e6);
  }
  return out;
}

bench::Outcome<std::unique_ptr<bench::Launched>> launch(const Program& p, const std::string& url,
                                                        const bench::SessionDirs& dirs) {
  std::vector<std::string> argv{p.path, url};
  // The address stays the first argument and the program's own options follow it.
  argv.insert(argv.end(), p.extra_args.begin(), p.extra_args.end());
  std::vector<std::string> env = dirs.environment();
  // Set for both programs alike. The marks end up in the log file, where read_stages() looks for
  // them.
  env.push_back("VAMRO_STAGE_CLOCK=1");
  return bench::Launched::start(argv, env, dirs.log_file());
}

// On success the program is still running and belongs to the result, so the caller decides how
// long it lives: run_startup() drops it at once, measure_footprint() reads its memory first. On
// failure the program is ended and its directories are removed.
bench::Outcome<Loaded> launch_until_loaded(Bench& b, const Program& p) {
  auto dirs = bench::SessionDirs::make();
  if (!dirs) return bench::failure(dirs.error());
  std::string run = std::to_string(++b.next_run);
  Loaded out;
  // Moved into the result before the launch, so the directories outlive the program on each path
  // out of here.
  out.dirs = std::move(*dirs);
  auto program = launch(p, b.address("run=" + run), *out.dirs);
  if (!program) return bench::failure(program.error());
  out.program = std::move(*program);
  // Waits in slices, so that a program that ends early is not waited for.
  std::optional<Arrivals::Seen> seen;
  bool alive = true;
  // A program that exits after 2 s is noticed about 100 ms later, not after the full 30 s.
  // running() is asked only when no event has come, so a load reported before an exit still
  // counts.
  for (auto until = Clock::now() + kLoadTimeout; !seen && alive && Clock::now() < until;) {
    seen = b.arrivals.wait(run, 100ms);
    if (!seen) alive = out.program->running();
  }
  if (!seen) {
    // Ends the whole process group before the log is read, so the tail holds its last words.
    out.program.reset();
    return bench::failure(p.label + (alive ? ": no load event within " + std::to_string(kLoadTimeout.count()) + " s"
                                           : std::string(": the program ended before the load event")) +
                          "; its output:\n" + bench::tail_of(out.dirs->log_file(), 15));
  }
  // Both times come from this process's steady clock, so no clock of the launched program enters
  // the figure.
  out.exec_to_load_ms = std::chrono::duration<double, std::milli>(seen->at - out.program->started_at()).count();
  out.page_ms = seen->page_ms;
  // The program is still running here, so a stage it marks later than this is not in the list.
  out.stages = read_stages(out.dirs->log_file(), out.program->started_at());
  return out;
}

// NaN stands for "no figure" (every measurement of that program failed).
void print_row(const char* name, double shell, double bare, const char* format = "%14.1f") {
  std::printf("  %-30s", name);
  const char* gap = "";
  for (double v : {shell, bare}) {
    std::printf("%s", gap);
    if (std::isnan(v)) {
      std::printf("%14s", "-");
    } else {
      // The format must take one double and fill 14 places, or the columns no longer stand under
      // those of print_header().
      std::printf(format, v);
    }
    gap = "  ";
  }
  std::printf("\n");
}

void print_header(const Bench& b) {
  std::printf("  %-30s%14s  %14s\n", "", b.shell.label.c_str(), b.bare.label.c_str());
}

// ---- start-up ----

bool run_startup(Bench& b, int runs) {
  std::printf("\n== Start-up: exec -> page load event ==\n");
  std::printf("Wall time from exec to the arrival at the server of the page's POST /loaded, sent from\n"
              "the window's load event: a close stand-in for the first load-finished. %d runs each,\n"
              "alternating, after one unmeasured warm-up each; fresh HOME and XDG dirs per run.\n",
              runs);
  // In these arrays, as in programs, index 0 is the shell and 1 the bare program.
  std::vector<double> times[2], page[2];
  // Holds the names in the order they first turn up, which is the order of the rows; the maps
  // below would sort them alphabetically.
  std::vector<std::string> stage_names;
  std::map<std::string, std::vector<double>> stages[2];
  int failed = 0;
  const Program* programs[2] = {&b.shell, &b.bare};
  // The warm-up's figures are thrown away. If it fails, the measured runs still go ahead, but the
  // section reports failure.
  for (const Program* p : programs) {
    auto warm = launch_until_loaded(b, *p);
    if (!warm) {
      std::fprintf(stderr, "warm-up failed: %s\n", warm.error().c_str());
      ++failed;
    }
  }
  for (int i = 0; i < runs; ++i) {
    // Alternating the programs within each run spreads a slow drift of the machine's load over
    // both.
    for (int k = 0; k < 2; ++k) {
      auto loaded = launch_until_loaded(b, *programs[k]);
      if (!loaded) {
        std::fprintf(stderr, "run %d failed: %s\n", i + 1, loaded.error().c_str());
        ++failed;
        // A failed run leaves no figure for this program only, so the two columns may rest on
        // different numbers of runs; the "runs measured" row shows it.
        continue;
      }
      times[k].push_back(loaded->exec_to_load_ms);
      page[k].push_back(loaded->page_ms);
      for (const auto& [name, ms] : loaded->stages) {
        if (std::find(stage_names.begin(), stage_names.end(), name) == stage_names.end()) stage_names.push_back(name);
        stages[k][name].push_back(ms);
      }
    }
  }
  auto s = bench::summarize(times[0]), r = bench::summarize(times[1]);
  print_header(b);
  print_row("runs measured", s.count, r.count, "%14.0f");
  print_row("median (ms)", s.median, r.median);
  print_row("min (ms)", s.min, r.min);
  print_row("max (ms)", s.max, r.max);
  print_row("spread max-min (ms)", s.range(), r.range());
  print_row("spread IQR (ms)", s.iqr(), r.iqr());
  print_row("page clock at load, median (ms)", bench::quantile(page[0], 0.5), bench::quantile(page[1], 0.5));
  std::printf("  (page clock: from the navigation's start, as the page measures it)\n");
  // The ratio needs both medians and a divisor above zero. Medians of 500 and 400 ms print as
  // 1.250.
  if (!std::isnan(s.median) && !std::isnan(r.median) && r.median > 0)
    std::printf("  shell / bare (medians): %.3f\n", s.median / r.median);
  std::printf("  Stages, median ms from exec (the programs' own marks; - where a program has no such stage):\n");
  for (const auto& name : stage_names) {
    std::string label = "  " + name;
    // Indexing the map with a stage the program never marked creates an empty list, and the row
    // then has no figure in that column.
    print_row(label.c_str(), bench::quantile(stages[0][name], 0.5), bench::quantile(stages[1][name], 0.5));
  }
  // Repeats the medians as the last stage: this mark is set at the server and so is in neither
  // program's log.
  print_row("  load event at the server", s.median, r.median);
  return failed == 0;
}

// ---- invoke round trip ----

struct RoundTrips {
  bench::Summary per_call_us;  // over batch means
  double mean_us = bench::Summary::none;
  double clock_step_ms = bench::Summary::none;
  int calls = 0;
};

// One launch that runs the page job in query and posts its result.
bench::Outcome<Json> page_job(Bench& b, const Program& p, const std::string& query) {
  auto dirs = bench::SessionDirs::make();
  if (!dirs) return bench::failure(dirs.error());
  // Has to come before the launch: a /result left from an earlier job would otherwise satisfy the
  // wait below at once.
  b.server.clear();
  auto program = launch(p, b.address(query), **dirs);
  if (!program) return bench::failure(program.error());
  // The limit covers the program's start, the page load and the whole job, so a larger batch or
  // call count must still fit in it.
  auto result = b.server.wait_for(
      [](const vamro::testing::Request& r) { return r.method == "POST" && r.path == "/result"; }, kInvokeTimeout);
  // Resets the pointer inside the outcome, which ends the program now and not at return. It must
  // not run on into the next launch, and its log is read just below.
  program->reset();
  if (!result) {
    return bench::failure(p.label + ": no result within " + std::to_string(kInvokeTimeout.count()) +
                          " s; its output:\n" + bench::tail_of((*dirs)->log_file(), 15));
  }
  Json body = Json::parse(result->body, nullptr, false);
  if (!body.is_object()) return bench::failure(p.label + ": the result is not JSON");
  // The page reports its own failure in an "error" member. dump() prints it whatever its JSON type
  // is.
  if (body.contains("error")) return bench::failure(p.label + ": the page failed: " + body["error"].dump());
  return body;
}

// kind tells the page which interface to call, "vm" for the shell's or "raw" for the plain message
// handler, so it must suit the program p.
bench::Outcome<RoundTrips> measure_round_trips(Bench& b, const Program& p, const std::string& kind, int batches_wanted) {
  auto body = page_job(b, p, "invoke=" + kind + "&batches=" + std::to_string(batches_wanted));
  if (!body) return bench::failure(body.error());
  const Json& batches = body->value("batches_ms", Json());
  int size = body->value("batch_size", 0);
  // Rejecting a size of zero or less here also keeps the divisions below from dividing by zero.
  if (!batches.is_array() || batches.empty() || size <= 0) return bench::failure(p.label + ": the result has no batches");
  std::vector<double> per_call;
  double total_ms = 0;
  for (const auto& ms : batches) {
    if (!ms.is_number()) return bench::failure(p.label + ": a batch time is not a number");
    total_ms += ms.get<double>();
    // From ms a batch to us a call: a batch of 100 calls that took 12.5 ms gives 125 us.
    per_call.push_back(ms.get<double>() * 1000.0 / size);
  }
  RoundTrips out;
  // Counts the batches that came back, not the number asked for, so the mean stays right if the
  // page sends fewer.
  out.calls = static_cast<int>(batches.size()) * size;
  out.per_call_us = bench::summarize(per_call);
  // The mean over all calls: 30 batches of 100 that took 360 ms together give 120 us.
  out.mean_us = total_ms * 1000.0 / out.calls;
  out.clock_step_ms = body->value("clock_step_ms", bench::Summary::none);
  return out;
}

// Used by both the invoke and the argument-size sections. Each round is a fresh launch of each
// program.
constexpr int kRounds = 3;
constexpr int kRoundBatches = 30;  // 3,000 calls a round

bool run_invoke(Bench& b) {
  std::printf("\n== Invoke round trip ==\n");
  std::printf("Sequential awaited calls from the page, %d alternating rounds (shell, bare) of %d batches of %d,\n"
              "each batch timed with performance.now() after %d untimed warm-up calls; medians are over the\n"
              "batch means of all rounds.\n"
              "  shell: __VM_API__.core.invoke('vamro_app_ready', {})\n"
              "  bare:  window.webkit.messageHandlers.bench.postMessage('x')\n",
              kRounds, kRoundBatches, bench::kInvokeBatchSize, bench::kInvokeBatchSize + 1);
  std::vector<double> means[2], medians[2];
  bool ok = true;
  const Program* programs[2] = {&b.shell, &b.bare};
  // Runs parallel to programs: entry k is the interface that program k offers.
  const char* kinds[2] = {"vm", "raw"};
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      auto r = measure_round_trips(b, *programs[k], kinds[k], kRoundBatches);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        ok = false;
        continue;
      }
      means[k].push_back(r->mean_us);
      medians[k].push_back(r->per_call_us.median);
    }
  }
  print_header(b);
  for (int round = 0; round < kRounds; ++round) {
    std::string name = "round " + std::to_string(round + 1) + " p50 (us)";
    auto at = [&](int k) { return round < static_cast<int>(medians[k].size()) ? medians[k][round] : bench::Summary::none; };
    print_row(name.c_str(), at(0), at(1));
  }
  // The median of the rounds' medians, so one disturbed round does not move it: 118, 120 and 190
  // us give 120.
  double s = bench::quantile(medians[0], 0.5), r = bench::quantile(medians[1], 0.5);
  print_row("median of round p50s (us)", s, r);
  print_row("median of round means (us)", bench::quantile(means[0], 0.5), bench::quantile(means[1], 0.5));
  if (!std::isnan(s) && !std::isnan(r) && r > 0) std::printf("  shell / bare: %.2f\n", s / r);
  return ok;
}

// ---- argument size ----

bool run_args(Bench& b) {
  std::printf("\n== One text argument, by size ==\n");
  std::printf("Sequential awaited calls with one text of N ASCII characters, %d alternating rounds; medians of\n"
              "the rounds' per-call means.\n"
              "  shell: __VM_API__.core.invoke('app:register_listener', { event: text }) (reads the text, answers null)\n"
              "  bare:  bench.postMessage(text), read once with jsc_value_to_string, answered with null\n",
              kRounds);
  // The text is ASCII, so the number of characters is also its size in bytes. The count falls as
  // the size grows, which keeps a job within kInvokeTimeout: 2000 calls of 1 KiB carry about 2 MB,
  // 10 calls of 4 MiB about 42 MB.
  struct Size {
    const char* name;
    int chars;
    int count;
  } sizes[] = {{"1 KiB", 1024, 2000}, {"64 KiB", 64 * 1024, 300}, {"1 MiB", 1024 * 1024, 30}, {"4 MiB", 4 * 1024 * 1024, 10}};
  bool ok = true;
  print_header(b);
  const Program* programs[2] = {&b.shell, &b.bare};
  const char* kinds[2] = {"vm", "raw"};
  for (const auto& size : sizes) {
    std::vector<double> times[2];
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        // For the first size and the shell this gives "args=vm&size=1024&count=2000".
        auto body = page_job(b, *programs[k], std::string("args=") + kinds[k] + "&size=" + std::to_string(size.chars) +
                                                  "&count=" + std::to_string(size.count));
        if (!body) {
          std::fprintf(stderr, "%s\n", body.error().c_str());
          ok = false;
          continue;
        }
        // The times of all rounds go into one list per program, and the median is taken over that
        // list. An answer without times adds nothing.
        for (const auto& t : body->value("times_ms", Json::array())) {
          if (t.is_number()) times[k].push_back(t.get<double>());
        }
      }
    }
    double s = bench::quantile(times[0], 0.5), r = bench::quantile(times[1], 0.5);
    std::string name = std::string(size.name) + " median (ms)";
    print_row(name.c_str(), s, r, "%14.3f");
    if (!std::isnan(s) && !std::isnan(r) && r > 0) {
      // Decimal megabytes: 1 MiB is 1.048576 MB, so a median of 2 ms prints as 524.3 MB/s. The
      // ratio beside it compares times, so above 1 the shell is the slower one.
      double mb = size.chars / 1e6;
      std::printf("  %-30s%14.1f  %14.1f   (shell / bare %.2f)\n", "  MB/s", mb / (s / 1000), mb / (r / 1000), s / r);
    }
  }
  return ok;
}

// ---- resident memory ----

struct Footprint {
  std::map<std::string, double> rss_mib;  // by role
  double pss_total_mib = 0;
  int processes = 0;
};

// The launched process is called "program" whatever its real name, so that the shell and the bare
// program share a row. Other processes go by their own names, and those with equal names are added
// up.
std::string role_of(const bench::ProcessInfo& p, pid_t root) {
  if (p.pid == root) return "program";
  return p.name;
}

// A copy of /proc/PID/smaps as DIR/WHO-RUN-ROLE.smaps, read at the moment
// the figures are, for bench/smaps_compare.py, and the names of the
// process's threads, one a line, in WHO-RUN-ROLE.threads.
void keep_smaps(const std::string& dir, const std::string& who, int run, const std::string& role, pid_t pid) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  const fs::path proc = "/proc/" + std::to_string(pid);
  // For example "shell-2-program" for the shell's own process in the second run.
  const std::string stem = who + "-" + std::to_string(run) + "-" + role;
  {
    std::ifstream in(proc / "smaps", std::ios::binary);
    std::ofstream out(fs::path(dir) / (stem + ".smaps"), std::ios::binary);
    // Copied by reading to the end, since files under /proc report a size of 0.
    out << in.rdbuf();
  }
  std::ofstream threads(fs::path(dir) / (stem + ".threads"));
  std::error_code ec;
  // If the process has already ended, the error goes into ec and the range is empty, so the
  // threads file is left without names.
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    threads << name << "\n";
  }
}

bench::Outcome<Footprint> measure_footprint(Bench& b, const Program& p, int settle_ms, const std::string& smaps_dir,
                                            int run) {
  auto loaded = launch_until_loaded(b, p);
  if (!loaded) return bench::failure(loaded.error());
  // Memory still moves just after the load event. Both programs get the same pause, which keeps
  // the readings comparable.
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  Footprint f;
  pid_t root = loaded->program->pid();
  for (const auto& proc : bench::process_tree(root)) {
    auto mem = bench::memory_of(proc.pid);
    // A process may end between the listing of the tree and this read; it is then left out of all
    // the totals.
    if (!mem) continue;
    // The program is told by its address, so p must be a reference to the Bench's own shell or
    // bare and not a copy.
    if (!smaps_dir.empty())
      keep_smaps(smaps_dir, &p == &b.shell ? "shell" : "bare", run, role_of(proc, root), proc.pid);
    // Added, not assigned, because several processes can share a role. 262144 kB counts as 256
    // MiB.
    f.rss_mib[role_of(proc, root)] += mem->rss_kb / 1024.0;
    f.pss_total_mib += mem->pss_kb / 1024.0;
    ++f.processes;
  }
  // Figures of the children alone would look like a small footprint, so the launch counts as
  // failed if the program itself is missing.
  if (!f.rss_mib.count("program")) return bench::failure(p.label + ": the program was gone before it was measured");
  return f;
}

// Each reading comes from a fresh launch, which ends when measure_footprint() returns, so the two
// programs are not in memory together. A failed launch is reported and leaves no entry.
bool run_memory(Bench& b, int runs, int settle_ms, const std::string& smaps_dir) {
  std::printf("\n== Resident memory after load ==\n");
  std::printf("VmRSS from /proc of the program and of its child processes (found by parent pid),\n"
              "read %d ms after the load event; median of %d launches each, in MiB. The RSS total counts\n"
              "shared pages once per process; the Pss total shares them out.\n",
              settle_ms, runs);
  std::map<std::string, std::vector<double>> rss[2];
  std::vector<double> rss_total[2], pss_total[2], processes[2];
  bool ok = true;
  const Program* programs[2] = {&b.shell, &b.bare};
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) {
      auto f = measure_footprint(b, *programs[k], settle_ms, smaps_dir, i + 1);
      if (!f) {
        std::fprintf(stderr, "%s\n", f.error().c_str());
        ok = false;
        continue;
      }
      double sum = 0;
      for (const auto& [role, mib] : f->rss_mib) {
        rss[k][role].push_back(mib);
        sum += mib;
      }
      // The sum is taken per launch, and the median over the sums, so the total row need not equal
      // the sum of the medians above it.
      rss_total[k].push_back(sum);
      pss_total[k].push_back(f->pss_total_mib);
      processes[k].push_back(f->processes);
    }
  }
  // The program comes first, then the shell's other roles by name, then those that only the bare
  // program has.
  std::vector<std::string> roles{"program"};
  for (int k = 0; k < 2; ++k) {
    for (const auto& [role, values] : rss[k]) {
      if (std::find(roles.begin(), roles.end(), role) == roles.end()) roles.push_back(role);
    }
  }
  print_header(b);
  for (const auto& role : roles) {
    std::string name = (role == "program" ? std::string("the program itself") : role) + " RSS";
    // A role that one program lacks gets an empty list here and thus no figure in its column.
    print_row(name.c_str(), bench::quantile(rss[0][role], 0.5), bench::quantile(rss[1][role], 0.5));
  }
  print_row("total RSS", bench::quantile(rss_total[0], 0.5), bench::quantile(rss_total[1], 0.5));
  print_row("total Pss", bench::quantile(pss_total[0], 0.5), bench::quantile(pss_total[1], 0.5));
  print_row("processes", bench::quantile(processes[0], 0.5), bench::quantile(processes[1], 0.5), "%14.0f");
  return ok;
}

// ---- command line ----

std::optional<int> positive(std::string_view text) {
  try {
    size_t used = 0;
    int v = std::stoi(std::string(text), &used);
    // stoi stops at the first character that is no digit: for "12x" it has used 2 of 3, and the
    // text is refused. Text without a number or out of int's range throws and ends in the catch
    // below.
    if (used != text.size() || v <= 0) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// Options and the section's name may come in any order, and a later one replaces an earlier one.
// An unknown word, or an option without its value, refuses the whole line.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Moves i on to the value it returns, so the loop does not take that value for an argument of
    // its own.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "startup" || arg == "invoke" || arg == "args" || arg == "memory" || arg == "all") {
      o.what = std::string(arg);
    } else if (arg == "--shell" || arg == "--bare") {
      auto v = value();
      if (!v) return std::nullopt;
      (arg == "--shell" ? o.shell : o.bare) = std::string(*v);
    } else if (arg == "--runs" || arg == "--memory-runs" || arg == "--settle-ms") {
      auto v = value();
      auto n = v ? positive(*v) : std::nullopt;
      if (!n) return std::nullopt;
      (arg == "--runs" ? o.runs : arg == "--memory-runs" ? o.memory_runs : o.settle_ms) = *n;
    } else if (arg == "--smaps") {
      auto v = value();
      if (!v) return std::nullopt;
      o.smaps_dir = std::string(*v);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

// Returns 2 for a wrong command line, 1 if the server cannot start or any measurement failed, and
// 0 otherwise.
int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [startup|invoke|args|memory|all] [--shell PATH] [--bare PATH] [--runs N]\n"
                 "       [--memory-runs N] [--settle-ms N] [--smaps DIR]\n",
                 argc > 0 ? argv[0] : "bench-run");
    return 2;
  }
  // Line buffering keeps the tables in step with the messages on stderr when stdout goes to a file
  // or pipe. It must be set before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::unique_ptr<Bench> b;
  try {
    b = std::make_unique<Bench>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot start the local HTTPS server: %s\n", e.what());
    return 1;
  }
  b->shell = {"shell (test)", options->shell, {}};
  // The bare program has to be given the test certificate to accept the local server; the shell is
  // started with the address alone.
  b->bare = {"bare WebKitGTK", options->bare, {"--cert", vamro::testing::test_cert_file()}};
  serve(*b);
  std::printf("Serving %s\n", b->address("...").c_str());

  bool ok = true;
  // The section's call stands left of &&, so it runs even when an earlier section has failed.
  if (options->what == "all" || options->what == "startup") ok = run_startup(*b, options->runs) && ok;
  if (options->what == "all" || options->what == "invoke") ok = run_invoke(*b) && ok;
  if (options->what == "all" || options->what == "args") ok = run_args(*b) && ok;
  if (options->what == "all" || options->what == "memory")
    ok = run_memory(*b, options->memory_runs, options->settle_ms, options->smaps_dir) && ok;
  return ok ? 0 : 1;
}
