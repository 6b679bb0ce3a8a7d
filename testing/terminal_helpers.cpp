/*
 * Finds helper processes by scanning /proc and ends them one at a time. The search filters by
 * owner, program name and socket path; the stop function signals each result and uses `gone` to
 * see whether it has ended.
 */
#include "testing/terminal_helpers.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/read_file.h"
#include "testing/wait_for.h"

namespace halvo::testing {
namespace {

std::string file_text(const std::filesystem::path& path) { return read_file(path); }

// Splits at the zero byte that ends each argument, so "a\0--socket\0" gives two. The min covers a
// last argument without one; an empty file gives no arguments.
std::vector<std::string> arguments_of(const std::filesystem::path& proc) {
  const std::string line = file_text(proc / "cmdline");
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = std::min(line.find('\0', at), line.size());
    args.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

// Compares normalised text only, without resolving symlinks. The slash check keeps "/tmp/ab/s" out
// of "/tmp/a", and a folder is not within itself.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto p = path.lexically_normal().native();
  const auto f = folder.lexically_normal().native();
  return !f.empty() && p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (f.back() == '/' || p[f.size()] == '/');
}

// Gone: reaped, or a zombie nobody has reaped yet (a helper is reparented when its starter ends).
bool gone(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
  const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself contain ")", so the state letter is found from the last
  // one: in "42 (a) b) Z 1" it is the Z two places on.
  const std::size_t close = stat.rfind(')');
  return stat.empty() || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

}  // namespace

std::vector<pid_t> terminal_helpers_under(const std::filesystem::path& folder) {
  std::vector<pid_t> supervisors, daemons;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat owner {};
    // A process can end between the listing and this call; a failed stat just skips it.
    if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) continue;
    const auto args = arguments_of(entry.path());
    if (args.empty()) continue;
    const auto program = std::filesystem::path(args[0]).filename().string();
    if (program != "tolv-daemon" && program != "jux-supervisor") continue;
    const auto socket = std::find(args.begin(), args.end(), "--socket");
    // Only the two-argument form counts: "--socket" followed by the path as an argument of its
    // own.
    if (socket == args.end() || socket + 1 == args.end() || !within(*(socket + 1), folder)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (gone(pid)) continue;
    (program == "jux-supervisor" ? supervisors : daemons).push_back(pid);
  }
  supervisors.insert(supervisors.end(), daemons.begin(), daemons.end());
  return supervisors;
}

void stop_terminal_helpers_under(const std::filesystem::path& folder) {
  // The list is taken once, and each helper is waited for before the next is signalled, so the
  // supervisors are dealt with before any daemon gets its SIGTERM.
  for (const pid_t pid : terminal_helpers_under(folder)) {
    ::kill(pid, SIGTERM);
    if (!wait_for([&] { return gone(pid); }, std::chrono::seconds(10), std::chrono::milliseconds(20))) {
      ::kill(pid, SIGKILL);
      wait_for([&] { return gone(pid); }, std::chrono::seconds(5), std::chrono::milliseconds(20));
    }
  }
}

}  // namespace halvo::testing
