#pragma once
// Whether a command comes from the application's own page: the panel host
// over https, in the window labelled "main".
#include <optional>
#include <string_view>

#include "url.hpp"
#include "invoke.hpp"
#include "window.hpp"

namespace vamro {

// The rule on its own: the caller's committed address (none when it cannot
// be had) and its window label.
bool is_own_page_address(const std::optional<webview::Url>& page, std::string_view label);

// Judged by the calling document as the call recorded it; a document that
// has been replaced since is not the own page, whatever came after it.
bool is_own_page(const webview::Invoke& invoke);

}  // namespace vamro
