// Saved-command launch and the command history search.

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/terminal/history_search.h"
#include "platform/terminal/saved_command.h"
#include "platform/terminal/tests/pair_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::terminal {
namespace {
namespace launch_test {

using namespace std::chrono_literals;
using halvo::testing::wait_for;

// A stand-in for the workspace: its saved list, its notice, its prompt and its main thread.
struct Workspace {
  std::vector<CustomCommand> saved;
  bool input_locked = false;
  std::optional<std::string> notice;
  std::function<void(std::optional<std::size_t>)> pending_prompt;
  std::string prompt_title, prompt_detail;
  std::mutex mutex;
  std::vector<std::function<void()>> main_queue;
  ExitWaiter waiter;
  std::unique_ptr<SavedCommandLauncher> launcher;

  // The callbacks below hold this, so a Workspace must stay where it was built. The launcher is
  // declared last and so destroyed first, while the waiter and the members its callbacks reach
  // still exist.
  Workspace() {
    launcher = std::make_unique<SavedCommandLauncher>(
        SavedCommandLauncher::Host{
            [this](const CustomCommand& c) {
              // Entries are compared with the command being run, not looked up by name, so an
              // entry edited in the meantime no longer authorizes it.
              return !input_locked && std::find(saved.begin(), saved.end(), c) != saved.end();
            },
            [this](std::string title, std::string detail, std::vector<std::string> buttons, auto answer) {
              EXPECT_EQ(buttons, (std::vector<std::string>{"Run", "Cancel"}));
              prompt_title = std::move(title);
              prompt_detail = std::move(detail);
              // The answer is kept rather than given at once, so a test can change the workspace
              // while the prompt is open. It takes the index of a button: 0 for Run, 1 for Cancel.
              pending_prompt = std::move(answer);
            },
            [this](std::string text) { notice = std::move(text); },
            [this](std::function<void()> step) {
              std::lock_guard lock(mutex);
              // A step is only queued here and runs once pump_until is called; the lock allows
              // queueing from another thread.
              main_queue.push_back(std::move(step));
            }},
        waiter);
  }
  // Runs what the main thread has been given until `done` holds.
  bool pump_until(const std::function<bool()>& done) {
    return wait_for([&] {
      std::vector<std::function<void()>> steps;
      {
        std::lock_guard lock(mutex);
        // The queue is emptied under the lock but the steps run outside it. A step that queues
        // another would otherwise lock the same mutex twice; the new step runs on the next poll.
        steps.swap(main_queue);
      }
      for (auto& s : steps) s();
      return done();
    }, 10s);
  }
};

CustomCommand command(std::string name, std::string text) {
  CustomCommand c;
  // Each call draws a fresh id, so commands made with equal names and texts are still told apart.
  c.id = *Uuid::random_v4();
  c.name = std::move(name);
  c.command = std::move(text);
  return c;
}

class SavedCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path());
    // Without SHELL the launch falls back to /bin/sh, which the test of the plain shell relies on.
    env_.set("SHELL", std::nullopt);
  }
  halvo::testing::TempDir home_;
  testing::EnvScope env_;
};

