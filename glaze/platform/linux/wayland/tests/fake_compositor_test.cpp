// The client against the scripted compositor: globals announced above what the generated code
// knows, two seats, broken keymaps before a good one, a scaled output and the cursor shape.

#include <gtest/gtest.h>

#include <cstdlib>

#include "glaze/platform/linux/wayland/client.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/display.h"
#include "testing/wayland_fake/fake_compositor.h"

namespace glaze::wayland {
namespace {

using namespace std::chrono_literals;
using halvo::testing::FakeCompositor;

std::shared_ptr<WaylandClient> connect_to(FakeCompositor& fake) {
  ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  auto fd = fake.take_client_socket();
  ::setenv("WAYLAND_SOCKET", std::to_string(fd.release()).c_str(), 1);
  auto client = WaylandClient::create();
  EXPECT_EQ(std::getenv("WAYLAND_SOCKET"), nullptr) << "the descriptor is taken out of the environment";
  ::unsetenv("WAYLAND_SOCKET");
  EXPECT_TRUE(client) << client.error().describe();
  return client ? *client : nullptr;
}

std::uint32_t bound_version(const halvo::testing::FakeRecord& record, const std::string& interface) {
  std::uint32_t version = 0;
  for (const auto& [name, v] : record.binds)
    if (name == interface) version = v;
  return version;
}

TEST(WaylandFakeCompositor, VersionsAboveTheGeneratedCodeAreBoundAtWhatItKnows) {
  halvo::testing::FakeCompositorOptions options;
  options.globals = {{"wl_compositor", 7}, {"wl_shm", 1},  {"xdg_wm_base", 6}, {"wl_seat", 10},
                     {"wl_seat", 9},       {"wl_output", 4}, {"wp_cursor_shape_manager_v1", 1}};
  options.seat_capabilities = 1;
  auto fake = FakeCompositor::start(options);
  ASSERT_TRUE(fake) << fake.error().describe();
  auto client = connect_to(**fake);
  ASSERT_TRUE(client);
  // Two seats, the output, and the compositor, shm, shell and cursor-shape manager.
  ASSERT_TRUE(client->pump_until([&] { return (*fake)->record().binds.size() >= 7; }, 10s));
  auto record = (*fake)->record();
  // Debian 12's XML knows wl_compositor 5, xdg_wm_base 5 and wl_seat 8.
  EXPECT_EQ(bound_version(record, "wl_compositor"), 5u);
  EXPECT_EQ(bound_version(record, "xdg_wm_base"), 5u);
  EXPECT_EQ(bound_version(record, "wl_seat"), 8u);
  int seats = 0;
  for (const auto& [name, v] : record.binds) seats += name == "wl_seat";
  EXPECT_EQ(seats, 2);
  EXPECT_EQ(bound_version(record, "wl_data_device_manager"), 0u);
  EXPECT_EQ(client->state()->globals.data_device_manager, nullptr);

  // The output at (3840, 0), 3840 x 2160 device pixels at scale 2.
  ASSERT_TRUE(client->pump_until([&] { return !client->state()->outputs.empty(); }, 10s));
  auto displays = client->displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0]->bounds(), (Bounds<float>{{1920, 0}, {1920, 1080}}));
  auto* display = dynamic_cast<WaylandDisplay*>(displays[0].get());
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->stable_identity().error().message, "Wayland display does not have a name");

  // The pointer gets its cursor-shape device, and a style goes out as its shape, once.
  ASSERT_TRUE(client->pump_until([&] { return client->state()->cursor_shape_device != nullptr; }, 10s));
  client->set_cursor_style(CursorStyle::IBeam);
  client->set_cursor_style(CursorStyle::IBeam);
  client->set_cursor_style(CursorStyle::ResizeUpDown);
  client->pump_until([&] { return (*fake)->record().cursor_shapes.size() >= 2; }, 10s);
  EXPECT_EQ((*fake)->record().cursor_shapes, (std::vector<std::uint32_t>{9, 27}));
}

TEST(WaylandFakeCompositor, KeymapsOfSizeZeroOrAboveTheBoundAreRefused) {
  halvo::testing::FakeCompositorOptions options;
  options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7}};
  options.seat_capabilities = 2;
  std::string keymap = FakeCompositor::us_keymap();
  ASSERT_FALSE(keymap.empty());
  options.keymaps = {{"", 0}, {keymap, kMaxKeymapBytes + 1}, {keymap, static_cast<std::uint32_t>(keymap.size())}};
  auto fake = FakeCompositor::start(options);
  ASSERT_TRUE(fake) << fake.error().describe();
  auto client = connect_to(**fake);
  ASSERT_TRUE(client);
  bool changed = false;
  client->on_keyboard_layout_change([&] { changed = true; });
  ASSERT_TRUE(client->pump_until([&] { return changed; }, 10s));
  EXPECT_EQ(client->keyboard_layout()->name(), "English (US)");
  EXPECT_EQ((*fake)->record().keyboards, 1);
}

}  // namespace
}  // namespace glaze::wayland
