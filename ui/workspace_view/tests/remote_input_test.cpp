// Input captured into a remote desktop image: keysyms, framebuffer positions, wheel bits,
// modifier synchronisation, Escape and a channel that stops accepting input.

#include "ui/workspace_view/remote_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvo::workspace_view {
namespace {
namespace remote_input_test {

using remote::Key;
using remote::Pointer;
using remote::ReleaseControl;
using remote::Wheel;

TEST(RemoteInput, KeysymsOfKeyNames) {
  // A single character below U+0100 is its own keysym, as with U+00E9. A higher one gets 0x1000000
  // added, so U+20AC becomes 0x10020AC. Function keys count up from f1: f12 is 0xFFBE + 11 =
  // 0xFFC9. Their names must be lower case, from 1 to 24 and without a leading zero.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"enter", 0xFF0D}, {"tab", 0xFF09}, {"backspace", 0xFF08}, {"delete", 0xFFFF}, {"pagedown", 0xFF56},
      {"space", 0x20}, {"a", 0x61}, {"\xC3\xA9", 0xE9}, {"\xE2\x82\xAC", 0x10020AC}, {"f1", 0xFFBE}, {"f12", 0xFFC9},
      {"f24", 0xFFD5}, {"F12", std::nullopt}, {"f0", std::nullopt}, {"f25", std::nullopt}, {"f01", std::nullopt},
      {"escape", std::nullopt}, {"ab", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [key, keysym] : cases) EXPECT_EQ(keysym_for_key(key), keysym) << key;
}

TEST(RemoteInput, PositionsInFramebufferPixels) {
  // The image starts at (100, 50) and shows 800x600 pixels in 400x300, so each offset doubles:
  // (300, 200) is 200 and 150 in, giving pixel (400, 300).
  RemoteView view{{{100, 50}, {400, 300}}, std::pair<std::uint16_t, std::uint16_t>{800, 600}};
  using P = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
  EXPECT_EQ(remote_position(view, {100, 50}, false), (P{{0, 0}}));
  EXPECT_EQ(remote_position(view, {300, 200}, false), (P{{400, 300}}));
  EXPECT_EQ(remote_position(view, {500, 200}, false), P{}) << "the right edge is outside";
  // With clamping, x would scale to 800, one past the end, and is held to the last column, 799.
  // The y value was inside and stays 300.
  EXPECT_EQ(remote_position(view, {500, 200}, true), (P{{799, 300}}));
  EXPECT_EQ(remote_position(view, {0, 0}, true), (P{{0, 0}}));
  // An image without width has no scale to divide by, so there is no position even when clamping
  // is asked for.
  view.rect.size.width = 0;
  EXPECT_EQ(remote_position(view, {300, 200}, true), P{});
  view.rect.size.width = 400;
  view.framebuffer.reset();
  EXPECT_EQ(remote_position(view, {300, 200}, true), P{}) << "no frame yet";
}

// GoogleTest builds a new fixture for each test, so no capture, button or modifier state carries
// over. Outgoing events land in sent in order, and accepting is the channel's answer to each of
// them. The view maps one to one, so positions in the tests read directly as framebuffer pixels.
class RemoteInputSession : public ::testing::Test {
 protected:
  std::vector<RemoteInputEvent> sent;
  bool accepting = true;
  RemoteDesktopInput input{[this](const RemoteInputEvent& e) {
    sent.push_back(e);
    return accepting;
  }};
  RemoteView view{{{0, 0}, {100, 100}}, std::pair<std::uint16_t, std::uint16_t>{100, 100}};
};

TEST_F(RemoteInputSession, NothingHappensWithoutTheCapture) {
  bool focus = false;
  // The point is inside the image and the delta is not zero, so only the missing capture can turn
  // this scroll down.
  EXPECT_FALSE(input.scroll(view, {10, 10}, 0, 1, true));
  input.pointer_move(view, {10, 10});
  input.modifiers_changed({.shift = true});
  EXPECT_FALSE(input.key_down("a", {}, focus));
  EXPECT_FALSE(input.key_up("a", {}));
  EXPECT_TRUE(sent.empty());
}

TEST_F(RemoteInputSession, WheelBitsFollowTheLargerDelta) {
  input.capture();
  // The button mask travels with the wheel events too, which is why each expected Wheel has 1 as
  // its third value.
  input.set_buttons(1);
  EXPECT_TRUE(input.scroll(view, {10, 20}, 0, 2, true));
  EXPECT_TRUE(input.scroll(view, {10, 20}, 3, -3, false));  // equal deltas count as vertical
  EXPECT_TRUE(input.scroll(view, {10, 20}, 5, 1, false));
  // Sizes are compared without their sign: 5 beats 1, so this is horizontal. Positive deltas mean
  // up and left, negative ones down and right.
  EXPECT_TRUE(input.scroll(view, {10, 20}, -5, 1, false));
  // Without a delta there is no direction to report, so nothing is sent and the scroll is not
  // consumed.
  EXPECT_FALSE(input.scroll(view, {10, 20}, 0, 0, false));
  EXPECT_FALSE(input.scroll(view, {150, 20}, 0, 1, false)) << "outside the image";
  EXPECT_EQ(sent, (std::vector<RemoteInputEvent>{Wheel{10, 20, 1, kWheelUp}, Wheel{10, 20, 1, kWheelDown},
                                                 Wheel{10, 20, 1, kWheelLeft}, Wheel{10, 20, 1, kWheelRight}}));
}

TEST_F(RemoteInputSession, APointerOutsideReachesTheEdgeOnlyWhileDragging) {
  input.capture();
  input.pointer_move(view, {150, 40});
  EXPECT_TRUE(sent.empty());
  // A held button counts as a drag, so the same point is now clamped: x 150 becomes 99, the last
  // column, while y stays 40.
  input.set_buttons(1);
  input.pointer_move(view, {150, 40});
  EXPECT_EQ(sent, (std::vector<RemoteInputEvent>{Pointer{99, 40, 1}}));
}

TEST_F(RemoteInputSession, ModifiersAreSentOnceAndAroundTheirKeys) {
  input.capture();
  bool focus = false;
  input.modifiers_changed({.shift = true});
  // Shift was already sent by the change above, so the matching modifiers here add no second press
  // and only the key itself follows.
  EXPECT_TRUE(input.key_down("a", {.shift = true}, focus));
  // The modifiers no longer include shift, yet the release of the key goes out before the release
  // of shift, so the remote side sees the key let go while shift is still down.
  EXPECT_TRUE(input.key_up("a", {}));
  input.modifiers_changed({.control = true, .platform = true, .function = true});
  EXPECT_EQ(sent, (std::vector<RemoteInputEvent>{Key{kKeysymShift, true}, Key{0x61, true}, Key{0x61, false},
                                                 Key{kKeysymShift, false}, Key{kKeysymControl, true},
                                                 Key{kKeysymSuper, true}}));
  // The function modifier has no event among those expected above, but it is still remembered
  // locally.
  EXPECT_TRUE(input.modifiers().function);
}

TEST_F(RemoteInputSession, EscapeReleasesTheCaptureAndIsNeverSent) {
  input.capture();
  // Buttons and a modifier are held on purpose, so that the checks below show the release
  // resetting them.
  input.set_buttons(3);
  input.modifiers_changed({.alt = true});
  // Drops the Alt press, leaving only what Escape itself causes.
  sent.clear();
  bool focus = false;
  EXPECT_TRUE(input.key_down("escape", {.alt = true}, focus));
  EXPECT_TRUE(focus);
  // ReleaseControl is the only event: neither an Escape key nor a separate Alt release goes out.
  EXPECT_EQ(sent, (std::vector<RemoteInputEvent>{ReleaseControl{}}));
  EXPECT_FALSE(input.captured());
  EXPECT_FALSE(input.active());
  EXPECT_EQ(input.modifiers(), RemoteModifiers{});
  EXPECT_EQ(input.buttons(), 0);
  input.release();  // already released: nothing more
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(RemoteInputSession, AChannelThatStopsAcceptingSetsTheStatus) {
  input.capture();
  accepting = false;
  bool focus = false;
  EXPECT_TRUE(input.key_down("b", {}, focus)) << "the key still stops there";
  // The callback's false return is what sets the status; the key is reported as handled all the
  // same.
  EXPECT_EQ(input.status(), std::optional<std::string>(kRemoteInputStopped));
}

}  // namespace remote_input_test
}  // namespace
}  // namespace halvo::workspace_view
