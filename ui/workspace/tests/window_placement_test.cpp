// The first size and place of the workspace window.

#include <gtest/gtest.h>

#include "ui/workspace/window_placement.h"

namespace halvo::workspace {
namespace {
namespace window_placement_test {

TEST(WindowPlacement, InitialPresentationFollowsModeThenWide) {
  struct Case {
    std::optional<WorkspaceMode> mode;
    bool wide;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {std::nullopt, false, 0},          {WorkspaceMode::chat, false, 0},     {WorkspaceMode::sources, false, 2},
      {WorkspaceMode::system, false, 3}, {WorkspaceMode::settings, false, 3}, {WorkspaceMode::plugins, false, 2},
      {WorkspaceMode::settings, true, 2}, {WorkspaceMode::chat, true, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(initial_presentation(c.mode, c.wide), c.expected) << int(c.mode ? c.mode->id() : 255);
}

TEST(WindowPlacement, CompactAndContentSizes) {
  // 0.36 × 1920 = 691.2 fits between 400 and 880; 0.72 × 1080 = 777.6.
  const glaze::Size<float> full_hd = compact_size(false, glaze::Size<float>{1920, 1080});
  EXPECT_FLOAT_EQ(full_hd.width, 691.2f);
  EXPECT_FLOAT_EQ(full_hd.height, 777.6f);
  EXPECT_FLOAT_EQ(compact_size(true, glaze::Size<float>{1920, 1080}).height, 1040);
  EXPECT_FLOAT_EQ(compact_size(false, glaze::Size<float>{4000, 300}).width, 880);
  EXPECT_FLOAT_EQ(compact_size(false, glaze::Size<float>{4000, 300}).height, 260);  // never taller than H − 40
  EXPECT_EQ(compact_size(true, std::nullopt), (glaze::Size<float>{400, 1200}));
  EXPECT_EQ(compact_size(false, glaze::Size<float>{0, 1080}), (glaze::Size<float>{400, 700}));

  const glaze::Size<float> compact{600, 700};
  EXPECT_EQ(content_size(WorkspaceMode::chat, 0, compact), (glaze::Size<float>{400, 64}));
  EXPECT_EQ(content_size(WorkspaceMode::files, 2, compact), (glaze::Size<float>{1104, 700}));
  EXPECT_EQ(content_size(WorkspaceMode::web, 2, glaze::Size<float>{400, 700}), (glaze::Size<float>{1000, 700}));
  EXPECT_EQ(content_size(WorkspaceMode::settings, 3, compact), (glaze::Size<float>{798, 491}));
  EXPECT_EQ(content_size(WorkspaceMode::chat, 2, compact), compact);

  auto centred = centered_overlay_geometry(glaze::Bounds<float>{{0, 30}, {1920, 1050}}, glaze::Size<float>{440, 104});
  ASSERT_TRUE(centred);
  EXPECT_EQ(*centred, (glaze::Bounds<float>{{740, 503}, {440, 104}}));
  EXPECT_FALSE(centered_overlay_geometry(glaze::Bounds<float>{{0, 0}, {1920, 1080}}, glaze::Size<float>{0, 10}));
}

}  // namespace window_placement_test
}  // namespace
}  // namespace halvo::workspace
