// Which system actions a Linux session declines, with the reason shown for each.

#include <gtest/gtest.h>

#include <map>

#include "platform/system_commands/system_action_limits.h"

namespace halvo::system_command {
namespace {
namespace system_action_limits_test {

TEST(SystemActionLimits, OnlyTheListedActionsHaveAReason) {
  // The sentences are written out instead of taken from the header's constants, so a changed
  // wording or two swapped constants fail here.
  const std::map<std::uint8_t, std::string_view> limited = {
      {6, "This Linux session has no supported screen-saver protocol; Lock Screen is available."},
      {19, "Hyprland has no supported application hiding or show-desktop protocol."},
      {20, "This Linux session has no supported desktop-wide appearance toggle."},
      {21, "Stage Manager is a macOS feature."},
      {24, "Linux disk removal requires per-device ownership and selection; eject-all is unavailable."},
      {25, "Hidden-file visibility belongs to the selected Linux file manager."},
      {26, "Hyprland has no supported application hiding or show-desktop protocol."},
      {27, "Hyprland has no supported application hiding or show-desktop protocol."},
      {28, "This Linux session has no safe application-wide quit protocol; Log Out is available."},
  };
  // The counter is wider than the code on purpose: a std::uint8_t would wrap from 255 to 0 and the
  // loop would never end.
  for (unsigned code = 0; code <= 255; ++code) {
    const auto reason = linux_system_action_limit(static_cast<std::uint8_t>(code));
    const auto it = limited.find(static_cast<std::uint8_t>(code));
    // Both directions are checked. A code outside the map must give none, and a listed one must
    // give its exact sentence; an empty optional equals no text, so a lost case fails too.
    if (it == limited.end())
      EXPECT_FALSE(reason) << code;  // 22 and 23 among them
    else
      EXPECT_EQ(reason, it->second) << code;
  }
}

}  // namespace system_action_limits_test
}  // namespace
}  // namespace halvo::system_command
