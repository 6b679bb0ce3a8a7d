/*
 * Checks the text, selection and revision rules of Draft and the JSON text of DraftDestination.
 * Selections are byte offsets into UTF-8 text that may not fall inside a character, and the
 * revision tells whether the text has changed. The JSON form has to be exact because it serves as
 * a lookup key for retained drafts.
 */
#include "domain/state/draft.h"

#include <gtest/gtest.h>

#include <limits>

#include "domain/state/draft_destination.h"

namespace halvo {
namespace {
namespace draft_test {

TEST(StateDraft, ReplacingAnEqualTextKeepsTheRevisionButTakesTheSelection) {
  Draft draft{"abc", {3, 3}, 5};
  // The text is the same, so the revision stays 5 and only the selection moves. Replacing it with
  // "abd" then raises the revision to 6.
  draft.replace_text("abc", 1, 2);
  EXPECT_EQ(draft.revision, 5u);
  EXPECT_EQ(draft.selection, (TextSelection{1, 2}));
  draft.replace_text("abd", 0, 0);
  EXPECT_EQ(draft.revision, 6u);
}

TEST(StateDraft, RevisionSaturatesInsteadOfWrapping) {
  // Starts at the largest revision. Wrapping to 0 would make a changed draft look older than
  // before.
  Draft draft{"a", {}, std::numeric_limits<std::uint64_t>::max()};
  draft.replace_text("b", 0, 0);
  EXPECT_EQ(draft.revision, std::numeric_limits<std::uint64_t>::max());
}

TEST(StateDraft, SelectionIsClampedToCharacterBoundaries) {
  Draft draft;
  // The character takes two bytes. Offset 1 lies inside it and moves back to 0, and offset 9 is
  // past the end and becomes 2.
  draft.replace_text("\xC3\xA9", 1, 9);  // é
  EXPECT_EQ(draft.selection, (TextSelection{0, 2}));

  struct Case {
    std::string_view text;
    std::uint64_t index;
    std::uint64_t expected;
  };
  // The euro sign fills bytes 1 to 3, so offsets 2 and 3 move back to its start at 1, while 4 is
  // already a boundary.
  const Case cases[] = {
      {"abc", 0, 0},
      {"abc", 99, 3},
      {"a\xE2\x82\xAC" "b", 2, 1},  // inside the euro sign
      {"a\xE2\x82\xAC" "b", 3, 1},
      {"a\xE2\x82\xAC" "b", 4, 4},
      {"\xF0\x9F\x98\x80", 3, 0},  // inside a four-byte emoji
      {"", 5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_to_char_boundary(c.text, c.index), c.expected) << c.text << c.index;
}

TEST(StateDraft, WithTextPutsTheCaretAtTheEndAtRevisionZero) {
  Draft draft = Draft::with_text("hello");
  EXPECT_EQ(draft.selection, (TextSelection{5, 5}));
  EXPECT_EQ(draft.revision, 0u);
}

TEST(StateDraftDestination, TextFormIsExactAndStable) {
  struct Case {
    DraftDestination destination;
    std::string_view expected;
  };
  const Case cases[] = {
      {DraftDestination::search(), R"("Search")"},
      {DraftDestination::terminal_entry(), R"("TerminalEntry")"},
      {DraftDestination::terminal_pending_pane("p1"), R"({"TerminalPendingPane":"p1"})"},
      {DraftDestination::terminal_pane("s", "p"), R"({"TerminalPane":{"session":"s","pane":"p"}})"},
      {DraftDestination::browser_entry(), R"("BrowserEntry")"},
      {DraftDestination::browser_tab("t1"), R"({"BrowserTab":"t1"})"},
      {DraftDestination::conversation_entry(), R"("ConversationEntry")"},
      {DraftDestination::conversation_entry_namespace("work"), R"({"ConversationEntryNamespace":"work"})"},
      {DraftDestination::conversation("c/1"), R"({"Conversation":"c/1"})"},
      {DraftDestination::capture(WorkspaceMode::notes), R"({"Capture":"notes"})"},
      {DraftDestination::music_query(), R"("MusicQuery")"},
      {DraftDestination::auxiliary(WorkspaceMode::system), R"({"Auxiliary":"system"})"},
      {DraftDestination::browser_tab("a\"b\\c\nd\x01\x7f\xC3\xA9\t\b\f\r"),
       "{\"BrowserTab\":\"a\\\"b\\\\c\\nd\\u0001\x7f\xC3\xA9\\t\\b\\f\\r\"}"},
  };
  for (const Case& c : cases) {
    // Conversion can fail, so the result is tested before it is read.
    Result<std::string> text = c.destination.to_json();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
  }
  EXPECT_EQ(DraftDestination::search().to_json()->size(), 8u);
  // Without escaping, a quote or a backslash in an identifier could break the text or make two
  // destinations share a key.
  EXPECT_NE(DraftDestination::browser_tab("a\"").to_json(), DraftDestination::browser_tab("a\\").to_json());
}

TEST(StateDraftDestination, RefusesAnIdentifierThatIsNotUtf8) {
  // The byte 0xFF never occurs in UTF-8, so the conversion has to fail and not write broken JSON.
  EXPECT_FALSE(DraftDestination::conversation("\xFF").to_json().has_value());
}

}  // namespace draft_test
}  // namespace
}  // namespace halvo
