// What a restart brings back, in the program as a user runs it: `halvo-glaze` on a private
// Xvfb, driven with xdotool and read back from its state receipt (Ctrl+Shift+E), its window
// (tesseract) and the retained state it leaves. A closed document stays closed; the
// Search query and a folder's sort come back; a Notes draft stays a draft through Ctrl+Q and a
// switch away from Notes instead of turning into a note.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/file_digest.h"
#include "foundation/json/value.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::retained {
namespace {

using namespace std::chrono_literals;
using halvo::testing::WorkspaceProgram;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The Markdown files below `folder` that hold `text`: the notes a capture would have saved.
std::vector<std::string> notes_holding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".md" &&
        read_text(it->path().string()).find(text) != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

class RestartProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    if (program_ && !program_->ended()) program_->kill(SIGKILL);
  }
  // Starts the program (the last one ended) with `args`; false when no window came.
  bool start(std::vector<std::string> args = {}) {
    program_.reset();
    program_ = std::make_unique<WorkspaceProgram>(
        halvo::testing::WorkspaceProgramOptions{.root = root_.path(), .args = std::move(args), .deadline = 240s});
    return program_->shown();
  }
  bool quit() { return program_->quit() && program_->run().exit_code == 0; }
  std::string errors() const { return program_ ? program_->errors() : std::string(); }
  std::optional<RetainedState> retained() const {
    auto decoded = decode_retained_state(read_text(root_ / "state/Recovery/retained-state.json"));
    if (!decoded) return std::nullopt;
    return *decoded;
  }
  void retain(const RetainedState& state) const {
    ::mkdir((root_ / "state").c_str(), 0700);
    ::mkdir((root_ / "state/Recovery").c_str(), 0700);
    root_.write("state/Recovery/retained-state.json", encode_retained_state(state).value(), 0600);
  }
  // The receipt's member at `names`, asked for again (Ctrl+Shift+E) until `ready` holds for it.
  bool receipt_when(std::initializer_list<std::string_view> names, const std::function<bool(const json::Value&)>& ready,
                    std::chrono::seconds deadline = 60s) {
    return halvo::testing::wait_for(
        [&] {
          if (program_->ended()) return true;
          program_->key("ctrl+shift+e");
          auto parsed = json::parse(read_text(program_->receipt_path().string()));
          if (!parsed) return false;
          const json::Value* at = &*parsed;
          for (auto name : names) {
            if (!at || !at->is_object()) return false;
            at = at->find(name);
          }
          return at && ready(*at);
        },
        deadline, 300ms) &&
           !program_->ended();
  }
  static std::function<bool(const json::Value&)> is_text(std::string expected) {
    return [expected](const json::Value& v) { return v.is_string() && v.as_string() == expected; };
  }
  static std::function<bool(const json::Value&)> is_number(std::uint64_t expected) {
    return [expected](const json::Value& v) {
      return v.type() == json::Value::Type::unsigned_integer && v.as_unsigned() == expected;
    };
  }
  std::string receipt() const { return read_text(program_->receipt_path().string()); }

  halvo::testing::TempDir root_;
  std::unique_ptr<WorkspaceProgram> program_;
};

// A document shown over Search has a way out: its Close control, and Escape. Closed, it stays
// closed at the next start, which opens on Search instead of on the document.
TEST_F(RestartProgram, ADocumentClosesWithItsControlOrEscapeAndStaysClosed) {
  const std::string note = root_.write("user/Notes/Plan.md", "plan\n", 0600);
  RetainedState shown;
  shown.document = FileDocumentRecovery{};
  shown.document->path = note;
  shown.document->baseline_sha256 = sha256_hex("plan\n");
  shown.document_visible = true;
  retain(shown);
  const auto closed = [&] {
    auto kept = retained();
    return kept && !kept->document_visible;
  };

  ASSERT_TRUE(start({"--mode", "files"})) << errors();
  ASSERT_TRUE(receipt_when({"notes_editor_bytes"}, is_number(5))) << receipt() << errors();
  auto close = program_->find_word("Close", "document-close-control");
  ASSERT_TRUE(close) << program_->window_text("document-close-control");
  program_->click(*close);
  EXPECT_TRUE(halvo::testing::wait_for(closed, 30s)) << read_text(root_ / "state/Recovery/retained-state.json");
  // Search is back in its place, over the whole catalogue: its bar with its placeholder.
  EXPECT_TRUE(program_->window_shows("Find any file", "document-closed")) << program_->window_text("document-closed");
  EXPECT_EQ(read_text(note), "plan\n");
  ASSERT_TRUE(quit()) << errors();

  // The next start does not bring the closed document back over Search.
  ASSERT_TRUE(start()) << errors();
  ASSERT_TRUE(receipt_when({"files", "location"}, [](const json::Value& v) { return v.is_string(); })) << receipt();
  EXPECT_TRUE(receipt_when({"notes_editor_bytes"}, is_number(0))) << receipt();
  auto kept = retained();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->document_visible);
  ASSERT_TRUE(quit()) << errors();

  // Escape leaves a shown document too, and the window stays.
  retain(shown);
  ASSERT_TRUE(start({"--mode", "files"})) << errors();
  ASSERT_TRUE(receipt_when({"notes_editor_bytes"}, is_number(5))) << receipt() << errors();
  ASSERT_TRUE(program_->window_shows("Saved", "document-before-escape")) << program_->window_text("document-before-escape");
  program_->key("Escape");
  EXPECT_TRUE(halvo::testing::wait_for(closed, 30s)) << read_text(root_ / "state/Recovery/retained-state.json");
  EXPECT_FALSE(program_->ended()) << errors();
  EXPECT_TRUE(quit()) << errors();
}

