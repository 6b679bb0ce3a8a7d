// The native consent REPL: the library's authentication, the transcript rule, and the whole
// session through the chat panel with the real terminal library (checked by the digest this
// build compiled in), the real tolv-daemon and a loopback model.

#include "ui/chat/native_session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "foundation/file_digest.h"
#include "jux/tolv_records/chat_records.h"
#include "jux/test_support/tolv_fixture.h"
#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "platform/chat/native_repl.h"
#include "testing/run_program.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/tests/gateway_panel_fixture.h"

namespace halvo::ui::chat {
namespace {
namespace native_session_test {

namespace fs = std::filesystem;
namespace tr = jux::tolv_records;
using namespace std::chrono_literals;
using halvo::testing::ChatServer;

// Hashes through a descriptor and with the size limit for the library. The descriptor is closed
// before the result is unwrapped, so a failed digest does not leave it open.
std::string file_digest(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto digest = sha256_hex_of_descriptor(fd, kMaxReplLibraryBytes);
  ::close(fd);
  return digest.value();
}

TEST(NativeSessionNames, StableSessionAndBaseUrlByOrigin) {
  std::string name = repl_session_name("account.abc");
  EXPECT_EQ(name, repl_session_name("account.abc"));
  // The session name is a fixed prefix and the digest of the namespace, so the same account finds
  // its session again and another account gets a different one.
  EXPECT_EQ(name, "halvo-x-chat-" + sha256_hex("account.abc"));
  EXPECT_NE(name, repl_session_name("account.abd"));
  const std::vector<std::string> own = {"https://cloud.example", "https://dash.example"};
  // Origins in the list of own services get the path "/halvo/v1". Another origin, such as the
  // loopback address, gets the plain "/v1".
  EXPECT_EQ(repl_base_url("https://cloud.example", own), "https://cloud.example/halvo/v1");
  EXPECT_EQ(repl_base_url("https://dash.example", own), "https://dash.example/halvo/v1");
  EXPECT_EQ(repl_base_url("http://127.0.0.1:8080", own), "http://127.0.0.1:8080/v1");
}

TEST(ReplTranscriptRule, MergesDeltasAndHoldsItsLimits) {
  ReplTranscript transcript;
  // append_event returns an error text or nothing, so EXPECT_FALSE means that the event was
  // accepted.
  EXPECT_FALSE(repl::append_event(transcript, "a", tr::DeltaEvent{"Hel"}));
  // A delta that follows a delta grows the newest entry: "Hel" and "lo" become "Hello" in one
  // entry, and the id "b" gets none of its own.
  EXPECT_FALSE(repl::append_event(transcript, "b", tr::DeltaEvent{"lo"}));
  ASSERT_EQ(transcript.entries.size(), 1u);
  EXPECT_EQ(std::get<tr::DeltaEvent>(transcript.entries[0].event).text, "Hello");
  tr::CommandEvent command;
  command.command = "ls";
  EXPECT_FALSE(repl::append_event(transcript, "c", command));
  // The command ended the run of deltas, so this one opens a third entry under its own id.
  EXPECT_FALSE(repl::append_event(transcript, "d", tr::DeltaEvent{"x"}));
  EXPECT_EQ(transcript.entries.size(), 3u);
  EXPECT_EQ(transcript.entries[2].id, "d");

  ReplTranscript full;
  // Filling the list directly leaves the byte count at 0, so only the limit on entries can cause
  // the refusal.
  for (std::size_t i = 0; i < kMaxReplTranscriptEntries; ++i)
    full.entries.push_back(ReplEntry{std::to_string(i), tr::UserEvent{"u"}, std::nullopt});
  EXPECT_EQ(repl::append_event(full, "next", tr::UserEvent{"u"}), std::string(kReplHistoryLimit));
  EXPECT_EQ(full.entries.size(), kMaxReplTranscriptEntries);
  // A full transcript refuses a delta too, even one that would only grow the newest entry.
  ReplTranscript full_of_deltas;
  for (std::size_t i = 0; i < kMaxReplTranscriptEntries; ++i)
    full_of_deltas.entries.push_back(ReplEntry{std::to_string(i), tr::DeltaEvent{"x"}, std::nullopt});
  // The entry count is checked before merging, although growing the last entry would not add one.
  EXPECT_EQ(repl::append_event(full_of_deltas, "next", tr::DeltaEvent{"y"}), std::string(kReplHistoryLimit));
  EXPECT_EQ(std::get<tr::DeltaEvent>(full_of_deltas.entries.back().event).text, "x");
  EXPECT_EQ(full_of_deltas.bytes, 0u);
  ReplTranscript heavy;
  // Five bytes remain, fewer than the JSON of the event needs. The refusal must leave both the
  // count and the entries as they were.
  heavy.bytes = kMaxReplTranscriptBytes - 5;
  EXPECT_EQ(repl::append_event(heavy, "x", tr::UserEvent{"u"}), std::string(kReplHistoryLimit));
  EXPECT_EQ(heavy.bytes, kMaxReplTranscriptBytes - 5);
  EXPECT_TRUE(heavy.entries.empty());
  // An event whose JSON fills the limit exactly still fits: the version member and the line
  // feed of the harness's written line are not part of the event.
  const auto own = tr::encode_repl_event_json(tr::UserEvent{"u"});
  ASSERT_TRUE(own);
  // Makes sure the two encodings differ by more than the line feed. If sizes were taken from the
  // written line, the exact fit below would go over the limit.
  ASSERT_LT(own->size() + 1, tr::encode_repl_event(tr::UserEvent{"u"}).size());
  ReplTranscript brim;
  // Starting at the limit less the event's own size, the append lands exactly on the limit, which
  // is still allowed.
  brim.bytes = kMaxReplTranscriptBytes - own->size();
  EXPECT_FALSE(repl::append_event(brim, "x", tr::UserEvent{"u"}));
  EXPECT_EQ(brim.bytes, kMaxReplTranscriptBytes);
  EXPECT_EQ(brim.entries.size(), 1u);
}

// An error event is recorded but leaves the transcript interrupted; the done event that follows
// clears the flag.
TEST(ReplTranscriptRule, DrainedReadyAndDoneSettleButErrorDoesNot) {
  ReplTranscript transcript;
  transcript.interrupted = true;
  EXPECT_FALSE(append_drained_repl_events(transcript, {tr::ErrorEvent{"boom"}}));
  EXPECT_TRUE(transcript.interrupted);
  EXPECT_FALSE(append_drained_repl_events(transcript, {tr::DoneEvent{}}));
  EXPECT_FALSE(transcript.interrupted);
  EXPECT_EQ(transcript.entries.size(), 2u);
  // Drained events arrive without ids, so each gets one on appending, distinct even between two
  // calls.
  EXPECT_NE(transcript.entries[0].id, transcript.entries[1].id);
}

// Works on copies of the built library in a temporary directory, so modes and links can be varied
// without touching the build's own file.
class ReplLibraryCheck : public ::testing::Test {
 protected:
  std::string copy(const std::string& name, fs::perms perms) {
    fs::path target = root() / name;
    fs::copy_file(HALVO_JUX_LIBRARY, target, fs::copy_options::overwrite_existing);
    // Replaces the mode that came with the copy, so the permissions are exactly those asked for,
    // whatever the source file had.
    fs::permissions(target, perms);
    return target.string();
  }
  fs::path root() const { return fs::path(dir.path()); }
  halvo::testing::TempDir dir;
};

TEST_F(ReplLibraryCheck, TheBuildsLibraryLoadsByItsBuiltInDigest) {
  EXPECT_EQ(builtin_repl_library_digest(), file_digest(HALVO_JUX_LIBRARY));
  auto library = load_repl_library(HALVO_JUX_LIBRARY, builtin_repl_library_digest());
  ASSERT_TRUE(library) << library.error();
  EXPECT_TRUE(library->start && library->send && library->stop);
  // F_GETFD succeeds only on an open descriptor: a loaded library keeps its file open, and the
  // caller has to release the handle and the descriptor together.
  EXPECT_GE(::fcntl(library->fd, F_GETFD), 0);
  platform::chat::close_repl_library(library->handle, library->fd);
}

TEST_F(ReplLibraryCheck, EveryFailedCheckGivesTheOneSentence) {
  const std::string digest(builtin_repl_library_digest());
  std::string group_writable = copy("group.so", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_write);
  std::string other_writable = copy("other.so", fs::perms::owner_all | fs::perms::others_write);
  std::string good = copy("good.so", fs::perms::owner_all | fs::perms::group_read);
  fs::create_symlink(good, root() / "link.so");
  struct Case {
    std::string path;
    std::string digest;
  };
  // Cases with the right digest vary the file: writable by group or others, a symbolic link, a
  // missing path, a directory. Cases with the good file vary the digest: wrong value, 63
  // characters instead of 64, and a first character that is no hex digit.
  std::vector<Case> cases = {
      {group_writable, digest},
      {other_writable, digest},
      {(root() / "link.so").string(), digest},
      {(root() / "missing.so").string(), digest},
      {good, std::string(64, '0')},
      {good, std::string(63, 'a')},
      {good, std::string(digest).replace(0, 1, "G")},
      {root().string(), digest},
  };
  for (const auto& c : cases) {
    auto library = load_repl_library(c.path, c.digest);
    ASSERT_FALSE(library) << c.path;
    EXPECT_EQ(library.error(), kReplNotAuthenticated) << c.path;
  }
  // The control for the cases above: the same copy with the right digest loads, so each refusal
  // comes from the one detail that was changed.
  EXPECT_TRUE(load_repl_library(good, digest)) << "the same bytes, safely kept, pass";
}

TEST_F(ReplLibraryCheck, ALibraryWithoutTheChatEntryPointsIsRefusedAndUnloaded) {
  Dl_info info{};
  // Finds the file of the loaded C library from the address of one of its functions. The path is
  // then resolved, because a symbolic link would already be refused. With its own digest supplied,
  // the library passes authentication and fails only on the absent entry points.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::open), &info), 0);
  std::string libc = fs::canonical(info.dli_fname).string();
  auto library = load_repl_library(libc, file_digest(libc));
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error(), kReplNoAbi);
}

// The panel with an account signed in by native bearer, a real tolv-daemon for the REPL's
// terminal, and the loopback gateway as the REPL's model.
class NativeRepl : public GatewayPanelTest {
 protected:
  void SetUp() override {
    GatewayPanelTest::SetUp();
    // Overwrites the plain key that the base class saved under "account" with a session record.
    // This must happen before start_panel, which reads the credential.
    auto secrets = PrivateCredentialStore::open(dir / "secrets");
    ASSERT_TRUE(secrets.has_value());
    std::string origin = server.base_url();
    // One hour ahead, shifted from Unix time to the epoch in which the session record counts.
    double expires = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    std::string session = R"({"version":1,"origin":")" + origin + R"(","cookieName":"halvo_session","value":")" +
                          std::string(kSessionValueLength, 'b') + R"(","expiresAt":)" + std::to_string(expires) +
                          R"(,"accountID":"acct-1","transport":"native_bearer"})";
    ASSERT_TRUE((*secrets)->put("account", session).has_value());
    // The start job checks the chosen model against this list. An empty choice passes with the
    // single model here, while a name outside the list is refused.
    server.route("GET", "/halvo/v1/models", [](const auto&) {
      return ChatServer::json(200, R"({"models":[{"id":"scripted-model","title":"Scripted model"}]})");
    });
    start_panel();
    std::string socket = daemon.socket_path();
    update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
      p.repl_runtime.library_path = HALVO_JUX_LIBRARY;
      // Points the panel at the daemon of this test instead of one that may be running on the
      // machine. The path is copied into the lambda, which outlives this function.
      p.repl_runtime.discover_socket = [socket]() -> Result<std::string> { return socket; };
    });
  }
  // Stopping only begins the shutdown of the session. The loop has to run until the busy flag
  // clears, because the base class then drops the panel and the application.
  void TearDown() override {
    update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { stop_native_repl(p, cx); });
    run_until([&] { return !update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.repl_busy; }); });
    GatewayPanelTest::TearDown();
  }
  // Runs ready tasks, tests the condition, then jumps to the next virtual timer. It sleeps only
  // when there is none, since the daemon and the gateway work in real time. Returns false once the
  // limit has passed.
  template <typename F>
  bool run_until(F done, std::chrono::seconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      platform->dispatcher()->run_until_parked();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(2ms);
    }
  }
  bool ready() {
    return update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.repl && p.repl_ready; });
  }
  ReplTranscript transcript() {
    // Returns a copy, and the index operator adds an empty transcript when the namespace has none
    // yet.
    return update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.repl[p.connection_namespace]; });
  }
  template <typename E>
  bool has_event() {
    // The loop binds to a member of the returned copy, which keeps that copy alive until the loop
    // ends. The whole transcript is searched, so an event from an earlier turn counts too.
    for (const auto& entry : transcript().entries)
      if (std::holds_alternative<E>(entry.event)) return true;
    return false;
  }

  // Declared before the daemon that uses it: members are built in this order and destroyed in
  // reverse, so the daemon ends before its directory goes.
  halvo::testing::TempDir daemon_dir;
  jux::testing::DaemonProcess daemon{daemon_dir};
};

