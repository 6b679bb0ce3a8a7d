/*
 * Tests the library scan from root list to finished index, on trees generated in temporary
 * directories. Some tests call scan to read its per-root report and issue counts, others call
 * load_library to see what a caller gets: an index, an incomplete mark with a warning, or an error
 * text. Changes during a scan are provoked through hooks that act on global paths, so each path is
 * set before its hook is installed and the hooks are reset at the end. The last test covers the
 * text folding and the case-folded comparison.
 */
#include "platform/notes_library/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace halvo::notes_library {
namespace {
namespace library_test {

std::atomic<bool> no_cancel{false};

std::vector<std::string> note_paths(const NotesLibrary& library) {
  std::vector<std::string> out;
  for (const auto& note : library.index->iter()) out.push_back(note.path);
  return out;
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds. That
// surplus is the same on each call, so only the difference between two counts means anything.
int open_descriptors() {
  int count = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++count;
    ::closedir(d);
  }
  return count;
}

TEST(NotesLibraryRoots, NormalizesAndRefusesBadRootLists) {
  // "/a/./b/" and "/a/b" reduce to the same root, which is kept once at its first position.
  auto same = normalize_roots({"/a/./b/", "/a/b", "/c//d"});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, (std::vector<std::string>{"/a/b", "/c/d"}));
  // One list for each reason to refuse: a relative path, an empty one, and a parent component,
  // even though "/a/../b" would resolve to an absolute path.
  for (std::vector<std::string> bad : {std::vector<std::string>{"relative"}, {""}, {"/a/../b"}}) {
    auto refused = load_library(bad, no_cancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Choose at most 128 absolute Markdown library roots without parent path components.");
  }
  std::vector<std::string> many;
  // 129 distinct roots are one too many; dropping the last leaves exactly 128, which is accepted.
  for (int i = 0; i < 129; ++i) many.push_back("/r" + std::to_string(i));
  EXPECT_FALSE(normalize_roots(many));
  many.pop_back();
  EXPECT_TRUE(normalize_roots(many));
  // No roots at all is a valid, empty library, whereas a list in which no root can be read is an
  // error.
  auto empty = load_library({}, no_cancel);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->index->iter().empty());
  auto missing = load_library({"/nonexistent-notes-root-for-test"}, no_cancel);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Halvo could not read the configured Notes folders.");
}

// A generated tree: what is taken, what is counted, and which limits stop the walk.
TEST(NotesLibraryScan, TakesNotesAndCountsWhatItSkips) {
  testing::TempDir dir;
  dir.write("Notes/Plan.md", "# Plan\nbody\n", 0600);
  dir.write("Notes/Note.MD", "upper\n");
  dir.write("Notes/note.Md", "mixed\n");
  dir.write("Notes/other.markdown", "no\n");
  dir.write("Notes/README", "no\n");
  dir.write("Notes/.hidden.md", "hidden\n");
  dir.write("Notes/Sub/Deep.md", "---\ntitle: Deep one\n---\nafter\n");
  // The size limit is inclusive: a note of exactly kMaxNoteBytes is taken, and one byte more is
  // counted as TooLarge.
  dir.write("Notes/exact.md", std::string(kMaxNoteBytes, 'a'));
  dir.write("Notes/big.md", std::string(kMaxNoteBytes + 1, 'a'));
  dir.write("Notes/bad.md", "\xff\xfe");
  dir.write("Elsewhere/target.md", "t\n");
  ASSERT_EQ(::symlink((dir / "Elsewhere").c_str(), (dir / "Notes/LinkedFolder").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "Elsewhere/target.md").c_str(), (dir / "Notes/linked.md").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so a scan that opened this
  // like a note could hang here.
  ASSERT_EQ(::mkfifo((dir / "Notes/pipe.md").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "Notes").c_str(), (dir / "RootLink").c_str()), 0);

  // The root inside the other root takes no note twice; the linked root is refused alone.
  auto scanned = scan({dir / "Notes", dir / "Notes/Sub", dir / "RootLink"}, no_cancel, false);
  ASSERT_TRUE(scanned);
  const auto& report = scanned->report;
  std::vector<std::string> names;
  for (const auto& note : scanned->index.iter()) names.push_back(note.path.substr(dir.path().size()));
  // Sorted here by bytes, so upper case comes before lower case and the expectation doesn't depend
  // on the order of the index.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/Notes/Note.MD", "/Notes/Plan.md", "/Notes/Sub/Deep.md",
                                             "/Notes/exact.md", "/Notes/note.Md"}));
  // The folder link and the file link make the two under Link. The files other.markdown and README
  // appear in none of these counts.
  EXPECT_EQ(report.count(ScanIssue::Hidden), 1u);
  EXPECT_EQ(report.count(ScanIssue::Link), 2u);
  EXPECT_EQ(report.count(ScanIssue::NotRegular), 1u);
  EXPECT_EQ(report.count(ScanIssue::TooLarge), 1u);
  EXPECT_EQ(report.count(ScanIssue::NotUtf8), 1u);
  ASSERT_EQ(report.roots.size(), 3u);
  // The first root claims all five notes, Sub/Deep.md among them, so the nested second root has
  // none left to add.
  EXPECT_EQ(report.roots[0].notes, 5u);
  EXPECT_EQ(report.roots[1].notes, 0u);
  EXPECT_EQ(report.roots[2].status, ScanIssue::RootIsLink);
  EXPECT_FALSE(report.limits.any());

  const auto* deep = scanned->index.note_at(dir / "Notes/Sub/Deep.md");
  ASSERT_NE(deep, nullptr);
  // The front matter supplies the title and is cut from the body. The digest has 64 characters,
  // the length of a SHA-256 in hexadecimal.
  EXPECT_EQ(deep->title, "Deep one");
  EXPECT_EQ(deep->body(), "after\n");
  EXPECT_EQ(deep->digest.size(), 64u);
  EXPECT_EQ(scanned->index.note_at(dir / "Notes/Plan.md")->title, "Plan");

  // A linked root fails alone; the load still succeeds from the others, but is incomplete.
  auto library = load_library({dir / "RootLink", dir / "Notes"}, no_cancel);
  ASSERT_TRUE(library);
  // The order of the roots doesn't matter here: the refused one comes first and the notes of the
  // second are still loaded.
  EXPECT_TRUE(library->incomplete);
  EXPECT_EQ(library->warning, std::string(kIncompleteWarning));
}

