#pragma once
// Plain rules for slash-separated path text, as pages know them from their
// own path helpers. No file system access.
#include <string>
#include <string_view>
#include <vector>

namespace webview::paths {

// Drops "." and empty segments and folds ".." into its parent; keeps one
// trailing slash. "" is ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/", then normalized; none is ".".
std::string join(const std::vector<std::string>& parts);
// The parts from right to left until one is absolute, on top of cwd.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
// The last segment, without ext when it ends with ext and is not ext itself.
std::string basename(std::string_view path, std::string_view ext = "");
// From the last "." of the last segment; "" without one or for a leading dot.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// Whether path names something below dir (not dir itself); both absolute and
// normalized. A trailing slash of dir is ignored.
bool is_inside(std::string_view path, std::string_view dir);

}  // namespace webview::paths
