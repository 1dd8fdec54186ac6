// Packages: how fast a package streams from the catalogue page into the
// shell, beside the floors of the same web view, the shell's peak memory for
// two package sizes, and the chunk decoder beside GLib's.
//
//   bench-packages [decode|stream|all] [--shell PATH] [--bare PATH] [--runs N]
//
// Run it under a display and a session bus of its own (bench/run.sh does).
#include <glib.h>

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

struct Options {
  std::string what = "all";
  std::string shell = BENCH_SHELL_PROGRAM;
  std::string bare = BENCH_BARE_PROGRAM;
  int runs = 3;
};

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
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string chunk(text);
  g_free(text);
  const int per_run = 50;
  std::vector<double> ours, glib;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < per_run; ++i) {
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
    double mb = chunk.size() * per_run / 1e6;
    ours.push_back(mb / std::chrono::duration<double>(t1 - t0).count());
    glib.push_back(mb / std::chrono::duration<double>(t2 - t1).count());
  }
  double a = bench::quantile(ours, 0.5), b = bench::quantile(glib, 0.5);
  std::printf("decode_base64 on %.2f MB chunks (MB of base64 text per second, median of %d runs of %d chunks):\n",
              chunk.size() / 1e6, runs, per_run);
  std::printf("  decode_base64     %8.0f MB/s\n  g_base64_decode   %8.0f MB/s\n  ratio             %8.2fx\n\n", a, b,
              a / b);
}

// ---- stream ----

class Results {
 public:
  void put(const std::string& name, std::string body) {
    {
      std::lock_guard lock(mutex_);
      results_[name] = std::move(body);
    }
    changed_.notify_all();
  }
  std::optional<std::string> wait(const std::string& name, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return results_.count(name) > 0; })) return std::nullopt;
    std::string out = results_[name];
    results_.erase(name);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> results_;
};

// The catalogue page: "?install=N" installs the N MiB package through the
// section; "?encode=N" fetches it and only turns each 2 MiB flush into base64
// text, as the section does. Both report the milliseconds taken.
const char* kCataloguePage = R"HTML(<!doctype html><html><head><script>
var q = new URLSearchParams(location.search);
function done(ms) { fetch('/result?name=' + q.get('name'), { method: 'POST', body: String(ms) }); }
var t0 = performance.now();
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
} else if (q.get('encode')) {
  fetch('/pkg/Vamro-Bench.AppImage?mib=' + q.get('encode')).then(function (response) {
    var reader = response.body.getReader(), buffer = [], buffered = 0, texts = 0, pending = null;
    function flush() {
      if (!buffered) return;
      var bytes = new Uint8Array(buffered), at = 0;
      for (var i = 0; i < buffer.length; i++) { bytes.set(buffer[i], at); at += buffer[i].length; }
      buffer = []; buffered = 0;
      var parts = [];
      for (i = 0; i < bytes.length; i += 32768) parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)));
      pending = btoa(parts.join(''));
      texts += pending.length;
    }
    function pump() {
      return reader.read().then(function (s) {
        if (s.done) { flush(); return; }
        buffer.push(s.value); buffered += s.value.length;
        if (buffered >= 2097152) flush();
        if (q.get('call') && pending) { var t = pending; pending = null; return window.__VM_API__.core.invoke(q.get('call'), { data: t }).then(pump, pump); }
        return pump();
      });
    }
    return pump().then(function () { done(performance.now() - t0); });
  });
}
</script></head><body></body></html>)HTML";

// The bare program's page: the same 2.8 MB texts, one round trip each,
// through its raw reply handler.
const char* kRawPage = R"HTML(<!doctype html><html><head><script>
var q = new URLSearchParams(location.search);
var count = Number(q.get('chunks')), size = Number(q.get('chars'));
var text = new Array(size + 1).join('Q');
var t0 = performance.now();
(function next(i) {
  if (i === count) return fetch('/result?name=' + q.get('name'), { method: 'POST', body: String(performance.now() - t0) });
  window.webkit.messageHandlers.bench.postMessage(text + i).then(function () { next(i + 1); });
})(0);
</script></head><body></body></html>)HTML";

