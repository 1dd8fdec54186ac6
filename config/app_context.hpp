#pragma once
// The shell's identity, configuration and embedded assets.
#include <string_view>

#include "context.hpp"

namespace vamro {

// The bridge script that follows the page globals in every window.
std::string_view bridge_script();

// The embedded front-end files.
webview::AssetTable make_asset_table();

// Everything the window layer needs before it starts; fixed at build time.
webview::AppContext build_app_context(webview::AssetTable assets);

}  // namespace vamro
