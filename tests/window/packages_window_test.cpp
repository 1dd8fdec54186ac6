// Packages and self-update through the real program under Xvfb: the page
// commands with real files in a private HOME and TMPDIR, the install section
// of the bridge script against the local HTTPS fixture service, and the
// self-update that ends the run. pkexec, xdg-open and the installers are
// recording stubs first on PATH.
#include <sys/stat.h>

#include <thread>

#include "harness.hpp"
#include "scratch.hpp"

namespace vamro::testing {
namespace {

// Serves a page that calls the package commands one by one, then compares the answers it reports,
// the files left on disk and the stubs' logs with fixed expectations. A test sets up files, stubs
// and its route first and starts the program last, because the page runs as soon as it loads. The
// answers come back as {"ok": value} or {"err": text} under a report name the test waits for. The
// scratch directories and the server belong to the fixture, so they outlive the program, which a
// test holds in a local variable.
const std::string kCatalogue = "/app/sanvek-desktop";

// Declares scratch and server as members so that both still exist when a test's local Program goes
// away at the end of the test body.
class Packages : public ::testing::Test {
 protected:
  Scratch scratch;
  HttpsServer server;

  void SetUp() override {
    // A .deb install runs pkexec, so the stub has to be in place before the program starts;
    // otherwise a real privilege prompt would come up.
    scratch.stub("pkexec");
    scratch.stub("xdg-open");
  }

  std::string at(const std::string& path) const { return server.base("app.vamro.localhost") + path; }

  std::unique_ptr<Program> start(const std::string& path) {
    // The stub directory goes first because the first match on PATH wins. The fallback is needed
    // because adding a null getenv result to a string is undefined.
    std::string env_path = scratch.stubs().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    return std::make_unique<Program>(VAMRO_TEST_PROGRAM, std::vector<std::string>{at(path)},
                                     std::map<std::string, std::string>{{"TMPDIR", scratch.tmp().string()},
                                                                        {"PATH", env_path}},
                                     scratch.home().string());
  }

  // A report that does not come in time is a non-fatal failure and yields a null Json, so a caller
  // that indexes the result must check its type first.
  Json report(const std::string& name, std::chrono::milliseconds timeout = 60s) {
    auto r = wait_report(server, name, timeout);
    if (!r) ADD_FAILURE() << "no report " << name;
    return r.value_or(Json());
  }

