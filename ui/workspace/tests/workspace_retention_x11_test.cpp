// What the running program keeps of the user's work, driven as a user drives it: `halvo-glaze
// --mode chat` on a private Xvfb, typed into with xdotool, killed with SIGKILL or quit with
// Ctrl+Q, then started again on the same state directory.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "platform/accounts/credential_store.h"
#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::workspace {
namespace {
namespace workspace_retention_x11_test {

using namespace std::chrono_literals;
using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;
namespace chat = ui::chat;


std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> hidden_temporaries(const std::string& directory, const std::string& key) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.starts_with("." + key + ".") && name.ends_with(".tmp")) names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

class WorkspaceRetention : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(state_.c_str(), 0700);
    auto secrets = PrivateCredentialStore::open(state_ + "/secrets");
    ASSERT_TRUE(secrets.has_value());
    ASSERT_TRUE((*secrets)->put("provider-key", "sk-loopback").has_value());
    auto store = chat::open_chat_store(state_);
    ASSERT_TRUE(store.has_value()) << store.error();
    chat::ProviderProfile profile{chat::ProviderKind::open_ai_compatible, server_.base_url() + "/v1", "", "provider-key",
                                  true, false, ""};
    ASSERT_TRUE(
        (*store)->credentials->put(chat::kProviderEntry, chat::encode_provider_profile(profile).value()).has_value());
  }
  void TearDown() override {
    if (program_ && !program_->ended()) program_->kill(SIGKILL);
  }

  // Starts the program (after the last one ended) and waits for its window; false when it never
  // showed one.
  bool start(const std::string& mode = "chat") {
    program_.reset();
    program_ = std::make_unique<halvo::testing::WorkspaceProgram>(
        halvo::testing::WorkspaceProgramOptions{.root = home_.path(), .args = {"--mode", mode}});
    return program_->shown();
  }
  bool exited() const { return program_->ended(); }
  bool killed_by(int signal) const { return program_->ended() && program_->run().signal == signal; }
  bool succeeded() const { return program_->ended() && program_->run().exit_code == 0; }
  std::string errors() const { return program_ ? program_->errors() : std::string(); }
  std::string retained_state() const { return read_file(state_ + "/Recovery/retained-state.json"); }
  std::string conversations() const { return read_file(state_ + "/Chat/conversations.json"); }

  halvo::testing::TempDir home_;
  std::string state_ = home_ / "state";
  ChatServer server_;
  std::unique_ptr<halvo::testing::WorkspaceProgram> program_;
};

// A draft typed into the chat composer is on disk a moment later: a SIGKILL half a second after
// the last keystroke loses nothing, and the next start shows the draft in the composer.
TEST_F(WorkspaceRetention, AChatDraftIsSavedAsTypedAndSurvivesAKill) {
  ASSERT_TRUE(start()) << errors();
  program_->type("unsent harbour words", 20);
  // The draft reaches the disk by itself, with no quit (within a fraction of a second on a quiet
  // machine; a loaded one may take longer, so the test waits for the state, not for a time).
  halvo::testing::wait_for(
      [&] {
        auto saved = retained::decode_retained_state(retained_state());
        return saved && saved->conversations.entry_draft.text == "unsent harbour words";
      },
      20s);
  program_->kill(SIGKILL);
  ASSERT_TRUE(killed_by(SIGKILL)) << errors();
  auto decoded = retained::decode_retained_state(retained_state());
  ASSERT_TRUE(decoded) << retained_state();
  EXPECT_EQ(decoded->conversations.entry_draft.text, "unsent harbour words");

  // The restarted composer holds it again: typing more and quitting saves the whole line.
  ASSERT_TRUE(start()) << errors();
  program_->key("End");
  program_->type(" again", 20);
  program_->key("ctrl+q");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return exited(); }, 30s)) << errors();
  EXPECT_TRUE(succeeded()) << errors();
  decoded = retained::decode_retained_state(retained_state());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->conversations.entry_draft.text, "unsent harbour words again");
}

