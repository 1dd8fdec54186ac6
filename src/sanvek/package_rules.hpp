#pragma once
// Pure rules of the package commands.
#include <string>
#include <string_view>

namespace vamro {

enum class PackageKind { portable, debian, unknown };

// Portable when the path ends with ".appimage" or kind is "appimage" (ASCII
// case ignored); else Debian when the path ends with ".deb"; else unknown.
PackageKind package_kind(std::string_view path_text, std::string_view kind);

// Whether a packages-directory entry is listed: ".appimage" in any case.
bool listed_package(std::string_view file_name);

// The file name without every trailing ".AppImage" (exact case).
std::string package_display_name(std::string_view file_name);

// The first run of digits and dots that begins with a digit and holds a dot,
// dots trimmed; the empty text when there is none.
std::string package_version(std::string_view file_name);

// Whether the path, lower-cased by Unicode rules, holds "vamro" or "وامرو".
bool names_vamro_program(std::string_view path);

// The path without its leading and trailing '"' characters.
std::string_view strip_quotes(std::string_view path);

}  // namespace vamro
