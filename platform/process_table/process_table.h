#pragma once
// Our own reader of the process table under /proc: the fields of a process's "stat" file, its
// user ids, and the proof that a process id names an external process of this user running a
// known executable. The root is injectable so odd files and large tables can be tested.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace halvo::process_table {

inline constexpr char kDefaultProcRoot[] = "/proc";
// A "stat" or "status" file is a few kilobytes; anything larger is not one.
inline constexpr std::size_t kMaxProcFileBytes = 65'536;

struct ProcRoot {
  std::string path = kDefaultProcRoot;
};

// The fields of /proc/<pid>/stat the system uses (numbers as the kernel writes them).
struct StatFields {
  std::string command;  // between the first "(" and the last ")"
  char state = '?';
  std::int64_t parent = 0;      // field 4
  std::uint64_t user_ticks = 0;    // field 14
  std::uint64_t system_ticks = 0;  // field 15
  std::uint64_t start_ticks = 0;   // field 22
  std::uint64_t virtual_bytes = 0; // field 23
  std::int64_t resident_pages = 0; // field 24
};

// The whole file, or nothing when it cannot be read or exceeds kMaxProcFileBytes.
std::optional<std::string> read_proc_file(const std::string& path);

// Parses the text of a stat file; the command name may hold spaces and parentheses, so the
// fields are counted from the last ")".
std::optional<StatFields> parse_stat(std::string_view text);
std::optional<StatFields> read_stat(pid_t pid, const ProcRoot& root = {});

// Field 22 of /proc/<pid>/stat, or nothing.
std::optional<std::uint64_t> process_start_ticks(pid_t pid, const ProcRoot& root = {});

// The four ids of the first "Uid:" line (real, effective, saved, file system).
struct UidLine {
  bool present = false;
  std::optional<std::vector<std::uint32_t>> ids;  // none when a token is not an unsigned 32-bit decimal
};
UidLine parse_uid_line(std::string_view status_text);

struct ProcessIdentity {
  std::uint64_t start_ticks = 0;
  std::uint64_t exe_device = 0;
  std::uint64_t exe_inode = 0;
  std::uint32_t uid = 0;
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

inline constexpr char kChooseExternal[] = "Choose an external application owned by your user.";
inline constexpr char kStartUnreadable[] = "The original process start identity cannot be read.";
inline constexpr char kUserUnverifiable[] = "The original process user cannot be verified.";
inline constexpr char kUserMissing[] = "The original process user is missing.";
inline constexpr char kNotExclusive[] = "The external process is not exclusively owned by your user.";
inline constexpr char kExecutableUnverifiable[] = "The original executable cannot be verified.";
inline constexpr char kChangedDuringCapture[] = "The original process changed during capture.";

// Proves that `pid` is another process than this one, all four of its user ids are this
// process's effective user id, and its executable can be identified; the start time is read
// before and after, so a process replaced under the same id is caught.
Result<ProcessIdentity> verify_owned_process(pid_t pid, const ProcRoot& root = {});

// The check the voice insertion and the tools use: the verified process's start ticks.
Result<std::uint64_t> check_process_identity(pid_t pid, const ProcRoot& root = {});

// The numeric entries of the root, in ascending order.
std::vector<pid_t> list_process_ids(const ProcRoot& root = {});

}  // namespace halvo::process_table
