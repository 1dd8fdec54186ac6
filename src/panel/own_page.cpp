#include "panel/own_page.hpp"

#include "panel/start_address.hpp"

namespace vamro {

bool is_own_page_address(const std::optional<webview::Url>& page, std::string_view label) {
  auto panel = webview::parse_url(panel_url());
  if (!panel || !page) return false;
  if (page->scheme != "https") return false;
  if (page->host != panel->host) return false;
  return label == "main";
}

bool is_own_page(const webview::Invoke& invoke) {
  if (!invoke.window) return false;
  if (!is_own_page_address(invoke.page, invoke.window->label())) return false;
  return invoke.document_current();
}

}  // namespace vamro
