/*
 * Tests when a note may move to another folder and what stays in place when it may not. The first
 * two tests cover the parts without file access: finding local links in a text, and choosing the
 * root that holds both ends of a move. The last runs move_note on real files, passing the digest
 * of the bytes the caller believes are there, and goes through the refusals before it moves a note
 * away and back.
 */
#include "platform/notes_library/moving.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/file_digest.h"
#include "testing/temp_dir.h"

namespace halvo::notes_library {
namespace {
namespace moving_test {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NoteLinks, OnlyRelativeDestinationsAreLocal) {
  struct Case {
    std::string body;
    bool local;
  };
  // Only destinations that depend on the note's own folder count, images included. Web and mail
  // addresses, a bare fragment and an absolute path mean the same from any folder, so a move
  // leaves them working.
  for (const Case& c : std::vector<Case>{{"[x](other.md)", true},
                                         {"[[Other note]]", true},
                                         {"![p](img/a.png)", true},
                                         {"[w](https://example.org) <mailto:a@b.c> [s](#part) [r](/abs/x.md)", false},
                                         {"[e]()", false},
                                         {"plain", false}})
    EXPECT_EQ(has_local_links(c.body), c.local) << c.body;
}

TEST(NoteMoving, TheRootIsTheDeepestByComponentsThatHoldsBothEnds) {
  struct Case {
    std::vector<std::string> roots;
    std::string note, destination;
    std::optional<std::string> root;
  };
  // The root comes back exactly as it was listed, trailing slash included. It must contain the
  // note and the destination: for a move from /n/work to /n/other the deeper root holds only the
  // note, so /n is chosen, and a destination outside all the roots gives no root.
  const Case cases[] = {
      {{"/n", "/n/work"}, "/n/work/a.md", "/n/work/x", "/n/work"},
      {{"/n", "/n/work"}, "/n/work/a.md", "/n/other", "/n"},
      // Slashes are not components: a root written with extra slashes is no deeper.
      {{"/n/work", "/n//"}, "/n/work/a.md", "/n/work/x", "/n/work"},
      {{"/n/work/", "/n"}, "/n/work/a.md", "/n/work/x", "/n/work/"},
      // The later of two equally deep roots.
      {{"/n/work", "/n/work/"}, "/n/work/a.md", "/n/work/x", "/n/work/"},
      {{"/n/work"}, "/n/work/a.md", "/m", std::nullopt},
      {{}, "/n/a.md", "/n/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(move_root(c.roots, c.note, c.destination), c.root) << c.note << " -> " << c.destination;
}

TEST(NoteMoving, MovesPlainNotesAndRefusesWhatCouldBreak) {
  testing::TempDir dir;
  const std::string root = dir / "Notes";
  const std::string plain = dir.write("Notes/Plain.md", "# Plain\n");
  const std::string linking = dir.write("Notes/Linking.md", "[x](other.md)\n");
  const std::string target = dir.write("Notes/Target.md", "target\n");
  // Target.md has no links of its own; this reference from another note is what keeps it from
  // moving.
  dir.write("Notes/Refers.md", "see [t](Target.md)\n");
  dir.write("Notes/Archive/Taken.md", "archived\n");
  const std::string taken = dir.write("Notes/Taken.md", "current\n");
  const std::string archive = root + "/Archive";

  EXPECT_EQ(move_note(root, plain, sha256_hex(slurp(plain)), root).error(), "The note is already in this folder.");
  // The file other.md does not exist. The text of the link alone is enough to refuse the move.
  EXPECT_EQ(move_note(root, linking, sha256_hex(slurp(linking)), archive).error(),
            "This note has local links that may break if it moves.");
  EXPECT_EQ(move_note(root, target, sha256_hex(slurp(target)), archive).error(),
            "This note has local links that may break if it moves.");
  // The digest stands for the content the caller last saw. When it differs from the file's bytes
  // the note counts as changed and stays where it is.
  EXPECT_EQ(move_note(root, plain, sha256_hex("other bytes"), archive).error(),
            "The note or folder changed. Refresh the library and try again.");
  // Everything else about this move is valid, so the refusal comes from the name already present
  // in Archive. Both files must keep their bytes.
  EXPECT_EQ(move_note(root, taken, sha256_hex(slurp(taken)), archive).error(),
            "A file with this name already exists in that folder.");
  EXPECT_EQ(slurp(taken), "current\n");
  EXPECT_EQ(slurp(archive + "/Taken.md"), "archived\n");

  // A link in place of a note is never moved.
  const std::string outside = dir.write("Outside.md", "# Plain\n");
  std::filesystem::create_symlink(outside, root + "/Linked.md");
  // The digest matches the content behind the link, so it is the link itself that causes the
  // refusal, not a mismatch.
  EXPECT_EQ(move_note(root, root + "/Linked.md", sha256_hex(slurp(outside)), archive).error(),
            "The note or folder changed. Refresh the library and try again.");
  EXPECT_TRUE(std::filesystem::is_symlink(root + "/Linked.md"));
  std::filesystem::remove(root + "/Linked.md");

  // Links elsewhere in the root don't stop this move, because none of them leads to Plain.md and
  // the note has none of its own.
  auto moved = move_note(root, plain, sha256_hex(slurp(plain)), archive);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, archive + "/Plain.md");
  EXPECT_FALSE(std::filesystem::exists(plain));
  // Uses the returned path and moves back to the first folder, which works only if the old name
  // was really freed.
  auto back = move_note(root, *moved, sha256_hex(slurp(*moved)), root);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, plain);
  EXPECT_EQ(slurp(plain), "# Plain\n");
}

}  // namespace moving_test
}  // namespace
}  // namespace halvo::notes_library
