#include "ui/chat_markdown/transcript_state.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo::ui::chat_markdown {
namespace {
namespace transcript_state_test {

SharedSnapshot users(std::size_t count, std::string last = "") {
  TranscriptSnapshot snapshot;
  for (std::size_t i = 0; i < count; ++i) {
    std::string body = i + 1 == count && !last.empty() ? last : "m" + std::to_string(i);
    snapshot.entries.push_back(
        MessageEntry{"cloud." + std::to_string(i), "user", std::make_shared<const std::string>(std::move(body))});
  }
  return std::make_shared<const TranscriptSnapshot>(std::move(snapshot));
}

// Runs the rebuild the way the background job does, on this thread.
RebuildResult run(const RebuildTicket& ticket) { return rebuild_transcript(ticket.snapshot, ticket.previous, ticket.shown); }

void show(TranscriptState& state, SharedSnapshot snapshot, std::uint64_t revision) {
  ASSERT_TRUE(state.wants_rebuild(revision, true));
  auto ticket = state.start(std::move(snapshot), revision);
  ASSERT_EQ(state.complete(ticket, run(ticket), revision), Completion::applied);
}

TEST(TranscriptState, ResultFinishedAfterTheRevisionMovedIsNotShownButReused) {
  TranscriptState state;
  state.select("a");
  auto first = state.start(users(3, "partial"), 2);
  EXPECT_FALSE(state.wants_rebuild(3, true));  // one rebuild at a time
  // A streaming pass raised the revision to 3 while the job ran: nothing of it is shown.
  ASSERT_EQ(state.complete(first, run(first), 3), Completion::superseded);
  EXPECT_TRUE(state.rows()->empty());
  EXPECT_EQ(state.list->item_count(), 0u);
  EXPECT_EQ(state.rendered_revision(), 0u);
  ASSERT_TRUE(state.wants_rebuild(3, true));
  auto follow_up = state.start(users(3, "partial grown"), 3);
  EXPECT_EQ(follow_up.previous, state.transcript_cache()) << "the follow-up starts from the superseded result";
  ASSERT_EQ(state.complete(follow_up, run(follow_up), 3), Completion::applied);
  EXPECT_EQ(state.rows()->size(), 3u);
  EXPECT_EQ(state.list->item_count(), 3u);
  EXPECT_EQ(state.rendered_revision(), 3u);
  EXPECT_FALSE(state.wants_rebuild(3, true));
}

TEST(TranscriptState, ResultOfAnEarlierVisitIsDiscarded) {
  TranscriptState state;
  state.select("a");
  auto ticket = state.start(users(5), 2);
  state.select("b");
  state.select("a");  // back again: a new visit
  EXPECT_EQ(state.complete(ticket, run(ticket), 2), Completion::discarded);
  EXPECT_TRUE(state.rows()->empty());
  EXPECT_EQ(state.list->item_count(), 0u);
  EXPECT_TRUE(state.wants_rebuild(2, true));
}

TEST(TranscriptState, ScrollPositionRestoredWhenAConversationIsShownAgain) {
  TranscriptState state;
  state.select("a");
  show(state, users(30), 2);
  state.list->scroll_to(glaze::ListOffset{10, 4.5f});
  state.select("b");
  EXPECT_EQ(state.scroll_positions().at("a"), (glaze::ListOffset{10, 4.5f}));
  show(state, users(2), 2);
  state.select("a");
  show(state, users(30), 2);
  EXPECT_EQ(state.list->logical_scroll_top(), (glaze::ListOffset{10, 4.5f}));
}

TEST(TranscriptState, TopInsideAReplacedRangeStaysAndIsClampedWhenTheListShrank) {
  TranscriptState state;
  state.select("a");
  show(state, users(30), 2);
  // Top inside the replaced range keeps its index and offset.
  state.list->scroll_to(glaze::ListOffset{29, 3.0f});
  show(state, users(30, "edited"), 3);
  EXPECT_EQ(state.list->logical_scroll_top(), (glaze::ListOffset{29, 3.0f}));
  // The list shrinks to 20 rows while the top was at row 25: back onto the last row.
  state.list->scroll_to(glaze::ListOffset{25, 3.0f});
  show(state, users(20, "short"), 4);
  EXPECT_EQ(state.list->item_count(), 20u);
  EXPECT_EQ(state.list->logical_scroll_top(), (glaze::ListOffset{19, 0.0f}));
}

}  // namespace transcript_state_test
}  // namespace
}  // namespace halvo::ui::chat_markdown
