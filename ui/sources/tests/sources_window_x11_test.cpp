// The Sources mode in the program as a user runs it: `halvo-glaze --mode sources` on a private
// Xvfb with Mesa's software Vulkan, a private accessibility bus and the loopback embedding
// stand-in. The inventory is read before any folder is approved; a phrase typed into the Sources
// composer waits for a folder; the folder typed into the panel's root field and added with its
// "Add note root" control (the "sources:add:note" command) is saved in preferences.json and
// indexed by the live catalogue; the note's passage then comes first, on screen (tesseract) and
// to the accessibility client, with the inventory counting the notes and offering to remove the
// root; the kind filter and the sort order change the list; a note titled with 5,000 characters
// is listed cut with "… (display preview)"; a semantic search that cannot verify its model says
// so and lexical search goes on; the passage selected with Alt+Down shows its provenance and,
// copied with "Copy complete source", is the note's whole text on the X clipboard; "Attach
// selection to Chat" opens Chat with the passage as the conversation's context, stored with it
// and nothing sent; Ctrl+Q quits cleanly. A filename builder killed while it builds is started
// again, the inventory says so, and Search still finds the home's files by name.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "foundation/private_file.h"
#include "testing/pdf_fixture.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::sources {
namespace {
namespace sources_window_x11_test {

using namespace std::chrono_literals;

constexpr const char* kNote = "The ferry leaves the harbour at dawn.";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the catalogue holds a ready content revision whose body is `body` (read by another
// program, as a second reader of the database would).
bool indexed(const std::string& database, const std::string& body) {
  auto read = halvo::testing::run_program(
      "/usr/bin/python3",
      {.args = {"-c",
                "import sqlite3,sys; d=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro', uri=True, timeout=1); "
                "sys.exit(0 if d.execute(\"SELECT 1 FROM content_revisions WHERE status='ready' AND body=?\", "
                "(sys.argv[2],)).fetchone() else 1)",
                database, body},
       .deadline = 20s});
  return read.exit_code == 0;
}

class SourcesWindow : public ::testing::Test {
 protected:
  // The Sources accessibility client: "find" an id whose name holds a text, every id with a
  // "prefix" once one holds a text, or "press" a control by its id.
  halvo::testing::ProgramRun atspi(const halvo::testing::SessionBus& bus, const std::string& display,
                                   std::vector<std::string> args) {
    args.insert(args.begin(), {HALVO_SOURCES_ATSPI_CLIENT, "halvo-glaze"});
    args.push_back("40");
    return halvo::testing::run_program("/usr/bin/python3", {.args = std::move(args),
                                                             .env = {{"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                                             .deadline = 60s});
  }
  void press(const halvo::testing::SessionBus& bus, const std::string& display, const std::string& id) {
    auto pressed = atspi(bus, display, {"press", id});
    ASSERT_EQ(pressed.exit_code, 0) << id << ": " << pressed.out << pressed.err;
  }
  // A click at the middle of the accessible named `name`, as the accessibility client places it.
  bool click_on(const halvo::testing::SessionBus& bus, halvo::testing::WorkspaceProgram& program, const std::string& name) {
    auto found = halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_SOURCES_FIND_CLIENT, "halvo-glaze", "find", name, "40"},
                             .env = {{"DISPLAY", program.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 60s});
    auto place = json::parse(found.out);
    if (found.exit_code != 0 || !place) return false;
    const auto at = [&](const char* member) { return static_cast<long>(place->find(member)->as_double()); };
    auto clicked = halvo::testing::run_program(
        "/usr/bin/xdotool", {.args = {"mousemove", std::to_string(at("x") + at("w") / 2), std::to_string(at("y") + at("h") / 2),
                                      "click", "1"},
                             .env = {{"DISPLAY", program.display()}}});
    return clicked.exit_code == 0;
  }
};

TEST_F(SourcesWindow, AnAddedNotesFolderIsSavedIndexedFilteredSortedAndCopied) {
  halvo::testing::TempDir root;
  const std::string notes = root / "user/Notes/Harbour";
  const std::string long_title(5000, 'w');
  root.write("user/Notes/Harbour/ferry.md", kNote);
  root.write("user/Notes/Harbour/garden.md", "Seeds go into the garden in spring.");
  root.write("user/Notes/Harbour/timetable.md", "# " + long_title + "\n\nThe harbour ferry timetable hangs by the pier.\n");
  root.write("model/bge.gguf", std::string(5000, 'm'));
  // A configured chat provider, so that Chat takes routed sources (nothing is sent to it).
  ASSERT_TRUE(halvo::ensure_private_directory(root / "state"));
  ASSERT_TRUE(halvo::ensure_private_directory(root / "state/Chat"));
  ASSERT_TRUE(halvo::write_private_file(
      root / "state/Chat/provider.json",
      R"({"provider":"open_ai_compatible","base_url":"https://api.example.com/v1","model":"m","credential_key":"provider-key"})"));
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));

  halvo::testing::WorkspaceProgram program({.root = root.path(),
                                            .args = {"--mode", "sources"},
                                            .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                    {"HALVO_EMBEDDING_WORKER", HALVO_LLAMA_STAND_IN},
                                                    {"HALVO_EMBEDDING_MODEL", root / "model/bge.gguf"}},
                                            .deadline = 300s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const std::string display = program.display();
  // The inventory before any folder is approved, and the actions that need a selection disabled.
  auto inventory = atspi(bus, display, {"find", "sources.inventory.counts", " 0 notes"});
  ASSERT_EQ(inventory.exit_code, 0) << inventory.out << inventory.err;
  auto copy_off = atspi(bus, display, {"find", "sources.control.copy", "Copy complete source"});
  ASSERT_EQ(copy_off.exit_code, 0) << copy_off.out;
  EXPECT_NE(copy_off.out.find("\"enabled\": false"), std::string::npos) << copy_off.out;
  // Pressed anyway by a screen reader, the dimmed control says it is unavailable.
  auto dimmed = atspi(bus, display, {"press-dimmed", "sources.control.copy"});
  EXPECT_EQ(dimmed.exit_code, 0) << dimmed.out << dimmed.err;
  auto said = atspi(bus, display, {"find", "workspace.feedback", "This control is unavailable right now."});
  EXPECT_EQ(said.exit_code, 0) << said.out;
  // Asking Chat from the results is offered once the first retrieval of the shown panel has
  // ended, which on a loaded machine can come after the inventory.
  halvo::testing::ProgramRun answer_on;
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    answer_on = atspi(bus, display, {"find", "sources.control.answer", "Ask Chat from results"});
    return answer_on.out.find("\"enabled\": true") != std::string::npos;
  }, 30s, 300ms)) << answer_on.out;

  // The question first, into the Sources composer (focused when the mode opens).
  program.type("ferry harbour");
  // Then the folder, into the panel's root field, and added through its control.
  ASSERT_TRUE(click_on(bus, program, "Absolute source folder path")) << program.window_text("sources-field");
  program.type(notes, 20);
  press(bus, display, "sources.control.add:note");
  if (HasFatalFailure()) return;

  const std::string preferences = root / "state/Settings/preferences.json";
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_text(preferences).find(notes) != std::string::npos; }, 60s))
      << read_text(preferences) << program.errors();
  ASSERT_TRUE(halvo::testing::wait_for([&] { return indexed(root / "cache/halvo/object-catalogue.sqlite", kNote); }, 90s))
      << program.errors();

