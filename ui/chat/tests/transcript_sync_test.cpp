// The selected conversation read into transcript rows: texts interned against the previous
// snapshot, and the rebuild run by the hosted panel on a headless application.

#include "ui/chat/transcript_sync.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "ui/chat/chat_panel_host.h"

namespace halvo::ui::chat {
namespace {
namespace transcript_sync_test {

namespace md = chat_markdown;
using namespace std::chrono_literals;

// Sets role and content and leaves every other field at its default, so a test that needs tool
// calls adds them to the message afterwards.
ChatMessage said(ChatRole role, std::string text) {
  ChatMessage message;
  message.role = role;
  message.content = std::move(text);
  return message;
}

// Both lookups throw on a mismatch, at() past the end and std::get on a tool entry, so a snapshot
// of the wrong shape fails the test at that point.
const md::MessageEntry& message_at(const md::SharedSnapshot& snapshot, std::size_t i) {
  return std::get<md::MessageEntry>(snapshot->entries.at(i));
}

TEST(TranscriptSnapshot, EntriesAndInterning) {
  Conversation conversation;
  conversation.messages = {said(ChatRole::user, "question"), said(ChatRole::assistant, "answer")};
  conversation.messages[1].tool_calls = {ToolCall{"c1", "function", {"lookup", "{}"}}};
  conversation.partial = "stream";
  auto first = build_transcript_snapshot(conversation, nullptr);
  // Two messages give four entries: the question, the answer, the answer's tool call right after
  // it, and the partial reply last.
  ASSERT_EQ(first->entries.size(), 4u);
  EXPECT_EQ(message_at(first, 0).key, "cloud.0");
  EXPECT_EQ(message_at(first, 1).role, "assistant");
  EXPECT_TRUE(std::holds_alternative<md::ToolEntry>(first->entries[2]));
  // Keys count messages, not entries: the partial is entry 3, but it follows messages 0 and 1 and
  // so takes number 2.
  EXPECT_EQ(message_at(first, 3).key, "cloud.2");
  EXPECT_EQ(*message_at(first, 3).text, "stream");

  // The partial grows: earlier texts and the tool call stay the same objects.
  conversation.partial = "streaming";
  // The texts are handles that must be dereferenced to read the string, so the comparisons below
  // ask for the same object, not for equal characters.
  auto second = build_transcript_snapshot(conversation, first);
  EXPECT_EQ(message_at(second, 0).text, message_at(first, 0).text);
  EXPECT_EQ(message_at(second, 1).text, message_at(first, 1).text);
  EXPECT_EQ(std::get<md::ToolEntry>(second->entries[2]).call, std::get<md::ToolEntry>(first->entries[2]).call);
  EXPECT_NE(message_at(second, 3).text, message_at(first, 3).text);

  // A message inserted in front shifts the others. Where the entry at the same position has the
  // same key its text is new; elsewhere an equal text is found by its content.
  conversation.messages.insert(conversation.messages.begin(), said(ChatRole::system, "brief"));
  // The system message becomes cloud.0, so "question" now sits at position 1 as cloud.1, where the
  // previous snapshot holds "answer" under that key. "streaming" moves from position 3 to 4, where
  // the previous snapshot has no entry, and is found by content.
  auto shifted = build_transcript_snapshot(conversation, second);
  EXPECT_NE(message_at(shifted, 1).text, message_at(second, 0).text);
  EXPECT_EQ(message_at(shifted, 4).text, message_at(second, 3).text);
  EXPECT_EQ(std::get<md::ToolEntry>(shifted->entries[3]).call, std::get<md::ToolEntry>(second->entries[2]).call);
}

// Once a conversation has its remote part, its own message list is left out: the rows come from
// the remote snapshot, keyed by the remote message's id, and open requests go to a separate
// trailing list. Unchanged requests keep that list's handle from one snapshot to the next.
TEST(TranscriptSnapshot, RemoteAgentTranscriptAndTrailingRequests) {
  Conversation conversation;
  conversation.messages = {said(ChatRole::user, "ignored")};
  conversation.vey.emplace();
  conversation.vey->snapshot.messages = {VeyMessage{"m-7", "agent", "working"}};
  conversation.vey->snapshot.requests = {VeyInputRequest{"r1", "confirm", "Go on?", std::nullopt, false}};
  auto first = build_transcript_snapshot(conversation, nullptr);
  ASSERT_EQ(first->entries.size(), 1u);
  EXPECT_EQ(message_at(first, 0).key, "m-7");
  ASSERT_EQ(first->trailing->size(), 1u);
  auto again = build_transcript_snapshot(conversation, first);
  EXPECT_EQ(again->trailing, first->trailing);
}

TEST(TranscriptSync, HostedPanelShowsTheSelectedConversationAndFollowsItsEdits) {
  halvo::testing::TempDir dir;
  auto platform = std::make_shared<glaze::testing::TestPlatform>();
  auto cell = glaze::App::create(platform);
  std::optional<glaze::Entity<ChatPanel>> panel;
  {
    auto borrow = cell->borrow_mut();
    panel = new_chat_panel(borrow.app(), dir.path(), [](std::string_view) { return std::optional<std::string>(); });
  }
  // The application is borrowed for the length of one call and free again on return, before the
  // dispatcher runs.
  auto update = [&](auto&& f) {
    auto borrow = cell->borrow_mut();
    return panel->update(borrow.app(), [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return f(p, cx); });
  };
  // The condition is tested before the deadline, so it is tested at least once. When no timer is
  // left to advance, the short sleep gives other threads time to finish.
  auto pump_until = [&](auto done) {
    auto end = std::chrono::steady_clock::now() + 15s;
    for (;;) {
      platform->dispatcher()->run_until_parked();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(1ms);
    }
  };
  // Reports zero while the rendered revision is behind the panel's, so rows of an earlier revision
  // cannot satisfy a wait.
  auto shown = [&] {
    return update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
      return p.transcript.rendered_revision() == p.chat_revision ? p.transcript.rows()->size() : std::size_t{0};
    });
  };

  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    Conversation conversation;
    conversation.title = "t";
    conversation.conversation_namespace = p.connection_namespace;
    conversation.messages = {said(ChatRole::user, "hello"), said(ChatRole::assistant, "# Hi\n\n- one\n- two")};
    p.store.conversations["k1"] = SharedRecord<Conversation>(std::move(conversation));
    p.store.selected = "k1";
    // The revision must rise with the edit, because shown() compares it with the rendered one to
    // tell fresh rows from old ones.
    ++p.chat_revision;
    sync_transcript(p, cx);
  });
  ASSERT_TRUE(pump_until([&] { return shown() == 4; }));

  // Two edits while a rebuild runs: the chain ends on the newest revision.
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    p.selected_conversation()->partial = "par";
    ++p.chat_revision;
    sync_transcript(p, cx);
    p.selected_conversation()->partial = "partial\n\n| a | b |\n|---|---|\n| 1 | 2 |";
    ++p.chat_revision;
    sync_transcript(p, cx);
  });
  // The four earlier rows stay and the last partial, a paragraph and a table, adds three.
  ASSERT_TRUE(pump_until([&] { return shown() == 7; }));
  // The application handle goes before the panel handle, the platform and the directory. The
  // update lambda reads it, so nothing may call update after this.
  cell.reset();
}

}  // namespace transcript_sync_test
}  // namespace
}  // namespace halvo::ui::chat
