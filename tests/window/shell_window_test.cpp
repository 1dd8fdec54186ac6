// The real program under Xvfb against the fixture web service.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "harness.hpp"

namespace vamro::testing {
namespace {

// Serves pages that call the page interface, lets them report what they saw as JSON, and compares
// that with the expected texts and values. A test registers its routes, starts the program on the
// panel address and then waits for reports by name; a page that moves on does so only after its
// report was answered. The host name in an address decides which origin the program sees, and so
// which calls it allows. Route handlers capture test locals by reference, so those locals are
// declared before the program and outlive it. The last tests keep one home directory over several
// runs to check what is stored.
const std::string kPanelPath = "/app/verdanello";
// Already holds the '?', so a test adds its own parameters with '&', as in panel() + "&copy=a".
const std::string kPanelQuery = "?standalone=1&sv=1.0.0.6";

// Holds only the server. The program is a local of each test, so it is stopped while the server
// still answers.
class ShellWindow : public ::testing::Test {
 protected:
  HttpsServer server;

  // The same server answers for every host name given here; only the origin that the page gets
  // from the name differs.
  std::string at(const std::string& host, const std::string& path_and_query) const {
    return server.base(host) + path_and_query;
  }
  std::string panel() const { return at("app.vamro.localhost", kPanelPath + kPanelQuery); }

  // Passes no home directory. A test that needs one kept from run to run builds its Program
  // directly.
  std::unique_ptr<Program> start(const std::string& address, std::map<std::string, std::string> env = {}) {
    return std::make_unique<Program>(VAMRO_TEST_PROGRAM, std::vector<std::string>{address}, std::move(env));
  }

  // Reads the HTTPS server's reports only. A missing one is a non-fatal failure and gives a null
  // Json, so the test goes on unless it checks the result itself.
  Json report(const std::string& name) {
    auto r = wait_report(server, name);
    if (!r) ADD_FAILURE() << "no report " << name;
    return r.value_or(Json());
  }
};

TEST_F(ShellWindow, GlobalsComeBeforePageScriptsAndNotInFrames) {
  // Uses typeof, and looks for invoke only when the interface is there, so the same script can run
  // where nothing was put in and report 'undefined' instead of failing.
  const std::string globals = R"JS(
    var seen = { api: typeof window.__VM_API__, ipc: typeof window.__VM_IPC__,
                 invoke: window.__VM_API__ ? typeof window.__VM_API__.core.invoke : 'none',
                 panel: window.__VM_PANEL_URL, lang: window.__VM_BOOT_LANG };
  )JS";
  // The page leaves only after its own report and the frame's message, because navigating earlier
  // could cut off a request still under way.
  server.route(kPanelPath, [&](const Request&) {
    // Move on once the frame has reported too.
    return html(page(globals + "var sent = report('first', seen);"
                     "window.addEventListener('message', function () { sent.then(function () { location.href = '/second'; }); });",
                     "<iframe src=\"/frame\"></iframe>"));
  });
  // The frame has the panel's own origin, so what it lacks is due to being a frame and not to a
  // foreign address.
  server.route("/frame", [&](const Request&) {
    return html(page(globals + "report('frame', seen).then(function () { parent.postMessage('done', '*'); });"));
  });
  server.route("/second", [&](const Request&) { return html(page(globals + "report('second', seen);")); });

  // Typed with a capital in the host: kept exactly as typed.
  std::string typed = at("APP.vamro.localhost", kPanelPath + kPanelQuery + "&q=\"x\\y\"");
  // The panel must see the language part alone: fa_IR.UTF-8 becomes "fa".
  auto shell = start(typed, {{"LANG", "fa_IR.UTF-8"}});