  // The passage of that note comes first, on screen and to assistive technology.
  std::string seen;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        program.key("ctrl+Return");
        seen = program.window_text("sources-results");
        return seen.find("ferry leaves") != std::string::npos;
      },
      90s, 1s))
      << seen << program.errors();
  auto rows = atspi(bus, display, {"prefix", "sources.control.row.", kNote});
  ASSERT_EQ(rows.exit_code, 0) << rows.out << rows.err;
  // The inventory counts the indexed notes and offers to remove the root it holds.
  auto counted = atspi(bus, display, {"find", "sources.inventory.counts", " 3 notes"});
  EXPECT_EQ(counted.exit_code, 0) << counted.out;
  auto removable = atspi(bus, display, {"prefix", "sources.control.remove:", "Remove note: " + notes});
  EXPECT_EQ(removable.exit_code, 0) << removable.out;

  // The kind filter: no snippets are approved, so nothing is listed; "All" lists them again.
  press(bus, display, "sources.control.kind:snippet");
  auto none = atspi(bus, display, {"find", "sources.status", "0 passages"});
  EXPECT_EQ(none.exit_code, 0) << none.out;
  auto snippet_on = atspi(bus, display, {"find", "sources.control.kind:snippet", "Snippets"});
  EXPECT_NE(snippet_on.out.find("\"selected\": true"), std::string::npos) << snippet_on.out;
  press(bus, display, "sources.control.kind:");
  // Sorted by name, the ferry note comes before the one with the long title, which is listed cut.
  press(bus, display, "sources.control.sort:name");
  std::string listed;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto all = atspi(bus, display, {"prefix", "sources.control.row.", "… (display preview)"});
        listed = all.out;
        // The client prints JSON with its non-ASCII characters escaped.
        const auto ferry = listed.find("ferry \\u00b7 ");
        // The row's title is cut at exactly 128 characters; the passage under it is cut on its own.
        const auto cut = listed.find("\"name\": \"" + std::string(128, 'w') + "\\u2026 (display preview) \\u00b7 ");
        return all.exit_code == 0 && ferry != std::string::npos && cut != std::string::npos && ferry < cut;
      },
      60s, 500ms))
      << listed;
  auto sorted = atspi(bus, display, {"find", "sources.control.sort:name", "Name"});
  EXPECT_NE(sorted.out.find("\"selected\": true"), std::string::npos) << sorted.out;

  // A semantic search over a model file that is not the verified one refuses to start the
  // worker and says so; lexical search goes on.
  press(bus, display, "sources.control.semantic");
  ASSERT_TRUE(program.window_shows("verification", "sources-semantic", 60s)) << program.window_text("sources-semantic");
  press(bus, display, "sources.control.lexical");
  ASSERT_TRUE(program.window_shows("ferry leaves", "sources-lexical", 60s)) << program.window_text("sources-lexical");

  // Alt+Down selects the first passage, with its provenance; "Copy complete source" puts the
  // note's whole text on the clipboard.
  program.key("alt+Down");
  auto provenance = atspi(bus, display, {"find", "sources.selection.provenance", "ferry · " + notes + "/ferry.md · object "});
  EXPECT_EQ(provenance.exit_code, 0) << provenance.out;
  press(bus, display, "sources.control.copy");
  std::string clipboard;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto read = halvo::testing::run_program("/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"},
                                                                   .env = {{"DISPLAY", program.display()}},
                                                                   .deadline = 10s});
        clipboard = read.out;
        return clipboard == kNote;
      },
      60s, 500ms))
      << clipboard << program.window_text("sources-copy");
  EXPECT_TRUE(program.window_shows("Copied the revalidated", "sources-copied")) << program.window_text("sources-copied");

  // The selected passage goes to Chat as the active conversation's context; nothing is sent.
  press(bus, display, "sources.control.context");
  ASSERT_TRUE(program.window_shows("Context", "sources-chat", 60s)) << program.window_text("sources-chat");
  const std::string conversations = root / "state/Chat/conversations.json";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_text(conversations).find("sources:selection") != std::string::npos; }, 60s))
      << read_text(conversations) << program.errors();
  EXPECT_NE(read_text(conversations).find("ferry leaves the harbour"), std::string::npos);
  EXPECT_EQ(read_text(conversations).find("\"role\""), std::string::npos) << "a message was sent";
  EXPECT_TRUE(program.quit()) << program.errors();
}

