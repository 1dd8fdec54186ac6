// The window commands in the real program, under a window manager (openbox)
// on a display of its own, so that maximize, full screen, frames and focus
// are what a desktop would make of them.
#include <dirent.h>

#include <filesystem>
#include <fstream>

#include "driver.hpp"
#include "x11.hpp"

namespace vamro::testing {
namespace {

const std::string kPanelPath = "/app/verdanello";
const std::string kPanelQuery = "?standalone=1&sv=1.0.0.6";
const std::string kMainTitle = "Verdanello Companion";

class WindowCommands : public ::testing::Test {
 protected:
  HttpsServer server;
  Driver driver{server};
  std::unique_ptr<Program> shell;

  void SetUp() override {
    server.route(kPanelPath, [](const Request&) { return html(driven_page("main")); });
    // Further windows drive on the channel named in their address.
    server.route("/sec", [](const Request& r) { return html(driven_page(r.query.substr(r.query.find('=') + 1))); });
  }

  std::string at(const std::string& path) const { return server.base("app.vamro.localhost") + path; }
  std::string panel() const { return at(kPanelPath + kPanelQuery); }

  x11::Window start_main() {
    shell = std::make_unique<Program>(VAMRO_TEST_PROGRAM, std::vector<std::string>{panel()});
    EXPECT_EQ(driver.eval("main", "return 1;"), 1);
    std::vector<x11::Window> found;
    x11::wait([&] { return (found = x11::named(kMainTitle)).size() == 1; });
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? 0 : found[0];
  }

  Json ctl(const std::string& args_js) { return driver.eval("main", "return call('vamro_window_ctl', " + args_js + ");"); }

  // The inner size as the page sees it, once it has become want.
  Json page_size_becomes(int width, int height) {
    return driver.eval_until("main", "return [innerWidth, innerHeight];",
                             [&](const Json& j) { return j == Json::array({width, height}); });
  }

  std::pair<int, int> screen() {
    std::istringstream in(x11::run("xdotool getdisplaygeometry"));
    int w = 0, h = 0;
    in >> w >> h;
    return {w, h};
  }

  size_t requests_for(const std::string& path_and_query) {
    size_t n = 0;
    for (const auto& r : server.requests()) {
      if (r.path + (r.query.empty() ? "" : "?" + r.query) == path_and_query) ++n;
    }
    return n;
  }

  std::vector<x11::Window> titled(const std::string& title) {
    std::vector<x11::Window> out;
    for (auto w : visible_windows()) {
      if (x11::title(w) == title) out.push_back(w);
    }
    return out;
  }

  std::vector<x11::Window> visible_windows() {
    std::istringstream ids(x11::run("xdotool search --onlyvisible --pid " + std::to_string(shell->pid())));
    std::vector<x11::Window> out;
    for (x11::Window w; ids >> w;) out.push_back(w);
    return out;
  }
};

const Json kNull = Json({{"ok", nullptr}});
Json err(const std::string& text) { return Json({{"err", text}}); }

TEST_F(WindowCommands, SizeLeavesMaximizedAndFullScreenAndIsClamped) {
  x11::Window w = start_main();
  ASSERT_TRUE(x11::wait([&] { return x11::has_state(w, "MAXIMIZED_VERT"); })) << "the main window opens maximized";
  auto [sw, sh] = screen();

  EXPECT_EQ(ctl("{ op: 'size' }"), kNull);
  EXPECT_TRUE(x11::wait([&] {
    auto g = x11::geometry(w);
    return !x11::has_state(w, "MAXIMIZED_VERT") && g.width == 1280 && g.height == 800;
  })) << x11::property(w, "_NET_WM_STATE");
  EXPECT_EQ(page_size_becomes(1280, 800), Json::array({1280, 800}));
  // Centred on the monitor, give or take the frame.
  auto g = x11::geometry(w);
  EXPECT_NEAR(g.x, (sw - 1280) / 2, 12);
  EXPECT_NEAR(g.y, (sh - 800) / 2, 40);

  // The main window keeps its minimum size of 480 by 360.
  EXPECT_EQ(ctl("{ op: 'size', width: 100, height: 100 }"), kNull);
  EXPECT_TRUE(x11::wait([&] { return x11::geometry(w).width == 480 && x11::geometry(w).height == 360; }));

  // A further window has no minimum: "size" clamps to 320 by 240 at least.
  EXPECT_EQ(driver.eval("main", "return call('vamro_open_window', { url: " + Json(at("/sec?ch=s")).dump() +
                                    ", label: 'vamro-kestal-s', title: 'Sized' });"),
            kNull);
  std::vector<x11::Window> sized;
  ASSERT_TRUE(x11::wait([&] { return (sized = x11::named("Sized")).size() == 1; }));
  struct {
    const char* args;
    int width, height;
  } cases[] = {
      {"{ op: 'size', width: 100, height: 100 }", 320, 240},
      {"{ op: 'size', width: 640, height: null }", 640, 800},
      {"{ op: 'size', width: 9000, height: 100000 }", 7680, 4320},
      {"{ op: 'size', width: 1000.4, height: 700, depth: 3 }", 1000, 700},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driver.eval("s", std::string("return call('vamro_window_ctl', ") + c.args + ");"), kNull) << c.args;
    EXPECT_TRUE(x11::wait([&] {
      auto g = x11::geometry(sized[0]);
      return g.width == c.width && g.height == c.height;
    })) << c.args << ": " << x11::geometry(sized[0]).width << "x" << x11::geometry(sized[0]).height;
    EXPECT_EQ(driver.eval_until("s", "return [innerWidth, innerHeight];",
                                [&](const Json& j) { return j == Json::array({c.width, c.height}); }),
              Json::array({c.width, c.height}))
        << c.args;
  }

