/*
 * Adds the hint about unset variables only when both values are null or empty; one non-empty value
 * leaves it out.
 */
#include "window_system.hpp"

namespace webview {

std::string window_system_failure(const char* display, const char* wayland_display) {
  std::string text = "the window system cannot be initialised";
  auto named = [](const char* value) { return value != nullptr && *value != '\0'; };
  if (!named(display) && !named(wayland_display)) text += ": DISPLAY or WAYLAND_DISPLAY is not set";
  return text;
}

}  // namespace webview