// A document folder typed as "~/Papers" is added as the home's folder; a compressed PDF in it is
// indexed, and "Open source" on its passage shows the PDF's text read-only, as Files previews it,
// rather than its bytes as an editable file: a save is refused and the file stays as it was, and
// its Close goes back to Sources.
TEST_F(SourcesWindow, ATildeRootIsTheHomesFolderAndItsPdfOpensAsReadOnlyText) {
  halvo::testing::TempDir root;
  const std::string pdf = root / "user/Papers/minutes.pdf";
  (void)root.write("user/Papers/minutes.pdf", "");
  halvo::testing::write_text_pdf(pdf, {"Harbour board minutes"});
  const std::string bytes = read_text(pdf);
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  halvo::testing::WorkspaceProgram program({.root = root.path(),
                                            .args = {"--mode", "sources"},
                                            .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                            .deadline = 300s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const std::string display = program.display();
  // The panel is drawn in full (its inventory read) before its root field is clicked.
  auto inventory = atspi(bus, display, {"find", "sources.inventory.counts", " 0 notes"});
  ASSERT_EQ(inventory.exit_code, 0) << inventory.out << inventory.err;
  program.type("harbour minutes");
  ASSERT_TRUE(click_on(bus, program, "Absolute source folder path")) << program.window_text("sources-tilde-field");
  program.type("~/Papers", 20);
  ASSERT_TRUE(program.window_shows("Papers", "sources-tilde-typed")) << program.window_text("sources-tilde-typed");
  press(bus, display, "sources.control.add:document");
  if (HasFatalFailure()) return;
  const std::string preferences = root / "state/Settings/preferences.json";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_text(preferences).find("\"" + (root / "user/Papers") + "\"") != std::string::npos; }, 60s))
      << read_text(preferences) << program.window_text("sources-tilde-refused") << program.errors();

  std::string seen;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        program.key("ctrl+Return");
        seen = program.window_text("sources-pdf-results");
        return seen.find("Harbour board") != std::string::npos;
      },
      120s, 1s))
      << seen << program.errors();
  program.key("alt+Down");
  press(bus, display, "sources.control.open");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program.window_shows("Harbour board minutes", "sources-pdf-opened", 60s))
      << program.window_text("sources-pdf-opened") << program.errors();
  EXPECT_EQ(program.window_text("sources-pdf-opened").find("%PDF"), std::string::npos);
  program.key("ctrl+s");
  EXPECT_TRUE(program.window_shows("read-only", "sources-pdf-save", 30s)) << program.window_text("sources-pdf-save");
  EXPECT_EQ(read_text(pdf), bytes);
  // Its Close, clicked, goes back to Sources, where it was opened from.
  const auto close = program.find_word("Close", "sources-pdf-close");
  ASSERT_TRUE(close.has_value()) << program.window_text("sources-pdf-close");
  program.click(*close);
  const auto receipt_member = [&](const char* name) {
    program.key("ctrl+shift+e");
    auto parsed = json::parse(read_text(program.receipt_path()));
    const json::Value* member = parsed ? parsed->find(name) : nullptr;
    return member && member->is_string() ? member->as_string() : std::string();
  };
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] { return receipt_member("mode") == "sources" && receipt_member("presentation") == "Workspace"; }, 30s, 300ms))
      << program.window_text("sources-pdf-closed") << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

