/*
 * Puts together the fixed start-up data of the window layer: product identity, icon, page scripts,
 * permission table and embedded page. make_asset_table wraps the index page, and build_app_context
 * takes such a table by value and moves it into the context it returns.
 */
#include "app_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "permissions.hpp"

// Without extern, a const at namespace scope would be local to this file.
extern const std::string_view vamro_bridge_js;
extern const std::string_view vamro_index_html;

namespace vamro {

namespace {

const uint8_t kWindowIcon[32 * 32 * 4] = {
#include "window_icon.inc"
};

}  // namespace

std::string_view bridge_script() { return vamro_bridge_js; }

webview::AssetTable make_asset_table() { return webview::AssetTable({{"/index.html", vamro_index_html}}); }

webview::AppContext build_app_context(webview::AssetTable assets) {
  webview::AppContext context;
  context.config.product_name = "Vamro-verdanello";
  context.config.version = "1.0.0";
  context.config.identifier = "io.vamro.desktop.verdanello";
  context.config.frontend_dir = "../dist-stub";
  context.config.bundle_icons = {"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                 "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                                 "desktop-icons/icon.ico"};
  context.config.global_page_api = true;

  // The package data needs the version in parsed form, so this comes before it is filled.
  auto version = webview::parse_semver("1.0.0");
  if (!version) {
    std::fputs("the built-in package version does not parse\n", stderr);
    std::abort();
  }
  context.package = {"Vamro-verdanello", *version, "Vamro", "Vamro desktop standalone \u2014 verdanello",
                     "vamro_verdanello"};
  // The span only points at kWindowIcon, which lives as long as the program.
  context.default_window_icon = {std::span<const uint8_t>(kWindowIcon), 32, 32};
  context.page_api_scripts = {webview::page_api_script()};
  context.permissions = build_permissions();
  context.assets = std::move(assets);
  return context;
}

}  // namespace vamro
