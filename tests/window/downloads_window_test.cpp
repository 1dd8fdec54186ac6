// Packages and self-update through the real program under Xvfb: the page
// commands with real files in a private HOME and TMPDIR, the install section
// of the bridge script against the local HTTPS fixture service, and the
// self-update that ends the run. pkexec, xdg-open and the installers are
// recording stubs first on PATH.
#include <sys/stat.h>

#include <set>
#include <thread>

#include "harness.hpp"
#include "scratch.hpp"

namespace vamro::testing {
namespace {

const std::string kCatalogue = "/app/sanvek-desktop";

class Packages : public ::testing::Test {
 protected:
  Scratch scratch;
  HttpsServer server;

  void SetUp() override {
    scratch.stub("pkexec");
    scratch.stub("xdg-open");
  }

  std::string at(const std::string& path) const { return server.base("app.vamro.localhost") + path; }

  std::unique_ptr<Program> start(const std::string& path) {
    std::string env_path = scratch.stubs().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    return std::make_unique<Program>(VAMRO_TEST_PROGRAM, std::vector<std::string>{at(path)},
                                     std::map<std::string, std::string>{{"TMPDIR", scratch.tmp().string()},
                                                                        {"PATH", env_path}},
                                     scratch.home().string());
  }

  Json report(const std::string& name, std::chrono::milliseconds timeout = 60s) {
    auto r = wait_report(server, name, timeout);
    if (!r) ADD_FAILURE() << "no report " << name;
    return r.value_or(Json());
  }

