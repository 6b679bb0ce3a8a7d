// The /proc reader against real children and a test root with odd files.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "platform/process_table/process_table.h"
#include "testing/temp_dir.h"

namespace halvo::process_table {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::TempDir;

// The start argument lands in field 22, which is tokens[19] after the last ")". The other numbers
// are fixed: 7 and 3 are the user and system ticks, 250 the resident pages.
std::string stat_line(int pid, const std::string& command, std::uint64_t start) {
  // Fields 3 to 24, then the rest as the kernel writes them.
  return fmt::format("{} ({}) S 1 {} {} 0 -1 4194304 100 0 0 0 7 3 0 0 20 0 1 0 {} 8192000 250 18446744073709551615\n",
                     pid, command, pid, pid, start);
}

// A test root with one process directory.
struct FakeProcess {
  TempDir root;
  int pid = 4242;
  FakeProcess(const std::string& stat, const std::string& status) {
    root.write(std::to_string(pid) + "/stat", stat);
    root.write(std::to_string(pid) + "/status", status);
    // The link points at a real program because verify_owned_process follows it; a dangling link
    // would fail the executable check.
    fs::create_symlink("/bin/sh", root / (std::to_string(pid) + "/exe"));
  }
  ProcRoot proc() const { return ProcRoot{root.path()}; }
};

// The "Uid:" row sits third, so the parser has to walk past other rows, and the "Gid:" row after
// it must not add to the ids.
std::string uid_status(const std::string& ids) { return "Name:\tx\nUmask:\t0022\nUid:\t" + ids + "\nGid:\t0\t0\t0\t0\n"; }

// Runs a copy of sleep whose file name holds a parenthesis and a space, so the kernel itself
// produces the awkward stat text.
TEST(ProcessTable, StartTicksCountFromTheLastParenthesis) {
  TempDir dir;
  std::string program = dir / "a) b";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  ChildSpec launch;
  launch.program = program;
  launch.search_path = false;
  launch.args = {"60"};
  auto child = spawn_child(launch).value();
  // The kernel fills the command name once the program runs.
  std::optional<StatFields> fields;
  // Until the new program is loaded, the child still shows the command name it inherited. The loop
  // polls every 2 ms, for about 2 seconds at most, and the check after it fails if the name never
  // appears.
  for (int i = 0; i < 1000; ++i) {
    fields = read_stat(child.pid);
    if (fields && fields->command == "a) b") break;
    ::usleep(2000);
  }
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->command, "a) b");
  auto start = process_start_ticks(child.pid);
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, fields->start_ticks);
  EXPECT_EQ(fields->parent, ::getpid());
  // The child started after this process.
  EXPECT_GE(*start, *process_start_ticks(::getpid()));
  auto identity = verify_owned_process(child.pid);
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ(identity->start_ticks, *start);
  // The expected inode is that of the copy in the test directory, not of /bin/sleep, which shows
  // that the identity names the exact file being run.
  struct stat exe{};
  ASSERT_EQ(::stat(program.c_str(), &exe), 0);
  EXPECT_EQ(identity->exe_inode, exe.st_ino);
  EXPECT_EQ(identity->exe_device, exe.st_dev);
  ::kill(child.pid, SIGKILL);
  (void)wait_child(child.pid, 5s);
}

TEST(ProcessTable, OwnershipRules) {
  const std::string me = std::to_string(::geteuid());
  const std::string other = std::to_string(::geteuid() + 1);
  struct Case {
    std::string stat;
    std::optional<std::string> status;
    std::string expected;  // empty: verified
  };
  // This name holds both kinds of parenthesis, "odd ) name (", so 777 is found only when fields
  // are counted from the last ")".
  const std::string good_stat = stat_line(4242, "odd ) name (", 777);
  // Each row breaks one rule: a foreign saved id, three or five ids, a negative id, an id of 2^32
  // that is one too large for 32 bits, no "Uid:" row, no status file. The last two have an
  // unusable stat text, which is reported first because the start time is read before the status.
  const Case cases[] = {
      {good_stat, uid_status(fmt::format("{0}\t{0}\t{0}\t{0}", me)), ""},
      {good_stat, uid_status(fmt::format("{0}\t{0}\t{1}\t{0}", me, other)), kNotExclusive},
      {good_stat, uid_status(fmt::format("{0}\t{0}\t{0}", me)), kNotExclusive},
      {good_stat, uid_status(fmt::format("{0}\t{0}\t{0}\t{0}\t{0}", me)), kNotExclusive},
      {good_stat, uid_status(fmt::format("{0}\t{0}\t{0}\t-{0}", me)), kNotExclusive},
      {good_stat, uid_status(fmt::format("{0}\t{0}\t{0}\t4294967296", me)), kNotExclusive},
      {good_stat, "Name:\tx\nGid:\t0\t0\t0\t0\n", kUserMissing},
      {good_stat, std::nullopt, kUserUnverifiable},
      {"4242 (no close S 1", uid_status(me), kStartUnreadable},
      {"4242 (short) S 1 2 3", uid_status(me), kStartUnreadable},
  };
  for (const auto& c : cases) {
    FakeProcess process(c.stat, c.status.value_or(""));
    // An empty status file would give kUserMissing; the file has to be absent to reach
    // kUserUnverifiable.
    if (!c.status) fs::remove(process.root / "4242/status");
    auto result = verify_owned_process(process.pid, process.proc());
    if (c.expected.empty()) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->start_ticks, 777u);
    } else {
      ASSERT_FALSE(result) << c.stat << " / " << c.status.value_or("(none)");
      EXPECT_EQ(result.error().message, c.expected);
    }
  }
  // Spaces replace the tabs here and the ids still pass, so the removed link is the only thing
  // left to fail.
  FakeProcess no_exe(good_stat, uid_status(fmt::format("{0} {0} {0} {0}", me)));
  fs::remove(no_exe.root / "4242/exe");
  EXPECT_EQ(verify_owned_process(no_exe.pid, no_exe.proc()).error().message, kExecutableUnverifiable);
  // These pids are refused before any file is read, so the real proc root can be used.
  for (pid_t pid : {0, -1, ::getpid()}) EXPECT_EQ(verify_owned_process(pid).error().message, kChooseExternal);
}

TEST(ProcessTable, ListsNumericEntriesInOrder) {
  TempDir root;
  // "12" before "3" shows that sorting is numeric; "0" parses but is not a valid id, and "self"
  // and "x1" do not parse.
  for (const char* name : {"12", "3", "self", "100", "0", "x1"}) fs::create_directories(root / name);
  EXPECT_EQ(list_process_ids(ProcRoot{root.path()}), (std::vector<pid_t>{3, 12, 100}));
}

}  // namespace
}  // namespace halvo::process_table