TEST_F(NativeRepl, StartsProposesAndRunsOnlyTheApprovedCommand) {
  std::atomic<int> completions{0};
  // The loopback server is not one of the own origins, so the model is reached under "/v1" without
  // the "/halvo" prefix.
  server.route("POST", "/v1/chat/completions", [&](const halvo::testing::ServerRequest& request) {
    ++completions;
    // The script has two steps. A request that already holds a command result gets plain text; any
    // other gets a fenced terminal block, which becomes the proposal. Without this split the model
    // would propose again after every run.
    if (request.body.find("Command result from this machine") != std::string::npos)
      return ChatServer::sse({ChatServer::delta_event("It printed hi."), ChatServer::done_event()});
    return ChatServer::sse({ChatServer::delta_event("Checking.\n```terminal\n$ echo hi\n```"), ChatServer::done_event()});
  });
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    EXPECT_FALSE(handle_action(p, "chat.repl", cx));
    // Both flags are set within the action itself, before the start job has had a chance to run.
    EXPECT_TRUE(p.repl_busy);
    EXPECT_TRUE(p.repl_open);
  });
  ASSERT_TRUE(run_until([&] { return ready(); }))
      << update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status.value_or(""); });
  ASSERT_TRUE(has_event<tr::ReadyEvent>());
  // A second "chat.repl" only switches threads.
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    auto* before = p.repl.get();
    EXPECT_FALSE(handle_action(p, "chat.repl", cx));
    EXPECT_EQ(p.repl.get(), before);
    EXPECT_FALSE(p.repl_busy);
  });

  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.send_message("say hi", cx); });
  ASSERT_TRUE(run_until([&] {
    return update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.repl_proposal_pending; });
  })) << update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status.value_or(""); });
  auto entries = transcript().entries;
  // Entry 0 is the ready event of the start, so the user's message is entry 1.
  ASSERT_TRUE(std::holds_alternative<tr::UserEvent>(entries[1].event));
  EXPECT_EQ(std::get<tr::UserEvent>(entries[1].event).text, "say hi");
  // The turn is not settled while a proposal waits, so the transcript counts as interrupted until
  // then.
  EXPECT_TRUE(transcript().interrupted);
  // Taken before consent, so the later comparison shows that the model was asked again with the
  // command's result.
  const int before_approval = completions.load();
  // Only the drawn control's entry point approves; the routed text key refuses.
  std::string pending;
  for (const auto& entry : entries)
    if (std::holds_alternative<tr::ProposeEvent>(entry.event)) pending = entry.id;
  ASSERT_FALSE(pending.empty());
  update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    // The same argument goes to both calls below, so the refusal depends on the route taken and
    // not on the content.
    std::string argument = R"({"namespace":")" + p.connection_namespace + R"(","entry_id":")" + pending + R"(","approved":true})";
    EXPECT_EQ(handle_action(p, "repl.resolve:" + argument, cx), std::string(kReplConsentByGesture));
    // The refused attempt must not use up the proposal, or the proper approval after it would find
    // nothing to resolve.
    EXPECT_TRUE(p.repl_proposal_pending);
    EXPECT_FALSE(resolve_repl_proposal(p, argument, cx));
  });
  // Waits for the run and for the session to be ready again, since the model still answers after
  // the command. The lambda that collects the transcript is called only when the assertion fails.
  ASSERT_TRUE(run_until([&] { return has_event<tr::TerminalRunEvent>() && ready(); })) << [&] {
    std::string all;
    for (const auto& entry : transcript().entries) all += tr::encode_repl_event(entry.event) + "\n";
    return all + update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status.value_or(""); });
  }();
  EXPECT_GT(completions.load(), before_approval);
  bool printed = false;
  for (const auto& entry : transcript().entries)
    if (auto* run = std::get_if<tr::TerminalRunEvent>(&entry.event)) printed = run->stdout_text.find("hi") != std::string::npos;
  EXPECT_TRUE(printed);
  EXPECT_FALSE(transcript().interrupted);
}

