/*
 * Measures how much a folder holds from metadata alone, and prepares two texts for display: a
 * shortened path and the name of the system. The walk keeps a stack of open directory streams and
 * reads the top one; a subfolder is pushed and so finished before its parent goes on. The caller's
 * budget is spent as entries are read, so the order in which sites are observed decides which of
 * them are cut short.
 */
#include "platform/diagnostics/site_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <vector>

#include "foundation/utf8.h"

namespace halvo::diagnostics {

using records::diagnostics::SiteKind;
using records::diagnostics::SiteObservation;

namespace {

bool control_code_point(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Needs a valid sequence of the given length. For C3 A9 the mask is 0xFF >> 3 = 0x1F, which leaves
// 3; then (3 << 6) | 0x29 gives U+00E9.
char32_t decode_at(const unsigned char* p, std::size_t length) {
  if (length == 1) return *p;
  char32_t c = *p & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

// An open directory stream; closing it closes its descriptor.
struct OpenDirectory {
  DIR* stream = nullptr;
  explicit OpenDirectory(DIR* d) : stream(d) {}
  // Empties the source, so the stream is closed once when the stack moves its elements.
  OpenDirectory(OpenDirectory&& other) noexcept : stream(std::exchange(other.stream, nullptr)) {}
  OpenDirectory& operator=(OpenDirectory&&) = delete;
  ~OpenDirectory() {
    if (stream) ::closedir(stream);
  }
};

// A folder opened from its parent without following a link at its name.
DIR* open_below(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* stream = ::fdopendir(fd);
  // The stream owns the descriptor only after fdopendir succeeds; on failure it must be closed
  // here.
  if (!stream) ::close(fd);
  return stream;
}

bool budget_spent(const WalkBudget& budget) {
  return budget.entries_left == 0 || std::chrono::steady_clock::now() > budget.deadline ||
         (budget.cancelled && budget.cancelled->load());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left above a, because testing a + b itself would already have wrapped.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string display_path(std::string_view path, const std::optional<std::string>& home) {
  std::string whole = replace_invalid_utf8(path);
  if (home && !home->empty()) {
    std::string prefix = *home;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (whole == prefix) {
      // The added slash in the next test keeps "/home/anab" from matching the home "/home/ana".
      whole = "~/";
    } else if (whole.starts_with(prefix + "/")) {
      whole = "~/" + whole.substr(prefix.size() + 1);
    }
  }
  std::string kept;
  const auto* p = reinterpret_cast<const unsigned char*>(whole.data());
  const auto* end = p + whole.size();
  std::size_t characters = 0;
  while (p < end && characters < kMaxDisplayPathCharacters) {
    const std::size_t length = *p < 0x80 ? 1 : utf8_sequence_length(p, end);
    // Dropped characters do not count toward the limit, so the loop may read more than 4,096 of
    // them.
    if (!control_code_point(decode_at(p, length))) {
      kept.append(reinterpret_cast<const char*>(p), length);
      ++characters;
    }
    p += length;
  }
  return kept;
}

SiteObservation observe_site(SiteKind kind, std::string_view path, const std::optional<std::string>& home,
                             WalkBudget& budget) {
  SiteObservation site;
  site.kind = kind;
  site.display_path = display_path(path, home);
  if (path.empty() || path.front() != '/') {
    site.unavailable = true;
    return site;
  }
  const std::string own(path);
  struct stat status {};
  if (::fstatat(AT_FDCWD, own.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) site.exists = false;
    else site.unavailable = true;
    return site;
  }
  if (S_ISLNK(status.st_mode)) {
    site.unavailable = true;
    return site;
  }
  // Set before the open, so a plain file or a folder that cannot be opened is reported as existing
  // yet unavailable.
  site.exists = true;
  DIR* root = open_below(AT_FDCWD, own.c_str());
  if (!root) {
    site.unavailable = true;
    return site;
  }
  std::vector<OpenDirectory> stack;
  stack.reserve(kWalkOpenDirectories);
  stack.emplace_back(root);
  std::uint64_t bytes = 0;
  while (!stack.empty()) {
    // Tested before each read: a site reached with no entries left is partial with zero entries,
    // and the decrements below never start from zero.
    if (budget_spent(budget)) {
      site.partial = true;
      break;
    }
    DIR* top = stack.back().stream;
    // readdir returns null both at the end and on an error; a cleared errno tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(top);
    if (!entry) {
      // The end of this folder, or a failed read that ends it early.
      if (errno != 0) {
        --budget.entries_left;
        ++site.entries;
        site.partial = true;
      }
      stack.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    --budget.entries_left;
    ++site.entries;
    struct stat entry_status {};
    if (::fstatat(::dirfd(top), entry->d_name, &entry_status, AT_SYMLINK_NOFOLLOW) != 0) {
      site.partial = true;
      continue;
    }
    if (S_ISREG(entry_status.st_mode)) {
      // Allocated space in 512-byte units, not the file's length, so holes in a sparse file add
      // nothing.
      bytes = saturating_add(bytes, static_cast<std::uint64_t>(entry_status.st_blocks) * 512u);
    } else if (S_ISDIR(entry_status.st_mode)) {
      // The site's own folder takes one of the 32 places. A folder beyond them is counted as an
      // entry but not entered.
      if (stack.size() >= kWalkOpenDirectories) {
        site.partial = true;
        continue;
      }
      DIR* below = open_below(::dirfd(top), entry->d_name);
      if (!below) {
        site.partial = true;
        continue;
      }
      stack.emplace_back(below);
    }
  }
  // Also set after a partial walk, where it is a lower bound; the early returns above leave it
  // unset.
  site.bytes = bytes;
  return site;
}

std::string operating_system_text(std::string_view release_file) {
  std::map<std::string, std::string> fields;
  std::ifstream in{std::string(release_file)};
  std::string line;
  for (int lines = 0; lines < 256 && std::getline(in, line); ++lines) {
    const auto equals = line.find('=');
    if (equals == std::string::npos || line.starts_with("#")) continue;
    // A key that appears twice keeps its last value.
    fields[line.substr(0, equals)] = unquote(line.substr(equals + 1));
  }
  const auto field = [&](const char* key) -> std::optional<std::string> {
    auto found = fields.find(key);
    if (found == fields.end() || found->second.empty()) return std::nullopt;
    return replace_invalid_utf8(found->second);
  };
  const auto name = field("NAME");
  const auto version = field("VERSION_ID");
  std::string text = "Linux";
  if (version) text += " (" + name.value_or("unknown") + " " + *version + ")";
  else if (name) text += " (" + *name + ")";
  return text + " (x86_64)";
}

}  // namespace halvo::diagnostics
