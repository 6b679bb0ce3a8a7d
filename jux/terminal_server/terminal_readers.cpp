#include "jux/terminal_server/terminal_readers.h"

#include <sys/syscall.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace jux::terminal_server {
namespace {

namespace fs = std::filesystem;

// A machine's process table is walked at most this far.
constexpr std::size_t kMaxProcesses = 65536;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process group of the process whose /proc/PID/stat this is; none when unreadable. The
// command name in parentheses may hold spaces: the fields are counted after its last ')'.
std::optional<std::int64_t> group_of(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  // state, parent, group
  for (int field = 0; field < 3; ++field) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    if (field == 2) {
      std::int64_t group = 0;
      const auto word = rest.substr(0, end);
      if (std::from_chars(word.data(), word.data() + word.size(), group).ec != std::errc()) return std::nullopt;
      return group;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

bool reads_one_descriptor(long call) {
  return call == SYS_read || call == SYS_readv || call == SYS_pread64 || call == SYS_preadv
#ifdef SYS_preadv2
         || call == SYS_preadv2
#endif
      ;
}

bool waits_on_descriptors(long call) {
  return call == SYS_ppoll || call == SYS_pselect6 || call == SYS_epoll_pwait
#ifdef SYS_poll
         || call == SYS_poll
#endif
#ifdef SYS_select
         || call == SYS_select
#endif
#ifdef SYS_epoll_wait
         || call == SYS_epoll_wait
#endif
#ifdef SYS_epoll_pwait2
         || call == SYS_epoll_pwait2
#endif
#ifdef SYS_io_uring_enter
         || call == SYS_io_uring_enter
#endif
      ;
}

// Whether the process may be reading a terminal now, from its /proc/PID/syscall ("running",
// or the call's number and its arguments in hexadecimal).
bool may_read_terminal(const fs::path& process) {
  const std::string call_line = file_text(process / "syscall");
  std::array<std::string_view, 2> words;
  std::string_view rest = call_line;
  for (auto& word : words) {
    const auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) return true;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \n");
    word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  long call = 0;
  if (std::from_chars(words[0].data(), words[0].data() + words[0].size(), call).ec != std::errc()) return true;
  if (waits_on_descriptors(call)) return true;
  if (!reads_one_descriptor(call)) return false;
  const std::string_view hex = words[1].starts_with("0x") ? words[1].substr(2) : words[1];
  unsigned long descriptor = 0;
  if (std::from_chars(hex.data(), hex.data() + hex.size(), descriptor, 16).ec != std::errc()) return true;
  std::error_code error;
  const std::string target = fs::read_symlink(process / "fd" / std::to_string(descriptor), error).string();
  if (error) return true;
  return target.starts_with("/dev/pts/") || target.starts_with("/dev/tty") || target == "/dev/console";
}

}  // namespace

bool group_may_read_terminal(std::int32_t group) {
  std::error_code error;
  fs::directory_iterator it("/proc", error);
  if (error) return true;
  std::size_t seen = 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error || ++seen > kMaxProcesses) return true;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto of = group_of(file_text(it->path() / "stat"));
    if (!of || *of != group) continue;
    // Every thread: a program's main thread may wait on a child or a lock while another reads
    // the terminal with the echo off (a password prompt).
    fs::directory_iterator task(it->path() / "task", error);
    if (error) return true;
    std::size_t threads = 0;
    for (; task != fs::directory_iterator(); task.increment(error)) {
      if (error || ++threads > kMaxProcesses) return true;
      if (may_read_terminal(task->path())) return true;
    }
    if (threads == 0) return true;
  }
  return false;
}

}  // namespace jux::terminal_server