TEST_F(NativeRepl, RefusalsOfTheStartJob) {
  struct Case {
    std::string model;
    std::string library;
    std::string expected;
  };
  // The first case has the right library and fails on the model. The second gets past the model
  // with an empty choice and fails because the stub does not match the digest compiled in.
  std::vector<Case> cases = {
      {"unlisted-model", HALVO_JUX_LIBRARY, std::string(kReplChooseModel)},
      {"", HALVO_STUB_REPL_LIBRARY, std::string(kReplNotAuthenticated)},
  };
  for (const auto& c : cases) {
    update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
      p.provider->model = c.model;
      p.repl_runtime.library_path = c.library;
      // Clears the message of the previous case, so an old status cannot satisfy the check.
      p.status.reset();
      // The action reports no error here, because the refusal comes later from the start job and
      // reaches the panel through its status.
      EXPECT_FALSE(handle_action(p, "chat.repl", cx));
    });
    ASSERT_TRUE(run_until([&] { return !update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.repl_busy; }); }));
    update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
      EXPECT_EQ(p.status.value_or(""), c.expected);
      EXPECT_FALSE(p.repl);
      EXPECT_TRUE(p.repl_open);  // the REPL thread shows the failure
    });
  }
}

TEST_F(NativeRepl, AStopDuringTheStartDropsTheSessionAndAStaleOutputTaskEnds) {
  // Start and stop happen in one update. The event loop cannot run between them, so the job's
  // result is bound to arrive after the stop.
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    EXPECT_FALSE(handle_action(p, "chat.repl", cx));
    stop_native_repl(p, cx);
  });
  ASSERT_TRUE(run_until([&] {
    return update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return !p.repl_busy; });
  }));
  // The start job's result came back stale: nothing adopted.
  platform->dispatcher()->run_until_parked();
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    EXPECT_FALSE(p.repl);
    EXPECT_FALSE(p.repl_open);
  });
  // A restart gets a new session, whose events only the new output task applies.
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { EXPECT_FALSE(handle_action(p, "chat.repl", cx)); });
  ASSERT_TRUE(run_until([&] { return ready(); }));
  // Only the ready event of the new session is present; output applied from the dropped session
  // would add entries.
  EXPECT_EQ(transcript().entries.size(), 1u);
}

