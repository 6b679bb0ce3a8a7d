// Which keys act on the Devices, System and Account libraries controls, and how Escape steps
// back through the Account libraries levels.

#include <gtest/gtest.h>

#include <vector>

#include "ui/tool_panels/keyboard_activation.h"

namespace halvo::tool_panels {
namespace {

TEST(KeyboardActivation, EachPanelActsOnItsOwnKeysOnly) {
  struct Case {
    const char* key;
    bool shift;
    KeyRoute device, system, library_control, libraries;
  };
  using K = KeyRoute;
  const Case cases[] = {
      {"enter", false, K::Activate, K::PassThrough, K::Activate, K::PassThrough},
      {"space", false, K::Activate, K::PassThrough, K::Activate, K::PassThrough},
      {"return", false, K::PassThrough, K::PassThrough, K::Activate, K::PassThrough},
      {"escape", false, K::PassThrough, K::Back, K::PassThrough, K::Back},
      {"tab", false, K::PassThrough, K::PassThrough, K::PassThrough, K::FocusNext},
      {"tab", true, K::PassThrough, K::PassThrough, K::PassThrough, K::FocusPrevious},
      {"Enter", false, K::PassThrough, K::PassThrough, K::PassThrough, K::PassThrough},  // names compare exactly
      {"a", false, K::PassThrough, K::PassThrough, K::PassThrough, K::PassThrough},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << (c.shift ? " with shift" : ""));
    EXPECT_EQ(device_control_key(c.key), c.device);
    EXPECT_EQ(system_panel_key(c.key), c.system);
    EXPECT_EQ(library_control_key(c.key), c.library_control);
    EXPECT_EQ(account_libraries_key(c.key, c.shift), c.libraries);
  }
}

TEST(KeyboardActivation, EscapeInAccountLibrariesStepsBackOneLevelAtATime) {
  AccountLibrariesLevels levels{true, true, true, true};
  std::vector<EscapeStep> steps;
  for (;;) {
    const auto step = account_libraries_escape(levels);
    steps.push_back(step);
    if (step == EscapeStep::CloseReview) levels.review_open = false;
    if (step == EscapeStep::ClearSelection) levels.library_selected = false;
    if (step == EscapeStep::LeaveOwnerWait) levels.waiting_for_owner = false;
    if (step == EscapeStep::LeavePanel) break;
    EXPECT_FALSE(leave_report(levels).has_value() && account_libraries_escape(levels) != EscapeStep::LeavePanel);
  }
  EXPECT_EQ(steps, (std::vector<EscapeStep>{EscapeStep::CloseReview, EscapeStep::ClearSelection,
                                            EscapeStep::LeaveOwnerWait, EscapeStep::LeavePanel}));
  EXPECT_EQ(leave_report(levels), kOperationLeftPending);
  levels.operation_pending = false;
  EXPECT_FALSE(leave_report(levels).has_value());
  // An inner level open: no report, whatever is pending.
  EXPECT_FALSE(leave_report({true, false, false, true}).has_value());
}

}  // namespace
}  // namespace halvo::tool_panels
