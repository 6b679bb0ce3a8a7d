// A message sent through the hosted panel of a headless application, over a private state
// directory and a real credential file, to the loopback provider.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/accounts/credential_store.h"
#include "testing/chat_server/chat_server.h"
#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/chat/chat_panel_host.h"
#include "ui/chat/thread_rail.h"
#include "ui/chat/tests/reply_recorder.h"
#include "ui/chat/transcript_sync.h"

namespace halvo::ui::chat {
namespace {
namespace chat_send_test {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;
using halvo::testing::ServerRequest;
using namespace std::chrono_literals;
using Delivery = SubmissionDelivery;

// The environment lookup given to the panel. It finds no variable whatever the name, so the
// machine running the tests cannot influence the panel through it.
std::optional<std::string> no_environment(std::string_view) { return std::nullopt; }

// Gives an empty string when the file cannot be opened, so callers test the decoded archive
// instead of a read error. Binary mode keeps the bytes as they are on disk.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A reply that sends one piece of text and then neither finishes nor closes. The turn stays open
// until the panel stops it, a newer one replaces it, or the fixture releases the stalled
// responses.
ScriptedResponse stalled_after(std::string first) {
  auto response = ChatServer::sse({ChatServer::delta_event(first)});
  response.ending = ScriptedResponse::Ending::stall;
  return response;
}

// SetUp writes the credential and the provider profile to the temporary directory, and start_app
// then builds an application that loads them, so a test can still change the files in between. The
// main loop runs only while a test pumps it, whereas the server answers on its own thread. That is
// why what the request handler records is kept behind a mutex and panel state is reached through
// on_panel.
class ChatSend : public ::testing::Test {
 protected:
  template <typename F>
  decltype(auto) with(F&& f) {
    // Held in a named variable so that the borrow lasts for the whole call of f, not just until
    // the application reference has been taken.
    auto borrow = cell->borrow_mut();
    return f(borrow.app());
  }
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    // Needs start_app to have run, since both the cell and the panel are dereferenced without a
    // check.
    return with([&](glaze::App& app) {
      return panel->update(app, [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return f(p, cx); });
    });
  }
  void SetUp() override {
    // The profile below refers to this secret by its entry name, "provider-key", and does not
    // carry the key itself.
    auto secrets = PrivateCredentialStore::open(dir / "secrets");
    ASSERT_TRUE(secrets.has_value());
    ASSERT_TRUE((*secrets)->put("provider-key", "sk-loopback").has_value());
    auto store = open_chat_store(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    // The /v1 suffix belongs to the base address, which is why the tests register their routes
    // under /v1/chat/completions.
    ProviderProfile profile{ProviderKind::open_ai_compatible, server.base_url() + "/v1", "", "provider-key", true, false, ""};
    ASSERT_TRUE((*store)->credentials->put(kProviderEntry, encode_provider_profile(profile).value()).has_value());
    // Runs on the server's side for each request and captures the state of the disk before the
    // reply can change it.
    server.on_request([this](const ServerRequest& request) {
      if (request.method != "POST") return;
      // What is on disk at the instant the request arrived.
      auto archive = decode_archive(read_file(dir / "Chat/conversations.json"));
      // Taken after the file has been read and decoded, so a slow read does not hold up a test
      // that is asking for the post count.
      std::lock_guard lock(mutex);
      ++posts;
      // Cleared first, so a request that finds no receipt on disk cannot be mistaken for one that
      // did because of an earlier request.
      on_disk.reset();
      // The post is already counted at this point. Header and body are recorded only when the
      // archive could be decoded.
      if (!archive) return;
      // With several conversations the last receipt in map order wins, so on_disk is meaningful
      // for tests that keep a single conversation.
      for (const auto& [key, conversation] : archive->conversations)
        if (conversation->receipt) on_disk = conversation->receipt;
      idempotency_header = request.header("idempotency-key");
      body = request.body;
    });
  }
  void TearDown() override {
    // Comes first so that no stalled response is still waiting while the application is wound
    // down.
    server.release_stalls();
    // Either may be missing: the cell when start_app never ran, the panel when a test has already
    // reset it.
    if (cell) {
      if (panel) {
        // Followed turns end before the application goes.
        with([&](glaze::App& app) {
          panel->update(app, [](ChatPanel& p, glaze::Context<ChatPanel>&) {
            // Only asks each turn to stop. The streams leave the map later, while the loop below
            // is pumped, so the map does not change during this iteration.
            for (auto& [key, handle] : p.reply_streams) handle->cancel->request_stop();
          });
        });
      }
      // A condition that never holds turns pump_until into "run the loop for this long". The tests
      // use the same form to give unwanted work time to show itself.
      pump_until([] { return false; }, 50ms);
    }
  }

  // May be called more than once in a test. The panel is built from the files in the directory, so
  // a second call acts as a restart over what the previous application saved.
  void start_app() {
    platform = std::make_shared<glaze::testing::TestPlatform>();
    cell = glaze::App::create(platform);
    panel = with([&](glaze::App& app) { return new_chat_panel(app, dir.path(), no_environment); });
    // Attached before any message is sent, so the recorder misses none of the completed replies.
    replies = with([&](glaze::App& app) { return record_replies(app, *panel); });
  }
  // The completed replies the panel emitted so far.
  std::vector<SpokenReplyHandoff> handoffs() {
    return with([&](glaze::App& app) { return replies->read(app).handoffs; });
  }
  void send(std::string text) {
    on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.send_message(text, cx); });
  }
  // Runs the main loop (and the virtual timers) until `done` holds or the deadline passes.
  template <typename Condition>
  bool pump_until(Condition done, std::chrono::milliseconds deadline = 15s) {
    // The deadline is real time while the panel's timers are virtual, so a long panel timer costs
    // a test almost nothing, yet a condition that never holds still ends the wait.
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // Ready work runs before the condition is looked at, so the condition is tested at least
      // once on settled state, however short the deadline.
      platform->dispatcher()->run_until_parked();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      // With no timer left to advance, progress can only come from other threads such as the
      // server's, so the loop yields for a real millisecond instead of spinning.
      if (!platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(1ms);
    }
  }
  // A borrowed pointer into the panel's store, null when nothing is selected. The tests fetch it
  // again after pumping, because applying a reply may replace the conversation it points to.
  const Conversation* selected() {
    return on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) -> const Conversation* { return p.selected_conversation(); });
  }
  // Empty both without a selected conversation and without a receipt, so a wait can poll it from
  // the moment of sending.
  std::optional<Delivery> delivery() {
    const Conversation* c = selected();
    return c && c->receipt ? std::optional(c->receipt->delivery) : std::nullopt;
  }
  // Nothing is being prepared and no reply is being followed. This also holds for a panel that has
  // not sent anything, so a test that expects a request checks the post count as well.
  bool idle() {
    return on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) {
      return p.pending_dispatches.empty() && p.reply_streams.empty();
    });
  }
  // Takes the lock because the count is raised on the server's side.
  std::size_t posts_seen() {
    std::lock_guard lock(mutex);
    return posts;
  }

  // Declared first and therefore destroyed last, so the application and the server are gone before
  // their directory is removed.
  halvo::testing::TempDir dir;
  ChatServer server;
  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<glaze::AppCell> cell;
  // Empty until start_app fills it; TearDown checks it before stopping any streams.
  std::optional<glaze::Entity<ChatPanel>> panel;
  std::optional<glaze::Entity<ReplyRecorder>> replies;

  // Guards the four fields below, which the request handler writes while the test's thread reads
  // them.
  std::mutex mutex;
  std::size_t posts = 0;
  // The receipt found in the conversations file when the latest POST arrived, not the one the
  // panel holds now.
  std::optional<SubmissionReceipt> on_disk;
  std::optional<std::string> idempotency_header;
  std::string body;
};

