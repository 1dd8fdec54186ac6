/*
 * Works on slash-separated paths purely as text, without asking the file system, so symbolic links
 * play no part. Normalizing, joining and resolving all rest on one folding routine that drops
 * empty and "." segments and cancels ".." against the segment before it. That routine returns text
 * without a leading or trailing slash, and its callers put back the slashes they want.
 */
#include "path_rules.hpp"

namespace webview::paths {

namespace {

// above_root decides what happens to a ".." with nothing left to cancel: "a/../../b" folds to
// "../b" when it is true and to "b" when it is false, as for absolute paths.
std::string fold(std::string_view path, bool above_root) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(at, slash - at);
    at = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A kept ".." must not be cancelled by the next one, or "../.." would fold to nothing.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (above_root) {
        out.push_back(segment);
      }
      continue;
    }
    out.push_back(segment);
  }
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) text += '/';
    text += out[i];
  }
  return text;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Compares prefixes as written and folds no dots, so both paths are expected in normalized form.
bool is_inside(std::string_view path, std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty() || !path.starts_with(dir)) return false;
  // For dir "/" the prefix has already taken the slash: "/etc" leaves "etc", hence the exception
  // for the root below.
  std::string_view rest = path.substr(dir.size());
  // "/a/b-x" is beside "/a/b", not in it.
  if (dir != "/" && (rest.empty() || rest.front() != '/')) return false;
  // Something other than slashes must follow, so a directory is not inside itself: "/a/b/" is not
  // in "/a/b".
  return rest.find_first_not_of('/') != std::string_view::npos;
}

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = is_absolute(path);
  bool trailing = path.back() == '/';
  std::string folded = fold(path, !absolute);
  // Everything cancelled out: "/.." becomes "/", "a/.." becomes "." and "a/../" becomes "./".
  if (folded.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing) folded += '/';
  return absolute ? "/" + folded : folded;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  // A later part with a leading slash does not start afresh: "a" and "/b" join to "a/b", unlike in
  // resolve.
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  bool absolute = false;
  // Goes from the last part back to the first and then to cwd, which is index 0, and stops at the
  // first absolute one. Parts "/a", "/b", "c" give "/b/c", and "/a" is never read.
  for (size_t i = parts.size() + 1; i-- > 0 && !absolute;) {
    std::string_view part = i == 0 ? cwd : std::string_view(parts[i - 1]);
    if (part.empty()) continue;
    path = std::string(part) + "/" + path;
    absolute = is_absolute(part);
  }
  std::string folded = fold(path, !absolute);
  if (absolute) return "/" + folded;
  return folded.empty() ? "." : folded;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  bool root = is_absolute(path);
  size_t end = std::string_view::npos;
  bool in_slashes = true;
  // Scans from the end, passing trailing slashes and then the last name. For "/a/b//" it stops at
  // index 2 and gives "/a". Index 0 is left out, so "/a" finds no end and falls to the root case.
  for (size_t i = path.size(); i-- > 1;) {
    if (path[i] == '/') {
      if (!in_slashes) {
        end = i;
        break;
      }
    } else {
      in_slashes = false;
    }
  }
  if (end == std::string_view::npos) return root ? "/" : ".";
  // Trailing slashes of the parent go too.
  while (end > 1 && path[end - 1] == '/') --end;
  return std::string(path.substr(0, end));
}

std::string basename(std::string_view path, std::string_view ext) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::string_view trimmed = path.substr(0, end);
  size_t slash = trimmed.rfind('/');
  std::string_view base = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // The suffix goes only when something remains before it: a file named ".txt" with ext ".txt"
  // keeps its name.
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  std::string base = basename(path);
  size_t dot = base.rfind('.');
  // A leading dot marks a name, not an extension, so ".profile" has none. ".." needs its own test
  // because its last dot is at index 1. "a.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

}  // namespace webview::paths
