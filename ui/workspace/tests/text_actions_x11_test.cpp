// The panels' text fields written by assistive technology, and Ask about this view, in the running
// program: `halvo-glaze` on a private Xvfb with a private home and accessibility bus; pyatspi sets
// a field's whole text through EditableText and reads it back from the tree the window publishes
// next, and Ctrl+Shift+A carries what the Files, web and notes views show into Chat.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/workspace/tests/text_actions_client.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::workspace {
namespace {
namespace text_actions_x11_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


// One program on its own bus and home, and the client that drives it.
struct Rig {
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
  std::optional<halvo::testing::WorkspaceProgram> program;

  bool start(std::vector<std::string> args) {
    if (!bus.running() || !halvo::testing::start_accessibility_bus(bus, dir / "a11y")) return false;
    program.emplace(halvo::testing::WorkspaceProgramOptions{
        .root = dir.path(), .args = std::move(args), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 240s});
    return program->shown();
  }

  // Presses `keys` (again every 5 s, in case a window still starting missed them) until the
  // receipt shows `mode` expanded.
  bool expand(const std::string& keys, const std::string& mode) const {
    std::optional<std::chrono::steady_clock::time_point> pressed;
    return halvo::testing::wait_for(
        [&] {
          const std::string receipt = program->receipt();
          if (halvo::testing::receipt_member(receipt, "mode") == mode &&
              halvo::testing::receipt_member(receipt, "presentation") == "Workspace")
            return true;
          const auto now = std::chrono::steady_clock::now();
          if (!pressed || now - *pressed > 5s) {
            program->key(keys);
            pressed = now;
          }
          return false;
        },
        120s, 500ms);
  }