  EXPECT_EQ(ctl("{ op: 'maximize' }"), kNull);
  EXPECT_TRUE(x11::wait([&] { return x11::has_state(w, "MAXIMIZED_VERT") && x11::has_state(w, "MAXIMIZED_HORZ"); }));
  EXPECT_EQ(ctl("{ op: 'size', width: 800, height: 600 }"), kNull);
  EXPECT_TRUE(x11::wait([&] {
    auto g = x11::geometry(w);
    return !x11::has_state(w, "MAXIMIZED_VERT") && g.width == 800 && g.height == 600;
  }));

  EXPECT_EQ(ctl("{ op: 'fullscreen' }"), kNull);
  EXPECT_TRUE(x11::wait([&] { return x11::has_state(w, "FULLSCREEN"); }));
  EXPECT_EQ(page_size_becomes(sw, sh), Json::array({sw, sh}));
  EXPECT_EQ(ctl("{ op: 'size' }"), kNull);
  EXPECT_TRUE(x11::wait([&] {
    auto g = x11::geometry(w);
    return !x11::has_state(w, "FULLSCREEN") && g.width == 1280 && g.height == 800;
  }));
  EXPECT_EQ(page_size_becomes(1280, 800), Json::array({1280, 800}));
}

TEST_F(WindowCommands, FramesFocusAndClose) {
  x11::Window w = start_main();
  auto framed = [&] {
    auto e = x11::frame_extents(w);
    return e.size() == 4 && (e[0] + e[1] + e[2] + e[3]) > 0;
  };
  ASSERT_TRUE(x11::wait(framed));
  EXPECT_EQ(ctl("{ op: 'frameless' }"), kNull);
  EXPECT_TRUE(x11::wait([&] { return !framed(); })) << x11::property(w, "_NET_FRAME_EXTENTS");
  EXPECT_EQ(ctl("{ op: 'framed' }"), kNull);
  EXPECT_TRUE(x11::wait(framed));

  // A second window takes the focus; "front" brings the caller's back.
  EXPECT_EQ(driver.eval("main", "return call('vamro_open_window', { url: " + Json(at("/sec?ch=other")).dump() +
                                    ", label: 'vamro-kestal-other', title: 'Other' });"),
            kNull);
  std::vector<x11::Window> other;
  ASSERT_TRUE(x11::wait([&] { return (other = x11::named("Other")).size() == 1; }));
  EXPECT_TRUE(x11::wait([&] { return x11::active() == other[0]; }));
  EXPECT_EQ(ctl("{ op: 'front' }"), kNull);
  EXPECT_TRUE(x11::wait([&] { return x11::active() == w; }));

  // A minimized window stays minimized.
  x11::run("xdotool windowminimize " + std::to_string(w));
  ASSERT_TRUE(x11::wait([&] { return x11::has_state(w, "HIDDEN"); }));
  EXPECT_EQ(ctl("{ op: 'front' }"), kNull);
  EXPECT_EQ(driver.eval("main", "return 'after';"), "after");
  EXPECT_TRUE(x11::has_state(w, "HIDDEN"));
  x11::run("xdotool windowactivate " + std::to_string(w));
  ASSERT_TRUE(x11::wait([&] { return !x11::has_state(w, "HIDDEN"); }));

  // Every argument is read before any is used: a bad width fails "close" too.
  struct {
    const char* args;
    const char* text;
  } bad[] = {
      {"{}", "invalid args `op` for command `vamro_window_ctl`: missing required key"},
      {"{ op: null }", "invalid args `op` for command `vamro_window_ctl`: missing required key"},
      {"{ op: 5 }", "invalid args `op` for command `vamro_window_ctl`: invalid type: an integer, expected a string"},
      {"{ op: 'close', width: 'wide' }",
       "invalid args `width` for command `vamro_window_ctl`: invalid type: a string, expected a number"},
      {"{ op: 'close', height: [1] }",
       "invalid args `height` for command `vamro_window_ctl`: invalid type: an array, expected a number"},
      {"new Uint8Array([1])",
       "invalid args `op` for command `vamro_window_ctl`: the arguments are a raw body, not a JSON object"},
      {"{ op: 'Size' }", "vamro_window_ctl: unknown op"},
      {"{ op: 'size ' }", "vamro_window_ctl: unknown op"},
      {"{ op: '' }", "vamro_window_ctl: unknown op"},
      {"{ op: 'FULLSCREEN' }", "vamro_window_ctl: unknown op"},
      {"{ op: 'hide' }", "vamro_window_ctl: unknown op"},
  };
  for (const auto& c : bad) EXPECT_EQ(ctl(c.args), err(c.text)) << c.args;
  // A search while another window goes can miss windows: look again until it settles.
  EXPECT_TRUE(x11::wait([&] { return x11::named(kMainTitle).size() == 1; }));

  // The other window closes on its own page's call; then the main window.
  // The window goes with its page: no answer comes back to it.
  driver.send("other", "return call('vamro_window_ctl', { op: 'close' });");
  EXPECT_TRUE(x11::wait([&] { return x11::named("Other").empty(); }));
  // A search while another window goes can miss windows: look again until it settles.
  EXPECT_TRUE(x11::wait([&] { return x11::named(kMainTitle).size() == 1; }));
  driver.send("main", "return call('vamro_window_ctl', { op: 'close' });");
  EXPECT_EQ(shell->wait(20s), 0) << "the last window closed ends the run";
}

TEST_F(WindowCommands, OpenWindowLabelsTitlesAndSizes) {
  start_main();
  auto open = [&](const std::string& fields) {
    return driver.eval("main", "return call('vamro_open_window', " + fields + ");");
  };
  auto url = [&](const std::string& ch) { return Json(at("/sec?ch=" + ch)).dump(); };

  // Mixed label: only the allowed characters are kept.
  EXPECT_EQ(open("{ url: " + url("g1") + ", label: 'my game!', title: 'G1' }"), kNull);
  ASSERT_TRUE(x11::wait([&] { return x11::named("G1").size() == 1; }));
  Json inside = driver.eval("g1", "return Promise.all([window.__VM_PANEL_URL, typeof window.__VM_BOOT_LANG,"
                                  " call('app:name'), call('vamro_app_ready')]);");
  // The panel address itself, whatever the window opened.
  EXPECT_EQ(inside[0], "https://app.vamro.localhost/app/verdanello?standalone=1&sv=1.0.0.6");
  EXPECT_EQ(inside[1], "undefined");
  EXPECT_EQ(inside[2], err("Command app:name not allowed by ACL"));
  EXPECT_EQ(inside[3], err("Command vamro_app_ready not allowed by ACL"));
  EXPECT_EQ(open("{ url: " + url("g1again") + ", label: 'mygame', title: 'Not used' }"), kNull);

  // No label, no title: "vamro-game" and the Persian product word.
  EXPECT_EQ(open("{ url: " + url("g2") + ", width: null }"), kNull);
  std::vector<x11::Window> game;
  ASSERT_TRUE(x11::wait([&] { return (game = titled("وامرو")).size() == 1; }));
  EXPECT_TRUE(x11::wait([&] { return x11::geometry(game[0]).width == 1280 && x11::geometry(game[0]).height == 800; }));
  EXPECT_EQ(driver.eval("g2", "return call('app:name');"), err("Command app:name not allowed by ACL"));
  EXPECT_EQ(open("{ url: " + url("g2again") + ", label: '!!!' }"), kNull);
  EXPECT_EQ(open("{ url: " + url("g2again") + ", label: '' }"), kNull);

  // Sizes are clamped to 480 by 360 at least.
  EXPECT_EQ(open("{ url: " + url("small") + ", label: 'small', title: 'Small', width: 100, height: 100 }"), kNull);
  std::vector<x11::Window> small;
  ASSERT_TRUE(x11::wait([&] { return (small = x11::named("Small")).size() == 1; }));
  EXPECT_TRUE(x11::wait([&] { return x11::geometry(small[0]).width == 480 && x11::geometry(small[0]).height == 360; }));
  EXPECT_EQ(driver.eval_until("small", "return [innerWidth, innerHeight];",
                              [](const Json& j) { return j == Json::array({480, 360}); }),
            Json::array({480, 360}));

  // An empty title stays empty.
  size_t before = visible_windows().size();
  EXPECT_EQ(open("{ url: " + url("untitled") + ", label: 'untitled', title: '' }"), kNull);
  EXPECT_EQ(driver.eval("untitled", "return 1;"), 1);
  std::vector<x11::Window> now;
  ASSERT_TRUE(x11::wait([&] { return (now = visible_windows()).size() == before + 1; }));
  size_t empty_titles = 0;
  for (auto w : now) empty_titles += x11::title(w).empty() ? 1 : 0;
  EXPECT_EQ(empty_titles, 1u);

  // 60 allowed characters: the first 48 are the label.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += static_cast<char>('a' + i % 26);
  EXPECT_EQ(open("{ url: " + url("long") + ", label: '" + sixty + "', title: 'Long' }"), kNull);
  ASSERT_TRUE(x11::wait([&] { return x11::named("Long").size() == 1; }));
  EXPECT_EQ(open("{ url: " + url("longagain") + ", label: '" + sixty.substr(0, 48) + "' }"), kNull);

  // A label that matches a grant: commands pass the table, not the own-page check.
  EXPECT_EQ(open("{ url: " + url("kestal") + ", label: 'vamro-kestal-7', title: 'Kestal' }"), kNull);
  Json kestal = driver.eval("kestal", "return Promise.all([call('app:name'), call('vamro_app_ready')]);");
  EXPECT_EQ(kestal[0], Json({{"ok", "Vamro-verdanello"}}));
  EXPECT_EQ(kestal[1], err("ready: not the application's own page"));

  // The main window's label brings it forward without loading anything.
  EXPECT_EQ(open("{ url: " + url("intomain") + ", label: 'main' }"), kNull);

  before = visible_windows().size();
  struct {
    std::string fields;
    std::string text;
  } refused[] = {
      {"{ url: " + Json(server.base("app.vamro.localhost").replace(0, 5, "http") + "/sec?ch=x").dump() + " }",
       "vamro_open_window: foreign host refused"},
      {"{ url: " + Json(server.base("www.vamro.localhost") + "/sec?ch=x").dump() + " }",
       "vamro_open_window: foreign host refused"},
      {"{ url: 'https://app.vamro.localhost@foreign.localhost/sec?ch=x' }", "vamro_open_window: foreign host refused"},
      {"{ url: 'no address' }", "vamro_open_window: bad address"},
      {"{ url: '' }", "vamro_open_window: bad address"},
      {"{}", "invalid args `url` for command `vamro_open_window`: missing required key"},
      {"{ url: null }", "invalid args `url` for command `vamro_open_window`: missing required key"},
      {"{ url: 7 }", "invalid args `url` for command `vamro_open_window`: invalid type: an integer, expected a string"},
      {"{ url: " + url("x") + ", width: '1' }",
       "invalid args `width` for command `vamro_open_window`: invalid type: a string, expected a number"},
      {"{ url: " + url("x") + ", height: {} }",
       "invalid args `height` for command `vamro_open_window`: invalid type: an object, expected a number"},
      {"{ url: " + url("x") + ", label: 5 }",
       "invalid args `label` for command `vamro_open_window`: invalid type: an integer, expected a string"},
      {"{ url: " + url("x") + ", title: false }",
       "invalid args `title` for command `vamro_open_window`: invalid type: a boolean, expected a string"},
  };
  for (const auto& c : refused) EXPECT_EQ(open(c.fields), err(c.text)) << c.fields;
  EXPECT_EQ(driver.eval("main", "return 'settled';"), "settled");
  EXPECT_EQ(visible_windows().size(), before);
  for (const char* never : {"/sec?ch=g1again", "/sec?ch=g2again", "/sec?ch=longagain", "/sec?ch=intomain", "/sec?ch=x"}) {
    EXPECT_EQ(requests_for(never), 0u) << never;
  }
}

// Calls with one label that arrive together: one window is made, the other
// calls bring it forward, and every call answers null.
TEST_F(WindowCommands, OpenWindowCallsWithOneLabelAtOnceMakeOneWindow) {
  start_main();
  Json answers = driver.eval("main", "var calls = []; for (var i = 0; i < 30; i++) calls.push(call('vamro_open_window', { url: " +
                                         Json(at("/sec?ch=burst")).dump() +
                                         ", label: 'burst', title: 'Burst' })); return Promise.all(calls);");
  ASSERT_TRUE(answers.is_array()) << answers;
  ASSERT_EQ(answers.size(), 30u);
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], kNull) << i;
  EXPECT_EQ(driver.eval("burst", "return 1;"), 1);
  ASSERT_TRUE(x11::wait([&] { return x11::named("Burst").size() == 1; }));
  EXPECT_EQ(requests_for("/sec?ch=burst"), 1u);
}

