// The client against the scripted compositor: globals announced above what the generated code
// knows, two seats, broken keymaps before a good one, a scaled output, the cursor shape and the
// exports that parent portal dialogs.

#include <gtest/gtest.h>

#include <wayland-server.h>

#include <algorithm>
#include <cstdlib>

#include "glaze/platform/linux/desktop/tests/desktop_fixture.h"
#include "glaze/platform/linux/wayland/client.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/display.h"
#include "glaze/platform/linux/wayland/portal_parent.h"
#include "glaze/platform/linux/wayland/window.h"
#include "testing/wait_for.h"
#include "testing/wayland_fake/fake_compositor.h"
#include "text-input-unstable-v3-server-protocol.h"
#include "xdg-shell-server-protocol.h"

namespace glaze::wayland {
namespace {
namespace fake_compositor_test {

using namespace std::chrono_literals;
using halvo::testing::FakeCompositor;

// Connects a client to the given compositor and returns null after a recorded failure, so callers
// check the result. The descriptor's ownership passes through the environment: release() gives it
// up here, and the connection made within create() takes it over. A compositor serves one such
// client.
std::shared_ptr<WaylandClient> connect_to(FakeCompositor& fake) {
  ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  auto fd = fake.take_client_socket();
  ::setenv("WAYLAND_SOCKET", std::to_string(fd.release()).c_str(), 1);
  auto client = WaylandClient::create();
  // A variable left in place would name a descriptor that is already in use, and a later
  // connection or a child process would try to take it again.
  EXPECT_EQ(std::getenv("WAYLAND_SOCKET"), nullptr) << "the descriptor is taken out of the environment";
  ::unsetenv("WAYLAND_SOCKET");
  EXPECT_TRUE(client) << client.error().describe();
  return client ? *client : nullptr;
}

// Returns 0 for an interface that was never bound, which no real bind can have. When an interface
// was bound more than once, the last version wins.
std::uint32_t bound_version(const halvo::testing::FakeRecord& record, const std::string& interface) {
  std::uint32_t version = 0;
  for (const auto& [name, v] : record.binds)
    if (name == interface) version = v;
  return version;
}

TEST(WaylandFakeCompositor, VersionsAboveTheGeneratedCodeAreBoundAtWhatItKnows) {
  halvo::testing::FakeCompositorOptions options;
  // Nine globals, the number the wait below expects. Several are announced above the version the
  // client's generated code has, and asking for those versions would call for events the code
  // cannot decode.
  options.globals = {{"wl_compositor", 7}, {"wl_shm", 1},  {"xdg_wm_base", 6}, {"wl_seat", 10},
                     {"wl_seat", 9},       {"wl_output", 4}, {"wp_cursor_shape_manager_v1", 1},
                     {"wl_fixes", 2},      {"org_kde_kwin_blur_manager", 3}};
  options.seat_capabilities = 1;
  auto fake = FakeCompositor::start(options);
  ASSERT_TRUE(fake) << fake.error().describe();
  auto client = connect_to(**fake);
  ASSERT_TRUE(client);
  // Two seats, the output, and the compositor, shm, shell, cursor-shape and blur managers, and
  // the fixes bound during the first round trip.
  ASSERT_TRUE(client->pump_until([&] { return (*fake)->record().binds.size() >= 9; }, 10s));
  auto record = (*fake)->record();
  // Announced at 2 and bound at 1: the lower of the announced and the known version is used.
  EXPECT_EQ(bound_version(record, "wl_fixes"), 1u);
  EXPECT_NE(client->state()->fixes, nullptr);
  EXPECT_EQ(bound_version(record, "org_kde_kwin_blur_manager"), 1u);
  EXPECT_NE(client->state()->globals.blur_manager, nullptr);
  // Debian 12's XML knows wl_compositor 5, xdg_wm_base 5 and wl_seat 8.
  EXPECT_EQ(bound_version(record, "wl_compositor"), 5u);
  EXPECT_EQ(bound_version(record, "xdg_wm_base"), 5u);
  // The seats are announced at 10 and 9, both above 8. It therefore does not matter which of the
  // two binds the helper returns.
  EXPECT_EQ(bound_version(record, "wl_seat"), 8u);
  int seats = 0;
  for (const auto& [name, v] : record.binds) seats += name == "wl_seat";
  EXPECT_EQ(seats, 2);
  // A global that was not announced must be neither bound nor assumed: version 0 in the record and
  // a null pointer in the client's state.
  EXPECT_EQ(bound_version(record, "wl_data_device_manager"), 0u);
  EXPECT_EQ(client->state()->globals.data_device_manager, nullptr);

  // The output at (3840, 0), 3840 x 2160 device pixels at scale 2.
  ASSERT_TRUE(client->pump_until([&] { return !client->state()->outputs.empty(); }, 10s));
  auto displays = client->displays();
  ASSERT_EQ(displays.size(), 1u);
  // Bounds are in logical units, so position and size are both divided by the scale: 3840/2 gives
  // x 1920, and 3840 by 2160 becomes 1920 by 1080.
  EXPECT_EQ(displays[0]->bounds(), (Bounds<float>{{1920, 0}, {1920, 1080}}));
  auto* display = dynamic_cast<WaylandDisplay*>(displays[0].get());
  ASSERT_NE(display, nullptr);
  // The id is derived from the output's name. Without a name the call fails with this text instead
  // of inventing an id that would change between runs.
  EXPECT_EQ(display->uuid().error().message, "Wayland display does not have a name");

  // The pointer gets its cursor-shape device, and a style goes out as its shape, once.
  ASSERT_TRUE(client->pump_until([&] { return client->state()->cursor_shape_device != nullptr; }, 10s));
  // Three calls but two requests, because the repeated style is dropped. In the cursor-shape
  // protocol 9 is the text shape and 27 the north-south resize shape.
  client->set_cursor_style(CursorStyle::IBeam);
  client->set_cursor_style(CursorStyle::IBeam);
  client->set_cursor_style(CursorStyle::ResizeUpDown);
  client->pump_until([&] { return (*fake)->record().cursor_shapes.size() >= 2; }, 10s);
  EXPECT_EQ((*fake)->record().cursor_shapes, (std::vector<std::uint32_t>{9, 27}));
}

TEST(WaylandFakeCompositor, KeymapsOfSizeZeroOrAboveTheBoundAreRefused) {
  halvo::testing::FakeCompositorOptions options;
  options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7}};
  // Capability 2 is the keyboard bit, so the client creates a keyboard and receives the keymaps
  // below.
  options.seat_capabilities = 2;
  std::string keymap = FakeCompositor::us_keymap();
  ASSERT_FALSE(keymap.empty());
  // The second entry holds good text but announces one byte more than the limit, so it is the
  // announced size that gets it refused. The third is the same text with its true size and must be
  // accepted after the two refusals.
  options.keymaps = {{"", 0}, {keymap, kMaxKeymapBytes + 1}, {keymap, static_cast<std::uint32_t>(keymap.size())}};
  auto fake = FakeCompositor::start(options);
  ASSERT_TRUE(fake) << fake.error().describe();
  auto client = connect_to(**fake);
  ASSERT_TRUE(client);
  bool changed = false;
  // Set before the loop runs, so the change caused by the good keymap cannot be missed.
  client->on_keyboard_layout_change([&] { changed = true; });
  ASSERT_TRUE(client->pump_until([&] { return changed; }, 10s));
  // The layout name can only come from the third keymap, which shows that the refused ones did not
  // stop the client from taking a later one.
  EXPECT_EQ(client->keyboard_layout()->name(), "English (US)");
  // The client kept the same keyboard object throughout and did not ask for a new one after a
  // refusal.
  EXPECT_EQ((*fake)->record().keyboards, 1);
}

// The connection's trace flag is on for exactly "client" or "1"; another value ("1x", which the
// library itself may take) leaves it off, and the environment is never changed.
TEST(WaylandFakeCompositor, OnlyAnExactDebugValueTurnsTheProtocolTraceOn) {
  halvo::testing::FakeCompositorOptions options;
  options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7}};
  for (const char* value : {"1x", "client", "1", "client,server"}) {
    // Each value gets a compositor of its own, because the variable matters when the connection is
    // made and each connection uses up one socket.
    auto fake = FakeCompositor::start(options);
    ASSERT_TRUE(fake) << fake.error().describe();
    ::setenv("WAYLAND_DEBUG", value, 1);
    ::testing::internal::CaptureStderr();
    // Standard error is captured around the connection because the protocol trace is written there
    // and would otherwise fill the test's output.
    auto client = connect_to(**fake);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(std::getenv("WAYLAND_DEBUG"), value);
    ::unsetenv("WAYLAND_DEBUG");
    // Checked after the variable has been unset, so that a failure here does not leave tracing on
    // for the tests that follow.
    ASSERT_TRUE(client) << value;
    // As a string view the value is compared by content; two char pointers compared with == would
    // compare addresses.
    const std::string_view text(value);
    // "client,server" has to leave the flag off as well: containing the word "client" is not
    // enough, the whole value must match.
    EXPECT_EQ(client->state()->connection->debug, text == "client" || text == "1") << value;
  }
}

}  // namespace fake_compositor_test
}  // namespace
}  // namespace glaze::wayland

