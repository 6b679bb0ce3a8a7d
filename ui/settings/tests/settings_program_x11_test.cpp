// Settings as a user meets it in the real program: `halvo-glaze --mode settings` on a private
// Xvfb with Mesa's software Vulkan, driven by xdotool clicks and keys at the places an AT-SPI
// client finds the controls, and read back from the X server (tesseract, pixels). The Terminal
// page saves a scrollback into preferences.json; a hand edit of the file is never overwritten;
// the state receipt holds the saved value; the appearance choice repaints the window; and the
// Chat page sets up an OpenAI-compatible provider whose key lands only in the private credential
// store, so that a chat message gets its streamed reply, also after a restart.

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "foundation/json/value.h"
#include "glaze/renderer/tests/png_image.h"
#include "testing/chat_server/chat_server.h"
#include "testing/focus_walk.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::ui::settings {
namespace {
namespace settings_program_x11_test {

using namespace std::chrono_literals;
using halvo::testing::ChatServer;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
inline constexpr const char* kApiKey = "sk-settings-e2e-7f3a9c";
inline constexpr int kOcrScale = 3;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  int luma() const { return (r * 299 + g * 587 + b * 114) / 1000; }
};

class SettingsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));
    ::mkdir((dir / "state").c_str(), 0700);
    state = dir / "state";
    receipt = dir / "receipt.json";
  }
  void TearDown() override {
    if (runner.joinable()) quit();
    if (c) xcb_disconnect(c);
  }

  void start(const std::string& mode) {
    ended = false;
    halvo::testing::ProgramOptions options;
    options.args = {"--mode", mode, "--state-directory", state};
    options.env = {{"DISPLAY", xvfb.display()},
                   {"HOME", dir.path()},
                   {"XDG_CACHE_HOME", dir / "cache"},
                   {"XDG_DATA_HOME", dir / "data"},
                   {"XDG_RUNTIME_DIR", dir / "run"},
                   {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                   {"HALVO_GLAZE_STATE_RECEIPT", receipt},
                   {"HALVO_GLAZE_REDUCE_MOTION", "1"},
                   {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"KIV_HEADLESS", std::nullopt}};
    options.deadline = 240s;
    runner = std::thread([this, options] {
      run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
      ended = true;
    });
    window.reset();
    halvo::testing::wait_for(
        [&] {
          auto found = xdotool_run({"search", "--onlyvisible", "--class", "com.halvo.glaze.dev"});
          if (found.out.empty()) return ended.load();
          window = found.out.substr(0, found.out.find('\n'));
          return true;
        },
        90s);
    ASSERT_TRUE(window.has_value()) << run.err;
    // Keys typed before the window's first frame are dropped: it is used once it drew.
    halvo::testing::wait_for([&] { return ended.load() || halvo::testing::window_drawn(std::stoul(*window)); }, 60s);
    if (!c) c = xcb_connect(xvfb.display().c_str(), nullptr);
  }
  void quit() {
    if (window && !ended) key({"ctrl+q"});
    if (!halvo::testing::wait_for([&] { return ended.load(); }, 30s) && window) {
      key({"ctrl+q"});
      if (!halvo::testing::wait_for([&] { return ended.load(); }, 10s))
        halvo::testing::send_window_delete(static_cast<std::uint32_t>(std::stoul(*window)));
    }
    runner.join();
  }

  halvo::testing::ProgramRun xdotool_run(std::vector<std::string> args) {
    return halvo::testing::run_program("/usr/bin/xdotool", {.args = std::move(args), .env = {{"DISPLAY", xvfb.display()}}});
  }
  void key(std::vector<std::string> keys) {
    std::vector<std::string> args{"windowfocus", "--sync", *window, "key", "--delay", "60"};
    args.insert(args.end(), keys.begin(), keys.end());
    xdotool_run(args);
  }
  void type(const std::string& text) { xdotool_run({"windowfocus", "--sync", *window, "type", "--delay", "30", text}); }

  // The window's bottom edge on the screen.
  long window_bottom() {
    const auto id = static_cast<xcb_window_t>(std::stoul(*window));
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!geometry) return 0;
    const xcb_window_t root = geometry->root;
    const long height = geometry->height;
    std::free(geometry);
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
    if (!at) return height;
    const long bottom = at->dst_y + height;
    std::free(at);
    return bottom;
  }

  // Clicks the middle of the accessible named `name`, scrolling the page down first while it
  // lies below the window; false when none was found.
  bool click(const std::string& name) {
    auto place = in_view(name);
    if (!place) return false;
    const auto [x, y, w, h] = *place;
    xdotool_run({"mousemove", "--sync", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "1"});
    std::this_thread::sleep_for(150ms);  // the click's frame; every check below waits for its state
    return true;
  }
  // Where the accessible named `name` is, once the page is scrolled so that it lies inside the
  // window: a control below the window's edge is not drawn, and the window refuses a press on
  // it. A notice row that comes on a busy machine moves the page's controls down.
  std::optional<std::array<long, 4>> in_view(const std::string& name) {
    for (int attempt = 0;; ++attempt) {
      auto place = locate(name);
      if (!place) return std::nullopt;
      const auto [x, y, w, h] = *place;
      const long bottom = window_bottom();
      if (y + h / 2 + 8 >= bottom && attempt < 6) {
        xdotool_run({"mousemove", "--sync", std::to_string(x + w / 2), std::to_string(bottom - 120), "click", "--repeat", "5", "5"});
        std::this_thread::sleep_for(300ms);
        continue;
      }
      return place;
    }
  }
  // Where the accessible named `name` is on the screen, read from a tree laid out for the window's
  // present size: a presentation change (Alt+H) resizes the window before the program lays it out
  // again, and the tree between places the controls where nothing is drawn.
  std::optional<std::array<long, 4>> locate(const std::string& name, const std::string& how = "find") {
    auto found = halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_SETTINGS_ATSPI_CLIENT, "halvo-glaze", how, name, "20", *window},
                             .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 40s});
    const auto number = [&](std::string_view field) {
      auto at = found.out.find("\"" + std::string(field) + "\": ");
      return at == std::string::npos ? -1L : std::strtol(found.out.c_str() + at + field.size() + 4, nullptr, 10);
    };
    const long x = number("x"), y = number("y"), w = number("w"), h = number("h");
    if (found.exit_code != 0 || w <= 0 || h <= 0) {
      ADD_FAILURE() << "no accessible named '" << name << "': " << found.out << found.err;
      return std::nullopt;
    }
    return std::array<long, 4>{x, y, w, h};
  }
  // Presses `key` `count` times; after each, the control that took the focus, or none.
  std::vector<std::optional<halvo::testing::FocusedControl>> walk(const std::string& key, int count) {
    return halvo::testing::walk_focus({.display = xvfb.display(), .bus_address = bus.address(),
                                       .window = static_cast<std::uint32_t>(std::stoul(*window)), .key = key,
                                       .count = count});
  }
  // Whether an accessible named `name` is there now (a short look, no failure when absent).
  bool present(const std::string& name) {
    auto found = halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_SETTINGS_ATSPI_CLIENT, "halvo-glaze", "find", name, "3", *window},
                             .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 20s});
    return found.exit_code == 0;
  }
  // Sets the whole text of the field named `name` as a screen reader does, through its editable
  // text, once the page shows the field; false when the field took no text.
  bool write(const std::string& name, const std::string& text) {
    if (!in_view(name)) return false;
    auto set = halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_SETTINGS_ATSPI_CLIENT, "halvo-glaze", "set", name, "20", *window, text},
                             .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 40s});
    EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
    return set.exit_code == 0;
  }
  // Replaces the text of the field named `name`.
  void fill(const std::string& name, const std::string& text) {
    ASSERT_TRUE(click(name));
    key({"ctrl+a", "BackSpace"});
    type(text);
  }

  std::optional<glaze::gpu::testing::RgbaImage> grab() {
    const auto id = static_cast<xcb_window_t>(std::stoul(*window));
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!geometry) return std::nullopt;
    const std::uint16_t w = geometry->width, h = geometry->height;
    std::free(geometry);
    auto* image = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, w, h, ~0u), nullptr);
    if (!image) return std::nullopt;
    std::optional<glaze::gpu::testing::RgbaImage> out;
    if (static_cast<std::size_t>(xcb_get_image_data_length(image)) >= std::size_t{w} * h * 4) {
      out = glaze::gpu::testing::RgbaImage{w, h, {}};
      out->pixels.resize(std::size_t{w} * h * 4);
      const std::uint8_t* data = xcb_get_image_data(image);
      for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        out->pixels[i * 4 + 0] = data[i * 4 + 2];
        out->pixels[i * 4 + 1] = data[i * 4 + 1];
        out->pixels[i * 4 + 2] = data[i * 4 + 0];
        out->pixels[i * 4 + 3] = 255;
      }
    }
    std::free(image);
    return out;
  }
  // The colour near the bottom of the window, inside its rounded corners, where the window
  // shows its background.
  std::optional<Rgb> background() {
    auto shot = grab();
    if (!shot || shot->width < 100 || shot->height < 100) return std::nullopt;
    const std::size_t x = shot->width * 3 / 4, y = shot->height - 40;
    const std::uint8_t* p = &shot->pixels[(y * std::size_t{shot->width} + x) * 4];
    return Rgb{p[0], p[1], p[2]};
  }
  // What tesseract reads in the window (or in its left `share` only): grey, dark text on
  // light, scaled up.
  std::string window_text(const std::string& name, double share = 1.0) {
    auto shot = grab();
    if (!shot) return {};
    if (share < 1.0) {
      const std::size_t keep = std::max<std::size_t>(1, static_cast<std::size_t>(shot->width * share));
      glaze::gpu::testing::RgbaImage left{static_cast<std::uint32_t>(keep), shot->height, {}};
      left.pixels.resize(keep * shot->height * 4);
      for (std::size_t y = 0; y < shot->height; ++y)
        std::copy_n(&shot->pixels[y * shot->width * 4], keep * 4, &left.pixels[y * keep * 4]);
      shot = std::move(left);
    }
    const auto back = background();
    const bool dark_background = back && back->luma() < 128;
    glaze::gpu::testing::RgbaImage scaled{shot->width * kOcrScale, shot->height * kOcrScale, {}};
    scaled.pixels.resize(std::size_t{scaled.width} * scaled.height * 4);
    for (std::size_t y = 0; y < scaled.height; ++y)
      for (std::size_t x = 0; x < scaled.width; ++x) {
        const std::uint8_t* p = &shot->pixels[((y / kOcrScale) * shot->width + x / kOcrScale) * 4];
        auto grey = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
        if (dark_background) grey = static_cast<std::uint8_t>(255 - grey);
        std::uint8_t* q = &scaled.pixels[(y * scaled.width + x) * 4];
        q[0] = q[1] = q[2] = grey;
        q[3] = 255;
      }
    const std::string path = halvo::testing::test_artifact(name + ".png");
    glaze::gpu::testing::write_png(path, scaled);
    return halvo::testing::run_program("/usr/bin/tesseract", {.args = {path, "stdout", "--psm", "3"},
                                                             .env = {{"OMP_THREAD_LIMIT", "1"}},
                                                             .deadline = 30s})
        .out;
  }
  bool window_shows(const std::string& words, const std::string& name, std::chrono::seconds deadline = 30s) {
    return halvo::testing::wait_for([&] { return window_text(name).find(words) != std::string::npos; }, deadline, 200ms);
  }
  std::string export_receipt() {
    std::filesystem::remove(receipt);
    key({"ctrl+shift+e"});
    halvo::testing::wait_for([&] { return !read_file(receipt).empty(); }, 20s);
    return read_file(receipt);
  }
  std::string preferences() { return read_file(state + "/Settings/preferences.json"); }
  // The presses of assistive technology the window has refused so far, as its receipt counts them.
  std::uint64_t refused_presses() {
    auto parsed = json::parse(export_receipt());
    const json::Value* a11y = parsed ? parsed->find("accessibility") : nullptr;
    const json::Value* mailbox = a11y && a11y->is_object() ? a11y->find("mailbox") : nullptr;
    if (!mailbox || !mailbox->is_object()) return 0;
    std::uint64_t sum = 0;
    for (const char* key : {"refused_invalid", "refused_busy", "refused_stale", "refused_pending"})
      if (const json::Value* v = mailbox->find(key); v && v->type() == json::Value::Type::unsigned_integer) sum += v->as_unsigned();
    return sum;
  }

  const halvo::testing::XvfbServer& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
  std::string state, receipt;
  std::thread runner;
  std::atomic<bool> ended{false};
  halvo::testing::ProgramRun run;
  std::optional<std::string> window;
  xcb_connection_t* c = nullptr;
};