TEST_F(NativeRepl, OutputWhileClosingIsLeftToTheShutdownJob) {
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { EXPECT_FALSE(handle_action(p, "chat.repl", cx)); });
  ASSERT_TRUE(run_until([&] { return ready(); }));
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    // An event queued now reaches the panel only through shutdown.
    p.closing = true;
    // Calls the library's callback by hand with the session's queue, so the event takes the same
    // way in as real output.
    platform::chat::repl_event_callback(&p.repl->queue, R"({"event":"done","v":1})");
    apply_repl_events(p, cx);
    // While the panel is closing, applying events leaves the queue alone, so the transcript still
    // holds just the ready event.
    EXPECT_EQ(p.store.repl[p.connection_namespace].entries.size(), 1u);
    p.closing = false;
  });
  // The borrow lasts only for the call, so the event loop can borrow the application again
  // afterwards.
  auto borrow = [&](auto f) {
    auto b = cell->borrow_mut();
    return f(b.app());
  };
  auto quit = borrow([&](glaze::App& app) { return shutdown_chat(app, *panel); });
  // The outer optional tells whether the shutdown has finished, the inner one holds its error. A
  // clean end is thus a set value with nothing inside.
  std::optional<std::optional<std::string>> error;
  auto collector = borrow([&](glaze::App& app) {
    return app.spawn([&quit, &error]() mutable -> glaze::Future<void> { error = co_await quit; });
  });
  ASSERT_TRUE(run_until([&] { return error.has_value(); }));
  EXPECT_EQ(*error, std::nullopt);
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    EXPECT_FALSE(p.repl);
    const auto& entries = p.store.repl[p.connection_namespace].entries;
    ASSERT_EQ(entries.size(), 2u);
    // The event queued during closing was drained by the shutdown job and recorded after the ready
    // event, so it was not lost.
    EXPECT_TRUE(std::holds_alternative<tr::DoneEvent>(entries[1].event));
  });
}

}  // namespace native_session_test
}  // namespace
}  // namespace halvo::ui::chat
