#include <gtest/gtest.h>

#include "window_system.hpp"

namespace {

TEST(WindowSystemFailure, SaysWhenNoDisplayIsNamed) {
  const std::string generic = "the window system cannot be initialised";
  const std::string unnamed = generic + ": DISPLAY or WAYLAND_DISPLAY is not set";
  struct Case {
    const char* display;
    const char* wayland;
    std::string expected;
  } cases[] = {
      {nullptr, nullptr, unnamed},
      {"", "", unnamed},
      {"", nullptr, unnamed},
      {":0", nullptr, generic},
      {nullptr, "wayland-0", generic},
      {":9", "wayland-0", generic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webview::window_system_failure(c.display, c.wayland), c.expected)
        << (c.display ? c.display : "(unset)") << " / " << (c.wayland ? c.wayland : "(unset)");
  }
}

}  // namespace
