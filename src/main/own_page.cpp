/*
 * Decides whether a window shows the application's own page: https, the panel address's host, and
 * the label "main".
 */
#include "own_page.hpp"

#include "start_address.hpp"

namespace vamro {

bool is_own_page_address(const std::optional<webview::Url>& page, std::string_view label) {
  auto panel = webview::parse_url(panel_url());
  if (!panel || !page) return false;
  if (page->scheme != "https") return false;
  if (page->host != panel->host) return false;
  return label == "main";
}

bool is_own_page(const webview::WebviewWindow& caller) {
  auto url = caller.url();
  // A failed address read becomes nullopt, which is answered with false.
  return is_own_page_address(url ? std::optional<webview::Url>(url.value()) : std::nullopt, caller.label());
}

}  // namespace vamro
