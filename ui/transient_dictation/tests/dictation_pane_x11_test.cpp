// The dictation pane in the program as a user runs it: `halvo-glaze` on a private Xvfb with
// Mesa's software Vulkan and the desktop-portal stand-in on a private session bus. The state
// folder holds what a kill between the attempt marker and the insertion's outcome leaves behind.
// The portal's "halvo-voice" shortcut opens the pane, a small overlay, with that transcript and
// the earlier-attempt warning; Return refuses to insert it again; Copy puts exactly the text on
// the X clipboard; Escape discards it and rewrites the marker; Ctrl+Q ends the program cleanly.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <sys/stat.h>

#include <signal.h>

#include <fstream>
#include <iterator>

#include "foundation/child_process.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/transient_dictation/attempt_marker.h"

namespace halvo::transient_dictation {
namespace {
namespace dictation_pane_x11_test {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool activate(const char* shortcut) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int rc = sd_bus_call_method(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                    "org.halvo.PortalStandIn", "Activate", &error, nullptr, "s", shortcut);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return rc >= 0;
}

TEST(DictationPaneWindow, ARetainedAttemptIsShownNeverInsertedAgainCopiedAndDiscarded) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  halvo::testing::TempDir home;
  const auto answers = home.write("portal/answers.json", R"({"interfaces": ["GlobalShortcuts"]})");
  ASSERT_TRUE(bus.start_service("/usr/bin/python3", {HALVO_PORTAL_STAND_IN, answers}, "org.freedesktop.portal.Desktop"));
  // What the program leaves when it is killed after marking an insertion and before its outcome.
  const std::filesystem::path dictation = std::filesystem::path(home.path()) / "state" / "TransientDictation";
  ASSERT_EQ(::mkdir((std::filesystem::path(home.path()) / "state").c_str(), 0700), 0);
  const std::string spoken = "HALVO DICTATED 42";
  ASSERT_EQ(write_attempt_marker(dictation, std::string_view(spoken)), std::nullopt);

  halvo::testing::WorkspaceProgram program(
      {.root = home.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 150s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const std::string calls = std::filesystem::path(answers).parent_path() / "calls.jsonl";
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_text(calls).find("BindShortcuts") != std::string::npos; }, 30s))
      << read_text(calls) << program.errors();

  // The pane inserts into the application that has the keys: another program's window is the
  // active one when the shortcut comes (with the keys in Halvo's own composer it would dictate
  // there instead).
  auto other = spawn_child({.program = "/usr/bin/xterm",
                            .args = {"-display", program.display(), "-class", "HalvoPaneTarget"},
                            .stdin_spec = StdioNull{},
                            .stdout_spec = StdioNull{},
                            .stderr_spec = StdioNull{}});
  ASSERT_TRUE(other) << other.error().describe();
  const auto xdotool = [&](std::vector<std::string> args) {
    return halvo::testing::run_program("/usr/bin/xdotool", {.args = std::move(args), .env = {{"DISPLAY", program.display()}}});
  };
  const std::string target = xdotool({"search", "--sync", "--class", "HalvoPaneTarget"}).out;
  ASSERT_FALSE(target.empty());
  xdotool({"windowactivate", "--sync", target.substr(0, target.find('\n'))});

  ASSERT_TRUE(activate("halvo-voice"));
  EXPECT_TRUE(program.window_shows("HALVO DICTATED 42", "dictation-recovered")) << program.errors();
  EXPECT_TRUE(program.window_shows("earlier insertion was attempted", "dictation-warning"));

  program.key("Return");
  EXPECT_TRUE(program.window_shows("already submitted", "dictation-refused"));

  // The copy button, found where the window shows it.
  std::optional<halvo::testing::OcrWord> copy;
  (void)halvo::testing::wait_for(
      [&] {
        for (const auto& word : program.window_words("dictation-copy"))
          if (word.text == "Copy") copy = word;
        return copy.has_value();
      },
      20s, 500ms);
  ASSERT_TRUE(copy);
  xdotool({"mousemove", "--window", std::to_string(program.window()), std::to_string(static_cast<int>(copy->x)),
           std::to_string(static_cast<int>(copy->y))});
  xdotool({"click", "1"});
  std::string clipboard;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        clipboard = halvo::testing::run_program("/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"},
                                                                   .env = {{"DISPLAY", program.display()}}})
                        .out;
        return clipboard == spoken;
      },
      20s, 300ms))
      << clipboard;
  EXPECT_TRUE(program.window_shows("Copied transcript to clipboard", "dictation-copied"));

  program.key("Escape");
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] { return read_text(dictation / "Delivery" / "attempt.json").find("\"attempted\":false") != std::string::npos; },
      20s))
      << read_text(dictation / "Delivery" / "attempt.json");

  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
  EXPECT_EQ(program.run().err.find("Dictation shutdown is unfinished"), std::string::npos) << program.errors();
  ::kill(other->pid, SIGTERM);
  (void)wait_child(other->pid, 5s);
}

