// The sizes of the images pages make: each image, and all the open ones.
#include <gtest/gtest.h>

#include "image_rules.hpp"

namespace webview::images {
namespace {

// Two limits apply: an image may have 2^25 pixels whatever its shape, and the open images together
// may hold twice the bytes of the largest one. A 1 x 1 image takes 4 bytes, so it fits beside 2 *
// full - 4 held bytes but not beside 2 * full - 3.
TEST(ImageRules, EachImageAndTheOpenImagesHaveABudget) {
  // 134217728 bytes, half of the shared budget. The cast makes the product 64 bits wide from the
  // start.
  const uint64_t full = uint64_t(8192) * 4096 * 4;  // the largest image, in bytes
  const std::string too_large = " pixels an image may have";
  const std::string no_room = "; close some first";
  struct {
    uint64_t width, height, held;
    std::string ends;  // "" when admitted
  } cases[] = {
      {1, 1, 0, ""},
      {8192, 4096, 0, ""},
      {4096, 8192, 0, ""},
      {uint64_t(1) << 25, 1, 0, ""},
      {8193, 4096, 0, too_large},
      {8192, 4097, 0, too_large},
      {12000, 12000, 0, too_large},
      {(uint64_t(1) << 25) + 1, 1, 0, too_large},
      // A product that would wrap around to something small.
      {uint64_t(1) << 32, uint64_t(1) << 32, 0, too_large},
      {UINT64_MAX, 2, 0, too_large},
      {0, 5, 0, " is empty"},
      {5, 0, 0, " is empty"},
      {8192, 4096, full, ""},
      {8192, 4096, full + 1, no_room},
      {1, 1, 2 * full - 4, ""},
      {1, 1, 2 * full - 3, no_room},
      {1, 1, 2 * full, no_room},
      {1, 1, UINT64_MAX, no_room},
  };
  // Rows check only how the message begins and ends, which tells the three refusals apart; the
  // exact wording is pinned after the loop. A held count of UINT64_MAX must be refused too,
  // although adding the image's bytes to it would wrap.
  for (const auto& c : cases) {
    auto admitted = admit(c.width, c.height, c.held);
    std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + " beside " + std::to_string(c.held);
    if (c.ends.empty()) {
      EXPECT_TRUE(admitted) << what << ": " << admitted.error();
    } else {
      ASSERT_FALSE(admitted) << what;
      EXPECT_TRUE(admitted.error().starts_with("image size " + std::to_string(c.width) + " x " +
                                               std::to_string(c.height)))
          << admitted.error();
      EXPECT_TRUE(admitted.error().ends_with(c.ends)) << what << ": " << admitted.error();
    }
  }
  // full + 1 is the 134217729 in the text: one byte too many for a second image of the largest
  // size.
  EXPECT_EQ(admit(8192, 4096, full + 1).error(),
            "image size 8192 x 4096 does not fit beside the open images, which hold 134217729 of their 268435456 "
            "bytes; close some first");
  EXPECT_EQ(admit(12000, 12000, 0).error(), "image size 12000 x 12000 is more than the 33554432 pixels an image may have");
}

}  // namespace
}  // namespace webview::images