// The filename builders `parent` started that run now: its threads' children whose executable
// is the packaged producer (started from its descriptor, its name says nothing).
std::vector<pid_t> builders_of(pid_t parent) {
  namespace fs = std::filesystem;
  std::error_code error;
  static const fs::path producer = fs::canonical(halvo::testing::built_program("halvo-catalogue"), error);
  std::vector<pid_t> out;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", parent), error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      std::error_code link_error;
      if (fs::read_symlink(fmt::format("/proc/{}/exe", pid), link_error) == producer) out.push_back(pid);
    }
  }
  return out;
}

// The filename builder that Refresh starts, killed with SIGKILL: the inventory says it was
// started again (the builder of the restart is held stopped while that is read, so the sentence
// cannot pass unseen), and once that one has built the names, Search finds a file by its name.
TEST_F(SourcesWindow, AKilledFilenameBuilderIsStartedAgainAndSaidSo) {
  halvo::testing::TempDir root;
  const std::string ledger = root.write("user/Documents/harbour-ledger.txt", "tides\n");
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  halvo::testing::WorkspaceProgram program({.root = root.path(),
                                            .args = {"--mode", "sources"},
                                            .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                            .deadline = 300s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const std::string display = program.display();
  const auto pid = program.pid();
  ASSERT_TRUE(pid);
  auto inventory = atspi(bus, display, {"find", "sources.inventory.counts", " notes"});
  ASSERT_EQ(inventory.exit_code, 0) << inventory.out << inventory.err;
  // The start's own builds are over: the home is in the catalogue and no builder has run for a
  // while, so the one killed below is Refresh's and no later configuration supersedes it.
  int quiet = 0;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        quiet = builders_of(static_cast<pid_t>(*pid)).empty() &&
                        std::filesystem::exists(root / "cache/halvo/object-catalogue.names")
                    ? quiet + 1
                    : 0;
        return quiet >= 6;
      },
      120s, 500ms))
      << program.errors();

  std::atomic<bool> done = false;
  std::mutex held_lock;
  std::vector<pid_t> killed, held;
  std::thread watcher([&] {
    while (!done.load()) {
      for (pid_t builder : builders_of(static_cast<pid_t>(*pid))) {
        std::lock_guard lock(held_lock);
        if (std::find(killed.begin(), killed.end(), builder) != killed.end() ||
            std::find(held.begin(), held.end(), builder) != held.end())
          continue;
        if (killed.empty()) {
          if (::kill(builder, SIGKILL) == 0) killed.push_back(builder);
        } else if (::kill(builder, SIGSTOP) == 0) {
          held.push_back(builder);
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto release = [&] {
    done = true;
    if (watcher.joinable()) watcher.join();
    for (pid_t builder : held) ::kill(builder, SIGCONT);
  };
  // A builder over a one-file home may end before the watcher's next look, above all on a loaded
  // machine: Refresh is pressed again until one is caught.
  for (int attempt = 0; attempt < 10; ++attempt) {
    press(bus, display, "sources.control.refresh");
    if (halvo::testing::wait_for(
            [&] {
              std::lock_guard lock(held_lock);
              return !killed.empty();
            },
            10s))
      break;
  }
  auto said = atspi(bus, display,
                    {"prefix", "sources.inventory.catalogue-error.",
                     "Filename builder exited signal: 9 (SIGKILL). The filename builder was started again (attempt 1 of 3)."});
  release();
  EXPECT_EQ(killed.size(), 1u);
  EXPECT_EQ(said.exit_code, 0) << said.out << said.err << program.errors();

  // On to Search and its workspace closed to the Search bar, where the file is found by its name
  // in the names the restarted builder made.
  std::string receipt;
  std::optional<std::chrono::steady_clock::time_point> pressed;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        receipt = program.receipt();
        if (halvo::testing::receipt_member(receipt, "mode") == "files" &&
            halvo::testing::receipt_member(receipt, "presentation") == "CommandBar")
          return true;
        const auto now = std::chrono::steady_clock::now();
        if (!pressed || now - *pressed > 5s) {
          if (halvo::testing::receipt_member(receipt, "mode") != "files") program.key("alt+f");
          else program.key("Escape");
          pressed = now;
        }
        return false;
      },
      60s, 500ms))
      << receipt;
  program.type("harbour-ledger");
  program.key("Return");  // the Search bar searches for its text on Enter
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        receipt = program.receipt();
        auto parsed = json::parse(receipt);
        const json::Value* catalogue = parsed ? parsed->find("catalogue") : nullptr;
        const json::Value* results = catalogue && catalogue->is_object() ? catalogue->find("results") : nullptr;
        if (results && results->is_array())
          for (const auto& row : results->as_array())
            if (row.find("kind")->as_string() == "name" && row.find("path")->as_string() == ledger) return true;
        return false;
      },
      90s, 500ms))
      << receipt << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

