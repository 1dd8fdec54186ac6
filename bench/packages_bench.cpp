// Packages: how fast a package streams from the catalogue page into the
// shell, beside the page-side floor of the same web view, the peak memory of
// each process of the tree for 16 to 512 MiB (each run in a memory cgroup
// where the bench runs as root), and the chunk decoder beside GLib's.
//
//   bench-packages [decode|stream|all] [--shell PATH] [--runs N] [--sizes 16,64,256,512]
//                  [--cap MB (0: none)] [--call COMMAND (also base64 texts to it)]
//
// Run it under a display and a session bus of its own (bench/run.sh does).
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "update/download_rules.hpp"
#include "https_server.hpp"
#include "launch.hpp"
#include "process_tree.hpp"
#include "stats.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kHost = "app.vamro.localhost";
constexpr size_t kMiB = 1 << 20;

// What one invocation measures, as main() fills it from the command line. Sizes are in MiB and
// also serve as the keys under which bench_stream() stores its packages.
struct Options {
  std::string what = "all";
  std::string shell = BENCH_SHELL_PROGRAM;
  int runs = 3;
  std::vector<int> sizes{16, 64, 256, 512};
  long cap_mb = 1200;                // 0: no memory cgroup
  std::vector<std::string> calls;   // extra floors: base64 texts to these commands
  // Each entry goes in front of "&read=" in the page's query, so "pause=5" at 16 MiB asks for
  // "?pause=5&read=16".
  std::vector<std::string> reads;   // extra rows: the download alone, with these query options
};

// The seed is fixed, so every call gives the same byte sequence and runs stay comparable. Only
// whole groups of 8 bytes are filled: for n = 12 the first 8 are random and the last 4 stay zero.
std::string random_bytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

// ---- decode ----

void bench_decode(int runs) {
  // One flush of the install section: 2 MiB and a little more, as base64.
  std::string bytes = random_bytes(2 * kMiB + 4096);
  // GLib allocates the text, so it is copied into a string and then released with g_free().
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string chunk(text);
  g_free(text);
  const int per_run = 50;
  std::vector<double> ours, glib;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < per_run; ++i) {
      // The length check reads each result and ends the program on a mismatch. Both loops pay for
      // the check and for releasing the output inside the timed stretch, so neither side gains
      // from it.
      auto out = vamro::decode_base64(chunk);
      if (!out || out->size() != bytes.size()) std::abort();
    }
    auto t1 = Clock::now();
    for (int i = 0; i < per_run; ++i) {
      gsize len = 0;
      guchar* out = g_base64_decode(chunk.c_str(), &len);
      if (len != bytes.size()) std::abort();
      g_free(out);
    }
    auto t2 = Clock::now();
    // The rate counts base64 text read, not bytes produced. 2101248 bytes become 2801664
    // characters, so 50 chunks are about 140.1 MB; a loop that takes 0.05 s scores about 2802
    // MB/s.
    double mb = chunk.size() * per_run / 1e6;
    ours.push_back(mb / std::chrono::duration<double>(t1 - t0).count());
    glib.push_back(mb / std::chrono::duration<double>(t2 - t1).count());
  }
  // Medians keep a single disturbed run from moving the figure. A ratio a / b above 1 means that
  // decode_base64 was the faster one.
  double a = bench::quantile(ours, 0.5), b = bench::quantile(glib, 0.5);
  std::printf("decode_base64 on %.2f MB chunks (MB of base64 text per second, median of %d runs of %d chunks):\n",
              chunk.size() / 1e6, runs, per_run);
  std::printf("  decode_base64     %8.0f MB/s\n  g_base64_decode   %8.0f MB/s\n  ratio             %8.2fx\n\n", a, b,
              a / b);
}

// ---- stream ----

class Results {
 public:
  // Hands an answer from the /result route to the run that waits for it. The lock is released
  // before the notification, so the woken waiter does not block on it at once. A second answer
  // under the same name replaces the first.
  void put(const std::string& name, std::string body) {
    {
      std::lock_guard lock(mutex_);
      results_[name] = std::move(body);
    }
    changed_.notify_all();
  }
  // Returns at once if the answer came before the call, since the condition looks at the map and
  // not at the notification. The entry is taken out on success; a timeout gives nullopt and leaves
  // the map alone, so the caller can wait again.
  std::optional<std::string> wait(const std::string& name, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return results_.count(name) > 0; })) return std::nullopt;
    std::string out = results_[name];
    results_.erase(name);
    return out;
  }

 private:
  // Guards results_, which route handlers fill while a run waits.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> results_;
};