TEST_F(ChatSend, ReplyStreamsBackAfterTheReceiptIsOnDisk) {
  server.route("POST", "/v1/chat/completions", [](const ServerRequest&) {
    return ChatServer::sse({ChatServer::delta_event("Hel"), ChatServer::delta_event("lo"),
                            ChatServer::finish_event("stop"), ChatServer::done_event()});
  });
  start_app();
  // The spaces around the text are there to be trimmed: the receipt, the title, the history and
  // the consumed event all carry "hello there".
  send("  hello there  ");
  // The post count rules out the idle state from before the request went out.
  ASSERT_TRUE(pump_until([&] { return idle() && posts_seen() == 1; }));

  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(on_disk.has_value()) << "no receipt on disk when the request arrived";
    // Staged, or already marked sending by the save that follows the hand-over.
    EXPECT_TRUE(on_disk->delivery == Delivery::staged || on_disk->delivery == Delivery::sending);
    // The receipt holds the exact bytes that went over the wire, not the typed text, so the two
    // can be compared byte for byte.
    EXPECT_EQ(std::string(on_disk->exact_payload.begin(), on_disk->exact_payload.end()), body);
    EXPECT_EQ(on_disk->submitted_text, "hello there");
    // Counts the messages before this one was added, hence 0 for a new conversation.
    EXPECT_EQ(on_disk->history_len_before, 0u);
    EXPECT_EQ(idempotency_header, on_disk->idempotency_key);
  }
  const Conversation* c = selected();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->title, "hello there");
  ASSERT_EQ(c->messages.size(), 2u);
  EXPECT_EQ(c->messages[0].content, "hello there");
  EXPECT_EQ(c->messages[1].role, ChatRole::assistant);
  EXPECT_EQ(c->messages[1].content, "Hello");
  // On completion the streamed text moves from the partial reply into the history as its second
  // message, so it must not stay in both places.
  EXPECT_TRUE(c->partial.empty());
  EXPECT_EQ(c->receipt->delivery, Delivery::completed);
  EXPECT_TRUE(c->receipt->draft_released);

  // Takes the events out of the panel, so they are read once and kept in a local for the search
  // below.
  auto events = on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.take_events(); });
  const auto completed = handoffs();
  auto consumed = std::find_if(events.begin(), events.end(),
                               [](const auto& e) { return std::holds_alternative<TextConsumed>(e); });
  ASSERT_NE(consumed, events.end());
  EXPECT_EQ(std::get<TextConsumed>(*consumed).text, "hello there");
  ASSERT_EQ(completed.size(), 1u);
  // The burst test below expects the same id from a turn numbered 7, so the number in it is not
  // the turn's.
  EXPECT_EQ(completed[0].reply_id, "cloud.1");
  EXPECT_EQ(*completed[0].text, "Hello");

  // The finished turn reaches the disk too.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    auto archive = decode_archive(read_file(dir / "Chat/conversations.json"));
    return archive && archive->conversations.size() == 1 &&
           archive->conversations.begin()->second->receipt->delivery == Delivery::completed;
  }));
}

