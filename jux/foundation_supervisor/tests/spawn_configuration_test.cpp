// Processes start in the directory that was checked, through its descriptor.

#include "jux/foundation_supervisor/spawn_configuration.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace jux::foundation_supervisor {
namespace {
namespace spawn_configuration_test {

using halvo::testing::TempDir;

// The pipe is drained to end of file before the child is waited for, so a child with more output
// than the pipe holds cannot block. A failed start comes back as text, which makes the caller's
// comparison show the reason.
std::string run_in(SpawnConfiguration& configuration) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  halvo::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  configuration.command.stdout_spec = halvo::StdioFd{write_end.get()};
  auto child = spawn_configured(configuration);
  if (!child) return "spawn failed: " + child.error().message;
  // The read loop ends only when no write end is open, so the parent has to drop its own copy
  // first.
  write_end.reset();
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  EXPECT_TRUE(halvo::wait_child(child->pid, std::chrono::seconds(20)).value());
  return out;
}

TEST(JuxFoundationSpawn, StartsInTheAttachedDirectoryEvenWhenItsPathChanged) {
  TempDir dir;
  std::filesystem::create_directories(dir / "checked");
  auto directory = open_cwd_nofollow(dir / "checked");
  ASSERT_TRUE(directory) << directory.error().message;
  // The checked path is swapped for another directory before the start.
  std::filesystem::rename(dir / "checked", dir / "moved");
  // With a second directory under the old name, a start by path would succeed in the wrong place
  // and print it, instead of merely failing.
  std::filesystem::create_directories(dir / "checked");

  SpawnConfiguration configuration;
  configuration.command.program = "/bin/sh";
  configuration.command.args = {"-c", "pwd -P"};
  attach_working_directory(configuration, std::move(*directory));
  // pwd -P prints the physical path, so the expected side is made canonical too, in case the
  // temporary directory is itself reached through a link.
  EXPECT_EQ(run_in(configuration), std::filesystem::canonical(dir / "moved").string() + "\n");
  EXPECT_TRUE(configuration.working_directory.valid());  // the configuration still owns it
}

TEST(JuxFoundationSpawn, FailsTheStartWhenTheDirectoryCannotBeEntered) {
  TempDir dir;
  SpawnConfiguration configuration;
  configuration.command.program = "/bin/true";
  // A regular file opens without trouble, so the error can only arise once the start tries to use
  // the descriptor as a directory.
  attach_working_directory(configuration, halvo::UniqueFd(::open(dir.write("file", "x").c_str(), O_RDONLY | O_CLOEXEC)));
  auto child = spawn_configured(configuration);
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().message.find("Not a directory"), std::string::npos) << child.error().message;
}

TEST(JuxFoundationSpawn, OpensWorkingDirectoriesWithoutFollowingLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real/inner");
  // link/inner leads to the existing real/inner, so its refusal below is due to the link alone.
  std::filesystem::create_symlink(dir / "real", dir / "link");
  struct Case {
    std::string path, error;
  };
  // An empty error means the open must succeed. The dotted paths name existing directories and are
  // still refused.
  for (const auto& c : std::vector<Case>{{dir / "real/inner", ""},
                                         {dir / "real/inner/", ""},
                                         {dir / "link/inner", "Not a directory"},
                                         {dir / "link", "Not a directory"},
                                         {dir / "real/../real", "invalid cwd component"},
                                         {dir / "real/./inner", "invalid cwd component"},
                                         {"real/inner", "absolute cwd required"},
                                         {dir / "missing", "No such file or directory"}}) {
    auto opened = open_cwd_nofollow(c.path);
    EXPECT_EQ(opened ? "" : opened.error().message, c.error) << c.path;
  }
}

}  // namespace spawn_configuration_test
}  // namespace
}  // namespace jux::foundation_supervisor
