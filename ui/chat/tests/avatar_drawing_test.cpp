// Avatars drawn from persona keys: the same key (up to case and surrounding white space) always
// gives the same picture, different keys differ, and the picture renders at its size.

#include <gtest/gtest.h>

#include "ui/chat/avatar_drawing.h"

namespace halvo::ui::chat {
namespace {
namespace avatar_drawing_test {

TEST(AvatarDrawing, TheKeyDecidesThePicture) {
  EXPECT_EQ(avatar::seed_key("  Bexa\t"), "bexa");
  EXPECT_EQ(avatar_svg("Bexa"), avatar_svg(" bexa "));
  EXPECT_NE(avatar_svg("bexa"), avatar_svg("pivra"));
  const double u = avatar::avatar_unit(avatar::avatar_hash(4u ^ 0x6a09e667u, "bexa"), "hue");
  EXPECT_GE(u, 0.0);
  EXPECT_LT(u, 1.0);
}

TEST(AvatarDrawing, RendersAtItsSizeAndRefusesAnOversizedSeed) {
  auto image = draw_avatar("Bexa");
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ((*image)->size(0).width, kAvatarPixels);
  EXPECT_EQ((*image)->size(0).height, kAvatarPixels);
  auto refused = draw_avatar(std::string(kMaxAvatarKeyBytes + 1, 'a'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "avatar seed is over 1024 bytes");
}

}  // namespace avatar_drawing_test
}  // namespace
}  // namespace halvo::ui::chat