// A second start on the same state folder while the first runs opens no second window over the
// same drafts: it is refused with one line and status 2, the first keeps running and saving, and
// once the first is killed a start succeeds again, since the kernel dropped its hold.
TEST_F(WorkspaceRetention, ASecondStartOnTheSameStateIsRefusedAndTheFirstKeepsItsDrafts) {
  ASSERT_TRUE(start()) << errors();
  const auto draft_is = [&](const std::string& text) {
    auto saved = retained::decode_retained_state(retained_state());
    return saved && saved->conversations.entry_draft.text == text;
  };
  program_->type("first window words", 20);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return draft_is("first window words"); }, 60s)) << errors();

  halvo::testing::ProgramOptions second = program_->options();
  second.deadline = 60s;
  const halvo::testing::ProgramRun refused = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), second);
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  const std::string folder = std::filesystem::absolute(state_).lexically_normal().string();
  EXPECT_EQ(refused.err, "Halvo is already running with the state folder " + folder +
                             "; its window keeps the drafts, so bring that window back instead of starting another.\n");
  ASSERT_FALSE(exited()) << errors();
  EXPECT_TRUE(draft_is("first window words"));
  program_->type(" kept", 20);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return draft_is("first window words kept"); }, 60s)) << errors();

  program_->kill(SIGKILL);
  ASSERT_TRUE(killed_by(SIGKILL)) << errors();
  ASSERT_TRUE(start()) << errors();
  program_->key("ctrl+q");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return exited(); }, 30s)) << errors();
  EXPECT_TRUE(succeeded()) << errors();
  EXPECT_TRUE(draft_is("first window words kept"));
}

// A folder with a Latin-1 name, as old archives have: browsing into it keeps every draft save
// working, so a chat draft typed afterwards survives a kill, and the folder and view are still
// the ones the Files panel was left in.
TEST_F(WorkspaceRetention, BrowsingAFolderWhoseNameIsNotUtf8KeepsTheDraftsSaving) {
  const std::string archive = home_ / "user/Archiv-\xe4lt";
  std::filesystem::create_directories(archive + "/inner");
  const auto retained = [&] { return retained::decode_retained_state(retained_state()); };
  const auto location_is = [&](const std::string& path) {
    auto saved = retained();
    return saved && saved->search.files.location == path;
  };
  ASSERT_TRUE(start()) << errors();
  // Alt+F (again only if a starting window missed it) shows the Files columns at home, listed.
  const auto files_status = [&] {
    auto parsed = json::parse(program_->receipt());
    const json::Value* files = parsed ? parsed->find("files") : nullptr;
    const json::Value* status = files && files->is_object() ? files->find("status") : nullptr;
    return status && status->is_string() ? status->as_string() : std::string();
  };
  std::optional<std::chrono::steady_clock::time_point> pressed;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        const std::string receipt = program_->receipt();
        if (halvo::testing::receipt_member(receipt, "presentation") == "Workspace" &&
            halvo::testing::receipt_member(receipt, "mode") == "files" && files_status() == "1 item")
          return true;
        const auto now = std::chrono::steady_clock::now();
        if (!pressed || now - *pressed > 5s) {
          program_->key("alt+f");
          pressed = now;
        }
        return false;
      },
      90s, 500ms))
      << program_->receipt();
  // The folders are shown once Search is limited to the folder, by a click on Current folder;
  // Escape in its still empty filter gives the keys to the list.
  auto current = program_->find_word("Current", "retention-current-folder");
  ASSERT_TRUE(current) << program_->window_text("retention-current-folder");
  program_->click(*current);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto parsed = json::parse(program_->receipt());
        const json::Value* files = parsed ? parsed->find("files") : nullptr;
        const json::Value* scope = files && files->is_object() ? files->find("active_scope") : nullptr;
        return scope && scope->is_string() && scope->as_string() == "current_folder";
      },
      30s, 500ms))
      << program_->receipt();
  // Home's one folder, clicked once the folders are drawn, has the list's keys: into it, shown as
  // a list. Files keeps no draft, so the chat draft typed next is what makes the save that holds
  // the folder's name and view; keys are taken in order, so the move comes first.
  auto folder = program_->find_word("Archiv", "retention-folders");
  ASSERT_TRUE(folder) << program_->window_text("retention-folders");
  program_->click(*folder);
  program_->key(std::vector<std::string>{"Return", "ctrl+2"});
  program_->key("alt+h");
  program_->type("chat typed after browsing", 20);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto saved = retained();
        return saved && saved->conversations.entry_draft.text == "chat typed after browsing";
      },
      30s))
      << retained_state() << errors() << program_->window_text("retention-chat-typed");
  program_->kill(SIGKILL);
  ASSERT_TRUE(killed_by(SIGKILL)) << errors();
  auto kept = retained();
  ASSERT_TRUE(kept) << retained_state();
  EXPECT_EQ(kept->conversations.entry_draft.text, "chat typed after browsing");
  EXPECT_EQ(kept->search.files.location, archive);
  EXPECT_EQ(kept->search.files.view_mode, 1) << "the list view";

  // The next start takes all back: more typed in the composer is saved after the old text, and
  // the Files panel, which the save mirrors, shows the list again.
  ASSERT_TRUE(start()) << errors();
  program_->key("End");
  program_->type(" again", 20);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto saved = retained();
        return saved && saved->conversations.entry_draft.text == "chat typed after browsing again";
      },
      30s))
      << retained_state() << errors();
  EXPECT_TRUE(location_is(archive));
  auto again = retained();
  ASSERT_TRUE(again) << retained_state();
  EXPECT_EQ(again->search.files.view_mode, 1);

  // A view picked with nothing else changed is saved by itself: no draft is typed this time.
  program_->key("alt+f");
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        if (halvo::testing::receipt_member(program_->receipt(), "mode") != "files") return false;
        program_->key("ctrl+1");
        auto saved = retained();
        return saved && saved->search.files.view_mode == 0;
      },
      30s, 500ms))
      << retained_state() << errors();
  program_->kill(SIGKILL);
}