// The catalogue page: "?install=N" installs the N MiB package through the
// section; "?encode=N" is the page-side floor: it fetches the package and
// only turns each 2 MiB flush into base64 text, as the section's base64 way
// does, and with "&call=C" also hands each text to the shell's command C as
// {data: text}, one call at a time. Each reports the milliseconds taken.
const char* kCataloguePage = R"HTML(<!doctype html><html><head><script>
var q = new URLSearchParams(location.search);
function done(ms) { fetch('/result?name=' + q.get('name'), { method: 'POST', body: String(ms) }); }
var t0 = 0;
// Every run starts once the page has loaded, as a click on a loaded
// catalogue would: a message posted while the page still loads waits for it.
window.addEventListener('load', function () { setTimeout(start, 0); });
function start() {
t0 = performance.now();
if (q.get('install')) {
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (d && d.vamroSanvekReply === 1 && d.op === 'state' && d.key === 'pkg') {
      if (d.state === 'installed') done(performance.now() - t0);
      else if (d.state === 'failed' || d.state === 'cancelled') done('failed: ' + d.reason);
    }
  });
  t0 = performance.now();
  window.postMessage({ vamroSanvek: 1, op: 'install', key: 'pkg', url: location.origin + '/pkg/Vamro-Bench.AppImage?mib=' + q.get('install') }, '/');
} else if (q.get('read')) {
  // The download alone, each read taken and dropped; with "&pause=MS" the
  // page waits that long after every 2 MiB, as a slower consumer would.
  fetch('/pkg/Vamro-Bench.AppImage?mib=' + q.get('read'), { cache: q.get('store') ? 'default' : 'no-store' }).then(function (response) {
    var since = 0, pause = Number(q.get('pause') || 0);
    if (q.get('byob')) {
      // Into one buffer of our own, reused for every read.
      var byob = response.body.getReader({ mode: 'byob' }), room = new ArrayBuffer(2097152);
      var fill = function () {
        return byob.read(new Uint8Array(room)).then(function (s) {
          if (s.done) return;
          room = s.value.buffer;
          return fill();
        });
      };
      return fill().then(function () { done(performance.now() - t0); }, function (e) { done('failed: ' + e); });
    }
    var reader = response.body.getReader();
    function pump() {
      return reader.read().then(function (s) {
        if (s.done) return;
        since += s.value.length;
        if (pause && since >= 2097152) { since = 0; return new Promise(function (r) { setTimeout(r, pause); }).then(pump); }
        return pump();
      });
    }
    return pump().then(function () { done(performance.now() - t0); });
  });
} else if (q.get('encode')) {
  // The section's page-side steps alone: the same ranged requests, joined
  // into 2 MiB flushes; with "&b64=1" each flush also becomes base64 text as
  // the section once sent it, and with "&call=C" that text goes to command C.
  // "&whole=1": one request for the whole package, as the section made before.
  var url = '/pkg/Vamro-Bench.AppImage?mib=' + q.get('encode') + (q.get('whole') ? '&whole=1' : ''), RANGE = 4194304;
  var buffer = [], buffered = 0, pending = null;
  function flush() {
    if (!buffered) return;
    var bytes = new Uint8Array(buffered), at = 0;
    for (var i = 0; i < buffer.length; i++) { bytes.set(buffer[i], at); at += buffer[i].length; }
    buffer = []; buffered = 0;
    if (!q.get('b64') && !q.get('call')) return;
    var parts = [];
    for (i = 0; i < bytes.length; i += 32768) parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)));
    pending = btoa(parts.join(''));
  }
  function piece(from, known) {
    var to = from + RANGE - 1;
    if (known > 0 && to >= known - 1) to = known - 1;
    if (from > 0 && known > 0 && to === known - 1 && to - from + 1 > 1048576) to = known - 1 - 1048576;
    var ask = { cache: 'no-store', headers: { Range: 'bytes=' + from + '-' + to } };
    if (q.get('whole')) delete ask.headers;
    return fetch(url, ask).then(function (response) {
      var m = /^bytes ([0-9]+)-([0-9]+)\/([0-9]+)$/.exec(response.headers.get('Content-Range') || '');
      var reader = response.body.getReader();
      function pump() {
        return reader.read().then(function (s) {
          if (!s.done) { buffer.push(s.value); buffered += s.value.length; if (buffered >= 2097152) flush(); }
          var next = s.done ? function () {} : pump;
          if (q.get('call') && pending) { var t = pending; pending = null; return window.__VM_API__.core.invoke(q.get('call'), { data: t }).then(next, next); }
          return s.done ? undefined : pump();
        });
      }
      return pump().then(function () {
        if (m && Number(m[2]) + 1 < Number(m[3])) return piece(Number(m[2]) + 1, Number(m[3]));
        flush();
      });
    });
  }
  var begun = q.get('call') === 'vamro_sanvek_chunk' ?
      window.__VM_API__.core.invoke('vamro_sanvek_begin', { filename: 'floor.AppImage', total: null }) : Promise.resolve();
  begun.then(function () { return piece(0); }).then(function () { done(performance.now() - t0); });
}
}
</script></head><body></body></html>)HTML";

