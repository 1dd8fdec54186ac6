// The invoke channel of the window layer with real WebKit windows: what the
// page interface sends, what the native side refuses, answers that come
// after their window has closed, and the asset scheme's answers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_core.hpp"
#include "layer_fixture.hpp"
#include "main_thread.hpp"

namespace vamro::testing {
namespace {

std::string panel_host(const HttpsServer& server) { return server.base("app.vamro.localhost"); }

TEST(PageApi, AnAnswerThatIsNotJsonRejectsTheCall) {
  HttpsServer server;
  // The echo is answered after the first call: by then that one has settled.
  server.route("/p", [](const Request&) {
    // call() turns a rejection into an { err } value, so the race is won by whichever call settles
    // first. If the bad answer left its promise open, the echo would win and the report would read
    // 'still pending'.
    return html(page("Promise.race([call('probe_not_json'),"
                     " call('probe_echo').then(function () { return 'still pending'; })])"
                     ".then(function (a) { report('answer', a); });"));
  });
  auto window = open("private-not-json", panel_host(server) + "/p");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "answer").empty(); }, 20s));
  EXPECT_EQ(reports(server, "answer")[0], Json({{"err", "the answer of command probe_not_json is not JSON"}}));
  close_and_wait(window);
}

// A JavaScript string may hold half of a surrogate pair, which UTF-8 cannot express. Each such
// half has to arrive as U+FFFD, in values, keys, array entries and command names alike, while
// whole pairs and text that merely looks like an escape stay as they are.
TEST(PageApi, LoneSurrogatesAreSentAsReplacementCharacters) {
  HttpsServer server;
  server.route("/p", [](const Request&) {
    return html(page(R"JS(
      var cut = new Array(400).join('x') + '\ud83d';  // 399 units, then half a pair
      Promise.all([
        call('probe_echo', { text: cut }),
        call('probe_echo', { text: 'a\udc00b\ud800', pair: '\ud83d\ude00', plain: 'a\\ud800', ['k\udfff']: 1 }),
        call('probe_echo\ud800x'),
        call('probe_echo\udc00'),
        call('probe_echo', ['\ud800', '\\\ud800', '\\\\ud800']),
      ]).then(function (a) { report('answers', a); });
    )JS"));
  });
  auto window = open("private-surrogates", panel_host(server) + "/p");
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "answers").empty(); }, 20s));
  Json a = reports(server, "answers")[0];
  ASSERT_TRUE(a.is_array()) << a;
  const std::string fffd = "\xEF\xBF\xBD";
  // The arguments stay JSON: never a raw body.
  EXPECT_EQ(a[0]["ok"]["body"], Json({{"text", std::string(399, 'x') + fffd}})) << a[0];
  EXPECT_EQ(a[1]["ok"]["body"], Json({{"text", "a" + fffd + "b" + fffd},
                                      {"pair", "\xF0\x9F\x98\x80"},
                                      {"plain", "a\\ud800"},
                                      {"k" + fffd, 1}}))
      << a[1];
  // The whole name is matched: a name cut at the surrogate would be probe_echo.
  EXPECT_EQ(a[2], Json({{"err", "Command probe_echo" + fffd + "x not allowed by ACL"}}));
  EXPECT_EQ(a[3], Json({{"err", "Command probe_echo" + fffd + " not allowed by ACL"}}));
  // Counting backslashes matters here. The second entry is one backslash followed by a real half,
  // which is replaced; the third is two backslashes followed by the letters ud800, which is kept.
  EXPECT_EQ(a[4]["ok"]["body"], Json::array({fffd, "\\" + fffd, "\\\\ud800"})) << a[4];
  close_and_wait(window);
}

