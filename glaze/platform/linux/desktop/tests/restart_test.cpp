#include "glaze/platform/linux/desktop/restart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "foundation/child_process.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace glaze::desktop {
namespace {
namespace restart_test {

using halvo::testing::TempDir;

// A stand-in for the new instance: it leaves a marker file beside itself.
std::string new_instance(const TempDir& dir, const std::string& name) {
  return dir.write(name, "#!/bin/sh\necho started >\"$(dirname \"$0\")/marker\"\n", 0755);
}

TEST(DesktopRestart, NewInstanceStartsOnlyAfterTheOldProcessExits) {
  TempDir dir;
  // Quotes, a command substitution and spaces in the path must not reach the shell as code.
  std::string executable = new_instance(dir, "new instance 'a' $(touch injected) \"b\"");
  halvo::ChildSpec sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"60"};
  auto old_process = halvo::spawn_child(sleeper);
  ASSERT_TRUE(old_process.has_value());

  auto script = start_restart_script(old_process->pid, executable);
  ASSERT_TRUE(script.has_value()) << script.error().describe();
  // The script polls every 0.1 s; while the old process lives, no instance may start.
  EXPECT_FALSE(halvo::testing::wait_for([&] { return std::filesystem::exists(dir / "marker"); },
                                        std::chrono::milliseconds(400)));
  ::kill(old_process->pid, SIGKILL);
  ASSERT_TRUE(halvo::wait_child(old_process->pid, std::chrono::seconds(10)).has_value());
  EXPECT_TRUE(halvo::testing::wait_for([&] { return std::filesystem::exists(dir / "marker"); },
                                       std::chrono::seconds(20)));
  EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
  EXPECT_FALSE(std::filesystem::exists("injected"));
  (void)halvo::wait_child(*script, std::chrono::seconds(10));
}

TEST(DesktopRestart, RestartQuitsOnceTheScriptStarted) {
  int quits = 0;
  // The script waits for this test process, then runs /bin/true.
  restart(std::filesystem::path("/bin/true"), [&] { ++quits; });
  EXPECT_EQ(quits, 1);
  auto running = running_executable();
  ASSERT_TRUE(running.has_value());
  EXPECT_TRUE(std::filesystem::exists(*running));
}

}  // namespace restart_test
}  // namespace
}  // namespace glaze::desktop
