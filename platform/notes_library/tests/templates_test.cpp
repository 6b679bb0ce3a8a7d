/*
 * Imports Markdown files into a temporary Notes folder with import_template and checks the copy,
 * its permissions and the wording of refusals. The steps of the one test share that folder and run
 * in order, so the directory listing near the end also shows what the earlier refusals left
 * behind. Small helpers read a file back, read its permission bits and stand in for a write that
 * meets a full disk.
 */
#include "platform/notes_library/templates.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/notes_library/library.h"
#include "testing/temp_dir.h"

namespace halvo::notes_library {
namespace {
namespace templates_test {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// lstat does not follow links, so a symbolic link in place of the copy would show its own mode and
// fail the 0600 check.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}
int fail_writes(int, const std::string&) { return ENOSPC; }

TEST(TemplateImport, CopiesOnceAndNeverLeavesAPartialTemplate) {
  testing::TempDir dir;
  const std::string notes = dir / "Notes";
  ::mkdir(notes.c_str(), 0700);
  const std::string chosen = dir.write("Picked/Template.MD", "# Standup\n- \n");
  auto imported = import_template(notes, chosen);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, notes + "/Templates/Template.MD");
  EXPECT_EQ(slurp(*imported), "# Standup\n- \n");
  EXPECT_EQ(mode_of(notes + "/Templates"), 0700u);
  EXPECT_EQ(mode_of(*imported), 0600u);

  // With the source changed, a second import under the same name has to be refused, and the stored
  // copy must still hold the first text.
  std::ofstream(chosen, std::ios::app) << "changed";
  auto twice = import_template(notes, chosen);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("Could not import template without overwriting: ")) << twice.error();
  EXPECT_EQ(slurp(*imported), "# Standup\n- \n");

  struct Case {
    std::string path;
    std::string message;
  };
  // A file of exactly kMaxNoteBytes is accepted further down and one byte more is refused, which
  // pins the limit as inclusive.
  const std::string exact = dir.write("Picked/exact.md", std::string(kMaxNoteBytes, 'a'));
  const std::string big = dir.write("Picked/big.md", std::string(kMaxNoteBytes + 1, 'a'));
  const std::string bad = dir.write("Picked/bad.md", "\xff");
  // The link leads to a regular Markdown file that was imported above, so its refusal is due to
  // the link itself.
  std::filesystem::create_symlink(chosen, dir / "Picked/link.md");
  for (const Case& c : std::vector<Case>{{dir.write("Picked/template.txt", "x"), "Choose an absolute Markdown (.md) file."},
                                         {"relative.md", "Choose an absolute Markdown (.md) file."},
                                         {dir / "Picked/../Picked/x.md", "Choose an absolute Markdown (.md) file."},
                                         {big, "Choose a regular UTF-8 Markdown file no larger than 2 MiB."},
                                         {dir / "Picked/link.md", "Choose a regular UTF-8 Markdown file no larger than 2 MiB."},
                                         {bad, "The template or Notes destination changed; no existing template was replaced."}}) {
    auto refused = import_template(notes, c.path);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error(), c.message) << c.path;
  }
  EXPECT_TRUE(import_template(notes, exact));

  // A write that fails leaves nothing the gallery would list as a template, and a retry works.
  const std::string later = dir.write("Picked/Later.md", "later\n");
  set_template_write_for_testing(fail_writes);
  auto failed = import_template(notes, later);
  // The hook is cleared before the first assertion on the result: a failed ASSERT leaves the test
  // at once and would keep the failing write installed.
  set_template_write_for_testing(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Template import did not complete at " + notes + "/Templates/Later.md: "))
      << failed.error();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(notes + "/Templates")) left.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted; by byte value 'T' comes before 'e'.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Template.MD", "exact.md"}));
  EXPECT_TRUE(import_template(notes, later));
}

}  // namespace templates_test
}  // namespace
}  // namespace halvo::notes_library
