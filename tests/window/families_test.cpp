// The layer's command families, called from the panel page of the real
// program on a display of this test's own with a window manager (openbox),
// so that maximizing, minimizing and focus are real.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "harness.hpp"

// Starts the real program against a local HTTPS server, lets script in the panel page call the
// command families, and compares the answers the page reports with what X tools, files on disk or
// fixed tables say. The Families fixture shares one window manager across the suite and has a
// server per test. A test must route its panel page before it starts the program; it then blocks
// on named reports. Where the window state has to change, page and test take turns: the page polls
// for a state while the test acts on the display. The spawn of the window manager needs this
// declaration to pass on the environment, DISPLAY included.
extern char** environ;

namespace vamro::testing {
namespace {

namespace fs = std::filesystem;

// The path and the query are kept apart because the server routes on the path alone, while the URL
// handed to the program carries both.
const std::string kPanelPath = "/app/verdanello";
const std::string kPanelQuery = "?standalone=1&sv=1.0.0.6";
// Names the program's own subdirectory below the config, data and cache directories. The tests
// create files under data/ plus this name, so a value that differs from the program's identifier
// breaks the directory answers and the image file tests together.
const std::string kIdentifier = "io.vamro.desktop.verdanello";

// The standard output of a shell command.
std::string run(const std::string& command) {
  // Callers judge a command by its text alone: the exit status is dropped, and a failed popen
  // gives the same empty string as a command that printed nothing.
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    // The count from fread is passed along because the buffer has no terminator; a count of zero,
    // at the end of the output or on an error, ends the loop.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    // pclose waits for the shell, so an xdotool command has finished by the time run returns. The
    // tests rely on that when the next step assumes a key was sent or the pointer moved.
    pclose(p);
  }
  return out;
}

// Polls done every 50 ms and checks once more after the deadline, so a condition that came true
// during the last sleep still counts, and a zero timeout still tests it once. The deadline is
// looked at between calls only: a done that itself takes long stretches the wait by as much.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// openbox on this test's display, for as long as the tests run.
class WindowManager {
 public:
  WindowManager() {
    // posix_spawnp takes an array of char* that ends in a null pointer. The casts serve that
    // signature; the strings are not written to.
    std::vector<char*> argv{const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors go to /dev/null in the child, so the window manager's messages do not mix
    // with the test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // On failure posix_spawnp returns an error number and the pid can't be relied on. Setting -1
    // keeps the destructor from signalling it, which matters because kill with 0 or -1 reaches a
    // whole group of processes instead of one.
    if (posix_spawnp(&pid_, "openbox", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // A started process does not manage windows yet. A window manager that follows the EWMH
    // convention sets this property on the root window once it is in charge, so the wait is for
    // that. If the spawn failed, the && skips the 15 s of polling and ready_ is false at once.
    ready_ = pid_ > 0 && eventually([] {
               return run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
             });
  }
  ~WindowManager() {
    if (pid_ > 0) {
      // The signal asks for an orderly end, and waitpid then blocks until the process is gone, so
      // no zombie is left and the display is free of it when the suite ends.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A black-and-white PNG of the given size, a few kilobytes even when it
// declares a very large image: its rows are all zero and compress well.
std::string png_of_size(uint32_t width, uint32_t height) {
  // PNG stores integers with the high byte first, whatever the host's order. A width of 12000,
  // 0x2EE0, is written as the bytes 00 00 2E E0.
  auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
  };
  // A chunk is its length, type, data and checksum. The length counts the data alone, while the
  // checksum covers type and data, hence the joined string. IEND, with no data, becomes length 0,
  // four letters and their CRC.
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, uint32_t(data.size()));
    std::string typed = type + data;
    out += typed;
    be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
  };
  std::string header;
  be32(header, width);
  be32(header, height);
  // The length of 5 is given because the literal holds zero bytes: taken as a plain C string it
  // would end after the first byte and make the header too short.
  header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit grey, no interlace
  // One byte in front of a row names its filter, and zero means none; the pixels follow at eight
  // to a byte, rounded up. For 12000 x 12000 that is 1 + 1500 = 1501 bytes a row and 18,012,000 in
  // all. The cast to size_t keeps the product out of 32-bit arithmetic.
  std::string rows(size_t(height) * (1 + (width + 7) / 8), '\0');
  // compressBound gives the worst case for the buffer. compress2 then overwrites size with the
  // length it really used, which is why packed is cut down afterwards; without the cut the IDAT
  // chunk would carry trailing zeros.
  uLongf size = compressBound(uLong(rows.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                uLong(rows.size()), 9) != Z_OK) {
    // An empty string stands for a failed compression. The tests assert that the result is not
    // empty before they use it.
    return "";
  }
  packed.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// The most memory the process has held, in bytes.
uint64_t peak_memory(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel writes this line as a number in kB after some blanks: stoull skips the blanks and
    // stops at the unit, and the factor 1024 turns it into bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  // Zero means that the process is gone or has no such line. A caller that checks an upper limit
  // must also check for more than zero, or a missing figure would pass as a small one.
  return 0;
}

// A window as the X server sees it.
struct XWindow {
  // Position on the root window and size of the client area, without the frame the window manager
  // draws around it.
  int x = 0, y = 0, width = 0, height = 0;
};

// Asks xwininfo about one window and picks four numbers from its text. If the window does not
// exist the output holds none of them, and a single missing field makes the whole result nullopt,
// so a caller can't mix real values with defaults.
std::optional<XWindow> client_geometry(const std::string& id) {
  std::string info = run("xwininfo -id " + id + " 2>/dev/null");
  auto field = [&](const char* name) -> std::optional<int> {
    std::smatch m;
    // The name must be the full label: xwininfo also prints "Relative upper-left X", and "Border
    // width" differs from "Width" by its case alone. The optional minus takes in windows that lie
    // partly off the screen to the left or top.
    if (!std::regex_search(info, m, std::regex(std::string(name) + ":\\s+(-?\\d+)"))) return std::nullopt;
    return std::stoi(m[1]);
  };
  auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y"), w = field("Width"), h = field("Height");
  if (!x || !y || !w || !h) return std::nullopt;
  return XWindow{*x, *y, *w, *h};
}

// Page helpers on top of call(): polling for a state, and runs of calls.
const char* kFamilyScript = R"JS(
function pause(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
// Calls until check(answer) holds, for at most 15 s; answers the last answer.
function until(command, args, check) {
  var end = Date.now() + 15000;
  function again() {
    return call(command, args).then(function (a) {
      if (check(a) || Date.now() > end) return a;
      return pause(50).then(again);
    });
  }
  return again();
}
function is(want) { return function (a) { return JSON.stringify(a.ok) === JSON.stringify(want); }; }
// Runs [command, args] pairs in turn; answers their answers in order.
function each(list) {
  var out = [];
  return list.reduce(function (p, c) {
    return p.then(function () { return call(c[0], c[1]).then(function (a) { out.push(a); }); });
  }, Promise.resolve()).then(function () { return out; });
}
function ok(a) { if (!('ok' in a)) throw new Error('failed: ' + a.err); return a.ok; }
)JS";

// Common ground of the tests: a window manager for the whole suite, a server for the single test,
// and helpers to serve the panel page, start the program on it and read its reports. The program
// is a local of the test body, so it is destroyed before the server, which belongs to the fixture.
class Families : public ::testing::Test {
 protected:
  // Once for the suite, because starting openbox includes the wait until it manages the display.
  static void SetUpTestSuite() { wm_ = new WindowManager(); }
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
  }
  // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to wait for
  // window states that nothing on the display would bring about.
  void SetUp() override { ASSERT_TRUE(wm_->ready()) << "openbox did not start"; }

  // googletest builds a new fixture for each test, so routes and reports of one test can't be
  // mistaken for those of another, even where both use a name such as "paths".
  HttpsServer server;

  std::string panel() const { return server.base("app.vamro.localhost") + kPanelPath + kPanelQuery; }
  // Must come before start(), since the program opens this page. The script is captured by value
  // because the handler runs after this call has returned. The family helpers go in front of it,
  // so a test's script can use until, each, is and ok at once.
  void serve_panel(const std::string& script) {
    server.route(kPanelPath, [script](const Request&) { return html(page(std::string(kFamilyScript) + script)); });
  }
  // The caller owns the program, and its scope decides how long it lives. Tests with a home
  // directory of their own hold it in an inner block, so that it is destroyed before the directory
  // is removed.
  std::unique_ptr<Program> start(std::map<std::string, std::string> env = {}, std::string home = "") {
    return std::make_unique<Program>(VAMRO_TEST_PROGRAM, std::vector<std::string>{panel()}, std::move(env), home);
  }
  // Blocks until the page has reported under this name. A missing report is recorded as a failure
  // but does not stop the test: the result is then a null Json, so a test that goes on to index it
  // should first assert its type or size.
  Json report(const std::string& name, std::chrono::milliseconds timeout = 30s) {
    auto r = wait_report(server, name, timeout);
    if (!r) ADD_FAILURE() << "no report " << name;
    return r.value_or(Json());
  }
  // The X window of the program's main window.
  std::string main_window_id() {
    std::string id;
    // The result of eventually is ignored on purpose of the empty id: after 15 s without a match
    // id is still empty, and that is what the caller asserts on.
    eventually([&] {
      // The anchors demand the exact title, so a window that merely contains it is not taken, and
      // --onlyvisible passes over windows that are not mapped.
      std::string out = run("xdotool search --onlyvisible --name '^Verdanello Companion$' 2>/dev/null");
      // The first line alone, without its newline, because the id is pasted into further shell
      // commands. With no output find gives npos and the result is the empty string.
      id = out.substr(0, out.find('\n'));
      return !id.empty();
    });
    return id;
  }

 private:
  static WindowManager* wm_;
};

// Null outside the suite's run; SetUpTestSuite fills it before the first test and
// TearDownTestSuite clears it after the last.
WindowManager* Families::wm_ = nullptr;

TEST_F(Families, WindowAnswersMatchThePageAndTheWindowSystem) {
  // Done before the program starts, so that the pointer has a known place by the time the page
  // asks for cursor_position.
  run("xdotool mousemove 123 234");
  // The page asks its questions only when the window is maximized and the layer's inner size
  // equals the page's own; asked sooner, the answers could come from different moments of the
  // resize. After "measured" it polls for is_minimized, then for the window to be restored and
  // focused. Those changes come from the test, which has until()'s 15 s for them. The two toggles
  // at the end are the page's own calls.
  serve_panel(R"JS(
    var queries = ['get_all_windows', 'scale_factor', 'inner_position', 'outer_position', 'inner_size', 'outer_size',
      'is_fullscreen', 'is_minimized', 'is_maximized', 'is_focused', 'is_decorated', 'is_resizable', 'is_maximizable',
      'is_minimizable', 'is_closable', 'is_visible', 'is_enabled', 'title', 'current_monitor', 'primary_monitor',
      'available_monitors', 'cursor_position', 'theme', 'is_always_on_top', 'activity_name', 'scene_identifier'];
    function physical() { return { width: Math.round(innerWidth * devicePixelRatio), height: Math.round(innerHeight * devicePixelRatio) }; }
    until('window:is_maximized', {}, is(true))
      // The page learns of the new size a moment after the window has it.
      .then(function () { return until('window:inner_size', {}, function (a) { return JSON.stringify(a.ok) === JSON.stringify(physical()); }); })
      .then(function () { return each(queries.map(function (q) { return ['window:' + q, {}]; })); })
      .then(function (answers) {
        var seen = { page: physical(), ratio: devicePixelRatio };
        queries.forEach(function (q, i) { seen[q] = answers[i]; });
        return each([
          ['window:monitor_from_point', { x: 10, y: 10 }], ['window:monitor_from_point', { x: -5000, y: 10 }],
          ['window:inner_size', { label: 'main' }], ['window:inner_size', { label: 'nope' }],
          ['webview:get_all_webviews'], ['webview:webview_position'], ['webview:webview_size'],
          ['webview:webview_size', { label: 'nope' }],
        ]).then(function (more) { seen.more = more; return report('measured', seen); });
      })
      .then(function () { return until('window:is_minimized', {}, is(true)); })
      .then(function (a) { return report('minimized', a); })
      .then(function () { return until('window:is_minimized', {}, is(false)); })
      .then(function () { return until('window:is_focused', {}, is(true)); })
      .then(function (a) { return report('restored', a); })
      .then(function () { return call('window:internal_toggle_maximize'); })
      .then(function (t) {
        return until('window:is_maximized', {}, is(false)).then(function (a) { return report('unmaximized', [t, a]); });
      })
      .then(function () { return call('window:internal_toggle_maximize'); })
      .then(function (t) { return report('second-toggle', t); })
      .then(function () { return until('window:is_maximized', {}, is(true)); })
      .then(function (a) { return report('maximized-again', a); });
  )JS");
  auto shell = start();
  Json seen = report("measured");
  // Looked up after "measured", when the window is known to exist and to have settled at its
  // maximized size. The X geometry read next can therefore be compared with the answers.
  std::string id = main_window_id();
  ASSERT_FALSE(id.empty()) << "no main window on the display";
  auto x = client_geometry(id);
  ASSERT_TRUE(x);

  EXPECT_EQ(seen["get_all_windows"]["ok"], Json::parse(R"(["main"])"));
  EXPECT_EQ(seen["scale_factor"]["ok"], seen["ratio"]);
  Json inner = seen["inner_size"]["ok"];
  EXPECT_EQ(inner, seen["page"]);
  // The third view of the same size: the line before ties the layer to the page, this one ties it
  // to the X server, so an error that layer and page share would still show.
  EXPECT_EQ(inner, Json({{"width", x->width}, {"height", x->height}}));
  EXPECT_EQ(seen["inner_position"]["ok"], Json({{"x", x->x}, {"y", x->y}}));
  // The frame is the window manager's: around the inner area, not inside it.
  Json outer = seen["outer_size"]["ok"], outer_at = seen["outer_position"]["ok"];
  // The width may equal the client's, since a maximized window need not have borders at its sides.
  // The height must be larger and the top must lie higher, because the title bar is above the
  // client area.
  EXPECT_GE(outer["width"].get<int>(), x->width) << outer;
  EXPECT_GT(outer["height"].get<int>(), x->height) << outer;
  EXPECT_LE(outer_at["x"].get<int>(), x->x);
  EXPECT_LT(outer_at["y"].get<int>(), x->y);

  Json screen = Json::parse(R"({"name":null,"position":{"x":0,"y":0},"size":{"width":1280,"height":800},"scaleFactor":1})");
  Json monitors = seen["available_monitors"]["ok"];
  ASSERT_EQ(monitors.size(), 1u) << monitors;
  Json monitor = monitors[0];
  Json work = monitor["workArea"];
  // monitor is a copy. The work area is taken out because it is checked against the window's frame
  // below, and monitors[0] stays whole for the comparisons with the current and primary monitor.
  monitor.erase("workArea");
  monitor["name"] = nullptr;  // whatever the X server calls its one output
  EXPECT_EQ(monitor, screen);
  // A maximized window fills the work area.
  EXPECT_EQ(work["size"], outer) << work;
  EXPECT_EQ(work["position"], outer_at) << work;
  EXPECT_EQ(seen["current_monitor"]["ok"], monitors[0]);
  EXPECT_EQ(seen["primary_monitor"]["ok"], monitors[0]);
  EXPECT_EQ(seen["cursor_position"]["ok"], Json({{"x", 123}, {"y", 234}}));

  Json expected_states = {{"is_fullscreen", false}, {"is_minimized", false}, {"is_maximized", true},
                          {"is_focused", true},     {"is_decorated", true},  {"is_resizable", true},
                          {"is_maximizable", true}, {"is_minimizable", true}, {"is_closable", true},
                          {"is_visible", true},     {"is_enabled", true},    {"is_always_on_top", false},
                          {"title", "Verdanello Companion"}, {"theme", "light"}};
  // The whole answer is compared, not just its value, so a command that fails shows up here with
  // its error text and its name.
  for (auto& [name, value] : expected_states.items()) EXPECT_EQ(seen[name], Json({{"ok", value}})) << name;
  EXPECT_EQ(seen["activity_name"], Json({{"err", "not supported on this platform"}}));
  EXPECT_EQ(seen["scene_identifier"], Json({{"err", "not supported on this platform"}}));

  Json more = seen["more"];
  EXPECT_EQ(more[0]["ok"], monitors[0]);
  // A point off the screen is a regular question with a null answer, not an error. An unknown
  // label, two lines down, is an error.
  EXPECT_EQ(more[1], Json({{"ok", nullptr}}));
  EXPECT_EQ(more[2]["ok"], inner);
  EXPECT_EQ(more[3], Json({{"err", "window `nope` not found"}}));
  EXPECT_EQ(more[4]["ok"], Json::parse(R"([{"label":"main","windowLabel":"main"}])"));
  // The web view's position is relative to the window, not the screen. It is 0, 0 here because the
  // window has no menu bar; a bar pushes it down, as the menu test checks.
  EXPECT_EQ(more[5]["ok"], Json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(more[6]["ok"], inner);
  EXPECT_EQ(more[7], Json({{"err", "webview `nope` not found"}}));

  // The window manager changes the state; the answers follow.
  run("xdotool windowminimize " + id);
  EXPECT_EQ(report("minimized"), Json({{"ok", true}}));
  // Activating both restores the window and gives it the focus, and the page waits for the two in
  // that order before it reports.
  run("xdotool windowactivate " + id);
  EXPECT_EQ(report("restored"), Json({{"ok", true}}));
  // The toggle's answer is null and says nothing about the new state, so the page polls
  // is_maximized after it to see the effect.
  EXPECT_EQ(report("unmaximized"), Json::parse(R"([{"ok":null},{"ok":false}])"));
  EXPECT_EQ(report("second-toggle"), Json({{"ok", nullptr}}));
  // A wait of 0 ms just looks: an empty result means that the program is still running.
  EXPECT_FALSE(shell->wait(0ms).has_value()) << "the program ended";
  EXPECT_EQ(report("maximized-again"), Json({{"ok", true}}));
}


// Runs the calls of a table from the panel page and checks each answer.
struct Call {
  std::string command;
  // Passed to the page's call() as it stands, after a trip through JSON text.
  Json args;
  Json answer;  // {"ok": ...} or {"err": ...}
};

// A monitor holds the points from its origin up to, not including, its far
// edges: on this display's one 1280 by 800 screen x 1280 and y 800 are off it.
TEST_F(Families, MonitorFromPointEndsBeforeTheFarEdges) {
  // The points lie on both sides of the edges. 1279.5 is still on the screen because it is less
  // than 1280, although it would round to 1280; -0.5 is off it, although cutting its fraction
  // would give 0.
  serve_panel(R"JS(
    var points = [[0, 0], [1279, 799], [1279.5, 10], [1280, 10], [10, 800], [1280, 800], [-1, 10], [10, -0.5]];
    each(points.map(function (p) { return ['window:monitor_from_point', { x: p[0], y: p[1] }]; }))
      .then(function (a) { return report('points', a); });
  )JS");
  auto shell = start();
  Json seen = report("points");
  ASSERT_EQ(seen.size(), 8u) << seen;
  const Json screen = Json::parse(R"({"position":{"x":0,"y":0},"size":{"width":1280,"height":800}})");
  const bool on[] = {true, true, true, false, false, false, false, false};
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(seen[i].contains("ok")) << i << ": " << seen[i];
    const Json& monitor = seen[i]["ok"];
    if (on[i]) {
      // Asserted before the lookups below, because a const Json must not be indexed by a key it
      // does not have.
      ASSERT_TRUE(monitor.is_object()) << i << ": " << seen[i];
      // Position and size alone are compared; the name and the work area depend on the X server
      // and the window manager.
      EXPECT_EQ(Json({{"position", monitor["position"]}, {"size", monitor["size"]}}), screen) << i;
    } else {
      EXPECT_TRUE(monitor.is_null()) << i << ": " << seen[i];
    }
  }
}

TEST_F(Families, PathRulesAndBaseDirectories) {
  // An array and not a pointer to a literal, because mkdtemp writes the generated name over the X
  // characters.
  char dir[] = "/tmp/vamro-family-home-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string h = dir;
  // The directories for data and cache are not made, yet the table expects their paths: the
  // answers say where a directory belongs, not that it exists.
  fs::create_directories(h + "/config");
  fs::create_directories(h + "/runtime");
  fs::create_directories(h + "/tmp");
  // Six entries go through $HOME and the one for videos is an absolute path, so both forms are
  // read. There is no entry for templates, which is what the error row for "template" rests on.
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the program starts.
  std::ofstream(h + "/config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                                 "XDG_DOWNLOAD_DIR=\"$HOME/Down\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
                                                 "XDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Pub\"\n"
                                                 "XDG_VIDEOS_DIR=\"" + h + "/Vids\"\n";
  // The rows for path:resolve with relative parts expect this directory, so the program has to run
  // in the same one as the test.
  const std::string cwd = fs::current_path();
  auto ok = [](Json v) { return Json({{"ok", std::move(v)}}); };
  auto err = [](std::string text) { return Json({{"err", std::move(text)}}); };
  auto dir_of = [&](const char* name, Json answer) {
    return Call{"path:resolve_directory", {{"directory", name}}, std::move(answer)};
  };
  // Some rows differ by a rule that is easy to miss. In join a later part with a leading slash is
  // simply appended, so "/a/", "/b", "c/" gives "/a/b/c/"; in resolve it starts afresh, so "/etc",
  // "x", "/usr", "./lib" gives "/usr/lib". basename strips an extension but not a whole name:
  // "b.html" without "b.html" stays "b.html". Directory names are case-sensitive, as the row for
  // "Home" shows.
  std::vector<Call> table = {
      {"path:join", {{"paths", {"a", "b", "../c"}}}, ok("a/c")},
      {"path:join", {{"paths", {"/a/", "/b", "c/"}}}, ok("/a/b/c/")},
      {"path:join", {{"paths", Json::array()}}, ok(".")},
      {"path:join", {{"paths", {"", ""}}}, ok(".")},
      {"path:normalize", {{"path", "/foo/bar//baz/asdf/quux/.."}}, ok("/foo/bar/baz/asdf")},
      {"path:normalize", {{"path", "a/./b/"}}, ok("a/b/")},
      {"path:normalize", {{"path", "../../x/../y"}}, ok("../../y")},
      {"path:normalize", {{"path", "/../.."}}, ok("/")},
      {"path:normalize", {{"path", ""}}, ok(".")},
      {"path:dirname", {{"path", "/a/b/c"}}, ok("/a/b")},
      {"path:dirname", {{"path", "/a/b/"}}, ok("/a")},
      {"path:dirname", {{"path", "/a"}}, ok("/")},
      {"path:dirname", {{"path", "a"}}, ok(".")},
      {"path:extname", {{"path", "/x/index.html"}}, ok(".html")},
      {"path:extname", {{"path", "a.tar.gz"}}, ok(".gz")},
      {"path:extname", {{"path", "index."}}, ok(".")},
      {"path:extname", {{"path", ".bashrc"}}, ok("")},
      {"path:extname", {{"path", "/a.d/noext"}}, ok("")},
      {"path:basename", {{"path", "/a/b.html"}}, ok("b.html")},
      {"path:basename", {{"path", "/a/b.html"}, {"ext", ".html"}}, ok("b")},
      {"path:basename", {{"path", "/a/b.html"}, {"ext", "b.html"}}, ok("b.html")},
      {"path:basename", {{"path", "/a/b/"}}, ok("b")},
      {"path:is_absolute", {{"path", "/x"}}, ok(true)},
      {"path:is_absolute", {{"path", "x/y"}}, ok(false)},
      {"path:is_absolute", {{"path", ""}}, ok(false)},
      {"path:resolve", {{"paths", {"a", "../b"}}}, ok(cwd + "/b")},
      {"path:resolve", {{"paths", {"/etc", "x", "/usr", "./lib"}}}, ok("/usr/lib")},
      dir_of("home", ok(h)),
      dir_of("config", ok(h + "/config")),
      dir_of("data", ok(h + "/data")),
      dir_of("localData", ok(h + "/data")),
      dir_of("cache", ok(h + "/cache")),
      dir_of("runtime", ok(h + "/runtime")),
      dir_of("temp", ok(h + "/tmp")),
      dir_of("desktop", ok(h + "/Desk")),
      dir_of("document", ok(h + "/Docs")),
      dir_of("download", ok(h + "/Down")),
      dir_of("picture", ok(h + "/Pics")),
      dir_of("video", ok(h + "/Vids")),
      dir_of("audio", ok(h + "/Music")),
      dir_of("public", ok(h + "/Pub")),
      dir_of("template", err("the base directory `template` is not set on this system")),
      dir_of("font", ok(h + "/data/fonts")),
      dir_of("executable", ok(h + "/.local/bin")),
      dir_of("appConfig", ok(h + "/config/" + kIdentifier)),
      dir_of("appData", ok(h + "/data/" + kIdentifier)),
      dir_of("appLocalData", ok(h + "/data/" + kIdentifier)),
      dir_of("appCache", ok(h + "/cache/" + kIdentifier)),
      dir_of("appLog", ok(h + "/data/" + kIdentifier + "/logs")),
      dir_of("Home", err("unknown base directory `Home`")),
      {"path:resolve_directory", {{"directory", "appData"}, {"path", "x/../y.txt"}}, ok(h + "/data/" + kIdentifier + "/y.txt")},
  };
  Json calls = Json::array();
  // A pair of a string and an object becomes a two-element array, the [command, args] shape that
  // each() takes apart in the page. The order of the table is kept, so answers are matched to rows
  // by index.
  for (const auto& c : table) calls.push_back({c.command, c.args});
  // JSON text is also a valid JavaScript expression, so the dumped table can stand directly in the
  // script as the argument of each().
  serve_panel("each(" + calls.dump() + ").then(function (a) { return report('paths', a); });");
  {
    auto shell = start({{"XDG_RUNTIME_DIR", h + "/runtime"}, {"TMPDIR", h + "/tmp"}}, h);
    Json answers = report("paths");
    // Checked before the loop, so that a short or missing report can't lead to indexing past its
    // end.
    ASSERT_EQ(answers.size(), table.size()) << answers;
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(answers[i], table[i].answer) << table[i].command << " " << table[i].args;
    }
  }
  std::error_code ec;
  // The overload with an error code does not throw, so a directory that can't be fully removed
  // does not fail the test.
  fs::remove_all(h, ec);
}

TEST_F(Families, ImagesFromPixelsBytesAndFilesThenClosed) {
  char dir[] = "/tmp/vamro-family-home-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string h = dir;
  const std::string own = h + "/data/" + kIdentifier;
  fs::create_directories(own);
  // PNG32 makes ImageMagick write red, green, blue and alpha at 8 bits, so the expected pixel is
  // the colour followed by full opacity: 16, 32, 48, 255.
  ASSERT_EQ(std::system(("convert -size 5x4 xc:'#102030' PNG32:" + own + "/pic.png").c_str()), 0);
  fs::copy_file(own + "/pic.png", h + "/outside.png");
  // The link's name lies in the application's directory and its target does not. The target is a
  // readable image, so a refusal can't be put down to a broken file.
  fs::create_symlink(h + "/outside.png", own + "/link.png");

  // The first image is 8 x 8 x 4 = 256 bytes holding the values 0 to 255 once each, so a swapped
  // or altered byte shows. The canvas picture is compared with the canvas's own pixels, not with
  // constants. Its first 40 bytes keep the signature and header, 33 bytes together, but not the
  // whole image, so that call fails later than the one with three stray bytes.
  serve_panel(R"JS(
    var all = []; for (var i = 0; i < 256; i++) all.push(i);
    function bytes(a) { return a.ok ? { type: Object.prototype.toString.call(a.ok), bytes: Array.from(a.ok) } : a; }
    function png() {
      var c = document.createElement('canvas'); c.width = 4; c.height = 3;
      var g = c.getContext('2d');
      g.fillStyle = '#ff8000'; g.fillRect(0, 0, 4, 3); g.fillStyle = '#0a141e'; g.fillRect(1, 1, 2, 1);
      var pixels = Array.from(g.getImageData(0, 0, 4, 3).data);
      return new Promise(function (r) { c.toBlob(r, 'image/png'); })
        .then(function (b) { return b.arrayBuffer(); })
        .then(function (buffer) { return { png: Array.from(new Uint8Array(buffer)), pixels: pixels }; });
    }
    var seen = {};
    call('image:new', { rgba: all, width: 8, height: 8 }).then(function (a) {
      var rid = ok(a); seen.rid = rid;
      return each([['image:rgba', { rid: rid }], ['image:size', { rid: rid }]]);
    }).then(function (a) {
      seen.pixels = bytes(a[0]); seen.size = a[1];
      return png();
    }).then(function (p) {
      seen.canvas = p.pixels;
      return call('image:from_bytes', { bytes: p.png }).then(function (a) {
        var rid = ok(a);
        return each([['image:rgba', { rid: rid }], ['image:size', { rid: rid }],
                     ['image:from_bytes', { bytes: p.png.slice(0, 40) }], ['image:from_bytes', { bytes: [1, 2, 3] }]]);
      });
    }).then(function (a) {
      seen.decoded = bytes(a[0]); seen.decodedSize = a[1]; seen.broken = a[2]; seen.notImage = a[3];
      return call('path:resolve_directory', { directory: 'appData', path: 'pic.png' });
    }).then(function (p) {
      return call('image:from_path', { path: ok(p) }).then(function (a) {
        var rid = ok(a);
        return each([['image:size', { rid: rid }], ['image:rgba', { rid: rid }],
                     ['image:from_path', { path: ok(p).replace('pic.png', 'link.png') }],
                     ['image:from_path', { path: ok(p).replace('pic.png', 'none.png') }],
                     ['resources:close', { rid: rid }], ['image:size', { rid: rid }], ['resources:close', { rid: rid }]]);
      });
    }).then(function (a) {
      seen.file = a; seen.file[1] = bytes(a[1]).bytes.slice(0, 8);
      return report('images', seen);
    }).catch(function (e) { report('images', { failed: String(e), seen: seen }); });
  )JS");
  Json seen;
  {
    auto shell = start({}, h);
    // The report is taken while the program lives and judged after the directory is gone: a
    // failing ASSERT returns from the test at once and would otherwise leave the files behind.
    seen = report("images");
  }
  std::error_code ec;
  fs::remove_all(h, ec);
  ASSERT_TRUE(seen.is_object());
  ASSERT_FALSE(seen.contains("failed")) << seen;
  Json all = Json::array();
  for (int i = 0; i < 256; ++i) all.push_back(i);
  EXPECT_EQ(seen["pixels"]["type"], "[object Uint8Array]");
  EXPECT_EQ(seen["pixels"]["bytes"], all);
  EXPECT_EQ(seen["size"], Json::parse(R"({"ok":{"width":8,"height":8}})"));
  EXPECT_EQ(seen["decoded"]["bytes"], seen["canvas"]);
  EXPECT_EQ(seen["decodedSize"], Json::parse(R"({"ok":{"width":4,"height":3}})"));
  // rfind with position 0 tests for a prefix. The text after the colon comes from whatever failed
  // to decode the bytes, so it is left open.
  EXPECT_EQ(seen["broken"]["err"].get<std::string>().rfind("the bytes are not an image that can be read: ", 0), 0u) << seen["broken"];
  EXPECT_EQ(seen["notImage"]["err"].get<std::string>().rfind("the bytes are not an image that can be read: ", 0), 0u) << seen["notImage"];

  Json file = seen["file"];
  int rid = 0;
  ASSERT_EQ(file.size(), 7u) << file;
  EXPECT_EQ(file[0], Json::parse(R"({"ok":{"width":5,"height":4}})"));
  // The page cut the pixel data to 8 bytes, which is two pixels of the single colour the file was
  // filled with.
  EXPECT_EQ(file[1], Json::parse("[16,32,48,255,16,32,48,255]"));
  // A link out of the application's own directories is not its file.
  EXPECT_EQ(file[2], Json({{"err", "cannot read image " + own + "/link.png: only files in the application's own directories can be read"}}));
  EXPECT_EQ(file[3], Json({{"err", "cannot read image " + own + "/none.png: No such file or directory"}}));
  EXPECT_EQ(file[4], Json({{"ok", nullptr}}));
  // Ids are handed out in sequence. The first image came from pixels, the second from the canvas
  // bytes, the third from the file, hence +2; the two failed from_bytes calls between the second
  // and the third used up no id.
  rid = seen["rid"].get<int>() + 2;  // the third image made
  EXPECT_EQ(file[5], Json({{"err", "resource id " + std::to_string(rid) + " not found"}}));
  // Closing an id a second time gives the same error as using it after the close, so a close is
  // not silently repeatable.
  EXPECT_EQ(file[6], file[5]);
}

TEST_F(Families, ImageSizesAreReadBeforeThePixels) {
  char dir[] = "/tmp/vamro-family-home-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string h = dir;
  const std::string own = h + "/data/" + kIdentifier;
  fs::create_directories(own);
  // 12,000 x 12,000 pixels in 18 kB: 576 MB as RGBA.
  const std::string bomb = png_of_size(12000, 12000);
  ASSERT_FALSE(bomb.empty());
  // Keeps the premise honest: the file has to be small, so that its length gives no hint of the
  // pixels it declares.
  ASSERT_LT(bomb.size(), 64u * 1024);
  std::ofstream(own + "/bomb.png", std::ios::binary) << bomb;
  // The page fetches the bytes from here for image:from_bytes, while the copy on disk serves
  // image:from_path, so one picture goes through both ways in.
  server.route("/bomb.png", [bomb](const Request&) { return Response{200, "image/png", bomb}; });
  // 8193 x 4096 is 33,558,528 pixels, 4,096 over the limit, which makes it a test of the exact
  // bound. Both image:new calls pass just four bytes of pixels. The expected error is about the
  // size, so the limit has to be checked before the byte count is compared with it.
  serve_panel(R"JS(
    fetch('/bomb.png').then(function (r) { return r.arrayBuffer(); }).then(function (b) {
      var bytes = Array.from(new Uint8Array(b));
      return call('path:resolve_directory', { directory: 'appData', path: 'bomb.png' }).then(function (p) {
        return each([['image:from_bytes', { bytes: bytes }], ['image:from_bytes', { bytes: bytes }],
                     ['image:from_path', { path: ok(p) }],
                     ['image:new', { rgba: [0, 0, 0, 0], width: 8193, height: 4096 }],
                     ['image:new', { rgba: [0, 0, 0, 0], width: 12000, height: 12000 }]]);
      });
    }).then(function (a) { return report('bomb', a); }, function (e) { return report('bomb', String(e)); });
  )JS");
  Json answers;
  uint64_t peak = 0;
  {
    auto shell = start({}, h);
    answers = report("bomb");
    // Read inside the block, because the entry under /proc goes away with the process.
    peak = peak_memory(shell->pid());
  }
  std::error_code ec;
  fs::remove_all(h, ec);
  const std::string too_large = " is more than the 33554432 pixels an image may have";
  Json want = {{{"err", "image size 12000 x 12000" + too_large}},
               {{"err", "image size 12000 x 12000" + too_large}},
               {{"err", "cannot read image " + own + "/bomb.png: image size 12000 x 12000" + too_large}},
               {{"err", "image size 8193 x 4096" + too_large}},
               {{"err", "image size 12000 x 12000" + too_large}}};
  EXPECT_EQ(answers, want);
  // Refused from the header: not one image's worth of pixels was made.
  EXPECT_GT(peak, 0u);
  // The limit is 419,430,400 bytes, and a single decoded image of 12000 x 12000 would need
  // 576,000,000, so decoding even one of them breaks it. What remains is room for the program
  // itself.
  EXPECT_LT(peak, uint64_t(400) << 20) << "peak resident memory of the shell";
}

TEST_F(Families, TheOpenImagesHaveATotal) {
  // 8192 x 4096, the largest image: 128 MiB as RGBA; two fill the table.
  const std::string large = png_of_size(8192, 4096);
  ASSERT_FALSE(large.empty());
  server.route("/large.png", [large](const Request&) { return Response{200, "image/png", large}; });
  // The answers are collected in this order: two large images, a third, a tiny one, the close of
  // the first, one more large image, and the size of that last one. The checks below go by these
  // positions.
  serve_panel(R"JS(
    fetch('/large.png').then(function (r) { return r.arrayBuffer(); }).then(function (b) {
      var bytes = Array.from(new Uint8Array(b)), rids = [];
      function add() { return call('image:from_bytes', { bytes: bytes }).then(function (a) { rids.push(a.ok); return a; }); }
      var seen = [];
      return add().then(function (a) { seen.push(a); return add(); })
        .then(function (a) { seen.push(a); return add(); })
        .then(function (a) { seen.push(a); return call('image:new', { rgba: [1, 2, 3, 4], width: 1, height: 1 }); })
        .then(function (a) { seen.push(a); return call('resources:close', { rid: rids[0] }); })
        .then(function (a) { seen.push(a); return add(); })
        .then(function (a) { seen.push(a); return call('image:size', { rid: a.ok }); })
        .then(function (a) { seen.push(a); return seen; });
    }).then(function (a) { return report('total', a); }, function (e) { return report('total', String(e)); });
  )JS");
  auto shell = start();
  Json seen = report("total");
  ASSERT_TRUE(seen.is_array()) << seen;
  ASSERT_EQ(seen.size(), 7u) << seen;
  EXPECT_TRUE(seen[0]["ok"].is_number()) << seen[0];
  EXPECT_TRUE(seen[1]["ok"].is_number()) << seen[1];
  const std::string full = " does not fit beside the open images, which hold 268435456 of their 268435456 bytes; close some first";
  // 8192 x 4096 x 4 is 134,217,728 bytes, and two of them make exactly the 268,435,456 of the
  // total. With nothing left over, even the four bytes of a 1 x 1 image are refused.
  EXPECT_EQ(seen[2], Json({{"err", "image size 8192 x 4096" + full}}));
  EXPECT_EQ(seen[3], Json({{"err", "image size 1 x 1" + full}}));
  EXPECT_EQ(seen[4], Json({{"ok", nullptr}}));
  // Closing one makes room again.
  EXPECT_TRUE(seen[5]["ok"].is_number()) << seen[5];
  EXPECT_EQ(seen[6], Json::parse(R"({"ok":{"width":8192,"height":4096}})"));
}

TEST_F(Families, ImageFilesOutsideTheOwnDirectoriesAreRefusedAlike) {
  char dir[] = "/tmp/vamro-family-home-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string h = dir;
  const std::string own = h + "/data/" + kIdentifier;
  // Shares its whole beginning with the application's directory as text, so a comparison of plain
  // string prefixes would accept it. It has to be refused as a directory of its own.
  const std::string beside = own + "-x";
  fs::create_directories(own);
  fs::create_directories(beside);
  ASSERT_EQ(std::system(("convert -size 2x2 xc:'#102030' PNG32:" + beside + "/pic.png").c_str()), 0);
  // The same picture on both sides, so the different answers can come from the location alone.
  fs::copy_file(beside + "/pic.png", own + "/pic.png");
  // Whether a file exists outside, or can be read, is not the page's to learn.
  const std::vector<std::string> outside = {
      "/etc/shadow", "/etc/no-such-file", "/no-such-dir/pic.png", beside + "/pic.png", beside + "/none.png",
      own + "/../" + kIdentifier + "-x/pic.png", own + "/../../data/" + kIdentifier + "-x/none.png",
      own + "/pic.png/../../" + kIdentifier + "-x/pic.png", "pic.png", "", h + "/data", own,
  };
  Json calls = Json::array();
  for (const auto& path : outside) calls.push_back({"image:from_path", {{"path", path}}});
  calls.push_back({"image:from_path", {{"path", own + "/pic.png"}}});
  // There is no directory "sub", yet the path has to be accepted: the dots are resolved in the
  // text of the path before the file is looked up.
  calls.push_back({"image:from_path", {{"path", own + "/./sub/../pic.png"}}});
  serve_panel("each(" + calls.dump() + ").then(function (a) { return report('paths', a); });");
  Json answers;
  {
    auto shell = start({}, h);
    answers = report("paths");
  }
  std::error_code ec;
  fs::remove_all(h, ec);
  // The two calls added last are the ones that have to succeed. They keep the test from passing
  // when everything is refused.
  ASSERT_EQ(answers.size(), outside.size() + 2) << answers;
  for (size_t i = 0; i < outside.size(); ++i) {
    // One wording for files that exist, do not exist or can't be read, with the path repeated as
    // the page gave it, dots included. A different text for one of them would tell the page
    // something about the disk.
    EXPECT_EQ(answers[i], Json({{"err", "cannot read image " + outside[i] +
                                            ": only files in the application's own directories can be read"}}))
        << outside[i];
  }
  EXPECT_TRUE(answers[outside.size()]["ok"].is_number()) << answers[outside.size()];
  EXPECT_TRUE(answers[outside.size() + 1]["ok"].is_number()) << answers[outside.size() + 1];
}

TEST_F(Families, MenuTreesStayAcyclicAndReadBackAfterCloses) {
  // A, B and C are chained A to B to C, with attempts in between to close the ring at B, at C and
  // at A itself. M then holds two plain items, and closing the id of X shows whether the menu
  // keeps the item. The second round uses the id that the menu gave X afterwards.
  serve_panel(R"JS(
    function mk(args) { return call('menu:new', args).then(ok); }
    Promise.all([mk({ kind: 'submenu', text: 'A' }), mk({ kind: 'submenu', text: 'B' }), mk({ kind: 'submenu', text: 'C' }),
                 mk({ kind: 'menu' }), mk({ kind: 'normal', id: 'x', text: 'X' }), mk({ kind: 'normal', id: 'y', text: 'Y' })])
      .then(function (m) {
        var A = m[0].rid, B = m[1].rid, C = m[2].rid, M = m[3].rid, X = m[4].rid, Y = m[5].rid;
        return each([
          ['menu:append', { rid: A, items: [B] }], ['menu:append', { rid: B, items: [A] }],
          ['menu:append', { rid: B, items: [C] }], ['menu:append', { rid: C, items: [A] }],
          ['menu:append', { rid: A, items: [A] }], ['menu:items', { rid: A }], ['menu:items', { rid: B }],
          ['menu:append', { rid: M, items: [X, Y] }],
          ['menu:remove_at', { rid: M, position: 2 }], ['menu:items', { rid: M }],
          ['resources:close', { rid: X }], ['menu:items', { rid: M }],
        ]).then(function (a) {
          var again = a[11].ok[0].rid;
          return each([['menu:text', { rid: again }], ['menu:get', { rid: M, id: 'x' }], ['resources:close', { rid: again }],
                       ['menu:items', { rid: M }], ['menu:popup', { rid: M, at: { x: 10, y: 10 } }]]).then(function (b) {
            return report('tree', { rids: { A: A, B: B, C: C, X: X, Y: Y }, answers: a, more: b });
          });
        });
      })
      .catch(function (e) { report('tree', String(e)); });
  )JS");
  auto shell = start();
  Json tree = report("tree");
  ASSERT_TRUE(tree.is_object()) << tree;
  Json r = tree["rids"], a = tree["answers"], more = tree["more"];
  // The id in the message is that of the item to be added, not of the menu it was meant for, which
  // is why the three refusals all name A.
  auto itself = [](const Json& rid) { return Json({{"err", "resource id " + rid.dump() + " would hold itself"}}); };
  Json null_ok = {{"ok", nullptr}};
  EXPECT_EQ(a[0], null_ok);
  // Through one and through two menus in between.
  EXPECT_EQ(a[1], itself(r["A"]));
  EXPECT_EQ(a[2], null_ok);
  EXPECT_EQ(a[3], itself(r["A"]));
  EXPECT_EQ(a[4], itself(r["A"]));
  // B was made without an id of its own choosing, so the expected id is copied from the answer;
  // what is really checked is the resource id, the kind and that there is one item.
  EXPECT_EQ(a[5], Json({{"ok", {{{"rid", r["B"]}, {"id", tree["answers"][5]["ok"][0]["id"]}, {"kind", "submenu"}}}}}));
  // Just C: the refused append of A left nothing behind in B.
  EXPECT_EQ(a[6]["ok"].size(), 1u) << a[6];
  EXPECT_EQ(a[7], null_ok);
  // At exactly the item count there is nothing to remove.
  EXPECT_EQ(a[8], null_ok);
  Json x = {{"rid", r["X"]}, {"id", "x"}, {"kind", "normal"}}, y = {{"rid", r["Y"]}, {"id", "y"}, {"kind", "normal"}};
  EXPECT_EQ(a[9], Json({{"ok", {x, y}}}));
  EXPECT_EQ(a[10], null_ok);
  // The closed item is still the menu's, under an id of its own again.
  ASSERT_EQ(a[11]["ok"].size(), 2u) << a[11];
  Json again = a[11]["ok"][0];
  EXPECT_NE(again["rid"], r["X"]);
  EXPECT_EQ(again["id"], "x");
  EXPECT_EQ(a[11]["ok"][1], y);
  // The new resource id is a full handle to the same item, since the text given at its creation is
  // still there.
  EXPECT_EQ(more[0], Json({{"ok", "X"}}));
  EXPECT_EQ(more[1], Json({{"ok", again}}));
  EXPECT_EQ(more[2], null_ok);
  ASSERT_EQ(more[3]["ok"].size(), 2u) << more[3];
  EXPECT_EQ(more[3]["ok"][0]["id"], "x");
  // After the second close the item is listed under yet another resource id, while its menu id "x"
  // stays the same throughout.
  EXPECT_NE(more[3]["ok"][0]["rid"], again["rid"]);
  EXPECT_EQ(more[4], null_ok);
  EXPECT_FALSE(shell->wait(0ms).has_value()) << "the program ended";
}

TEST_F(Families, MenuTreesHaveADepthAndDeepChainsAreFreedQuietly) {
  // Each new submenu into the last one, their own ids closed, then the root.
  serve_panel(R"JS(
    var N = 200000;
    function batches(n, fn) {
      var out = [], at = 0;
      function next() {
        if (at >= n) return Promise.resolve(out);
        var part = [];
        for (var i = at; i < Math.min(n, at + 2000); i++) part.push(fn(i));
        at += 2000;
        return Promise.all(part).then(function (a) { out.push.apply(out, a); return next(); });
      }
      return next();
    }
    var chain = [], refused = [], seen = {};
    call('menu:new', { kind: 'menu' }).then(ok).then(function (root) {
      chain.push(root.rid);
      return batches(N, function () { return call('menu:new', { kind: 'submenu', text: 's' }); });
    }).then(function (made) {
      made.forEach(function (m) { chain.push(ok(m).rid); });
      return batches(N, function (i) {
        return call('menu:append', { rid: chain[i], items: [chain[i + 1]] }).then(function (a) {
          if (!('ok' in a)) refused.push([i, a.err]);
        });
      });
    }).then(function () {
      seen.refused = refused.length;
      seen.first = refused.slice(0, 2);
      seen.chain = chain.slice(0, 70);
      return batches(N, function (i) { return call('resources:close', { rid: chain[i + 1] }); });
    }).then(function () { return call('resources:close', { rid: chain[0] }); })
      .then(function (a) { seen.closed = a; return call('menu:new', { kind: 'normal', text: 'after' }); })
      .then(function (a) { seen.after = 'ok' in a; return report('deep', seen); })
      .catch(function (e) { report('deep', String(e)); });
  )JS");
  auto shell = start();
  // Well over the usual 30 s, because the page makes some 600,000 calls: a creation, an append and
  // a close for each submenu.
  Json seen = report("deep", 120s);
  ASSERT_TRUE(seen.is_object()) << seen;
  EXPECT_FALSE(shell->wait(0ms).has_value()) << "the program ended";
  Json chain = seen["chain"];
  // The root holds 32 levels of items; the next one down is refused, and
  // the chain begins again from the refused submenu.
  auto deeper = [&](int i) {
    // The id is that of the submenu to be added, entry i + 1. The page sent the first 70 entries
    // of the chain, enough for the highest one needed here, 66.
    return "resource id " + chain[i + 1].dump() + " would put items more than 32 levels deep in a menu";
  };
  ASSERT_EQ(seen["first"].size(), 2u) << seen;
  EXPECT_EQ(seen["first"][0], Json({32, deeper(32)}));
  // Entry 33 was refused and so begins a chain of its own: 33 holds 34 and so on, until entry 65
  // has 32 levels above it, counting from 33, and can't take 66.
  EXPECT_EQ(seen["first"][1], Json({65, deeper(65)}));
  // A refusal comes at i = 32, 65, 98 and so on, once in 33 appends. 200000 / 33 in whole numbers
  // is 6060, and the last refusal is at i = 199,979.
  EXPECT_EQ(seen["refused"], 200000 / 33);
  EXPECT_EQ(seen["closed"], Json({{"ok", nullptr}}));
  // A plain call after the great release shows that the layer still answers, beyond the process
  // merely being alive.
  EXPECT_EQ(seen["after"], true);
}

TEST_F(Families, MenusBuiltChangedPoppedUpAndChosen) {
  // The page numbers its menu events chosen1, chosen2 and chosen3 and does not go on to the next
  // menu before the event of the last one has arrived. The test supplies the keys and clicks, so
  // the two have to keep the same order. The items "open" and "flag" are made once and used in
  // more than one menu.
  serve_panel(R"JS(
    var api = window.__VM_API__, chosen = 0;
    api.event.listen('menu', function (e) { chosen++; report('chosen' + chosen, e.payload); });
    function mk(args) { return call('menu:new', args).then(ok); }
    var m = {};
    Promise.all([mk({ kind: 'normal', id: 'open', text: 'Open' }), mk({ kind: 'check', id: 'flag', text: 'Flag', checked: true }),
                 mk({ kind: 'separator' }), mk({ kind: 'normal', text: 'Later' }), mk({ kind: 'menu' })])
      .then(function (made) {
        m = { open: made[0], flag: made[1], sep: made[2], later: made[3], menu: made[4] };
        var menu = m.menu.rid;
        return each([
          ['menu:append', { rid: menu, items: [m.flag.rid, m.sep.rid] }],
          ['menu:prepend', { rid: menu, items: [m.open.rid] }],
          ['menu:insert', { rid: menu, items: [m.later.rid], position: 2 }],
          ['menu:items', { rid: menu }],
          ['menu:get', { rid: menu, id: 'flag' }], ['menu:get', { rid: menu, id: 'none' }],
          ['menu:text', { rid: m.open.rid }], ['menu:set_text', { rid: m.open.rid, text: 'Open\u2026' }], ['menu:text', { rid: m.open.rid }],
          ['menu:is_enabled', { rid: m.later.rid }], ['menu:set_enabled', { rid: m.later.rid, enabled: false }],
          ['menu:is_enabled', { rid: m.later.rid }],
          ['menu:is_checked', { rid: m.flag.rid }], ['menu:set_checked', { rid: m.flag.rid, checked: false }],
          ['menu:is_checked', { rid: m.flag.rid }],
          ['menu:set_accelerator', { rid: m.open.rid, accelerator: 'CmdOrCtrl+O' }],
          ['menu:remove', { rid: menu, item: m.later.rid }], ['menu:remove_at', { rid: menu, position: 9 }],
          ['menu:items', { rid: menu }],
          ['menu:set_as_windows_menu_for_nsapp', { rid: menu }], ['menu:set_as_help_menu_for_nsapp', { rid: menu }],
          ['menu:popup', { rid: menu, at: { x: 40, y: 60 } }],
        ]);
      })
      .then(function (answers) { return report('built', { made: m, answers: answers }); })
      .then(function () { return new Promise(function wait(r) { if (chosen) r(); else setTimeout(function () { wait(r); }, 50); }); })
      // Again, at the pointer this time.
      .then(function () { return call('menu:popup', { rid: m.menu.rid }); })
      .then(function (a) { return report('popup-at-pointer', a); })
      .then(function () { return new Promise(function wait(r) { if (chosen > 1) r(); else setTimeout(function () { wait(r); }, 50); }); })
      .then(function () {
        return Promise.all([mk({ kind: 'normal', id: 'bar-go', text: 'Go' }),
                            call('image:new', { rgba: [9, 9, 9, 255], width: 1, height: 1 }).then(ok)]);
      })
      .then(function (made) {
        return mk({ kind: 'icon', id: 'pic', text: 'Picture', icon: made[1] }).then(function (icon) {
          return mk({ kind: 'submenu', text: 'More', items: [icon.rid, m.flag.rid] });
        }).then(function (more) { return mk({ kind: 'menu', items: [made[0].rid, more.rid] }); });
      })
      .then(function (bar) {
        m.bar = bar;
        return call('menu:set_as_window_menu', { rid: bar.rid });
      })
      .then(function (set) {
        return until('webview:webview_position', {}, function (a) { return a.ok && a.ok.y > 0; }).then(function (at) {
          return each([['webview:webview_size'], ['window:inner_size'], ['window:inner_position']]).then(function (a) {
            return report('bar', { set: set, at: at, size: a[0], inner: a[1], innerAt: a[2] });
          });
        });
      })
      .then(function () { return new Promise(function wait(r) { if (chosen > 2) r(); else setTimeout(function () { wait(r); }, 50); }); })
      .then(function () { return call('menu:remove_at', { rid: m.menu.rid, position: 0 }); })
      .then(function (removed) { return report('removed', removed); })
      .then(function () { return call('menu:create_default'); })
      .then(function (d) { return call('menu:items', { rid: ok(d).rid }); })
      .then(function (items) {
        return Promise.all(ok(items).map(function (i) {
          return each([['menu:text', { rid: i.rid }], ['menu:items', { rid: i.rid }]]).then(function (a) {
            return Promise.all(ok(a[1]).map(function (j) { return call('menu:text', { rid: j.rid }); })).then(function (texts) {
              return { kind: i.kind, text: ok(a[0]), items: texts.map(function (t) { return t.ok || t.err; }) };
            });
          });
        }));
      })
      .then(function (d) { return report('default', d); }, function (e) { return report('default', String(e)); });
  )JS");
  auto shell = start();
  Json built = report("built");
  ASSERT_TRUE(built.is_object());
  Json m = built["made"], a = built["answers"];
  auto item = [&](const char* name, const char* id, const char* kind) {
    return Json({{"rid", m[name]["rid"]}, {"id", id}, {"kind", kind}});
  };
  EXPECT_EQ(m["open"]["id"], "open");
  EXPECT_EQ(m["sep"]["id"].get<std::string>().empty(), false);  // made for it
  // The order follows from three calls: append gives flag, sep; prepend puts open in front; insert
  // at position 2 places later between flag and sep. Ids the page did not choose are taken from
  // the creation answers.
  Json four = {item("open", "open", "normal"), item("flag", "flag", "check"),
               item("later", m["later"]["id"].get<std::string>().c_str(), "normal"),
               item("sep", m["sep"]["id"].get<std::string>().c_str(), "separator")};
  Json null_ok = {{"ok", nullptr}};
  EXPECT_EQ(a[0], null_ok);
  EXPECT_EQ(a[3], Json({{"ok", four}}));
  EXPECT_EQ(a[4], Json({{"ok", item("flag", "flag", "check")}}));
  EXPECT_EQ(a[5], null_ok);
  EXPECT_EQ(a[6], Json({{"ok", "Open"}}));
  EXPECT_EQ(a[8], Json({{"ok", "Open\u2026"}}));
  EXPECT_EQ(a[9], Json({{"ok", true}}));
  EXPECT_EQ(a[11], Json({{"ok", false}}));
  EXPECT_EQ(a[12], Json({{"ok", true}}));
  EXPECT_EQ(a[14], Json({{"ok", false}}));
  EXPECT_EQ(a[15], null_ok);
  EXPECT_EQ(a[16], null_ok);
  EXPECT_EQ(a[17], null_ok);  // nothing at that position
  // Item 2, "later", was removed by its resource id, and the removal at position 9 took nothing,
  // so the other three keep their order.
  EXPECT_EQ(a[18], Json({{"ok", {four[0], four[1], four[3]}}}));
  EXPECT_EQ(a[19], null_ok);
  EXPECT_EQ(a[20], null_ok);
  EXPECT_EQ(a[21], null_ok);

  // The popped-up menu holds the keyboard: its first item, chosen.
  std::optional<Json> chosen;
  // The popup's answer does not say that it holds the keyboard yet, so the keys are sent again
  // until the event arrives, at most 20 times with 500 ms each. The loop ends as soon as an event
  // is there.
  for (int i = 0; i < 20 && !chosen; ++i) {
    run("xdotool key Down Return");
    chosen = wait_report(server, "chosen1", 500ms);
  }
  ASSERT_TRUE(chosen) << "choosing the popped-up item sent no event";
  EXPECT_EQ(*chosen, "open");

  // Read before any key is sent, so that the keys go to the second popup and not to a page that
  // has not opened it yet.
  EXPECT_EQ(report("popup-at-pointer"), null_ok);
  chosen.reset();
  run("xdotool mousemove 300 300");
  for (int i = 0; i < 20 && !chosen; ++i) {
    run("xdotool key Down Return");
    chosen = wait_report(server, "chosen2", 500ms);
  }
  ASSERT_TRUE(chosen) << "choosing the item of the menu at the pointer sent no event";
  EXPECT_EQ(*chosen, "open");

  // A menu bar above the web view, which keeps the rest of the window.
  Json bar = report("bar");
  EXPECT_EQ(bar["set"], null_ok);
  // The web view begins where the bar ends, so its y within the window is the height of the bar.
  int bar_height = bar["at"]["ok"]["y"].get<int>();
  EXPECT_EQ(bar["at"]["ok"]["x"], 0);
  EXPECT_EQ(bar["size"]["ok"]["width"], bar["inner"]["ok"]["width"]);
  // Bar and web view together fill the inner area exactly: neither a gap nor an overlap would
  // pass.
  EXPECT_EQ(bar["size"]["ok"]["height"].get<int>() + bar_height, bar["inner"]["ok"]["height"].get<int>());
  // Turned into screen coordinates for xdotool: 12 pixels in from the left edge, which is meant to
  // hit the first item, and half way down the bar. With a bar 30 high that is 15 below the top of
  // the inner area.
  int x = bar["innerAt"]["ok"]["x"].get<int>() + 12, y = bar["innerAt"]["ok"]["y"].get<int>() + bar_height / 2;
  // A quick click selects a bar item and leaves it so; Return chooses it.
  chosen.reset();
  for (int i = 0; i < 20 && !chosen; ++i) {
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 key Return");
    chosen = wait_report(server, "chosen3", 500ms);
  }
  ASSERT_TRUE(chosen) << "choosing the bar's item sent no event";
  EXPECT_EQ(*chosen, "bar-go");
  // remove_at answers with the item it took out. At a position without an item, as in the earlier
  // call with 9, the answer is null.
  EXPECT_EQ(report("removed"), Json({{"ok", four[0]}}));
  // A File and an Edit menu; the separator has no text.
  Json d = report("default");
  ASSERT_TRUE(d.is_array()) << d;
  ASSERT_EQ(d.size(), 2u) << d;
  std::string separator = d[1]["items"][2];
  // The page puts the error text where an item has no text. That text starts with a resource id
  // that can vary, so just its ending is checked, and the entry is then replaced by a dash for the
  // comparison as a whole.
  EXPECT_TRUE(separator.ends_with(" is not a menu item with text")) << separator;
  d[1]["items"][2] = "-";
  EXPECT_EQ(d, Json::parse(R"([
    {"kind":"submenu","text":"File","items":["Close Window","Quit"]},
    {"kind":"submenu","text":"Edit","items":["Undo","Redo","-","Cut","Copy","Paste","Select All"]}
  ])"));
}

TEST_F(Families, ThePanelPageCannotChangeWindowsThroughTheLayer) {
  // Granted nowhere: window control is the shell's own commands' job.
  const std::vector<std::string> refused = {
      "window:set_size", "window:set_title", "window:close",          "window:minimize", "window:set_fullscreen",
      "window:start_dragging", "webview:set_webview_size", "webview:create_webview_window", "webview:webview_close",
      "app:show", "app:set_app_theme"};
  // The commands are sent with the same made-up argument. It does not have to suit them, because
  // the expected answer is the refusal by the access list; a complaint about the argument would
  // mean that the command had been let through.
  serve_panel("each(" + Json(refused).dump() +
              ".map(function (c) { return [c, { value: true }]; })).then(function (a) { return report('refused', a); });");
  auto shell = start();
  Json answers = report("refused");
  ASSERT_EQ(answers.size(), refused.size()) << answers;
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(answers[i], Json({{"err", "Command " + refused[i] + " not allowed by ACL"}}));
  }
}

TEST_F(Families, DevtoolsToggleOpensAndClosesTheInspector) {
  // The inspector docks inside the web view: the page gets less room, then
  // all of it again.
  serve_panel(R"JS(
    function height(pred) {
      return new Promise(function (r) {
        var end = Date.now() + 15000;
        (function again() { if (pred(innerHeight) || Date.now() > end) r(innerHeight); else setTimeout(again, 50); })();
      });
    }
    var full, seen = {};
    until('window:is_maximized', {}, is(true))
      .then(function () {
        return until('window:inner_size', {}, function (a) { return a.ok && a.ok.height === Math.round(innerHeight * devicePixelRatio); });
      })
      .then(function () { full = innerHeight; return call('webview:internal_toggle_devtools'); })
      .then(function (a) { seen.open = a; return height(function (h) { return h < full; }); })
      .then(function (h) { seen.docked = h < full; return call('webview:internal_toggle_devtools'); })
      .then(function (a) { seen.close = a; return height(function (h) { return h === full; }); })
      .then(function (h) { seen.undocked = h === full; return report('devtools', seen); });
  )JS");
  auto shell = start();
  EXPECT_EQ(report("devtools"), Json::parse(R"({"open":{"ok":null},"docked":true,"close":{"ok":null},"undocked":true})"));
}

}  // namespace
}  // namespace vamro::testing
