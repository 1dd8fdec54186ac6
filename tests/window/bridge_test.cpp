// The bridge script's speech and scope-guard sections in the real program:
// speech against a recording stub of "spd-say" first on PATH.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "driver.hpp"
#include "recorded_calls.hpp"

namespace vamro::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPanelPath = "/app/verdanello";
const std::string kPanelQuery = "?standalone=1&sv=1.0.0.6";
const std::string kPanelUrl = "https://app.vamro.localhost/app/verdanello?standalone=1&sv=1.0.0.6";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}


class Bridge : public ::testing::Test {
 protected:
  HttpsServer server;
  Driver driver{server};
  fs::path stubs;
  std::unique_ptr<Program> shell;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vamro-bridge-test.XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    stubs = tmpl;
    server.route("/bridge.js", [](const Request&) {
      Response r;
      r.content_type = "text/javascript";
      r.body = file_text(VAMRO_TEST_BRIDGE_JS);
      return r;
    });
  }
  void TearDown() override {
    shell.reset();
    std::error_code ec;
    fs::remove_all(stubs, ec);
  }

  void stub(const std::string& name, const std::string& body) {
    std::ofstream(stubs / name) << "#!/bin/sh\n" << body;
    fs::permissions(stubs / name, fs::perms::owner_all);
  }
  // A speech client that records its arguments (0x1f after each, 0x1e after each call).
  void with_client() {
    stub("spd-say", "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\036'; } >> '" +
                        (stubs / "calls.log").string() + "'\n");
  }
  void without_client() { stub("which", "exit 1\n"); }

  Calls calls() const {
    std::string text = file_text(stubs / "calls.log");
    return parse_recorded_calls(text);
  }
  // Speaking calls (the ones with a text), in any order: they are not waited for.
  std::multiset<std::vector<std::string>> spoken() const {
    std::multiset<std::vector<std::string>> out;
    for (auto& c : calls()) {
      if (c != std::vector<std::string>{"-C"}) out.insert(c);
    }
    return out;
  }
  size_t cancels() const {
    size_t n = 0;
    for (auto& c : calls()) n += c == std::vector<std::string>{"-C"} ? 1 : 0;
    return n;
  }
  bool wait_spoken(size_t n) const {
    auto end = std::chrono::steady_clock::now() + 15s;
    while (spoken().size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return spoken().size() == n;
  }

  std::string at(const std::string& host, const std::string& path) const { return server.base(host) + path; }
  std::string panel() const { return at("app.vamro.localhost", kPanelPath + kPanelQuery); }

  void start(const std::string& address) {
    const char* path = std::getenv("PATH");
    shell = std::make_unique<Program>(VAMRO_TEST_PROGRAM, std::vector<std::string>{address},
                                      std::map<std::string, std::string>{
                                          {"PATH", stubs.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  }
};

// Pings the page's own window; answers how many pongs arrived by the time a
// later message to itself did.
const char* kPingCount = R"JS(
  return new Promise(function (resolve) {
    var pongs = 0;
    window.addEventListener('message', function (e) {
      if (e.data && e.data.type === 'vamro.tts.pong') { pongs++; if (pongs === 1) window.postMessage({ end: 1 }, '*'); }
      if (e.data && e.data.end) setTimeout(function () { resolve(pongs); }, 0);
      // Without speech no pong comes. This listener runs after the bridge's,
      // so this call is answered after the bridge's probe.
      if (e.data && e.data.type === 'vamro.tts.ping') {
        call('tts_available').then(function () { window.postMessage({ end: 1 }, '*'); });
      }
    });
    window.postMessage({ type: 'vamro.tts.ping' }, '*');
  });
)JS";

TEST_F(Bridge, SpeakMessagesWithTheirDefaults) {
  with_client();
  server.route(kPanelPath, [](const Request&) { return html(driven_page("main")); });
  start(panel());
  EXPECT_EQ(driver.eval("main", kPingCount), 1);
  Json sent = driver.eval("main", R"JS(
    var messages = [
      { text: 'a' }, { text: 'b', rate: 3 }, { text: 'c', rate: 2 }, { text: 'd', rate: '2' },
      { text: 'e', lang: '' }, { text: 'f', lang: 'en-US', rate: 0.5 }, { text: 'g', rate: 0 },
      { text: 'h', rate: -1, lang: null }, { text: '  i \n' }, { text: 'x'.repeat(401) },
      { text: '   ' }, { text: 5 }, { lang: 'en' }, { text: ['j'] },
      { text: '-h' }, { text: 'k', lang: 'pt_BR', rate: 1.25 }];
    messages.forEach(function (m) { m.type = 'vamro.tts.speak'; window.postMessage(m, '*'); });
    window.postMessage({ type: 'vamro.tts.unknown', text: 'z' }, '*');
    window.postMessage({ type: 'other', text: 'z' }, '*');
    return messages.length;
  )JS");
  EXPECT_EQ(sent, 16);
  std::multiset<std::vector<std::string>> want = {
      {"-r", "0", "-l", "fa", "--", "a"},    {"-r", "0", "-l", "fa", "--", "b"},   {"-r", "100", "-l", "fa", "--", "c"},
      {"-r", "0", "-l", "fa", "--", "d"},    {"-r", "0", "-l", "", "--", "e"},     {"-r", "-50", "-l", "en", "--", "f"},
      {"-r", "0", "-l", "fa", "--", "g"},    {"-r", "0", "-l", "fa", "--", "h"},   {"-r", "0", "-l", "fa", "--", "i"},
      {"-r", "0", "-l", "fa", "--", std::string(400, 'x')}, {"-r", "0", "-l", "fa", "--", "-h"},
      {"-r", "25", "-l", "pt", "--", "k"}};
  EXPECT_TRUE(wait_spoken(want.size()));
  // One more after all the others, so none can still be on its way.
  driver.eval("main", "window.postMessage({ type: 'vamro.tts.speak', text: 'last' }, '*'); return 1;");
  want.insert({"-r", "0", "-l", "fa", "--", "last"});
  EXPECT_TRUE(wait_spoken(want.size()));
  EXPECT_EQ(spoken(), want);
  EXPECT_EQ(cancels(), want.size());

  // A stop message calls tts_stop once speech is known to work.
  size_t before = cancels();
  driver.eval("main", "window.postMessage({ type: 'vamro.tts.stop' }, '*'); window.postMessage({ type: 'vamro.tts.speak', text: 'm' }, '*'); return 1;");
  want.insert({"-r", "0", "-l", "fa", "--", "m"});
  EXPECT_TRUE(wait_spoken(want.size()));
  EXPECT_EQ(cancels(), before + 2);
}

TEST_F(Bridge, NothingIsCalledBeforeTheProbeHasAnswered) {
  with_client();
  // At once, in the page's first script: stop, then ping, then speak while
  // the probe that the ping started still waits.
  server.route(kPanelPath, [](const Request&) {
    return html(driven_page("main",
                            "window.postMessage({ type: 'vamro.tts.stop' }, '*');"
                            "window.postMessage({ type: 'vamro.tts.ping' }, '*');"
                            "window.postMessage({ type: 'vamro.tts.speak', text: 'early' }, '*');"
                            "var firstPong = new Promise(function (resolve) { window.addEventListener('message', function (e) {"
                            " if (e.data && e.data.type === 'vamro.tts.pong') resolve('pong'); }); });"));
  });
  start(panel());
  EXPECT_EQ(driver.eval("main", "return firstPong;"), "pong");
  driver.eval("main", "window.postMessage({ type: 'vamro.tts.speak', text: 'late' }, '*'); return 1;");
  ASSERT_TRUE(wait_spoken(1));
  EXPECT_EQ(calls(), (Calls{{"-C"}, {"-r", "0", "-l", "fa", "--", "late"}}));

  // A second run of the bridge in the same document adds no listener.
  Json again = driver.eval("main", R"JS(
    return new Promise(function (resolve) {
      var s = document.createElement('script');
      s.src = '/bridge.js';
      s.onload = function () { resolve(true); };
      document.head.appendChild(s);
    });
  )JS");
  EXPECT_EQ(again, true);
  EXPECT_EQ(driver.eval("main", kPingCount), 1);
  EXPECT_EQ(driver.eval("main", "return [window.__VAMRO_DESKTOP__, window.__VAMRO_DESKTOP_BRIDGE_INSTALLED__];"),
            Json::array({true, true}));
}

TEST_F(Bridge, NoPongWithoutSpeech) {
  without_client();
  server.route(kPanelPath, [](const Request&) { return html(driven_page("main")); });
  start(panel());
  EXPECT_EQ(driver.eval("main", kPingCount), 0);
  EXPECT_EQ(driver.eval("main", "return call('tts_available');"), Json({{"ok", false}}));
}

TEST_F(Bridge, OnlyTrustedOriginsAreAnswered) {
  with_client();
  // Each frame pings and asks to speak, then tells the panel it is done;
  // the panel then asks it how many pongs it got.
  const std::string frame = R"JS(
    var pongs = 0;
    window.addEventListener('message', function (e) {
      if (e.data && e.data.type === 'vamro.tts.pong') pongs++;
      if (e.data && e.data.count) report(NAME, { pongs: pongs });
    });
    parent.postMessage({ type: 'vamro.tts.ping' }, '*');
    parent.postMessage({ type: 'vamro.tts.speak', text: NAME }, '*');
    parent.postMessage({ done: NAME }, '*');
  )JS";
  server.route("/frame", [frame](const Request& r) {
    std::string name = Json(r.query.substr(r.query.find('=') + 1)).dump();
    std::string s = frame;
    for (size_t at; (at = s.find("NAME")) != std::string::npos;) s.replace(at, 4, name);
    return html(page(s));
  });
  server.route(kPanelPath, [](const Request&) {
    return html(driven_page("main", "window.addEventListener('message', function (e) {"
                                    " if (e.data && e.data.done) e.source.postMessage({ count: 1 }, '*'); });"));
  });
  start(panel());
  // Speech is known to work before the frames talk.
  EXPECT_EQ(driver.eval("main", kPingCount), 1);
  driver.eval("main", "['" + at("foreign.localhost", "/frame?n=foreign") + "', '" +
                          at("other.vamro.localhost", "/frame?n=maker") + "', '" +
                          at("vamro.localhost", "/frame?n=bare") + "', '" +
                          // Ends in the maker's domain, but is no host of it.
                          at("evilvamro.localhost", "/frame?n=lookalike") + "'].forEach(function (src) {"
                          " var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); });"
                          "return 1;");
  EXPECT_EQ(wait_report(server, "foreign").value_or(Json()), Json({{"pongs", 0}}));
  EXPECT_EQ(wait_report(server, "maker").value_or(Json()), Json({{"pongs", 1}}));
  EXPECT_EQ(wait_report(server, "bare").value_or(Json()), Json({{"pongs", 1}}));
  EXPECT_EQ(wait_report(server, "lookalike").value_or(Json()), Json({{"pongs", 0}}));
  ASSERT_TRUE(wait_spoken(2));
  driver.eval("main", "window.postMessage({ type: 'vamro.tts.speak', text: 'last' }, '*'); return 1;");
  ASSERT_TRUE(wait_spoken(3));
  std::multiset<std::vector<std::string>> want = {{"-r", "0", "-l", "fa", "--", "maker"},
                                                  {"-r", "0", "-l", "fa", "--", "bare"},
                                                  {"-r", "0", "-l", "fa", "--", "last"}};
  EXPECT_EQ(spoken(), want);
}

TEST_F(Bridge, ScopeTargetDecisionTable) {
  server.route(kPanelPath, [](const Request&) { return html(driven_page("main")); });
  start(panel());
  const std::string s = kPanelUrl;
  const std::string o = "https://app.vamro.localhost";
  struct Case {
    std::string start, current, referrer, want;
  } cases[] = {
      {s, o + "/", "", s},
      {s, o, "", s},
      {s, o + "/index.html", "", s},
      {s, o + "/index.htm", "", s},
      {s, o + "/home", "", s},
      {s, o + "/home?x=1#top", "", s},
      {s, o + "/Home", "", ""},
      {s, o + "/INDEX.html", "", ""},
      {s, o + "/home/", "", ""},
      {s, o + "/?auth", "", ""},
      {s, o + "/?next=", "", ""},
      {s, o + "/?redirect=/x", "", ""},
      {s, o + "/?share=1", "", ""},
      {s, o + "/?vamro_sso=t", "", ""},
      {s, o + "/?x=1&signin=", "", ""},
      {s, o + "/?login", "", ""},
      {s, o + "/home?ticket=abc", "", ""},
      {s, o + "/?Auth=1", "", s},
      {s, o + "/app/verdanello", "", ""},
      {s, o + "/app/verdanello/deeper?x", o + "/", ""},
      {s, o + "/app/verdanellox", "", ""},
      {s, o + "/app/verdanellox", o + "/", s},
      {s, o + "/app/other", o + "/", s},
      {s, o + "/app/other", o + "/home?q", s},
      {s, o + "/app/other", o + "/app/x", ""},
      {s, o + "/app/other", "https://www.vamro.localhost/", ""},
      {s, o + "/app/other", "not a url", ""},
      {s, o + "/app/other?login=1", o + "/", ""},
      {s, "https://www.vamro.localhost/", "", ""},
      {s, "http://app.vamro.localhost/", "", ""},
      {s, "https://app.vamro.localhost:8443/", "", ""},
      {s, "not a url", "", ""},
      {o + "/", o + "/", "", ""},
      {o + "/app/", o + "/", "", ""},
      {o + "/app/browser?x=1", o + "/", "", ""},
      {o + "/app/browser/sub", o + "/", "", ""},
      {o + "/app//verdanello", o + "/", "", ""},
      {o + "/x/app/verdanello", o + "/", "", ""},
      {o + "/app/verdanello/sub", o + "/app/verdanello", o + "/", ""},
      {"", o + "/", "", ""},
      {"https://APP.vamro.localhost/app/verdanello", o + "/", "", o + "/app/verdanello"},
      {"https://app.vamro.localhost:8443/app/verdanello", "https://app.vamro.localhost:8443/home", "",
       "https://app.vamro.localhost:8443/app/verdanello"},
  };
  Json table = Json::array();
  for (const auto& c : cases) table.push_back(Json::array({c.start, c.current, c.referrer}));
  Json got = driver.eval("main", "var t = " + table.dump() +
                                     "; return t.map(function (c) { return window.__vmScopeTarget(c[0], c[1], c[2]); });");
  ASSERT_TRUE(got.is_array()) << got;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got[i], cases[i].want) << cases[i].current << " from " << cases[i].start << " via " << cases[i].referrer;
  }
}

