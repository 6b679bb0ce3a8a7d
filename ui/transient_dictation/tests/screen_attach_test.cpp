/*
 * Checks the screen capture from its parts up to whole runs. The first two tests compare command
 * vectors and attachment fields without starting a program; the others run capture_screen_text
 * with the real capture program on a temporary base folder, which must be empty afterwards whether
 * the capture succeeded or failed. The programs it starts take DISPLAY and PATH from the test
 * process, so a test that changes these puts them back before its first assertion on the result.
 */
#include "ui/transient_dictation/screen_attach.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "foundation/child_process.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::transient_dictation {
namespace {

using namespace std::chrono_literals;
using linux_voice::FocusedWindow;
using linux_voice::Geometry;

TEST(ScreenAttach, CaptureCommandsFollowTheSessionAndTheWindow) {
  // The geometry is x, y, width, height. The X11 program wants the size first, 300x200+10+20, and
  // the Wayland one the position first, 10,20 300x200.
  const FocusedWindow window{"XTerm", "shell", Geometry{10, 20, 300, 200}, 42};
  // A focused window whose place is unknown falls back to the whole display.
  const FocusedWindow no_geometry{"XTerm", "shell", std::nullopt, 42};
  struct Case {
    const char* name;
    std::optional<FocusedWindow> window;
    bool wayland;
    std::vector<std::string> command;
  } cases[] = {
      {"X11 window", window, false, {"import", "-window", "root", "-crop", "300x200+10+20", "/f.png"}},
      {"Wayland window", window, true, {"grim", "-g", "10,20 300x200", "/f.png"}},
      {"X11 display", std::nullopt, false, {"import", "-window", "root", "/f.png"}},
      {"Wayland display", std::nullopt, true, {"grim", "/f.png"}},
      {"window without geometry", no_geometry, false, {"import", "-window", "root", "/f.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_command(c.window, c.wayland, "/f.png"), c.command) << c.name;
}

TEST(ScreenAttach, AttachmentLabelsTargetsAndBoundsTheText) {
  auto display = screen_attachment_of(std::nullopt, "t", "  read  \n");
  EXPECT_EQ(display.target, "focused-display");
  EXPECT_EQ(display.label, "Screen");
  EXPECT_EQ(display.text, "read");
  EXPECT_EQ(display.source, "visra / tesseract");
  // With an empty class name the label falls back to the window's title.
  EXPECT_EQ(screen_attachment_of(FocusedWindow{"", "My title", std::nullopt, 1}, "t", "x").label, "My title");
  EXPECT_EQ(screen_attachment_of(FocusedWindow{"XTerm", "My title", std::nullopt, 1}, "t", "x").target, "focused-window");
  // Cut at a character boundary: 24,000 two-byte characters, not 24,000 bytes.
  std::string long_text;
  // 24,010 characters of two bytes each make 48,020 bytes; the cut drops the last ten characters
  // and leaves 48,000 bytes.
  for (int i = 0; i < 24'010; ++i) long_text += "é";
  EXPECT_EQ(screen_attachment_of(std::nullopt, "t", long_text).text.size(), 48'000u);
  // A blank question is replaced by a default one that names the attachment's label; any other is
  // only trimmed.
  EXPECT_EQ(chat_question("  ", display), "What is on my screen in Screen?");
  EXPECT_EQ(chat_question(" what is this ", display), "what is this");
}

TEST(ScreenAttach, ReadsTheFocusedXtermAndLeavesNoPicture) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::TempDir base;
  // The terminal's own small font, the words on its first line: a crop placed by the window
  // manager's frame a second time starts below them.
  auto xterm = spawn_child({.program = "/usr/bin/xterm",
                            .args = {"-bg", "white", "-fg", "black", "-geometry", "40x6+40+40", "-e", "sh", "-c",
                                     "echo HALVO EYE 42; sleep 60"},
                            .environment = std::vector<std::string>{"DISPLAY=" + xvfb.display(), "PATH=/usr/bin:/bin"},
                            .stdin_spec = StdioNull{},
                            .stdout_spec = StdioNull{},
                            .stderr_spec = StdioNull{}});
  ASSERT_TRUE(xterm) << xterm.error().message;
  std::optional<FocusedWindow> focused;
  // The terminal needs time to open its window, so each round activates it again and reads the
  // focus afresh.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        // The --sync search waits for a matching window, so the deadline keeps one round from
        // using up the whole wait.
        halvo::testing::run_program("/usr/bin/xdotool", {.args = {"search", "--sync", "--class", "xterm", "windowactivate"},
                                                         .env = {{"DISPLAY", xvfb.display()}}, .deadline = 3s});
        focused = linux_voice::focused_window();
        // The process id rules out another terminal's window, and without a geometry the capture
        // would take the whole display.
        return focused && focused->pid == static_cast<std::uint32_t>(xterm->pid) && focused->geometry;
      },
      20s, 300ms));
  std::this_thread::sleep_for(500ms);  // the line is drawn

  CaptureEnvironment environment{focused, false, base.path()};
  auto capture = capture_screen_text(environment);
  ::kill(xterm->pid, SIGKILL);
  (void)wait_child(xterm->pid, 5s);
  // Asserted after the terminal has been killed, because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(capture) << capture.error();
  // A search and not an equality, since other marks inside the crop may be read as text too.
  EXPECT_NE(capture->text.find("HALVO EYE 42"), std::string::npos) << capture->text;
  EXPECT_EQ(capture->target, "focused-window");
  EXPECT_TRUE(std::filesystem::is_empty(base.path())) << "the capture folder and its picture are removed";
}

TEST(ScreenAttach, AScreenWithoutTextIsAnEmptyAttachment) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::TempDir base;
  const char* was = std::getenv("DISPLAY");
  // Copied before setenv, which may invalidate the pointer that getenv returned; after that the
  // pointer is only tested for null.
  const std::string display = was ? was : "";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  // A corner of the bare root window: nothing in it to read.
  auto capture = capture_screen_text({FocusedWindow{"Blank", "", Geometry{0, 0, 32, 32}, 1}, false, base.path()});
  if (was) ::setenv("DISPLAY", display.c_str(), 1);
  else ::unsetenv("DISPLAY");
  ASSERT_TRUE(capture) << capture.error();
  // Finding no text is a success: white space the recognizer prints is trimmed away to an empty
  // string.
  EXPECT_EQ(capture->text, "");
  EXPECT_EQ(capture->label, "Blank");
  EXPECT_TRUE(std::filesystem::is_empty(base.path()));
}

TEST(ScreenAttach, AFailingCaptureProgramLeavesNothingBehind) {
  halvo::testing::TempDir base;
  // Without a display the capture program fails: the sentence, and no folder left.
  const char* was = std::getenv("DISPLAY");
  const std::string display = was ? was : "";
  ::setenv("DISPLAY", ":999", 1);
  // The capture program starts but exits with a failure other than the shell's 127, so the general
  // sentence comes back and not one naming the program.
  auto capture = capture_screen_text({std::nullopt, false, base.path()});
  if (was) ::setenv("DISPLAY", display.c_str(), 1);
  else ::unsetenv("DISPLAY");
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), std::string(kScreenNotCaptured));
  EXPECT_TRUE(std::filesystem::is_empty(base.path()));
}

