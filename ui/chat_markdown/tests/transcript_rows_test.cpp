#include "ui/chat_markdown/transcript_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace halvo::ui::chat_markdown {
namespace {
namespace transcript_rows_test {

SharedText text(std::string value) { return std::make_shared<const std::string>(std::move(value)); }

MessageEntry message(std::size_t index, std::string role, SharedText body) {
  return MessageEntry{"cloud." + std::to_string(index), std::move(role), std::move(body)};
}

SharedSnapshot snapshot(std::vector<TranscriptEntry> entries) {
  return std::make_shared<const TranscriptSnapshot>(TranscriptSnapshot{std::move(entries), nullptr});
}

const Labelled& labelled(const TranscriptRow& row) { return std::get<Labelled>(row); }

TEST(TranscriptRows, RowsByKindAndRole) {
  auto call = std::make_shared<const platform::chat::ToolCall>(
      platform::chat::ToolCall{"c1", "function", {"lookup", "{\"q\":1}"}});
  auto rows = build_transcript_rows(snapshot({message(0, "System", text("be brief")), message(1, "USER", text("hi")),
                                              ToolEntry{call}, message(2, "assistant", text(""))}),
                                    nullptr);
  const auto& flat = *rows->rows;
  ASSERT_EQ(flat.size(), 4u);
  EXPECT_EQ(labelled(flat[0]).label, "System");
  EXPECT_EQ(*std::get<Text>(flat[1]).text, "hi");
  EXPECT_EQ(labelled(flat[2]).label, "tool");
  EXPECT_EQ(*labelled(flat[2]).text, "Tool request: lookup\n{\"q\":1}");
  // A reply that has not started shows an ellipsis.
  ASSERT_TRUE(std::holds_alternative<Block>(flat[3]));
  const auto& block = std::get<Block>(flat[3]);
  EXPECT_EQ(block.document->blocks[0].spans[0].text, kEmptyEntryText);
}

// What a screen reader is given for each row of a reply with a list, a table and code, and for
// a user message past the bound, cut before the character that straddles it.
TEST(TranscriptRows, SpokenTextOfEachKindOfRow) {
  auto rows = build_transcript_rows(
      snapshot({message(0, "user", text(std::string(kMaxSpokenRowBytes - 1, 'u') + "\xC3\xA9")),
                message(1, "assistant", text("Kites **over** Lisbon\n\n- one\n\n| a | b |\n|---|---|\n| x | y |\n\n```\nls -l\n```"))}),
      nullptr);
  const auto& flat = *rows->rows;
  std::vector<std::string> spoken;
  for (const auto& row : flat) spoken.push_back(row_spoken_text(row));
  ASSERT_GE(spoken.size(), 5u);
  EXPECT_EQ(spoken[0], std::string(kMaxSpokenRowBytes - 1, 'u'));
  EXPECT_EQ(spoken[1], "Kites over Lisbon");
  EXPECT_EQ(spoken[2], "\xE2\x80\xA2 one");
  EXPECT_NE(std::find(spoken.begin(), spoken.end(), "x\ty"), spoken.end());
  EXPECT_EQ(spoken.back(), "ls -l");
}

TEST(TranscriptRows, LongTextsAndPlainFallbacks) {
  auto rows = build_transcript_rows(
      snapshot({message(0, "user", text(std::string(20'000, 'u'))), message(1, "assistant", text(std::string(20'000, 'a')))}),
      nullptr);
  const auto& flat = *rows->rows;
  ASSERT_EQ(flat.size(), 4u);
  EXPECT_EQ(std::get<Text>(flat[0]).text->size(), 20'000u);
  EXPECT_EQ(labelled(flat[1]).label, "assistant");
  EXPECT_EQ(labelled(flat[1]).text->size(), 8192u);
  EXPECT_EQ(labelled(flat[2]).label, "");
  EXPECT_EQ(labelled(flat[2]).text->size(), 8192u);
  EXPECT_EQ(labelled(flat[3]).text->size(), 3616u);

  // A cut never splits a character: "é" straddling the bound moves to the next chunk.
  auto chunks = plain_rows("x", text(std::string(8191, 'a') + "\xC3\xA9" + "b"));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(labelled(chunks[0]).text->size(), 8191u);
  EXPECT_EQ(*labelled(chunks[1]).text, "\xC3\xA9" "b");

  // One byte over the parse limit is never parsed, even when it would lay out.
  std::string huge;
  while (huge.size() <= kMaxParsedBytes) huge += "short line\n\n";
  auto fallback = build_transcript_rows(snapshot({message(0, "assistant", text(huge))}), nullptr);
  EXPECT_TRUE(std::holds_alternative<Labelled>(fallback->rows->front()));
}

TEST(TranscriptRows, TableRowsShareTheirColumnWidths) {
  auto rows = build_transcript_rows(snapshot({message(3, "assistant", text("| é́ | long cell |\n|---|---|\n| abc |"))}),
                                    nullptr);
  const auto& flat = *rows->rows;
  ASSERT_EQ(flat.size(), 2u);
  const auto& first = std::get<TableRow>(flat[0]);
  const auto& second = std::get<TableRow>(flat[1]);
  EXPECT_EQ(first.key, "cloud.3.0");
  EXPECT_TRUE(first.is_first && !first.is_last);
  EXPECT_TRUE(second.is_last && !second.is_first);
  EXPECT_EQ(first.widths, second.widths);
  ASSERT_EQ(first.widths->size(), 2u);
  EXPECT_FLOAT_EQ((*first.widths)[0], 3 * 7.4f);  // "abc"; the accented letter is one character
  EXPECT_FLOAT_EQ((*first.widths)[1], 9 * 7.4f);
}

TEST(TranscriptRebuild, StreamingReplyReparsesOnlyItselfAndSplicesItsTail) {
  auto question = text("question");
  auto earlier = text("# Earlier\n\nreply");
  std::vector<TranscriptEntry> base = {message(0, "user", question), message(1, "assistant", earlier)};
  auto with_partial = [&](std::string partial) {
    auto entries = base;
    entries.push_back(message(2, "assistant", text(std::move(partial))));
    return snapshot(std::move(entries));
  };
  auto first = rebuild_transcript(with_partial("line one"), nullptr, nullptr);
  EXPECT_EQ(first.splice, (Splice{0, 0, 4}));
  auto second = rebuild_transcript(with_partial("line one\n\nline two"), first.rows, first.rows->rows);
  // Earlier entries' rows are the very same objects; the growing reply's first block compares equal.
  EXPECT_EQ(second.rows->per_entry[0], first.rows->per_entry[0]);
  EXPECT_EQ(second.rows->per_entry[1], first.rows->per_entry[1]);
  EXPECT_NE(second.rows->per_entry[2], first.rows->per_entry[2]);
  // The old last row ("line one", last) is now not last: it and the new block are replaced.
  EXPECT_EQ(second.splice, (Splice{3, 4, 2}));
}

TEST(TranscriptRebuild, AppendingAMessageInsertsAtTheEnd) {
  std::vector<TranscriptEntry> entries;
  for (std::size_t i = 0; i < 100; ++i) entries.push_back(message(i, "user", text("m" + std::to_string(i))));
  auto before = rebuild_transcript(snapshot(entries), nullptr, nullptr);
  entries.push_back(message(100, "user", text("new")));
  auto after = rebuild_transcript(snapshot(entries), before.rows, before.rows->rows);
  EXPECT_EQ(after.splice, (Splice{100, 100, 1}));
  // Removing rows: the suffix never overlaps the prefix.
  entries.resize(50);
  auto shrunk = rebuild_transcript(snapshot(entries), after.rows, after.rows->rows);
  EXPECT_EQ(shrunk.splice, (Splice{50, 101, 0}));
}

TEST(TranscriptRebuild, TrailingInputRequestsFollowTheEntries) {
  auto requests = std::make_shared<const std::vector<platform::vey::VeyInputRequest>>(
      std::vector<platform::vey::VeyInputRequest>{{"r1", "choice", "Pick one", std::nullopt, true}});
  auto shot = std::make_shared<const TranscriptSnapshot>(
      TranscriptSnapshot{{MessageEntry{"m-1", "user", text("hello")}}, requests});
  auto rows = build_transcript_rows(shot, nullptr);
  ASSERT_EQ(rows->rows->size(), 2u);
  EXPECT_EQ(std::get<InputRequest>(rows->rows->back()).request.prompt, "Pick one");
}

}  // namespace transcript_rows_test
}  // namespace
}  // namespace halvo::ui::chat_markdown