TEST_F(ChatSend, FailuresRecordWhatTheServiceMayHaveSeen) {
  struct Case {
    std::string name;
    // A function rather than a stored response, so each request gets a newly built one.
    std::function<ScriptedResponse()> response;
    Delivery delivery;
    std::size_t messages;  // kept in the history afterwards
    // Whether the composer's text was given up. It is compared with the receipt's draft_released
    // and with the presence of a TextConsumed event, which have to agree.
    bool released;
  };
  // The outcome depends on what the service may have done. A 401 is a clear refusal, so the
  // question leaves the history again, giving 0 messages. After a 500 or a broken stream the
  // request may have been handled, so the question stays, giving 1 message, and the delivery is
  // unconfirmed. Only the broken stream had shown content, so only there is the draft released.
  const Case cases[] = {
      {"abrupt close after content",
       [] {
         auto r = ChatServer::sse({ChatServer::delta_event("Part")});
         r.ending = ScriptedResponse::Ending::abrupt_close;
         return r;
       },
       Delivery::unconfirmed, 1, true},
      {"401", [] { return ChatServer::json(401, R"({"error":{"message":"no"}})"); }, Delivery::refused, 0, false},
      {"500", [] { return ChatServer::json(500, R"({"error":{"message":"boom"}})"); }, Delivery::unconfirmed, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("POST", "/v1/chat/completions", [&](const ServerRequest&) { return c.response(); });
    start_app();
    // Each round restarts over the same directory and may load the previous round's conversation
    // as the selected one. Clearing the selection makes the send open a new conversation instead
    // of being blocked by an unconfirmed receipt.
    on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.store.selected.reset(); });
    send("question");
    // Waits for a delivery other than staged or sending, so the checks below look at a settled
    // outcome and not at a receipt still under way.
    ASSERT_TRUE(pump_until([&] { return idle() && delivery() && *delivery() != Delivery::staged &&
                                        *delivery() != Delivery::sending; }));
    const Conversation* conversation = selected();
    EXPECT_EQ(conversation->receipt->delivery, c.delivery);
    EXPECT_EQ(conversation->messages.size(), c.messages);
    EXPECT_EQ(conversation->receipt->draft_released, c.released);
    EXPECT_TRUE(conversation->error.has_value());
    // The failure is recorded both on the conversation and in its receipt, with the same text.
    EXPECT_EQ(conversation->receipt->route_error, conversation->error);
    auto events = on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.take_events(); });
    bool consumed = std::any_of(events.begin(), events.end(),
                                [](const auto& e) { return std::holds_alternative<TextConsumed>(e); });
    EXPECT_EQ(consumed, c.released) << "the composer keeps the text until the reply shows content";
    // An unconfirmed delivery blocks the next send (the send check asks to recover it first);
    // nothing is resent.
    std::size_t before = posts_seen();
    send("again");
    pump_until([] { return false; }, 30ms);
    // Only an unconfirmed delivery blocks the conversation. After the 401 the second send may go
    // out, which is why the loop waits for idle once more below.
    if (c.delivery == Delivery::unconfirmed) {
      EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }),
                std::string(kFinishCurrentResponse));
      EXPECT_EQ(posts_seen(), before);
    }
    pump_until([&] { return idle(); });
    // Lets go of the old panel and pumps its application before the next round replaces both.
    panel.reset();
    pump_until([] { return false; }, 20ms);
  }
}

TEST_F(ChatSend, StopAfterTheHandOverLeavesAnUnconfirmedReceipt) {
  server.route("POST", "/v1/chat/completions", [](const ServerRequest&) { return stalled_after("Thinking"); });
  start_app();
  send("slow question");
  // Seeing the partial text proves that the request was handed over and answered, so the stop
  // cannot land in the preparation phase, which ends differently.
  ASSERT_TRUE(pump_until([&] { const Conversation* c = selected(); return c && c->partial == "Thinking"; }));
  on_panel([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.stop_reply(cx); });
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  const Conversation* c = selected();
  EXPECT_EQ(c->error, std::string(kStoppedAfterHandOver));
  EXPECT_EQ(c->receipt->delivery, Delivery::unconfirmed);
  // The stopped text stays in the partial reply and is not added to the history, which is why the
  // only message is the question.
  EXPECT_EQ(c->partial, "Thinking");
  ASSERT_EQ(c->messages.size(), 1u);
  // An unconfirmed receipt also blocks a different text, not just a repeat of the first, and the
  // post count stays at 1.
  send("next");
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }), std::string(kFinishCurrentResponse));
  EXPECT_EQ(posts_seen(), 1u);
}

// A quit while a reply still streams does not wait the stream out: it is stopped at once, the
// stop settles within the quit's wait, the partial reply is saved with its delivery unconfirmed,
// and Chat lets the quit go on.
TEST_F(ChatSend, QuitWithAStalledStreamStopsItAndSettlesWithinTheWait) {
  server.route("POST", "/v1/chat/completions", [](const ServerRequest&) { return stalled_after("Half"); });
  start_app();
  send("long question");
  ASSERT_TRUE(pump_until([&] { const Conversation* c = selected(); return c && c->partial == "Half"; }));

  auto quit = with([&](glaze::App& app) { return shutdown_chat(app, *panel); });
  // The outer optional tells whether the quit has finished, the inner one carries its error. A
  // finished quit without an error is therefore an outer value that holds nullopt.
  std::optional<std::optional<std::string>> error;
  auto collector = with([&](glaze::App& app) {
    // Writes to locals of the test by reference, so the test has to pump until the error is set
    // before these go out of scope.
    return app.spawn([&quit, &error]() mutable -> glaze::Future<void> { error = co_await quit; });
  });
  ASSERT_TRUE(pump_until([&] { return error.has_value(); }, 20s));
  EXPECT_EQ(*error, std::nullopt);
  // The stream's connection is closed; the server sees it go on its own thread.
  EXPECT_TRUE(pump_until([&] { return server.client_left(); }));

  const Conversation* c = selected();
  EXPECT_EQ(c->receipt->delivery, Delivery::unconfirmed);
  EXPECT_EQ(c->error, std::string(kStoppedAfterHandOver));
  EXPECT_EQ(c->partial, "Half");
  EXPECT_EQ(c->messages.size(), 1u);
  // The reply had already shown "Half", and content is what releases the draft, even though the
  // turn never completed.
  EXPECT_TRUE(c->receipt->draft_released);
  // Read once without polling, because the save must already be on disk when the quit reports that
  // it is done.
  auto disk = decode_archive(read_file(dir / "Chat/conversations.json"));
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->conversations.begin()->second->receipt->delivery, Delivery::unconfirmed);
  EXPECT_EQ(disk->conversations.begin()->second->partial, "Half");
  // The panel stays closed to new work after a successful quit.
  EXPECT_TRUE(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.closing; }));
  EXPECT_EQ(posts_seen(), 1u);
}