// A recognizer that cannot be started is named with the system's reason, and the picture the
// capture took is removed all the same.
TEST(ScreenAttach, ARecognizerThatCannotStartIsNamedWithTheSystemsReason) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::TempDir base, programs;
  // The capture program alone is on the search path.
  std::filesystem::create_symlink("/usr/bin/import", programs / "import");
  // Keeps a copy of the value, and nullopt for an unset variable, so that unset and empty are
  // restored differently.
  const auto kept = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  // Both are read before either is changed.
  const auto path = kept("PATH"), display = kept("DISPLAY");
  ::setenv("PATH", programs.path().c_str(), 1);
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  // The shell is started by its absolute path and finds the capture program through the link, so
  // the first step works with this PATH; the run fails only when the recognizer is looked up.
  auto capture = capture_screen_text({FocusedWindow{"Blank", "", Geometry{0, 0, 32, 32}, 1}, false, base.path()});
  const auto put_back = [](const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  };
  put_back("PATH", path);
  put_back("DISPLAY", display);
  ASSERT_FALSE(capture);
  // The starter's sentence "Could not start tesseract: No such file or directory." loses its
  // opening and its full stop, and the program's name is put in front of the rest.
  EXPECT_EQ(capture.error(), "tesseract: No such file or directory");
  // The picture had been taken by then, so this covers the cleanup on the recognizer's failure
  // path.
  EXPECT_TRUE(std::filesystem::is_empty(base.path()));
}

}  // namespace
}  // namespace halvo::transient_dictation