// The next start comes back with the Search query typed; a folder's sort lasts only as long as
// the panel that chose it.
TEST_F(RestartProgram, TheSearchQueryComesBackAndAFoldersSortDoesNot) {
  (void)root_.write("user/harbour-plan.txt", "quay\n");
  ASSERT_TRUE(start()) << errors();
  program_->type("harbour", 40);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto kept = retained();
        return kept && kept->search.query.text == "harbour";
      },
      30s))
      << read_text(root_ / "state/Recovery/retained-state.json");
  ASSERT_TRUE(quit()) << errors();
  ASSERT_TRUE(start()) << errors();
  EXPECT_TRUE(receipt_when({"catalogue", "query"}, is_text("harbour"))) << receipt();
  EXPECT_TRUE(receipt_when({"mode"}, is_text("files"))) << receipt();

  // The Files browser sorted by date modified: the next start sorts by name again.
  program_->key("Escape");
  std::optional<std::chrono::steady_clock::time_point> pressed;
  ASSERT_TRUE(receipt_when({"presentation"}, [&](const json::Value& v) {
    if (v.is_string() && v.as_string() == "Workspace") return true;
    const auto now = std::chrono::steady_clock::now();
    if (!pressed || now - *pressed > 5s) {
      program_->key("alt+f");
      pressed = now;
    }
    return false;
  })) << receipt();
  // The folders are shown once Search is limited to the folder, by a click on Current folder.
  auto current = program_->find_word("Current", "restart-current-folder");
  ASSERT_TRUE(current) << program_->window_text("restart-current-folder");
  program_->click(*current);
  ASSERT_TRUE(receipt_when({"files", "active_scope"}, is_text("current_folder"))) << receipt();
  // A row clicked once the folders are drawn gives the list the keys.
  auto row = program_->find_word("plan.txt", "restart-folder-row");
  ASSERT_TRUE(row) << program_->window_text("restart-folder-row");
  program_->click(*row);
  program_->key("ctrl+shift+o");
  program_->key("m");
  ASSERT_TRUE(receipt_when({"files", "sort"}, is_number(1))) << receipt();
  ASSERT_TRUE(quit()) << errors();
  ASSERT_TRUE(start()) << errors();
  EXPECT_TRUE(receipt_when({"files", "sort"}, is_number(0))) << receipt();

  // The state keeps no mode: after Terminal, a start without --mode opens Files.
  ASSERT_TRUE(quit()) << errors();
  ASSERT_TRUE(start({"--mode", "terminal"})) << errors();
  ASSERT_TRUE(receipt_when({"mode"}, is_text("terminal"))) << receipt();
  ASSERT_TRUE(quit()) << errors();
  ASSERT_TRUE(start()) << errors();
  EXPECT_TRUE(receipt_when({"mode"}, is_text("files"))) << receipt();
  EXPECT_TRUE(quit()) << errors();
}

