// The window from the keyboard alone, as a screen-reader user meets it: Keyboard navigation is
// turned on and saved in Settings with Tab, Space and Enter; then in System and Sources Tab moves
// the focus that the AT-SPI client reports from control to control, each press to another one,
// and Shift+Tab walks back the same way; in Chat and the Music player the window's own buttons
// are among them, and Space or Enter presses one. In Notes, where Tab is the editor's, Shift+Tab
// reaches the footer's buttons.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "testing/focus_walk.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::workspace {
namespace {
namespace keyboard_walk_x11_test {

using namespace std::chrono_literals;
using halvo::testing::describe;

struct ModeWalk {
  std::vector<std::string> args;
  // Keys pressed before the walk (a presentation to walk in).
  std::vector<std::string> before;
  // Controls the walk reaches, in this order.
  std::vector<std::string> reached;
  // A control pressed with Space or Enter once reached, and the name it answers with.
  std::string pressed, key, answer;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(KeyboardWalk, WithKeyboardNavigationOnTabReachesEachModesControlsAndShiftTabWalksBack) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));
  const auto started = [&](std::vector<std::string> args) {
    return std::make_unique<halvo::testing::WorkspaceProgram>(halvo::testing::WorkspaceProgramOptions{
        .root = dir.path(), .args = std::move(args), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 180s});
  };
  auto shown = started({"--mode", "settings"});
  auto& program = *shown;
  ASSERT_TRUE(program.shown()) << program.errors();
  const halvo::testing::WorkspaceProgram* current = &program;
  const auto walk = [&](const std::string& key, int count) {
    return halvo::testing::walk_focus(
        {.display = xvfb.display(), .bus_address = bus.address(), .window = current->window(), .key = key, .count = count});
  };
  ASSERT_TRUE(program.window_shows("Settings", "walk-settings")) << program.errors();