// The order of the members matters: they are destroyed in reverse, so the program's whole group is
// ended before the directories it writes to are removed.
struct Launch {
  std::unique_ptr<bench::SessionDirs> dirs;
  std::unique_ptr<bench::Launched> program;
};

// A memory cgroup that holds a program and everything it starts to a limit,
// with no swap; removed on destruction. Version 2 where its hierarchy has the
// memory controller, else version 1.
class MemoryCap {
 public:
  // Gives null and a reason in *why when no cap can be set up. The returns use the comma operator:
  // the reason is stored first, then nullptr is the value. A limit of 1200 becomes 1258291200
  // bytes.
  static std::unique_ptr<MemoryCap> make(long mb, std::string* why) {
    if (geteuid() != 0) return *why = "not root", nullptr;
    std::string limit = std::to_string(mb << 20);
    std::string v2_why;
    // Once a version 2 hierarchy with the memory controller is found, a failure there is final and
    // version 1 is not tried. On each early return the local cap is destroyed, which removes the
    // directory just made.
    if (auto root = v2_root(&v2_why)) {
      auto cap = create(*root, true, why);
      if (!cap) return nullptr;
      if (!cap->write("memory.max", limit)) return *why = "cannot set memory.max", nullptr;
      // The result is ignored on purpose of the limit itself: a kernel that does not offer this
      // file still gets memory.max.
      cap->write("memory.swap.max", "0");
      return cap;
    }
    const fs::path root = "/sys/fs/cgroup/memory";
    if (!fs::exists(root / "cgroup.procs")) {
      return *why = v2_why + "; no memory cgroup (v1) at " + root.string(), nullptr;
    }
    auto cap = create(root, false, why);
    if (!cap) return nullptr;
    // This limit has to come before the memsw one, because the kernel refuses a combined memory
    // and swap limit that is lower than the memory limit, and a new cgroup starts out unlimited.
    if (!cap->write("memory.limit_in_bytes", limit)) return *why = "cannot set the limit", nullptr;
    // Where the kernel offers it, swap is held to the same limit (none beyond).
    cap->write("memory.memsw.limit_in_bytes", limit);
    return cap;
  }
  // The kernel refuses to remove a cgroup while a process is still in it, so rmdir is tried up to
  // 100 times, 100 ms apart, about 10 s in all. A directory that is already gone ends the loop.
  // Plain rmdir is the way to do it, as the control files inside cannot be deleted one by one.
  ~MemoryCap() {
    // Processes are gone by now; a cgroup with none left can be removed.
    for (int i = 0; i < 100 && ::rmdir(dir_.c_str()) != 0 && errno != ENOENT; ++i) std::this_thread::sleep_for(100ms);
  }
  const fs::path& dir() const { return dir_; }
  const char* version() const { return v2_ ? "v2" : "v1"; }
  // The kernel's kill count for this cgroup.
  long oom_kills() const {
    // Both versions write lines of a key and a number, so one loop serves them and only the file
    // name differs. If the file cannot be read or lacks the key, the count is 0.
    std::ifstream in(dir_ / (v2_ ? "memory.events" : "memory.oom_control"));
    std::string key;
    long value = 0;
    while (in >> key >> value) if (key == "oom_kill") return value;
    return 0;
  }