TEST_F(ChatSend, GatesRefuseBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    // Puts a newly created panel into the one state that should refuse the send.
    std::function<void(ChatPanel&)> arrange;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      // The send check comes first, with the composer's sentences.
      {"closing", [](ChatPanel& p) { p.closing = true; }, std::string(kCompactChatClosing)},
      {"account change", [](ChatPanel& p) { p.account_change->store(true); }, std::string(kFinishConnectionSetup)},
      {"invalid provider", [](ChatPanel& p) { p.provider_valid = false; }, std::string(kFinishConnectionSetup)},
      {"provider save", [](ChatPanel& p) { p.provider_save_pending = true; }, std::string(kFinishConnectionSetup)},
      {"storage", [](ChatPanel& p) { p.saving_enabled = false; }, std::string(kRecoverStorage)},
      {"setup open", [](ChatPanel& p) { p.configuration_open = true; }, std::string(kCloseSetup)},
      {"other account",
       [](ChatPanel& p) {
         // The key and the namespace belong to another connection than the panel's, which is what
         // the send check compares.
         p.store.conversations["other:1"] = Conversation{.title = "Old", .conversation_namespace = "other"};
         p.store.selected = "other:1";
       },
       std::string(kOtherAccountConversation)},
      {"missing", [](ChatPanel& p) { p.store.selected = "gone"; }, std::string(kConversationMissing)},
  };
  start_app();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t conversations = on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
      // A new panel over the same directory is moved into the existing entity for each case, so a
      // flag set by one case cannot cause the refusal expected in the next.
      ChatPanel fresh = ChatPanel::create(dir.path(), no_environment);
      p = std::move(fresh);
      // Arranging and sending happen in one update, so no queued work can run in between and alter
      // the arranged state.
      c.arrange(p);
      p.send_message("hello", cx);
      return p.store.conversations.size();
    });
    // A dispatch started by mistake would need the loop to get anywhere, so it is given time
    // before the checks.
    pump_until([] { return false; }, 20ms);
    EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }), c.status);
    EXPECT_TRUE(idle());
    // The bound is 1, not 0, because the "other account" case puts one conversation in the store
    // itself.
    EXPECT_LE(conversations, 1u);
  }
  // Text made only of whitespace is dropped. The status and the selection are cleared first, so
  // the refusal left by the last case is not what stops it.
  on_panel([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    p.status.reset();
    p.store.selected.reset();
    p.send_message(" \n\t ", cx);
  });
  // The blank text must not even create an empty conversation.
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.conversations.size(); }), 0u);
  EXPECT_EQ(posts_seen(), 0u);
}

TEST_F(ChatSend, StopWhilePreparingWritesNothingAndSendsNothing) {
  server.route("POST", "/v1/chat/completions", [](const ServerRequest&) {
    // This text would appear in the conversation if the request went out in spite of the stop.
    return ChatServer::sse({ChatServer::delta_event("never"), ChatServer::done_event()});
  });
  start_app();
  send("cancel me");
  // Follows the send without pumping the loop, so the result of the preparation cannot have been
  // applied yet.
  on_panel([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.stop_reply(cx); });
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  // Being idle does not exclude a request that is still on its way, so the loop runs a little
  // longer before the posts are counted.
  pump_until([] { return false; }, 50ms);
  const Conversation* c = selected();
  // The conversation exists and carries the error, but has neither receipt nor message. A stop
  // after the hand-over keeps both and reports a different sentence.
  EXPECT_EQ(c->error, std::string(kStoppedBeforeSent));
  EXPECT_FALSE(c->receipt.has_value());
  EXPECT_TRUE(c->messages.empty());
  EXPECT_EQ(posts_seen(), 0u);
}

// Returns the passages it was given, so the sources step succeeds unchanged and only the edit made
// by the test can stop the send.
class SameSources : public SourcesOwner {
 public:
  std::expected<std::vector<Passage>, std::string> citations(const std::vector<Passage>& passages) override {
    return passages;
  }
};

TEST_F(ChatSend, SourcesChangedWhilePreparingKeepTheDraft) {
  start_app();
  const std::string passages = R"([{"objectId":"o","text":"fact"}])";
  on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
    p.sources_owner = std::make_shared<SameSources>();
    // The key and the namespace use the panel's current connection. With any other namespace the
    // send would be refused earlier, as a conversation of another account.
    std::string key = p.connection_namespace + ":sourced";
    Conversation conversation;
    conversation.title = "Sourced";
    conversation.conversation_namespace = p.connection_namespace;
    conversation.source = SelectedChatSource{"Evidence", "sources:q", passages, false, ""};
    p.store.conversations[key] = std::move(conversation);
    p.store.selected = key;
  });
  send("what does it say?");
  // The user attaches other passages before the preparation is back.
  on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.selected_conversation()->source->title = "Other"; });
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }), std::string(kSourcesChanged));
  // The typed question was not moved into the history, in line with the draft being kept.
  EXPECT_TRUE(selected()->messages.empty());
  EXPECT_EQ(posts_seen(), 0u);
}

