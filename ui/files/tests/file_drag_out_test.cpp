// The files panel's drag-out gesture: one native drag per press once the pointer has left a
// five-pixel circle with the left button held, and only for an existing local regular file.

#include "ui/files/file_drag_out.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "glaze/platform/platform_window.h"

namespace halvo::ui::files {
namespace {
namespace file_drag_out_test {

TEST(FileDragOutTest, OneDragPerPressOnceThePointerLeavesFivePixels) {
  const std::string file = ::testing::TempDir() + "drag-out.txt";
  std::ofstream(file) << "x";
  int starts = 0;
  std::optional<std::string> refusal;
  auto start = [&](const std::string&) -> Status {
    ++starts;
    if (refusal) return fail(*refusal);
    return {};
  };
  std::optional<PendingDrag> pending = PendingDrag{file, {10, 10}};
  EXPECT_EQ(drag_out_move(pending, true, {13, 10}, start), std::nullopt);  // 3 px: still pending
  EXPECT_TRUE(pending);
  EXPECT_EQ(drag_out_move(pending, false, {13, 10}, start), std::nullopt);  // released
  EXPECT_FALSE(pending);
  EXPECT_EQ(starts, 0);

  pending = PendingDrag{file, {10, 10}};
  EXPECT_EQ(drag_out_move(pending, true, {16, 10}, start), std::nullopt);
  EXPECT_EQ(drag_out_move(pending, true, {30, 10}, start), std::nullopt);  // nothing pending any more
  EXPECT_EQ(starts, 1);

  refusal = glaze::kNativeFileDragUnsupported;
  pending = PendingDrag{file, {10, 10}};
  EXPECT_EQ(drag_out_move(pending, true, {10, 16}, start),
            "Could not drag file: native file dragging is unsupported by this backend");

  // A named pipe is listed as a file row but is no file a drop target could read.
  const std::string pipe = ::testing::TempDir() + "drag-out.fifo";
  (void)::unlink(pipe.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {std::string(), std::string("relative.txt"), file + ".gone", ::testing::TempDir(), pipe}) {
    pending = PendingDrag{path, {0, 0}};
    EXPECT_EQ(drag_out_move(pending, true, {6, 0}, start),
              "Could not drag file: drag source must be an existing local file")
        << path;
  }
  EXPECT_EQ(starts, 2);
}

}  // namespace file_drag_out_test
}  // namespace
}  // namespace halvo::ui::files