// A megabyte copied in another program (xclip, which hands it over in chunks) lands whole in
// the chat composer with one Ctrl+V, is saved as the draft, and a short paste after it lands too.
TEST_F(WorkspaceRetention, ALargePasteLandsWholeAndTheNextPasteToo) {
  ASSERT_TRUE(start()) << errors();
  std::string large;
  for (int line = 0; large.size() < 1024 * 1024; ++line) large += "pasted line " + std::to_string(line) + " ";
  std::vector<pid_t> owners;
  const auto copy = [&](const std::string& text) {
    halvo::ChildSpec xclip;
    xclip.program = "/usr/bin/xclip";
    xclip.args = {"-quiet", "-selection", "clipboard", "-i"};
    xclip.environment = std::vector<std::string>{"DISPLAY=" + program_->display()};
    xclip.stdin_spec = halvo::StdioPipe{};
    xclip.stdout_spec = halvo::StdioNull{};
    xclip.stderr_spec = halvo::StdioNull{};
    auto child = halvo::spawn_child(xclip);
    EXPECT_TRUE(child);
    if (!child) return;
    owners.push_back(child->pid);
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t n = ::write(child->stdin_fd.get(), text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    child->stdin_fd.reset();
    // xclip owns the clipboard once another client can read it.
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          return halvo::testing::run_program("/usr/bin/xclip", {.args = {"-selection", "clipboard", "-o", "-t", "TARGETS"},
                                                                .env = {{"DISPLAY", program_->display()}}})
                     .exit_code == 0;
        },
        20s));
  };
  const auto draft_is = [&](const std::string& text) {
    auto saved = retained::decode_retained_state(retained_state());
    return saved && saved->conversations.entry_draft.text == text;
  };
  copy(large);
  program_->key("ctrl+v");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return draft_is(large); }, 60s)) << errors();
  copy("tail!");
  program_->key("ctrl+v");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return draft_is(large + "tail!"); }, 60s)) << errors();
  program_->kill(SIGKILL);
  for (pid_t owner : owners) {
    ::kill(owner, SIGTERM);
    (void)halvo::wait_child(owner, 10s);
  }
}