  // Waits for a condition on the file system, which the program changes.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

// A shell script that records that it ran, with its arguments, then padding.
std::string recording_program(const fs::path& log, const std::string& name, size_t padding = 0) {
  std::string text = "#!/bin/sh\nprintf '%s\\n' ran \"$@\" > '" + (log / name).string() + ".tmp'\nmv '" +
                     (log / name).string() + ".tmp' '" + (log / name).string() + "'\nexit 0\n";
  std::string pad;
  for (size_t i = 0; pad.size() < padding; ++i) pad += "# padding line " + std::to_string(i) + "\n";
  return text + pad;
}

std::string b64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += abc[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16 | (rest > 1 ? uint8_t(bytes[i + 1]) << 8 : 0);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    if (rest > 1) out += abc[(v >> 6) & 63];
  }
  return out;
}

TEST_F(Packages, CommandsAnswerWithRealFiles) {
  std::string launched = recording_program(scratch.log(), "launched");
  server.route("/app/verdanello", [&](const Request&) {
    return html(page(R"JS(
      var data = )JS" + Json(b64(launched)).dump() + R"JS(;
      var huge = new Array(3 << 20).join('*');
      var steps = [
        ['vamro_sanvek_installed', {}],
        ['vamro_sanvek_install', {}],
        ['vamro_sanvek_chunk', { data: 'QUJD' }],
        ['vamro_sanvek_begin', {}],
        ['vamro_sanvek_begin', { filename: null }],
        ['vamro_sanvek_begin', { filename: 7 }],
        ['vamro_sanvek_begin', { filename: 'a.deb', total: -1 }],
        ['vamro_sanvek_begin', { filename: 'a.deb', total: 1.5 }],
        ['vamro_sanvek_begin', { filename: 'a.deb', total: '3' }],
        ['vamro_sanvek_begin', new Uint8Array([1, 2])],
        ['vamro_sanvek_begin', { filename: 'notes.txt' }],
        ['vamro_sanvek_begin', { filename: '../../etc/x.deb', total: null }],
        ['vamro_sanvek_chunk', {}],
        ['vamro_sanvek_chunk', { data: null }],
        ['vamro_sanvek_chunk', { data: [1] }],
        ['vamro_sanvek_chunk', { data: huge }],
        ['vamro_sanvek_chunk', { data: 'QUJD' }],
        ['vamro_sanvek_install', { kind: 3 }],
        ['vamro_sanvek_install', { kind: null }],
        ['vamro_sanvek_install', {}],
        ['vamro_sanvek_begin', { filename: 'Vamro-Notes-1.0.AppImage', total: data.length * 3 / 4 | 0 }],
        ['vamro_sanvek_chunk', { data: data }],
        ['vamro_sanvek_install', { kind: null }],
        ['vamro_sanvek_begin', { filename: 'Setup.exe' }],
        ['vamro_sanvek_chunk', { data: 'TVo=' }],
        ['vamro_sanvek_install', {}],
        ['vamro_sanvek_cancel', {}],
        ['vamro_sanvek_cancel', 'not an object'],
        ['vamro_sanvek_installed', {}],
        ['vamro_sanvek_launch', {}],
        ['vamro_sanvek_launch', { path: null }],
        ['vamro_sanvek_launch', { path: '/bin/true' }],
        ['vamro_sanvek_launch', { path: '/nowhere/vamro-thing' }],
        ['vamro_update_begin', { filename: 'x.exe', total: -2 }],
        ['vamro_update_chunk', { data: null }],
        ['vamro_update_install', {}],
      ];
      var answers = [];
      function next(i) {
        if (i === steps.length) return report('answers', answers);
        return call(steps[i][0], steps[i][1]).then(function (a) { answers.push(a); return next(i + 1); });
      }
      next(0);
    )JS"));
  });
  write_text(scratch.log() / "pkexec.exit", "100");
  auto shell = start("/app/verdanello");
  Json a = report("answers");
  ASSERT_TRUE(a.is_array());
  ASSERT_EQ(a.size(), 36u) << a;
  const std::string sanvek = scratch.sanvek().string();
  const std::string apps = scratch.apps().string();
  auto err = [](const std::string& text) { return Json({{"err", text}}); };
  auto ok = [](const Json& value) { return Json({{"ok", value}}); };
  const Json expected[] = {
      ok(Json::array()),
      err("no download in progress"),
      err("no download in progress"),
      err("invalid args `filename` for command `vamro_sanvek_begin`: missing required key"),
      err("invalid args `filename` for command `vamro_sanvek_begin`: missing required key"),
      err("invalid args `filename` for command `vamro_sanvek_begin`: invalid type: an integer, expected a string"),
      err("invalid args `total` for command `vamro_sanvek_begin`: invalid type: an integer, expected an unsigned integer from 0 to 2^64-1"),
      err("invalid args `total` for command `vamro_sanvek_begin`: invalid type: a floating-point number, expected an unsigned integer from 0 to 2^64-1"),
      err("invalid args `total` for command `vamro_sanvek_begin`: invalid type: a string, expected an unsigned integer from 0 to 2^64-1"),
      err("invalid args `filename` for command `vamro_sanvek_begin`: the arguments are a raw body, not a JSON object"),
      err("unsupported installer kind"),
      ok(sanvek + "/x.deb"),
      err("invalid args `data` for command `vamro_sanvek_chunk`: missing required key"),
      err("invalid args `data` for command `vamro_sanvek_chunk`: missing required key"),
      err("invalid args `data` for command `vamro_sanvek_chunk`: invalid type: an array, expected a string"),
      err("bad base64"),
      ok(3),
      err("invalid args `kind` for command `vamro_sanvek_install`: invalid type: an integer, expected a string"),
      ok(Json({{"exit", 100}})),
      err("no download in progress"),
      ok(sanvek + "/Vamro-Notes-1.0.AppImage"),
      ok(launched.size()),
      ok(Json({{"exit", 0}, {"path", apps + "/Vamro-Notes-1.0.AppImage"}})),
      ok(sanvek + "/Setup.exe"),
      ok(2),
      err("unknown package kind"),
      ok(nullptr),
      ok(nullptr),
      ok(Json::array({Json({{"key", "Vamro-Notes-1.0.AppImage"},
                            {"location", apps + "/Vamro-Notes-1.0.AppImage"},
                            {"name", "Vamro-Notes-1.0"},
                            {"version", "1.0"}})})),
      err("invalid args `path` for command `vamro_sanvek_launch`: missing required key"),
      err("invalid args `path` for command `vamro_sanvek_launch`: missing required key"),
      err("not a Vamro program"),
      err("not installed"),
      err("invalid args `total` for command `vamro_update_begin`: invalid type: an integer, expected an unsigned integer from 0 to 2^64-1"),
      err("invalid args `data` for command `vamro_update_chunk`: missing required key"),
      err("no download in progress"),
  };
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(a[i], expected[i]) << "step " << i;

  // The .deb went to the privilege prompt and is gone; the .exe stays.
  EXPECT_EQ(scratch.args_of("pkexec"), "apt-get\ninstall\n-y\n" + sanvek + "/x.deb\n");
  EXPECT_FALSE(fs::exists(scratch.sanvek() / "x.deb"));
  EXPECT_TRUE(fs::exists(scratch.sanvek() / "Setup.exe"));
  EXPECT_EQ(mode_of(scratch.apps() / "Vamro-Notes-1.0.AppImage"), 0755u);
  EXPECT_EQ(mode_of(scratch.sanvek()), 0700u);
  // Nothing was written outside the two directories and ~/Applications.
  for (const auto& entry : fs::directory_iterator(scratch.tmp())) {
    EXPECT_TRUE(entry.path() == scratch.sanvek()) << entry.path();
  }
  EXPECT_FALSE(fs::exists(scratch.root() / "etc"));
}

TEST_F(Packages, LaunchStartsAnInstalledProgramWithoutWaiting) {
  fs::create_directories(scratch.apps() / "vamro tools");
  fs::path program = scratch.apps() / "vamro tools" / "Notes.AppImage";
  write_text(program, recording_program(scratch.log(), "launched") , fs::perms(0755));
  write_text(scratch.apps() / "Plain.AppImage", "#!/bin/sh\n", fs::perms(0755));
  server.route("/app/verdanello", [&](const Request&) {
    return html(page("Promise.all([call('vamro_sanvek_launch', { path: " + Json("\"" + program.string() + "\"").dump() +
                     " }), call('vamro_sanvek_launch', { path: " + Json((scratch.apps() / "Plain.AppImage").string()).dump() +
                     " }), call('vamro_sanvek_launch', { path: " +
                     Json((scratch.apps() / "VAMRO-gone.AppImage").string()).dump() +
                     " })]).then(function (a) { report('launch', a); });"));
  });
  auto shell = start("/app/verdanello");
  Json a = report("launch");
  EXPECT_EQ(a, Json::parse(R"([{"ok":null},{"err":"not a Vamro program"},{"err":"not installed"}])"));
  EXPECT_TRUE(eventually([&] { return fs::exists(scratch.log() / "launched"); }));
  EXPECT_EQ(read_text(scratch.log() / "launched"), "ran\n");
}


// The catalogue page's side of the protocol: it records every reply, sends
// requests and waits for the states it expects.
const char* kCatalogueScript = R"JS(
var replies = [];
window.addEventListener('message', function (e) {
  if (e.source === window && e.data && e.data.vamroSanvekReply === 1) replies.push(e.data);
});
function send(message) { message.vamroSanvek = 1; window.postMessage(message, '/'); }
function until(test) {
  return new Promise(function (resolve) {
    (function check() {
      for (var i = 0; i < replies.length; i++) if (test(replies[i])) return resolve(replies[i]);
      setTimeout(check, 20);
    })();
  });
}
function finished(key) {
  return until(function (r) {
    return r.op === 'state' && r.key === key && ['installed', 'failed', 'cancelled'].indexOf(r.state) >= 0;
  });
}
function of(key) { return replies.filter(function (r) { return r.key === key; }); }
function install(key, url, size, kind) {
  send({ op: 'install', key: key, url: url, size: size, kind: kind });
  return finished(key).then(function () { return report(key, of(key)); });
}
)JS";

Response package_file(std::string body, bool with_length = true) {
  Response r;
  r.content_type = "application/octet-stream";
  r.body = std::move(body);
  if (!with_length) r.headers.push_back({"Transfer-Encoding", "chunked"});
  return r;
}

// States and progress of one job, without the varying progress figures.
std::vector<std::string> states_of(const Json& replies) {
  std::vector<std::string> out;
  for (const auto& r : replies) {
    if (r["op"] == "state") out.push_back(r["state"].get<std::string>());
  }
  return out;
}

TEST_F(Packages, TheCatalogueInstallsThroughTheBridge) {
  // A 5 MiB program: three chunks of 2 MiB or more, the last one smaller.
  const std::string tool = recording_program(scratch.log(), "tool-ran", 5 << 20);
  // Long enough, most runs, for progress before the end.
  const std::string small = recording_program(scratch.log(), "small-ran", 8 << 20);
  std::string short_file(20000 - 5000, 'x');
  server.route("/files/Vamro-Tool-1.2.3.AppImage", [&](const Request&) { return package_file(tool); });
  // The fixture sees the path as the page's web view sent it.
  for (const char* path : {"/files/pkg%20one.AppImage", "/files/pkg one.AppImage"}) {
    server.route(path, [&](const Request&) { return package_file(small, false); });
  }
  server.route("/files/short.AppImage", [&](const Request&) { return package_file(short_file); });
  server.route("/files/broken.deb", [&](const Request&) {
    Response r = package_file("no");
    r.status = 500;
    return r;
  });
  server.route("/files/tool.deb", [&](const Request&) { return package_file("debian package"); });
  server.route("/files/stall.AppImage", [&](const Request&) {
    Response r = package_file(std::string(100000, 'y'));
    r.stall = Response::Stall::body;
    return r;
  });
  // The page asks this before it cancels: the shell has begun the download.
  server.route("/begun", [&](const Request&) {
    return html(fs::exists(scratch.sanvek() / "stall.AppImage") ? "yes" : "no");
  });
  server.route("/length", [&](const Request&) { return package_file("x", false); });
  server.route(kCatalogue, [&](const Request&) {
    return html(page(std::string(kCatalogueScript) + R"JS(
      document.cookie = 'session=s3cret; path=/';
      var files = location.origin + '/files/';
      var hello = until(function (r) { return r.op === 'hello'; });
      hello.then(function (h) { return report('hello', h); })
      .then(function () { return fetch('/length'); })
      .then(function (r) { return report('length', r.headers.get('Content-Length')); })
      .then(function () { return install('tool', files + 'Vamro-Tool-1.2.3.AppImage', )JS" +
                     std::to_string(tool.size()) + R"JS(); })
      .then(function () { return install('nolength', files + 'pkg%20one.AppImage'); })
      .then(function () { return install('http', files.replace('https:', 'http:') + 'x.deb'); })
      .then(function () { return install('foreign', 'https://foreign.localhost:' + location.port + '/files/x.deb'); })
      .then(function () { return install('lookalike', 'https://vamro.localhost.foreign.localhost/files/x.deb'); })
      .then(function () {
        return install('query', 'https://foreign.localhost:' + location.port + '/files/x.deb?from=https://vamro.localhost/');
      })
      .then(function () { return install('broken', files + 'broken.deb'); })
      .then(function () { return install('badname', files + 'pkg%zz.deb'); })
      .then(function () { return install('short', files + 'short.AppImage', 20000); })
      .then(function () { return install('deb', files + 'tool.deb', 0, 'deb'); })
      .then(function () {
        send({ op: 'cancel', key: 'nobody' });
        send({ op: 'install', key: 'stall', url: files + 'stall.AppImage' });
        return (function ask() {
          return fetch('/begun').then(function (r) { return r.text(); }).then(function (t) {
            if (t.indexOf('yes') < 0) return new Promise(function (r) { setTimeout(r, 20); }).then(ask);
          });
        })();
      })
      .then(function () { send({ op: 'cancel', key: 'stall' }); return finished('stall'); })
      .then(function () { return report('stall', of('stall')); })
      .then(function () { send({ op: 'installed', id: 7 }); return until(function (r) { return r.op === 'installed'; }); })
      .then(function (r) { return report('installed', r); })
      .then(function () {
        send({ op: 'launch', id: 8, path: '"' + )JS" + Json((scratch.apps() / "Vamro-Tool-1.2.3.AppImage").string()).dump() + R"JS( + '"' });
        send({ op: 'launch', id: 9, path: '/bin/true' });
        send({ op: 'launch', id: 10 });
        return Promise.all([8, 9, 10].map(function (id) {
          return until(function (r) { return r.op === 'launched' && r.id === id; });
        }));
      })
      .then(function (r) { return report('launched', r); });
    )JS"));
  });
  write_text(scratch.log() / "pkexec.exit", "100");
  auto shell = start(kCatalogue);

  EXPECT_EQ(report("hello"), Json::parse(R"({"vamroSanvekReply":1,"op":"hello","ok":true})"));
  EXPECT_EQ(report("length"), Json());  // the fixture can answer without a length

  // With a length: states in order, progress along the way, final progress.
  Json t = report("tool");
  ASSERT_TRUE(t.is_array() && !t.empty());
  EXPECT_EQ(states_of(t), (std::vector<std::string>{"downloading", "verifying", "installing", "installed"})) << t;
  const std::string installed = (scratch.apps() / "Vamro-Tool-1.2.3.AppImage").string();
  EXPECT_EQ(t.back(), Json({{"vamroSanvekReply", 1}, {"op", "state"}, {"key", "tool"}, {"state", "installed"}, {"path", installed}}));
  Json final_progress;
  for (const auto& r : t) {
    if (r["op"] == "progress") {
      EXPECT_EQ(r["total"], tool.size());
      final_progress = r;
    }
  }
  EXPECT_EQ(final_progress["received"], tool.size());
  EXPECT_EQ(final_progress["rate"], 0);
  EXPECT_EQ(read_text(installed), tool);
  EXPECT_EQ(mode_of(installed), 0755u);
  auto fetched = server.wait_for([](const Request& r) { return r.path == "/files/Vamro-Tool-1.2.3.AppImage"; }, 1s);
  ASSERT_TRUE(fetched);
  EXPECT_NE(fetched->headers["cookie"].find("session=s3cret"), std::string::npos);
  // In 4 MiB ranges, so that the web process never holds more of it than
  // that; of several, the last is a mebibyte.
  std::vector<std::string> ranges;
  for (const auto& r : server.requests()) {
    if (r.path == "/files/Vamro-Tool-1.2.3.AppImage") ranges.push_back(r.headers.count("range") ? r.headers.at("range") : "");
  }
  const std::string tail = std::to_string(tool.size() - 1048576);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-4194303", "bytes=4194304-" + std::to_string(tool.size() - 1048576 - 1),
                                              "bytes=" + tail + "-" + std::to_string(tool.size() - 1)}));

  // Without a length or a catalogue size: total 0 until the final progress.
  Json n = report("nolength");
  ASSERT_TRUE(n.is_array() && !n.empty());
  EXPECT_EQ(states_of(n).back(), "installed") << n;
  for (size_t i = 0; i + 1 < n.size(); ++i) {
    if (n[i]["op"] != "progress") continue;
    bool last = n[i + 1]["op"] == "state";
    EXPECT_EQ(n[i]["total"], last ? small.size() : 0u) << n[i];
  }
  EXPECT_EQ(read_text(scratch.apps() / "pkgone.AppImage"), small);

  for (const char* key : {"http", "foreign", "lookalike", "query"}) {
    Json r = report(key);
    EXPECT_EQ(r, Json::array({Json({{"vamroSanvekReply", 1}, {"op", "state"}, {"key", key}, {"state", "failed"},
                                    {"reason", "not a Vamro address"}})}));
  }
  for (const auto& r : server.requests()) EXPECT_EQ(r.path.find("x.deb"), std::string::npos) << r.path;

  Json b = report("broken");
  EXPECT_EQ(b.back()["reason"], "download 500");
  EXPECT_EQ(states_of(b), (std::vector<std::string>{"downloading", "failed"}));

  // A name that cannot be percent-decoded fails before anything is fetched.
  Json bad = report("badname");
  EXPECT_EQ(states_of(bad), (std::vector<std::string>{"failed"})) << bad;
  EXPECT_FALSE(server.wait_for([](const Request& r) { return r.path.find("pkg") != std::string::npos && r.path.find(".deb") != std::string::npos; }, 0ms));

  Json s = report("short");
  EXPECT_EQ(states_of(s), (std::vector<std::string>{"downloading", "verifying", "failed"}));
  EXPECT_EQ(s.back()["reason"], "size differs from the catalogue");
  EXPECT_TRUE(eventually([&] { return !fs::exists(scratch.sanvek() / "short.AppImage"); }));

  Json d = report("deb");
  EXPECT_EQ(d.back()["reason"], "installer exit 100");
  EXPECT_EQ(scratch.args_of("pkexec"), "apt-get\ninstall\n-y\n" + (scratch.sanvek() / "tool.deb").string() + "\n");

  Json c = report("stall");
  EXPECT_EQ(states_of(c), (std::vector<std::string>{"downloading", "cancelled"})) << c;
  EXPECT_TRUE(eventually([&] { return !fs::exists(scratch.sanvek() / "stall.AppImage"); }));

  Json list = report("installed");
  EXPECT_EQ(list["id"], 7);
  std::set<std::string> keys;
  for (const auto& app : list["apps"]) keys.insert(app["key"].get<std::string>());
  EXPECT_EQ(keys, (std::set<std::string>{"Vamro-Tool-1.2.3.AppImage", "pkgone.AppImage"}));

  Json l = report("launched");
  EXPECT_EQ(l, Json::parse(R"([{"vamroSanvekReply":1,"op":"launched","id":8},
    {"vamroSanvekReply":1,"op":"launched","id":9,"error":"not a Vamro program"},
    {"vamroSanvekReply":1,"op":"launched","id":10,"error":"not a Vamro program"}])"));
  EXPECT_TRUE(eventually([&] { return fs::exists(scratch.log() / "tool-ran"); }));
}

// A download may differ from the catalogue's size by a few bytes, either way.
TEST_F(Packages, TheCatalogueSizeToleratesAFewBytes) {
  struct Case {
    std::string key;
    long over;  // bytes the file has beyond the catalogue's size
    std::vector<std::string> states;
    std::string reason;
  } cases[] = {
      {"within", 4096, {"downloading", "verifying", "installing", "installed"}, ""},
      {"beyond", 4097, {"downloading", "verifying", "failed"}, "size differs from the catalogue"},
  };
  const std::string file = recording_program(scratch.log(), "sized", 20000);
  std::string chain = "Promise.resolve()";
  for (const auto& c : cases) {
    server.route("/files/" + c.key + ".AppImage", [&](const Request&) { return package_file(file); });
    chain += ".then(function () { return install('" + c.key + "', location.origin + '/files/" + c.key + ".AppImage', " +
             std::to_string(long(file.size()) - c.over) + "); })";
  }
  server.route(kCatalogue, [&](const Request&) { return html(page(std::string(kCatalogueScript) + chain + ";")); });
  auto shell = start(kCatalogue);
  for (const auto& c : cases) {
    Json r = report(c.key);
    ASSERT_TRUE(r.is_array() && !r.empty()) << c.key;
    EXPECT_EQ(states_of(r), c.states) << c.key << ": " << r;
    EXPECT_EQ(r.back().value("reason", ""), c.reason) << c.key;
  }
}

// Pages elsewhere get no section; frames and look-alike markers are ignored.
TEST_F(Packages, OnlyTheCatalogueAndItsOwnWindowAreAnswered) {
  // Two markers after a request: a reply to it would have come before the second.
  const std::string probe = R"JS(
    var seen = [];
    window.addEventListener('message', function (e) {
      if (e.data === 'marker-1') return window.postMessage('marker-2', '/');
      if (e.data === 'marker-2') return report(location.pathname.replace(/\//g, '_'), seen);
      if (e.data === 'frame-done') return window.postMessage('marker-1', '/');
      seen.push(e.data);
    });
  )JS";
  server.route("/app/other", [&](const Request&) {
    return html(page(probe + "window.postMessage({ vamroSanvek: 1, op: 'hello' }, '/'); window.postMessage('marker-1', '/');"));
  });
  server.route(kCatalogue + "/inner", [&](const Request&) {
    return html(page(probe + R"JS(
      // The activation hello arrives first.
      window.postMessage({ vamroSanvek: '1', op: 'hello' }, '/');
      window.postMessage({ vamroSanvek: 2, op: 'hello' }, '/');
      window.postMessage('not an object', '/');
    )JS", "<iframe src=\"/frame\"></iframe>"));
  });
  server.route("/frame", [&](const Request&) {
    return html(page("parent.postMessage({ vamroSanvek: 1, op: 'hello' }, '*');"
                     "parent.postMessage({ vamroSanvek: 1, op: 'installed', id: 1 }, '*');"
                     "parent.postMessage('frame-done', '*');"));
  });
  {
    auto shell = start("/app/other");
    EXPECT_EQ(report("_app_other"), Json::parse(R"([{"vamroSanvek":1,"op":"hello"}])"));
  }
  auto shell = start(kCatalogue + "/inner");
  EXPECT_EQ(report("_app_sanvek-desktop_inner"),
            Json::parse(R"([{"vamroSanvekReply":1,"op":"hello","ok":true},{"vamroSanvek":"1","op":"hello"},
                            {"vamroSanvek":2,"op":"hello"},"not an object",
                            {"vamroSanvek":1,"op":"hello"},{"vamroSanvek":1,"op":"installed","id":1}])"));
}


// A page of the platform streams a new installer of the shell and starts it:
// progress events in order, the refusals, then the run ends with code 0
// about 0.9 s after the answer.
class SelfUpdate : public Packages {
 protected:
  struct Run {
    Json report;
    std::optional<int> status;
    double seconds_to_exit = 0;  // from the last answer on the page's clock
  };

