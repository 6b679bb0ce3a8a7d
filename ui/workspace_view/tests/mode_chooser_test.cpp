// The mode chooser's keyboard walk and its pages: every mode is reached by the keys and shown
// on some page, whatever the row's width.

#include "ui/workspace_view/mode_chooser.h"

#include <gtest/gtest.h>

#include "domain/state/workspace_mode.h"

namespace halvo::workspace_view {
namespace {
namespace mode_chooser_test {

TEST(ModeChooserKeys, ArrowsAndTabStepAndOtherKeysDoNot) {
  struct Case {
    const char* key;
    bool modifier;
    int step;
  };
  const Case cases[] = {
      {"right", false, 1}, {"down", false, 1},  {"tab", false, 1},   {"left", false, -1},
      {"up", false, -1},   {"tab", true, 0},    {"right", true, 0},  {"enter", false, 0},
      {"a", false, 0},     {"escape", false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(chooser_key_step(c.key, c.modifier), c.step) << c.key << " modifier " << c.modifier;
}

TEST(ModeChooserKeys, StepsStopAtBothEnds) {
  EXPECT_EQ(chooser_step(0, 14, 1), 1u);
  EXPECT_EQ(chooser_step(13, 14, 1), 13u);
  EXPECT_EQ(chooser_step(0, 14, -1), 0u);
  EXPECT_EQ(chooser_step(20, 14, 0), 13u);  // a stale index is brought back into the list
  EXPECT_EQ(chooser_step(0, 0, 1), 0u);
}

// Walking the fourteen modes with Right from the first reaches the last, and each selection
// lies on the page shown; the pages cover every mode exactly once and each fits the row.
TEST(ModeChooserPages, EveryModeIsOnThePageShownWhenSelected) {
  std::vector<std::string> titles;
  for (WorkspaceMode mode : WorkspaceMode::all()) titles.emplace_back(mode.key());
  ASSERT_EQ(titles.size(), 14u);
  for (double width : {376.0, 200.0, 40.0, 2000.0}) {
    SCOPED_TRACE(width);
    std::size_t index = 0;
    std::vector<int> shown(titles.size(), 0);
    std::pair<std::size_t, std::size_t> previous{0, 0};
    for (std::size_t presses = 0; presses < titles.size(); ++presses) {
      const auto page = chooser_page(titles, index, width);
      ASSERT_LE(page.first, index);
      ASSERT_LT(index, page.second);
      if (page != previous)
        for (std::size_t i = page.first; i < page.second; ++i) ++shown[i];
      previous = page;
      index = chooser_step(index, titles.size(), chooser_key_step("right", false));
    }
    EXPECT_EQ(index, titles.size() - 1);  // the fourteenth press stays on the last
    for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(shown[i], 1) << titles[i];
  }
  // Three short titles share one page in the bar's row.
  EXPECT_EQ(chooser_page({"Search", "Terminal", "Chat"}, 2, 376), (std::pair<std::size_t, std::size_t>{0, 3}));
}

}  // namespace mode_chooser_test
}  // namespace
}  // namespace halvo::workspace_view