// Text typed in the Notes composer becomes a note when the program quits or the Notes view is
// left: Ctrl+Q writes it before ending, a switch to another mode writes the next one, and the
// composer starts empty again.
TEST_F(RestartProgram, NotesTextIsSavedAsANoteAtQuitAndWhenNotesIsLeft) {
  const auto draft_is = [&](const std::string& text) {
    auto kept = retained();
    return kept && kept->capture.draft.text == text;
  };
  ASSERT_TRUE(start({"--mode", "notes"})) << errors();
  program_->type("buy milk", 40);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return draft_is("buy milk"); }, 30s));
  ASSERT_TRUE(quit()) << errors();
  EXPECT_EQ(notes_holding(root_.path(), "buy milk").size(), 1u);
  EXPECT_TRUE(draft_is("")) << read_text(root_ / "state/Recovery/retained-state.json");

  ASSERT_TRUE(start({"--mode", "notes"})) << errors();
  ASSERT_TRUE(receipt_when({"mode"}, is_text("notes"))) << receipt();
  // The Notes view as Alt+N shows it: leaving that view is what saves its text.
  program_->key("alt+n");
  program_->type("call the plumber", 40);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return draft_is("call the plumber"); }, 30s))
      << read_text(root_ / "state/Recovery/retained-state.json");
  program_->key("alt+t");
  ASSERT_TRUE(receipt_when({"mode"}, is_text("terminal"))) << receipt();
  EXPECT_TRUE(halvo::testing::wait_for([&] { return notes_holding(root_.path(), "call the plumber").size() == 1; }, 30s));
  EXPECT_TRUE(halvo::testing::wait_for([&] { return draft_is(""); }, 30s))
      << read_text(root_ / "state/Recovery/retained-state.json");
  EXPECT_TRUE(quit()) << errors();
  EXPECT_EQ(notes_holding(root_.path(), "buy milk").size(), 1u);
}

// A stored state that cannot be read is kept aside: the start says so, and the drafts typed in
// that session are still saved for the next one.
TEST_F(RestartProgram, DraftsAreStillSavedAfterAnUnreadableStateIsKeptAside) {
  const std::string corrupt = R"({"search":{"query":{"text":"an older draft)";
  ::mkdir((root_ / "state").c_str(), 0700);
  ::mkdir((root_ / "state/Recovery").c_str(), 0700);
  root_.write("state/Recovery/retained-state.json", corrupt, 0600);
  const auto draft_is = [&](const std::string& text) {
    auto kept = retained();
    return kept && kept->capture.draft.text == text;
  };
  ASSERT_TRUE(start({"--mode", "notes"})) << errors();
  EXPECT_TRUE(program_->window_shows("unreadable", "restore-notice")) << program_->window_text("restore-notice");
  program_->type("after the notice", 40);
  EXPECT_TRUE(halvo::testing::wait_for([&] { return draft_is("after the notice"); }, 30s))
      << read_text(root_ / "state/Recovery/retained-state.json");
  // The quit then saves the typed text as a note.
  EXPECT_TRUE(quit()) << errors();
  EXPECT_EQ(notes_holding(root_.path(), "after the notice").size(), 1u);
  EXPECT_EQ(read_text(root_ / ("state/Recovery/" + preserved_entry_name(corrupt))), corrupt);
}

// State folders the user made read-only (chmod 0500) before a start: they are still this user's,
// private and free of links, so the notice names the missing write permission. Root writes
// through permission bits, so as root the program runs without CAP_DAC_OVERRIDE.
TEST_F(RestartProgram, ReadOnlyStateFoldersAreSaidToLackWritePermission) {
  std::vector<std::string> launcher;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed to run without CAP_DAC_OVERRIDE";
    launcher = {"/usr/bin/setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override", "--"};
  }
  ASSERT_TRUE(start()) << errors();
  program_->type("kept words", 40);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto kept = retained();
        return kept && kept->search.query.text == "kept words";
      },
      30s))
      << read_text(root_ / "state/Recovery/retained-state.json");
  ASSERT_TRUE(quit()) << errors();
  std::vector<std::filesystem::path> folders{root_ / "state"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / "state"))
    if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
  for (const auto& folder : folders) ASSERT_EQ(::chmod(folder.c_str(), 0500), 0) << folder;

  program_.reset();
  program_ = std::make_unique<WorkspaceProgram>(halvo::testing::WorkspaceProgramOptions{
      .root = root_.path(), .deadline = 240s, .launcher = launcher});
  ASSERT_TRUE(program_->shown()) << errors();
  program_->type(" and more", 40);
  std::string seen;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = program_->window_text("read-only-state");
        std::replace(seen.begin(), seen.end(), '\n', ' ');
        return seen.find("write permission") != std::string::npos;
      },
      60s, 500ms))
      << seen << errors();
  EXPECT_EQ(seen.find("must be owned"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("no links"), std::string::npos) << seen;
  program_->kill(SIGKILL);
  for (const auto& folder : folders) ::chmod(folder.c_str(), 0700);
}

}  // namespace
}  // namespace halvo::retained