namespace glaze::wayland {
namespace {
namespace fake_compositor_test {

// Marked and inserted text, as a text view would keep them.
struct TextView final : PlatformInputHandler {
  std::string text;
  // Empty when nothing is marked. Otherwise it is the span of the pre-edit text, which the next
  // pre-edit or commit replaces.
  std::optional<Utf16Range> marked;
  InputOwnerIdentity owner_identity() const override { return {}; }
  std::optional<InputSelection> selected_range(bool) override { return std::nullopt; }
  std::optional<Utf16Range> marked_range() override { return marked; }
  void replace_range(std::optional<Utf16Range> range, const std::string& t) override {
    // An explicit range goes first, then the marked text, and with neither the new text is
    // appended. The mark is cleared only after the insert, which still needs its start. With "ni"
    // marked as 0 to 2, a commit erases both letters, inserts at 0 and leaves no mark.
    if (range) text.erase(range->start, range->end - range->start);
    else if (marked) text.erase(marked->start, marked->end - marked->start);
    text.insert(range ? range->start : (marked ? marked->start : text.size()), t);
    marked.reset();
  }
  void replace_and_mark_range(std::optional<Utf16Range>, const std::string& t, std::optional<Utf16Range>) override {
    // A new pre-edit starts where the old one did, so successive ones replace each other instead
    // of piling up. The end is counted in bytes, which equals UTF-16 units for the ASCII text "ni"
    // used here.
    std::size_t start = marked ? marked->start : text.size();
    if (marked) text.erase(marked->start, marked->end - marked->start);
    text.insert(start, t);
    marked = Utf16Range{start, start + t.size()};
  }
  void unmark() override { marked.reset(); }
  std::optional<Bounds<float>> bounds_of_range(Utf16Range range) override {
    // The position depends on the range's start, at 8 units per character: start 0 gives x 10, y
    // 20 and a size of 1 by 16. The expected rectangle request is made of these same four numbers.
    return Bounds<float>{{10.0f + static_cast<float>(range.start) * 8, 20}, {1, 16}};
  }
};

// Pointer, keyboard focus and input-method events on a configured window of the scripted
// compositor reach the window as the framework's events and edits.
TEST(WaylandFakeCompositor, PointerAndInputMethodEventsReachTheWindow) {
  halvo::testing::FakeCompositorOptions options;
  options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7},
                     {"zwp_text_input_manager_v3", 1}};
  // Pointer bit 1 plus keyboard bit 2, as the test needs both kinds of focus.
  options.seat_capabilities = 3;
  std::string keymap = FakeCompositor::us_keymap();
  options.keymaps = {{keymap, static_cast<std::uint32_t>(keymap.size())}};
  auto fake = FakeCompositor::start(options);
  ASSERT_TRUE(fake) << fake.error().describe();
  auto client = connect_to(**fake);
  ASSERT_TRUE(client);
  WindowOptions window_options;
  window_options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  AnyWindowHandle handle;
  handle.window_id.index = 1;
  auto opened = client->open_window(handle, window_options);
  ASSERT_TRUE(opened) << opened.error().describe();
  auto* window = opened->get();
  auto view = std::make_unique<TextView>();
  // Taken before the view is moved into the window, which owns it from then on. The pointer is
  // good for as long as the window keeps this input handler.
  TextView* text = view.get();
  window->set_input_handler(std::move(view));
  std::vector<InputEvent> events;
  window->on_input([&](const InputEvent& event) -> std::optional<DispatchEventResult> {
    events.push_back(event);
    return DispatchEventResult{};
  });
  window->on_request_frame([](RequestFrameOptions) {});
  ASSERT_TRUE(client->pump_until([&] { return (*fake)->record().acked_configures > 0; }, 20s));
  // The compositor's size wins over the 300 by 200 that was asked for.
  EXPECT_EQ(window->content_size(), (Size<float>{400, 300}));