// So is a line typed into the Terminal composer and not yet sent: it survives a SIGKILL and the
// next start shows it in the composer again.
TEST_F(WorkspaceRetention, AComposersUnsentTextSurvivesAKill) {
  // The Terminal line and the Notes and Voice capture drafts: what was typed and not yet sent.
  struct Case {
    const char* mode;
    const char* typed;
    std::function<std::string(const retained::RetainedState&)> kept;
  };
  const Case cases[] = {
      // The terminal's one pane keeps the line as its draft.
      {"terminal", "echo unsent-line",
       [](const retained::RetainedState& s) {
         const auto& shown = s.terminal.workspace;
         return shown && shown->panes.size() == 1 ? shown->panes.front().draft.text : std::string();
       }},
      {"notes", "buy milk tomorrow", [](const retained::RetainedState& s) { return s.capture.draft.text; }},
      {"voice", "call the dentist", [](const retained::RetainedState& s) { return s.voice_capture.draft.text; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string typed = c.typed;
    auto kept_is = [&](const std::string& expected) {
      auto saved = retained::decode_retained_state(retained_state());
      return saved && c.kept(*saved) == expected;
    };
    ASSERT_TRUE(start(c.mode)) << errors();
    program_->type(typed, 20);
    halvo::testing::wait_for([&] { return kept_is(typed); }, 20s);
    program_->kill(SIGKILL);
    ASSERT_TRUE(killed_by(SIGKILL)) << errors();
    auto decoded = retained::decode_retained_state(retained_state());
    ASSERT_TRUE(decoded) << retained_state();
    EXPECT_EQ(c.kept(*decoded), typed);

    // The next start shows the text again: typing goes on after it.
    ASSERT_TRUE(start(c.mode)) << errors();
    program_->key("End");
    program_->type(" more", 20);
    ASSERT_TRUE(halvo::testing::wait_for([&] { return kept_is(typed + " more"); }, 20s)) << retained_state();
    program_->kill(SIGKILL);
    ASSERT_TRUE(killed_by(SIGKILL)) << errors();
  }
}

// A slash command typed into the Chat composer stages its text in the Notes editor: the program
// shows Notes with the text there and the keys in it, and the note's draft is kept as a capture
// of its own for the next start after a crash.
TEST_F(WorkspaceRetention, TextRoutedFromChatIsStagedInTheNotesEditor) {
  ASSERT_TRUE(start()) << errors();
  const auto note = [&]() -> std::optional<retained::CaptureState> {
    auto saved = retained::decode_retained_state(retained_state());
    if (!saved) return std::nullopt;
    return saved->capture;
  };
  const auto note_is = [&](const std::string& expected) {
    auto kept = note();
    return kept && kept->draft.text == expected;
  };
  program_->type("/notes a heron at dusk", 20);
  // The capture recovers earlier recordings at start, and routed text waits for that: Enter is
  // pressed again, still in Chat, until the note took the text.
  bool staged = false;
  for (int attempt = 0; attempt < 5 && !staged; ++attempt) {
    program_->key("Return");
    staged = halvo::testing::wait_for([&] { return note_is("a heron at dusk"); }, 5s);
  }
  ASSERT_TRUE(staged) << retained_state() << errors();
  // The keys now go to the note, after the staged text.
  program_->type(" again", 20);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return note_is("a heron at dusk again"); }, 20s)) << retained_state();
  // Killed rather than quit: a quit saves typed capture text as a note, a crash keeps the draft.
  program_->kill(SIGKILL);
  ASSERT_TRUE(killed_by(SIGKILL)) << errors();
  auto decoded = retained::decode_retained_state(retained_state());
  ASSERT_TRUE(decoded) << retained_state();
  EXPECT_EQ(decoded->capture.draft.text, "a heron at dusk again");
  EXPECT_TRUE(decoded->capture.captured_at);
}

// The assistant message of a conversation's stored record, the reply still partial when it was
// stopped, and its receipt's delivery.
struct StoredReply {
  std::string assistant;
  std::string partial;
  std::string delivery;
};
StoredReply stored_reply(const std::string& bytes) {
  StoredReply out;
  auto document = json::parse(bytes);
  if (!document) return out;
  const auto* conversations = document->find("conversations");
  if (!conversations || !conversations->is_object()) return out;
  for (const auto& [key, conversation] : conversations->as_object()) {
    if (const auto* messages = conversation.find("messages"); messages && messages->is_array())
      for (const auto& message : messages->as_array())
        if (const auto* role = message.find("role"); role && role->is_string() && role->as_string() == "assistant")
          if (const auto* content = message.find("content"); content && content->is_string())
            out.assistant = content->as_string();
    if (const auto* partial = conversation.find("partial"); partial && partial->is_string()) out.partial = partial->as_string();
    if (const auto* receipt = conversation.find("receipt"); receipt && receipt->is_object())
      if (const auto* delivery = receipt->find("delivery"); delivery && delivery->is_string())
        out.delivery = delivery->as_string();
  }
  return out;
}