// Messages posted straight to the handler, with the right key: the page
// interface never sends these, a page script with the key could.
TEST(MessageChannel, RefusesMessagesThatAreNotInvokes) {
  HttpsServer server;
  server.route("/p", [](const Request&) {
    // A well-formed message is the key, a letter, the command name as a JSON string, then the
    // body: JSON text after a, one character per byte after b. Promise.all keeps the order of the
    // posts, so a[n] below is the answer to the n-th one, counted from 0.
    return html(page(R"JS(
      var channel = window.webkit.messageHandlers.__vm_ipc, K = window.__TEST_KEY;
      function post(m) {
        return channel.postMessage(m).then(function (v) { return { ok: v === undefined ? null : v }; },
                                           function (e) { return { err: e.message }; });
      }
      Promise.all([
        post(7),
        post({ k: K, c: 'probe_echo', a: '{}' }),
        post(K),
        post(K + 'a'),
        post(K + 'a5{}'),
        post(K + 'b"probe_echo"\u0100'),
        post(K + 'a"probe_echo"not json'),
        post(K + 'a"probe_echo"{"x":1}'),
        post(K + 'b"probe_echo"\u0000\u00ff'),
        post(K + 'x"probe_echo"{}'),
        post(K.slice(1) + 'Qa"probe_echo"{}'),
        call('probe_echo\u0000x'),
        post('\u0000' + K.slice(1) + 'a"probe_echo"{}'),
        call('probe_echo', new Uint8Array([0, 1, 0])),
        call('probe_echo', { t: 'a\u0000b' }),
        post(K + 'a"probe_echo"'),
      ]).then(function (a) { report('posts', a); });
    )JS"));
  });
  auto url = webview::parse_url(panel_host(server) + "/p");
  // The page's script copies the key into K as soon as it runs, so the key has to be set by an
  // init script. Dumping it as JSON makes it a quoted JavaScript string.
  auto built = webview::WebviewWindowBuilder(app().handle(), "private-posts", webview::StartTarget::external(*url))
                   .init_script("window.__TEST_KEY = " + Json(app().core().invoke_key).dump() + ";")
                   .build();
  ASSERT_TRUE(built);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "posts").empty(); }, 20s));
  Json a = reports(server, "posts")[0];
  ASSERT_TRUE(a.is_array()) << a;
  // post() hands back the answer as the JSON text that came over the channel, while call() gives
  // it parsed. The expected value is therefore a dumped string here, but an object in the checks
  // of a[13] and a[14].
  auto echo = [](const char* body) { return Json({{"ok", Json({{"command", "probe_echo"}, {"body", Json::parse(body)}}).dump()}}); };
  // Only strings are messages.
  EXPECT_EQ(a[0], Json({{"err", "invoke refused: not an invoke message"}}));
  EXPECT_EQ(a[1], Json({{"err", "invoke refused: not an invoke message"}}));
  EXPECT_EQ(a[2], Json({{"err", "invoke refused: the message carries no valid invoke key"}}));
  // The key is right in both of these, but a[3] ends after the letter and a[4] has the number 5
  // where the name's JSON string belongs.
  EXPECT_EQ(a[3], Json({{"err", "invoke refused: no command name"}}));
  EXPECT_EQ(a[4], Json({{"err", "invoke refused: no command name"}}));
  // U+0100 is 256, one more than a byte can hold, so the body is refused rather than cut down. In
  // a[8] the characters 0 and 255, both ends of the range, go through.
  EXPECT_EQ(a[5], Json({{"err", "invoke refused: malformed raw body"}}));
  EXPECT_EQ(a[6], Json({{"err", "invoke refused: the arguments are not JSON"}}));
  EXPECT_EQ(a[7], echo(R"({"x":1})"));
  EXPECT_EQ(a[8], echo(R"({"raw":[0,255]})"));
  EXPECT_EQ(a[9], Json({{"err", "invoke refused: not an invoke message"}}));
  // Dropping the first character and adding Q keeps the length of the key, so only a comparison of
  // its contents can refuse this one. The same goes for a[12], where U+0000 replaces the first
  // character.
  EXPECT_EQ(a[10], Json({{"err", "invoke refused: the message carries no valid invoke key"}}));
  // Nothing follows the name, and empty text is not JSON: a command without arguments still has to
  // send a value such as {}.
  EXPECT_EQ(a[15], Json({{"err", "invoke refused: the arguments are not JSON"}}));
  // U+0000 is a character like any other: names and keys are read whole.
  // (The refusal names the command, but the error text reaches the page only
  // up to the U+0000: WebKit takes it as a C string.)
  EXPECT_EQ(a[11], Json({{"err", "Command probe_echo"}})) << a[11];
  EXPECT_EQ(a[12], Json({{"err", "invoke refused: the message carries no valid invoke key"}}));
  EXPECT_EQ(a[13]["ok"]["body"], Json::parse(R"({"raw":[0,1,0]})")) << a[13];
  // The length is given because a plain C string would stop at the U+0000 and leave only "a".
  EXPECT_EQ(a[14]["ok"]["body"], Json({{"t", std::string("a\0b", 3)}})) << a[14];
  close_and_wait(built.value());
}