TEST_F(Bridge, TheLauncherGoesBackToThePanelWithABounceLimit) {
  // Every document drives on a channel of its own: p0, p1, ... and l0, l1, ...
  std::atomic<int> panels{0}, launchers{0};
  server.route(kPanelPath, [&](const Request&) { return html(driven_page("p" + std::to_string(panels++))); });
  auto launcher = [&](const Request&) { return html(driven_page("l" + std::to_string(launchers++))); };
  for (const char* path : {"/", "/home", "/index.html"}) server.route(path, launcher);
  start(panel());
  const char* where = "return [location.href, sessionStorage.getItem('vamro.scope.bounce')];";
  auto record_n = [](const Json& j) { return j[1].is_string() ? Json::parse(j[1].get<std::string>())["n"] : Json(); };

  EXPECT_EQ(driver.eval("p0", "return location.href;"), panel());
  for (int bounce = 1; bounce <= 3; ++bounce) {
    driver.send("p" + std::to_string(bounce - 1), "location.href = '/'; return 1;");
    Json back = driver.eval("p" + std::to_string(bounce), where);
    EXPECT_EQ(back[0], panel()) << bounce;
    EXPECT_EQ(record_n(back), bounce);
  }
  // The fourth within 15 s is not made; the launcher stays.
  driver.send("p3", "location.href = '/'; return 1;");
  // The launcher page loads each time before it is replaced: three bounces made l0 to l2.
  Json stayed = driver.eval("l3", where);
  EXPECT_EQ(stayed[0], at("app.vamro.localhost", "/"));
  EXPECT_EQ(record_n(stayed), 3);

  // 15 s after the last counted bounce the count starts again.
  driver.send("l3", "sessionStorage.setItem('vamro.scope.bounce', JSON.stringify({ n: 3, t: Date.now() - 15000 }));"
                    " location.href = '/home'; return 1;");
  Json again = driver.eval("p4", where);
  EXPECT_EQ(again[0], panel());
  EXPECT_EQ(record_n(again), 1);

  // Session storage that cannot be used: the count travels in "vmb".
  driver.send("p4", "sessionStorage.setItem('vamro.scope.bounce', 'not json'); location.href = '/?vmb=1'; return 1;");
  EXPECT_EQ(driver.eval("p5", "return location.href;"), panel() + "&vmb=2");
  driver.send("p5", "location.href = '/index.html?a=1&vmb=2'; return 1;");
  EXPECT_EQ(driver.eval("l6", "return location.href;"), at("app.vamro.localhost", "/index.html?a=1&vmb=2"));
  driver.send("l6", "location.href = '/'; return 1;");
  EXPECT_EQ(driver.eval("p6", "return location.href;"), panel() + "&vmb=1");
}

