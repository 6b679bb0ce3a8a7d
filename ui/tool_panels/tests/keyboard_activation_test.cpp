// Which keys act on the Devices controls and on the System and Account libraries panels.

#include <gtest/gtest.h>

#include "ui/tool_panels/keyboard_activation.h"

namespace halvo::tool_panels {
namespace {

// Runs every key through all three lookups, so a row also proves that the panels which should
// ignore a key pass it on. Enter, for instance, activates a Devices control but must come back as
// PassThrough from the other two.
TEST(KeyboardActivation, EachPanelActsOnItsOwnKeysOnly) {
  struct Case {
    const char* key;
    bool shift;
    KeyRoute device, system, libraries;
  };
  using K = KeyRoute;
  // Tab appears twice because Shift changes its result.
  const Case cases[] = {
      {"enter", false, K::Activate, K::PassThrough, K::PassThrough},
      {"space", false, K::Activate, K::PassThrough, K::PassThrough},
      {"return", false, K::PassThrough, K::PassThrough, K::PassThrough},
      {"escape", false, K::PassThrough, K::Back, K::Back},
      {"tab", false, K::PassThrough, K::PassThrough, K::FocusNext},
      {"tab", true, K::PassThrough, K::PassThrough, K::FocusPrevious},
      {"Enter", false, K::PassThrough, K::PassThrough, K::PassThrough},  // names compare exactly
      {"a", false, K::PassThrough, K::PassThrough, K::PassThrough},
  };
  for (const auto& c : cases) {
    // Names the key in a failure message, since the loop reports the same source line for each
    // row.
    SCOPED_TRACE(testing::Message() << c.key << (c.shift ? " with shift" : ""));
    EXPECT_EQ(device_control_key(c.key), c.device);
    EXPECT_EQ(system_panel_key(c.key), c.system);
    EXPECT_EQ(account_libraries_key(c.key, c.shift), c.libraries);
  }
}

}  // namespace
}  // namespace halvo::tool_panels
