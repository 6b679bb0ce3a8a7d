// The terminal in the program as a user runs it, over a home whose ~/.bashrc holds the lines
// pyenv's installer adds (pyenv itself is a stand-in that does what its init does: a child shell,
// the rehash and its lock, a prompt hook): Alt+T shows the user's own prompt, a command typed
// into the command line runs, and its output is on the screen (read back by tesseract). A
// ~/.bashrc that execs zsh comes up at zsh's prompt alone.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::terminal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program's home with pyenv where its installer puts it, its lines in ~/.bashrc and `lines`
// after them; `rehash_left_behind` leaves the lock of a rehash that was killed. The program runs
// the shell named by $SHELL, and the machine's own pyenv set-up stays out.
halvo::testing::WorkspaceProgramOptions pyenv_home(const halvo::testing::TempDir& root, const std::string& lines,
                                                   bool rehash_left_behind) {
  const fs::path home = fs::path(root.path()) / "user";
  fs::create_directories(home / ".pyenv" / "bin");
  fs::create_directories(home / ".pyenv" / "shims");
  ::chmod(home.c_str(), 0700);
  fs::copy_file(fs::path(HALVO_SHELL_SETUPS) / "pyenv", home / ".pyenv" / "bin" / "pyenv");
  if (rehash_left_behind) std::ofstream(home / ".pyenv" / "shims" / ".pyenv-shim") << "";
  std::ofstream(home / ".bashrc") << "export PYENV_ROOT=\"$HOME/.pyenv\"\n"
                                     "[[ -d $PYENV_ROOT/bin ]] && export PATH=\"$PYENV_ROOT/bin:$PATH\"\n"
                                     "eval \"$(pyenv init -)\"\n"
                                  << lines;
  return {.root = root.path(), .env = {{"SHELL", "/bin/bash"}, {"PYENV_ROOT", std::nullopt}}, .deadline = 240s};
}

// Whether the window shows `text` within the deadline, read as prose or as sparse lines (each
// misreads some of the pane's grid); the last reading goes to the failure message.
::testing::AssertionResult screen_shows(const halvo::testing::WorkspaceProgram& program, const std::string& text,
                                        const std::string& name, std::chrono::seconds deadline) {
  std::string shown;
  if (halvo::testing::wait_for(
          [&] {
            shown = program.window_text(name, "3");
            if (shown.find(text) != std::string::npos) return true;
            shown = program.window_text(name, "11");
            return shown.find(text) != std::string::npos;
          },
          deadline, 500ms))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << shown << program.errors();
}

TEST(ShellStartupProgram, ACommandRunsInAShellWithPyenvsLines) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  halvo::testing::WorkspaceProgram program(
      pyenv_home(root, "eval \"$(pyenv virtualenv-init -)\"\nPS1='devbox ~ '\n", false));
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+t");
  // The prompt the user's start-up files set, and a shell that is ready (not "Starting shell").
  std::string shown;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        shown = program.window_text("pyenv-shell", "11");
        return shown.find("devbox") != std::string::npos && shown.find("Ready") != std::string::npos;
      },
      90s, 200ms))
      << shown << program.errors();
  program.type("echo halvo-$((6*7))");
  program.key("Return");
  EXPECT_TRUE(screen_shows(program, "halvo-42", "pyenv-output", 60s));
  EXPECT_TRUE(program.quit()) << program.errors();
}