  Run run(const std::string& name, const std::string& installer) {
    std::string data = b64(installer);
    size_t half = data.size() / 8 * 4;
    server.route("/app/update", [=](const Request&) {
      return html(page(R"JS(
        var events = [], answers = [];
        var name = )JS" + Json(name).dump() + R"JS(, size = )JS" + std::to_string(installer.size()) + R"JS(;
        var first = )JS" + Json(data.substr(0, half)).dump() + R"JS(, rest = )JS" + Json(data.substr(half)).dump() + R"JS(;
        function step(command, args) {
          return call(command, args).then(function (a) { answers.push(a); });
        }
        function eventsUpTo(n) {
          return new Promise(function (resolve) {
            (function check() { if (events.length >= n) resolve(); else setTimeout(check, 20); })();
          });
        }
        window.__VM_API__.event.listen('vamro://update-progress', function (e) { events.push(e.payload); })
        .then(function () { return step('vamro_update_begin', { filename: 'Setup-1.EXE' }); })
        .then(function () { return step('vamro_update_chunk', { data: 'IyEvYmluL3NoCg==' }); })
        .then(function () { return step('vamro_update_install'); })
        .then(function () { return step('vamro_update_begin', { filename: name, total: size + 2 }); })
        .then(function () { return step('vamro_update_install'); })
        .then(function () { return step('vamro_update_chunk', { data: first }); })
        .then(function () { return step('vamro_update_chunk', { data: rest }); })
        .then(function () { return step('vamro_update_install'); })
        .then(function () { return step('vamro_update_begin', { filename: name, total: null }); })
        .then(function () { return step('vamro_update_chunk', { data: first }); })
        .then(function () { return step('vamro_update_chunk', { data: rest }); })
        .then(function () { return eventsUpTo(5); })
        .then(function () { return step('vamro_update_install'); })
        .then(function () { return report('update', { answers: answers, events: events, answeredAt: Date.now() }); });
      )JS"));
    });
    auto shell = start("/app/update");
    Run r;
    r.report = report("update");
    r.status = shell->wait(20s);
    // The page's clock and this one are the same wall clock.
    auto ended = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    r.seconds_to_exit = (ended - r.report.value("answeredAt", 0.0)) / 1000;
    return r;
  }

  void check(const Run& r, const std::string& name, size_t size) {
    const std::string path = (scratch.update() / name).string();
    Json answers = r.report["answers"];
    ASSERT_EQ(answers.size(), 12u) << r.report;
    EXPECT_EQ(answers[0]["ok"], (scratch.update() / "Setup-1.EXE").string());
    EXPECT_EQ(answers[1]["ok"], 10);
    // A download that cannot run: the shell says so and keeps going.
    EXPECT_EQ(answers[2]["err"], "Failed to start installer: Permission denied");
    EXPECT_EQ(answers[3]["ok"], path);
    EXPECT_EQ(answers[4]["err"], "incomplete download");
    EXPECT_EQ(answers[7]["err"], "size mismatch");
    EXPECT_EQ(answers[11]["ok"], path);
    const size_t first = b64(std::string(size, 'x')).size() / 8 * 3;
    Json events = r.report["events"];
    ASSERT_EQ(events.size(), 5u) << events;
    EXPECT_EQ(events[0].dump(), R"({"percent":-1,"received":10,"total":0})");
    EXPECT_EQ(events[1]["received"], first);
    EXPECT_EQ(events[1]["total"], size + 2);
    EXPECT_EQ(events[2]["received"], size);
    EXPECT_EQ(events[2]["percent"], 100);  // rounded, at most 100
    EXPECT_EQ(events[3]["total"], 0);
    EXPECT_EQ(events[3]["percent"], -1);
    EXPECT_EQ(events[4]["received"], size);

    ASSERT_TRUE(r.status) << "the shell did not end";
    EXPECT_EQ(*r.status, 0);
    // From the page's answer to the end of the run: the 0.9 s wait, less
    // the moment the answer took to reach the page.
    EXPECT_GT(r.seconds_to_exit, 0.7);
    EXPECT_LT(r.seconds_to_exit, 5.0);
    // The update slot keeps its download.
    EXPECT_TRUE(fs::exists(path));
  }
};

TEST_F(SelfUpdate, AnExeStartsItselfWithTheSilentUpdateFlags) {
  // Made runnable beforehand: begin empties the file and keeps its mode.
  fs::create_directory(scratch.update());
  fs::permissions(scratch.update(), fs::perms(0700));
  const std::string installer = recording_program(scratch.log(), "installer", 2000);
  write_text(scratch.update() / "Setup-2.0.EXE", "", fs::perms(0755));
  Run r = run("Setup-2.0.EXE", installer);
  check(r, "Setup-2.0.EXE", installer.size());
  EXPECT_TRUE(eventually([&] { return fs::exists(scratch.log() / "installer"); }));
  EXPECT_EQ(read_text(scratch.log() / "installer"), "ran\n/S\n/UPDATE\n/R\n");
}

TEST_F(SelfUpdate, AnAppImageIsMadeExecutableAndStarted) {
  const std::string installer = recording_program(scratch.log(), "installer", 2000);
  Run r = run("shell.AppImage", installer);
  check(r, "shell.AppImage", installer.size());
  EXPECT_EQ(mode_of(scratch.update() / "shell.AppImage"), 0755u);
  EXPECT_TRUE(eventually([&] { return fs::exists(scratch.log() / "installer"); }));
  EXPECT_EQ(read_text(scratch.log() / "installer"), "ran\n");
}

TEST_F(SelfUpdate, ADebianPackageGoesToXdgOpen) {
  const std::string package = std::string(3000, 'd');
  Run r = run("shell.deb", package);
  check(r, "shell.deb", package.size());
  EXPECT_TRUE(eventually([&] { return fs::exists(scratch.log() / "xdg-open.args"); }));
  EXPECT_EQ(scratch.args_of("xdg-open"), (scratch.update() / "shell.deb").string() + "\n");
}

}  // namespace
}  // namespace vamro::testing