  (*fake)->run([](halvo::testing::FakeObjects& o) {
    auto* pointer = static_cast<wl_resource*>(o.pointer);
    auto* keyboard = static_cast<wl_resource*>(o.keyboard);
    auto* surface = static_cast<wl_resource*>(o.surface);
    wl_pointer_send_enter(pointer, o.next_serial++, surface, wl_fixed_from_int(20), wl_fixed_from_int(30));
    // The array of held keys is empty: no key was down when the focus arrived.
    wl_array keys;
    wl_array_init(&keys);
    wl_keyboard_send_enter(keyboard, o.next_serial++, surface, &keys);
    wl_array_release(&keys);
    // Both presses have time 0 and the same position, so they fall within any double-click
    // interval and the second one counts as click 2.
    for (int press = 0; press < 2; ++press) {
      wl_pointer_send_button(pointer, o.next_serial++, 0, 0x110, WL_POINTER_BUTTON_STATE_PRESSED);
      wl_pointer_send_button(pointer, o.next_serial++, 0, 0x110, WL_POINTER_BUTTON_STATE_RELEASED);
    }
    wl_pointer_send_button(pointer, o.next_serial++, 0, 0x117, WL_POINTER_BUTTON_STATE_PRESSED);
    // The source, the distance and the wheel step describe one scroll. They are gathered until the
    // frame event closes the group, so leaving out the frame would leave the scroll undelivered.
    wl_pointer_send_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    wl_pointer_send_axis(pointer, 0, WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(10));
    wl_pointer_send_axis_discrete(pointer, WL_POINTER_AXIS_VERTICAL_SCROLL, 1);
    wl_pointer_send_frame(pointer);
  });
  auto downs = [&] {
    std::vector<MouseDownEvent> found;
    for (const auto& e : events)
      if (const auto* d = std::get_if<MouseDownEvent>(&e)) found.push_back(*d);
    return found;
  };
  auto scrolls = [&] {
    std::vector<ScrollWheelEvent> found;
    for (const auto& e : events)
      if (const auto* s = std::get_if<ScrollWheelEvent>(&e)) found.push_back(*s);
    return found;
  };
  // The scroll is sent last on the pointer, so once it has arrived the button events before it
  // have been handled too.
  ASSERT_TRUE(client->pump_until([&] { return !scrolls().empty(); }, 10s));
  auto presses = downs();
  ASSERT_EQ(presses.size(), 2u);  // the unmapped button 0x117 is dropped
  EXPECT_EQ(presses[0].click_count, 1u);
  EXPECT_EQ(presses[1].click_count, 2u);
  EXPECT_TRUE(presses[0].first_mouse) << "the first press after keyboard focus entered";
  EXPECT_FALSE(presses[1].first_mouse);
  EXPECT_EQ(presses[0].position, (Point<float>{20, 30}));
  // One wheel step becomes three lines, with the sign turned round: Wayland's positive vertical
  // axis means scrolling down, which the framework expresses as a negative delta.
  EXPECT_EQ(scrolls()[0].delta, (ScrollDelta{ScrollDelta::Kind::Lines, {0, -3}}));
  EXPECT_TRUE(window->is_active());

