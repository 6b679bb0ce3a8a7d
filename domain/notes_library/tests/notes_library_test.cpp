/*
 * Checks how Markdown files are admitted, how titles, keywords and snippet flags are read, which
 * links are collected and how tags are parsed, calling just the functions the header declares. The
 * content tests mostly go through the read helper, which calls read_note with a valid digest and
 * the root "/notes", so a case varies just the content, the snippet flag or the path. Tests for
 * refused or excluded notes call read_note directly, since the helper expects admission.
 */
#include <gtest/gtest.h>

#include "domain/notes_library/notes_library.h"

namespace halvo::notes_library {
namespace {

// Exactly kDigestHexDigits hex digits, so a case using it can be refused only for its other
// arguments.
const std::string kDigest(64, 'a');

// When the note is not admitted this records a failure and returns an empty record, so the
// caller's checks go on without dereferencing an empty optional.
NoteRecord read(std::string_view content, bool snippet = false, std::string_view path = "/notes/plan.md") {
  auto outcome = read_note(path, "/notes", content, kDigest, ModificationStamp{5, 6}, snippet);
  EXPECT_EQ(outcome.kind, ReadOutcome::Kind::admitted);
  return outcome.note.value_or(NoteRecord{});
}

TEST(NotesLibrary, AdmitsOnlyMarkdownFilesUnderTheRoot) {
  struct Case {
    std::string_view path, root;
    std::size_t bytes;
    std::string digest;
    bool admitted;
  };
  // The size limit is inclusive: 2'097'152 bytes pass and one more fails. A root works with or
  // without its trailing slash, but the match must end at a path separator, which is why
  // "/notesx/a.md" is outside "/notes". The extension is compared without regard to case and needs
  // a name before it, so "/notes/.md" is refused.
  const Case cases[] = {
      {"/notes/a.md", "/notes", 10, kDigest, true},
      {"/notes/sub/a.MD", "/notes/", 10, std::string(64, 'F'), true},
      {"/notes/a.md", "/notes", 2'097'152, kDigest, true},
      {"/notes/a.md", "/notes", 2'097'153, kDigest, false},
      {"/notes/a.md", "/notes", 10, std::string(63, 'a'), false},
      {"/notes/a.md", "/notes", 10, std::string(63, 'a') + "g", false},
      {"/notes/a.txt", "/notes", 10, kDigest, false},
      {"/notes", "/notes", 10, kDigest, false},
      {"/notesx/a.md", "/notes", 10, kDigest, false},
      {"/notes/../a.md", "/notes", 10, kDigest, false},
      {"/notes/./a.md", "/notes", 10, kDigest, false},
      {"notes/a.md", "/notes", 10, kDigest, false},
      {"/notes/.md", "/notes", 10, kDigest, false},
  };
  for (const auto& c : cases) EXPECT_EQ(admits_note_file(c.path, c.root, c.bytes, c.digest), c.admitted) << c.path;
}

TEST(NotesLibrary, ReadsTitlesKeywordsAndSnippets) {
  EXPECT_EQ(read("---\ntitle: \"Quoted\"\n---\nbody").title, "Quoted");
  // The title key wins over name even though name comes first in the block.
  EXPECT_EQ(read("---\nname: First\ntitle: Second\nkeyword: 'kw'\n---\n").title, "Second");
  EXPECT_EQ(read("---\nkeyword: 'kw'\n---\n").keyword, "kw");
  EXPECT_EQ(read("\xEF\xBB\xBF---\ntitle: T\n---\n").title, "T");
  // A block with CRLF line ends does not count as front matter here, so its title is ignored and
  // the first heading supplies the title. The heading is cut at the line feed, which leaves the
  // carriage return in it.
  EXPECT_EQ(read("---\r\ntitle: T\r\n---\r\n# Heading\r\n").title, "Heading\r");
  EXPECT_EQ(read("no heading").title, "plan");
  EXPECT_EQ(read("---\ntitle: T\n").title, "plan");  // no closing line: no front matter
  EXPECT_EQ(read("text\n# Heading\n").title, "Heading");
  // A snippet takes no title from a heading; without front matter it falls back to the file name
  // without its extension.
  EXPECT_EQ(read("# Heading", true).title, "plan");

  // Only a snippet can be switched off by its front matter, and the value is matched without
  // regard to case. The same content read as a plain note just below is still admitted.
  auto disabled = read_note("/notes/s.md", "/notes", "---\nenabled: FALSE\n---\n", kDigest, {}, true);
  EXPECT_EQ(disabled.kind, ReadOutcome::Kind::excluded);
  auto same_as_note = read("---\nenabled: FALSE\n---\n");
  EXPECT_EQ(same_as_note.title, "plan");
  EXPECT_EQ(read_note("/notes/a.txt", "/notes", "", kDigest, {}, false).kind, ReadOutcome::Kind::not_admitted);
  EXPECT_EQ(read("x").modified, (ModificationStamp{5, 6}));
}

TEST(NotesLibrary, CollectsNoteLinks) {
  // Web and mail addresses and the link to pic.png are left out, which leaves seven of the ten
  // links, in document order. The extension test ignores case, so plan.MD counts as a note.
  auto note = read(
      "See [other](other%20note.md), [web](https://example.com), [mail](mailto:a@b.c), "
      "[goal](notes/plan.MD#goals), [img](pic.png), [self](#top), [[Wiki Page]] and ![x](a.md).\n"
      "[two\nlines](two.md) [`code` text](c.md)");
  // Stops the test on a wrong count, because the indexing below would otherwise run past the end
  // of the vector.
  ASSERT_EQ(note.links.size(), 7u);
  // Percent escapes in the destination are decoded, so %20 becomes a space.
  EXPECT_EQ(note.links[0], (NoteLink{"other note.md", std::nullopt, "other"}));
  EXPECT_EQ(note.links[1], (NoteLink{"notes/plan.MD", "goals", "goal"}));
  // A link with only a fragment keeps an empty target and stays in the list as a link within the
  // same note.
  EXPECT_EQ(note.links[2], (NoteLink{"", "top", "self"}));
  // A wiki link needs no .md extension, and its text serves as both target and label.
  EXPECT_EQ(note.links[3], (NoteLink{"Wiki Page", std::nullopt, "Wiki Page", false, true}));
  EXPECT_EQ(note.links[4], (NoteLink{"a.md", std::nullopt, "x", true, false}));
  // A line break inside a label becomes one space, and the backticks of a code span are dropped
  // from the label.
  EXPECT_EQ(note.links[5].label, "two lines");
  EXPECT_EQ(note.links[6].label, "code text");
  EXPECT_FALSE(note.links_truncated);
}

TEST(NotesLibrary, LinksInALeadingMetadataBlockAreNotCollected) {
  struct Case {
    std::string_view content;
    std::vector<std::string> targets;
  };
  // Besides "---", a line of "..." can close a metadata block. In the last row text precedes the
  // dashes, so no leading block opens and the link after them is kept.
  const Case cases[] = {
      {"---\ntitle: T\nsource: [x](other.md)\n---\n[two](two.md)\n", {"two.md"}},
      {"---\r\ntitle: T\r\nsource: [x](other.md)\r\n---\r\n[two](two.md)\r\n", {"two.md"}},
      {"---\r\nsource: [x](other.md)\r\n...\r\n[two](two.md)\r\n", {"two.md"}},
      // After recognised front matter the body may open its own metadata block.
      {"---\ntitle: T\n---\n---\nsource: [x](other.md)\n...\n[two](two.md)\n", {"two.md"}},
      // A blank line after "---" makes it a rule, and an unclosed block is plain text.
      {"---\r\n\r\n[x](other.md)\r\n---\r\n[two](two.md)\r\n", {"other.md", "two.md"}},
      {"---\r\nsource: [x](other.md)\r\n[two](two.md)\r\n", {"other.md", "two.md"}},
      {"text\n---\n[x](other.md)\n---\n", {"other.md"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> targets;
    for (const auto& link : read(c.content).links) targets.push_back(link.target);
    EXPECT_EQ(targets, c.targets) << c.content;
  }
}

TEST(NotesLibrary, StopsCollectingAtItsLimits) {
  std::string many;
  // Makes one link more than kMaxLinksPerNote, so the list stops at 4096 and the flag reports the
  // loss.
  for (int i = 0; i < 4097; ++i) many += "[l](n" + std::to_string(i) + ".md) ";
  auto note = read(many);
  EXPECT_EQ(note.links.size(), 4096u);
  EXPECT_TRUE(note.links_truncated);

  // The label is one byte over kMaxLinkLabelBytes. One of the two links is lost and the flag is
  // set, though the list is far from full.
  auto long_label = read("[" + std::string(8193, 'x') + "](a.md) [b](b.md)");
  EXPECT_TRUE(long_label.links_truncated);
  EXPECT_EQ(long_label.links.size(), 1u);

  // 8190 characters plus ".md" make 8193 bytes, one over kMaxLinkDestinationBytes.
  auto long_target = read("[a](a.md) [b](" + std::string(8190, 'x') + ".md)");
  EXPECT_TRUE(long_target.links_truncated);
  EXPECT_EQ(long_target.links.size(), 1u);
}

TEST(NotesLibrary, ReadsTagValues) {
  // A "#" starts a comment only after white space, so "tag#notcomment" keeps it and fails as a
  // tag, while "tag # a comment" gives "tag". Digits alone and empty path segments are refused.
  // The row with bytes CC 81 shows that a combining mark is accepted and the text is not
  // normalised.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"#project/alpha", "project/alpha"},
      {"\"#quoted\"", "quoted"},
      {"tag # a comment", "tag"},
      {"tag#notcomment", std::nullopt},
      {"\"a # b\"", std::nullopt},
      {"12345", std::nullopt},
      {"a//b", std::nullopt},
      {"/a", std::nullopt},
      {"a/", std::nullopt},
      {"café_2024", "café_2024"},
      {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},
      {"-", "-"},
      {"has space", std::nullopt},
      {"# only comment", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [raw, tag] : cases) EXPECT_EQ(tag_value(raw), tag) << raw;
  // A doubled single quote does not end the quoted part, so the "#" inside it stays. The space
  // before the comment is kept as well.
  EXPECT_EQ(strip_comment("x 'it''s # here' # gone"), "x 'it''s # here' ");
  EXPECT_EQ(strip_comment("\"esc \\\" # in\" # out"), "\"esc \\\" # in\" ");
  EXPECT_TRUE(is_tag_character(U'\u0301'));
  EXPECT_FALSE(is_tag_character(U'.'));
}

}  // namespace
}  // namespace halvo::notes_library
