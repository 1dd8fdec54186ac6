// The layer's command families, called from the panel page of the real
// program on a display of this test's own with a window manager (openbox),
// so that maximizing, minimizing and focus are real.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "harness.hpp"

extern char** environ;

namespace vamro::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPanelPath = "/app/verdanello";
const std::string kPanelQuery = "?standalone=1&sv=1.0.0.6";
const std::string kIdentifier = "io.vamro.desktop.verdanello";

// The standard output of a shell command.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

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
    std::vector<char*> argv{const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openbox", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ready_ = pid_ > 0 && eventually([] {
               return run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
             });
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A window as the X server sees it.
struct XWindow {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<XWindow> client_geometry(const std::string& id) {
  std::string info = run("xwininfo -id " + id + " 2>/dev/null");
  auto field = [&](const char* name) -> std::optional<int> {
    std::smatch m;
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

class Families : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wm_ = new WindowManager(); }
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(wm_->ready()) << "openbox did not start"; }

  HttpsServer server;

  std::string panel() const { return server.base("app.vamro.localhost") + kPanelPath + kPanelQuery; }
  void serve_panel(const std::string& script) {
    server.route(kPanelPath, [script](const Request&) { return html(page(std::string(kFamilyScript) + script)); });
  }
  std::unique_ptr<Program> start(std::map<std::string, std::string> env = {}, std::string home = "") {
    return std::make_unique<Program>(VAMRO_TEST_PROGRAM, std::vector<std::string>{panel()}, std::move(env), home);
  }
  Json report(const std::string& name, std::chrono::milliseconds timeout = 30s) {
    auto r = wait_report(server, name, timeout);
    if (!r) ADD_FAILURE() << "no report " << name;
    return r.value_or(Json());
  }
  // The X window of the program's main window.
  std::string main_window_id() {
    std::string id;
    eventually([&] {
      std::string out = run("xdotool search --onlyvisible --name '^Verdanello Companion$' 2>/dev/null");
      id = out.substr(0, out.find('\n'));
      return !id.empty();
    });
    return id;
  }

 private:
  static WindowManager* wm_;
};

WindowManager* Families::wm_ = nullptr;

TEST_F(Families, WindowAnswersMatchThePageAndTheWindowSystem) {
  run("xdotool mousemove 123 234");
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
  std::string id = main_window_id();
  ASSERT_FALSE(id.empty()) << "no main window on the display";
  auto x = client_geometry(id);
  ASSERT_TRUE(x);

  EXPECT_EQ(seen["get_all_windows"]["ok"], Json::parse(R"(["main"])"));
  EXPECT_EQ(seen["scale_factor"]["ok"], seen["ratio"]);
  Json inner = seen["inner_size"]["ok"];
  EXPECT_EQ(inner, seen["page"]);
  EXPECT_EQ(inner, Json({{"width", x->width}, {"height", x->height}}));
  EXPECT_EQ(seen["inner_position"]["ok"], Json({{"x", x->x}, {"y", x->y}}));
  // The frame is the window manager's: around the inner area, not inside it.
  Json outer = seen["outer_size"]["ok"], outer_at = seen["outer_position"]["ok"];
  EXPECT_GE(outer["width"].get<int>(), x->width) << outer;
  EXPECT_GT(outer["height"].get<int>(), x->height) << outer;
  EXPECT_LE(outer_at["x"].get<int>(), x->x);
  EXPECT_LT(outer_at["y"].get<int>(), x->y);

  Json screen = Json::parse(R"({"name":null,"position":{"x":0,"y":0},"size":{"width":1280,"height":800},"scaleFactor":1})");
  Json monitors = seen["available_monitors"]["ok"];
  ASSERT_EQ(monitors.size(), 1u) << monitors;
  Json monitor = monitors[0];
  Json work = monitor["workArea"];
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
  for (auto& [name, value] : expected_states.items()) EXPECT_EQ(seen[name], Json({{"ok", value}})) << name;
  EXPECT_EQ(seen["activity_name"], Json({{"err", "not supported on this platform"}}));
  EXPECT_EQ(seen["scene_identifier"], Json({{"err", "not supported on this platform"}}));

  Json more = seen["more"];
  EXPECT_EQ(more[0]["ok"], monitors[0]);
  EXPECT_EQ(more[1], Json({{"ok", nullptr}}));
  EXPECT_EQ(more[2]["ok"], inner);
  EXPECT_EQ(more[3], Json({{"err", "window `nope` not found"}}));
  EXPECT_EQ(more[4]["ok"], Json::parse(R"([{"label":"main","windowLabel":"main"}])"));
  EXPECT_EQ(more[5]["ok"], Json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(more[6]["ok"], inner);
  EXPECT_EQ(more[7], Json({{"err", "webview `nope` not found"}}));

  // The window manager changes the state; the answers follow.
  run("xdotool windowminimize " + id);
  EXPECT_EQ(report("minimized"), Json({{"ok", true}}));
  run("xdotool windowactivate " + id);
  EXPECT_EQ(report("restored"), Json({{"ok", true}}));
  EXPECT_EQ(report("unmaximized"), Json::parse(R"([{"ok":null},{"ok":false}])"));
  EXPECT_EQ(report("second-toggle"), Json({{"ok", nullptr}}));
  EXPECT_FALSE(shell->wait(0ms).has_value()) << "the program ended";
  EXPECT_EQ(report("maximized-again"), Json({{"ok", true}}));
}

}  // namespace
}  // namespace vamro::testing