// A new user's Voice view: Start dictation with no speech model shows the "not set up" card, and
// the first mode key pressed then opens its mode. It only closed the card: the standing error the
// hiding pane read again called the Voice view back.
TEST(DictationPaneWindow, TheFirstModeKeyAfterTheNotSetUpCardOpensItsMode) {
  halvo::testing::TempDir home;
  halvo::testing::WorkspaceProgram program({.root = home.path(), .args = {"--mode", "voice"}, .deadline = 150s});
  ASSERT_TRUE(program.shown()) << program.errors();
  // The bar's waveform symbol opens the Voice view, which offers Start dictation.
  program.click(halvo::testing::OcrWord{"", 32, 32});
  const auto start = program.find_word("dictation", "voice-view");
  ASSERT_TRUE(start) << program.errors();
  program.click(*start);
  ASSERT_TRUE(program.window_shows("not set up", "voice-not-set-up")) << program.errors();
  program.key("alt+shift+equal");
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] { return halvo::testing::receipt_member(program.receipt(), "mode") == "settings"; }, 40s, 1s))
      << program.receipt();
  EXPECT_TRUE(program.quit()) << program.errors();
}

// The eye shortcut with nothing recording: the focused terminal's text is read and offered to
// Chat, which refuses screen sources with its own sentence; the picture the capture
// took is gone from the runtime folder either way.
TEST(DictationPaneWindow, TheEyeShortcutReadsTheFocusedWindowAndOffersItToChat) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  halvo::testing::TempDir home;
  const auto answers = home.write("portal/answers.json", R"({"interfaces": ["GlobalShortcuts"]})");
  ASSERT_TRUE(bus.start_service("/usr/bin/python3", {HALVO_PORTAL_STAND_IN, answers}, "org.freedesktop.portal.Desktop"));
  halvo::testing::WorkspaceProgram program(
      {.root = home.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 150s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const std::string calls = std::filesystem::path(answers).parent_path() / "calls.jsonl";
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_text(calls).find("BindShortcuts") != std::string::npos; }, 30s))
      << read_text(calls) << program.errors();

  auto xterm = spawn_child({.program = "/usr/bin/xterm",
                            .args = {"-bg", "white", "-fg", "black", "-geometry", "40x6+40+40", "-e", "sh", "-c",
                                     "echo HALVO EYE 42; sleep 120"},
                            .environment = std::vector<std::string>{"DISPLAY=" + program.display(), "PATH=/usr/bin:/bin"},
                            .stdin_spec = StdioNull{},
                            .stdout_spec = StdioNull{},
                            .stderr_spec = StdioNull{}});
  ASSERT_TRUE(xterm) << xterm.error().message;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        halvo::testing::run_program("/usr/bin/xdotool", {.args = {"search", "--sync", "--class", "xterm", "windowactivate"},
                                                         .env = {{"DISPLAY", program.display()}}, .deadline = 3s});
        auto active = halvo::testing::run_program("/usr/bin/xdotool", {.args = {"getactivewindow", "getwindowpid"},
                                                                         .env = {{"DISPLAY", program.display()}}});
        return active.out.find(std::to_string(xterm->pid)) != std::string::npos;
      },
      30s, 300ms));

  ASSERT_TRUE(activate("halvo-eye"));
  EXPECT_TRUE(program.window_shows("cannot attach an authenticated local OCR source", "eye-refused", 60s))
      << program.errors();
  ::kill(xterm->pid, SIGKILL);
  (void)wait_child(xterm->pid, 5s);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(home.path()) / "runtime"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("halvo-eye")) << entry.path();

  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
}

}  // namespace dictation_pane_x11_test
}  // namespace
}  // namespace halvo::transient_dictation
