// The Devices state against a stand-in session thread: the four actions and their refusals, the
// event pump's frames, refusals and failures, the mapping of window positions onto the remote
// picture, the pointer buttons, and the input channel that ends the session once it is full.

#include <gtest/gtest.h>

#include "testing/wait_for.h"
#include "ui/devices/devices_model.h"
#include "ui/devices/tests/stand_in_session.h"

namespace halvo::devices {
namespace {
namespace devices_model_test {

using namespace std::chrono_literals;
namespace rd = ::halvo::remote_desktop;
using test::leave_frame;
using test::StandIn;
using test::stand_in_body;
namespace wv = ::halvo::workspace_view;

class DevicesModelTest : public ::testing::Test {
 public:
  std::shared_ptr<StandIn> stand_in = std::make_shared<StandIn>();
  DevicesModel model{stand_in_body(stand_in)};

  // Connected, with a 1,920 × 1,080 frame painted into a 960 × 960 area (bands of 210 px).
  void live_in_control() {
    ASSERT_TRUE(model.handle_action("connect", true));
    leave_frame(model, 1920, 1080);
    ASSERT_TRUE(model.pump().frame);
    // Stands in for the bounds a painted view would have: 1,080 × 960 / 1,920 is 540 high, and
    // (960 − 540) / 2 leaves 210 above. One window pixel therefore covers two remote pixels on
    // both axes.
    model.desktop_bounds = {0, 210, 960, 540};
    ASSERT_TRUE(model.handle_action("take-control", true));
  }
  bool receives(std::vector<std::string> expected) {
    return testing::wait_for([&] { return stand_in->log() == expected; }, 10s);
  }
};

// The remote computer comes from the setting; unset it is the product's alias, and the label
// names what the session connects to.
TEST(DeviceHostSetting, TheConfiguredHostNamesTheDeviceAndTheDestination) {
  struct Case {
    const char* configured;
    std::string name, destination;
  };
  // Null and the empty string both fall back to the alias, whose display name differs from its
  // destination in case. A configured host is used unchanged for both, user part included.
  const Case cases[] = {{nullptr, "Omarchy", "omarchy"}, {"", "Omarchy", "omarchy"}, {"studio", "studio", "studio"},
                        {"ann@10.0.0.5", "ann@10.0.0.5", "ann@10.0.0.5"}};
  for (const auto& c : cases) {
    const DeviceHost host = device_host(c.configured);
    // A null char pointer must not be streamed, so the failure message names that case "unset".
    EXPECT_EQ(host.display_name, c.name) << (c.configured ? c.configured : "unset");
    EXPECT_EQ(host.destination, c.destination) << (c.configured ? c.configured : "unset");
  }
  // Neither the body nor the starter does anything: the label is known from the host alone, before
  // any connect.
  DevicesModel model{[](auto&&...) {}, [](std::function<void()>) -> Status { return {}; }, "studio"};
  EXPECT_EQ(model.label(), std::string("studio") + std::string(kLabelSuffix));
}

TEST_F(DevicesModelTest, ActionsAreRefusedWhenTheirStateDoesNotHold) {
  EXPECT_EQ(model.connection_text(), "Disconnected");
  // Without a session the three other actions are refused, and so are names that are no action at
  // all, with the same message.
  for (std::string_view action : {"disconnect", "take-control", "release-control", "", "devices-connect"})
    EXPECT_EQ(model.handle_action(action, true).error().message, kNoLongerAvailable) << action;

  ASSERT_TRUE(model.handle_action("connect", true));
  const auto* first = model.session();
  EXPECT_EQ(model.handle_action("connect", true).error().message, kNoLongerAvailable);
  EXPECT_EQ(model.session()->stop.get(), first->stop.get()) << "the first session is untouched";
  // A raised stop flag is what ends the session's loop, so the refused second connect must leave
  // it down.
  EXPECT_FALSE(first->stop->load());
  EXPECT_EQ(model.connection_text(), "Connecting\u2026");
  EXPECT_EQ(model.handle_action("take-control", true).error().message, kNoLongerAvailable) << "before the first frame";

  // Leaving a frame in the slot changes nothing by itself; the model goes live when pump takes it.
  leave_frame(model, 64, 32);
  (void)model.pump();
  EXPECT_EQ(model.connection_text(), "Live \u00b7 View only");
  // The state would allow control, as the same action with true shows below. With false the
  // refusal has its own message, telling the user something different from "no longer available".
  EXPECT_EQ(model.handle_action("take-control", false).error().message, kActivateFirst);
  EXPECT_FALSE(model.in_control());
  EXPECT_EQ(model.handle_action("release-control", true).error().message, kNoLongerAvailable);
  ASSERT_TRUE(model.handle_action("take-control", true));
  EXPECT_EQ(model.connection_text(), "Live \u00b7 In control \u00b7 Esc to release");
  {
    std::lock_guard lock(model.session()->control->mutex);
    EXPECT_TRUE(std::holds_alternative<ControlTake>(model.session()->control->value));
  }
  EXPECT_EQ(model.take_focus(), FocusRequest::Desktop);

  // Copied before the disconnect, after which the model has no session to reach the flag through.
  auto stop = model.session()->stop;
  ASSERT_TRUE(model.handle_action("disconnect", true));
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(model.has_session());
  EXPECT_FALSE(model.live());
  EXPECT_FALSE(model.in_control());
  // The model moves no focus and frees no image itself; it leaves both as requests, which are
  // taken from it afterwards.
  EXPECT_EQ(model.take_focus(), FocusRequest::Connect);
  EXPECT_TRUE(model.take_image_release());
  EXPECT_TRUE(testing::wait_for([&] { return stand_in->ended.load(); }, 10s)) << "the session thread ends by itself";
}

TEST_F(DevicesModelTest, OnlyAFrameWithPixelsForItsWholeSizeIsShown) {
  ASSERT_TRUE(model.handle_action("connect", true));
  struct Case {
    std::uint16_t width, height;
    std::size_t bytes;
  };
  // Too short for its size; and frames without pixels, which pass any length test.
  for (const Case& c : {Case{1920, 1080, 8'294'399}, Case{0, 0, 0}, Case{0, 1080, 0}, Case{1920, 0, 16}}) {
    // At 4 bytes a pixel 1,920 × 1,080 needs 8,294,400 bytes, so the first case is a single byte
    // short. A zero side needs 0 bytes, which even an empty buffer supplies, so the size has to be
    // checked as well as the length.
    leave_frame(model, c.width, c.height, c.bytes);
    const auto step = model.pump();
    EXPECT_FALSE(step.frame) << c.width << "x" << c.height;
    EXPECT_FALSE(model.live()) << c.width << "x" << c.height;
    EXPECT_EQ(model.frame_size(), (FrameSize{0, 0}));
  }
  leave_frame(model, 1920, 1080, 8'294'400);
  const auto step = model.pump();
  ASSERT_TRUE(step.frame);
  EXPECT_TRUE(model.live());
  EXPECT_EQ(model.frame_size(), (FrameSize{1920, 1080}));
  EXPECT_FALSE(model.pump().frame) << "a frame is taken once";

  // A later empty frame keeps what is shown.
  leave_frame(model, 0, 0, 0);
  EXPECT_FALSE(model.pump().frame);
  EXPECT_EQ(model.frame_size(), (FrameSize{1920, 1080}));
}

TEST_F(DevicesModelTest, ASessionFailureIsShownAfterTheResetUntilTheNextConnect) {
  live_in_control();
  {
    std::lock_guard lock(model.session()->frames->mutex);
    // Frames and the session's failure travel through the same slot, so the next pump finds the
    // failure where it would otherwise find a frame.
    model.session()->frames->value = rd::RemoteFailed{"SSH tunnel exited; see session log"};
  }
  const auto step = model.pump();
  EXPECT_TRUE(step.ended);
  EXPECT_FALSE(model.has_session());
  EXPECT_FALSE(model.in_control());
  EXPECT_EQ(model.status(), "SSH tunnel exited; see session log");
  EXPECT_TRUE(model.take_image_release());
  ASSERT_TRUE(model.handle_action("connect", true));
  EXPECT_FALSE(model.status());
}

TEST_F(DevicesModelTest, ARefusalOfControlReleasesLocallyAndKeepsTheSession) {
  live_in_control();
  // Gives the model a modifier it has sent down. The refusal must clear that record without
  // queueing a key up or a release, so the log expected below ends with this one key down.
  model.modifiers_changed({.shift = true});
  {
    std::lock_guard lock(model.session()->control->mutex);
    model.session()->control->value = ControlRefused{"The remote desktop is locked."};
  }
  (void)model.pump();
  EXPECT_FALSE(model.in_control());
  EXPECT_TRUE(model.has_session());
  EXPECT_EQ(model.status(), "The remote desktop is locked.");
  EXPECT_EQ(model.sent_modifiers(), wv::RemoteModifiers{});
  EXPECT_TRUE(receives({"key down 0xffe1"})) << "nothing more is sent for a refusal";
}

TEST_F(DevicesModelTest, WindowPositionsMapOntoTheContainedPicture) {
  const DesktopBounds picture{0, 210, 960, 540};
  struct Case {
    glaze::Point<float> at;
    bool clamp;
    std::optional<FrameSize> expected;
  };
  // A point maps by its offset into the picture times remote size over painted size, here 2: (480
  // − 0) × 2 = 960 and (480 − 210) × 2 = 540. Clamping first moves a point to the nearest pixel,
  // so y 10 gives row 0 and 2,000 gives the last column and row, 1,919 and 1,079.
  for (const Case& c : {
           Case{{480, 480}, false, FrameSize{960, 540}},  // the centre of the area
           Case{{480, 10}, false, std::nullopt},          // 10 px below the area's top: a band
           Case{{480, 10}, true, FrameSize{960, 0}},
           Case{{960, 750}, false, std::nullopt},         // the right and bottom edges lie outside
           Case{{2000, 2000}, true, FrameSize{1919, 1079}},
           Case{{0, 210}, false, FrameSize{0, 0}},
       })
    EXPECT_EQ(map_to_desktop(picture, true, {1920, 1080}, c.clamp, c.at), c.expected) << c.at.x << "," << c.at.y;
  // Clamping is on in this check and the two after it, so the empty result comes from there being
  // no picture to map onto, not from the point lying outside one.
  EXPECT_EQ(map_to_desktop(picture, false, {1920, 1080}, true, {480, 480}), std::nullopt) << "not live";
  EXPECT_EQ(map_to_desktop({0, 0, 0, 540}, true, {1920, 1080}, true, {0, 0}), std::nullopt) << "nothing painted";
  EXPECT_EQ(map_to_desktop(picture, true, {0, 0}, true, {480, 480}), std::nullopt) << "an empty frame";
}

TEST_F(DevicesModelTest, ButtonsAreForwardedOnThePictureAndADragReleasesAtItsNearestEdge) {
  ASSERT_TRUE(model.handle_action("connect", true));
  leave_frame(model, 1920, 1080);
  (void)model.pump();
  model.desktop_bounds = {0, 210, 960, 540};
  model.forward_button(kLeftButton, true, {480, 480});  // view only: nothing
  ASSERT_TRUE(model.handle_action("take-control", true));
  // A release goes out only for a button whose press was forwarded; otherwise the remote would see
  // a button come up that never went down.
  model.forward_button(kRightButton, false, {480, 480});  // pressed before control: nothing
  model.forward_button(kLeftButton, true, {480, 10});     // on the band: nothing
  EXPECT_EQ(model.held_buttons(), 0);
  model.forward_button(kLeftButton, true, {480, 480});
  EXPECT_EQ(model.held_buttons(), kLeftButton);
  // The held button makes this move count although it lies outside the picture: x 2,000 is clamped
  // to column 1,919 and y −50 to row 0.
  model.pointer_move({2000, -50});  // dragged out of the window
  model.forward_button(kLeftButton, false, {2000, -50});
  EXPECT_EQ(model.held_buttons(), 0);
  // Each entry is the held buttons, then the remote x and y. The three calls that had to be
  // ignored left no entry, and the release carries the edge position the drag ended on.
  EXPECT_TRUE(receives({"pointer 1 960 540", "pointer 1 1919 0", "pointer 0 1919 0"}));
}

TEST_F(DevicesModelTest, KeysGoToTheRemoteAndEscapeGivesControlBack) {
  live_in_control();
  (void)model.take_focus();
  model.modifiers_changed({.control = true});
  EXPECT_TRUE(model.key_down("c", {.control = true}));
  // The modifiers passed here are empty, so the control key sent down earlier goes up too: after
  // c, and before the wheel command, as the expected log shows.
  EXPECT_TRUE(model.key_up("c", {}));
  EXPECT_TRUE(model.scroll({480, 480}, 0, 1, true));
  // Escape is consumed but not forwarded: the log has no key entry for it, only the closing
  // release.
  EXPECT_TRUE(model.key_down("escape", {}));
  EXPECT_FALSE(model.in_control());
  // The request made by taking control was drained at the start, so this one comes from Escape.
  EXPECT_EQ(model.take_focus(), FocusRequest::Control);
  {
    std::lock_guard lock(model.session()->control->mutex);
    EXPECT_TRUE(std::holds_alternative<ControlIdle>(model.session()->control->value));
  }
  EXPECT_FALSE(model.key_down("a", {})) << "view only again";
  EXPECT_TRUE(receives({"key down 0xffe3", "key down 0x63", "key up 0x63", "key up 0xffe3", "wheel 8 0 960 540",
                        "release"}));
}

TEST_F(DevicesModelTest, AFullInputChannelEndsTheSession) {
  // Set before the session starts, so that its thread takes nothing. A single command taken would
  // free a place and shift the count of 128 below.
  stand_in->stalled.store(true);
  live_in_control();
  auto stop = model.session()->stop;
  // Moves to the same point are queued one by one, not merged, so these fill the channel exactly
  // and the next one finds no room.
  for (int i = 0; i < 128; ++i) model.pointer_move({480, 480});
  ASSERT_TRUE(model.has_session()) << "128 commands wait";
  EXPECT_FALSE(model.status());
  model.pointer_move({481, 480});
  EXPECT_FALSE(model.has_session());
  EXPECT_FALSE(model.in_control());
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(model.status(), kInputStopped);
  EXPECT_TRUE(model.take_image_release());
}

TEST(DevicesModel, AThreadThatCannotStartLeavesTheViewDisconnectedWithTheReason) {
  // The starter fails without calling the function it is given, so the empty session body is never
  // run.
  DevicesModel model({}, [](std::function<void()>) -> Status { return fail("Resource temporarily unavailable"); });
  ASSERT_TRUE(model.handle_action("connect", true)) << "the failure is shown, not returned";
  EXPECT_FALSE(model.has_session());
  EXPECT_EQ(model.status(), "Resource temporarily unavailable");
  EXPECT_EQ(model.connection_text(), "Disconnected");
}

}  // namespace devices_model_test
}  // namespace
}  // namespace halvo::devices
