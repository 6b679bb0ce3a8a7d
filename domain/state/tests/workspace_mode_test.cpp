/*
 * Holds the mode table to its stored form by comparing keys, ids and positions with values written
 * out here. A lookup must accept the exact key or id and give nothing for near misses, and each
 * mode must survive the trip through its key and its id.
 */
#include "domain/state/workspace_mode.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {
namespace workspace_mode_test {

TEST(StateWorkspaceMode, ReadsOnlyExactKeys) {
  EXPECT_EQ(WorkspaceMode::from_key("files"), WorkspaceMode::files);
  EXPECT_EQ(WorkspaceMode::from_key("settings"), WorkspaceMode::settings);
  EXPECT_EQ(WorkspaceMode::from_key("settings")->id(), 13);
  for (std::string_view text : {"Files", "files ", " files", "", "setting", "settings\n"})
    EXPECT_FALSE(WorkspaceMode::from_key(text).has_value()) << text;
}

// The keys are written into settings and retained state: each position keeps its key.
TEST(StateWorkspaceMode, EachPositionHasItsFixedKey) {
  constexpr std::string_view kKeys[] = {"files",  "terminal", "web",     "chat",     "music",   "notes", "voice",
                                        "system", "symbols",  "sources", "projects", "plugins", "paper", "settings"};
  const auto all = WorkspaceMode::all();
  // Stops the test when the lengths differ, because the loop below indexes `kKeys` by position
  // without a check.
  ASSERT_EQ(std::size(all), std::size(kKeys));
  std::size_t position = 0;
  for (WorkspaceMode mode : all) {
    EXPECT_EQ(mode.key(), kKeys[position]) << "position " << position + 1;
    ++position;
  }
}

TEST(StateWorkspaceMode, EveryModeRoundTripsThroughItsKeyAndId) {
  std::uint8_t expected_id = 0;
  for (WorkspaceMode mode : WorkspaceMode::all()) {
    // Ids must run 0, 1, 2 and so on in table order, since `from_id` uses the id as an index.
    EXPECT_EQ(mode.id(), expected_id++);
    EXPECT_EQ(WorkspaceMode::from_key(mode.key()), mode);
    EXPECT_EQ(WorkspaceMode::from_id(mode.id()), mode);
  }
  EXPECT_FALSE(WorkspaceMode::from_id(WorkspaceMode::kNoModeByte).has_value());
  // The last id is 13, so 14 is the first one out of range.
  EXPECT_FALSE(WorkspaceMode::from_id(14).has_value());
}

}  // namespace workspace_mode_test
}  // namespace
}  // namespace halvo
