#pragma once
// Base directories by name, for the "path" and "image" families.
#include <optional>
#include <string>

#include "result.hpp"

namespace webview {
// The directory a base-directory name stands for (see the "path" family);
// none when this system has none; a failure for an unknown name.
Result<std::optional<std::string>> base_directory(const std::string& name, const std::string& identifier);
}  // namespace webview