// The command lines of the processes now running this program.
std::vector<std::vector<std::string>> running_copies() {
  std::vector<std::vector<std::string>> out;
  std::string exe = std::filesystem::canonical(VAMRO_TEST_PROGRAM).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() != exe) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    out.push_back(args);
  }
  return out;
}

TEST_F(WindowCommands, OpenAppWindowStartsASecondCopyWithTheOneAddress) {
  start_main();
  server.route("/copy", [](const Request&) { return html(page("report('copy', { panel: window.__VM_PANEL_URL });")); });
  // A text that a shell would split or run stays one argument.
  std::string address = at("/copy?a=1;touch%20/tmp/vamro-x&b=$(id)");
  Json started = driver.eval("main", "return call('vamro_open_app_window', { url: " + Json(address).dump() + " });");
  EXPECT_EQ(started, kNull);
  auto copy = wait_report(server, "copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)["panel"], address) << "the second copy starts on the address it was given";
  bool seen = false;
  for (const auto& args : running_copies()) {
    if (args.size() == 2 && args[1] == address) seen = true;
  }
  EXPECT_TRUE(seen);

  struct {
    std::string fields;
    std::string text;
  } refused[] = {
      {"{ url: " + Json(server.base("foreign.localhost") + "/copy").dump() + " }", "foreign host refused"},
      {"{ url: " + Json(server.base("app.vamro.localhost").replace(0, 5, "http") + "/copy").dump() + " }",
       "foreign host refused"},
      {"{ url: 'not an address' }", "bad address"},
      {"{}", "invalid args `url` for command `vamro_open_app_window`: missing required key"},
      {"{ url: [] }", "invalid args `url` for command `vamro_open_app_window`: invalid type: an array, expected a string"},
  };
  // Only copies started on this test's server: other tests run the same
  // program side by side, and theirs come and go.
  auto copies_here = [&] {
    std::string port = ":" + std::to_string(server.port()) + "/";
    size_t n = 0;
    for (const auto& args : running_copies()) {
      if (args.size() == 2 && args[1].find(port) != std::string::npos) ++n;
    }
    return n;
  };
  size_t copies = copies_here();
  for (const auto& c : refused) {
    EXPECT_EQ(driver.eval("main", "return call('vamro_open_app_window', " + c.fields + ");"), err(c.text)) << c.fields;
  }
  EXPECT_EQ(copies_here(), copies);
}

}  // namespace
}  // namespace vamro::testing
