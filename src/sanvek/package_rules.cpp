#include "sanvek/package_rules.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "text.hpp"

namespace vamro {

PackageKind package_kind(std::string_view path_text, std::string_view kind) {
  std::string lower = text::ascii_lower(path_text);
  if (lower.ends_with(".appimage") || text::ascii_lower(kind) == "appimage") return PackageKind::portable;
  if (lower.ends_with(".deb")) return PackageKind::debian;
  return PackageKind::unknown;
}

bool listed_package(std::string_view file_name) { return text::ascii_lower(file_name).ends_with(".appimage"); }

std::string package_display_name(std::string_view file_name) {
  constexpr std::string_view suffix = ".AppImage";
  while (file_name.ends_with(suffix)) file_name.remove_suffix(suffix.size());
  return std::string(file_name);
}

std::string package_version(std::string_view file_name) {
  auto version_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  size_t i = 0;
  while (i <= file_name.size()) {
    size_t end = i;
    while (end < file_name.size() && version_char(file_name[end])) ++end;
    std::string_view piece = file_name.substr(i, end - i);
    if (!piece.empty() && piece.front() >= '0' && piece.front() <= '9' && piece.find('.') != std::string_view::npos) {
      size_t first = piece.find_first_not_of('.');
      size_t last = piece.find_last_not_of('.');
      return std::string(piece.substr(first, last - first + 1));
    }
    i = end + 1;
  }
  return "";
}

bool names_vamro_program(std::string_view path) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
  text.toLower(icu::Locale::getRoot());
  std::string lower;
  text.toUTF8String(lower);
  return lower.find("vamro") != std::string::npos || lower.find("\u0648\u0627\u0645\u0631\u0648") != std::string::npos;
}

std::string_view strip_quotes(std::string_view path) {
  while (path.starts_with('"')) path.remove_prefix(1);
  while (path.ends_with('"')) path.remove_suffix(1);
  return path;
}

}  // namespace vamro