TEST_F(SettingsProgram, PreferencesAppearanceAndAChatProviderSetUpInSettingsWorkInTheRunningProgram) {
  ChatServer server;
  std::atomic<int> replies{0};
  std::string authorization;
  server.route("POST", "/v1/chat/completions", [&](const halvo::testing::ServerRequest& request) {
    authorization = request.header("authorization").value_or("");
    ++replies;
    return ChatServer::sse({ChatServer::delta_event("Bright orange kites"), ChatServer::delta_event(" drift over Lisbon"),
                            ChatServer::finish_event("stop"), ChatServer::done_event()});
  });

  start("settings");
  ASSERT_TRUE(window_shows("Settings", "settings-open")) << run.err;

  // The Terminal page: the group by a click, its third tab by the arrow keys.
  ASSERT_TRUE(click("Workspace & Tools"));
  key({"Right", "Right"});
  fill("Terminal scrollback lines", "5000");
  ASSERT_TRUE(click("Save settings"));
  ASSERT_TRUE(halvo::testing::wait_for([&] { return preferences().find("\"terminalScrollback\":5000") != std::string::npos; },
                                       20s))
      << preferences();

  // A hand edit of the file after the save: the next save writes nothing and says why.
  auto edited = halvo::testing::run_program(
      "/usr/bin/python3", {.args = {"-c",
                                    "import json,sys\np=sys.argv[1]\nd=json.load(open(p))\nd['showDock']=not d['showDock']\n"
                                    "open(p,'w').write(json.dumps(d,separators=(',',':')))",
                                    state + "/Settings/preferences.json"}});
  ASSERT_EQ(edited.exit_code, 0) << edited.err;
  const std::string hand_edited = preferences();
  ASSERT_TRUE(click("Save settings"));
  EXPECT_TRUE(window_shows("changed on disk", "settings-changed-on-disk"));
  EXPECT_EQ(preferences(), hand_edited);

  // The receipt's settings member holds the panel's state and, in its preferences, the saved value.
  const std::string document = export_receipt();
  const auto member = document.find("\"settings\": {\"registered_window\":{\"width\":798.0,\"height\":491.0}");
  ASSERT_NE(member, std::string::npos) << document;
  const auto held = document.find("\"preferences\":{", member);
  ASSERT_NE(held, std::string::npos) << document;
  EXPECT_NE(document.find("\"terminalScrollback\":5000", held), std::string::npos) << document;
  EXPECT_NE(document.find("\"runtime_effects_verified\":false}", held), std::string::npos) << document;

  // The appearance: dark, then light, each saved and drawn.
  ASSERT_TRUE(click("Reload recovered file"));
  ASSERT_TRUE(click("Back"));
  ASSERT_TRUE(click("General"));
  key({"Right"});
  // A preference page stands in its sheet under its group's heading, without the rail.
  EXPECT_TRUE(window_shows("General", "settings-sheet-appearance"));
  ASSERT_TRUE(click("Dark"));
  ASSERT_TRUE(click("Save settings"));
  ASSERT_TRUE(halvo::testing::wait_for([&] { return preferences().find("\"appearance\":\"dark\"") != std::string::npos; }, 20s))
      << preferences();
  std::optional<Rgb> dark, light;
  EXPECT_TRUE(halvo::testing::wait_for([&] { return (dark = background()) && dark->luma() < 80; }, 20s));
  ASSERT_TRUE(click("Light"));
  ASSERT_TRUE(click("Save settings"));
  ASSERT_TRUE(halvo::testing::wait_for([&] { return preferences().find("\"appearance\":\"light\"") != std::string::npos; }, 20s));
  EXPECT_TRUE(halvo::testing::wait_for([&] { return (light = background()) && light->luma() > 170; }, 20s));

  // The Chat page: an OpenAI-compatible provider with its key, saved.
  ASSERT_TRUE(click("Back"));
  ASSERT_TRUE(click("Account & Support"));
  // The account page reads the real account state: nothing is stored in this state directory.
  EXPECT_TRUE(window_shows("bound account session loaded", "settings-account-page"));
  key({"Right", "Right"});
  // The page opens at its top with "Save setup" inside the window: no scrolling to reach it.
  const auto save = locate("Save setup");
  ASSERT_TRUE(save.has_value());
  EXPECT_LE((*save)[1] + (*save)[3], window_bottom());
  ASSERT_TRUE(click("Compatible provider"));
  fill("Provider base URL", server.base_url() + "/v1");
  fill("Advertised model (blank uses the catalog default)", "scripted-model");
  // The key is written as a screen reader writes it into the masked field: the provider sees it.
  ASSERT_TRUE(write("Provider API key (stored in the private credential store)", kApiKey));
  ASSERT_TRUE(click("Stream replies"));
  ASSERT_TRUE(click("Save setup"));
  // The notice is in the footer, below the button: the page scrolls to it.
  xdotool_run({"click", "--repeat", "10", "5"});
  EXPECT_TRUE(window_shows("Chat setup saved", "settings-chat-saved"));

  // Chat talks to it: Alt+H, a message, Enter, and the reply streams into the transcript.
  key({"alt+h"});
  std::this_thread::sleep_for(300ms);
  type("Describe the sky");
  key({"Return"});
  EXPECT_TRUE(window_shows("Lisbon", "settings-chat-reply", 60s));
  // A screen reader finds the whole streamed reply in the transcript.
  EXPECT_TRUE(locate("Bright orange kites drift over Lisbon", "find-text"));
  EXPECT_EQ(authorization, std::string("Bearer ") + kApiKey);
  // The conversation list beside the panel follows "Show sidebar" and "Hide sidebar".
  const auto listed = [&](const std::string& name) { return window_text(name, 0.3).find("Describe") != std::string::npos; };
  if (present("Hide sidebar")) {
    ASSERT_TRUE(click("Hide sidebar"));
    EXPECT_TRUE(halvo::testing::wait_for([&] { return !listed("settings-chat-rail-hidden"); }, 30s, 300ms));
  }
  ASSERT_TRUE(click("Show sidebar"));
  EXPECT_TRUE(halvo::testing::wait_for([&] { return listed("settings-chat-rail-shown"); }, 30s, 300ms));
  const std::string receipt_text = export_receipt();
  EXPECT_NE(receipt_text.find("open_ai_compatible"), std::string::npos) << receipt_text;
  quit();

  // After a restart the chat still talks to that provider.
  start("chat");
  std::this_thread::sleep_for(500ms);
  key({"alt+h"});
  std::this_thread::sleep_for(300ms);
  type("And the sea");
  key({"Return"});
  EXPECT_TRUE(halvo::testing::wait_for([&] { return replies.load() >= 2; }, 60s)) << run.err;
  EXPECT_TRUE(window_shows("Lisbon", "settings-chat-after-restart", 60s));
  const std::string last_receipt = export_receipt();
  quit();

  // The key is kept only in the private credential store, owner-only, and nowhere else.
  std::vector<std::string> holders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    if (read_file(entry.path()).find(kApiKey) == std::string::npos) continue;
    holders.push_back(entry.path());
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600) << entry.path();
    EXPECT_NE(entry.path().string().find(state + "/secrets/"), std::string::npos) << entry.path();
  }
  EXPECT_FALSE(holders.empty());
  EXPECT_EQ(receipt_text.find(kApiKey), std::string::npos);
  EXPECT_EQ(last_receipt.find(kApiKey), std::string::npos);
  EXPECT_EQ(run.err.find(kApiKey), std::string::npos);
}

