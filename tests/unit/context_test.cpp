/*
 * Checks the values built at startup: the application context, the embedded asset table, the
 * version parser and the page script's template. The asset table goes into the context builder, so
 * the first case covers both together, while the second asks the table for paths directly. The
 * counts and byte sizes are exact, so a change to the embedded page, icon or description has to be
 * made here too.
 */
#include <gtest/gtest.h>

#include "app.hpp"
#include "app_context.hpp"

namespace {

TEST(AppContext, IdentityAndConfiguration) {
  webview::AppContext c = vamro::build_app_context(vamro::make_asset_table());
  EXPECT_EQ(c.config.product_name, "Vamro-verdanello");
  EXPECT_EQ(c.config.identifier, "io.vamro.desktop.verdanello");
  EXPECT_EQ(c.package.version.text(), "1.0.0");
  EXPECT_EQ(c.package.description.size(), 39u);
  EXPECT_TRUE(c.config.global_page_api);
  EXPECT_TRUE(c.config.window_entries.empty());
  EXPECT_FALSE(c.config.content_security_policy.has_value());
  // Four bytes to a pixel, so 4096 bytes hold 1024 pixels, as in a 32 x 32 icon.
  EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(c.page_api_scripts.size(), 1u);
}

TEST(AssetTable, ServesOnlyThePlaceholderPage) {
  webview::AssetTable assets = vamro::make_asset_table();
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 472u);
  EXPECT_TRUE(page->starts_with("<!doctype html>"));
  EXPECT_TRUE(page->ends_with("\n"));
  EXPECT_EQ(page->find("<script"), std::string::npos);
  // The leading slash is optional, but the lookup is case-sensitive, as /INDEX.HTML below shows.
  EXPECT_EQ(assets.get("index.html"), page);
  EXPECT_FALSE(assets.get("/other.html"));
  EXPECT_FALSE(assets.get("/INDEX.HTML"));
  EXPECT_EQ(assets.list().size(), 1u);
}

TEST(SemVer, ParsesReleaseAndPreRelease) {
  auto v = webview::parse_semver("1.2.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  // Refused are too few or too many parts, a leading zero, letters for numbers, an empty
  // pre-release after the dash, and empty text.
  for (const char* bad : {"1.0", "1.0.0.6", "01.0.0", "a.b.c", "1.0.0-", ""}) EXPECT_FALSE(webview::parse_semver(bad)) << bad;
}

TEST(PageApi, CarriesTheKeyAndTheGlobalSwitch) {
  std::string on = webview::render_page_api(webview::page_api_script(), "KEYKEYKEYKEYKEYKEYKE", true);
  EXPECT_NE(on.find("'KEYKEYKEYKEYKEYKEYKE'"), std::string::npos);
  EXPECT_NE(on.find("var GLOBAL_API = true;"), std::string::npos);
  // The placeholder must be gone entirely, not merely joined by the key.
  EXPECT_EQ(on.find("__VM_INVOKE_KEY__"), std::string::npos);
  std::string off = webview::render_page_api(webview::page_api_script(), "K", false);
  EXPECT_NE(off.find("var GLOBAL_API = false;"), std::string::npos);
}

}  // namespace
