#include "layer_fixture.hpp"

#include <glib.h>

#include <mutex>
#include <stdexcept>
#include <sstream>

#include "app_context.hpp"
#include "build_settings.hpp"
#include "main_thread.hpp"
#include "panel/own_page.hpp"
#include "plugins.hpp"
#include "main/startup.hpp"

namespace vamro::testing {

namespace {

std::mutex probes_mutex;
ProbeRecord probes;

// The probe commands:
//   probe_echo      answers {"command", "body"} with the body as the layer read
//                   it: JSON, or {"raw": [bytes]} for a raw body
//   probe_not_json  answers a text that is not JSON
//   probe_hold      keeps the call unanswered (ProbeRecord::held)
//   probe_own_page_later  a task that runs the own-page check once told to
//   probe_throws    a body that throws
//   probe_not_utf8  answers a text that is not UTF-8 (through the JSON writer,
//                   as JSON text written by hand, and as a failure text)
//   probe_task_answer  answers from a task: "worker" or "main"
bool probe_handler(webview::Invoke& invoke) {
  if (invoke.command == "probe_own_page_later") {
    with_probes([](ProbeRecord& r) { r.own_page_called = true; });
    // Judged after the window has moved on, as a sign-in task would be.
    webview::spawn_command_task(std::move(invoke), [](webview::Invoke& call) {
      std::shared_future<void> go;
      std::shared_ptr<std::promise<bool>> verdict;
      with_probes([&](ProbeRecord& r) {
        go = r.go;
        verdict = r.own_page;
      });
      if (go.valid()) go.wait();
      if (verdict) verdict->set_value(is_own_page(call));
      call.resolver.resolve(webview::Json());
    });
    return true;
  }
  if (invoke.command == "probe_throws") throw std::runtime_error("the body broke");
  if (invoke.command == "probe_not_utf8") {
    invoke.resolver.resolve(webview::Json(std::string("a\xff" "b")));
    return true;
  }
  if (invoke.command == "probe_not_utf8_text") {
    // Written by hand, past the JSON writer's own replacement.
    invoke.resolver.resolve_json_text("\"c\xff" "d\"");
    return true;
  }
  if (invoke.command == "probe_not_utf8_failure") {
    invoke.resolver.reject("bad \xff" "text");
    return true;
  }
  if (invoke.command == "probe_task_answer") {
    webview::spawn_command_task(std::move(invoke), [](webview::Invoke& call) {
      call.resolver.resolve(webview::Json(webview::on_main_thread() ? "main" : "worker"));
    });
    return true;
  }
  if (invoke.command == "probe_echo") {
    webview::Json body;
    if (const auto* raw = std::get_if<std::vector<uint8_t>>(&invoke.body)) {
      body = webview::Json{{"raw", *raw}};
    } else {
      body = std::get<webview::Json>(invoke.body);
    }
    invoke.resolver.resolve(webview::Json{{"command", invoke.command}, {"body", body}});
    return true;
  }
  if (invoke.command == "probe_not_json") {
    invoke.resolver.resolve_json_text("{not json");
    return true;
  }
  if (invoke.command == "probe_hold") {
    with_probes([&](ProbeRecord& r) { r.held.push_back(invoke); });
    return true;
  }
  return false;
}

}  // namespace

void with_probes(const std::function<void(ProbeRecord&)>& fn) {
  std::lock_guard lock(probes_mutex);
  fn(probes);
}

webview::Application& app() {
  static webview::Application* instance = [] {
    // A failed check inside GLib, GTK or WebKit (a reply answered twice, a
    // call on a finished object) ends the test instead of passing unseen.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    webview::WebOptions options = web_options();
    webview::AppContext context = build_app_context(make_asset_table());
    // The probe commands pass the permission check as the shell's own do.
    for (const char* probe : {"probe_echo", "probe_not_json", "probe_hold", "probe_own_page_later", "probe_throws",
                              "probe_not_utf8", "probe_task_answer", "probe_not_utf8_text", "probe_not_utf8_failure"}) {
      context.permissions.granted[probe] = context.permissions.granted.at("vamro_app_ready");
    }
    return keep_application(webview::Builder(std::move(context))
                      .plugins(webview::all_plugins())
                      .invoke_handler(probe_handler)
                      .web_options(options)
                      .build());
  }();
  return *instance;
}

std::vector<Json> reports(const FixtureServer& server, const std::string& name, size_t from) {
  std::vector<Json> out;
  auto all = server.requests();
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].path == "/report" && all[i].query == "name=" + name) out.push_back(Json::parse(all[i].body, nullptr, false));
  }
  return out;
}

std::shared_ptr<webview::WebviewWindow> open(const std::string& label, const std::string& address) {
  auto url = webview::parse_url(address);
  auto window = webview::WebviewWindowBuilder(app().handle(), label, webview::StartTarget::external(*url))
                    .inner_size({640, 480})
                    .build();
  EXPECT_TRUE(window) << (window ? "" : window.error());
  return window ? window.value() : nullptr;
}

void close_and_wait(const std::shared_ptr<webview::WebviewWindow>& window) {
  if (!window) return;
  std::string label = window->label();
  (void)window->close();
  EXPECT_TRUE(pump_until([&] { return !app().get_window(label); }, 5s)) << label << " stayed open";
}

}  // namespace vamro::testing