TEST_F(ChatSend, ANewerDispatchSupersedesTheRunningTurn) {
  server.route("POST", "/v1/chat/completions", [this](const ServerRequest&) {
    // The request hook has counted a post by the time its route answers, so the first request sees
    // 1 and stalls, and the second sees 2 and completes.
    if (posts_seen() == 1) return stalled_after("first");
    return ChatServer::sse(
        {ChatServer::delta_event("second"), ChatServer::finish_event("stop"), ChatServer::done_event()});
  });
  start_app();
  send("first question");
  ASSERT_TRUE(pump_until([&] { const Conversation* c = selected(); return c && c->partial == "first"; }));
  std::string first = on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    std::string key = *p.store.selected;
    // Without a selection the second send opens a conversation of its own. Sent into the first
    // one, it would be refused while that reply is unfinished.
    p.store.selected.reset();
    return key;
  });
  send("second question");
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  EXPECT_EQ(delivery(), Delivery::completed) << selected()->error.value_or("");
  // Goes back to the first conversation to read how its turn ended; the checks before this were
  // about the second.
  on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>&) { p.store.selected = first; });
  const Conversation* c = selected();
  EXPECT_EQ(c->error, "A newer Chat request superseded this worker.");
  // The first request did reach the service, so being replaced leaves its delivery unknown rather
  // than refused, and the question stays in the history.
  EXPECT_EQ(c->receipt->delivery, Delivery::unconfirmed);
  EXPECT_EQ(c->messages.size(), 1u);
  EXPECT_EQ(posts_seen(), 2u);
}

TEST_F(ChatSend, ABurstOfChangesIsAppliedInOnePass) {
  namespace pc = platform::chat;
  start_app();
  // Built by hand so that the test plays the producer: no server takes part, and the timing of
  // each change is under the test's control.
  auto handle = std::make_shared<pc::TurnHandle>();
  // The same number goes into open_reply and into each notification below, which ties them to this
  // turn.
  handle->turn = 7;
  // Large enough for all 500 announcements, as nothing takes them out until the loop is pumped.
  handle->notifications = std::make_shared<pc::OutputQueue>(4096);
  const std::string key = "burst";
  std::uint64_t before = on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    Conversation conversation;
    conversation.title = "Burst";
    conversation.conversation_namespace = p.connection_namespace;
    conversation.messages = {{ChatRole::user, "go", std::nullopt, {}}};
    // Stands in for a message that was just handed over: delivery is sending, the history was
    // empty before it, and the draft is not yet released.
    conversation.receipt = SubmissionReceipt{"k", {}, Delivery::sending, std::nullopt, 0, "go", false, true};
    p.store.conversations[key] = std::move(conversation);
    p.store.selected = key;
    // Registered before the reply is opened and watched. It is also what keeps idle() false until
    // the outcome has been applied.
    p.reply_streams[key] = handle;
    p.open_reply(key, handle->turn);
    p.watch_reply(key, handle, cx);
    return p.chat_revision;
  });
  pc::ChatReply reply;
  for (int i = 0; i < 500; ++i) {
    reply.text.push_back('x');
    // The stored reply is the whole text so far, while the notification carries just the new
    // piece. After three rounds the reply is "xxx" and the third delta is "x".
    handle->reply->store(reply);
    ASSERT_EQ(handle->notifications->try_send({7, static_cast<std::uint64_t>(i + 1), pc::TextDelta{"x"}}),
              pc::OutputQueue::Offer::sent);
    // The loop does not run between rounds, so all the wakes pile up and have to be served by one
    // pass.
    handle->wake->raise();
  }
  ASSERT_TRUE(pump_until([&] { return selected()->partial.size() == 500; }));
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.chat_revision; }), before + 1)
      << "one replacement and one save for the whole burst";
  EXPECT_TRUE(selected()->receipt->draft_released);

  pc::TurnOutcome done;
  done.kind = pc::TurnOutcome::Kind::completed;
  done.reply = reply;
  handle->store_outcome(done);
  handle->store_outcome(done);  // published twice: the second is never applied
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  const Conversation* c = selected();
  ASSERT_EQ(c->messages.size(), 2u);
  EXPECT_EQ(c->messages[1].content, std::string(500, 'x'));
  EXPECT_EQ(c->receipt->delivery, Delivery::completed);
  const auto completed = handoffs();
  // One hand-off and one assistant message, although the outcome was stored twice.
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].reply_id, "cloud.1");
}

// Every pass that reads a changed reply saves the conversation, so what was shown of a
// streaming reply is on disk before the turn settles; the settled reply is saved once more.
TEST_F(ChatSend, EveryPassThatChangesAStreamingReplySavesIt) {
  namespace pc = platform::chat;
  start_app();
  auto handle = std::make_shared<pc::TurnHandle>();
  handle->turn = 9;
  handle->notifications = std::make_shared<pc::OutputQueue>(4096);
  const std::string key = "slow";
  // Remembers the revision with the reply already open, so the differences below count only what
  // the streaming adds.
  const std::uint64_t before = on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    Conversation conversation;
    conversation.title = "Slow";
    conversation.conversation_namespace = p.connection_namespace;
    conversation.messages = {{ChatRole::user, "go", std::nullopt, {}}};
    conversation.receipt = SubmissionReceipt{"k", {}, Delivery::sending, std::nullopt, 0, "go", false, true};
    p.store.conversations[key] = std::move(conversation);
    p.store.selected = key;
    p.reply_streams[key] = handle;
    p.open_reply(key, handle->turn);
    p.watch_reply(key, handle, cx);
    return p.chat_revision;
  });
  const auto revision = [&] { return on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.chat_revision; }); };
  // What the file holds for this conversation now, or an empty text while the file cannot be
  // decoded or lacks the key. That lets the waits below simply poll it.
  const auto stored_partial = [&]() -> std::string {
    auto archive = decode_archive(read_file(dir / "Chat/conversations.json"));
    if (!archive || !archive->conversations.contains(key)) return {};
    return archive->conversations.at(key)->partial;
  };
  pc::ChatReply reply;
  for (std::uint64_t i = 1; i <= 5; ++i) {
    reply.text.push_back('y');
    handle->reply->store(reply);
    ASSERT_EQ(handle->notifications->try_send({9, i, pc::TextDelta{"y"}}), pc::OutputQueue::Offer::sent);
    handle->wake->raise();
    // Pumping inside the loop gives each change its own pass, the opposite of the burst test. In
    // round 3 the text is "yyy", the partial has 3 characters and the revision is three above the
    // start.
    ASSERT_TRUE(pump_until([&] { return selected()->partial.size() == i; }));
    EXPECT_EQ(revision(), before + i) << "pass " << i << " was not saved";
    // Written by the persistence worker's own thread: no timer of the panel has to run.
    EXPECT_TRUE(halvo::testing::wait_for([&] { return stored_partial() == reply.text; }, 10s)) << stored_partial();
  }

  pc::TurnOutcome done;
  done.kind = pc::TurnOutcome::Kind::completed;
  done.reply = reply;
  handle->store_outcome(done);
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  // Five passes with a changed reply and one for the settled outcome make six.
  EXPECT_EQ(revision(), before + 6) << "the settled reply is saved at once";
  // The revision rises in memory before the file is written, so the final state on disk has to be
  // waited for.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    auto archive = decode_archive(read_file(dir / "Chat/conversations.json"));
    return archive && archive->conversations.contains(key) &&
           archive->conversations.at(key)->receipt->delivery == Delivery::completed &&
           archive->conversations.at(key)->messages.size() == 2;
  }));
}