// The keyboard alone: Tab walks the rail, the tabs and the page in reading order, each press
// moving the focus a screen reader reports, round to the first control again; Shift+Tab walks
// back; Space presses the focused row and Enter the focused tab.
TEST_F(SettingsProgram, TabWalksTheControlsInReadingOrderAndSpaceOrEnterPressesThem) {
  using halvo::testing::describe;
  start("settings");
  ASSERT_TRUE(window_shows("Settings", "keyboard-settings-open")) << run.err;
  const auto unmarked = [](const std::string& name) {
    for (std::string_view mark : {"✓ ", "○ "})
      if (name.starts_with(mark)) return name.substr(mark.size());
    return name;
  };

  // The rail, the account chip, the group's tabs, then the page from its first row.
  const std::vector<std::string> reading{"Search settings", "General", "Command Center", "Search & Sources",
                                         "Workspace & Tools", "Extensions", "Account & Support",
                                         "Sign in to Halvo\nSigned out", "System preferences", "Appearance",
                                         "Window layout", "Icons & logo", "Launch at login", "Show in menu bar",
                                         "Show in Dock", "Wake on “computer”", "Reduce motion"};
  // Settings starts with its own panel focused, which holds the tabs and the page: the first Tab
  // reaches the group's first tab, and the rail comes round after the page.
  const std::size_t first_tab = 8;
  const auto first = walk("Tab", static_cast<int>(reading.size() - first_tab));
  ASSERT_EQ(first.size(), reading.size() - first_tab);
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_TRUE(first[i].has_value()) << i << ": " << describe(first);
    EXPECT_EQ(unmarked(first[i]->name), reading[first_tab + i]) << describe(first);
  }

  // Space presses the focused row: its mark turns.
  const std::string before = first.back()->name;
  const auto pressed = walk("space", 1);
  ASSERT_EQ(pressed.size(), 1u);
  ASSERT_TRUE(pressed[0].has_value()) << "Space left " << before << " as it was";
  EXPECT_EQ(unmarked(pressed[0]->name), "Reduce motion");
  EXPECT_NE(pressed[0]->name, before);

  // On down the page, top to bottom (scrolled into view as the focus goes), to the save control,
  // and round to the first control.
  const auto rest = walk("Tab", 26);
  ASSERT_EQ(rest.size(), 26u);
  std::size_t wrapped = rest.size();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    ASSERT_TRUE(rest[i].has_value()) << i << ": " << describe(rest);
    if (wrapped == rest.size() && rest[i]->name == reading.front()) wrapped = i;
  }
  ASSERT_LT(wrapped, rest.size()) << describe(rest);
  ASSERT_GT(wrapped, 2u) << describe(rest);
  EXPECT_EQ(unmarked(rest[0]->name), "Keyboard navigation") << describe(rest);
  EXPECT_EQ(rest[wrapped - 1]->name, "Save settings") << describe(rest);
  for (std::size_t i = 1; i < wrapped; ++i)
    EXPECT_GE(rest[i]->y + rest[i]->h, rest[i - 1]->y + rest[i - 1]->h) << "out of reading order: " << describe(rest);
  for (std::size_t i = wrapped; i < rest.size() && i - wrapped < reading.size(); ++i)
    EXPECT_EQ(unmarked(rest[i]->name), reading[i - wrapped]) << describe(rest);

  // Shift+Tab walks back the way Tab came.
  const auto back = walk("shift+Tab", 3);
  ASSERT_EQ(back.size(), 3u);
  for (std::size_t i = 0; i < back.size(); ++i) {
    ASSERT_TRUE(back[i].has_value()) << describe(back);
    EXPECT_EQ(back[i]->name, rest[rest.size() - 2 - i]->name) << describe(back);
  }

  // Enter on the Appearance tab opens its page.
  const std::size_t cycle = reading.size() + wrapped;  // the page's rows up to the save control
  const std::size_t at = (reading.size() + rest.size() - 1 - back.size()) % cycle;
  const std::size_t appearance = 9;
  const int steps = static_cast<int>((appearance + cycle - at) % cycle);
  ASSERT_GT(steps, 0);
  const auto to_tab = walk("Tab", steps);
  ASSERT_FALSE(to_tab.empty());
  ASSERT_TRUE(to_tab.back().has_value()) << describe(to_tab);
  ASSERT_EQ(to_tab.back()->name, "Appearance") << describe(to_tab);
  EXPECT_FALSE(present("Dark"));
  key({"Return"});
  EXPECT_TRUE(halvo::testing::wait_for([&] { return present("Dark"); }, 20s)) << run.err;
  quit();
}

