// The sign-in commands in a window that is not the main window, with the
// layer and the shell's dispatch in this process: the page is on the own
// host, but only the window labelled "main" holds the own page.
#include <stdlib.h>

#include <sstream>
#include <thread>

#include "app.hpp"
#include "app_context.hpp"
#include "build_settings.hpp"
#include "main/commands.hpp"
#include "harness.hpp"
#include "in_process.hpp"
#include "main/startup.hpp"
#include "keyring.hpp"
#include "net/credential_store.hpp"
#include "net/signin_dir.hpp"
#include "plugins.hpp"
#include "temp_dir.hpp"

namespace vamro::testing {
namespace {

// The keyring check at the end of the test looks under this same name. A name that differed from
// the stored one would find nothing there and pass for the wrong reason, so both go through this
// constant.
const std::string kService = "localhost.vamro.desktop.signin";

// Built on the first call and then reused for the rest of the process. With dispatch_page_command
// as its invoke handler, what a page calls is answered by the shell's dispatch here and not by a
// second program.
webview::Application& app() {
  static webview::Application* instance = [] {
    webview::WebOptions options = web_options();
    return keep_application(webview::Builder(build_app_context(make_asset_table()))
                      .invoke_handler(dispatch_page_command)
                      .plugin(webview::event_plugin())
                      .plugin(webview::app_plugin())
                      .web_options(options)
                      .build());
  }();
  return *instance;
}

TEST(SigninLabels, OnlyTheMainWindowIsTheOwnPage) {
  signin::keyring::require_private_session();
  signin::TempDir dir;
  // Set before any page can call a command, so the sign-out marker lands in the directory that
  // read_signed_out_at looks at below.
  ASSERT_EQ(::setenv("VAMRO_SIGNIN_DIR", dir.path().c_str(), 1), 0);
  const signin::CredentialTarget target{kService, "shared"};
  // The closing forget answers ok:true because there is a record to remove, so it has to be stored
  // before the window opens.
  ASSERT_TRUE(signin::store_credential(target, signin::shared_record_to_json({1, "user-7", std::string(20, 'r'), 1})));

  HttpsServer server;
  // The forget waits until the four refusals are reported. Sent along with them, it could remove
  // the record while they are still being answered.
  server.route("/app/verdanello", [](const Request&) {
    return html(page(R"JS(
      Promise.all([call('vamro_signin_state'), call('vamro_signin_mint', { access: 'page-access-token-0123' }),
                   call('vamro_signin_share', { ticket: 'ticket-0123456789abcdef' }), call('vamro_signin_forget_here')])
        .then(function (a) { return report('refused', a); })
        .then(function () { return call('vamro_signin_forget'); })
        .then(function (f) { return report('forget', f); });
    )JS"));
  });
  auto url = webview::parse_url(server.base("app.vamro.localhost") + "/app/verdanello?standalone=1");
  // The address is on the own host, so the label, which is not "main", is what the refusals hang
  // on.
  auto window = webview::WebviewWindowBuilder(app().handle(), "vamro-kestal-1", webview::StartTarget::external(*url))
                    .inner_size({640, 480})
                    .build();
  ASSERT_TRUE(window) << window.error();
  std::optional<Json> refused, forget;
  // The window lives in this process, so the wait has to keep its events running; a plain sleep
  // would stall the page.
  ASSERT_TRUE(pump_until(
      [&] {
        for (const auto& q : server.requests()) {
          // Parsing without exceptions turns a malformed body into a discarded value. The optional
          // is then still filled, so the wait ends and the comparison below fails instead of
          // throwing.
          if (q.path == "/report" && q.query == "name=refused") refused = Json::parse(q.body, nullptr, false);
          if (q.path == "/report" && q.query == "name=forget") forget = Json::parse(q.body, nullptr, false);
        }
        return refused && forget;
      },
      30s));
  EXPECT_EQ(*refused, Json::parse(R"([{"err":"no"},{"err":"no"},{"err":"no"},{"err":"no"}])"));
  // Anyone the permissions let call it may end the shared session.
  EXPECT_EQ(*forget, Json({{"ok", true}}));
  EXPECT_TRUE(signin::keyring::secrets({{"service", kService}, {"username", "shared"}, {"target", "default"}}).empty());
  EXPECT_GT(signin::read_signed_out_at(dir.path()), 0);
  // The window is closed and its events pumped before the server and the directory, both locals of
  // this test, are destroyed.
  ASSERT_TRUE(window.value()->close());
  pump_until([&] { return !window.value()->is_open(); }, 5s);
}

}  // namespace
}  // namespace vamro::testing