  Json first = report("first");
  EXPECT_EQ(first["api"], "object");
  EXPECT_EQ(first["ipc"], "object");
  EXPECT_EQ(first["invoke"], "function");
  // The query holds quotes and a backslash, which would end or change a script string if they were
  // put in unescaped. Equality therefore checks the escaping as well as the capital letter, which
  // the browser's own location would show in lower case.
  EXPECT_EQ(first["panel"], typed);
  EXPECT_EQ(first["lang"], "fa");
  Json frame = report("frame");
  EXPECT_EQ(frame["api"], "undefined");
  EXPECT_EQ(frame["ipc"], "undefined");
  // JSON leaves out an undefined value, and indexing a missing key of a non-const Json yields
  // null.
  EXPECT_TRUE(frame["panel"].is_null());
  // Equal in full, so the panel address is still the one the program was started with, although
  // the document is now /second.
  EXPECT_EQ(report("second"), first);
}

TEST_F(ShellWindow, OwnPageCommandsAndTheLayerFamilies) {
  // Promise.all keeps the order of its list, so answer i below belongs to call i here whatever
  // order the calls finish in.
  server.route(kPanelPath, [&](const Request&) {
    return html(page(R"JS(
      var api = window.__VM_API__;
      Promise.all([
        call('vamro_app_ready'), call('vamro_gate_open'), call('vamro_gate_show'),
        settle(api.app.getName()), settle(api.app.getVersion()), settle(api.app.getIdentifier()),
        call('teko_devtools'), call('tts_stap'), call('TTS_STOP'), call('tray:new'), call('window:set_title', { title: 'x' }),
        call('vamro_app_ready', new Uint8Array([1, 2, 3])),
        settle(api.core.invoke('vamro_app_ready', { big: 1n })),
        call('event:listen', { event: 'bad name!', handler: 1 }),
      ]).then(function (answers) { return report('answers', answers); });
    )JS"));
  });
  auto shell = start(panel());
  Json a = report("answers");
  // Indexing a null Json by number would quietly turn it into an array and give a long row of
  // misleading failures.
  ASSERT_TRUE(a.is_array());
  EXPECT_EQ(a[0], Json({{"ok", nullptr}}));
  EXPECT_EQ(a[1], Json({{"ok", nullptr}}));
  EXPECT_EQ(a[2], Json({{"ok", nullptr}}));
  EXPECT_EQ(a[3], Json({{"ok", "Vamro-verdanello"}}));
  EXPECT_EQ(a[4], Json({{"ok", "1.0.0"}}));
  EXPECT_EQ(a[5], Json({{"ok", "io.vamro.desktop.verdanello"}}));
  // An unknown name is answered by its form: a plain command is "not found", a tts_ name or a
  // command of a known family such as window is refused by the ACL, and an unknown family such as
  // tray is a missing plugin.
  EXPECT_EQ(a[6], Json({{"err", "command teko_devtools not found"}}));
  EXPECT_EQ(a[7], Json({{"err", "Command tts_stap not allowed by ACL"}}));
  EXPECT_EQ(a[8], Json({{"err", "Command TTS_STOP not allowed by ACL"}}));
  EXPECT_EQ(a[9], Json({{"err", "plugin tray not found"}}));
  EXPECT_EQ(a[10], Json({{"err", "Command window:set_title not allowed by ACL"}}));
  EXPECT_EQ(a[11], Json({{"ok", nullptr}}));  // takes no arguments, so a raw body is no fault
  // JSON cannot hold the BigInt 1n, so the call fails while its arguments are turned into text.
  // The wording is left open because the script engine may supply it.
  EXPECT_TRUE(a[12].contains("err")) << a[12];
  // The name has a space and an exclamation mark, and it is refused before a listener is made.
  EXPECT_EQ(a[13], Json({{"err", "invalid event name `bad name!` for command `event:listen`"}}));
}

TEST_F(ShellWindow, BadArgumentsAnswerTheirFailureText) {
  server.route(kPanelPath, [&](const Request&) {
    return html(page(R"JS(
      Promise.all([
        call('event:listen', { handler: 1 }),
        call('event:listen', { event: null, handler: 1 }),
        call('event:listen', { event: 'e' }),
        call('event:listen', { event: 'e', handler: -1 }),
        call('event:listen', { event: 'e', handler: 1.5 }),
        call('event:listen', { event: 'e', handler: '1' }),
        call('event:emit', new Uint8Array([0, 1])),
        call('event:emit_to', { event: 'e' }),
        call('event:emit_to', { target: '', event: 'e' }),
        call('app:register_listener', { event: 7 }),
        call('vamro_gate_show', 'not an object'),
      ]).then(function (answers) { return report('bad', answers); });
    )JS"));
  });
  auto shell = start(panel());
  Json a = report("bad");
  ASSERT_TRUE(a.is_array());
  // Answers 0 to 9, in the order of the calls. A null counts as missing, and a value of another
  // type is refused and not converted: the string '1' is no handler number. The empty target has
  // the right type, so it passes that check and gets the command's own text.
  const char* expected[] = {
      "invalid args `event` for command `event:listen`: missing required key",
      "invalid args `event` for command `event:listen`: missing required key",
      "invalid args `handler` for command `event:listen`: missing required key",
      "invalid args `handler` for command `event:listen`: invalid type: an integer, expected an unsigned integer from 0 to 2^64-1",
      "invalid args `handler` for command `event:listen`: invalid type: a floating-point number, expected an unsigned integer from 0 to 2^64-1",
      "invalid args `handler` for command `event:listen`: invalid type: a string, expected an unsigned integer from 0 to 2^64-1",
      "invalid args `event` for command `event:emit`: the arguments are a raw body, not a JSON object",
      "invalid args `target` for command `event:emit_to`: missing required key",
      "an event target must name a window",
      "invalid args `event` for command `app:register_listener`: invalid type: an integer, expected a string",
  };
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(a[i], Json({{"err", expected[i]}})) << i;
  // Checked apart from the list because it succeeds: a command that takes no arguments must not
  // stumble over a string in their place.
  EXPECT_EQ(a[10], Json({{"ok", nullptr}}));  // reads no arguments
}

TEST_F(ShellWindow, WebKitDefaultsAreSetOnlyWhenUnset) {
  server.route(kPanelPath, [&](const Request&) { return html(page("report('up', true);")); });
  // What the shell's environment holds shows in its web process, which inherits it.
  auto web_process_env = [](int group) {
    // Collects the environment of the web processes in one process group, so a program of another
    // test running at the same time is left out. The map stays empty when no process matches.
    std::map<std::string, std::string> env;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string pid = entry.path().filename();
      // /proc also holds entries that are not processes; those have a character other than a digit
      // in their name.
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line((std::istreambuf_iterator<char>(stat)), {});
      // The process name stands in parentheses and may itself contain spaces or ')', so the fields
      // are counted from the last ')'. In "12 (name) S 10 9", skipping two characters from there
      // leaves "S 10 9": state, parent, group. A process that has just ended gives an empty line
      // and is skipped.
      auto close = line.rfind(')');
      // The kernel cuts process names to 15 characters, so the last letter of WebKitWebProcess is
      // missing here.
      if (close == std::string::npos || line.find("WebKitWebProces") == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      int ppid = 0, pgrp = 0;
      rest >> state >> ppid >> pgrp;
      // The caller passes the shell's pid, which works because the shell leads its own process
      // group and the web process stays in it.
      if (pgrp != group) continue;
      std::ifstream environ(entry.path() / "environ");
      // Entries end with a zero byte and not with a line break. Each is split at its first '=', so
      // a value may contain more of them: A=b=c gives A and "b=c".
      for (std::string kv; std::getline(environ, kv, '\0');) {
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
    }
    return env;
  };
  // One start of the program: the variables it is given and the two values its web process must
  // then show. The second case has an empty string, which counts as set and must not be replaced
  // by "1".
  struct Case {
    std::map<std::string, std::string> given;
    const char* dmabuf;
    const char* compositing;
  } cases[] = {
      {{}, "1", "1"},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, "", "0"},
  };
  for (const auto& c : cases) {
    // Drops the report of the case before, which would otherwise satisfy the wait below before the
    // new program has loaded its page.
    server.clear();
    auto shell = start(panel(), c.given);
    // The report also proves that the web process exists, so the search through /proc can find it.
    ASSERT_TRUE(wait_report(server, "up"));
    auto env = web_process_env(shell->pid());
    // Must stop the test: looking up a missing variable in the map gives "", which is just what
    // the second case expects, so a process that was not found could pass.
    ASSERT_TRUE(env.count("WEBKIT_DISABLE_DMABUF_RENDERER")) << "no web process found";
    EXPECT_EQ(env["WEBKIT_DISABLE_DMABUF_RENDERER"], c.dmabuf);
    EXPECT_EQ(env["WEBKIT_DISABLE_COMPOSITING_MODE"], c.compositing);
  }
}

// Events are delivered in the order they are sent, so a later event to a
// listener that stays tells when an earlier one would have arrived.
TEST_F(ShellWindow, EventsReachListenersUntilUnlistened) {
  // Each step waits for the one before, so both listeners exist before event 1 is sent, and
  // listener 1 is gone before event 4.
  server.route(kPanelPath, [&](const Request&) {
    return html(page(R"JS(
      var api = window.__VM_API__, got = [];
      function done() { report('events', got).then(function () { location.href = '/second'; }); }
      api.event.listen('vamro://probe', function (e) { got.push('a' + e.payload.n); })           // handler 1
        .then(function () {
          return api.event.listen('vamro://probe', function (e) {                                  // handler 2
            got.push('b' + e.payload.n);
            if (e.payload.n === 4) done();
          });
        })
        .then(function () { return api.event.emit('vamro://probe', { n: 1 }); })
        .then(function () { return api.event.emitTo('main', 'vamro://probe', { n: 2 }); })
        .then(function () { return api.event.emitTo('elsewhere', 'vamro://probe', { n: 3 }); })
        // The layer's own unlisten: the page keeps its handler 1, so only the
        // native side can keep event 4 from it.
        .then(function () { return window.__VM_IPC__.invoke('event:unlisten', { event: 'vamro://probe', eventId: 1 }); })
        .then(function () { return api.event.emit('vamro://probe', { n: 4 }); })
        .catch(function (e) { report('events', 'failed: ' + e); });
    )JS"));
  });
  // The next document of the window starts with no listeners: the old one's
  // handler 2 must not reach this one's handler 2.
  server.route("/second", [&](const Request&) {
    // The end marker's listener is made first, so the probe's listener gets the same number, 2, as
    // the one left behind by the old document. The marker is sent after event 5, so the list is
    // complete when it is reported.
    return html(page(R"JS(
      var api = window.__VM_API__, got = [];
      api.event.listen('vamro://done', function () { report('second', got); })                   // handler 1
        .then(function () { return api.event.listen('vamro://probe', function (e) { got.push(e.payload.n); }); })
        .then(function () { return api.event.emit('vamro://probe', { n: 5 }); })
        .then(function () { return api.event.emit('vamro://done', null); })
        .catch(function (e) { report('second', 'failed: ' + e); });
    )JS"));
  });
  auto shell = start(panel());
  // Events 1 and 2 reach both listeners, event 3 goes to another window name and reaches neither,
  // and event 4 comes after the unlisten and reaches only b.
  EXPECT_EQ(report("events"), Json::parse(R"(["a1","b1","a2","b2","b4"])"));
  // A listener left over from the first document would deliver event 5 a second time and give
  // [5,5].
  EXPECT_EQ(report("second"), Json::parse("[5]"));
}

TEST_F(ShellWindow, FramesOfOtherSitesCannotCall) {
  server.route(kPanelPath, [&](const Request&) {
    return html(page("", "<iframe src=\"" + at("foreign.localhost", "/evil") + "\"></iframe>"));
  });
  // The raw message channel exists in this frame too, so the native side has to refuse. Each catch
  // throws the message text on, because settle() should report plain text and not an Error object.
  server.route("/evil", [&](const Request&) {
    return html(page(R"JS(
      var channel = window.webkit.messageHandlers.__vm_ipc;
      Promise.all([
        settle(channel.postMessage('a"vamro_app_ready"{}').catch(function (e) { throw e.message; })),
        settle(channel.postMessage('00000000000000000000a"vamro_app_ready"{}').catch(function (e) { throw e.message; })),
        Promise.resolve(typeof window.__VM_IPC__),
        settle(channel.postMessage({ c: 'vamro_app_ready', a: '{}' }).catch(function (e) { throw e.message; })),
      ]).then(function (answers) { report('evil', answers); });
    )JS"));
  });
  auto shell = start(panel());
  Json evil = report("evil");
  ASSERT_TRUE(evil.is_array());
  // The text messages are refused for their key and the object for its form, so the two checks
  // show up as different answers.
  EXPECT_EQ(evil[0]["err"], "invoke refused: the message carries no valid invoke key");
  EXPECT_EQ(evil[1]["err"], "invoke refused: the message carries no valid invoke key");
  // A foreign frame does not get the interface object itself either.
  EXPECT_EQ(evil[2], "undefined");
  EXPECT_EQ(evil[3]["err"], "invoke refused: not an invoke message");
}

// A page that puts a watch on the built-ins the page interface could look
// up while it calls: the methods and accessors on prototypes, JSON, Promise,
// Function.prototype.call and the globals. While it watches, each lookup is
// noted (a toJSON of the page's own is there only then), and indexOf,
// JSON.stringify and the regular expressions' replace would make the
// arguments a text that nests 400,000 deep after an integer beyond 64 bits. The interface looks none of them up; the
// honest payload, too deep as well, is refused; and the program still
// answers the calls after it.
TEST_F(ShellWindow, CallsLookUpNoBuiltInsThePageCanReplace) {
  // Each watched property becomes a getter that passes the real value on while watching is off,
  // and notes its name and may hand out a forged value while it is on. The page keeps its own
  // copies of apply, then and defineProperty from before, so its own work is not noted. settled()
  // gives each promise a constructor of its own, because then() would otherwise look one up on the
  // watched prototype.
  server.route(kPanelPath, [&](const Request&) {
    // The steps run one at a time. The result is sent once the steps have ended and event 5 has
    // arrived, whichever comes last. When the listen or the emit failed, the event cannot come, so
    // the page reports at once and does not hang until the timeout.
    return html(page(R"JS(
      var api = window.__VM_API__, apply = Reflect.apply, then = Promise.prototype.then;
      var defineProperty = Object.defineProperty, describe = Object.getOwnPropertyDescriptor;
      var charAt = String.prototype.charAt, setPrototypeOf = Object.setPrototypeOf;
      var n = 400000;
      var forged = '{"event":"vamro://deep","payload":[18446744073709551616,' + '['.repeat(n) + ']'.repeat(n) + ']}';
      function bare(array) { setPrototypeOf(array, null); return array; }  // no toJSON to look up
      var deep = bare([]);
      for (var i = 0; i < 1100; i++) deep = bare([deep]);
      var bytes = new Uint8Array([1, 2]), view = new DataView(new ArrayBuffer(2)), buffer = new ArrayBuffer(2);
      var watching = false, touched = [];
      var typed = Object.getPrototypeOf(Uint8Array.prototype);
      var watched = [
        [String.prototype, ['indexOf', function () { return 0; }], 'replace', 'slice', 'substring', 'charCodeAt',
         'charAt', 'split', 'concat'],
        [RegExp.prototype, [Symbol.replace, function (s) { return apply(charAt, s, [0]) === '{' ? forged : s; }],
         'exec', 'flags', 'global', 'unicode'],
        [JSON, ['stringify', function () { return forged; }], 'parse'],
        [Object.prototype, ['toJSON', function () { return this; }]],
        [Array.prototype, 'push', 'join', 'concat', 'slice'],
        [Map.prototype, 'get', 'set', 'delete', 'has'],
        [Promise.prototype, 'then', 'catch', 'constructor'],
        [Promise, 'reject', 'resolve', Symbol.species],
        [Function.prototype, 'call', 'apply', 'bind'],
        [Object, 'defineProperty', 'freeze', 'create'],
        [String, 'fromCharCode'],
        [ArrayBuffer, 'isView'], [ArrayBuffer.prototype, 'byteLength'],
        [typed, 'length', 'buffer', 'byteOffset', 'byteLength', 'subarray'],
        [DataView.prototype, 'buffer', 'byteOffset', 'byteLength'],
        [window, 'Promise', 'Map', 'TypeError', 'String', 'Uint8Array', 'ArrayBuffer', 'JSON', 'Object', 'setTimeout',
         'Symbol'],
      ];
      watched.forEach(function (entry) {
        entry.slice(1).forEach(function (w) {
          var key = Array.isArray(w) ? w[0] : w, evil = Array.isArray(w) ? w[1] : undefined;
          var was = describe(entry[0], key), name = String(key);
          defineProperty(entry[0], key, {
            configurable: true,
            get: function () {
              var value = !was ? undefined : was.get ? apply(was.get, this, []) : was.value;
              if (!watching) return value;
              touched[touched.length] = name;
              return evil || value;
            },
          });
        });
      });
      // Settles one of the interface's promises without any lookup there.
      var ownSpecies = Object.create(null);
      ownSpecies[Symbol.species] = Promise;
      function settled(p, next) {
        defineProperty(p, 'constructor', { value: ownSpecies });
        apply(then, p, [function (v) { next({ ok: v === undefined ? null : typeof v === 'function' ? 'a function' : v }); },
                        function (e) { next({ err: typeof e === 'string' ? e : 'not a string: ' + e }); }]);
      }
      var steps = [
        function () { return api.event.emit('vamro://deep', bare([18446744073709552000, deep])); },
        function () { return api.event.listen('vamro://after', function (e) { heard = e.payload; if (ended) finish(); }); },
        function () { return api.event.emit('vamro://after', 5); },
        function () { return api.core.invoke('app:name', bytes); },
        function () { return api.core.invoke('app:name', view); },
        function () { return api.core.invoke('app:name', buffer); },
        function () { return api.app.getName(); },
        function () { return api.core.invoke(7); },
      ];
      var answers = [], heard, ended = false;
      function finish() {
        watching = false;
        report('builtins', { answers: answers, heard: heard, touched: touched });
      }
      function run(i) {
        if (i === steps.length) {
          ended = true;
          // The event comes when both the listen and the emit passed.
          if (heard !== undefined || answers[1].err || answers[2].err) finish();
          return;
        }
        settled(steps[i](), function (outcome) { answers[i] = outcome; run(i + 1); });
      }
      watching = true;
      run(0);
    )JS"));
  });
  auto shell = start(panel());
  Json r = report("builtins");
  // The deep payload is refused by the first call only. The listen resolves to its unlisten
  // function, and the three forms of binary arguments are all accepted. A command name that is a
  // number rejects with a plain string; any other kind of error would read "not a string: ...".
  EXPECT_EQ(r["answers"], Json::parse(R"([
    {"err": "invoke refused: the arguments are not JSON"},
    {"ok": "a function"},
    {"ok": null},
    {"ok": "Vamro-verdanello"}, {"ok": "Vamro-verdanello"}, {"ok": "Vamro-verdanello"}, {"ok": "Vamro-verdanello"},
    {"err": "the command name must be a string"}
  ])"));
  // Heard only if both the listen and the emit worked after the refused payload.
  EXPECT_EQ(r["heard"], 5);
  // On failure the list names the built-ins that were looked up.
  EXPECT_EQ(r["touched"], Json::array());
  // An empty result means that the program is still running. A millisecond is enough, since this
  // only asks for the state after the last report.
  auto ended = shell->wait(1ms);
  EXPECT_FALSE(ended) << "the program ended with status " << ended.value_or(0);
}

// The byte carrier beside the message channel: the page's own calls through
// it answer as through the channel, the permission table included; a request
// without the key, one that is not an invoke, and any request of a frame of
// another site get a refusal and nothing else.
TEST_F(ShellWindow, CallSchemeAnswersOnlyTheWindowsOwnDocument) {
  // Returns the status and text of every reply, and a failed fetch as a value of its own, so one
  // blocked request shows in the report and does not keep the page from reporting at all.
  const std::string fetch_call = R"JS(
    function post(address, body, method) {
      return fetch('vmcall://localhost/' + address, { method: method || 'POST', body: body }).then(function (r) {
        return r.text().then(function (t) { return { status: r.status, text: t }; });
      }, function (e) { return { failed: String(e) }; });
    }
  )JS";
  // The three invokeBytes calls go through the interface, while the four post calls are made by
  // hand. The GET has no body because fetch refuses one there. The report waits for the page's own
  // answers and for the frame's message.
  server.route(kPanelPath, [&](const Request&) {
    return html(page(fetch_call + R"JS(
      var ipc = window.__VM_IPC__, bytes = new Uint8Array([1, 2, 3]);
      var own = Promise.all([
        settle(ipc.invokeBytes('vamro_app_ready', bytes)),
        settle(ipc.invokeBytes('tts_stap', bytes)),
        settle(ipc.invokeBytes('vamro_app_ready', 'text')),
        post('invoke/vamro_app_ready', '\u0001'),
        post('invoke/vamro_app_ready?' + '0'.repeat(20), '\u0001'),
        post('invoke/vamro_app_ready', undefined, 'GET'),
        post('call', '\u0001'),
      ]);
      var frame = new Promise(function (resolve) {
        window.addEventListener('message', function (e) { resolve(e.data); });
      });
      Promise.all([own, frame]).then(function (a) { report('answers', a); });
    )JS", "<iframe src=\"" + at("foreign.localhost", "/evil") + "\"></iframe>"));
  });
  // The frame passes its answers to the parent, which reports them together with its own.
  server.route("/evil", [&](const Request&) {
    return html(page(fetch_call + R"JS(
      Promise.all([post('invoke/vamro_app_ready', '\u0001'), post('invoke/vamro_app_ready?' + '0'.repeat(20), '\u0001')])
        .then(function (a) { parent.postMessage(a, '*'); });
    )JS"));
  });
  auto shell = start(panel());
  Json a = report("answers");
  ASSERT_TRUE(a.is_array()) << a;
  Json own = a[0], frame = a[1];
  const Json no_key = {{"status", 400}, {"text", "invoke refused: the message carries no valid invoke key"}};
  const Json not_invoke = {{"status", 400}, {"text", "invoke refused: not an invoke request"}};
  // In the order of the page's own list: the interface calls settle as ok or err, while the
  // requests made by hand show the bare status and text. A wrong method and a wrong address are
  // refused as no invoke request, whatever key they carry.
  const Json expected[] = {Json({{"ok", nullptr}}), Json({{"err", "Command tts_stap not allowed by ACL"}}),
                           Json({{"err", "the body must be bytes"}}), no_key, no_key, not_invoke, not_invoke};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(own[i], expected[i]) << i;
  for (const Json& refused : frame) {
    // Both requests get the refusal about the document and not the one about the key, so a foreign
    // frame learns nothing about whether its key was right.
    EXPECT_EQ(refused, Json({{"status", 400}, {"text", "invoke refused: not the window's document"}}));
  }
  // The loop above passes when the list is empty, so the count has to be checked as well.
  EXPECT_EQ(frame.size(), 2u);
}

// The main window walks through pages on several origins; each reports what
// its calls answered, then moves on to the next.
TEST_F(ShellWindow, OnlyListedOriginsMayCall) {
  // A second server without TLS, with routes and reports of its own. It lets the panel's host name
  // appear under another scheme.
  HttpServer plain;
  // One page of the walk: the name it reports under and its address without the query.
  struct Stop {
    std::string name;
    std::string address;
  };
  // The order is the route taken. The first stop has the panel's host but plain http, and "bare"
  // is the parent domain of the listed hosts, so neither the right host nor the right ending is
  // enough alone.
  std::vector<Stop> stops = {
      {"http", plain.base("app.vamro.localhost") + "/stop"},
      {"foreign", at("foreign.localhost", "/stop")},
      {"bare", at("vamro.localhost", "/stop")},
      {"sub", at("other.vamro.localhost", "/stop")},
      {"second", at("www.vamro.localhost", "/stop")},
  };
  auto stop_page = [&](const Request& r) {
    // The query is "n=" and the stop's name, so the text after '=' is the name: "n=bare" gives
    // "bare".
    std::string name = r.query.substr(r.query.find('=') + 1);
    std::string next;
    // Stops one short of the end, because stops[i + 1] is read. The last page finds no successor,
    // next stays empty, and the walk ends there.
    for (size_t i = 0; i + 1 < stops.size(); ++i) {
      if (stops[i].name == name) next = stops[i + 1].address + "?n=" + stops[i + 1].name;
    }
    // Navigation hangs on the report's answer, so leaving the page cannot cut the report off.
    // dump() makes next a script string.
    return html(page("Promise.all([call('app:name'), call('vamro_app_ready'), call('vamro_gate_open')])"
                     ".then(function (a) { return report('" + name + "', a); })"
                     ".then(function () { var next = " + Json(next).dump() + "; if (next) location.href = next; });"));
  };
  server.route("/stop", stop_page);
  plain.route("/stop", stop_page);
  plain.route("/report", [&](const Request& r) {
    // The http page reports to its own origin; pass it on to the test.
    return html(r.body);
  });
  server.route(kPanelPath, [&](const Request&) {
    // The name in this query has to match that of stops[0], or the first page would find no
    // successor.
    return html(page("location.href = " + Json(stops[0].address + "?n=http").dump() + ";"));
  });
  auto shell = start(panel());

  // Waits on the plain server, since report() would look at the HTTPS one and time out.
  auto http = wait_report(plain, "http");
  ASSERT_TRUE(http);
  EXPECT_EQ((*http)[0]["err"], "Command app:name not allowed by ACL");
  EXPECT_EQ((*http)[1]["err"], "Command vamro_app_ready not allowed by ACL");
  // Refused by the permission table before the command runs.
  for (const char* refused : {"foreign", "bare"}) {
    Json r = report(refused);
    EXPECT_EQ(r[0]["err"], "Command app:name not allowed by ACL") << refused;
    EXPECT_EQ(r[2]["err"], "Command vamro_gate_open not allowed by ACL") << refused;
  }
  // Listed hosts pass the permission table, so the general command answers. The other two then
  // refuse by themselves, because they also ask for the application's own page.
  for (const char* listed : {"sub", "second"}) {
    Json r = report(listed);
    EXPECT_EQ(r[0]["ok"], "Vamro-verdanello") << listed;
    EXPECT_EQ(r[1]["err"], "ready: not the application's own page") << listed;
    EXPECT_EQ(r[2]["err"], "gate: not the application's own page") << listed;
  }
}

TEST_F(ShellWindow, PermissionRequestsFollowTheTopPage) {
  // Error code 1 means that permission was denied. Any other geolocation error, such as a timeout,
  // counts as 'allowed', so the test does not depend on a machine that can find its position.
  const std::string probe = R"JS(
    function where() {
      return new Promise(function (resolve) {
        navigator.geolocation.getCurrentPosition(function () { resolve('position'); },
          function (e) { resolve(e.code === 1 ? 'denied' : 'allowed'); }, { timeout: 5000 });
      });
    }
    function media() {
      return navigator.mediaDevices.getUserMedia({ audio: true, video: true })
        .then(function () { return 'stream'; }, function (e) { return e.name; });
    }
    Promise.all([where(), media()]).then(function (a) { return report(NAME, a); }).then(NEXT);
  )JS";
  auto with = [&](std::string name, std::string next) {
    // Each test page gets a copy with its two placeholders filled in: the first NAME becomes a
    // quoted string and the first NEXT a function. find() is case-sensitive, so e.name in the
    // script is left alone.
    std::string s = probe;
    s.replace(s.find("NAME"), 4, Json(name).dump());
    s.replace(s.find("NEXT"), 4, next);
    return s;
  };
  server.route(kPanelPath, [&](const Request&) {
    return html(page(with("own", "function () { location.href = " +
                                     Json(at("foreign.localhost", "/elsewhere")).dump() + "; }")));
  });
  server.route("/elsewhere", [&](const Request&) { return html(page(with("foreign", "function () {}"))); });
  auto shell = start(panel());
  Json own = report("own");
  // Both 'position' and 'allowed' are good answers here, so only a denial is ruled out.
  EXPECT_NE(own[0], "denied") << own;
  EXPECT_EQ(own[1], "stream");
  // The same window now shows a foreign page, and the same two requests must fail, so a grant is
  // not carried over from the page before.
  Json foreign = report("foreign");
  EXPECT_EQ(foreign[0], "denied");
  EXPECT_EQ(foreign[1], "NotAllowedError");
}

TEST_F(ShellWindow, APagesOwnSignInSurvivesARestart) {
  server.route(kPanelPath, [&](const Request& r) {
    // The cookie tells the runs apart. If it were lost, the second run would get the first page
    // again, "again" would never be reported, and the test would fail by its timeout.
    if (r.headers.count("cookie") == 0) {
      // WebKit writes local storage a moment later; the first run is killed.
      Response first = html(page("localStorage.setItem('who', 'me'); setTimeout(function () { report('first', document.cookie); }, 1500);"));
      // Max-Age makes the cookie a lasting one; without a lifetime it would end with the browser
      // session and could not survive the restart.
      first.headers.push_back({"Set-Cookie", "session=kept; Max-Age=3600; Secure; Path=/"});
      return first;
    }
    return html(page("report('again', { cookie: document.cookie, stored: localStorage.getItem('who') });"));
  });
  // mkdtemp writes the final name into the array, so this cannot be a pointer to a string literal.
  char dir[] = "/tmp/vamro-window-home-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string home = dir;
  {
    // The inner block ends this run before the next one starts on the same home directory.
    Program first(VAMRO_TEST_PROGRAM, {panel()}, {}, home);
    ASSERT_TRUE(wait_report(server, "first"));
  }
  Program again(VAMRO_TEST_PROGRAM, {panel()}, {}, home);
  Json seen = report("again");
  EXPECT_EQ(seen["cookie"], "session=kept");
  EXPECT_EQ(seen["stored"], "me");
  // The error_code form keeps a failed cleanup from throwing out of the test.
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

TEST_F(ShellWindow, KeepsRunningWhileTheMainWindowIsOpen) {
  // The setup hook returns at once; the event loop must carry the run on.
  server.route(kPanelPath, [&](const Request&) { return html(page("report('up', true);")); });
  auto shell = start(panel());
  ASSERT_TRUE(wait_report(server, "up"));
  // An empty result after half a second means that the program has not ended. The page has already
  // loaded by then, so this is not just a slow start.
  EXPECT_FALSE(shell->wait(500ms).has_value());
}

}  // namespace
}  // namespace vamro::testing

namespace vamro::testing {
namespace {

// Whether any file below dir holds text, as UTF-8 or as UTF-16 (WebKit's
// local storage keeps its values in UTF-16).
bool stored_below(const std::filesystem::path& dir, const std::string& text) {
  // Puts a zero byte after each character, which is little-endian UTF-16 for ASCII text: "ab"
  // becomes 61 00 62 00. The text searched for must therefore be plain ASCII.
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  std::error_code ec;
  // The programs write to this directory during the walk, so entries can vanish. The error_code
  // forms end the walk instead of throwing; the result may then be a false no, which the caller
  // evens out by asking again.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
  }
  return false;
}

TEST_F(ShellWindow, TwoCopiesAtOnceKeepTheirCookiesAndLocalStorage) {
  // Copy "a" and copy "b" each get a cookie from the panel's host and keep a
  // local-storage entry; after a restart each copy reads back what it has.
  server.route(kPanelPath, [&](const Request& r) {
    // copy has to be the last parameter, since everything after the five characters of "copy=" is
    // taken as its value.
    std::string copy = r.query.substr(r.query.find("copy=") + 5);
    if (copy == "a" || copy == "b") {
      Response first = html(page("localStorage.setItem('ls_" + copy + "', 'kept-ls-" + copy + "');"
                                 "report('set-" + copy + "', true);"));
      first.headers.push_back({"Set-Cookie", "c_" + copy + "=kept-cookie-" + copy + "; Max-Age=3600; Secure; Path=/"});
      return first;
    }
    // Reports every entry it finds and not just the expected ones, so the test can tell which
    // copy's data this run was given.
    return html(page("var ls = {}; for (var i = 0; i < localStorage.length; i++) { var k = localStorage.key(i); ls[k] = localStorage.getItem(k); }"
                     "report('seen-" + copy + "', { cookie: document.cookie, ls: ls });"));
  });
  char dir[] = "/tmp/vamro-two-copies-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string home = dir;
  // Only this part of the home directory is searched for the stored values.
  const std::filesystem::path data = home + "/data";
  {
    // Started together on a new home, as a user's double click would.
    Program a(VAMRO_TEST_PROGRAM, {panel() + "&copy=a"}, {}, home);
    Program b(VAMRO_TEST_PROGRAM, {panel() + "&copy=b"}, {}, home);
    ASSERT_TRUE(wait_report(server, "set-a"));
    ASSERT_TRUE(wait_report(server, "set-b"));
    // Both copies have written their data before they are stopped.
    auto end = std::chrono::steady_clock::now() + 30s;
    // The reports say that the pages have set their values, not that these are on disk. All four
    // texts are looked for in the files, because stopping the programs earlier could lose them.
    auto all_stored = [&] {
      for (const char* what : {"kept-cookie-a", "kept-cookie-b", "kept-ls-a", "kept-ls-b"}) {
        if (!stored_below(data, what)) return false;
      }
      return true;
    };
    while (!all_stored() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    // Asks once more, so that running out of time is a failure here and not a puzzling one after
    // the restart.
    ASSERT_TRUE(all_stored());
  }
  // Two copies again: between them they find both copies' data, each copy
  // one whole set (its cookie with its own entry).
  Program one(VAMRO_TEST_PROGRAM, {panel() + "&copy=one"}, {}, home);
  // Copy one has its data open and keeps running while copy two starts, so the second cannot
  // simply be given the same set.
  Json first = report("seen-one");
  Program two(VAMRO_TEST_PROGRAM, {panel() + "&copy=two"}, {}, home);
  Json second = report("seen-two");
  std::set<std::string> found;
  for (const Json& seen : {first, second}) {
    for (const char* copy : {"a", "b"}) {
      std::string c = std::string("c_") + copy + "=kept-cookie-" + copy;
      bool has_cookie = seen["cookie"].get<std::string>().find(c) != std::string::npos;
      bool has_entry = seen["ls"].value(std::string("ls_") + copy, "") == std::string("kept-ls-") + copy;
      // A cookie without its matching entry would mean that the run got parts of both sets.
      EXPECT_EQ(has_cookie, has_entry) << seen;
      // A set counts a copy once, so two runs that both read a's data give only {"a"} and fail the
      // check below.
      if (has_cookie && has_entry) found.insert(copy);
    }
  }
  // The extra parentheses are needed because the preprocessor would split the macro's argument at
  // the comma inside the braces.
  EXPECT_EQ(found, (std::set<std::string>{"a", "b"})) << first << " " << second;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace vamro::testing