struct Launch {
  std::unique_ptr<bench::SessionDirs> dirs;
  std::unique_ptr<bench::Launched> program;
};

bench::Outcome<Launch> start(const std::string& program, const std::string& url,
                             const std::vector<std::string>& extra_args) {
  auto dirs = bench::SessionDirs::make();
  if (!dirs) return bench::failure(dirs.error());
  fs::create_directory((*dirs)->root() / "tmp");
  std::vector<std::string> env = (*dirs)->environment();
  env.push_back("TMPDIR=" + ((*dirs)->root() / "tmp").string());
  std::vector<std::string> argv{program, url};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  auto launched = bench::Launched::start(argv, env, (*dirs)->log_file());
  if (!launched) return bench::failure(launched.error());
  return Launch{std::move(*dirs), std::move(*launched)};
}

long peak_rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::stringstream s;
  s << in.rdbuf();
  return bench::kb_field(s.str(), "VmHWM").value_or(-1);
}

void bench_stream(const Options& o) {
  vamro::testing::HttpsServer server;
  Results results;
  std::map<int, std::shared_ptr<const std::string>> packages;
  for (int mib : {16, 64}) packages[mib] = std::make_shared<const std::string>(random_bytes(mib * kMiB));
  server.route("/app/sanvek-desktop", [](const vamro::testing::Request&) {
    vamro::testing::Response r;
    r.content_type = "text/html";
    r.body = kCataloguePage;
    return r;
  });
  server.route("/raw", [](const vamro::testing::Request&) {
    vamro::testing::Response r;
    r.content_type = "text/html";
    r.body = kRawPage;
    return r;
  });
  server.route("/pkg/Vamro-Bench.AppImage", [&](const vamro::testing::Request& req) {
    vamro::testing::Response r;
    r.content_type = "application/octet-stream";
    r.body = *packages.at(std::stoi(req.query.substr(req.query.find('=') + 1)));
    return r;
  });
  server.route("/result", [&](const vamro::testing::Request& req) {
    results.put(req.query.substr(req.query.find('=') + 1), req.body);
    return vamro::testing::Response{};
  });
  auto page = [&](const std::string& path, const std::string& query) {
    return server.base(kHost) + path + "?" + query;
  };

  int next = 0;
  auto one = [&](const std::string& program, const std::string& url_without_name,
                 const std::vector<std::string>& extra, long* peak) -> std::optional<double> {
    std::string name = std::to_string(++next);
    auto run = start(program, url_without_name + "&name=" + name, extra);
    if (!run) {
      std::fprintf(stderr, "bench-packages: %s\n", run.error().c_str());
      return std::nullopt;
    }
    auto answer = results.wait(name, 120s);
    if (peak) *peak = peak_rss_kb(run->program->pid());
    if (!answer || answer->rfind("failed", 0) == 0) {
      std::fprintf(stderr, "bench-packages: run %s: %s\n%s\n", name.c_str(), answer ? answer->c_str() : "no result",
                   bench::tail_of(run->dirs->log_file(), 10).c_str());
      return std::nullopt;
    }
    return std::stod(*answer);
  };

  std::printf("Stream: a package from the local fixture service through the install section into ~/Applications\n"
              "(MB of package per second, median of %d runs; the shell's peak resident memory, VmHWM, of its\n"
              "own process after the install):\n", o.runs);
  std::map<int, long> peaks;
  for (int mib : {16, 64}) {
    std::vector<double> rates;
    long peak_max = 0;
    for (int r = 0; r < o.runs; ++r) {
      long peak = 0;
      auto ms = one(o.shell, page("/app/sanvek-desktop", "install=" + std::to_string(mib)), {}, &peak);
      if (!ms) continue;
      rates.push_back(mib * kMiB / 1e6 / (*ms / 1000));
      peak_max = std::max(peak_max, peak);
    }
    if (rates.empty()) continue;
    std::printf("  %2d MiB install     %8.1f MB/s   peak RSS %6.1f MB\n", mib, bench::quantile(rates, 0.5), peak_max / 1024.0);
    peaks[mib] = peak_max;
  }
  if (peaks.size() == 2) {
    std::printf("  peak RSS, 64 MiB minus 16 MiB: %+.1f MB\n", (peaks[64] - peaks[16]) / 1024.0);
  }

  std::printf("Floors for 64 MiB in the same web view:\n");
  std::vector<double> enc;
  long enc_peak = 0;
  for (int r = 0; r < o.runs; ++r) {
    long peak = 0;
    if (auto ms = one(o.shell, page("/app/sanvek-desktop", "encode=64&x=1"), {}, &peak)) {
      enc.push_back(64 * kMiB / 1e6 / (*ms / 1000));
    }
    enc_peak = std::max(enc_peak, peak);
  }
  if (!enc.empty()) {
    std::printf("  fetch + the section's byte-to-text and base64 steps   %8.1f MB/s   peak RSS %6.1f MB\n",
                bench::quantile(enc, 0.5), enc_peak / 1024.0);
  }
  // The same texts handed to a command that ignores them: the invoke channel
  // alone, without the slot.
  for (int mib : {16, 64}) {
    std::vector<double> rates;
    long peak_max = 0;
    for (int r = 0; r < o.runs; ++r) {
      long peak = 0;
      auto ms = one(o.shell, page("/app/sanvek-desktop", "encode=" + std::to_string(mib) + "&call=vamro_app_ready"), {},
                    &peak);
      if (ms) rates.push_back(mib * kMiB / 1e6 / (*ms / 1000));
      peak_max = std::max(peak_max, peak);
    }
    if (!rates.empty()) {
      std::printf("  %2d MiB: the same plus each text through the shell's invoke to a command that ignores it   %8.1f MB/s"
                  "   peak RSS %6.1f MB\n", mib, bench::quantile(rates, 0.5), peak_max / 1024.0);
    }
  }
  // Flushes of 2 MiB: texts of 2,796,204 characters, 8 for 16 MiB, 32 for 64 MiB.
  const size_t chars = (2 * kMiB + 2) / 3 * 4;
  for (size_t chunks : {8, 32}) {
    std::vector<double> raw;
    long peak_max = 0;
    for (int r = 0; r < o.runs; ++r) {
      long peak = 0;
      auto ms = one(o.bare, page("/raw", "chunks=" + std::to_string(chunks) + "&chars=" + std::to_string(chars)),
                    {"--cert", vamro::testing::test_cert_file()}, &peak);
      if (ms) raw.push_back(chunks * 2 * kMiB / 1e6 / (*ms / 1000));
      peak_max = std::max(peak_max, peak);
    }
    if (!raw.empty()) {
      std::printf("  raw round trips of %2zu texts of 2.8 MB (bare WebKitGTK reply handler)   %8.1f MB/s of package"
                  "   peak RSS %6.1f MB\n", chunks, bench::quantile(raw, 0.5), peak_max / 1024.0);
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "decode" || a == "stream" || a == "all") o.what = a;
    else if (a == "--shell" && i + 1 < argc) o.shell = argv[++i];
    else if (a == "--bare" && i + 1 < argc) o.bare = argv[++i];
    else if (a == "--runs" && i + 1 < argc) o.runs = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [decode|stream|all] [--shell PATH] [--bare PATH] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  if (o.what == "decode" || o.what == "all") bench_decode(std::max(o.runs, 5));
  if (o.what == "stream" || o.what == "all") bench_stream(o);
  return 0;
}