  halvo::testing::ProgramRun client(std::vector<std::string> steps) const {
    return text_actions::run(*program, bus, std::move(steps));
  }
};

// A request that changes nothing on screen (a field set to the text it already holds) brings no
// frame of its own; the window still puts out a tree captured after it, so a screen reader that
// stays connected can go on: its next request is taken and carried out. Several such requests
// run back to back: a window just shown draws again by itself, once its contours can be drawn
// and when its accessibility step sees the window's state settle, and those frames may carry
// the first few of them, never all.
TEST(TextActionsInTheProgram, ARequestAfterOneThatChangedNothingIsCarriedOut) {
  (void)halvo::testing::shared_xvfb();
  Rig rig;
  ASSERT_TRUE(rig.start({})) << rig.program->errors();
  const std::string taken = "taken:" + rig.program->receipt_path().string();
  std::vector<std::string> steps{"set:*=gannet"};
  for (int i = 0; i < 6; ++i) {
    steps.push_back("set:*=gannet");
    steps.push_back(taken);
  }
  steps.push_back("set:*=gannet tern");
  auto run = rig.client(steps);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err << rig.program->errors();
  EXPECT_TRUE(rig.program->quit()) << rig.program->errors();
}

// A control laid out below the part of the window in sight is published as not showing, and a
// press on it (a tool reading the whole tree may send one) is refused as a stale target: the
// user is never made to act on what the window does not show.
TEST(TextActionsInTheProgram, AControlBelowTheVisibleEdgeIsRefusedAsAStaleTarget) {
  (void)halvo::testing::shared_xvfb();
  Rig rig;
  ASSERT_TRUE(rig.start({"--mode", "settings"})) << rig.program->errors();
  auto pressed = rig.client({"offscreen:Save settings", "label:Native action refused: stale target"});
  EXPECT_EQ(pressed.exit_code, 0) << pressed.out << pressed.err << rig.program->errors();
  EXPECT_TRUE(rig.program->quit()) << rig.program->errors();
}

// The Terminal workspace's line, the focused pane's composer, takes the text a screen reader sets
// and shows it in the next tree: the input it names is the one the window's focus is on.
TEST(TextActionsInTheProgram, TheTerminalWorkspacesLineTakesTextFromAssistiveTechnology) {
  (void)halvo::testing::shared_xvfb();
  Rig rig;
  ASSERT_TRUE(rig.start({"--mode", "terminal"})) << rig.program->errors();
  ASSERT_TRUE(rig.expand("alt+t", "terminal")) << rig.program->receipt();
  auto set = rig.client({"setid:terminal.input.composer.=echo set-by-a-screen-reader"});
  EXPECT_EQ(set.exit_code, 0) << set.out << set.err << rig.program->errors();
  EXPECT_TRUE(rig.program->quit()) << rig.program->errors();
}

// SetText reaches the field of each panel: the text shows in the next published tree. Where
// the case names one, the field is published under its own identity first.
TEST(TextActionsInTheProgram, SetTextChangesEachPanelsField) {
  (void)halvo::testing::shared_xvfb();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* plugin;  // the Plugins entry that opens the surface, when it is one
    const char* keys;    // the keys that show the mode's view expanded, when the field is there
    const char* mode;
    const char* field;
    const char* identity = nullptr;
    const char* press = nullptr;  // the control pressed first, when the field shows only then
  };
  const Case cases[] = {
      {"settings", {"--mode", "settings"}, nullptr, nullptr, nullptr, "Search settings"},
      {"sources", {"--mode", "sources"}, nullptr, nullptr, nullptr, "Absolute source folder path"},
      {"plugins", {"--mode", "plugins"}, nullptr, nullptr, nullptr, "Find a plugin"},
      {"scheduled tasks", {}, "scheduled tasks", nullptr, nullptr, "Schedule name"},
      {"multi tool", {}, "multi tool", nullptr, nullptr, "Search the web"},
      {"system commands", {}, "system commands", nullptr, nullptr, "Find a command", "native-commands.filter"},
      {"colors", {}, "Colors", nullptr, nullptr,
       "Find a color. Name, HEX or RGB. Add on #FFFFFF to check text contrast.", "colors.search"},
      {"calculator", {}, "calculator", nullptr, nullptr, "Calculator expression", "calculator.search"},
      {"note editor", {}, nullptr, "alt+n", "notes", "Note text", "halvo.notes.editor"},
      // The folders, and their filter, show once Search is limited to the current folder.
      {"files filter", {}, nullptr, "alt+f", "files", "Filter files", "file.finder.filter", "Browse current folder"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Rig rig;
    ASSERT_TRUE(rig.start(k.args)) << rig.program->errors();
    if (k.keys) {
      ASSERT_TRUE(rig.expand(k.keys, k.mode)) << rig.program->receipt();
    } else if (k.plugin) {
      ASSERT_EQ(rig.program->open_from_plugins(k.plugin, std::string("text-") + k.plugin), "");
    }
    if (k.press) {
      auto pressed = rig.client({std::string("press:") + k.press});
      ASSERT_EQ(pressed.exit_code, 0) << pressed.out << pressed.err;
    }
    const std::string text = std::string("typed by assistive technology into ") + k.what;
    std::vector<std::string> steps{"list"};
    if (k.identity) steps.push_back(std::string("field:") + k.identity + "=" + k.field);
    steps.push_back("set:" + std::string(k.field) + "=" + text);
    auto run = rig.client(steps);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err << rig.program->errors();
    EXPECT_TRUE(rig.program->quit()) << rig.program->errors();
  }
}

// Ctrl+Shift+A on the Files and notes views opens Chat on a conversation drafted from what the
// view shows, and the way back to that view is offered there and leads to it.
TEST(TextActionsInTheProgram, AskAboutThisViewCarriesTheFilesAndNotesViewsIntoChat) {
  (void)halvo::testing::shared_xvfb();
  struct Case {
    const char* what;
    const char* keys;  // the mode's key
    const char* mode;
    const char* text;  // typed into the view's field through assistive technology, when set
  };
  const Case cases[] = {
      {"files", "alt+f", "files", nullptr},
      {"notes", "alt+n", "notes", "ferry at nine, harbour gate"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Rig rig;
    fs::create_directories(rig.dir / "user");
    std::ofstream(fs::path(rig.dir / "user") / "harbour-plan.txt") << "ferry at nine\n";
    ASSERT_TRUE(rig.start({})) << rig.program->errors();
    ASSERT_TRUE(rig.expand(k.keys, k.mode)) << rig.program->receipt();
    if (k.text) {
      auto typed = rig.client({"set:Note text=" + std::string(k.text)});
      ASSERT_EQ(typed.exit_code, 0) << typed.out << typed.err;
    } else {
      // Current folder shows the folders; a press selects the folder's one file, whose file
      // actions then show.
      auto listed = rig.client({"press:Browse current folder", "press:harbour-plan.txt", "button:Edit file"});
      ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    }
    rig.program->key("ctrl+shift+a");
    std::string receipt;
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          receipt = rig.program->receipt();
          return halvo::testing::receipt_member(receipt, "mode") == "chat";
        },
        60s))
        << receipt;
    // Chat offers the way back to the recorded source, which still shows the same thing.
    auto back = rig.client({"press:Back to source"});
    EXPECT_EQ(back.exit_code, 0) << back.out << back.err;
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] { return halvo::testing::receipt_member(rig.program->receipt(), "mode") == k.mode; }, 60s))
        << rig.program->receipt();
    EXPECT_TRUE(rig.program->quit()) << rig.program->errors();
  }
}

}  // namespace text_actions_x11_test
}  // namespace
}  // namespace halvo::workspace
