#include <gtest/gtest.h>

#include <array>

#include "app.hpp"
#include "z85.hpp"

namespace {

TEST(Z85, EncodesFourByteGroupsBigEndian) {
  // The reference vector of the Z85 description.
  const std::array<uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(webview::z85_encode(hello), "HelloWorld");
  const std::array<uint8_t, 4> zeros{};
  EXPECT_EQ(webview::z85_encode(zeros), "00000");
  const std::array<uint8_t, 4> ones{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(webview::z85_encode(ones), "%nSc0");
}

TEST(Z85, RefusesLengthsThatAreNotGroupsOfFour) {
  const std::array<uint8_t, 3> odd{1, 2, 3};
  EXPECT_FALSE(webview::z85_encode(odd).has_value());
}

TEST(InvokeKey, IsTwentyZ85CharactersAndDiffersEachTime) {
  auto a = webview::make_invoke_key();
  auto b = webview::make_invoke_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 20u);
  EXPECT_NE(*a, *b);
  // Never a character that would need escaping inside the page script.
  EXPECT_EQ(a->find_first_of("'\"\\\n"), std::string::npos);
}

}  // namespace
