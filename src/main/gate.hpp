#pragma once
#include "invoke.hpp"

namespace vamro {

// The own page asks for its window to be shown.
void vamro_gate_open(webview::Invoke& invoke);
void vamro_gate_show(webview::Invoke& invoke);
// The own page says it is ready; only the caller is checked.
void vamro_app_ready(webview::Invoke& invoke);

}  // namespace vamro