// The producer announces a change before it replaces the reply so far: a pass that took the
// announcement first read the reply before the change, and the wake that follows the
// replacement, with no announcement of its own, still brings the change to the conversation.
TEST_F(ChatSend, AReplyReplacedAfterItsAnnouncementStillReachesTheConversation) {
  namespace pc = platform::chat;
  start_app();
  auto handle = std::make_shared<pc::TurnHandle>();
  handle->turn = 5;
  handle->notifications = std::make_shared<pc::OutputQueue>(64);
  const std::string key = "late";
  on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    Conversation conversation;
    conversation.title = "Late";
    conversation.conversation_namespace = p.connection_namespace;
    conversation.messages = {{ChatRole::user, "go", std::nullopt, {}}};
    conversation.receipt = SubmissionReceipt{"k", {}, Delivery::sending, std::nullopt, 0, "go", false, true};
    p.store.conversations[key] = std::move(conversation);
    p.store.selected = key;
    p.reply_streams[key] = handle;
    p.open_reply(key, handle->turn);
    p.watch_reply(key, handle, cx);
    return 0;
  });
  pc::ChatReply reply;
  // Raised before each use, so the two announcements carry 1 and 2. The wakes that follow a
  // replacement use no number.
  std::uint64_t sequence = 0;
  for (const char* piece : {"first ", "second "}) {
    // Announced and passed over while the reply so far still holds the text before it.
    ASSERT_EQ(handle->notifications->try_send({5, ++sequence, pc::TextDelta{piece}}), pc::OutputQueue::Offer::sent);
    handle->wake->raise();
    // In the first round the old text is empty and becomes "first "; in the second it is "first "
    // and becomes "first second ".
    const std::string before = reply.text;
    // Runs for the full 50 ms so that the pass for the announcement is over before the reply is
    // replaced. Otherwise one pass could see both and the test would prove nothing.
    pump_until([] { return false; }, 50ms);
    ASSERT_EQ(selected()->partial, before);
    // Then replaced, with a wake and no announcement.
    reply.text += piece;
    handle->reply->store(reply);
    handle->wake->raise();
    // With the announcement already used up, only a pass that compares the stored reply itself can
    // bring the new text in.
    ASSERT_TRUE(pump_until([&] { return selected()->partial == reply.text; })) << selected()->partial;
  }
}

// Each chunk of a reply streamed 0.4 s apart reaches the transcript in the pass that reads it,
// before any timer runs. The
// server sends the next chunk only once the panel read the last one, so a loaded machine never
// merges two chunks into one pass.
TEST_F(ChatSend, EveryStreamedChunkReachesTheTranscriptInThePassThatReadsIt) {
  constexpr int kChunks = 10;
  // Shared with the server's thread, which may outlive a failed test body.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    // How many different partial replies the test has read, which is also the index of the last
    // piece the server may send.
    int count = 0;
  };
  auto seen = std::make_shared<Seen>();
  server.route("POST", "/v1/chat/completions", [seen](const ServerRequest&) {
    std::vector<std::string> events;
    for (int i = 0; i < kChunks; ++i) events.push_back(ChatServer::delta_event("chunk" + std::to_string(i) + " "));
    events.push_back(ChatServer::finish_event("stop"));
    events.push_back(ChatServer::done_event());
    // The pieces are the ten chunks at 0 to 9, the finish event at 10 and the done event at 11.
    auto response = ChatServer::sse(std::move(events), 400ms);
    // Chunk i (and the finish after the last one) waits until the panel read chunk i - 1.
    for (int i = 1; i <= kChunks; ++i) {
      response.pieces[i].before = [seen, i] {
        std::unique_lock lock(seen->mutex);
        // Piece i needs a count of at least i, so piece 3 waits for three reads. The time limit
        // keeps the server's thread from waiting forever when the test stops reading.
        seen->changed.wait_for(lock, 20s, [&] { return seen->count >= i; });
      };
    }
    return response;
  });
  start_app();
  send("stream please");
  namespace md = chat_markdown;
  auto shown_text = [&]() -> std::string {
    // Syncs as a frame does, until no rebuild is in flight.
    for (;;) {
      // A rebuild may finish on another thread, so each round syncs again, and a snapshot is read
      // only when no rebuild is running.
      const bool running = on_panel([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
        sync_transcript(p, cx);
        return p.transcript.running();
      });
      if (!running) break;
      platform->dispatcher()->run_until_parked();
      std::this_thread::sleep_for(1ms);
    }
    return on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) -> std::string {
      const auto& snapshot = p.transcript.transcript_snapshot();
      if (!snapshot || snapshot->entries.empty()) return {};
      const auto* last = std::get_if<md::MessageEntry>(&snapshot->entries.back());
      // An empty text means that the last entry is not an assistant message, which cannot equal
      // the non-empty partial it is compared with.
      return last && last->role == "assistant" ? *last->text : std::string();
    });
  };
  std::set<std::string> texts;
  std::string last_partial;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Written out instead of using pump_until, because the transcript has to be checked after the
  // ready work and before any timer is advanced.
  while (std::chrono::steady_clock::now() < deadline) {
    platform->dispatcher()->run_until_parked();
    const Conversation* c = selected();
    const std::string partial = c ? c->partial : std::string();
    // Only a text not seen before counts, so passes that change nothing do not let the server go
    // on.
    if (!partial.empty() && partial != last_partial) {
      EXPECT_EQ(shown_text(), partial) << "a chunk the panel read is not in the transcript";
      texts.insert(partial);
      last_partial = partial;
      {
        std::lock_guard lock(seen->mutex);
        // Raised after the transcript was compared, so the next chunk cannot arrive in the middle
        // of the comparison.
        ++seen->count;
      }
      seen->changed.notify_all();
    }
    if (idle() && posts_seen() == 1) break;
    if (!platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(1ms);
  }
  // Two chunks read in one pass would leave fewer than ten different texts.
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kChunks));
  ASSERT_TRUE(idle());
  EXPECT_EQ(selected()->messages.back().content, last_partial);
}