  // Waits for a condition on the file system, which the program changes.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    // The steady clock keeps the limit right when the wall clock is changed. The condition is
    // tested before the deadline, so it is tried at least once, and one that already holds returns
    // without sleeping.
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
  // The script writes to a .tmp name and renames it, so a test that sees the final name also sees
  // the whole text. printf repeats its format for each argument: no arguments give "ran\n", one
  // argument x gives "ran\nx\n". The log path stands in single quotes and must not contain one.
  std::string text = "#!/bin/sh\nprintf '%s\\n' ran \"$@\" > '" + (log / name).string() + ".tmp'\nmv '" +
                     (log / name).string() + ".tmp' '" + (log / name).string() + "'\nexit 0\n";
  std::string pad;
  // Adds whole lines, so the size can go past the request: a padding of 20 takes two lines of 17
  // bytes, 34 in all. The lines come after exit 0 and are shell comments as well.
  for (size_t i = 0; pad.size() < padding; ++i) pad += "# padding line " + std::to_string(i) + "\n";
  return text + pad;
}

// Encodes without a closing '='. The page relies on that when it computes total as length * 3 / 4
// with the fraction dropped: 4 bytes give 6 characters, 4.5, so 4. With padding it would be 8
// characters and 6.
std::string b64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from being sign-extended over its neighbours. "ABC"
    // becomes 0x414243, which splits into 16, 20, 9, 3 and gives "QUJD", the text the page sends
    // as a three-byte chunk.
    uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += abc[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left over gives two characters and two bytes give three: "A" becomes 0x410000 and
    // then "QQ". The first shift needs no mask, since v stays below 2^24.
    uint32_t v = uint8_t(bytes[i]) << 16 | (rest > 1 ? uint8_t(bytes[i + 1]) << 8 : 0);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    if (rest > 1) out += abc[(v >> 6) & 63];
  }
  return out;
}

TEST_F(Packages, CommandsAnswerWithRealFiles) {
  std::string launched = recording_program(scratch.log(), "launched");
  // The steps run strictly in turn, each from the answer of the one before, because begin, chunk,
  // install and cancel share one download in progress. Sent together, they could not be matched to
  // a fixed list of answers.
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
  // Makes the pkexec stub exit with 100, which must come back to the page as {"exit": 100} and not
  // as an err.
  write_text(scratch.log() / "pkexec.exit", "100");
  auto shell = start("/app/verdanello");
  Json a = report("answers");
  ASSERT_TRUE(a.is_array());
  // The loop below indexes by step, so a list of another length stops the test here and prints the
  // whole answer.
  ASSERT_EQ(a.size(), 36u) << a;
  const std::string sanvek = scratch.sanvek().string();
  const std::string apps = scratch.apps().string();
  auto err = [](const std::string& text) { return Json({{"err", text}}); };
  auto ok = [](const Json& value) { return Json({{"ok", value}}); };
  // Entry i belongs to step i of the page, so a new step needs an entry here and a new count
  // above. The order also shows the state: a chunk with bad base64 or an install with a bad kind
  // leaves the download open, while an install that ran ends it even with exit 100.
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
  // Uses EXPECT so that one run shows every step that differs, with its index.
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(a[i], expected[i]) << "step " << i;

  // The .deb went to the privilege prompt and is gone; the .exe stays.
  EXPECT_EQ(scratch.args_of("pkexec"), "apt-get\ninstall\n-y\n" + sanvek + "/x.deb\n");
  // The package is removed although the installer answered 100.
  EXPECT_FALSE(fs::exists(scratch.sanvek() / "x.deb"));
  // Neither the refused install nor the two cancel calls after it delete this file.
  EXPECT_TRUE(fs::exists(scratch.sanvek() / "Setup.exe"));
  // The page sent only bytes, so the execute bits must come from the install step; without them
  // the program could not be launched.
  EXPECT_EQ(mode_of(scratch.apps() / "Vamro-Notes-1.0.AppImage"), 0755u);
  EXPECT_EQ(mode_of(scratch.sanvek()), 0700u);
  // Nothing was written outside the two directories and ~/Applications.
  for (const auto& entry : fs::directory_iterator(scratch.tmp())) {
    EXPECT_TRUE(entry.path() == scratch.sanvek()) << entry.path();
  }
  // The page asked for '../../etc/x.deb' and got x.deb in the package directory; an etc directory
  // here would mean that the leading path was followed.
  EXPECT_FALSE(fs::exists(scratch.root() / "etc"));
}

TEST_F(Packages, LaunchStartsAnInstalledProgramWithoutWaiting) {
  fs::create_directories(scratch.apps() / "vamro tools");
  // Below the applications directory only the folder name contains "vamro", so the launch has to
  // accept a match there. The space in it checks that the path is not split.
  fs::path program = scratch.apps() / "vamro tools" / "Notes.AppImage";
  write_text(program, recording_program(scratch.log(), "launched") , fs::perms(0755));
  // Executable like the other program, so its refusal comes from the name and not from the mode.
  write_text(scratch.apps() / "Plain.AppImage", "#!/bin/sh\n", fs::perms(0755));
  server.route("/app/verdanello", [&](const Request&) {
    // This path is sent with literal double quotes around it, which the command must take off
    // before it looks for the file. dump() then turns it into a script string with its escapes.
    return html(page("Promise.all([call('vamro_sanvek_launch', { path: " + Json("\"" + program.string() + "\"").dump() +
                     " }), call('vamro_sanvek_launch', { path: " + Json((scratch.apps() / "Plain.AppImage").string()).dump() +
                     " }), call('vamro_sanvek_launch', { path: " +
                     Json((scratch.apps() / "VAMRO-gone.AppImage").string()).dump() +
                     " })]).then(function (a) { report('launch', a); });"));
  });
  auto shell = start("/app/verdanello");
  Json a = report("launch");
  EXPECT_EQ(a, Json::parse(R"([{"ok":null},{"err":"not a Vamro program"},{"err":"not installed"}])"));
  // The launch answers without waiting for the program, so the log can appear after the report and
  // has to be polled for.
  EXPECT_TRUE(eventually([&] { return fs::exists(scratch.log() / "launched"); }));
  // A lone "ran" shows that the program got no arguments, so neither the quotes nor the space
  // broke the path into pieces.
  EXPECT_EQ(read_text(scratch.log() / "launched"), "ran\n");
}

}  // namespace
}  // namespace vamro::testing
