// The appearance the running program draws with, read back from the X server: `halvo-glaze` on
// Xvfb with a stand-in desktop portal on a private session bus. The default "system" choice
// follows the desktop's colour scheme, also when the desktop switches while the window is open;
// a saved choice in preferences.json wins over the desktop after a restart.

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/records/preferences_record.h"
#include "platform/settings/settings.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::workspace {
namespace {
namespace workspace_appearance_x11_test {

using namespace std::chrono_literals;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// Enough pixels of one colour to be the window card's fill, not an antialiased edge.
inline constexpr std::size_t kFillPixels = 2000;

struct Rgb {
  int r, g, b;
};
// The light palette's base grey 0.97 and the dark palette's near-black with its faint blue.
inline constexpr Rgb kLightBase{247, 247, 247};
inline constexpr Rgb kDarkBase{10, 10, 12};

class WorkspaceAppearance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running());
    ASSERT_EQ(::mkdir((dir / "state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "xdg-run").c_str(), 0700), 0);
    // The desktop prefers dark at first.
    const auto answers = dir.write(
        "answers.json", R"({"interfaces": ["Settings"],
                            "settings": {"org.freedesktop.appearance": {"color-scheme": ["u", 1]}}})");
    ASSERT_TRUE(bus.start_service("/usr/bin/python3", {HALVO_PORTAL_STAND_IN, answers}, "org.freedesktop.portal.Desktop"));
    c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
  }
  void TearDown() override {
    if (runner.joinable()) quit();
    if (c) xcb_disconnect(c);
  }

  void start() {
    window.reset();
    ended = false;
    halvo::testing::ProgramOptions options;
    options.args = {"--state-directory", dir / "state", "--mode", "chat"};
    options.env = {{"DISPLAY", xvfb.display()},
                   {"HOME", dir.path()},
                   {"XDG_CACHE_HOME", dir / "cache"},
                   {"XDG_RUNTIME_DIR", dir / "xdg-run"},
                   {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                   {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"HYPRLAND_INSTANCE_SIGNATURE", std::nullopt},
                   {"KIV_HEADLESS", std::nullopt}};
    options.deadline = 120s;
    runner = std::thread([this, options] {
      run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
      ended = true;
    });
    halvo::testing::wait_for(
        [&] {
          auto found = halvo::testing::run_program(
              "/usr/bin/xdotool", {.args = {"search", "--onlyvisible", "--class", "com.halvo.glaze.dev"},
                                   .env = {{"DISPLAY", xvfb.display()}}});
          if (found.out.empty()) return ended.load();
          window = found.out.substr(0, found.out.find('\n'));
          return true;
        },
        60s);
    ASSERT_TRUE(window.has_value()) << run.err;
    // Keys typed before the window's first frame are dropped: it is used once it drew.
    halvo::testing::wait_for([&] { return ended.load() || halvo::testing::window_drawn(std::stoul(*window)); }, 60s);
  }
  void quit() {
    if (window)
      halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", *window, "key", "ctrl+q"},
                                                       .env = {{"DISPLAY", xvfb.display()}}});
    if (!halvo::testing::wait_for([&] { return ended.load(); }, 30s) && window)
      halvo::testing::send_window_delete(static_cast<std::uint32_t>(std::stoul(*window)));
    runner.join();
  }

  // How many of the window's pixels have `colour` (within one step per channel).
  std::size_t pixels_of(Rgb colour) {
    const auto id = static_cast<xcb_window_t>(std::stoul(*window));
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!geometry) return 0;
    const std::uint16_t w = geometry->width, h = geometry->height;
    std::free(geometry);
    auto* image = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, w, h, ~0u), nullptr);
    if (!image) return 0;
    std::size_t count = 0;
    if (static_cast<std::size_t>(xcb_get_image_data_length(image)) >= std::size_t{w} * h * 4) {
      const std::uint8_t* data = xcb_get_image_data(image);
      for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        const std::uint8_t* p = &data[i * 4];  // blue, green, red
        if (std::abs(p[2] - colour.r) <= 1 && std::abs(p[1] - colour.g) <= 1 && std::abs(p[0] - colour.b) <= 1) ++count;
      }
    }
    std::free(image);
    return count;
  }
  bool shows(Rgb colour) {
    return halvo::testing::wait_for([&] { return pixels_of(colour) >= kFillPixels; }, 30s, 100ms);
  }

  void desktop_prefers(std::uint32_t scheme) {
    auto sent = halvo::testing::run_program(
        "dbus-send", {.args = {"--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                               "/org/freedesktop/portal/desktop", "org.halvo.PortalStandIn.ChangeSetting",
                               "string:org.freedesktop.appearance", "string:color-scheme",
                               "variant:uint32:" + std::to_string(scheme)},
                      .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}});
    ASSERT_EQ(sent.exit_code, 0) << sent.err;
  }

  void save_appearance(records::Appearance appearance) {
    const std::string settings = dir / "state/Settings";
    ::mkdir(settings.c_str(), 0700);
    records::Preferences preferences = settings::default_preferences();
    preferences.appearance = appearance;
    auto encoded = records::encode_preferences(preferences);
    ASSERT_TRUE(encoded.has_value());
    std::ofstream(settings + "/preferences.json", std::ios::binary | std::ios::trunc) << *encoded;
    ASSERT_EQ(::chmod((settings + "/preferences.json").c_str(), 0600), 0);
  }

  const halvo::testing::XvfbServer& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
  std::thread runner;
  std::atomic<bool> ended{false};
  halvo::testing::ProgramRun run;
  std::optional<std::string> window;
  xcb_connection_t* c = nullptr;
};

TEST_F(WorkspaceAppearance, SystemFollowsTheDesktopAndASavedChoiceWinsAfterARestart) {
  // No preferences file: the default "system" takes the desktop's dark scheme.
  start();
  EXPECT_TRUE(shows(kDarkBase)) << run.err;
  EXPECT_LT(pixels_of(kLightBase), kFillPixels);

  // The desktop switches to light while the window is open.
  desktop_prefers(2);
  EXPECT_TRUE(shows(kLightBase)) << run.err;
  EXPECT_LT(pixels_of(kDarkBase), kFillPixels);
  quit();

  // "light" saved while the desktop prefers dark again: the saved choice is drawn from the start.
  desktop_prefers(1);
  save_appearance(records::Appearance::light);
  start();
  EXPECT_TRUE(shows(kLightBase)) << run.err;
  EXPECT_LT(pixels_of(kDarkBase), kFillPixels);
  quit();
}

}  // namespace workspace_appearance_x11_test
}  // namespace
}  // namespace halvo::workspace