// Ctrl+Q while a reply streams (it needs two more seconds of its five) stops it at once: the
// part that arrived is saved with the conversation, its delivery unconfirmed.
TEST_F(WorkspaceRetention, QuittingWhileAReplyStreamsStopsItAndKeepsWhatArrived) {
  std::atomic<int> pieces_sent{0};
  server_.route("POST", "/v1/chat/completions", [&](const halvo::testing::ServerRequest&) {
    std::vector<std::string> events;
    for (int i = 0; i < 8; ++i) events.push_back(ChatServer::delta_event("piece" + std::to_string(i) + " "));
    events.push_back(ChatServer::finish_event("stop"));
    events.push_back(ChatServer::done_event());
    ScriptedResponse response = ChatServer::sse(events);
    for (std::size_t i = 0; i < response.pieces.size(); ++i) {
      response.pieces[i].pause_before = i < 8 ? 500ms : 0ms;
      response.pieces[i].before = [&pieces_sent, i] { pieces_sent = static_cast<int>(i); };
    }
    return response;
  });
  ASSERT_TRUE(start()) << errors();
  program_->type("Tell me a story", 20);
  program_->key("Return");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return pieces_sent.load() >= 4; }, 60s)) << errors();
  program_->key("ctrl+q");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return exited(); }, 30s)) << errors();
  EXPECT_TRUE(succeeded()) << errors();
  const StoredReply reply = stored_reply(conversations());
  EXPECT_TRUE(reply.partial.starts_with("piece0 piece1 piece2 piece3 ")) << reply.partial << errors();
  EXPECT_EQ(reply.delivery, "unconfirmed");
}

// While a reply streams, every pass that read more of it saves the store (a crash loses no
// shown text), far more often than once a second; the settled reply is saved as well.
TEST_F(WorkspaceRetention, AStreamingReplyRewritesTheStoreAsItGrows) {
  constexpr int kPieces = 200;  // one every 50 ms: ten seconds of streaming
  std::atomic<bool> finished{false};
  server_.route("POST", "/v1/chat/completions", [&](const halvo::testing::ServerRequest&) {
    std::vector<std::string> events;
    for (int i = 0; i < kPieces; ++i) events.push_back(ChatServer::delta_event("w" + std::to_string(i) + " "));
    events.push_back(ChatServer::finish_event("stop"));
    events.push_back(ChatServer::done_event());
    ScriptedResponse response = ChatServer::sse(events);
    for (int i = 0; i < kPieces; ++i) response.pieces[i].pause_before = 50ms;
    response.pieces.back().before = [&finished] { finished = true; };
    return response;
  });
  ASSERT_TRUE(start()) << errors();
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Each replacement writes a temporary of its own name first; unlike the renames onto one
  // name, creations of distinct names are never merged into one event while unread.
  ASSERT_GE(::inotify_add_watch(watch, (state_ + "/Chat").c_str(), IN_CREATE), 0);
  int replacements = 0;
  const auto count = [&] {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string_view(event->name).starts_with("." + std::string(chat::kArchiveEntry) + "."))
          ++replacements;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  };
  program_->type("Count slowly", 20);
  program_->key("Return");
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        count();
        return finished.load();
      },
      90s));
  // The settled reply is saved once it arrived.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        count();
        return stored_reply(conversations()).delivery == "completed";
      },
      30s));
  count();
  ::close(watch);
  program_->key("ctrl+q");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return exited(); }, 30s)) << errors();
  EXPECT_EQ(stored_reply(conversations()).assistant.size(), std::string("w0 ").size() * 10 + 4 * 90 + 5 * 100);
  // Two hundred pieces over ten seconds: writes that overlap are coalesced by the worker, but
  // far more remain than one a second.
  EXPECT_GE(replacements, 40) << errors();
}