// The Sources bar is reached from the Search bar (Alt+R) as a one-line bar: Enter there opens
// the Sources panel on the question typed instead of doing nothing.
TEST(SourcesBar, EnterInTheBarOpensThePanelOnTheQuestion) {
  halvo::testing::TempDir root;
  halvo::testing::WorkspaceProgram program({.root = root.path(), .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const auto receipt_member = [&](const char* name) {
    program.key("ctrl+shift+e");
    auto parsed = json::parse(read_text(program.receipt_path()));
    const json::Value* member = parsed ? parsed->find(name) : nullptr;
    return member && member->is_string() ? member->as_string() : std::string();
  };
  std::optional<std::chrono::steady_clock::time_point> pressed;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        if (receipt_member("mode") == "sources") return true;
        const auto now = std::chrono::steady_clock::now();
        if (!pressed || now - *pressed > 5s) {
          program.key("alt+r");
          pressed = now;
        }
        return false;
      },
      60s, 300ms))
      << read_text(program.receipt_path());
  ASSERT_EQ(receipt_member("presentation"), "CommandBar") << read_text(program.receipt_path());
  program.type("harbour", 40);
  program.key("Return");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return receipt_member("presentation") == "Workspace"; }, 30s, 300ms))
      << read_text(program.receipt_path());
  EXPECT_EQ(receipt_member("mode"), "sources");
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace sources_window_x11_test
}  // namespace
}  // namespace halvo::sources
