// Saved commands in the program itself, on a private X server with the software Vulkan driver:
// the Search bar finds a saved command; one without a review runs at once, detached, holds
// Ctrl+Q (the window stays, saying why) until it has ended, and its end is told in the footer;
// one with a review asks "Run ls?" in the window first, with its text and how it runs, and runs
// nothing meanwhile.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::terminal {
namespace {

using namespace std::chrono_literals;

TEST(SavedCommandProgram, ACommandRunsAtOnceOrAsksFirst) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  for (const char* folder : {"state", "state/SearchCatalogues"}) {
    std::filesystem::create_directories(root / folder);
    ASSERT_EQ(::chmod((root / folder).c_str(), 0700), 0);
  }
  // "ls" lists the home folder into a file there and succeeds only without a terminal; "nap"
  // runs without a review.
  root.write("state/SearchCatalogues/commands.json",
             R"([{"id":"0b7a5c2e-8d41-4f6a-9c3b-2e1d0f9a8b7c","name":"ls","command":"ls > listed && ! tty -s",)"
             R"("loadsShellEnvironment":false,"requiresConfirmation":true,"showsConfirmation":true},)"
             R"({"id":"5d2e9f10-7c6b-4a3e-8f21-9b0c1d2e3f4a","name":"nap","command":"sleep 20",)"
             R"("loadsShellEnvironment":false,"requiresConfirmation":false,"showsConfirmation":true}])",
             0600);
  const auto start = [&] {
    return std::make_unique<halvo::testing::WorkspaceProgram>(
        halvo::testing::WorkspaceProgramOptions{.root = std::filesystem::path(root.path()), .env = {{"SHELL", "/bin/sh"}}});
  };
  // Applications match the names too: a saved command's row is chosen by its kind.
  const auto choose_command = [](const halvo::testing::WorkspaceProgram& program, const std::string& name) {
    auto row = program.find_word("Command", name);
    if (row) program.click(*row);
    return row.has_value();
  };

  // "nap" runs at once, detached; Ctrl+Q while it runs is refused and the window stays; its end
  // is told in the footer, and Ctrl+Q then quits.
  {
    auto program = start();
    ASSERT_TRUE(program->shown()) << program->errors();
    program->type("nap");
    program->key("Return");  // the Search bar searches for its text on Enter
    ASSERT_TRUE(program->window_shows("sleep 20", "nap-row", 60s)) << program->window_text("nap-row");
    ASSERT_TRUE(choose_command(*program, "nap-first")) << program->window_text("nap-first");
    program->key("ctrl+q");
    EXPECT_TRUE(program->window_shows("actual completion before quitting", "nap-held", 15s))
        << program->window_text("nap-held");
    EXPECT_FALSE(program->ended());
    EXPECT_TRUE(program->window_shows("completed:", "nap-completed", 60s))
        << program->window_text("nap-completed");
    EXPECT_TRUE(program->quit()) << program->errors();
  }

  // "ls" asks first, in the window, with its text and how it runs, and runs nothing meanwhile.
  auto program = start();
  ASSERT_TRUE(program->shown()) << program->errors();
  // The Search query of the last run comes back with the window: it is replaced, not added to.
  program->key("ctrl+a");
  program->key("BackSpace");
  program->type("ls");
  program->key("Return");
  ASSERT_TRUE(choose_command(*program, "ls-row")) << program->window_text("ls-row");
  ASSERT_TRUE(program->window_shows("Run ls?", "ls-prompt", 60s)) << program->window_text("ls-prompt");
  const std::string prompt = program->window_text("ls-prompt");
  EXPECT_NE(prompt.find("Source: Halvo"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("shell environment: false"), std::string::npos) << prompt;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root.path()) / "user" / "listed"));
}

}  // namespace
}  // namespace halvo::terminal
