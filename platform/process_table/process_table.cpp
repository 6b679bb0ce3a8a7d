/*
 * Turns the text files under a proc root into typed values and decides whether a pid names a
 * process this user wholly owns. Raw text comes from read_proc_file, is cut into tokens and
 * converted by a strict decimal parser, so malformed input ends as an empty optional.
 * verify_owned_process combines these readers, turns each empty result into a specific error
 * message, and brackets its checks between two reads of the start time. Nothing is cached: every
 * call reads the files again.
 */
#include "platform/process_table/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "foundation/unique_fd.h"

namespace halvo::process_table {
namespace {

// The whole token must be a number that fits T: "12a", "+5" and an empty token give nothing, and
// so does "-5" when T is unsigned.
template <typename T>
std::optional<T> parse_decimal(std::string_view token) {
  T value{};
  if (token.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

std::string process_path(const ProcRoot& root, pid_t pid, std::string_view leaf) {
  std::string path = root.path;
  path += '/';
  path += std::to_string(pid);
  path += '/';
  path += leaf;
  return path;
}

}  // namespace

// Reads until end of file rather than asking for a size first, because proc files usually report a
// size of zero. A read interrupted by a signal is retried; any other error discards what was
// gathered, so callers never see a partial file.
std::optional<std::string> read_proc_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    // Checked before appending, so text never grows past the limit; a file of exactly 65,536 bytes
    // is still accepted.
    if (text.size() + static_cast<std::size_t>(n) > kMaxProcFileBytes) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<StatFields> parse_stat(std::string_view text) {
  // For "7 (a) b) S 1", the first "(" is at 2 and the last ")" at 7, so the command is the 4
  // characters from 3: "a) b".
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  if (close + 1 < text.size() && text[close + 1] != ' ') return std::nullopt;
  StatFields fields;
  fields.command = std::string(text.substr(open + 1, close - open - 1));
  // The guard matters when the text ends at ")": substr throws if its start lies past the end. The
  // empty rest then fails the token count below.
  std::string_view rest = close + 2 <= text.size() ? text.substr(close + 2) : std::string_view();
  auto tokens = split_white_space(rest);
  // tokens[0] is field 3; field N is tokens[N - 3].
  if (tokens.size() < 22 || tokens[0].size() != 1) return std::nullopt;
  fields.state = tokens[0][0];
  auto parent = parse_decimal<std::int64_t>(tokens[1]);
  auto user = parse_decimal<std::uint64_t>(tokens[11]);
  auto system = parse_decimal<std::uint64_t>(tokens[12]);
  auto start = parse_decimal<std::uint64_t>(tokens[19]);
  auto virtual_bytes = parse_decimal<std::uint64_t>(tokens[20]);
  auto resident = parse_decimal<std::int64_t>(tokens[21]);
  // One bad number rejects the whole record, so a caller never gets fields left at their defaults.
  if (!parent || !user || !system || !start || !virtual_bytes || !resident) return std::nullopt;
  fields.parent = *parent;
  fields.user_ticks = *user;
  fields.system_ticks = *system;
  fields.start_ticks = *start;
  fields.virtual_bytes = *virtual_bytes;
  fields.resident_pages = *resident;
  return fields;
}

std::optional<StatFields> read_stat(pid_t pid, const ProcRoot& root) {
  auto text = read_proc_file(process_path(root, pid, "stat"));
  if (!text) return std::nullopt;
  return parse_stat(*text);
}

std::optional<std::uint64_t> process_start_ticks(pid_t pid, const ProcRoot& root) {
  auto text = read_proc_file(process_path(root, pid, "stat"));
  if (!text) return std::nullopt;
  // Only field 22 is needed here; read it without requiring the other fields to parse.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  auto tokens = split_white_space(rest);
  // Field 22 is tokens[19], so 20 tokens are enough here, where parse_stat needs 22.
  if (tokens.size() < 20) return std::nullopt;
  return parse_decimal<std::uint64_t>(tokens[19]);
}

UidLine parse_uid_line(std::string_view status_text) {
  UidLine line;
  std::size_t at = 0;
  // "<=" lets the loop look at the empty row after a final newline; find then returns npos and the
  // loop ends.
  while (at <= status_text.size()) {
    auto end = status_text.find('\n', at);
    std::string_view row = status_text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (row.starts_with("Uid:")) {
      line.present = true;
      std::vector<std::uint32_t> ids;
      for (auto token : split_white_space(row.substr(4))) {
        auto id = parse_decimal<std::uint32_t>(token);
        // present stays true while ids stays empty, so the caller reports an unusable line as not
        // exclusive instead of missing.
        if (!id) return line;
        ids.push_back(*id);
      }
      line.ids = std::move(ids);
      return line;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return line;
}

Result<ProcessIdentity> verify_owned_process(pid_t pid, const ProcRoot& root) {
  if (pid < 1 || pid == ::getpid()) return fail(kChooseExternal);
  // This first start time must be read before the user ids and the executable. Only then does an
  // equal value at the end tie them to one process.
  auto start = process_start_ticks(pid, root);
  if (!start) return fail(kStartUnreadable);
  auto status = read_proc_file(process_path(root, pid, "status"));
  if (!status) return fail(kUserUnverifiable);
  UidLine uid_line = parse_uid_line(*status);
  if (!uid_line.present) return fail(kUserMissing);
  const std::uint32_t euid = ::geteuid();
  if (!uid_line.ids || uid_line.ids->size() != 4 ||
      !std::all_of(uid_line.ids->begin(), uid_line.ids->end(), [&](std::uint32_t id) { return id == euid; }))
    return fail(kNotExclusive);
  struct stat executable{};
  // stat follows the "exe" link, so the device and inode are those of the program file, not of the
  // link.
  if (::stat(process_path(root, pid, "exe").c_str(), &executable) != 0) return fail(kExecutableUnverifiable);
  auto again = process_start_ticks(pid, root);
  if (!again || *again != *start) return fail(kChangedDuringCapture);
  return ProcessIdentity{*start, static_cast<std::uint64_t>(executable.st_dev),
                         static_cast<std::uint64_t>(executable.st_ino), euid};
}

Result<std::uint64_t> check_process_identity(pid_t pid, const ProcRoot& root) {
  return HALVO_TRY(verify_owned_process(pid, root)).start_ticks;
}

std::vector<pid_t> list_process_ids(const ProcRoot& root) {
  std::vector<pid_t> ids;
  DIR* dir = ::opendir(root.path.c_str());
  if (!dir) return ids;
  while (struct dirent* entry = ::readdir(dir)) {
    auto id = parse_decimal<pid_t>(entry->d_name);
    // pid_t is signed, so "0" and negative names would parse; the test drops them, while names
    // such as "self" already fail to parse. An unreadable root gives an empty list, the same as a
    // root without processes.
    if (id && *id > 0) ids.push_back(*id);
  }
  ::closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace halvo::process_table