TEST_F(Bridge, InAFrameTheGuardOnlySetsItsGlobals) {
  // A frame gets no injected script; it runs the bridge itself, as if it had.
  server.route("/index.html", [&](const Request&) {
    return html("<!doctype html><script>" + std::string(kReportScript) + "window.__VM_PANEL_URL = " +
                Json(panel()).dump() + ";</script><script src=\"/bridge.js\"></script><script>"
                "report('frame', [typeof window.__vmScopeTarget, window.__VM_SCOPE_GUARD__, location.pathname,"
                " sessionStorage.getItem('vamro.scope.bounce')]);</script>");
  });
  server.route(kPanelPath, [](const Request&) { return html(driven_page("main", "", "<iframe src=\"/index.html\"></iframe>")); });
  start(panel());
  // A bounce would have been counted before the location was replaced.
  EXPECT_EQ(wait_report(server, "frame").value_or(Json()), Json::array({"function", true, "/index.html", nullptr}));
  // A second run in the same document changes nothing, not even the function.
  Json kept = driver.eval("main", R"JS(
    var before = window.__vmScopeTarget;
    return new Promise(function (resolve) {
      var s = document.createElement('script');
      s.src = '/bridge.js';
      s.onload = function () { resolve(window.__vmScopeTarget === before); };
      document.head.appendChild(s);
    });
  )JS");
  EXPECT_EQ(kept, true);
}

}  // namespace
}  // namespace vamro::testing
