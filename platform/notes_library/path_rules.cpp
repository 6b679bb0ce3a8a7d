/*
 * Holds the path and name rules that work on text alone, and the few calls that apply them to
 * directories. Paths are compared by component, and descending below a root goes through one
 * descriptor per directory, so a path is not looked up again as a whole. Text checks run before
 * the file system is touched, and a refusal carries an error number only when a system call
 * failed.
 */
#include "platform/notes_library/path_rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "domain/markdown/library_error.h"

namespace halvo::notes_library {
namespace {

// Decodes one UTF-8 character at `i` (advancing it); invalid bytes come back as U+FFFD.
char32_t next_char(std::string_view text, std::size_t& i) {
  auto c = static_cast<unsigned char>(text[i]);
  int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A byte that cannot start a character, or one whose character would run past the end, advances
  // by one, so callers' loops always make progress.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return U'\uFFFD';
  }
  // For "é", C3 A9: the lead byte gives length 2 and value 3, and the loop makes (3 << 6) | 0x29,
  // which is U+00E9.
  char32_t value = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
  for (int k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += static_cast<std::size_t>(length);
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool only_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!is_white_space(next_char(text, i))) return false;
  return true;
}

// Matches the device names Windows reserves, whatever the case or extension: "con .txt" is cut at
// the first dot, loses its space and becomes "CON".
bool reserved_stem(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  // Exactly one digit from 1 to 9 may follow, so "COM1" is reserved and "COM10" is not. The
  // superscript digits take more than one byte and are compared as strings.
  std::string_view digit = std::string_view(stem).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
         digit == "\u00B3";
}

std::unexpected<ChainRefusal> refuse(int os_error = 0) {
  return std::unexpected(ChainRefusal{std::string(kEntryChanged), os_error});
}

// The non-empty components of a path split at "/".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

std::string_view scan_error_text(std::uint8_t code) {
  if (code == 5) return kRootListRefused;
  if (code == 6) return kScanSuperseded;
  return markdown::message(static_cast<markdown::MarkdownLibraryError>(code));
}

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || only_white_space(name)) return false;
  // A leading dot would make the entry hidden, and Windows drops trailing dots and spaces from
  // names.
  if (name.front() == '.' || name.back() == '.' || name.back() == ' ') return false;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = next_char(name, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    // The slash is in this list, so an accepted name is a single path component.
    if (std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) return false;
  }
  if (name == "." || name == "..") return false;
  return !reserved_stem(name);
}

std::expected<DirectoryChain, ChainRefusal> open_directory_chain(std::string_view path, std::string_view root_path,
                                                                 int root_fd) {
  auto parts = components(path);
  auto root = components(root_path);
  // Also true when both paths are relative; what matters is that they are of the same kind.
  const bool both_absolute = path.starts_with('/') == root_path.starts_with('/');
  if (!both_absolute || parts.size() < root.size()) return refuse();
  for (std::size_t i = 0; i < root.size(); ++i)
    if (parts[i] != root[i]) return refuse();
  // What remains lies below the root: "/n/a/b" under "/n" leaves "a" and "b". The root itself
  // leaves nothing, and deepest() then returns `root_fd`.
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root.size()));
  // Every component is checked before the first directory is opened.
  for (auto part : parts)
    if (part == "." || part == "..") return refuse();
  DirectoryChain chain;
  for (auto part : parts) {
    std::string name(part);
    // O_NOFOLLOW guards only the last component of a path, which is why each directory is opened
    // by itself, relative to the one before.
    int fd = ::openat(chain.deepest(root_fd), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is read before the chain is destroyed, so closing its descriptors cannot change the
    // number reported.
    if (fd < 0) return refuse(errno);  // the chain's descriptors close as it goes
    chain.directories.emplace_back(fd);
  }
  return chain;
}

Status make_folder(int directory, std::string_view name) {
  // c_str() would end at the NUL, and "a\0b" would create a folder named "a".
  if (name.find('\0') != std::string_view::npos) return fail(std::strerror(EINVAL));
  std::string text(name);
  if (::mkdirat(directory, text.c_str(), 0700) != 0) return fail(std::strerror(errno));
  return {};
}

bool scan_incomplete(const ScanReportMarks& report) {
  if (report.stop_flags[1] || report.stop_flags[2] || report.stop_flags[3]) return true;
  for (const auto& problem : report.entry_problems)
    if (problem) return true;
  // Kinds 10 to 12 are Changed, Unreadable and Metadata. Entries skipped for other kinds, such as
  // Hidden, leave the report complete, and so does a count of zero.
  for (std::uint8_t kind : kIncompleteSkipKinds)
    if (auto found = report.skip_counts.find(kind); found != report.skip_counts.end() && found->second != 0) return true;
  return false;
}

// The parts are views into `path`, which must outlive them. A leading slash leaves no trace, so
// "/a//b/" and "a/b" both give "a" and "b"; "." and ".." are kept as they are.
std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    // npos + 1 wraps to 0, so without this break the last component would be taken again forever.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string join_path(std::string_view folder, std::string_view name) {
  // An empty folder also gets the slash, so the result is then "/name".
  std::string out(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace halvo::notes_library
