/*
 * Runs note and folder creation on real temporary directories and checks the files, modes and
 * error texts that result. The first test covers ordinary creation, refused names, existing
 * entries and cancellation. The second replaces a parent folder with a symbolic link, once before
 * the call and once from a hook during it. The swap helper takes its base directory from a global,
 * because it receives nothing but the folder's path, so that global has to be set before any swap.
 */
#include "platform/notes_library/creation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/temp_dir.h"

namespace halvo::notes_library {
namespace {
namespace creation_test {

std::atomic<bool> no_cancel{false};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
unsigned mode_of(const std::string& path) {
  // Zeroed first, so a failed lstat yields mode 0, which matches neither 0600 nor 0700. lstat
  // reports on a link itself instead of its target.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison
  // with 0600 also proves that none of those is set.
  return st.st_mode & 07777;
}

std::string g_swap_dir;
// A rename keeps the same directory, so a descriptor already open on it still reaches "Moved",
// while the old path now leads to "Elsewhere".
void swap_for_link(const std::string& folder) {
  std::filesystem::rename(folder, g_swap_dir + "/Moved");
  std::filesystem::create_directory_symlink(g_swap_dir + "/Elsewhere", folder);
}

TEST(NoteCreation, CreatesPrivateEntriesAndNeverOverwrites) {
  testing::TempDir dir;
  const std::string root = dir / "Notes";
  dir.write("Notes/Work/Existing.md", "keep me\n");
  // The roots are nested: a path below Work belongs to both, and root_for has to pick the deeper
  // one although the outer is listed first.
  const std::vector<std::string> roots = {root, root + "/Work"};
  EXPECT_EQ(root_for(roots, root + "/Work/x"), root + "/Work");
  EXPECT_EQ(root_for(roots, root), root);

  // The result has two layers: the outer one is empty after a cancel, the inner one holds either
  // the created note or the refusal text. Both must be tested before the path is read.
  auto made = run_note_creation(root, root, "Ideas", roots, no_cancel);
  ASSERT_TRUE(made && *made) << (made && !*made ? made->error() : "");
  EXPECT_EQ((*made)->path, root + "/Ideas.md");
  EXPECT_EQ(mode_of(root + "/Ideas.md"), 0600u);
  ASSERT_TRUE((*made)->library && *(*made)->library);
  EXPECT_NE((*(*made)->library)->index->note_at(root + "/Ideas.md"), nullptr);
  // An ending that is .md in any case is kept as typed; another extension stays part of the name,
  // so notes.txt becomes notes.txt.md.
  EXPECT_EQ(note_file_name("ideas.MD"), "ideas.MD");
  EXPECT_EQ(note_file_name("notes.txt"), "notes.txt.md");

  // "Existing" gains .md and so meets the file written above, whose bytes must survive the
  // refusal.
  auto again = run_note_creation(root + "/Work", root + "/Work", "Existing", roots, no_cancel);
  ASSERT_TRUE(again && !*again);
  EXPECT_TRUE(again->error().starts_with("Could not create the note securely without overwriting: ")) << again->error();
  EXPECT_EQ(slurp(root + "/Work/Existing.md"), "keep me\n");

  // Reserved device names are refused with or without an extension, in either case. The last one
  // is COM followed by a superscript one, which counts as the digit.
  for (std::string bad : {".hidden", "name.", "name ", "a:b", "CON", "con.md", "LPT1", "COM\xC2\xB9"}) {
    auto refused = run_note_creation(root, root, bad, roots, no_cancel);
    ASSERT_TRUE(refused && !*refused) << bad;
    EXPECT_EQ(refused->error(), "Choose a valid, visible file name without path separators.") << bad;
  }

  auto folder = run_folder_creation(root, root, "Projects", no_cancel);
  ASSERT_TRUE(folder && *folder);
  EXPECT_EQ(**folder, root + "/Projects");
  EXPECT_EQ(mode_of(root + "/Projects"), 0700u);
  auto twice = run_folder_creation(root, root, "Projects", no_cancel);
  ASSERT_TRUE(twice && !*twice);
  EXPECT_TRUE(twice->error().starts_with("Could not create the folder without overwriting: ")) << twice->error();

  // The flag is already raised, so the outer layer comes back empty instead of carrying an error,
  // and no file is made.
  std::atomic<bool> cancelled{true};
  EXPECT_FALSE(run_note_creation(root, root, "Never", roots, cancelled));
  EXPECT_FALSE(std::filesystem::exists(root + "/Never.md"));
}

TEST(NoteCreation, AParentSwappedForALinkIsRefused) {
  testing::TempDir dir;
  const std::string root = dir / "Notes";
  dir.write("Notes/Sub/a.md", "a\n");
  dir.write("Elsewhere/b.md", "b\n");
  g_swap_dir = dir.path();
  // Swapped after the gallery listed it: nothing is opened through the link.
  swap_for_link(root + "/Sub");
  auto note = run_note_creation(root, root + "/Sub", "New", {root}, no_cancel);
  ASSERT_TRUE(note && !*note);
  EXPECT_EQ(note->error(), "The Notes root or folder changed. Refresh the library and try again.");
  auto folder = run_folder_creation(root, root + "/Sub", "New", no_cancel);
  ASSERT_TRUE(folder && !*folder);
  EXPECT_TRUE(folder->error().starts_with("Could not open the parent folder securely: ")) << folder->error();
  EXPECT_FALSE(std::filesystem::exists(dir / "Elsewhere/New.md"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Elsewhere/New"));

  // Swapped while creating: the file lands in the folder that was proved, never through the
  // link, and the job says an empty file may remain there.
  std::filesystem::remove(root + "/Sub");
  // Only the link was removed above, so the real folder can return to its old name and the second
  // half starts from a true directory.
  std::filesystem::rename(dir / "Moved", root + "/Sub");
  set_creation_hook_for_testing(swap_for_link);
  auto late = run_note_creation(root, root + "/Sub", "Late", {root}, no_cancel);
  // Cleared before the assertions, since a failing ASSERT leaves the test at once and would keep
  // the hook installed.
  set_creation_hook_for_testing(nullptr);
  ASSERT_TRUE(late && !*late);
  EXPECT_EQ(late->error(),
            "The note or folder changed while creating the note; an empty file may remain in the original folder.");
  EXPECT_FALSE(std::filesystem::exists(dir / "Elsewhere/Late.md"));
  EXPECT_EQ(slurp(dir / "Moved/Late.md"), "");
}

}  // namespace creation_test
}  // namespace
}  // namespace halvo::notes_library
