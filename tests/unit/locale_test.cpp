/*
 * Checks how the locale variables choose the product's display name and the language code given to
 * the page at boot. Both functions read the environment through a lookup passed in, so a row's map
 * stands in for the process environment and nothing has to be set or restored. They differ in
 * their use of LANGUAGE: it can override the display name but has no say in the boot language. The
 * tag matcher and the trimming are also tested on their own.
 */
#include <gtest/gtest.h>

#include <map>

#include "main/locale.hpp"
#include "text.hpp"

namespace {

using Env = std::map<std::string, std::string>;

// Captures the map by value, so the returned function doesn't depend on the argument's lifetime.
vamro::EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

const std::string kFa = vamro::kPersianName;
const std::string kEn = vamro::kEnglishName;

// The part before the first separator must match as a whole, in either case and after trimming:
// "fa@latin" counts, "farsi" doesn't, and "-fa" has an empty first part.
TEST(PersianLanguage, PrimarySubtagDecides) {
  struct Case {
    const char* tag;
    bool persian;
  } cases[] = {
      {"fa", true},      {"fa_IR.UTF-8", true}, {"fa-IR", true},   {"FA_ir", true},  {"fa@latin", true},
      {"pes_IR", true},  {"prs_AF", true},      {"per", true},     {"fas", true},    {"  fa  ", true},
      {"far_XX", false}, {"farsi", false},      {"en_US", false},  {"", false},      {"   ", false},
      {"-fa", false},    {"_fa", false},        {"f", false},      {"\u00a0fa", true},
  };
  for (const auto& c : cases) EXPECT_EQ(vamro::text::is_persian_language(c.tag), c.persian) << c.tag;
}

// The first variable that isn't blank gives the locale, with LC_ALL and LC_MESSAGES ahead of LANG.
// The first non-blank entry of LANGUAGE then overrides it, so "de:fa" over a Persian LANG gives
// the English name. That step is skipped when no locale is set or it is C or POSIX, spelled
// exactly so: lower-case "posix" doesn't count.
TEST(DisplayName, FollowsTheLocaleVariables) {
  struct Case {
    Env env;
    const std::string& name;
  } cases[] = {
      {{{"LANG", "fa_IR.UTF-8"}}, kFa},
      {{{"LANG", "pes_IR"}}, kFa},
      {{{"LANG", "farsi"}}, kEn},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "fa_IR.UTF-8"}}, kEn},
      {{{"LC_ALL", "   "}, {"LANG", "fa_IR"}}, kFa},
      {{{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US"}}, kFa},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "fa"}}, kEn},
      {{{"LANG", "C"}, {"LANGUAGE", "fa"}}, kEn},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "fa"}}, kEn},
      {{{"LANG", "posix"}, {"LANGUAGE", "fa"}}, kFa},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, kFa},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", " :fa"}}, kFa},
      {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "de:fa"}}, kEn},
      {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", " : "}}, kFa},
      {{{"LANGUAGE", "fa"}}, kEn},
      {{}, kEn},
  };
  for (const auto& c : cases) {
    std::string where;
    for (const auto& [k, v] : c.env) where += k + "=" + v + " ";
    EXPECT_EQ(vamro::display_name_for_locale(lookup(c.env)), c.name) << where;
  }
}

// The code is cut at the separator, lower-cased and kept only if two bytes long, so "ast" and
// "fil" give an empty string. An empty or C locale passes the choice on to the next variable, but
// a three-letter language doesn't fall back.
TEST(BootLanguage, TwoByteCodeFromTheFirstUsefulVariable) {
  struct Case {
    Env env;
    const char* lang;
  } cases[] = {
      {{{"LANG", "fa_IR.UTF-8"}}, "fa"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LC_ALL", ""}, {"LANG", "fa_IR"}}, "fa"},
      {{{"LANG", "ast_ES.UTF-8"}}, ""},
      {{{"LANG", "EN_us"}}, "en"},
      {{{"LANG", "sr@latin"}}, "sr"},
      {{{"LANG", "pt-BR"}}, "pt"},
      {{{"LANG", "fil_PH"}}, ""},
      {{{"LANG", "\u00c9"}}, "\u00e9"},  // one non-ASCII letter of two bytes passes
      {{{"LANGUAGE", "fa"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vamro::choose_boot_language(lookup(c.env)), c.lang);
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  // The em space and the ideographic space are several bytes long, so trimming has to work on
  // whole code points.
  EXPECT_EQ(vamro::text::trim("\u2003\t fa \u3000\n"), "fa");
  EXPECT_EQ(vamro::text::trim("a b"), "a b");
  EXPECT_EQ(vamro::text::trim(" \u200b"), "\u200b");  // zero-width space is not White_Space
  EXPECT_EQ(vamro::text::trim(""), "");
  EXPECT_EQ(vamro::text::trim("\v\f\r x \x1c"), "x \x1c");  // U+001C is not White_Space
}

}  // namespace
