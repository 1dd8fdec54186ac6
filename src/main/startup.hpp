#pragma once

#include "app.hpp"

namespace vamro {

// The web views' options from the build settings (only the test flavour sets
// any).
webview::WebOptions web_options();

// The program's entry point; never returns.
[[noreturn]] void run_shell(int argc, char** argv);

}  // namespace vamro
