// The width split, column widths and the strip's reveal, and the coalescing of change reports.

#include <gtest/gtest.h>

#include "ui/files/change_batch.h"
#include "ui/files/files_layout.h"

namespace halvo::ui::files {
namespace {
namespace files_layout_test {

// Of the 500 total, 152 goes to the sidebar and 348 to the content. Preview and columns together
// take 347 of that, 179 plus 168, so one unit of the content belongs to neither.
TEST(FilesLayout, SplitsWidthBetweenSidebarColumnsAndPreview) {
  const auto s = split_width(500, 0, true, true, std::nullopt);
  EXPECT_EQ(s.sidebar, 152);
  EXPECT_EQ(s.content, 348);
  EXPECT_EQ(s.preview, 179);
  EXPECT_EQ(s.column_area, 168);
  // Unknown size: the window's width, but at least 500.
  EXPECT_EQ(split_width(0, 300, false, false, std::nullopt).total, 500);
  EXPECT_EQ(split_width(0, 900, false, false, std::nullopt).column_area, 900);
}

TEST(FilesLayout, ColumnWidthsAndReveal) {
  const auto s = split_width(300, 0, false, false, std::nullopt);
  // Two columns of 168 need 336, which is 36 more than the area of 300. Revealing the second
  // therefore scrolls by 36, while the first is in view at 0.
  const auto two = column_widths(s, {"/a", "/a/b"}, {}, 1);
  EXPECT_EQ(two, (std::vector<double>{168, 168}));
  EXPECT_EQ(reveal_offset(two, s.column_area, 1), 36);
  EXPECT_EQ(reveal_offset(two, s.column_area, 0), 0);
  EXPECT_EQ(column_widths(s, {"/a"}, {}, 0), (std::vector<double>{300}));
  // Remembered widths are limited at both ends: the 500 asked for comes back as 232 and the 1 as
  // 168.
  EXPECT_EQ(column_widths(s, {"/a", "/b"}, {{"/a", 500.0}, {"/b", 1.0}}, 5), (std::vector<double>{232, 168}));
}

TEST(ChangeBatch, CoalescesReportsFor120Milliseconds) {
  ChangeBatch batch;
  const auto t0 = ChangeBatch::Clock::now();
  // The window runs from the first report at t0 and later ones do not extend it, so the batch is
  // due at 120 even though "/c" came at 100. Repeats collapse, and "/a/b" is covered by its
  // ancestor "/a".
  for (int i = 0; i < 10; ++i) batch.add(i % 2 ? "/a/b" : "/a", t0 + std::chrono::milliseconds(i * 10));
  batch.add("/c", t0 + std::chrono::milliseconds(100));
  EXPECT_FALSE(batch.take_due(t0 + std::chrono::milliseconds(119)));
  auto due = batch.take_due(t0 + std::chrono::milliseconds(120));
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, (std::vector<std::string>{"/a", "/c"}));
  EXPECT_FALSE(batch.open());
}

}  // namespace files_layout_test
}  // namespace
}  // namespace halvo::ui::files
