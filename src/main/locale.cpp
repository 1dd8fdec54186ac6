/*
 * Picks two things from the desktop's locale variables: the product name to display and the
 * language code given to the page at start. Both functions read through an injected lookup, so
 * they depend on no real environment. Both try LC_ALL, LC_MESSAGES and LANG in that order, but
 * only the display name also looks at LANGUAGE.
 */
#include "main/locale.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>

#include "text.hpp"

namespace vamro {

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string display_name_for_locale(const EnvLookup& env) {
  auto language = env("LANGUAGE");
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env(name)) {
      std::string_view trimmed = text::trim(*v);
      if (!trimmed.empty()) {
        locale = std::string(trimmed);
        break;
      }
    }
  }
  if (!locale) return kEnglishName;
  // A plain C locale settles on English here, before LANGUAGE is considered.
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return kEnglishName;

  std::string tag = *locale;
  if (language) {
    std::string_view rest = text::trim(*language);
    while (!rest.empty()) {
      // Takes the first piece that is not blank: " :fa:en" gives "fa". Without a colon, the whole
      // rest is one piece.
      size_t colon = rest.find(':');
      std::string_view piece = text::trim(rest.substr(0, colon));
      if (!piece.empty()) {
        tag = std::string(piece);
        break;
      }
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  return text::is_persian_language(tag) ? kPersianName : kEnglishName;
}

std::string choose_boot_language(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env(name);
    if (!v) continue;
    // "pt_BR.UTF-8" is cut at the underscore and gives "pt".
    std::string part = v->substr(0, v->find_first_of("_.-@"));
    std::string lower;
    if (is_ascii(part)) {
      // The same as ICU's root lower case for ASCII, without paging in ICU's
      // locale and case code at every start.
      lower = text::ascii_lower(part);
    } else {
      icu::UnicodeString::fromUTF8(part).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    }
    // A code of another length, such as "ckb" or the "c" from "C", sends the search on to the next
    // variable.
    if (lower.size() == 2) return lower;
  }
  return "";
}

}  // namespace vamro
