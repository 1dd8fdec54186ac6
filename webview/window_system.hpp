#pragma once
// The failure text for a window system that cannot be initialised.
#include <string>

namespace webview {

// display and wayland_display: the values of DISPLAY and WAYLAND_DISPLAY, or
// null when unset. When neither names a display, the text says so: that is
// the usual cause (a terminal without a desktop, a service, ssh without -X).
std::string window_system_failure(const char* display, const char* wayland_display);

}  // namespace webview