// A kill while the retained state is being replaced leaves its hidden temporary; the next start
// leaves it where it is (it could be another process's write still under way), never reads it as
// the state, and reads the state whole.
TEST_F(WorkspaceRetention, TheNextStartReadsTheStateWholeBesideATemporaryThatAKillLeft) {
  // A large retained state, so each save writes for a while.
  retained::RetainedState large;
  large.auxiliary_drafts[WorkspaceMode::notes].replace_text_caret_at_end(std::string(24'000'000, 'n'));
  ::mkdir((state_ + "/Recovery").c_str(), 0700);
  home_.write("state/Recovery/retained-state.json", retained::encode_retained_state(large).value(), 0600);
  const std::string recovery = state_ + "/Recovery";
  std::vector<std::string> left;
  for (int round = 0; round < 5 && left.empty(); ++round) {
    ASSERT_TRUE(start()) << errors();
    // Each keystroke schedules a save; the kill comes the moment a temporary exists.
    std::thread typing([&] { program_->type("abcdefghijklmnop", 150); });
    const bool caught = halvo::testing::wait_for([&] { return !hidden_temporaries(recovery, "retained-state.json").empty(); },
                                                 30s, 1ms);
    program_->kill(SIGKILL);
    typing.join();
    if (caught) left = hidden_temporaries(recovery, "retained-state.json");
  }
  ASSERT_FALSE(left.empty()) << "no kill landed inside a save";
  home_.write("state/Recovery/keep.txt", "not a temporary", 0600);
  ASSERT_TRUE(start()) << errors();
  for (const std::string& name : left) EXPECT_TRUE(std::filesystem::exists(recovery + "/" + name)) << name;
  EXPECT_EQ(read_file(recovery + "/keep.txt"), "not a temporary");
  auto decoded = retained::decode_retained_state(retained_state());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->auxiliary_drafts[WorkspaceMode::notes].text.size(), 24'000'000u);
  program_->kill(SIGKILL);
}

// Storage that refuses every write: the state folder remounted read-only, or a small tmpfs
// filled to its last byte. The first Ctrl+Q is refused with the offer to close without saving;
// the second closes, and nothing already on disk is cut short.
enum class Refusal { read_only, full };

