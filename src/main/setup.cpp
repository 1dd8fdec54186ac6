/*
 * Builds the main window during start-up and decides which page it loads first. The sign-in
 * hand-off turns the start address into a first address, and setup_shell needs that result before
 * it creates the window. The start address itself still goes to the page script, the permission
 * handler and the sign-out watch. Once the window exists, media settings are applied to its web
 * view.
 */
#include "main/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app_context.hpp"
#include "update/download_slot.hpp"
#include "main/locale.hpp"
#include "main/permission_answers.hpp"
#include "net/handoff.hpp"
#include "net/signin_enabled.hpp"
#include "main/js_literal.hpp"
#include "signin/shell_settings.hpp"
#include "signin/signout_watch.hpp"
#include "panel/start_address.hpp"
#include "stage_clock.hpp"

namespace vamro {

namespace {

webview::Result<std::shared_ptr<webview::WebviewWindow>> create_main_window(const StartupInputs& inputs,
                                                                            webview::StartTarget target,
                                                                            const std::string& boot_language,
                                                                            webview::AppHandle app) {
  return webview::WebviewWindowBuilder(app, "main", std::move(target))
      .title(inputs.display_name)
      .inner_size({1280, 800})
      .min_inner_size({480, 360})
      .maximized(true)
      .visible(true)
      .init_script(main_window_script(inputs.start_url, boot_language, bridge_script()))
      .build();
}

}  // namespace

// Both values pass through js_string_literal, so quotes or line breaks in them cannot end the
// literal early; "fa" becomes window.__VM_BOOT_LANG="fa". The globals are set before the bridge
// text, so the bridge can read them as it runs.
std::string main_window_script(std::string_view start_url, std::string_view boot_language, std::string_view bridge) {
  std::string script = "window.__VM_PANEL_URL=";
  script += js_string_literal(start_url);
  script += ";\nwindow.__VM_BOOT_LANG=";
  script += js_string_literal(boot_language);
  script += ";\n";
  script += bridge;
  return script;
}

webview::StartTarget resolve_start_target(const std::string& first_page) {
  if (!starts_with_http(first_page)) return webview::StartTarget::asset("index.html");
  auto url = webview::parse_url(first_page);
  if (!url) {
    std::fputs("invalid start address\n", stderr);
    std::abort();
  }
  return webview::StartTarget::external(std::move(*url));
}

namespace {

// The first address the sign-in hand-off decides for start_url, here.
std::string decide_first_page(const std::string& start_url) {
  webview::mark_stage("hand-off");
  std::string first = signin::start_shared_session(shell_signin_settings(), start_url, last_seen_signed_out_at());
  webview::mark_stage("hand-off-decided");
  return first;
}

}  // namespace

std::shared_future<std::string> start_hand_off(std::string start_url) {
  // The closure owns its copy of the address, because it may run after this function has returned.
  auto hand_off = [url = std::move(start_url)] { return decide_first_page(url); };
  try {
    // hand_off is passed as a copy: if no thread can be made, the original is still whole for the
    // deferred fallback. The shared future also lets setup_shell call get() through its const
    // inputs.
    return std::async(std::launch::async, hand_off).share();
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(hand_off)).share();
  }
}

webview::Status setup_shell(const StartupInputs& inputs, webview::AppHandle app) {
  manage_download_slots(app);
  // The page globals and the sign-out watch keep the start address; only the
  // first load may go to the session page, and nothing loads before the
  // hand-off has decided it.
  std::string first_page =
      inputs.first_page.valid() ? inputs.first_page.get() : decide_first_page(inputs.start_url);
  webview::mark_stage("first-page-known");
  webview::StartTarget target = resolve_start_target(first_page);
  std::string boot_language = choose_boot_language();

  auto window = create_main_window(inputs, std::move(target), boot_language, app);
  // Without a window the error goes back to the caller, and neither the permission handler nor the
  // sign-out watch is set up.
  if (!window) return std::move(window).take_error();

  // A refused send leaves the window without these; it goes on all the same.
  (void)window.value()->with_native(enable_media_streams);
  // The trusted host comes from the start address, not from first_page. If the first load goes to
  // a session page on another host, that page's camera or location requests are denied.
  if (starts_with_http(inputs.start_url)) {
    std::optional<std::string> host = webview::url_host(inputs.start_url);
    (void)window.value()->with_native([host](WebKitWebView* view) { connect_permission_requests(view, host); });
  }
  if (signin::shared_signin_enabled()) start_sign_out_watch(window.value(), inputs.start_url);
  return webview::success();
}

}  // namespace vamro
