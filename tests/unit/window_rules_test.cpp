// The pure rules of the window commands.
#include <gtest/gtest.h>

#include "panel/start_address.hpp"
#include "main/window_commands.hpp"

namespace vamro {
namespace {

TEST(WindowRules, OnlyTheSevenOpsByteForByte) {
  for (const char* op : {"size", "close", "front", "framed", "frameless", "maximize", "fullscreen"}) {
    EXPECT_TRUE(parse_window_op(op)) << op;
  }
  for (const char* op : {"", "Size", "SIZE", "size ", " close", "full screen", "fullScreen", "max", "sizes"}) {
    EXPECT_FALSE(parse_window_op(op)) << op;
  }
}

TEST(WindowRules, SizesAreRaisedThenLowered) {
  struct {
    const SizeLimits* limits;
    std::optional<double> w, h;
    double want_w, want_h;
  } cases[] = {
      {&kCtlSizeLimits, {}, {}, 1280, 800},
      {&kCtlSizeLimits, 100, 100000, 320, 4320},
      {&kCtlSizeLimits, 9000, 1, 7680, 240},
      {&kCtlSizeLimits, 640.5, 480.25, 640.5, 480.25},
      {&kCtlSizeLimits, -5, 0, 320, 240},
      {&kOpenSizeLimits, {}, {}, 1280, 800},
      {&kOpenSizeLimits, 100, 100, 480, 360},
      {&kOpenSizeLimits, 1e9, 1e9, 7680, 4320},
  };
  for (const auto& c : cases) {
    auto size = clamp_size(*c.limits, c.w, c.h);
    EXPECT_EQ(size.width, c.want_w);
    EXPECT_EQ(size.height, c.want_h);
  }
}

TEST(WindowRules, LabelsKeepTheAllowedCharactersOnly) {
  struct {
    std::optional<std::string> given;
    std::string label;
  } cases[] = {
      {std::nullopt, "vamro-game"},
      {"", "vamro-game"},
      {"!! ?? ..", "vamro-game"},
      {"وامرو", "vamro-game"},
      {"my game!", "mygame"},
      {"vamro-kestal-1", "vamro-kestal-1"},
      {"a b_c-d.é/ü:9", "ab_c-d9"},
      {"main", "main"},
      {std::string(60, 'x'), std::string(48, 'x')},
      {std::string(30, ' ') + std::string(50, 'y'), std::string(48, 'y')},
      {"x" + std::string(100, '.') + "y", "xy"},
  };
  for (const auto& c : cases) EXPECT_EQ(secondary_window_label(c.given), c.label) << c.given.value_or("(none)");
}

TEST(WindowRules, AddressesMustBeHttpsOnThePanelHost) {
  const std::string panel = "https://app.example.test/app/verdanello?standalone=1";
  struct {
    std::string address;
    std::optional<AddressCheck> refused;
  } cases[] = {
      {"https://app.example.test/app/other?x=1#f", std::nullopt},
      {"https://app.example.test:8443/elsewhere", std::nullopt},
      {"https://APP.example.test/", std::nullopt},
      {"http://app.example.test/app/verdanello", AddressCheck::foreign_host},
      {"https://www.example.test/", AddressCheck::foreign_host},
      {"https://app.example.test.evil.test/", AddressCheck::foreign_host},
      {"https://app.example.test@evil.test/", AddressCheck::foreign_host},
      {"file:///etc/passwd", AddressCheck::bad_address},  // the reader refuses file addresses
      {"not an address", AddressCheck::bad_address},
      {"", AddressCheck::bad_address},
      {"/app/verdanello", AddressCheck::bad_address},
  };
  for (const auto& c : cases) {
    auto checked = check_own_host_address(panel, c.address);
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<AddressCheck>(checked)) << c.address;
      EXPECT_EQ(std::get<AddressCheck>(checked), *c.refused) << c.address;
    } else {
      EXPECT_TRUE(std::holds_alternative<webview::Url>(checked)) << c.address;
    }
  }
  EXPECT_EQ(std::get<AddressCheck>(check_own_host_address("no panel", "https://app.example.test/")),
            AddressCheck::no_panel);
}

TEST(WindowRules, TheSecondaryScriptNamesThePanelAndNoBootLanguage) {
  std::string script = secondary_window_script(panel_url(), "/*bridge*/");
  EXPECT_EQ(script, "window.__VM_PANEL_URL=\"" + panel_url() + "\";\n/*bridge*/");
  EXPECT_EQ(script.find("__VM_BOOT_LANG"), std::string::npos);
  EXPECT_EQ(secondary_window_script("https://h.test/a\"b", ""), "window.__VM_PANEL_URL=\"https://h.test/a%22b\";\n");
}

}  // namespace
}  // namespace vamro