TEST_F(SavedCommandTest, OutcomeNotices) {
  struct Case {
    std::string text;
    bool shows;
    std::optional<std::string> notice;  // {pid} is the process id
  };
  // A failure gives a notice even with shows false, while a success gives one only with shows
  // true. The text with the NUL is built with its length, 3, because a plain literal would end
  // after the first character.
  const std::vector<Case> cases = {
      {"exit 3", false, "Tool ended unsuccessfully: process {pid}, exit Some(3), signal None."},
      {"kill -9 $$", false, "Tool ended unsuccessfully: process {pid}, exit None, signal Some(9)."},
      {"true", true, "Tool completed: process {pid}, exit Some(0)."},
      {"true", false, std::nullopt},
      {std::string("a\0b", 3), false, "Tool: saved command contains NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Workspace ws;
    auto cmd = command("Tool", c.text);
    cmd.shows_confirmation = c.shows;
    ws.saved = {cmd};
    std::optional<RunOutcome> outcome;
    // The callback writes to locals of this loop, so the wait below has to see the outcome before
    // the iteration goes on. The mutex guards the outcome against a callback on another thread.
    start_saved_command(ws.waiter, cmd.command, false, [&](RunOutcome o) {
      std::lock_guard lock(ws.mutex);
      outcome = o;
    });
    ASSERT_TRUE(wait_for([&] { std::lock_guard lock(ws.mutex); return outcome.has_value(); }));
    auto expected = c.notice;
    if (expected) {
      // Replaces the five characters of "{pid}" once the real id is known. The notice about NUL
      // has no placeholder and is compared as it stands.
      if (auto at = expected->find("{pid}"); at != std::string::npos) expected->replace(at, 5, std::to_string(outcome->pid));
    }
    EXPECT_EQ(saved_command_notice("Tool", c.shows, *outcome), expected);
  }
}

TEST_F(SavedCommandTest, RunsInTheHomeDirectoryWithThePlainShell) {
  Workspace ws;
  // The relative file name is part of the check: the file is read from the home directory below,
  // so it is found only if the command ran there. $0 names the shell.
  auto cmd = command("Where", "echo \"$0 $(pwd)\" > where.txt");
  cmd.shows_confirmation = true;
  ws.saved = {cmd};
  ws.launcher->run(cmd);
  ASSERT_TRUE(ws.pump_until([&] { return ws.notice.has_value(); }));
  EXPECT_TRUE(ws.notice->starts_with("Where completed: process ")) << *ws.notice;
  std::ifstream in(home_ / "where.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "/bin/sh " + home_.path());
}

TEST_F(SavedCommandTest, LongRunningCommandsShareOneWaiter) {
  Workspace ws;
  std::vector<CustomCommand> commands;
  // One second keeps all eight commands running while the count and the refusal are checked.
  for (int i = 0; i < 8; ++i) commands.push_back(command(fmt::format("Sleep {}", i), "sleep 1"));
  ws.saved = commands;
  for (const auto& c : commands) ws.launcher->run(c);
  EXPECT_EQ(ws.waiter.watching(), 8u);
  // A run of a command that has not settled is refused.
  ws.launcher->run(commands[0]);
  // The notice covers three causes. The command is unchanged and input is not locked, so here it
  // is the unsettled run.
  EXPECT_EQ(ws.notice, "This command changed, input is locked, or its prior invocation is still settling.");
  ASSERT_TRUE(ws.pump_until([&] {
    return std::none_of(commands.begin(), commands.end(), [&](const auto& c) { return ws.launcher->settling(c.id); });
  }));
  EXPECT_EQ(ws.waiter.watching(), 0u);
}

TEST_F(SavedCommandTest, ReviewIsCheckedAgainAfterThePrompt) {
  Workspace ws;
  auto cmd = command("Deploy", "exit 0");
  cmd.requires_confirmation = true;
  cmd.shows_confirmation = true;
  ws.saved = {cmd};
  ws.launcher->run(cmd);
  ASSERT_TRUE(ws.pending_prompt);
  EXPECT_EQ(ws.prompt_title, "Run Deploy?");
  EXPECT_EQ(ws.prompt_detail, "Source: Halvo\n\nexit 0\n\nLoad shell environment: false");
  // The stored answer is cleared before it is called, so the next check of pending_prompt can pass
  // only if the second run opened a prompt of its own.
  std::exchange(ws.pending_prompt, nullptr)(1);  // Cancel
  EXPECT_FALSE(ws.launcher->settling(cmd.id));

  ws.launcher->run(cmd);
  ASSERT_TRUE(ws.pending_prompt);
  // Only the saved entry changes; the launcher still holds the text that was reviewed. Run then
  // has to be refused, and the empty waiter below shows that no process was started.
  ws.saved[0].command = "exit 1";  // edited while the prompt is open
  std::exchange(ws.pending_prompt, nullptr)(0);
  EXPECT_EQ(ws.notice, "The reviewed command or input authorization changed. Nothing was launched.");
  EXPECT_FALSE(ws.launcher->settling(cmd.id));
  EXPECT_EQ(ws.waiter.watching(), 0u);
}

// --- History search ---

TEST(HistorySearchTest, LowerCasingOfTheRootLocale) {
  struct Case {
    std::string entry, query;
    bool matches;
  };
  // Entry and query are both lowered before they are compared. "İstanbul" becomes an i, a
  // combining dot and "stanbul", which "cd istanbul" doesn't contain because the dot stands
  // between i and s.
  const std::vector<Case> cases = {
      {"git STATUS", "status", true},
      {"git status", "STATUS", true},
      {"Git Status", "gIT sT", true},
      {"cd İstanbul", "i̇stanbul", true},  // İ lower-cases to i and a combining dot
      {"cd İstanbul", "İSTANBUL", true},
      {"cd istanbul", "İstanbul", false},  // the dot stays
      {"cd Straße", "STRAßE", true},
      {"cd Straße", "strasse", false},      // lower-casing, not folding: ß stays ß
      {"cd STRASSE", "straße", false},
  };
  for (const auto& c : cases) {
    PaneHistory history;
    history.push(c.entry);
    EXPECT_EQ(search_history(history, c.query).size(), c.matches ? 1u : 0u) << c.entry << " / " << c.query;
  }
  // The two escaped bytes are the combining dot above, U+0307, in UTF-8.
  EXPECT_EQ(lower_case("İ"), "i\xCC\x87");
  EXPECT_EQ(lower_case("ß"), "ß");
}

TEST(HistorySearchTest, BoundsAndOrder) {
  std::vector<std::string> entries;
  for (int i = 0; i < 1200; ++i) entries.push_back("cmd " + std::to_string(i));
  PaneHistory history;
  history.replace(entries);
  // Of 1200 entries the newest 1000 are kept, so the first 200 (0 to 199) go and the order stays
  // oldest first.
  ASSERT_EQ(history.entries().size(), 1000u);
  EXPECT_EQ(history.entries().front(), "cmd 200");
  EXPECT_EQ(history.entries().back(), "cmd 1199");

  PaneHistory eighty;
  for (int i = 0; i < 80; ++i) eighty.push("make " + std::to_string(i));
  const auto matches = search_history(eighty, "MAKE");
  // Matches are positions in the history, newest first and at most 50: from 79 down to 30. The 30
  // oldest matches are left out.
  ASSERT_EQ(matches.size(), 50u);
  EXPECT_EQ(matches.front(), 79u);
  EXPECT_EQ(matches.back(), 30u);
  EXPECT_EQ(search_history(eighty, "").size(), 50u);  // an empty query matches every entry
}

}  // namespace launch_test
}  // namespace
}  // namespace halvo::terminal
