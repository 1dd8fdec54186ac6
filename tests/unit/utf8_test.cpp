// The layer's one reading of UTF-8: what is well-formed, and how a page's
// answer is repaired when it is not.
#include <gtest/gtest.h>

#include <string>

#include "utf8.hpp"

namespace webview {
namespace {

using namespace std::string_literals;

TEST(Utf8, EachIllFormedPartIsOneReplacementCharacter) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string text;
    std::string repaired;  // empty: well-formed, left as it is
  } cases[] = {
      {"plain", ""},
      {"a\0b"s, ""},                                  // U+0000 is a character
      {"\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", ""},     // U+1F600, U+10FFFF
      {"a\xe2\x82" "b", "a" + r + "b"},              // a cut sequence, once
      {"\xff\xfe", r + r},                            // bytes that start nothing
      {"\xed\xa0\x80", r + r + r},                    // a surrogate
      {"\xc0\xaf", r + r},                            // an overlong '/'
      {"\xf4\x90\x80\x80", r + r + r + r},            // past U+10FFFF
      {"ok\x80", "ok" + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto repaired = repaired_utf8(c.text);
    EXPECT_EQ(is_utf8(c.text), c.repaired.empty());
    EXPECT_EQ(repaired.value_or(""), c.repaired);
  }
}

}  // namespace
}  // namespace webview