// Arguments that nest 400,000 deep, after an integer beyond 64 bits or not:
// each call is refused, and the application goes on serving calls.
TEST(MessageChannel, RefusesArgumentsNestedTooDeeply) {
  HttpsServer server;
  server.route("/p", [](const Request&) {
    // 18446744073709551616 is 2 to the power of 64, one past the largest unsigned 64-bit integer.
    // The payloads put it before nested arrays and before nested objects, and the third has the
    // arrays alone. The echo is sent only after all three have been answered, so its success shows
    // that the application outlived them.
    return html(page(R"JS(
      var channel = window.webkit.messageHandlers.__vm_ipc, K = window.__TEST_KEY;
      function post(m) {
        return channel.postMessage(m).then(function (v) { return { ok: v === undefined ? null : v }; },
                                           function (e) { return { err: e.message }; });
      }
      var n = 400000, arrays = '['.repeat(n) + ']'.repeat(n), objects = '{"k":'.repeat(n) + '1' + '}'.repeat(n);
      function emit(payload) { return post(K + 'a"event:emit"{"event":"vamro://deep","payload":' + payload + '}'); }
      Promise.all([
        emit('[18446744073709551616,' + arrays + ']'),
        emit('[18446744073709551616,' + objects + ']'),
        emit(arrays),
      ]).then(function (a) {
        return call('probe_echo', { n: 1 }).then(function (b) { report('deep', a.concat([b])); });
      });
    )JS"));
  });
  auto url = webview::parse_url(panel_host(server) + "/p");
  auto built = webview::WebviewWindowBuilder(app().handle(), "private-deep", webview::StartTarget::external(*url))
                   .init_script("window.__TEST_KEY = " + Json(app().core().invoke_key).dump() + ";")
                   .build();
  ASSERT_TRUE(built);
  // The text of the nested objects alone is 2,400,001 characters long, and two more deep payloads
  // go with it, so this wait is longer than the 20s used elsewhere.
  ASSERT_TRUE(pump_until([&] { return !reports(server, "deep").empty(); }, 60s));
  Json a = reports(server, "deep")[0];
  ASSERT_TRUE(a.is_array()) << a;
  ASSERT_EQ(a.size(), 4u) << a;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(a[i], Json({{"err", "invoke refused: the arguments are not JSON"}})) << i;
  EXPECT_EQ(a[3]["ok"], Json({{"command", "probe_echo"}, {"body", {{"n", 1}}}}));
  close_and_wait(built.value());
}

TEST(Closing, ACallPendingWhenItsWindowClosesAndCallsAfterwards) {
  HttpsServer server;
  server.route("/p", [](const Request&) {
    return html(page("report('calling', true); call('probe_hold').then(function (a) { report('held', a); });"
                     "call('probe_hold');"));
  });
  // The probe record outlives a single test, so calls held earlier are dropped first; otherwise
  // the count of 2 awaited below could include them.
  with_probes([](ProbeRecord& r) { r.held.clear(); });
  auto window = open("private-closing", panel_host(server) + "/p");
  ASSERT_TRUE(window);
  auto held = [] {
    size_t n = 0;
    with_probes([&](ProbeRecord& r) { n = r.held.size(); });
    return n;
  };
  // Both calls must have reached the native side before the window closes, since the test later
  // answers one of them on each thread.
  ASSERT_TRUE(pump_until([&] { return held() == 2; }, 20s));
  close_and_wait(window);

  // The window is gone: its handle, and the calling window of the held call,
  // answer that it is closed.
  std::vector<webview::Invoke> calls;
  // The swap moves the held invokes into this test and leaves the record empty, so the test
  // decides when they are answered and released.
  with_probes([&](ProbeRecord& r) { calls.swap(r.held); });
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_TRUE(calls[0].window);
  for (const auto& handle : {window, calls[0].window}) {
    EXPECT_EQ(handle->url().error(), "window private-closing is closed");
    EXPECT_EQ(handle->navigate(*webview::parse_url(panel_host(server) + "/p")).error(),
              "window private-closing is closed");
    // The callback must not run at all: there is no view left to pass to it, and the error comes
    // back in its place.
    EXPECT_EQ(handle->with_native([](WebKitWebView*) { ADD_FAILURE() << "ran for a closed window"; }).error(),
              "window private-closing is closed");
    EXPECT_EQ(handle->close().error(), "window private-closing is closed");
  }
  // Emitting to a label without a window counts as success, unlike the calls on a closed handle
  // above.
  EXPECT_TRUE(app().emit_to("private-closing", "vamro://probe", "1"));

  // One late answer from the main thread, one from a worker: neither has a
  // page to reach, and neither harms the application.
  calls[0].resolver.resolve(Json("late"));
  std::atomic<bool> answered{false};
  // The worker gets its own copy of the invoke but refers to answered on this stack, so it is
  // joined before that flag is read and before the calls are cleared.
  std::thread worker([&, call = calls[1]] {
    call.resolver.reject("late");
    answered = true;
  });
  worker.join();
  EXPECT_TRUE(answered);
  calls.clear();

  // The application still serves a new window.
  server.route("/after", [](const Request&) {
    return html(page("call('probe_echo', { n: 1 }).then(function (a) { report('after', a); });"));
  });
  // Opening under the same label also shows that the closed window no longer occupies it.
  auto next = open("private-closing", panel_host(server) + "/after");
  ASSERT_TRUE(next);
  ASSERT_TRUE(pump_until([&] { return !reports(server, "after").empty(); }, 20s));
  EXPECT_EQ(reports(server, "after")[0]["ok"]["body"], Json({{"n", 1}}));
  close_and_wait(next);
}

// The loads of one web view as they end: "failed <address>" or "finished <address>".
struct LoadLog {
  std::vector<std::string> events;  // main thread only
};

// The handlers may outlive the caller's log pointer, so each owns a shared_ptr of its own on the
// heap. GLib calls release when a handler is disconnected or the view goes away, which frees that
// copy.
void watch_loads(const std::shared_ptr<webview::WebviewWindow>& window, const std::shared_ptr<LoadLog>& log) {
  ASSERT_TRUE(window->with_native([log](WebKitWebView* view) {
    using Held = std::shared_ptr<LoadLog>;
    auto release = [](gpointer p, GClosure*) { delete static_cast<Held*>(p); };
    g_signal_connect_data(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) -> gboolean {
          (*static_cast<Held*>(data))->events.push_back(std::string("failed ") + uri);
          // TRUE marks the failure as handled, so WebKit does not load its own error page, whose
          // events would mix with those of the address under test.
          return TRUE;
        }),
        new Held(log), release, GConnectFlags(0));
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
          // The signal also fires when a load starts, is redirected or is committed; only its end
          // is logged. WebKit reports that end after a failed load too.
          if (e != WEBKIT_LOAD_FINISHED) return;
          (*static_cast<Held*>(data))->events.push_back(std::string("finished ") + webkit_web_view_get_uri(v));
        }),
        new Held(log), release, GConnectFlags(0));
  }));
}

