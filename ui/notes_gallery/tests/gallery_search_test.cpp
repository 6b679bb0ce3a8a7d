// The gallery's query side over a real Notes folder: tags from front matter and text, the
// query limits, ranking, the folder list and the template order.

#include "ui/notes_gallery/gallery_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo::ui::notes_gallery {
namespace {
namespace gallery_search_test {

// Shared by every load and search in this file and never set, so none of them is cancelled.
std::atomic<bool> no_cancel{false};

TEST(NotesGalleryTags, ReadsFrontMatterAndTextTags) {
  struct Case {
    std::string text;
    std::set<std::string> tags;
  };
  // In YAML a "#" after a space starts a comment. It swallows the closing bracket in the second
  // case, so even `alpha` is lost, and in the fourth it leaves the value empty, so the list below
  // supplies `beta`. Quoted, the "#" is only a prefix to drop. A tag of digits alone is refused in
  // both places, but `2024/q1` counts.
  const std::vector<Case> cases = {
      {"---\ntags: [alpha, 'beta', gamma]\n---\n", {"alpha", "beta", "gamma"}},
      {"---\ntags: [alpha, #gamma]\n---\n", {}},
      {"---\ntags: '#alpha'\n---\n", {"alpha"}},
      {"---\ntags: #alpha\n- beta\n---\n", {"beta"}},
      {"---\ntags:\n  - alpha\n- beta\n---\n", {"alpha", "beta"}},
      {"---\n  tags: indented\n---\n", {}},
      {"---\ntags:\n- alpha\n- beta\ntitle: x\n---\n", {"alpha", "beta"}},
      {"---\ntags: 2024\n---\n", {}},
      {"&#35;x \\#y a#b\n", {}},
      // Only a completed numeric reference holds its "#": an ampersand alone does not.
      {"&#work &#x; &#12 &amp;#tag\n", {"work", "x", "tag"}},
      {"see #a/b and #c/ here\n", {"a/b", "c"}},
      {"```\n#code\n```\n[#linked](x.md) #kept\n", {"kept"}},
      {"#2024 #2024/q1\n", {"2024/q1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(note_tags(c.text), c.tags) << c.text;
}

// Gives each test its own folder on disk and a library loaded from it.
class GallerySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("Notes/Meeting notes.md", "---\ntags: [work]\n---\nagenda\n");
    dir.write("Notes/Other meeting.md", "no tag here\n");
    dir.write("Notes/Groceries.md", "milk and a meeting about work #work/home\n");
    dir.write("Notes/Templates/b.md", "b");
    // Differs from the file before only in letter case, so the folder must be on a case-sensitive
    // file system to hold both.
    dir.write("Notes/Templates/B.md", "B");
    dir.write("Notes/Templates/a.md", "a");
    dir.write("Notes/Sub/Inner.md", "inner\n");
    // Loaded after the last write, because the searches read this index and not the folder.
    auto loaded = notes_library::load_library({dir / "Notes"}, no_cancel);
    ASSERT_TRUE(loaded);
    library = std::move(*loaded);
  }
  // A refused search returns the single entry "error", which keeps it distinct from a search that
  // finds nothing. The Templates folder is passed each time so that its files are left out.
  std::vector<std::string> titles(std::string_view query, std::optional<std::string> folder = std::nullopt) {
    auto found = search_notes(*library.index, query, folder, dir / "Notes/Templates", no_cancel);
    std::vector<std::string> out;
    if (!found) return {"error"};
    for (const auto& card : found->cards) out.push_back(card.title);
    return out;
  }
  testing::TempDir dir;
  notes_library::NotesLibrary library;
};

TEST_F(GallerySearch, RanksTitlesFiltersTagsAndRefusesLongQueries) {
  // Templates are never notes; every other note is listed for an empty query.
  EXPECT_EQ(titles("").size(), 4u);
  auto meeting = titles("meeting #work");
  // `#work` admits the front matter tag `work` and the nested `work/home`, and drops "Other
  // meeting" although its title has the word. "Meeting notes" leads because its title matches,
  // while "Groceries" matches only in its text.
  EXPECT_EQ(meeting, (std::vector<std::string>{"Meeting notes", "Groceries"}));
  EXPECT_EQ(titles("milk"), std::vector<std::string>{"Groceries"});
  EXPECT_EQ(titles("", dir / "Notes/Sub"), std::vector<std::string>{"Inner"});
  EXPECT_EQ(titles(std::string(4097, 'a')), std::vector<std::string>{"error"});
  std::string words;
  // This makes just 130 characters, so it is the number of words that is refused; repeats of one
  // word count separately.
  for (int i = 0; i < 65; ++i) words += "w ";
  EXPECT_EQ(titles(words), std::vector<std::string>{"error"});

  // The same refusal seen through the whole computation, with a copy of the loaded library handed
  // in. The designated initializers must follow the order in which the fields are declared.
  SnapshotRequest request{.roots = {dir / "Notes"}, .query = std::string(4097, 'a'), .destination = dir / "Notes",
                          .library = std::make_shared<notes_library::NotesLibrary>(library)};
  auto refused = compute_snapshot(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The Markdown search exceeds its query limit; the draft is retained.");
}

TEST_F(GallerySearch, ListsTemplatesAfterTheBuiltInsAndFoldersOfTheSelection) {
  std::vector<std::string> names;
  for (const auto& t : list_templates(library.index.get(), dir / "Notes/Templates")) names.push_back(t.name);
  // The built-ins keep their own order. The folder's files follow with case folded, and the exact
  // name settles ties: plain byte order would put `B` before `a`.
  EXPECT_EQ(names, (std::vector<std::string>{"Blank", "Meeting", "Checklist", "Journal", "a", "B", "b"}));
  EXPECT_EQ(list_templates(library.index.get(), std::nullopt).size(), 4u);
  // Byte counts pin the built-in texts, so editing one means changing its number here.
  EXPECT_EQ(builtin_templates()[1].body->size(), 61u);
  EXPECT_EQ(builtin_templates()[2].body->size(), 34u);
  EXPECT_EQ(builtin_templates()[3].body->size(), 38u);

  auto roots = list_folders(library.folders, {dir / "Notes"}, std::nullopt, std::nullopt, "");
  ASSERT_EQ(roots.cards.size(), 1u);
  // By name `Sub` would come before `Templates`; passing the latter as focus folder reverses that.
  auto inside = list_folders(library.folders, {dir / "Notes"}, dir / "Notes", dir / "Notes/Templates", "");
  ASSERT_EQ(inside.cards.size(), 2u);
  EXPECT_EQ(inside.cards[0].path, dir / "Notes/Templates");  // the focus folder comes first
  auto folded = list_folders(library.folders, {dir / "Notes"}, dir / "Notes", std::nullopt, "sub");
  EXPECT_TRUE(folded.cards.empty());  // folding keeps letter case

  // White space at the start goes and inner runs become one space, giving "one two three", of
  // which nine characters remain.
  EXPECT_EQ(excerpt("  one \n\t two   three ", 9), "one two t");
}

TEST(NotesGalleryExcerpt, LooksAtTheFirst1024CharactersOnly) {
  struct Case {
    std::string text;
    std::size_t characters;
    std::string shown;
  };
  std::string accents;
  for (int i = 0; i < 1030; ++i) accents += "\u00e9";
  // The 1024 characters are counted before white space is collapsed, so 1030 leading spaces hide
  // "late" altogether. In the second case 1020 letters leave room for a space and "bcd", well
  // under the 2000 asked for. The third counts characters, not bytes: each accent takes two, hence
  // 2048 bytes.
  const std::vector<Case> cases = {
      {std::string(1030, ' ') + "late", 230, ""},
      {std::string(1020, 'a') + " bcdefg", 2000, std::string(1020, 'a') + " bcd"},
      {accents, 2000, accents.substr(0, 2 * 1024)},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.text, c.characters), c.shown) << c.text.substr(0, 40);
}

// More notes than cards: the cards are the best ranked, in order, whatever lies beyond them.
TEST(NotesGalleryRanking, ShowsTheNewestFirstUpToTheCardCap) {
  testing::TempDir dir;
  // Sets access and modification time alike, so the ranking does not depend on how fast the files
  // were written. A failed assertion leaves only this lambda, not the test.
  const auto stamp = [](const std::string& path, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  for (int i = 0; i < 203; ++i) stamp(dir.write("Notes/note-" + std::to_string(i) + ".md", "text\n"), 1'000 + i);
  // The newest three share a time: then the title decides, case folded, then the path.
  stamp(dir.write("Notes/y/Same.md", "text\n"), 5'000);
  // Folded, this title equals `Same`, so the path decides and `x` precedes `y`; comparing the
  // titles by bytes would put `Same` first.
  stamp(dir.write("Notes/x/same.md", "text\n"), 5'000);
  stamp(dir.write("Notes/apple.md", "text\n"), 5'000);
  auto loaded = notes_library::load_library({dir / "Notes"}, no_cancel);
  ASSERT_TRUE(loaded);
  auto found = search_notes(*loaded->index, "", std::nullopt, std::nullopt, no_cancel);
  ASSERT_TRUE(found);
  // Counts all 203 + 3 matching notes, including those that get no card.
  EXPECT_EQ(found->matches, 206u);
  EXPECT_EQ(found->notice, std::string(kNotesCapped));
  ASSERT_EQ(found->cards.size(), kCardCap);
  std::vector<std::string> paths;
  for (const auto& card : found->cards) paths.push_back(card.path);
  EXPECT_EQ(paths[0], dir / "Notes/apple.md");
  EXPECT_EQ(paths[1], dir / "Notes/x/same.md");
  EXPECT_EQ(paths[2], dir / "Notes/y/Same.md");
  // Position 3 holds note-202, the newest of the numbered notes, and each later position is one
  // note older.
  for (std::size_t i = 3; i < paths.size(); ++i) EXPECT_EQ(paths[i], dir / ("Notes/note-" + std::to_string(205 - i) + ".md"));
}

}  // namespace gallery_search_test
}  // namespace
}  // namespace halvo::ui::notes_gallery
