// The editor's document model: undo records, compositions, boundaries and the caret moves over
// a monospace row layout (every byte 10 px wide), where soft wraps show.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/note_editor/edit_core.h"

namespace halvo::editor {
namespace {
namespace edit_core_test {

void type(EditCore& core, std::string_view text) {
  for (char c : text) ASSERT_TRUE(core.replace_text_in_range(std::nullopt, std::string(1, c)));
}

TEST(EditCore, TypingUndoAndRedoRoundTrip) {
  EditCore core;
  type(core, "abc");
  EXPECT_EQ(core.undo_stack().size(), 3u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(core.undo());
  EXPECT_EQ(core.text(), "");
  EXPECT_EQ(core.selection(), (Selection{0, 0}));
  EXPECT_FALSE(core.undo());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(core.redo());
  EXPECT_EQ(core.text(), "abc");
  EXPECT_EQ(core.selection(), (Selection{3, 3}));
  // A new edit after an undo empties the redo history.
  ASSERT_TRUE(core.undo());
  type(core, "x");
  EXPECT_TRUE(core.redo_stack().empty());
  EXPECT_EQ(core.text(), "abx");
}

TEST(EditCore, HistoryKeepsTheLast256Records) {
  EditCore core;
  for (int i = 0; i < 257; ++i) type(core, "a");
  EXPECT_EQ(core.undo_stack().size(), kMaxUndoRecords);
  EXPECT_EQ(core.undo_stack().front().start, 1u);
  while (core.undo()) {}
  EXPECT_EQ(core.text(), "a");
}

TEST(EditCore, IdenticalReplacementAdvancesNothing) {
  EditCore core("hello");
  core.set_selection(1, 3);
  const auto revision = core.revision();
  ASSERT_TRUE(core.replace_text_in_range(std::nullopt, "el"));
  EXPECT_EQ(core.revision(), revision);
  EXPECT_TRUE(core.undo_stack().empty());
  EXPECT_EQ(core.selection(), (Selection{3, 3}));
}

TEST(EditCore, ACompositionIsOneUndoRecord) {
  EditCore core("x");
  core.set_selection(1, 1);
  ASSERT_TRUE(core.replace_and_mark(std::nullopt, "k", std::nullopt));
  ASSERT_TRUE(core.replace_and_mark(std::nullopt, "ka", std::nullopt));
  EXPECT_EQ(core.marked_range(), (std::pair<std::size_t, std::size_t>{1, 3}));
  EXPECT_TRUE(core.undo_stack().empty());
  ASSERT_TRUE(core.replace_text_in_range(std::nullopt, "\xE3\x81\x8B"));  // か
  EXPECT_FALSE(core.marked_range());
  ASSERT_EQ(core.undo_stack().size(), 1u);
  const EditRecord& r = core.undo_stack().back();
  EXPECT_EQ(r.removed, "");
  EXPECT_EQ(r.inserted, "\xE3\x81\x8B");
  EXPECT_EQ(r.start, 1u);
  ASSERT_TRUE(core.undo());
  EXPECT_EQ(core.text(), "x");
  EXPECT_EQ(core.selection(), (Selection{1, 1}));
}

TEST(EditCore, MarkedSelectionIsRelativeToTheInsertedText) {
  EditCore core("ab");
  core.set_selection(1, 1);
  ASSERT_TRUE(core.replace_and_mark(std::nullopt, "\xC3\xA9z", Utf16Span{1, 2}));
  EXPECT_EQ(core.text(), "a\xC3\xA9zb");
  EXPECT_EQ(core.selection(), (Selection{3, 4}));
  // An empty composition clears the mark.
  ASSERT_TRUE(core.replace_and_mark(std::nullopt, "", std::nullopt));
  EXPECT_FALSE(core.marked_range());
}

TEST(EditCore, DiffEditKeepsCharacterBoundaries) {
  // "é" (C3 A9) and "è" (C3 A8) share their first byte: the record spans the whole character.
  auto r = diff_edit("a\xC3\xA9z", "a\xC3\xA8z", {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, 1u);
  EXPECT_EQ(r->removed, "\xC3\xA9");
  EXPECT_EQ(r->inserted, "\xC3\xA8");
  EXPECT_FALSE(diff_edit("same", "same", {}, {}));
  auto insert = diff_edit("aa", "aaa", {}, {});
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->removed, "");
  EXPECT_EQ(insert->inserted, "a");
}

TEST(EditCore, OffsetsInsideCharactersMoveBack) {
  EditCore core("a\xE2\x82\xAC" "b");  // a € b
  core.set_selection(2, 3);
  EXPECT_EQ(core.selection(), (Selection{1, 1}));
  core.set_selection(99, 0);
  EXPECT_EQ(core.selection(), (Selection{5, 0}));
}

TEST(EditCore, GraphemeDeletionAndMoves) {
  EditCore e("e\xCC\x81");  // e + combining acute
  ASSERT_TRUE(e.delete_grapheme(true));
  EXPECT_EQ(e.text(), "");
  EditCore flag("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");  // regional indicators D E
  flag.set_selection(0, 0);
  flag.move_horizontally(true, false);
  EXPECT_EQ(flag.selection().head, 8u);
  EditCore sel("abcdefg");
  sel.set_selection(2, 5);
  sel.move_horizontally(false, false);
  EXPECT_EQ(sel.selection(), (Selection{2, 2}));
  sel.set_selection(2, 5);
  sel.move_horizontally(false, true);
  EXPECT_EQ(sel.selection(), (Selection{2, 4}));
  // Backspace at 0 changes nothing.
  EditCore start("ab");
  start.set_selection(0, 0);
  ASSERT_TRUE(start.delete_grapheme(true));
  EXPECT_EQ(start.text(), "ab");
  EXPECT_TRUE(start.undo_stack().empty());
}

TEST(EditCore, ReadOnlyIgnoresTextAndCompositions) {
  EditCore core("keep");
  core.set_read_only(true);
  EXPECT_FALSE(core.replace_text_in_range(std::nullopt, "x"));
  EXPECT_FALSE(core.replace_and_mark(std::nullopt, "y", std::nullopt));
  EXPECT_FALSE(core.delete_grapheme(true));
  EXPECT_EQ(core.text(), "keep");
  EXPECT_EQ(core.revision(), 0u);
}

TEST(EditCore, AReversedUtf16RangeIsPutInOrderAndReadsEmpty) {
  EditCore core("ab\xF0\x9F\x98\x80" "cd");  // a b 😀 c d; 😀 is two UTF-16 units
  // (5, 2) is the range from UTF-16 2 to 5: "😀c" is replaced.
  ASSERT_TRUE(core.replace_text_in_range(Utf16Span{5, 2}, "-"));
  EXPECT_EQ(core.text(), "ab-d");
  EXPECT_EQ(core.selection(), (Selection{3, 3}));
  ASSERT_TRUE(core.replace_text_in_range(Utf16Span{1, 2}, "+"));
  EXPECT_EQ(core.text(), "a+-d");
  core.replace_range(3, 1, "=", std::nullopt, false);
  EXPECT_EQ(core.text(), "a=d");
  EditCore read("abcdefg");
  Utf16Span adjusted;
  EXPECT_EQ(read.text_for_range({5, 2}, adjusted), "");
  EXPECT_EQ(adjusted.start, 5u);
  EXPECT_EQ(adjusted.end, 5u);
}

TEST(EditCore, AnnouncementsCarryTextOnlyAfterAChange) {
  EditCore core("x");
  auto first = core.announce();
  EXPECT_FALSE(first.text);
  type(core, "y");
  auto second = core.announce();
  ASSERT_TRUE(second.text);
  EXPECT_EQ(*second.text, "xy");
  EXPECT_EQ(second.selection_head, 2u);
  EXPECT_FALSE(core.announce().text);
  // Replaced text is recorded for undo but never announced.
  ASSERT_TRUE(core.replace_text("other"));
  EXPECT_EQ(core.undo_stack().size(), 2u);
  EXPECT_FALSE(core.announce().text);
  EXPECT_FALSE(core.set_text("other"));
  // The old caret (2) is kept, clamped against the new text.
  EXPECT_EQ(core.selection(), (Selection{2, 2}));
  type(core, "!");
  const auto held = core.announce();
  EXPECT_EQ(held.text, "ot!her");
  // An announcement still held keeps its text through the edits after it, whichever kind.
  type(core, "?");
  ASSERT_TRUE(core.undo());
  ASSERT_TRUE(core.undo());
  ASSERT_TRUE(core.replace_text("new"));
  core.set_selection(3, 3);
  ASSERT_TRUE(core.delete_grapheme(true));
  ASSERT_TRUE(held.text);
  EXPECT_EQ(*held.text, "ot!her");
  EXPECT_EQ(core.text(), "ne");
}

// What changed since an earlier revision is the stretch between the bytes no edit touched: the
// earlier text with that stretch replaced by the current one's is the current text.
TEST(EditCore, ChangesSinceARevisionSpanEveryEditSinceIt) {
  EditCore core("one two three four");
  const auto rebuilt = [&](const std::string& before, std::uint64_t revision) {
    const auto change = core.changes_since(revision);
    if (!change) return std::string("(none)");
    const std::string& now = core.text();
    EXPECT_EQ(change->old_size, before.size());
    return before.substr(0, change->prefix) + now.substr(change->prefix, now.size() - change->prefix - change->suffix) +
           before.substr(before.size() - change->suffix);
  };
  std::string before = core.text();
  std::uint64_t revision = core.revision();
  EXPECT_EQ(rebuilt(before, revision), core.text());
  core.set_selection(4, 7);
  ASSERT_TRUE(core.replace_text_in_range(std::nullopt, "2"));
  core.set_selection(0, 0);
  type(core, "0 ");
  ASSERT_TRUE(core.undo());
  ASSERT_TRUE(core.delete_grapheme(false));
  ASSERT_TRUE(core.replace_text("0 one 2 three four!"));
  EXPECT_EQ(rebuilt(before, revision), core.text());
  // Each revision since counts on from its own text.
  before = core.text();
  revision = core.revision();
  core.set_selection(before.size(), before.size());
  type(core, "?");
  EXPECT_EQ(rebuilt(before, revision), core.text());
  // Too many edits ago to tell, and a revision not reached yet.
  for (std::size_t i = 0; i < kMaxTrackedChanges; ++i) type(core, "x");
  EXPECT_FALSE(core.changes_since(revision));
  EXPECT_FALSE(core.changes_since(core.revision() + 1));
  EXPECT_TRUE(core.changes_since(core.revision() - kMaxTrackedChanges));
}

TEST(EditCore, PasteLineBreaksBecomeLineFeeds) {
  EXPECT_EQ(normalize_line_breaks("a\r\nb\rc"), "a\nb\nc");
  EXPECT_EQ(normalize_line_breaks("\r\r\n"), "\n\n");
}

// "abcdefgh ijk\nlm": soft-wrapped after "abcdefgh " (9 bytes), then "ijk" ends at the "\n".
RowLayout monospace(std::vector<EditorRow> rows) {
  RowLayout layout;
  layout.rows = std::move(rows);
  layout.line_height = 24;
  layout.x_for_column = [](std::size_t, std::size_t column) -> std::optional<float> { return column * 10.0f; };
  layout.column_for_x = [rows = layout.rows](std::size_t row, float x) -> std::optional<std::size_t> {
    const std::size_t width = rows[row].end - rows[row].start;
    const long column = std::lround(std::max(x, 0.0f) / 10.0f);
    return std::min<std::size_t>(static_cast<std::size_t>(column), width);
  };
  return layout;
}

const std::string kWrapped = "abcdefgh ijk\nlm";
RowLayout wrapped_rows() { return monospace({{0, 9, false}, {9, 12, true}, {13, 15, false}}); }

TEST(EditCore, EndOnASoftWrappedRowReachesThePointThatBelongsToTheNextRow) {
  const RowLayout rows = wrapped_rows();
  EditCore core(kWrapped);
  core.set_selection(2, 2);
  ASSERT_TRUE(core.move_to_row_edge(rows, true, false));
  EXPECT_EQ(core.selection().head, 9u);
  // The soft-wrap point is the start of the second row: the caret is drawn there.
  auto point = rows.caret_point(core.selection().head);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->y, rows.line_height);
  EXPECT_EQ(point->x, 0);
  // A second End goes on to that row's end, before its "\n"; Home goes back to its start.
  ASSERT_TRUE(core.move_to_row_edge(rows, true, false));
  EXPECT_EQ(core.selection().head, 12u);
  ASSERT_TRUE(core.move_to_row_edge(rows, false, false));
  EXPECT_EQ(core.selection().head, 9u);
  EXPECT_EQ(rows.row_for_offset(9), 1u);
  EXPECT_EQ(rows.row_for_offset(12), 1u);
  EXPECT_EQ(rows.row_for_offset(15), 2u);
}

TEST(EditCore, VerticalMovesKeepTheirColumn) {
  const RowLayout rows = wrapped_rows();
  EditCore core(kWrapped);
  core.set_selection(5, 5);
  ASSERT_TRUE(core.move_vertically(rows, false, false, 36, -12));
  EXPECT_EQ(core.selection().head, 5u);  // Up on the first row stays there
  ASSERT_TRUE(core.move_vertically(rows, true, false, 36, -12));
  EXPECT_EQ(core.selection().head, 12u);  // short row: its end
  ASSERT_TRUE(core.move_vertically(rows, true, false, 36, -12));
  EXPECT_EQ(core.selection().head, 15u);
  ASSERT_TRUE(core.move_vertically(rows, false, false, 36, -12));
  ASSERT_TRUE(core.move_vertically(rows, false, false, 36, -12));
  EXPECT_EQ(core.selection().head, 5u);  // the remembered column came back
  // DocumentStart keeps the column memory.
  core.move_to(0, false);
  EXPECT_EQ(core.preferred_x(), 50.0f);
  // A point past the end of the wrapped row gives that row's end offset.
  EXPECT_EQ(rows.index_for_point(500, 3), 9u);
}

}  // namespace edit_core_test
}  // namespace
}  // namespace halvo::editor