 private:
  MemoryCap(fs::path dir, bool v2) : dir_(std::move(dir)), v2_(v2) {}
  // The mount point of the cgroup2 hierarchy when it offers the memory
  // controller (enabled for children here), else none and why.
  static std::optional<fs::path> v2_root(std::string* why) {
    std::ifstream mounts("/proc/mounts");
    std::string device, point, type, rest;
    // getline() takes the remaining fields of the line, so that the next round starts at the
    // device of the next mount.
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
      if (type != "cgroup2") continue;
      std::ifstream controllers(fs::path(point) / "cgroup.controllers");
      std::string c;
      bool memory = false;
      while (controllers >> c) memory = memory || c == "memory";
      if (!memory) {
        *why = "the cgroup2 hierarchy at " + point + " has no memory controller";
        // Another cgroup2 mount may follow that does have the controller. The reason stored here
        // matters only if none does.
        continue;
      }
      // Children get their memory.* files only when the parent passes the controller on. The
      // outcome is not checked here: if it did not work, setting memory.max in make() fails and
      // reports it. Enabling it twice does no harm.
      std::ofstream enable(fs::path(point) / "cgroup.subtree_control");
      enable << "+memory";
      enable.flush();
      return fs::path(point);
    }
    // Keeps the more precise reason when a hierarchy was found but had no memory controller.
    if (why->empty()) *why = "no cgroup2 hierarchy";
    return std::nullopt;
  }
  static std::unique_ptr<MemoryCap> create(const fs::path& root, bool v2, std::string* why) {
    // The process id keeps benches running side by side apart, and the counter keeps the caps of
    // one bench apart: process 4242 makes vamro-bench-4242-0, then vamro-bench-4242-1. The object
    // is built only once the directory exists, so its destructor has something to remove.
    fs::path dir = root / ("vamro-bench-" + std::to_string(getpid()) + "-" + std::to_string(next_++));
    std::error_code ec;
    fs::create_directory(dir, ec);
    if (ec) return *why = "cannot create " + dir.string() + ": " + ec.message(), nullptr;
    return std::unique_ptr<MemoryCap>(new MemoryCap(dir, v2));
  }
  bool write(const char* file, const std::string& value) {
    std::ofstream out(dir_ / file);
    out << value;
    // The kernel accepts or rejects a value at the moment it is written. Without the flush the
    // text would still sit in the stream's buffer and the state returned below would miss a
    // rejection.
    out.flush();
    return static_cast<bool>(out);
  }
  static inline int next_ = 0;
  fs::path dir_;
  bool v2_;
};

