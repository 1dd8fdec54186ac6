#pragma once
// The setup hook: runs once on the main thread when the event loop starts.
#include <future>
#include <string>
#include <string_view>

#include "app.hpp"

namespace vamro {

struct StartupInputs {
  std::string display_name;
  std::string start_url;
  // The hand-off's first address, decided on a thread of its own; when it is
  // not valid, the setup hook runs the hand-off itself.
  std::shared_future<std::string> first_page;
};

// Starts the sign-in hand-off for start_url on a thread of its own (on the
// calling thread, when get() is called, if no thread can be made).
std::shared_future<std::string> start_hand_off(std::string start_url);

// window.__VM_PANEL_URL and window.__VM_BOOT_LANG, then the bridge script.
std::string main_window_script(std::string_view start_url, std::string_view boot_language,
                               std::string_view bridge);

// The first page: an external address when the text begins with "http",
// otherwise the embedded placeholder. An "http" text that does not parse is
// a broken invariant and ends the process.
webview::StartTarget resolve_start_target(const std::string& first_page);

webview::Status setup_shell(const StartupInputs& inputs, webview::AppHandle app);

}  // namespace vamro