  // Settings › General: Tab to "Keyboard navigation", Space, Tab on to "Save settings", Enter.
  std::optional<halvo::testing::FocusedControl> at;
  for (int i = 0; i < 24 && !(at && at->name.ends_with("Keyboard navigation")); ++i) {
    auto step = walk("Tab", 1);
    if (!step.empty() && step[0]) at = step[0];
  }
  ASSERT_TRUE(at && at->name.ends_with("Keyboard navigation")) << (at ? at->name : "nothing focused");
  program.key("space");
  for (int i = 0; i < 24 && !(at && at->name == "Save settings"); ++i) {
    auto step = walk("Tab", 1);
    if (!step.empty() && step[0]) at = step[0];
  }
  ASSERT_TRUE(at && at->name == "Save settings") << (at ? at->name : "nothing focused");
  program.key("Return");
  const auto preferences = program.state() / "Settings" / "preferences.json";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_file(preferences).find("\"fullKeyboardAccess\":true") != std::string::npos; }, 20s))
      << read_file(preferences);

  // The window's own buttons are walked too: the chat's toolbar before its page, the window
  // controls after the composer; the music player's header, then its body from the top.
  const std::vector<ModeWalk> modes{
      // The heatmap's tiles are the machine's processes, which come and go between the walk
      // forward and back (other tests, compilers): a filter no process matches leaves the
      // view's own controls.
      {{"--mode", "system"}, {"q", "x", "z", "j"}, {"Heatmap", "Table", "Storage"}},
      {{"--mode", "sources"}, {}, {"Content", "Meaning", "Search", "Ask Chat from results"}},
      {{"--mode", "chat"}, {}, {"Expand Messenger", "Dictate a message", "Open Chat tray", "Chat"}},
      {{"--mode", "chat"},
       {"ctrl+shift+w"},
       {"Minimize window", "Close workspace", "Show sidebar", "Compress Messenger", "Chat"},
       "Show sidebar",
       "space",
       "Hide sidebar"},
      // Without a player Play is disabled, and Tab passes over a control that cannot act.
      {{"--music-player"},
       {},
       {"Music library", "Recently played", "Search music", "Music preferences", "Open Spotify"},
       "Search music",
       "Return",
       "Search songs, artists, albums"},
  };
  EXPECT_TRUE(program.quit());
  // Each mode as the next start opens it, with the saved preference.
  for (const ModeWalk& m : modes) {
    SCOPED_TRACE(m.args.back());
    auto next = started(m.args);
    ASSERT_TRUE(next->shown()) << next->errors();
    current = next.get();
    // Keys reach a view from its first drawn frame on, the one in which the System view gives its
    // filter the focus; the client finds the window only once it has published a tree, which
    // follows such a frame. Letters typed before it went elsewhere and left the heatmap's tiles.
    (void)walk("Tab", 0);
    for (const std::string& key : m.before) next->key(key);
    if (!m.before.empty()) std::this_thread::sleep_for(2s);
    const auto forward = walk("Tab", 24);
    ASSERT_EQ(forward.size(), 24u);
    for (const auto& step : forward) EXPECT_TRUE(step.has_value()) << "the focus stayed: " << describe(forward);
    auto from = forward.begin();
    for (const std::string& name : m.reached) {
      from = std::find_if(from, forward.end(), [&](const auto& step) { return step && step->name == name; });
      EXPECT_NE(from, forward.end()) << name << " not reached in order: " << describe(forward);
      if (from == forward.end()) break;
    }
    const auto back = walk("shift+Tab", 3);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < back.size(); ++i)
      EXPECT_EQ(back[i], forward[forward.size() - 2 - i]) << describe(back) << " after " << describe(forward);
    if (!m.pressed.empty()) {
      std::optional<halvo::testing::FocusedControl> on;
      for (int i = 0; i < 16 && !(on && on->name == m.pressed); ++i) {
        auto step = walk("Tab", 1);
        if (!step.empty() && step[0]) on = step[0];
      }
      ASSERT_TRUE(on && on->name == m.pressed) << (on ? on->name : "nothing focused");
      // Pressed once, not twice: a toggle turns, and the focus lands where the press puts it.
      const auto pressed = walk(m.key, 1);
      ASSERT_EQ(pressed.size(), 1u);
      ASSERT_TRUE(pressed[0].has_value()) << m.key << " left " << m.pressed << " as it was";
      EXPECT_EQ(pressed[0]->name, m.answer);
    }
    EXPECT_TRUE(next->quit());
  }

  // Notes: Tab in the editor is the editor's own key, a tab drawn to the next tab stop (two words
  // apart, nothing drawn between them); the footer's buttons are reached with Shift+Tab from the
  // editor, and Enter on "Browse saved notes" opens the Notes Library.
  auto notes = started({});
  ASSERT_TRUE(notes->shown()) << notes->errors();
  current = notes.get();
  (void)walk("Tab", 0);
  notes->key("alt+n");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return halvo::testing::receipt_member(notes->receipt(), "mode") == "notes"; }, 30s))
      << notes->receipt();
  notes->type("alpha");
  notes->key("Tab");
  notes->type("omega");
  std::vector<halvo::testing::OcrWord> words;
  std::optional<halvo::testing::OcrWord> alpha, omega;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        words = notes->window_words("walk-notes-tab");
        alpha.reset();
        omega.reset();
        for (const auto& w : words) {
          if (w.text == "alpha") alpha = w;
          if (w.text.starts_with("omega")) omega = w;  // the caret may read as a letter after it
        }
        return alpha && omega;
      },
      60s, 500ms))
      << notes->window_text("walk-notes-tab") << notes->errors();
  EXPECT_LE(std::abs(alpha->y - omega->y), 4);
  EXPECT_GT(omega->x, alpha->x);
  for (const auto& w : words)
    EXPECT_FALSE(std::abs(w.y - alpha->y) <= 4 && w.x > alpha->x && w.x < omega->x) << "drawn between the words: " << w.text;
  std::optional<halvo::testing::FocusedControl> on;
  for (int i = 0; i < 24 && !(on && on->name == "Browse saved notes"); ++i) {
    auto step = walk("shift+Tab", 1);
    if (!step.empty() && step[0]) on = step[0];
  }
  ASSERT_TRUE(on && on->name == "Browse saved notes") << (on ? on->name : "nothing focused");
  notes->key("Return");
  EXPECT_TRUE(notes->window_shows("Notes Library", "walk-notes-library", 60s)) << notes->errors();
  EXPECT_TRUE(notes->quit());
}

}  // namespace keyboard_walk_x11_test
}  // namespace
}  // namespace halvo::workspace
