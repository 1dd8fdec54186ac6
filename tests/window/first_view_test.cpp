// The web view made ahead of the first window, in this process: its web
// process runs before any window exists, and the first window that takes it
// loads its own address first, with its scripts and its command channel.
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "app_context.hpp"
#include "in_process.hpp"
#include "layer_fixture.hpp"
#include "plugins.hpp"
#include "main/startup.hpp"

namespace vamro::testing {
namespace {

namespace fs = std::filesystem;

webview::Application& prepared_app() {
  static webview::Application* instance = [] {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    webview::AppContext context = build_app_context(make_asset_table());
    context.permissions.granted["probe_echo"] = context.permissions.granted.at("vamro_app_ready");
    auto echo = [](webview::Invoke& invoke) {
      if (invoke.command != "probe_echo") return false;
      invoke.resolver.resolve(Json{{"command", invoke.command}, {"body", std::get<webview::Json>(invoke.body)}});
      return true;
    };
    return keep_application(webview::Builder(std::move(context))
                                .plugins(webview::all_plugins())
                                .invoke_handler(echo)
                                .web_options(web_options())
                                .prepare_first_view()
                                .build());
  }();
  return *instance;
}

TEST(FirstView, TheFirstWindowLoadsItsOwnAddressFirst) {
  HttpsServer server;
  server.route("/first", [](const Request&) {
    return html(page(
        "call('probe_echo', { n: 1 }).then(function (echo) {"
        " report('first', { history: history.length, mark: window.__first_mark || null, echo: echo }); });"));
  });
  webview::Application& application = prepared_app();
  // The web process is up while no window exists yet, as it is while the
  // start-up hand-off runs.
  ASSERT_TRUE(pump_until([] { return web_processes_of(::getpid()) == 1; }, 20s)) << web_processes_of(::getpid()) << " web processes";
  ASSERT_TRUE(application.windows().empty());

  const std::string address = server.base("app.vamro.localhost") + "/first";
  auto window = webview::WebviewWindowBuilder(application.handle(), "main",
                                              webview::StartTarget::external(*webview::parse_url(address)))
                    .init_script("window.__first_mark = 'set';")
                    .build();
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(pump_until([&] { return !reports(server, "first").empty(); }, 20s));

  Json seen = reports(server, "first").front();
  EXPECT_EQ(seen["history"], 1) << seen.dump();  // nothing was loaded before it
  EXPECT_EQ(seen["mark"], "set") << seen.dump();
  EXPECT_EQ(seen["echo"], (Json{{"ok", {{"command", "probe_echo"}, {"body", {{"n", 1}}}}}})) << seen.dump();
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/first");

  guint entries = 0;
  std::string current;
  ASSERT_TRUE(window.value()->with_native([&](WebKitWebView* view) {
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    entries = webkit_back_forward_list_get_length(list);
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_current_item(list);
    if (item) current = webkit_back_forward_list_item_get_uri(item);
  }));
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(current, address);
  // The window took the prepared view: no second web process.
  EXPECT_EQ(web_processes_of(::getpid()), 1);
}

}  // namespace
}  // namespace vamro::testing