TEST(NotesLibraryScan, StopsAtTheDepthAndNoteLimits) {
  testing::TempDir dir;
  std::string deep = "Notes";
  // Builds 257 folders below the root. The deepest is still reported as a folder, but its note is
  // not taken, so the index stays empty and one TraversalLimit is counted.
  for (int i = 0; i < 257; ++i) deep += "/d";
  dir.write(deep + "/lost.md", "x\n");
  auto scanned = scan({dir / "Notes"}, no_cancel, false);
  ASSERT_TRUE(scanned);
  EXPECT_TRUE(scanned->report.limits.traversal_limit);
  EXPECT_EQ(scanned->report.count(ScanIssue::TraversalLimit), 1u);
  EXPECT_EQ(scanned->report.folders.size(), 257u);
  EXPECT_EQ(scanned->report.folders.back(), dir / deep);
  EXPECT_TRUE(scanned->index.iter().empty());

  testing::TempDir many;
  // One note over the limit: the scan keeps 5000 and marks the library incomplete instead of
  // failing the load.
  for (int i = 0; i < 5001; ++i) many.write("Notes/n" + std::to_string(i) + ".md", "n\n");
  auto library = load_library({many / "Notes"}, no_cancel);
  ASSERT_TRUE(library);
  EXPECT_EQ(library->index->iter().size(), 5000u);
  EXPECT_TRUE(library->incomplete);
  EXPECT_EQ(library->warning, std::string(kIncompleteWarning));
}

std::string g_rewrite;
// The hook is called with note paths and acts on the chosen one alone. Appending changes the size
// as well as the content, so the note no longer matches its listing.
void rewrite_note(const std::string& path) {
  if (path != g_rewrite) return;
  std::ofstream(path, std::ios::app) << "more";
}
std::string g_remove_root;
// Files go before their folders because rmdir removes only empty directories. The final mkdir puts
// a new directory at the same path, so the path still exists but is no longer the folder that was
// walked.
void remove_root(const std::string& root) {
  if (root != g_remove_root) return;
  ::unlink((root + "/a.md").c_str());
  ::unlink((root + "/Sub/b.md").c_str());
  ::rmdir((root + "/Sub").c_str());
  ::rmdir(root.c_str());
  ::mkdir(root.c_str(), 0700);
}
std::atomic<bool> g_cancel{false};
// The scan starts with the flag down, and the flag goes up just before a note is read, so the
// cancel arrives in the middle of the work.
void raise_cancel(const std::string&) { g_cancel = true; }