// A save that fails after it was accepted reaches the status line by itself, without another save.
TEST_F(ChatSend, AFailedWriteReachesTheStatusWithoutAnotherSave) {
  start_app();
  // The condition holds at once, so this is a single run of the ready work, letting start-up
  // finish before the directory is moved away.
  ASSERT_TRUE(pump_until([&] { return true; }));
  // The private directory is replaced behind the panel's back: its next write fails.
  ASSERT_EQ(::rename((dir / "Chat").c_str(), (dir / "Chat.moved").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "Chat").c_str(), 0700), 0);
  // The only save the test asks for. The wait that follows must see the failure without a second
  // call.
  on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.save_conversations(); });
  ASSERT_TRUE(pump_until([&] {
    return on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status.has_value(); });
  })) << "the failure never reached the panel";
  const auto status = on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return *p.status; });
  // Only the beginning is compared, as the rest depends on the reason for the failure.
  EXPECT_TRUE(status.starts_with(kSaveFailedPrefix)) << status;
}

TEST_F(ChatSend, QuitWithNothingRunningSavesAtOnce) {
  start_app();
  auto quit = with([&](glaze::App& app) { return shutdown_chat(app, *panel); });
  std::optional<std::optional<std::string>> error;
  auto collector = with([&](glaze::App& app) {
    return app.spawn([&quit, &error]() mutable -> glaze::Future<void> { error = co_await quit; });
  });
  // No stream has to be stopped here, so the default wait is enough, and the quit must again end
  // without an error.
  ASSERT_TRUE(pump_until([&] { return error.has_value(); }));
  EXPECT_EQ(*error, std::nullopt);
  EXPECT_TRUE(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.closing; }));
}

TEST_F(ChatSend, KilledWhileStreamingIsNeverResentAfterRestart) {
  server.route("POST", "/v1/chat/completions", [](const ServerRequest&) { return stalled_after("Partial"); });
  // Fork copies only the calling thread, so the server's threads stay in the parent, which answers
  // and counts the child's request. The parent has no application of its own yet, so the two never
  // run a panel over the directory at the same time.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    start_app();
    send("survive this");
    // Keeps the child's loop running, and its stream open, until the parent kills it.
    pump_until([] { return false; }, 60s);
    ::_exit(0);
  }
  // Kept in a variable and asserted later: an ASSERT here would return from the test before the
  // child is killed and reaped.
  bool stalled = halvo::testing::wait_for([&] { return server.stalled() == 1; }, 20s);
  ::kill(child, SIGKILL);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  ASSERT_TRUE(stalled);
  // Tells a child that was killed from one that gave up and left through _exit.
  EXPECT_TRUE(WIFSIGNALED(wstatus));

  // The parent's first application stands for the restart: it reads the files the killed child
  // left behind.
  start_app();
  const Conversation* c = selected();
  ASSERT_NE(c, nullptr);
  // The child ended without recording an outcome, so the restarted panel treats the delivery as
  // unknown and says why in the error.
  EXPECT_EQ(c->receipt->delivery, Delivery::unconfirmed);
  EXPECT_EQ(c->error, std::string(kClosedBeforeDelivery));
  EXPECT_EQ(c->messages.size(), 1u);
  send("survive this");
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }), std::string(kFinishCurrentResponse));
  // The single post is the child's. Neither the restart nor the repeated text added another.
  EXPECT_EQ(posts_seen(), 1u);
}