// A ~/.bashrc that execs zsh: the pane comes up ready at zsh's own prompt, with nothing of the
// set-up the shell was handed on the screen, and commands run in zsh.
TEST(ShellStartupProgram, ABashrcThatExecsZshShowsZshsPromptAndNoneOfTheSetUp) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  if (::access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
  halvo::testing::TempDir root;
  const fs::path home = fs::path(root.path()) / "user";
  fs::create_directories(home);
  ::chmod(home.c_str(), 0700);
  std::ofstream(home / ".bashrc") << "exec zsh\n";
  std::ofstream(home / ".zshrc") << "PROMPT='ZSHREADY %# '\n";
  halvo::testing::WorkspaceProgram program({.root = root.path(), .env = {{"SHELL", "/bin/bash"}}, .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+t");
  // The pane settles either way: ready, or run as a plain terminal when zsh's line editor was
  // still drawing the set-up at the start-up bound. Neither shows any of the set-up.
  std::string shown;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        shown = program.window_text("zsh-shell", "11");
        return (shown.find("ZSHREADY") != std::string::npos && shown.find("Ready") != std::string::npos) ||
               shown.find("did not finish") != std::string::npos;
      },
      90s, 500ms))
      << shown << program.errors();
  shown += program.window_text("zsh-shell-prose", "3");
  // The reader gives an underscore as a blank as often as not.
  std::ranges::replace(shown, '_', ' ');
  for (const char* setup : {"halvo ", "ZSH VERSION", "unsetopt", "else>", "eval --", "stty -echo"})
    EXPECT_EQ(shown.find(setup), std::string::npos) << setup << " in:\n" << shown;
  ASSERT_NE(shown.find("ZSHREADY"), std::string::npos) << shown << program.errors();
  ASSERT_NE(shown.find("Ready"), std::string::npos) << shown << program.errors();
  program.type("echo $ZSH_NAME-$((6*7))");
  program.key("Return");
  EXPECT_TRUE(screen_shows(program, "zsh-42", "zsh-output", 60s));
  EXPECT_TRUE(program.quit()) << program.errors();
}

// The number of times `text` stands in `shown`.
std::size_t times_in(const std::string& shown, const std::string& text) {
  std::size_t n = 0;
  for (auto at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++n;
  return n;
}

// A rehash that waits on a lock a killed one left behind keeps the shell from ever being set up:
// the pane says so once, the line that waited for the shell comes back into the terminal's one
// command line, and once submitted again it is typed into the plain terminal, which echoes it at
// once, while the start-up still runs, and runs it when the start-up is done (the lock is freed).
TEST(ShellStartupProgram, AShellThatNeverSetsUpSaysSoAndRunsAsAPlainTerminal) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  auto options = pyenv_home(root, "PS1='stuck ~ '\n", true);
  // The rehash waits for its lock until the test frees it.
  options.env["PYENV_REHASH_TIMEOUT"] = "600";
  const fs::path lock = fs::path(root.path()) / "user" / ".pyenv" / "shims" / ".pyenv-shim";
  halvo::testing::WorkspaceProgram program(options);
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+t");
  // Its output is a word the typed line does not hold, in capitals, which OCR reads best.
  program.type("echo shell-$(echo plain | tr a-z A-Z)");
  program.key("Return");
  std::string shown;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        shown = program.window_text("stuck-shell", "11");
        return shown.find("Shell integration unavailable") != std::string::npos &&
               shown.find("back in the pane") != std::string::npos && shown.find("echo shell") != std::string::npos;
      },
      60s, 500ms))
      << shown << program.errors();
  // Why the shell was not set up is said once; the notice names no line of its own, so the line
  // read is the one in the command field, and it names that field as where the line went: in
  // the full view there is no composer.
  EXPECT_EQ(shown.find("back in the composer"), std::string::npos) << shown;
  EXPECT_EQ(times_in(shown, "did not finish"), 1u) << shown;
  EXPECT_EQ(times_in(shown, "echo shell"), 1u) << shown;
  program.key("Return");
  // Echoed by the terminal while the rehash still waits: the field is empty, the screen shows it.
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        shown = program.window_text("stuck-echo", "11");
        return times_in(shown, "echo shell") == 1 && shown.find("shell-PLAIN") == std::string::npos;
      },
      60s, 500ms))
      << shown << program.errors();
  ASSERT_TRUE(fs::exists(lock)) << "the start-up ended before the echo was seen";
  fs::remove(lock);
  EXPECT_TRUE(screen_shows(program, "shell-PLAIN", "stuck-output", 90s));
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::terminal
