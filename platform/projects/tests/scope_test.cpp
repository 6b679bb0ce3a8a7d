/*
 * Tries the worker scope checks on real files in a temporary directory, because the answers depend
 * on symbolic links, link counts and file sizes. The table test builds one tree and sends its
 * scopes through admit, reducing the answer to one string. The other tests go lower: one keeps the
 * workspace descriptor from admit and gives it to check_scope_unchanged after the directory at
 * that path is swapped, the other calls open_entry on a directory descriptor.
 */
#include "platform/projects/scope.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testing/temp_dir.h"

namespace halvo::projects::scope {
namespace {
namespace scope_test {

std::string outcome(const Scope& scope) {
  auto admitted = admit(scope);
  return admitted ? std::string("admitted") : admitted.error().message;
}

TEST(WorkerScope, AdmissionTable) {
  testing::TempDir temp;
  std::string work = temp.path() + "/work";
  temp.write("work/docs/notes.md", "notes");
  // One byte more than 64 KiB (65,536 + 1), so this file is refused for its size alone.
  temp.write("work/big.txt", std::string(65'537, 'x'));
  temp.write("work/linked.txt", "shared");
  // The second name lies outside work and raises the link count to 2, so linked.txt is refused
  // although its own path stays inside the workspace.
  ASSERT_EQ(::link((work + "/linked.txt").c_str(), (temp.path() + "/other-name").c_str()), 0);
  temp.write("work/plain.txt", "x");
  std::filesystem::create_directory_symlink(work, temp.path() + "/through-link");
  std::filesystem::create_directories(temp.path() + "/repo/.worktrees/feature");
  std::filesystem::create_directories(temp.path() + "/repo/.git/inner");
  std::filesystem::create_directory_symlink(work + "/docs", work + "/docs-link");

  std::vector<std::string> many(33, "docs");
  // The suffixes make the 33 paths differ, docs0 to docs32, so the refusal cannot come from a
  // repeated path.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] += std::to_string(i);
  struct Case {
    Scope scope;
    std::string expected;
  };
  // A scope lists workspace, allowed paths and tools. Missing parents are accepted for write_file,
  // while docs-link is refused even though it leads to a directory inside the workspace.
  std::vector<Case> cases = {
      {{work, {"docs/notes.md"}, {"read_file"}}, "admitted"},
      {{work, {"docs/.env"}, {"read_file"}}, "project_path_forbidden"},
      {{work, {"Secrets/plan.md"}, {"read_file"}}, "project_path_forbidden"},
      {{work, {"keys/server.PEM"}, {"read_file"}}, "project_path_forbidden"},
      {{work, {"../x"}, {"read_file"}}, "project_path_forbidden"},
      {{work, {"docs:x"}, {"read_file"}}, "project_path_forbidden"},
      {{temp.path() + "/through-link", {}, {}}, "project_scope_invalid"},
      {{"/etc/ssl", {}, {}}, "project_scope_invalid"},
      {{std::getenv("HOME") ? std::getenv("HOME") : "/root", {}, {}}, "project_scope_invalid"},
      {{temp.path() + "//work", {}, {}}, "project_scope_invalid"},
      {{work + "/", {}, {}}, "project_scope_invalid"},
      {{temp.path() + "/repo/.git/inner", {}, {}}, "project_scope_invalid"},
      {{temp.path() + "/repo/.worktrees/feature", {}, {}}, "admitted"},
      {{work, {"linked.txt"}, {"read_file"}}, "project_path_forbidden"},
      {{work, {"big.txt"}, {"read_file"}}, "project_file_too_large"},
      {{work, many, {"read_file"}}, "project_scope_invalid"},
      {{work, {"docs"}, {"read_file", "write_file", "list_directory", "read_file"}}, "project_scope_invalid"},
      {{work, {"docs"}, {"read_file", "read_file"}}, "project_scope_invalid"},
      {{work, {"docs"}, {"run_shell"}}, "project_scope_invalid"},
      {{work, {}, {"read_file"}}, "project_scope_invalid"},
      {{work, {"missing/deeper/file.md"}, {"write_file"}}, "admitted"},
      {{work, {"docs-link/notes.md"}, {"read_file"}}, "project_scope_invalid"},
      {{work, {"plain.txt/below"}, {"read_file"}}, "project_scope_invalid"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.scope), c.expected) << c.scope.workspace << " " << ::testing::PrintToString(c.scope.allowed_paths);
}

TEST(WorkerScope, ReplacedWorkspaceIsNoticed) {
  testing::TempDir temp;
  std::string work = temp.path() + "/work";
  std::filesystem::create_directories(work);
  Scope scope{work, {"notes.md"}, {"write_file"}};
  auto admitted = admit(scope);
  ASSERT_TRUE(admitted.has_value());
  EXPECT_TRUE(check_scope_unchanged(scope, admitted->workspace.get()).has_value());
  // The open descriptor follows the moved directory, while the path soon names a new one, so the
  // two disagree. Once that is removed too, the path names nothing and the answer becomes invalid
  // instead of changed.
  std::filesystem::rename(work, temp.path() + "/moved");
  std::filesystem::create_directories(work);
  EXPECT_EQ(check_scope_unchanged(scope, admitted->workspace.get()).error().message, "project_scope_changed");
  std::filesystem::remove(work);
  EXPECT_EQ(check_scope_unchanged(scope, admitted->workspace.get()).error().message, "project_scope_invalid");
}

TEST(WorkerScope, OpenEntryRefusesLinksAndNul) {
  testing::TempDir temp;
  temp.write("target.txt", "x");
  std::filesystem::create_symlink(temp.path() + "/target.txt", temp.path() + "/link.txt");
  UniqueFd dir(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY));
  // The target exists and is readable, so the refusal is about the link itself.
  EXPECT_EQ(open_entry(dir.get(), "link.txt", O_RDONLY).error().message, "project_path_unavailable");
  // The explicit length 3 keeps the NUL and the b in the view; without it the view would end after
  // a.
  EXPECT_EQ(open_entry(dir.get(), std::string_view("a\0b", 3), O_RDONLY).error().message, "project_path_forbidden");
  auto created = open_entry(dir.get(), "new.txt", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(created.has_value());
  struct stat status{};
  ASSERT_EQ(::fstat(created->get(), &status), 0);
  // The call passes no mode, so 0600 is the choice of open_entry.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

}  // namespace scope_test
}  // namespace
}  // namespace halvo::projects::scope
