#pragma once
// The setup hook: runs once on the main thread when the event loop starts.
#include <string>
#include <string_view>

#include "app.hpp"

namespace vamro {

struct StartupInputs {
  std::string display_name;
  std::string start_url;
};

// window.__VM_PANEL_URL and window.__VM_BOOT_LANG, then the bridge script.
std::string main_window_script(std::string_view start_url, std::string_view boot_language,
                               std::string_view bridge);

// The first page: an external address when the text begins with "http",
// otherwise the embedded placeholder. An "http" text that does not parse is
// a broken invariant and ends the process.
webview::StartTarget resolve_start_target(const std::string& first_page);

webview::Status setup_shell(const StartupInputs& inputs, webview::AppHandle app);

}  // namespace vamro