  // The input method: pre-edit shown as marked text at done, then committed.
  (*fake)->run([](halvo::testing::FakeObjects& o) {
    auto* text_input = static_cast<wl_resource*>(o.text_input);
    // The text input needs an enter of its own; keyboard focus on the surface does not stand in
    // for it.
    zwp_text_input_v3_send_enter(text_input, static_cast<wl_resource*>(o.surface));
    // The text is ASCII, so the cursor at byte 2 is its end. Pre-edit and commit events are
    // pending state that takes effect at the done event.
    zwp_text_input_v3_send_preedit_string(text_input, "ni", 2, 2);
    zwp_text_input_v3_send_done(text_input, 1);
  });
  ASSERT_TRUE(client->pump_until([&] { return text->marked.has_value(); }, 10s));
  EXPECT_EQ(text->text, "ni");
  (*fake)->run([](halvo::testing::FakeObjects& o) {
    auto* text_input = static_cast<wl_resource*>(o.text_input);
    // A single character of three bytes in UTF-8. It replaces the marked "ni" rather than
    // following it, which the comparison of the whole text shows.
    zwp_text_input_v3_send_commit_string(text_input, "\xe4\xbd\xa0");
    zwp_text_input_v3_send_done(text_input, 2);
  });
  ASSERT_TRUE(client->pump_until([&] { return text->text == "\xe4\xbd\xa0"; }, 10s)) << text->text;
  // A mark left over here would make the next input overwrite the committed character.
  EXPECT_FALSE(text->marked);
  auto requests = (*fake)->record().text_input_requests;
  // Guards the indexing below. The order matters as well: the protocol resets the state on enable,
  // so a content type sent before it would be lost.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], "enable");
  EXPECT_EQ(requests[1], "content_type");
  // The candidate window goes to the start of the marked text.
  EXPECT_NE(std::find(requests.begin(), requests.end(), "rectangle 10 20 1 16"), requests.end());
}

}  // namespace fake_compositor_test
}  // namespace
}  // namespace glaze::wayland