// A change of connection never leaves a conversation of the old one selected: the next Enter
// starts a conversation of the new connection and its reply streams back.
class ChatConnectionChange : public ChatSend {
 protected:
  void SetUp() override {
    // Runs first, as it stores the profile that points at the first server; the routes are added
    // on top.
    ChatSend::SetUp();
    // Both servers answer with the same "Hello", so the address is the only difference between the
    // two connections.
    for (ChatServer* s : {&server, &other})
      s->route("POST", "/v1/chat/completions", [](const ServerRequest&) {
        return ChatServer::sse({ChatServer::delta_event("Hel"), ChatServer::delta_event("lo"),
                                ChatServer::finish_event("stop"), ChatServer::done_event()});
      });
  }
  ProviderProfile profile_at(const ChatServer& at) {
    return ProviderProfile{ProviderKind::open_ai_compatible, at.base_url() + "/v1", "", "provider-key", true, false, ""};
  }
  // Writes the profile straight to the store, for use before start_app. A running panel gets its
  // change through apply_profile.
  void save_profile(const ProviderProfile& profile) {
    auto store = open_chat_store(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    ASSERT_TRUE((*store)->credentials->put(kProviderEntry, encode_provider_profile(profile).value()).has_value());
  }
  // The provider settings saved as Settings saves them.
  void apply_profile(const ProviderProfile& profile) {
    auto save = on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.apply_provider_settings(profile); });
    ASSERT_TRUE(save) << save.error();
    // The save comes in three steps: the panel hands out the job, the job runs here outside any
    // panel update, and the panel is then given the outcome.
    auto outcome = (*save)();
    on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>&) { p.finish_provider_save(std::move(outcome)); });
    ASSERT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }), std::nullopt);
  }
  // Enter with `text`: the reply streams into a conversation of the current connection.
  void expect_streamed_reply(const std::string& text) {
    // Expects the send to open a new conversation: exactly two messages must be there afterwards,
    // so it does not fit a second question in the same one.
    send(text);
    ASSERT_TRUE(pump_until([&] { return idle(); }));
    EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }), std::nullopt);
    const Conversation* c = selected();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->messages.size(), 2u);
    EXPECT_EQ(c->messages[0].content, text);
    EXPECT_EQ(c->messages[1].content, "Hello");
    EXPECT_EQ(c->receipt->delivery, Delivery::completed);
  }
  // Counts from the server's own list of requests, because the fixture's post counter is attached
  // to the first server only.
  std::size_t posts_to(ChatServer& s) {
    std::size_t n = 0;
    for (const auto& r : s.requests())
      if (r.method == "POST") ++n;
    return n;
  }
  ChatServer other;
};

TEST_F(ChatConnectionChange, AFirstEnterBeforeAProviderIsSetUp) {
  // Replaces the profile stored by SetUp before the panel reads it, so the application starts
  // without a usable provider.
  save_profile(default_provider_profile());
  start_app();
  send("hello");
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }), std::string(kConnectAccount));
  apply_profile(profile_at(server));
  expect_streamed_reply("hello");
  // Back on the first connection nothing is open: the refused Enter made no conversation there.
  const std::string kept = *on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.selected; });
  apply_profile(default_provider_profile());
  EXPECT_EQ(selected(), nullptr);
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.conversations.size(); }), 1u);
  apply_profile(profile_at(server));
  // Coming back to a connection selects the conversation that was open there before.
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.selected; }), kept);
}

// A local server that moves port and back: both conversations stay listed, the other port's
// opens to be read, and sending to it is refused without a request.
TEST_F(ChatConnectionChange, TheProvidersAddressChangesAndBack) {
  start_app();
  expect_streamed_reply("hello");
  const std::string first = *on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.selected; });
  apply_profile(profile_at(other));
  expect_streamed_reply("hello again");
  EXPECT_EQ(posts_to(other), 1u);
  const std::string second = *on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.selected; });
  apply_profile(profile_at(server));
  // Each connection gets its own selection back, so the first conversation is open again without
  // being chosen.
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.selected; }), first);
  ThreadRailCache rail;
  auto listed = on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return rail.entries_for(p); });
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].key, first);
  EXPECT_EQ((*listed)[1].key, second);
  // The entry of the other connection carries that connection's address, including the /v1 suffix.
  EXPECT_EQ((*listed)[1].other_connection, other.base_url() + "/v1");
  ASSERT_TRUE(on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return select_thread(p, second); }));
  // The conversation on display, which may belong to another connection, unlike the selected one
  // that sending works with.
  const auto shown = [&] {
    return on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) -> const Conversation* { return p.shown_conversation(); });
  };
  EXPECT_EQ(selected(), nullptr);  // read, never the connection's selected conversation
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(shown()->messages.size(), 2u);
  send("once more");
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }),
            std::string(kOtherAccountConversation));
  EXPECT_EQ(shown()->messages.size(), 2u);
  EXPECT_EQ(posts_to(other), 1u);
  ASSERT_TRUE(on_panel([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return select_thread(p, first); }));
  send("back home");
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  // Two turns of two messages each: the conversation continues after its connection is back,
  // instead of a new one being opened.
  EXPECT_EQ(selected()->messages.size(), 4u);
}

TEST_F(ChatConnectionChange, ARestartWithAnotherConnectionsConversationSelected) {
  Archive archive;
  // The namespace of a profile other than the one SetUp stored, so the panel will start on a
  // different connection than the saved selection.
  const std::string foreign = unbound_namespace(default_provider_profile());
  Conversation made;
  made.title = "hello";
  made.conversation_namespace = foreign;
  archive.conversations[foreign + ":1"] = std::move(made);
  // The state under test: the file names a selected conversation that the starting panel must not
  // send into.
  archive.selected = foreign + ":1";
  // The directory and the file are made by hand here, so their private modes are set explicitly
  // instead of being left to the process defaults.
  std::filesystem::create_directories(dir / "Chat");
  ::chmod((dir / "Chat").c_str(), 0700);
  { std::ofstream(dir / "Chat/conversations.json", std::ios::binary) << encode_archive(archive).value(); }
  ::chmod((dir / "Chat/conversations.json").c_str(), 0600);
  start_app();
  expect_streamed_reply("hello");
  // The other connection's conversation is kept.
  EXPECT_EQ(on_panel([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.conversations.size(); }), 2u);
}

}  // namespace chat_send_test
}  // namespace
}  // namespace halvo::ui::chat