TEST(AssetScheme, AnswersNotFoundForAnotherHostOrAnUnknownPath) {
  auto built = webview::WebviewWindowBuilder(app().handle(), "private-assets", webview::StartTarget::asset("index.html"))
                   .build();
  ASSERT_TRUE(built);
  auto window = built.value();
  auto log = std::make_shared<LoadLog>();
  watch_loads(window, log);
  // The window's first load has to be over before the cases begin, or its "finished" could be
  // taken for the end of the first case.
  ASSERT_TRUE(pump_until([&] { return !log->events.empty(); }, 20s));
  const std::string own = "vmapp://localhost/index.html";
  // Host and path must match exactly: INDEX.HTML differs only in case, and localhost.evil would
  // pass a check that looked only at the start of the host. The address that exists comes last,
  // which shows that the scheme still answers after the refusals and leaves the window on the
  // address checked at the end.
  struct Case {
    std::string address;
    bool found;
  } cases[] = {
      {"vmapp://other/index.html", false},
      {"vmapp://localhost/missing.html", false},
      {"vmapp://localhost/INDEX.HTML", false},
      {"vmapp://localhost.evil/index.html", false},
      {own, true},
  };
  for (const auto& c : cases) {
    log->events.clear();
    ASSERT_TRUE(window->navigate(*webview::parse_url(c.address))) << c.address;
    // A failed load logs "failed" and then "finished", a good one only "finished". Waiting for the
    // latter keeps a late event out of the next case, and the first entry then tells which of the
    // two it was.
    ASSERT_TRUE(pump_until([&] { return !log->events.empty() && log->events.back().starts_with("finished"); }, 20s))
        << c.address;
    EXPECT_EQ(log->events.front(), (c.found ? "finished " : "failed ") + c.address) << ::testing::PrintToString(log->events);
  }
  EXPECT_EQ(window->url().value().href(), own);
  close_and_wait(window);
}

}  // namespace
}  // namespace vamro::testing