namespace glaze::wayland {
namespace {
namespace fake_compositor_test {

void send_configure(halvo::testing::FakeObjects& o, std::int32_t width, std::int32_t height,
                    std::vector<std::uint32_t> states) {
  wl_array array;
  wl_array_init(&array);
  // wl_array_add grows the array and returns the address of the new room, into which the state is
  // written. An empty list gives a plain floating window.
  for (std::uint32_t state : states) *static_cast<std::uint32_t*>(wl_array_add(&array, sizeof state)) = state;
  xdg_toplevel_send_configure(static_cast<wl_resource*>(o.toplevel), width, height, &array);
  wl_array_release(&array);
  // The toplevel event just describes the new size and states. The xdg_surface configure ends the
  // sequence and carries the serial to acknowledge, so it has to come last.
  xdg_surface_send_configure(static_cast<wl_resource*>(o.xdg_surface), o.next_serial++);
}

// The minimum outer frame becomes a content-size hint that follows the inset and the tiling; a
// windowed configure grows the surface by the inset; a close request can be declined.
TEST(WaylandFakeCompositor, MinimumFrameFollowsInsetAndTilingAndCloseCanBeDeclined) {
  halvo::testing::FakeCompositorOptions options;
  options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7}};
  options.seat_capabilities = 0;
  auto fake = FakeCompositor::start(options);
  ASSERT_TRUE(fake) << fake.error().describe();
  auto client = connect_to(**fake);
  ASSERT_TRUE(client);
  WindowOptions window_options;
  window_options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  AnyWindowHandle handle;
  handle.window_id.index = 1;
  auto opened = client->open_window(handle, window_options);
  ASSERT_TRUE(opened);
  auto* window = opened->get();
  int asked = 0, closed = 0;
  // The first request is declined because asked becomes 1, and the second is granted because it
  // becomes 2.
  window->on_should_close([&] { return ++asked > 1; });
  window->on_close([&] { ++closed; });
  window->on_request_frame([](RequestFrameOptions) {});
  ASSERT_TRUE(client->pump_until([&] { return (*fake)->record().acked_configures > 0; }, 20s));

  window->set_client_inset(10);
  // 400 by 300 is the outer frame without the shadow inset. The size sent to the compositor is
  // computed from it, and again whenever the inset or the tiling changes.
  auto applied = window->apply_native_minimum_size(400, 300);
  ASSERT_TRUE(applied) << applied.error().describe();
  // With an inset of 10 on each side, 20 units go to the inset, so a frame of 15 leaves nothing
  // for content and is refused with the fixed message. The earlier minimum stays in force.
  EXPECT_EQ(window->apply_native_minimum_size(15, 15).error().message, kMinimumDimensions);
  (*fake)->run([](halvo::testing::FakeObjects& o) { send_configure(o, 800, 600, {}); });
  // A floating window adds the inset on both sides: 800 + 20 and 600 + 20.
  ASSERT_TRUE(client->pump_until([&] { return window->content_size() == Size<float>{820, 620}; }, 10s));
  // The inner bounds take the inset off again, so they start at 10, 10 and have the size the
  // compositor configured.
  EXPECT_EQ(window->inner_window_bounds().bounds, (Bounds<float>{{10, 10}, {800, 600}}));
  (*fake)->run([](halvo::testing::FakeObjects& o) { send_configure(o, 800, 600, {5, 6}); });  // tiled left and right
  ASSERT_TRUE(client->pump_until([&] { return (*fake)->record().min_sizes.size() >= 2; }, 10s));
  // Floating, the hint is 400 - 20 by 300 - 20. Tiled left and right, the horizontal inset falls
  // away and the width goes back to 400 while the height stays 280. Exactly two entries also show
  // that the refused 15 by 15 was never sent.
  EXPECT_EQ((*fake)->record().min_sizes, (std::vector<std::pair<std::int32_t, std::int32_t>>{{380, 280}, {400, 280}}));
  // The surface follows the same rule: no inset on the tiled sides gives width 800, while top and
  // bottom still add 20.
  EXPECT_EQ(window->content_size(), (Size<float>{800, 620}));
  EXPECT_TRUE(window->observed_minimum_frame());