TEST(NotesLibraryScan, ChangesWhileReadingAreNeverGuessed) {
  testing::TempDir dir;
  dir.write("Notes/a.md", "a\n");
  dir.write("Notes/Sub/b.md", "b\n");
  dir.write("Other/c.md", "c\n");

  // A note rewritten between its listing and its reading.
  g_rewrite = dir / "Notes/a.md";
  set_scan_hooks_for_testing({.before_note_read = rewrite_note});
  auto changed = load_library({dir / "Notes"}, no_cancel);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->incomplete);
  // The rewritten note is left out entirely, with neither its old nor its new text, while its
  // untouched neighbour stays.
  EXPECT_EQ(note_paths(*changed), std::vector<std::string>{dir / "Notes/Sub/b.md"});

  // A root swapped for another folder after its walk contributes nothing.
  g_remove_root = dir / "Notes";
  set_scan_hooks_for_testing({.after_root_walk = remove_root});
  auto swapped = scan({dir / "Notes", dir / "Other"}, no_cancel, false);
  ASSERT_TRUE(swapped);
  // The notes and the subfolder already gathered from the swapped root are withdrawn, and the
  // second root is still scanned. Other has no subfolders, so the folder list ends up empty.
  EXPECT_EQ(swapped->report.roots[0].status, ScanIssue::Changed);
  EXPECT_EQ(swapped->report.roots[0].notes, 0u);
  ASSERT_EQ(swapped->index.iter().size(), 1u);
  EXPECT_EQ(swapped->index.iter()[0].path, dir / "Other/c.md");
  EXPECT_TRUE(swapped->report.folders.empty());

  // A cancel supersedes the scan with every descriptor closed.
  const int before = open_descriptors();
  set_scan_hooks_for_testing({.before_note_read = raise_cancel});
  auto cancelled = load_library({dir / "Other"}, g_cancel);
  // Removes the hooks before the assertions, so a failure here cannot leave them active for a
  // later test.
  set_scan_hooks_for_testing({});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "The Markdown library scan was superseded.");
  EXPECT_EQ(open_descriptors(), before);
}

TEST(NotesLibraryIndex, KeepsPathOrderAndIncomingLinks) {
  testing::TempDir dir;
  dir.write("Notes/b.md", "[a](a.md) and [[Sub/c]]\n");
  dir.write("Notes/a.md", "plain\n");
  dir.write("Notes/Sub/c.md", "[up](../a.md)\n");
  auto library = load_library({dir / "Notes"}, no_cancel);
  ASSERT_TRUE(library);
  // Sub/c.md comes first, which fits byte order: "S" is 0x53 and "a" is 0x61.
  EXPECT_EQ(note_paths(*library),
            (std::vector<std::string>{dir / "Notes/Sub/c.md", dir / "Notes/a.md", dir / "Notes/b.md"}));
  // Both a Markdown link from the same folder and one that climbs out of Sub count as incoming
  // links to a.md.
  auto to_a = library->index->links_to(dir / "Notes/a.md");
  ASSERT_EQ(to_a.size(), 2u);
  EXPECT_EQ(library->index->links_to(dir / "Notes/Sub/c.md").size(), 1u);
  EXPECT_TRUE(library->index->links_to(dir / "Notes/b.md").empty());
}

TEST(NotesFolding, FoldsMarksKeepsCaseAndComparesCaseFolded) {
  EXPECT_EQ(fold_note_text("Caf\xC3\xA9"), "Cafe");            // é decomposed, mark removed
  EXPECT_EQ(fold_note_text("a\xE2\x80\x8B" "b"), "ab");         // zero-width space is Cf
  EXPECT_EQ(fold_note_text("Notes"), "Notes");
  // Every ASCII character folds to itself, alone and next to text that needs the full folding.
  std::string ascii;
  // The characters start at NUL, which push_back stores like any other, so the folding must also
  // go by length and not stop at a terminator.
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  EXPECT_EQ(fold_note_text(ascii), ascii);
  EXPECT_EQ(fold_note_text(ascii + "Caf\xC3\xA9"), ascii + "Cafe");
  EXPECT_EQ(fold_note_text("\xFF" + ascii), "\xEF\xBF\xBD" + ascii);  // an invalid byte is replaced
  EXPECT_EQ(casefold_compare("B", "b"), 0);
  EXPECT_LT(casefold_compare("a", "B"), 0);
  EXPECT_LT(casefold_compare("ab", "abc"), 0);
  // Full case folding would turn ß into "ss", which sorts before "z" and would flip this sign.
  EXPECT_GT(casefold_compare("\xC3\x9F", "z"), 0);  // ß folds to itself in the simple mapping
}

}  // namespace library_test
}  // namespace
}  // namespace halvo::notes_library