class WorkspaceOnRefusingStorage : public WorkspaceRetention, public ::testing::WithParamInterface<Refusal> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "remounting the state folder needs root";
    // The mounts stay in this test's own mount namespace, which the program inherits.
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ::mkdir(state_.c_str(), 0700);
    const char* mount_options = "size=8m,mode=0700";
    ASSERT_EQ(GetParam() == Refusal::full ? ::mount("tmpfs", state_.c_str(), "tmpfs", 0, mount_options)
                                          : ::mount(state_.c_str(), state_.c_str(), nullptr, MS_BIND, nullptr),
              0)
        << std::strerror(errno);
    mounted_ = true;
    WorkspaceRetention::SetUp();
  }
  void TearDown() override {
    WorkspaceRetention::TearDown();
    if (mounted_) ::umount2(state_.c_str(), MNT_DETACH);
  }
  // From now on every write to the state folder fails.
  void refuse_writes() {
    if (GetParam() == Refusal::read_only) {
      ASSERT_EQ(::mount(nullptr, state_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
          << std::strerror(errno);
      return;
    }
    const int fd = ::open((state_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last partial block too: not one byte is left.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  // Asks to quit until the program has ended: the first request after the storage came back may
  // still meet the refusal of a save that was under way.
  bool quit_until_closed() {
    return halvo::testing::wait_for(
        [&] {
          program_->key("ctrl+q");
          return halvo::testing::wait_for([&] { return exited(); }, 5s);
        },
        60s);
  }
  // Writes to the state folder succeed again.
  void allow_writes() {
    if (GetParam() == Refusal::read_only) {
      ASSERT_EQ(::mount(nullptr, state_.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0) << std::strerror(errno);
      return;
    }
    ASSERT_EQ(::unlink((state_ + "/filler").c_str()), 0) << std::strerror(errno);
  }
  bool mounted_ = false;
};

// The quit's refusal while the state folder takes no writes, read off the window.
bool refusal_shown(halvo::testing::WorkspaceProgram& program, const std::string& artifact, std::string& seen) {
  return halvo::testing::wait_for(
      [&] {
        seen = program.window_text(artifact);
        return seen.find("unfinished") != std::string::npos || seen.find("unsaved") != std::string::npos;
      },
      30s, 300ms);
}

// A home that takes no writes holds every quit, however often it is asked, and nothing on disk is
// cut short; once it takes writes again, the next quit saves what was typed and closes.
TEST_P(WorkspaceOnRefusingStorage, EveryQuitIsRefusedUntilStorageTakesWritesAndNothingOnDiskIsCutShort) {
  ASSERT_TRUE(start()) << errors();
  program_->type("kept before the disk refused", 20);
  ASSERT_TRUE(program_->quit()) << errors();
  const std::string chat_before = conversations();
  const std::string retained_before = retained_state();
  ASSERT_FALSE(retained_before.empty());

  refuse_writes();
  ASSERT_TRUE(start()) << errors();
  program_->key("End");
  program_->type(" and more", 20);
  std::string seen;
  for (int attempt = 0; attempt < 2; ++attempt) {
    program_->key("ctrl+q");
    EXPECT_TRUE(refusal_shown(*program_, "refused-quit", seen)) << seen << errors();
    EXPECT_EQ(seen.find("Quit again"), std::string::npos) << seen;
    EXPECT_FALSE(halvo::testing::wait_for([&] { return exited(); }, 3s)) << errors();
  }
  EXPECT_EQ(conversations(), chat_before);
  EXPECT_EQ(retained_state(), retained_before);

  allow_writes();
  EXPECT_TRUE(quit_until_closed()) << errors();
  EXPECT_TRUE(succeeded()) << errors();
  EXPECT_NE(retained_state().find("kept before the disk refused and more"), std::string::npos) << retained_state();
}

// A disk that fills, empties and fills again: each time it is full the quit is refused, and once
// it takes writes the next quit closes with the text typed last.
TEST_P(WorkspaceOnRefusingStorage, AFaultAfterStorageCameBackRefusesTheQuitAgain) {
  if (GetParam() != Refusal::full) GTEST_SKIP() << "a disk that fills, empties and fills again is the fault here";
  const auto draft_is = [&](const std::string& text) {
    auto saved = retained::decode_retained_state(retained_state());
    return saved && saved->conversations.entry_draft.text == text;
  };
  ASSERT_TRUE(start()) << errors();
  program_->type("first", 20);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return draft_is("first"); }, 30s)) << retained_state();
  refuse_writes();
  program_->type(" refused", 20);
  program_->key("ctrl+q");
  std::string seen;
  ASSERT_TRUE(refusal_shown(*program_, "first-refusal", seen)) << seen << errors();
  ASSERT_FALSE(exited()) << errors();

  allow_writes();
  program_->type(" saved", 20);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return draft_is("first refused saved"); }, 30s)) << retained_state();
  refuse_writes();
  program_->type(" tail", 20);
  program_->key("ctrl+q");
  EXPECT_TRUE(refusal_shown(*program_, "second-refusal", seen)) << seen << errors();
  program_->key("ctrl+q");
  EXPECT_FALSE(halvo::testing::wait_for([&] { return exited(); }, 3s)) << errors();
  EXPECT_TRUE(draft_is("first refused saved")) << retained_state();

  allow_writes();
  EXPECT_TRUE(quit_until_closed()) << errors();
  EXPECT_TRUE(succeeded()) << errors();
  EXPECT_TRUE(draft_is("first refused saved tail")) << retained_state();
}

INSTANTIATE_TEST_SUITE_P(Storage, WorkspaceOnRefusingStorage, ::testing::Values(Refusal::read_only, Refusal::full),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return info.param == Refusal::read_only ? std::string("ReadOnly") : std::string("Full");
                         });

// Without any display the program says so in one line and ends with status 1.
TEST(WorkspaceWithoutDisplay, OneLineAndStatusOne) {
  halvo::testing::TempDir home;
  struct Case {
    std::optional<std::string> display;
    std::string line;  // how the one line starts
  };
  for (const Case& c : {Case{std::nullopt, "Halvo could not open its Glaze window: "},
                        // Not a display number: no X server can be listening there.
                        Case{":no-such-display", "Halvo needs a display to open its window: "}}) {
    SCOPED_TRACE(c.display.value_or("(unset)"));
    auto run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"),
                                           {.args = {"--state-directory", home / "state"},
                                            .env = {{"DISPLAY", c.display},
                                                    {"WAYLAND_DISPLAY", std::nullopt},
                                                    {"KIV_HEADLESS", std::nullopt},
                                                    {"HOME", home.path()},
                                                    {"XDG_RUNTIME_DIR", home.path()}},
                                            .deadline = 60s});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(run.err.starts_with(c.line)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

}  // namespace workspace_retention_x11_test
}  // namespace
}  // namespace halvo::workspace
