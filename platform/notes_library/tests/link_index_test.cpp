/*
 * Builds link indexes from notes made in memory, without touching the disk, and checks how each
 * link resolves. Small helpers make plain links, wiki links and whole notes; the tests then read
 * the resolutions and backlinks of the finished index. Two lookups are told apart throughout: by
 * path, relative to the linking note or its root, and by folded name, which is for wiki links
 * without a folder. Limits, invalid entries and cancellation are checked through the error the
 * build returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/notes_library/link_index.h"

namespace halvo::notes_library {
namespace {
namespace link_index_test {

using Kind = LinkResolution::Kind;

NoteLink plain(std::string target, std::optional<std::string> fragment = std::nullopt) {
  return {std::move(target), std::move(fragment), std::nullopt, false, false};
}
// Differs from a plain link only in the last flag, which opens the lookup by name.
NoteLink wiki(std::string target) { return {std::move(target), std::nullopt, std::nullopt, false, true}; }

NoteDocument note(std::string path, std::vector<NoteLink> links = {}, std::string title = "", std::string root = "/n") {
  NoteDocument d;
  d.root = std::move(root);
  d.path = std::move(path);
  d.digest = std::string(64, 'a');
  // Without a given title the file name is used, minus folder and extension: in "/n/t.md" the last
  // slash is at 2 and the dot at 4, so one character is taken from position 3, "t".
  d.title = title.empty() ? d.path.substr(d.path.rfind('/') + 1, d.path.rfind('.') - d.path.rfind('/') - 1) : title;
  d.text = std::make_shared<const std::string>("text");
  d.links = std::move(links);
  return d;
}

std::atomic<bool> idle{false};

// Both at calls throw when the entry is missing, so a note without links fails the test instead of
// giving a default resolution.
LinkResolution first_link(const NoteLinkIndex& index, const std::string& path) {
  return index.links.at(path).at(0).resolution;
}

TEST(NoteLinkIndex, RelativeLinksTryTheNotesFolderThenTheRoot) {
  // From /n/projects/a.md the target "Other" is tried as /n/projects/Other.md and then as
  // /n/Other.md. "../x" is fine there, but from /n/a.md it climbs above the root and is Invalid,
  // as an absolute target is. A target with another extension gets no .md added, the path lookup
  // respects case, and an empty target means the linking note itself.
  const struct {
    std::vector<std::string> present;  // besides the linking note
    std::string from;
    NoteLink link;
    LinkResolution want;
  } cases[] = {
      {{"/n/projects/Other.md", "/n/Other.md"}, "/n/projects/a.md", plain("Other"), {Kind::Resolved, {"/n/projects/Other.md"}}},
      {{"/n/Other.md"}, "/n/projects/a.md", plain("Other"), {Kind::Resolved, {"/n/Other.md"}}},
      {{}, "/n/projects/a.md", plain("Other"), {Kind::Unresolved, {}}},
      {{"/n/x.md"}, "/n/projects/a.md", plain("../x"), {Kind::Resolved, {"/n/x.md"}}},
      {{"/n/x.md"}, "/n/a.md", plain("../x"), {Kind::Invalid, {}}},
      {{"/n/x.md"}, "/n/a.md", plain("/n/x.md"), {Kind::Invalid, {}}},
      {{"/n/a.txt.md"}, "/n/b.md", plain("a.txt"), {Kind::Unresolved, {}}},
      {{"/n/Other.MD"}, "/n/b.md", plain("Other"), {Kind::Unresolved, {}}},
      {{}, "/n/b.md", plain("", "Heading"), {Kind::Resolved, {"/n/b.md"}}},
      // A wiki link with a folder is never looked up by name; a plain link never is.
      {{"/n/deep/Note.md"}, "/n/b.md", wiki("folder/Note"), {Kind::Unresolved, {}}},
      {{"/n/deep/Note.md"}, "/n/b.md", plain("Note"), {Kind::Unresolved, {}}},
      {{"/n/deep/Note.md"}, "/n/b.md", wiki("note"), {Kind::Resolved, {"/n/deep/Note.md"}}},
  };
  for (const auto& c : cases) {
    std::vector<NoteDocument> notes{note(c.from, {c.link})};
    // The linking note is already in the list, so a case names only the others and must not repeat
    // it; a duplicate path would be refused.
    for (const auto& p : c.present) notes.push_back(note(p));
    auto index = build_link_index(std::move(notes), idle);
    ASSERT_TRUE(index) << c.from << " " << c.link.target;
    EXPECT_EQ(first_link(*index, c.from), c.want) << c.from << " -> " << c.link.target;
  }
}

TEST(NoteLinkIndex, NestedRootsAndOtherRootsStayApart) {
  // "inner/x" spells the path of an existing note, but that note belongs to the root /n/inner, so
  // a link from the root /n does not reach it.
  auto outer = note("/n/a.md", {plain("inner/x")});
  auto inner = note("/n/inner/x.md", {}, "", "/n/inner");
  auto elsewhere = note("/m/resume.md", {}, "", "/m");
  // The only note whose name folds to the same key lies under the root /m, and names are looked up
  // within the linking note's own root.
  auto linker = note("/n/b.md", {wiki("Résumé")});
  auto index = build_link_index({outer, inner, elsewhere, linker}, idle);
  ASSERT_TRUE(index);
  EXPECT_EQ(first_link(*index, "/n/a.md").kind, Kind::Unresolved);
  EXPECT_EQ(first_link(*index, "/n/b.md").kind, Kind::Unresolved);
}

TEST(NoteLinkIndex, WikiNamesFoldAndMayBeAmbiguous) {
  // One note matches "Résumé" by its title and the other by its file name, and both fold to the
  // same key, so the link is ambiguous and lists both.
  auto titled = note("/n/cv.md", {}, "resume");
  auto named = note("/n/old/RESUME.md", {}, "Old one");
  auto dotted = note("/n/m.md", {}, "Minutes 1.5");
  auto shorter = note("/n/Minutes 1.md");
  auto linker = note("/n/b.md", {wiki("Résumé"), wiki("Minutes 1.5"), wiki("cv.md")});
  auto index = build_link_index({titled, named, dotted, shorter, linker}, idle);
  ASSERT_TRUE(index);
  const auto& links = index->links.at("/n/b.md");
  EXPECT_EQ(links[0].resolution, (LinkResolution{Kind::Ambiguous, {"/n/cv.md", "/n/old/RESUME.md"}}));
  // The whole dotted name, not the part before its last dot.
  EXPECT_EQ(links[1].resolution, (LinkResolution{Kind::Resolved, {"/n/m.md"}}));
  // Found by its file name, since the title of this note is "resume".
  EXPECT_EQ(links[2].resolution, (LinkResolution{Kind::Resolved, {"/n/cv.md"}}));
}

TEST(NoteLinkIndex, BacklinksAreListedOncePerDistinctLink) {
  NoteLink image = plain("t");
  image.is_image = true;
  auto target = note("/n/t.md", {plain("", "top"), plain("", "top"), plain("", "top")});
  // The second link to fragment "a" adds nothing, while the image counts separately because the
  // image flag is part of what makes a link distinct.
  auto source = note("/n/s.md", {plain("t", "a"), plain("t", "b"), plain("t", "a"), image});
  auto index = build_link_index({target, source}, idle);
  ASSERT_TRUE(index);
  const auto& back = index->backlinks.at("/n/t.md");
  ASSERT_EQ(back.size(), 4u);  // itself once, then fragments a and b, then the image
  // s.md is listed before t.md although t.md was passed in first.
  EXPECT_EQ(back[0].source, "/n/s.md");
  EXPECT_EQ(back[0].fragment.value_or(""), "a");
  EXPECT_EQ(back[1].fragment.value_or(""), "b");
  EXPECT_TRUE(back[2].is_image);
  EXPECT_EQ(back[3], (Backlink{"/n/t.md", std::string("top"), std::nullopt, false}));
}

TEST(NoteLinkIndex, LimitsAndCancellation) {
  std::atomic<bool> raised{true};
  std::vector<NoteDocument> many;
  for (int i = 0; i < 5001; ++i) many.push_back(note(fmt::format("/n/{}.md", i)));
  // The cancel flag is already up, yet the answer is TooManyNotes: the number of notes is checked
  // before the flag.
  EXPECT_EQ(build_link_index(many, raised).error(), LinkIndexError::TooManyNotes);
  many.pop_back();
  EXPECT_TRUE(build_link_index(many, idle));
  EXPECT_EQ(build_link_index({note("/n/a.md")}, raised).error(), LinkIndexError::Cancelled);

  // A repeated path, a tab or a C1 control character in a target, and 4097 links in one note are
  // refused. The literal with \x85 is split because the following "b" would otherwise be read as
  // another hexadecimal digit.
  const struct {
    std::vector<NoteDocument> notes;
    LinkIndexError error;
  } refused[] = {
      {{note("/n/a.md"), note("/n/a.md")}, LinkIndexError::InvalidEntry},
      {{note("/n/a.md", {plain("a\tb")})}, LinkIndexError::InvalidEntry},
      {{note("/n/a.md", {plain("a\xc2\x85" "b")})}, LinkIndexError::InvalidEntry},
      {{note("/n/a.md", std::vector<NoteLink>(4097, plain("x")))}, LinkIndexError::InvalidEntry},
  };
  for (const auto& r : refused) EXPECT_EQ(build_link_index(r.notes, idle).error(), r.error);
  NoteLink tabbed = plain("x");
  // The ban on control characters applies to targets; a tab in a label passes.
  tabbed.label = "a\tb";
  EXPECT_TRUE(build_link_index({note("/n/a.md", {tabbed})}, idle));

  // Unresolved links of 8 KiB each: the one that crosses 8 MiB ends the build.
  std::vector<NoteDocument> heavy;
  // Each note carries 350 × 8000 = 2,800,000 bytes of targets. Three make 8,400,000, just over the
  // 8,388,608 of 8 MiB; two make 5,600,000 and pass.
  for (int i = 0; i < 3; ++i) heavy.push_back(note(fmt::format("/n/h{}.md", i), std::vector<NoteLink>(350, plain(std::string(8000, 'q')))));
  EXPECT_EQ(build_link_index(heavy, idle).error(), LinkIndexError::BudgetExceeded);
  heavy.pop_back();
  EXPECT_TRUE(build_link_index(heavy, idle));
}

TEST(NoteLinkIndex, NamesFoldWithoutCaseAccentsOrFormatting) {
  const std::string key = fold_name("résumé");
  // Covers capitals, no accent, a soft hyphen, a zero-width joiner, and é written as "e" plus a
  // combining mark.
  for (const char* same : {"RESUME", "resume", "re\xc2\xadsume", "res\xe2\x80\x8dume", "Re\xcc\x81sume\xcc\x81"})
    EXPECT_EQ(fold_name(same), key) << same;
  // Names use the full case folding, in which ß equals "ss".
  EXPECT_EQ(fold_name("Straße"), fold_name("STRASSE"));
  // A name made only of combining marks folds to the empty string, so a caller can get an empty
  // key from a name that is not empty.
  EXPECT_EQ(fold_name("\xcc\x81\xcc\x88"), "");
  // Punctuation and spaces are kept, so they still tell names apart.
  EXPECT_NE(fold_name("a-b"), fold_name("a b"));
}

}  // namespace link_index_test
}  // namespace
}  // namespace halvo::notes_library
