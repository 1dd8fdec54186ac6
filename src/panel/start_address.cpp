#include "panel/start_address.hpp"

#include "build_settings.hpp"
#include "url.hpp"

namespace vamro {

const std::string& panel_url() {
  static const std::string url = std::string(build::app_origin) + "/app/verdanello?standalone=1&sv=1.0.0.6";
  return url;
}

std::string choose_start_url(const std::vector<std::string>& args) {
  if (args.size() < 2) return panel_url();
  const std::string& candidate = args[1];
  auto url = webview::parse_url(candidate);
  auto panel = webview::parse_url(panel_url());
  if (!url || !panel) return panel_url();
  if (url->scheme != "https" || !url->host || *url->host != panel->host) return panel_url();
  return candidate;
}

bool starts_with_http(std::string_view text) { return text.starts_with("http"); }

}  // namespace vamro
