// The System panel in the program as a user runs it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan. Alt+D opens System; the user filters for a process this test started, selects
// its tile, types an owner label and saves it; after Ctrl+Q and a fresh start the label is in
// the process table, read back from the window by tesseract, and in assignments.v1.json. A
// reviewed evidence snapshot drafted in Chat arrives there with its question in the composer.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

extern char** environ;

namespace halvo::system {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLabel = "kestrelteam";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A process of our own under a name no other process has: a copy of sleep. The System view lists
// every process of the machine, and these tests run side by side, so each probe's name ends in
// its own temporary folder's suffix (15 bytes in all, what the kernel keeps of a name).
class Probe {
 public:
  explicit Probe(const std::string& dir)
      : name_("halvoprobe" + tail_of(dir)), path_(dir + "/" + name_) {
    std::filesystem::copy_file("/bin/sleep", path_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    std::string name = name_, seconds = "600";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~Probe() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0; }
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  // The folder name's last five letters or digits.
  static std::string tail_of(const std::string& dir) {
    std::string tail;
    for (auto it = dir.rbegin(); it != dir.rend() && tail.size() < 5; ++it)
      if (std::isalnum(static_cast<unsigned char>(*it))) tail.insert(tail.begin(), *it);
    return tail;
  }
  std::string name_;
  std::string path_;
  pid_t pid_ = 0;
};

// Clicks the centre of the topmost word tesseract reads that contains `part` (the lowest one with
// `lowest`); false when none was read within the deadline.
bool click_any_word(const testing::WorkspaceProgram& program, const std::vector<std::string>& parts,
                    const std::string& artifact, bool lowest = false) {
  std::optional<testing::OcrWord> found;
  const auto matches = [&](const std::string& text) {
    return std::any_of(parts.begin(), parts.end(), [&](const auto& part) { return text.find(part) != std::string::npos; });
  };
  testing::wait_for(
      [&] {
        for (const auto& word : program.window_words(artifact))
          if (matches(word.text) && (!found || (lowest ? word.y > found->y : word.y < found->y)))
            found = word;
        return found.has_value() || program.ended();
      },
      30s, 300ms);
  if (!found) return false;
  testing::run_program("/usr/bin/xdotool",
                       {.args = {"mousemove", "--window", std::to_string(program.window()), "--sync",
                                 std::to_string(found->x), std::to_string(found->y), "click", "1"},
                        .env = {{"DISPLAY", program.display()}}});
  std::this_thread::sleep_for(300ms);
  return true;
}

bool click_word(const testing::WorkspaceProgram& program, const std::string& part, const std::string& artifact,
                bool lowest = false) {
  return click_any_word(program, {part}, artifact, lowest);
}

// Types the probe's name into the view's filter until the window shows it there: keys typed while
// the view is still taking the focus reach the view being left, on a busy machine now and then.
bool filter_for_probe(const testing::WorkspaceProgram& program, const Probe& probe, const std::string& artifact) {
  for (int attempt = 0; attempt < 3 && !program.ended(); ++attempt) {
    if (attempt > 0) program.key("ctrl+a");
    program.type(probe.name());
    if (program.window_shows("probe", artifact + "-typed", std::chrono::seconds(10))) return true;
  }
  return false;
}

// Clicks the probe's tile until its inspector shows: on a busy machine the heatmap may still be
// laid out for the unfiltered list when the word is read, and the click lands beside the tile.
bool select_probe(const testing::WorkspaceProgram& program, const std::string& artifact) {
  for (int attempt = 0; attempt < 3 && !program.ended(); ++attempt) {
    // The tile's label runs the name's letters together in small type, and tesseract reads
    // "halvoprobe" as "halvop robe" or "halvoprabe" for some suffixes: any part of it will do,
    // since the lowest such word is the one tile the filter leaves.
    if (!click_any_word(program, {"probe", "halvo", "robe"}, artifact + "-filtered", true)) return false;
    if (program.window_shows("Assign this executable", artifact + "-inspector")) return true;
  }
  return false;
}

// Until the second sample the CPU card carries one more line, and the controls below it move up
// when that line goes: a control read before then is clicked where it no longer is.
bool wait_for_the_second_sample(const testing::WorkspaceProgram& program) {
  return testing::wait_for(
      [&] {
        bool pending = false, sampled = false;
        for (const auto& word : program.window_words("system-sampled")) {
          if (word.text.find("visible") != std::string::npos) pending = true;
          if (word.text.find("Table") != std::string::npos) sampled = true;
        }
        return (sampled && !pending) || program.ended();
      },
      30s, 300ms);
}

TEST(SystemWindow, AnOwnerLabelSavedForAProcessIsThereAfterARestart) {
  testing::TempDir home;
  Probe probe(home.path());
  ASSERT_TRUE(probe.running());
  {
    testing::WorkspaceProgram program({.root = home.path(), .deadline = 180s});
    ASSERT_TRUE(program.shown()) << program.errors();
    program.key("alt+d");
    ASSERT_TRUE(program.window_shows("System", "system-open")) << program.errors();
    ASSERT_TRUE(filter_for_probe(program, probe, "system")) << program.errors();
    // One process passes the filter: its tile fills the heatmap and carries its name.
    ASSERT_TRUE(select_probe(program, "system")) << program.window_text("system-unselected") << program.errors();
    ASSERT_TRUE(click_word(program, "Owner", "system-owner"));
    program.type(kLabel);
    ASSERT_TRUE(click_word(program, "Save", "system-save"));
    EXPECT_TRUE(program.window_shows("Saved for this executable", "system-saved")) << program.errors();
    EXPECT_TRUE(program.quit()) << program.errors();
    EXPECT_EQ(program.run().exit_code, 0) << program.errors();
  }
  const std::string saved = read_text(home / "state/System/assignments.v1.json");
  EXPECT_NE(saved.find(":" + probe.path() + "\":{\"owner\":\"" + kLabel + "\",\"project\":\"\"}"), std::string::npos)
      << saved;

  // A start without a mode opens Files; System's key brings it back with its filter taking the
  // keys.
  testing::WorkspaceProgram again({.root = home.path(), .deadline = 180s});
  ASSERT_TRUE(again.shown()) << again.errors();
  again.key("alt+d");
  ASSERT_TRUE(again.window_shows("System", "system-reopen")) << again.errors();
  again.type(probe.name());
  ASSERT_TRUE(wait_for_the_second_sample(again)) << again.errors();
  ASSERT_TRUE(click_word(again, "Table", "system-surfaces"));
  EXPECT_TRUE(again.window_shows(std::string("Assigned: ") + kLabel, "system-table")) << again.errors();
  EXPECT_TRUE(again.quit()) << again.errors();
}

// "Draft in Chat" opens a new conversation carrying the reviewed evidence, with the question in
// its composer and nothing sent.
TEST(SystemWindow, DraftInChatPutsTheQuestionIntoChatsComposer) {
  testing::TempDir home;
  Probe probe(home.path());
  ASSERT_TRUE(probe.running());
  testing::WorkspaceProgram program({.root = home.path(), .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+d");
  ASSERT_TRUE(program.window_shows("System", "draft-open")) << program.errors();
  ASSERT_TRUE(filter_for_probe(program, probe, "draft")) << program.errors();
  ASSERT_TRUE(wait_for_the_second_sample(program)) << program.errors();
  ASSERT_TRUE(select_probe(program, "draft")) << program.window_text("draft-unselected") << program.errors();
  // Selecting a process puts the keyboard in its question field.
  program.type("why kestrelquery");
  ASSERT_TRUE(click_word(program, "Prepare", "draft-prepare")) << program.errors();
  ASSERT_TRUE(program.window_shows("Evidence preview", "draft-preview")) << program.errors();
  ASSERT_TRUE(click_word(program, "Draft", "draft-button")) << program.errors();
  EXPECT_TRUE(program.window_shows("System evidence", "draft-chat")) << program.errors();
  EXPECT_TRUE(program.window_shows("kestrelquery", "draft-composer")) << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

// Escape is the overview's own key: it first leaves the selected process for the list, then
// closes the view.
TEST(SystemWindow, EscapeLeavesTheSelectedProcessThenTheView) {
  testing::TempDir home;
  Probe probe(home.path());
  ASSERT_TRUE(probe.running());
  testing::WorkspaceProgram program({.root = home.path(), .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+d");
  ASSERT_TRUE(program.window_shows("System", "escape-open")) << program.errors();
  ASSERT_TRUE(filter_for_probe(program, probe, "escape")) << program.errors();
  ASSERT_TRUE(select_probe(program, "escape")) << program.window_text("escape-unselected") << program.errors();
  const auto reads = [&](const std::string& artifact, auto&& holds) {
    return testing::wait_for([&] { return holds(program.window_text(artifact)) || program.ended(); }, 30s, 500ms) &&
           !program.ended();
  };
  program.key("Escape");
  EXPECT_TRUE(reads("escape-processes", [](const std::string& text) {
    return text.find("Assign this") == std::string::npos && text.find("Close view") != std::string::npos;
  })) << program.errors();
  program.key("Escape");
  EXPECT_TRUE(reads("escape-closed", [](const std::string& text) { return text.find("This computer") == std::string::npos; }))
      << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::system