// An unbound Chat's "Sign in or create an account" opens the account page; the Chat page's
// "Import gateway invitation…" on a desktop without a file picker says so instead of nothing.
TEST_F(SettingsProgram, TheAccountPromptOpensTheAccountPageAndAnImportWithoutAPickerSaysWhy) {
  start("chat");
  std::this_thread::sleep_for(500ms);
  key({"alt+h"});
  ASSERT_TRUE(click("Open Halvo account settings"));
  EXPECT_TRUE(window_shows("No bound account session", "account-prompt-page")) << run.err;
  EXPECT_NE(export_receipt().find("\"mode\": \"settings\""), std::string::npos) << read_file(receipt);
  // The Chat page is the tab before the account page.
  ASSERT_TRUE(click("Account & Support"));
  key({"Left"});
  ASSERT_TRUE(click("Import gateway invitation…"));
  xdotool_run({"click", "--repeat", "10", "5"});
  EXPECT_TRUE(window_shows("could not select", "invitation-without-picker")) << run.err;
  quit();
}

// With the desktop portal and the GTK back end the set-up installs running on the session bus,
// as under the README's openbox session, each picker a user opens comes up as its dialog:
// Sources' "Choose folder…" and the Chat page's "Import gateway invitation…".
TEST_F(SettingsProgram, ThePickersOpenThroughTheDesktopPortal) {
  halvo::testing::TempDir portal_runtime;
  ::chmod(portal_runtime.path().c_str(), 0700);
  ASSERT_TRUE(bus.start_service("/usr/libexec/xdg-desktop-portal-gtk", {"--replace"},
                                "org.freedesktop.impl.portal.desktop.gtk", {{"DISPLAY", xvfb.display()}}))
      << "the set-up installs xdg-desktop-portal-gtk";
  ASSERT_TRUE(bus.start_service("/usr/libexec/xdg-desktop-portal", {"--replace"}, "org.freedesktop.portal.Desktop",
                                {{"XDG_RUNTIME_DIR", portal_runtime.path()}, {"DISPLAY", xvfb.display()}}));
  struct Picker {
    const char* mode;
    std::vector<std::string> way;  // the controls clicked before the one that opens the picker
    const char* control;
    const char* title;
  };
  const Picker pickers[] = {
      {"sources", {}, "Choose folder…", "Open Folder"},
      {"chat", {"Open Halvo account settings", "Account & Support"}, "Import gateway invitation…", "Open File"},
  };
  for (const auto& picker : pickers) {
    SCOPED_TRACE(picker.control);
    start(picker.mode);
    if (HasFatalFailure()) return;
    if (std::string(picker.mode) == "chat") {
      // The account prompt is reached from the Chat view; the Chat page is the tab before the
      // account page.
      std::this_thread::sleep_for(500ms);
      key({"alt+h"});
    }
    for (const auto& step : picker.way) ASSERT_TRUE(click(step)) << step;
    if (!picker.way.empty()) key({"Left"});
    // Clicked again only when no dialog came after a while: a control just drawn may miss it.
    std::string dialog;
    std::optional<std::chrono::steady_clock::time_point> clicked;
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          const auto now = std::chrono::steady_clock::now();
          if ((!clicked || now - *clicked > 15s) && click(picker.control)) clicked = now;
          auto found = xdotool_run({"search", "--name", std::string("^") + picker.title + "$"});
          dialog = found.out.substr(0, found.out.find('\n'));
          return !dialog.empty();
        },
        60s, 1s))
        << run.err;
    if (!dialog.empty()) halvo::testing::send_window_delete(static_cast<std::uint32_t>(std::stoul(dialog)));
    quit();
  }
}

}  // namespace settings_program_x11_test
}  // namespace
}  // namespace halvo::ui::settings