// Starts the program on a URL with fresh directories. The cap may be null and is only read here,
// not kept; the caller must hold on to it for as long as the program runs.
bench::Outcome<Launch> start(const std::string& program, const std::string& url, const MemoryCap* cap) {
  auto dirs = bench::SessionDirs::make();
  if (!dirs) return bench::failure(dirs.error());
  fs::create_directory((*dirs)->root() / "tmp");
  std::vector<std::string> env = (*dirs)->environment();
  // Temporary files land below the session's root and so disappear with it.
  env.push_back("TMPDIR=" + ((*dirs)->root() / "tmp").string());
  std::vector<std::string> argv{program, url};
  // With sh -c the first word after the script is $0, here the path of cgroup.procs, and the
  // program and URL are "$@". The shell writes its own id there and exec keeps that id, so the pid
  // that Launched holds becomes the program's. Because of the &&, the program does not start
  // uncapped when joining fails.
  if (cap) {
    // The program joins the cgroup before it starts, so its children do too.
    argv = {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", (cap->dir() / "cgroup.procs").string(), program, url};
  }
  auto launched = bench::Launched::start(argv, env, (*dirs)->log_file());
  if (!launched) return bench::failure(launched.error());
  return Launch{std::move(*dirs), std::move(*launched)};
}

// Samples the resident memory of every process of a tree until stopped: the
// peak of each kind of process and of their sum.
class TreeSampler {
 public:
  explicit TreeSampler(pid_t root) : thread_([this, root] { run(root); }) {}
  ~TreeSampler() { stop(); }
  // May be called more than once: the destructor calls it again, and joinable() is false after the
  // first join. The peaks are read without the lock, so call this before reading them.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // kB; by argv[0] base name ("WebKitWebProcess", ...).
  std::map<std::string, long> peaks() const { return peaks_; }
  long tree_peak() const { return tree_peak_; }

 private:
  // Holds the lock only to look at stopped_ and to merge figures, not while it reads the process
  // table, so stop() can set its flag during a sample.
  void run(pid_t root) {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      lock.unlock();
      long sum = 0;
      std::map<std::string, long> now;
      for (const auto& p : bench::process_tree(root)) {
        // Leaves out the shell that joins the cgroup before it turns into the program.
        if (p.name == "sh") continue;
        auto m = bench::memory_of(p.pid);
        // A process can end between being listed and being read; it is then left out of this
        // sample.
        if (!m) continue;
        sum += m->rss_kb;
        // Processes of the same name are added up within a sample, so two web processes of 100000
        // kB each count as 200000 kB.
        now[p.name] += m->rss_kb;
      }
      lock.lock();
      // The sum has a peak of its own, taken at one moment. The peaks per name may come from
      // different moments, so adding them up can give more than tree_peak_.
      tree_peak_ = std::max(tree_peak_, sum);
      for (auto& [name, kb] : now) peaks_[name] = std::max(peaks_[name], kb);
      // Pauses 10 ms between samples, but returns early on stop(). The condition is checked before
      // waiting, so a stop that came during sampling is not missed.
      wake_.wait_for(lock, 10ms, [this] { return stopped_; });
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::map<std::string, long> peaks_;
  long tree_peak_ = 0;
  // Must stay the last member: the thread starts in the constructor and uses the members above,
  // which are initialised in the order of declaration.
  std::thread thread_;
};

// The figures of one run, memory in kB. bench_stream() also uses it to gather the highest peaks
// over all runs of a row, where ms stays empty.
struct RunFigures {
  std::optional<double> ms;  // none: failed or killed
  std::string failure;
  std::map<std::string, long> peaks;
  long tree_peak = 0;
  long oom_kills = 0;
};

// Serves page, packages and result route from a local HTTPS server, then starts the shell anew for
// each run with a query that selects the job. The page measures its own time and posts it to
// /result, while this side samples memory and watches for a shell that ends or is killed.
void bench_stream(const Options& o) {
  vamro::testing::HttpsServer server;
  Results results;
  std::map<int, std::shared_ptr<const std::string>> packages;
  for (int mib : o.sizes) packages[mib] = std::make_shared<const std::string>(random_bytes(mib * kMiB));
  server.route("/app/sanvek-desktop", [](const vamro::testing::Request&) {
    vamro::testing::Response r;
    r.content_type = "text/html";
    r.body = kCataloguePage;
    return r;
  });
  // Answers a single range as the catalogue's servers do, unless "&whole=1".
  server.route("/pkg/Vamro-Bench.AppImage", [&](const vamro::testing::Request& req) {
    vamro::testing::Response r;
    r.content_type = "application/octet-stream";
    // The size is the number after the first '='; stoi stops at the first other character, so
    // "mib=16&whole=1" gives 16. at() throws for a size that was not prepared.
    const std::string& package = *packages.at(std::stoi(req.query.substr(req.query.find('=') + 1)));
    auto range = req.headers.find("range");
    unsigned long long from = 0, to = 0;
    // A request counts as a range only with both ends given and a start inside the package;
    // otherwise the whole package is sent. For 16 MiB, "bytes=0-4194303" gets 4194304 bytes and
    // "bytes 0-4194303/16777216", whose total tells the page whether to ask for more.
    if (range != req.headers.end() && req.query.find("whole=1") == std::string::npos &&
        std::sscanf(range->second.c_str(), "bytes=%llu-%llu", &from, &to) == 2 && from <= to && from < package.size()) {
      to = std::min<unsigned long long>(to, package.size() - 1);
      r.status = 206;
      // Both ends of a range are inclusive, hence the + 1.
      r.body = package.substr(from, to - from + 1);
      r.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                                std::to_string(package.size())});
      return r;
    }
    r.body = package;
    return r;
  });
  server.route("/result", [&](const vamro::testing::Request& req) {
    // The page posts to "/result?name=7", so what follows the '=' is the name of the run that
    // waits.
    results.put(req.query.substr(req.query.find('=') + 1), req.body);
    return vamro::testing::Response{};
  });
  auto page = [&](const std::string& query) { return server.base(kHost) + "/app/sanvek-desktop?" + query; };

  std::string no_cap, cap_version;
  // Tries out one cap, which is removed again right away, before any run. If that fails, the
  // reason is printed once and all runs go without a cap, so that capped and uncapped figures are
  // not mixed for that reason.
  if (o.cap_mb > 0) {
    std::string why;
    if (auto probe = MemoryCap::make(o.cap_mb, &why)) cap_version = probe->version();
    else no_cap = why;
  }
  int next = 0;
  auto one = [&](const std::string& query, int mib) {
    RunFigures f;
    // Each run gets a number of its own, so a late answer from an earlier run cannot be taken for
    // this one's.
    std::string name = std::to_string(++next);
    std::string why;
    // Must be declared before run: locals are destroyed in reverse order, so the program is ended
    // first and the cgroup can then empty and be removed.
    std::unique_ptr<MemoryCap> cap = o.cap_mb > 0 && no_cap.empty() ? MemoryCap::make(o.cap_mb, &why) : nullptr;
    auto run = start(o.shell, page(query + "&name=" + name), cap.get());
    if (!run) {
      f.failure = run.error();
      return f;
    }
    TreeSampler sampler(run->program->pid());
    // Time enough for 2 MB/s, and never less than two minutes.
    auto limit = std::max<Clock::duration>(120s, std::chrono::seconds(mib / 2));
    std::optional<std::string> answer;
    auto until = Clock::now() + limit;
    // Waits in slices of 200 ms, so that a shell that has ended, or a kill by the kernel inside
    // the cgroup, stops the run soon and does not use up the whole limit. The kill count also
    // catches a helper process that dies while the shell lives on.
    while (!answer && Clock::now() < until) {
      answer = results.wait(name, 200ms);
      if (!answer && (!run->program->running() || (cap && cap->oom_kills() > 0))) break;
    }
    // The sampling thread has to be joined before its peaks are read.
    sampler.stop();
    f.peaks = sampler.peaks();
    f.tree_peak = sampler.tree_peak();
    if (cap) f.oom_kills = cap->oom_kills();
    // The page sends either a number of milliseconds or a text that starts with "failed"; only the
    // number reaches stod() below.
    if (!answer || answer->rfind("failed", 0) == 0) {
      f.failure = answer ? *answer : run->program->running() ? "no result" : "the shell ended";
      if (f.oom_kills) f.failure += " (" + std::to_string(f.oom_kills) + " killed by the kernel)";
      std::fprintf(stderr, "bench-packages: run %s (%s): %s\n%s\n", name.c_str(), query.c_str(), f.failure.c_str(),
                   bench::tail_of(run->dirs->log_file(), 5).c_str());
      return f;
    }
    f.ms = std::stod(*answer);
    return f;
  };

  // The sampler files processes under their base name, so this is the key for the shell's column.
  const std::string shell_name = fs::path(o.shell).filename().string();
  std::printf("Stream: packages from the local fixture service into ~/Applications through the install section,\n"
              "beside the page-side floor on the same page (the same ranged fetches joined into 2 MiB flushes, sent nowhere;\n"
              "with base64: each flush also turned into base64 text, as the section did before),\n"
              "runs alternating; MB of package per second, median of %d runs; peak resident memory (VmRSS sampled\n"
              "every 10 ms) of the shell, its web process, its network process and the whole tree, highest of the runs.\n",
              o.runs);
  if (o.cap_mb <= 0) {
    std::printf("No memory cap (--cap 0).\n");
  } else if (!no_cap.empty()) {
    std::printf("No memory cap: %s; the tree runs without one.\n", no_cap.c_str());
  } else {
    std::printf("Each run in a memory cgroup (%s) of its own held to %ld MB, no swap.\n", cap_version.c_str(), o.cap_mb);
  }
  std::printf("  %-34s %4s %9s %9s %9s %9s %9s  %s\n", "what", "MiB", "MB/s", "shell", "web", "network", "tree",
              "ratio to floor");
  // Peak of the whole tree in kB for the install row, by package size, for the comparison at the
  // end.
  std::map<int, long> tree_of_install;
  struct Row {
    std::string label, query;
  };
  // The first two places are fixed: index 0 supplies the install tree peaks and index 1 the floor
  // that rates are divided by. Each query ends in '=' because the size is appended to it, as in
  // "b64=1&encode=64". New rows belong at the end.
  std::vector<Row> rows{{"install section", "install="},
                        {"floor: page side alone", "encode="},
                        {"floor + base64 (the old steps)", "b64=1&encode="}};
  for (const auto& call : o.calls) rows.push_back({"floor + base64 texts to " + call, "call=" + call + "&encode="});
  for (const auto& query : o.reads) rows.push_back({"download alone " + query, query + "&read="});
  for (int mib : o.sizes) {
    std::map<size_t, std::vector<double>> rates;
    std::map<size_t, RunFigures> worst;
    std::map<size_t, std::string> failures;
    // Each round runs every row once, so a machine that slows down over time affects all rows and
    // not just the last one.
    for (int r = 0; r < o.runs; ++r) {
      for (size_t i = 0; i < rows.size(); ++i) {
        RunFigures f = one(rows[i].query + std::to_string(mib), mib);
        // Decimal megabytes per second: 16 MiB in 200 ms is 16.78 MB / 0.2 s, or 83.9 MB/s. A
        // failed run adds no rate, though its memory still counts below.
        if (f.ms) rates[i].push_back(mib * kMiB / 1e6 / (*f.ms / 1000));
        else failures[i] = f.failure;
        RunFigures& w = worst[i];
        w.tree_peak = std::max(w.tree_peak, f.tree_peak);
        w.oom_kills += f.oom_kills;
        for (auto& [k, v] : f.peaks) w.peaks[k] = std::max(w.peaks[k], v);
      }
    }
    // The entry for row 1 exists only if a floor run succeeded, so quantile() is not asked for the
    // median of nothing.
    double floor = rates.count(1) ? bench::quantile(rates[1], 0.5) : bench::Summary::none;
    for (size_t i = 0; i < rows.size(); ++i) {
      const RunFigures& w = worst[i];
      // Turns kB into MiB; a process name that was not seen shows as 0.
      auto mb = [&](const std::string& k) { return w.peaks.count(k) ? w.peaks.at(k) / 1024.0 : 0.0; };
      double rate = rates[i].empty() ? bench::Summary::none : bench::quantile(rates[i], 0.5);
      std::printf("  %-34s %4d %9.1f %9.0f %9.0f %9.0f %9.0f  %.2f", rows[i].label.c_str(), mib, rate, mb(shell_name),
                  mb("WebKitWebProcess"), mb("WebKitNetworkProcess"), w.tree_peak / 1024.0, rate / floor);
      // Fewer rates than runs means that some failed; the text shown is the reason of the last
      // failure.
      if (rates[i].size() < static_cast<size_t>(o.runs)) {
        std::printf("   %zu of %d runs failed: %s", o.runs - rates[i].size(), o.runs, failures[i].c_str());
      }
      std::printf("\n");
    }
    tree_of_install[mib] = worst[0].tree_peak;
  }
  // Shows how much the install's memory grows with the package. With peaks of 307200 kB at 16 MiB
  // and 409600 kB at 512 MiB the line reads +100 MB. Without a 16 MiB run there is nothing to
  // compare with.
  if (tree_of_install.count(16)) {
    for (auto& [mib, kb] : tree_of_install) {
      if (mib != 16) std::printf("  install tree peak, %d MiB minus 16 MiB: %+.0f MB\n", mib, (kb - tree_of_install[16]) / 1024.0);
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering makes each row appear as soon as it is finished, also when the output goes to a
  // file or pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  // An option that needs a value but comes last fails its i + 1 < argc test and ends up at the
  // usage text with status 2. Of several modes the last one counts.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "decode" || a == "stream" || a == "all") o.what = a;
    else if (a == "--shell" && i + 1 < argc) o.shell = argv[++i];
    else if (a == "--runs" && i + 1 < argc) o.runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--cap" && i + 1 < argc) o.cap_mb = std::atol(argv[++i]);
    else if (a == "--call" && i + 1 < argc) o.calls.push_back(argv[++i]);
    else if (a == "--read" && i + 1 < argc) o.reads.push_back(argv[++i]);
    else if (a == "--sizes" && i + 1 < argc) {
      // A given list replaces the default sizes, whereas --call and --read add one entry each time
      // they appear.
      o.sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) o.sizes.push_back(std::atoi(n.c_str()));
    }
    else {
      std::fprintf(stderr, "usage: %s [decode|stream|all] [--shell PATH] [--runs N] [--sizes 16,64,...] [--cap MB] [--call COMMAND]\n", argv[0]);
      return 2;
    }
  }
  // Decoding gets at least 5 runs: --runs 3 is raised to 5, --runs 9 stays 9.
  if (o.what == "decode" || o.what == "all") bench_decode(std::max(o.runs, 5));
  if (o.what == "stream" || o.what == "all") bench_stream(o);
  return 0;
}
