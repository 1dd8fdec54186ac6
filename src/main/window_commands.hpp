#pragma once
// Page commands that control the caller's window, open further panel
// windows and start a second copy of the program.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "invoke.hpp"
#include "url.hpp"
#include "window.hpp"

namespace vamro {

enum class WindowCtlOp { size, close, front, framed, frameless, maximize, fullscreen };

// Exactly one of the seven names, byte for byte.
std::optional<WindowCtlOp> parse_window_op(std::string_view op);

struct SizeLimits {
  double default_width, min_width, max_width;
  double default_height, min_height, max_height;
};
inline constexpr SizeLimits kCtlSizeLimits{1280, 320, 7680, 800, 240, 4320};
inline constexpr SizeLimits kOpenSizeLimits{1280, 480, 7680, 800, 360, 4320};

webview::LogicalSize clamp_size(const SizeLimits& limits, std::optional<double> width, std::optional<double> height);

inline constexpr std::string_view kDefaultWindowLabel = "vamro-game";
inline constexpr size_t kMaxWindowLabel = 48;
// The ASCII letters, digits, "-" and "_" of the label (or of the default),
// the first 48 of them; the default when none is left.
std::string secondary_window_label(const std::optional<std::string>& label);

// Where an address that a page gives stands against the panel's host.
enum class AddressCheck { no_panel, bad_address, foreign_host };
std::variant<webview::Url, AddressCheck> check_own_host_address(std::string_view panel, std::string_view address);

// window.__VM_PANEL_URL set to the panel address, then the bridge script.
std::string secondary_window_script(std::string_view panel, std::string_view bridge);

inline constexpr std::string_view kDefaultWindowTitle = "وامرو";

void vamro_window_ctl(webview::Invoke& invoke);
void vamro_open_window(webview::Invoke& invoke);
void vamro_open_app_window(webview::Invoke& invoke);

}  // namespace vamro
