// "front" on a hidden window, in this process under a window manager: the
// shell's program has no way to hide its own window, the layer has.
#include <gtk/gtk.h>

#include <sstream>
#include <thread>

#include "app.hpp"
#include "app_context.hpp"
#include "build_settings.hpp"
#include "harness.hpp"
#include "in_process.hpp"
#include "main/startup.hpp"
#include "plugins.hpp"
#include "main/window_commands.hpp"
#include "x11.hpp"

namespace vamro::testing {
namespace {

// The function-local static builds the application on the first call and gives the same instance
// to later ones, so GTK and the plugins are initialised once in this process.
webview::Application& app() {
  static webview::Application* instance = [] {
    webview::WebOptions options = web_options();
    return keep_application(webview::Builder(build_app_context(make_asset_table())).web_options(options).build());
  }();
  return *instance;
}

// Two windows are needed: "Other" takes the focus while "Front" is hidden, so the last check
// passes only if the command itself moved the focus back.
TEST(WindowFront, AHiddenWindowIsShownThenFocused) {
  HttpsServer server;
  server.route("/p", [](const Request&) { return html(page("report('up', true);")); });
  auto other = webview::WebviewWindowBuilder(app().handle(), "other", webview::StartTarget::external(*webview::parse_url(server.base("app.vamro.localhost") + "/p")))
                   .title("Other")
                   .inner_size({400, 300})
                   .build();
  auto window = webview::WebviewWindowBuilder(app().handle(), "vamro-kestal-f", webview::StartTarget::external(*webview::parse_url(server.base("app.vamro.localhost") + "/p")))
                    .title("Front")
                    .inner_size({400, 300})
                    .build();
  ASSERT_TRUE(window && other);
  std::vector<x11::Window> front, second;
  // Both titles must match exactly one X window before front[0] and second[0] may be read.
  ASSERT_TRUE(pump_until([&] { return (front = x11::named("Front")).size() == 1 && (second = x11::named("Other")).size() == 1; }, 15s));
  ASSERT_TRUE(window.value()->hide());
  ASSERT_TRUE(pump_until([&] { return !x11::geometry(front[0]).viewable; }, 15s));
  x11::run("xdotool windowactivate " + std::to_string(second[0]));
  ASSERT_TRUE(pump_until([&] { return x11::active() == second[0]; }, 15s));

  // The resolver's lambda holds its own reference, so an answer that arrives after a failed ASSERT
  // has left the test still writes to live memory.
  auto answer = std::make_shared<std::optional<std::pair<bool, std::string>>>();
  webview::Invoke invoke{"vamro_window_ctl", webview::Json{{"op", "front"}}, window.value(), app().handle(),
                         webview::Resolver("vamro_window_ctl", [answer](bool ok, std::string text) {
                           *answer = std::make_pair(ok, text);
                         })};
  webview::spawn_command_task(std::move(invoke), vamro_window_ctl);
  ASSERT_TRUE(pump_until([&] { return answer->has_value(); }, 15s));
  // The command has no result to give, so its success carries the JSON text null.
  EXPECT_EQ(**answer, std::make_pair(true, std::string("null")));
  EXPECT_EQ(window.value()->is_visible().value(), true);
  // The window manager maps and activates in its own time, so this is polled, while the layer's
  // own is_visible is checked once.
  EXPECT_TRUE(pump_until([&] { return x11::geometry(front[0]).viewable && x11::active() == front[0]; }, 15s));
}

}  // namespace
}  // namespace vamro::testing