  (*fake)->run([](halvo::testing::FakeObjects& o) { xdg_toplevel_send_close(static_cast<wl_resource*>(o.toplevel)); });
  // Waits for the question rather than the answer, so the zero below is read after the refusal has
  // been given.
  ASSERT_TRUE(client->pump_until([&] { return asked == 1; }, 10s));
  EXPECT_EQ(closed, 0);
  (*fake)->run([](halvo::testing::FakeObjects& o) { xdg_toplevel_send_close(static_cast<wl_resource*>(o.toplevel)); });
  ASSERT_TRUE(client->pump_until([&] { return closed == 1; }, 10s));
}

}  // namespace fake_compositor_test
}  // namespace
}  // namespace glaze::wayland

namespace glaze::wayland {
namespace {
namespace fake_compositor_test {

// Without the cursor-shape global a style is a theme cursor on the client's cursor surface,
// with the pointer-enter serial; the hidden style clears the cursor; a repeated style sends
// nothing.
TEST(WaylandFakeCompositor, ThemeCursorsWithoutTheShapeProtocol) {
  halvo::testing::FakeCompositorOptions options;
  // The list has no cursor-shape manager, which is what sends the client down the theme path.
  options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7}};
  options.seat_capabilities = 1;
  auto fake = FakeCompositor::start(options);
  ASSERT_TRUE(fake) << fake.error().describe();
  auto client = connect_to(**fake);
  ASSERT_TRUE(client);
  WindowOptions window_options;
  window_options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  AnyWindowHandle handle;
  handle.window_id.index = 1;
  auto opened = client->open_window(handle, window_options);
  ASSERT_TRUE(opened);
  bool hovered = false;
  (*opened)->on_hover_status_change([&](bool h) { hovered = h; });
  (*opened)->on_request_frame([](RequestFrameOptions) {});
  ASSERT_TRUE(client->pump_until([&] { return (*fake)->record().acked_configures > 0; }, 20s));
  (*fake)->run([](halvo::testing::FakeObjects& o) {
    // A fixed serial for the enter, so that the requests below can be shown to carry this one and
    // no other.
    wl_pointer_send_enter(static_cast<wl_resource*>(o.pointer), 777, static_cast<wl_resource*>(o.surface),
                          wl_fixed_from_int(5), wl_fixed_from_int(5));
  });
  // The hover callback tells that the enter has been handled. A style set earlier would have no
  // enter serial to go with it.
  ASSERT_TRUE(client->pump_until([&] { return hovered; }, 10s));
  ASSERT_TRUE(client->state()->cursor.theme) << "libwayland-cursor loads a theme (its built-in one at the least)";
  client->set_cursor_style(CursorStyle::IBeam);
  client->set_cursor_style(CursorStyle::IBeam);
  client->set_cursor_style(CursorStyle::None);
  ASSERT_TRUE(client->pump_until([&] { return (*fake)->record().set_cursor.size() >= 2; }, 10s));
  auto requests = (*fake)->record().set_cursor;
  // Three calls give two requests, as the second IBeam changes nothing.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].serial, 777u);
  EXPECT_TRUE(requests[0].surface);
  EXPECT_EQ(requests[1].serial, 777u);
  // A request without a surface is how the protocol hides the pointer, and it still needs the
  // serial of the enter.
  EXPECT_FALSE(requests[1].surface);
}

}  // namespace fake_compositor_test
}  // namespace
}  // namespace glaze::wayland

