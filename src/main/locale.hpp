#pragma once
// Choices made from the desktop's locale variables.
#include <functional>
#include <optional>
#include <string>

namespace vamro {

// An environment variable's value when it is set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

inline constexpr const char* kEnglishName = "Verdanello Companion";
inline constexpr const char* kPersianName = "\u0648\u0631\u062f\u0627\u0646\u0644\u0648";

// The product name in the desktop's language: Persian or English.
std::string display_name_for_locale(const EnvLookup& env = process_env);

// A two-byte lower-case language code from LC_ALL, LC_MESSAGES or LANG, or "".
std::string choose_boot_language(const EnvLookup& env = process_env);

}  // namespace vamro
