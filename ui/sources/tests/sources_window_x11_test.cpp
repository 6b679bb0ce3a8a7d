// The Sources mode in the program as a user runs it: `halvo-glaze --mode sources` on a private
// Xvfb with Mesa's software Vulkan, a private accessibility bus and the loopback embedding
// stand-in. A phrase typed into the Sources composer waits for a folder; the folder typed into
// the panel's folder field and added with its "Add notes folder" control (the "sources:add:note"
// command) is saved in preferences.json and indexed by the live catalogue; the note's passage
// then comes first, on screen (tesseract) and to the accessibility client; a semantic search
// that cannot verify its model says so and lexical search goes on; the passage selected with
// Alt+Down and copied with "Copy passage" is the note's whole text on the X clipboard; "Attach
// to Chat" opens Chat with the passage as the conversation's context, stored with it and nothing
// sent; Ctrl+Q quits cleanly.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "foundation/private_file.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::sources {
namespace {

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
  halvo::testing::ProgramRun atspi(const halvo::testing::SessionBus& bus, const std::string& display, std::string what,
                                   std::string name) {
    return halvo::testing::run_program(
        "/usr/bin/python3", {.args = {HALVO_SOURCES_ATSPI_CLIENT, "halvo-glaze", std::move(what), std::move(name), "30"},
                             .env = {{"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .deadline = 45s});
  }
  // A click at the middle of the first word tesseract reads as `word`.
  bool click_on(halvo::testing::WorkspaceProgram& program, const std::string& word) {
    for (const auto& w : program.window_words("sources-click"))
      if (w.text.find(word) != std::string::npos) {
        auto clicked = halvo::testing::run_program(
            "/usr/bin/xdotool",
            {.args = {"mousemove", "--window", std::to_string(program.window()), std::to_string(w.x), std::to_string(w.y),
                      "click", "1"},
             .env = {{"DISPLAY", program.display()}}});
        return clicked.exit_code == 0;
      }
    return false;
  }
};

TEST_F(SourcesWindow, AnAddedNotesFolderIsSavedIndexedSearchedAndCopied) {
  halvo::testing::TempDir root;
  const std::string notes = root / "user/Notes/Harbour";
  root.write("user/Notes/Harbour/ferry.md", kNote);
  root.write("user/Notes/Harbour/garden.md", "Seeds go into the garden in spring.");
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
                                            .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(program.window_shows("No approved source folders", "sources-empty")) << program.window_text("sources-empty");

  // The question first, into the Sources composer (focused when the mode opens).
  program.type("ferry harbour");
  // Then the folder, into the panel's folder field, and added through its control.
  ASSERT_TRUE(click_on(program, "Folder")) << program.window_text("sources-field");
  program.type(notes, 20);
  auto added = atspi(bus, program.display(), "press", "Add notes folder");
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;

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
  auto first = atspi(bus, program.display(), "label", "First source passage");
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find(kNote), std::string::npos) << first.out;

  // A semantic search over a model file that is not the verified one refuses to start the
  // worker and says so; lexical search goes on.
  auto semantic = atspi(bus, program.display(), "press", "Semantic search");
  ASSERT_EQ(semantic.exit_code, 0) << semantic.out << semantic.err;
  ASSERT_TRUE(program.window_shows("verification", "sources-semantic", 60s)) << program.window_text("sources-semantic");
  auto lexical = atspi(bus, program.display(), "press", "Lexical search");
  ASSERT_EQ(lexical.exit_code, 0) << lexical.out << lexical.err;
  ASSERT_TRUE(program.window_shows("ferry leaves", "sources-lexical", 60s)) << program.window_text("sources-lexical");

  // Alt+Down selects the first passage; "Copy passage" puts the note's whole text on the clipboard.
  program.key("alt+Down");
  auto copy = atspi(bus, program.display(), "press", "Copy passage");
  ASSERT_EQ(copy.exit_code, 0) << copy.out << copy.err;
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
  auto attach = atspi(bus, program.display(), "press", "Attach to Chat");
  ASSERT_EQ(attach.exit_code, 0) << attach.out << attach.err;
  ASSERT_TRUE(program.window_shows("Context", "sources-chat", 60s)) << program.window_text("sources-chat");
  const std::string conversations = root / "state/Chat/conversations.json";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_text(conversations).find("sources:selection") != std::string::npos; }, 60s))
      << read_text(conversations) << program.errors();
  EXPECT_NE(read_text(conversations).find("ferry leaves the harbour"), std::string::npos);
  EXPECT_EQ(read_text(conversations).find("\"role\""), std::string::npos) << "a message was sent";
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::sources