namespace glaze::wayland {
namespace {
namespace fake_compositor_test {

// A client with one configured window that has keyboard focus, on a compositor with `options`.
struct FocusedClient {
  // Declared in this order so that the window is destroyed first, then the client, and the
  // compositor last.
  std::unique_ptr<FakeCompositor> fake;
  std::shared_ptr<WaylandClient> client;
  std::unique_ptr<PlatformWindow> window;
};

// Returns whatever was reached when a step fails, so callers check both client and window. The
// keymap is filled in here; the seat's capabilities come from the options and have to include a
// keyboard, or the waits below run out.
FocusedClient focused_client(halvo::testing::FakeCompositorOptions options) {
  FocusedClient out;
  std::string keymap = FakeCompositor::us_keymap();
  options.keymaps = {{keymap, static_cast<std::uint32_t>(keymap.size())}};
  auto fake = FakeCompositor::start(options);
  EXPECT_TRUE(fake) << fake.error().describe();
  if (!fake) return out;
  out.fake = std::move(*fake);
  out.client = connect_to(*out.fake);
  if (!out.client) return out;
  WindowOptions window_options;
  window_options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  AnyWindowHandle handle;
  handle.window_id.index = 1;
  auto opened = out.client->open_window(handle, window_options);
  EXPECT_TRUE(opened) << opened.error().describe();
  if (!opened) return out;
  out.window = std::move(*opened);
  out.window->on_request_frame([](RequestFrameOptions) {});
  auto& client = *out.client;
  EXPECT_TRUE(client.pump_until([&] { return out.fake->record().acked_configures > 0; }, 20s));
  // The enter below is sent on the client's keyboard object, which exists only after the client
  // has asked for it.
  EXPECT_TRUE(client.pump_until([&] { return out.fake->record().keyboards > 0; }, 10s));
  out.fake->run([](halvo::testing::FakeObjects& o) {
    wl_array keys;
    wl_array_init(&keys);
    wl_keyboard_send_enter(static_cast<wl_resource*>(o.keyboard), o.next_serial++, static_cast<wl_resource*>(o.surface), &keys);
    wl_array_release(&keys);
  });
  // The focused window is held weakly, so lock() is how to ask whether one is set and still alive.
  EXPECT_TRUE(client.pump_until([&] { return client.state()->keyboard_focused_window.lock() != nullptr; }, 10s));
  return out;
}

// Waits, without running the client's loop, for a parent on its way: the export's own thread
// receives the handle.
desktop::PromptParent awaited_parent(desktop::PendingParent& pending) {
  std::optional<halvo::Result<desktop::PromptParent>> out;
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    // An empty result means the parent is still on its way, so the poll goes on until there is
    // either a parent or an error.
    out = pending.try_receive();
    return out.has_value();
  }));
  // A timeout and an error both come back as an empty parent, with no identifier and no hold.
  if (!out || !*out) return {};
  // Moved out because the hold owns the export: it ends when its owner lets go of it.
  return std::move(**out);
}

// A portal dialog names the focused window by an export made for that dialog: nothing is
// exported before a prompt asks, each prompt gets its own handle, and the export ends when the
// prompt lets go of it.
TEST(WaylandFakeCompositor, EachPortalDialogExportsTheFocusedWindowAndWaitsForItsHandle) {
  halvo::testing::FakeCompositorOptions options;
  options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7}, {"zxdg_exporter_v2", 1}};
  auto setup = focused_client(options);
  ASSERT_TRUE(setup.client && setup.window);
  EXPECT_TRUE(setup.fake->record().exported_handles.empty()) << "a window is exported only for a dialog";

  auto pending = export_focused_window(*setup.client->state());
  auto first = awaited_parent(pending);
  // "wayland:" is the prefix by which a portal tells a Wayland handle from an X11 one. What
  // follows it is the handle the compositor sent.
  EXPECT_EQ(first.identifier, "wayland:exported-1");
  EXPECT_NE(first.hold, nullptr);
  // The same window is exported a second time while the first export still lives, and gets a
  // handle of its own instead of sharing the first.
  auto second_pending = export_focused_window(*setup.client->state());
  auto second = awaited_parent(second_pending);
  EXPECT_EQ(second.identifier, "wayland:exported-2");
  EXPECT_EQ(setup.fake->record().exports_destroyed, 0) << "an export lives while its dialog is open";

  // Dropping the holds is all a dialog does to end its exports. The compositor sees the destroy
  // requests without the client's loop being run.
  first.hold.reset();
  second.hold.reset();
  EXPECT_TRUE(halvo::testing::wait_for([&] { return setup.fake->record().exports_destroyed == 2; }))
      << setup.fake->record().exports_destroyed;
  // The export's thread read from the same connection; the client's own events still reach it.
  setup.fake->run([](halvo::testing::FakeObjects& o) {
    // A keyboard event belongs to the client's own dispatch, so it would go missing if the
    // export's thread had swallowed events that were not meant for it.
    wl_keyboard_send_leave(static_cast<wl_resource*>(o.keyboard), o.next_serial++, static_cast<wl_resource*>(o.surface));
  });
  EXPECT_TRUE(setup.client->pump_until(
      [&] { return setup.client->state()->keyboard_focused_window.lock() == nullptr; }, 10s));
}

// The dialog goes without a parent when no window has focus, when the compositor offers no
// exporter, and when the compositor answers the round trip after the export without a handle;
// a handle-less export is given up.
TEST(WaylandFakeCompositor, ADialogWithoutAnExportedHandleHasNoParent) {
  struct Case {
    // The three flags switch off one condition per row, and destroyed is the number of exports the
    // client must have ended: 1 just where an export was actually made.
    const char* name;
    bool exporter;
    bool handles;
    bool focused;
    int destroyed;
  };
  for (const Case& c : {Case{"no focus", true, true, false, 0}, Case{"no exporter", false, true, true, 0},
                        Case{"no handle", true, false, true, 1}}) {
    SCOPED_TRACE(c.name);
    halvo::testing::FakeCompositorOptions options;
    options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7}};
    if (c.exporter) options.globals.push_back({"zxdg_exporter_v2", 1});
    // With this off the exporter global is still there and accepts the request, but no handle
    // event follows.
    options.send_export_handles = c.handles;
    auto setup = focused_client(options);
    ASSERT_TRUE(setup.client && setup.window);
    // Cleared directly in the client's state, because the helper has already given the window
    // focus.
    if (!c.focused) setup.client->state()->keyboard_focused_window.reset();
    auto pending = export_focused_window(*setup.client->state());
    auto parent = awaited_parent(pending);
    // All three rows end in the same empty parent, so a dialog needs no separate handling for the
    // reason.
    EXPECT_EQ(parent.identifier, "");
    EXPECT_EQ(parent.hold, nullptr);
    EXPECT_TRUE(halvo::testing::wait_for([&] { return setup.fake->record().exports_destroyed == c.destroyed; }));
    EXPECT_TRUE(setup.fake->record().exported_handles.empty());
  }
}

// The platform's file prompt through the portal: the request goes out only once the export's
// handle has arrived, while the main loop runs on, and names the window by it; a handle that
// never comes leaves the dialog without a parent.
TEST(WaylandFakeCompositor, AFilePromptAsksThePortalOnceTheHandleHasArrived) {
  for (bool handles : {true, false}) {
    SCOPED_TRACE(handles ? "handle sent" : "handle held back");
    halvo::testing::FakeCompositorOptions options;
    options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7}, {"zxdg_exporter_v2", 1}};
    options.send_export_handles = handles;
    auto setup = focused_client(options);
    ASSERT_TRUE(setup.client && setup.window);
    // A bus of its own for each pass, so the portal's call log starts empty and the count of calls
    // below is exact.
    halvo::testing::SessionBus bus;
    ASSERT_TRUE(bus.running());
    // Response code 1 is the portal's answer for a dialog the user cancelled.
    desktop::testing::PortalStandIn portal(bus, R"({"interfaces": ["FileChooser"], "responses": {"OpenFile": {"code": 1}}})");
    ASSERT_TRUE(portal.started());
    PathPromptOptions prompt;
    // Asking for directories is what turns the dialog's title into "Open Folder", the text looked
    // for in the recorded call.
    prompt.directories = true;
    // Three layers: the outer optional is empty until the prompt has answered, the result holds an
    // error if the portal failed, and the inner optional is empty when the user cancelled. It is
    // shared so that the detached coroutine can still write to it whatever happens to this scope.
    auto answer = std::make_shared<std::optional<halvo::Result<std::optional<std::vector<std::filesystem::path>>>>>();
    setup.client->foreground_executor()
        .spawn([answer, task = setup.client->prompt_for_paths(prompt)]() mutable -> Future<void> {
          answer->emplace(co_await std::move(task));
        })
        .detach();
    // The client's loop has to run here, since both the portal exchange and the coroutine's
    // continuation depend on it.
    ASSERT_TRUE(setup.client->pump_until([&] { return answer->has_value(); }, 30s));
    ASSERT_TRUE(**answer) << (*answer)->error().describe();
    // A cancel is a success without paths, not an error, so the result is checked first and the
    // missing value second.
    EXPECT_FALSE((**answer)->has_value()) << "the stand-in cancels";
    auto calls = portal.calls();
    // Exactly one call rules out a request sent early without a parent and repeated once the
    // handle was there.
    ASSERT_EQ(calls.size(), 1u);
    const std::string expected = handles ? R"("args": ["wayland:exported-1", "Open Folder")" : R"("args": ["", "Open Folder")";
    EXPECT_NE(calls[0].find(expected), std::string::npos) << calls[0];
    // One export ends in both passes: the one whose handle was used and the one that never
    // received a handle.
    EXPECT_TRUE(setup.client->pump_until([&] { return setup.fake->record().exports_destroyed == 1; }, 10s))
        << "the export ends with its dialog";
  }
}

}  // namespace fake_compositor_test
}  // namespace
}  // namespace glaze::wayland
