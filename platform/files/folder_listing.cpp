#include "platform/files/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <numeric>

#include <utf8proc.h>

#include "platform/files/file_error.h"
#include "platform/files/search_folding.h"

namespace halvo::files {
namespace listing_detail {

// Whole milliseconds of a file time, saturated, negative before the epoch.
std::optional<std::int64_t> listing_millis(const struct timespec& t) {
  if (t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const bool before = t.tv_sec < 0;
  // The absolute distance from the epoch: seconds back plus the nanoseconds' remainder.
  unsigned __int128 nanos;
  if (!before) {
    nanos = static_cast<unsigned __int128>(t.tv_sec) * 1'000'000'000u + static_cast<unsigned>(t.tv_nsec);
  } else {
    const unsigned __int128 back = static_cast<unsigned __int128>(-(t.tv_sec + 1)) + 1;
    nanos = back * 1'000'000'000u - static_cast<unsigned>(t.tv_nsec);
  }
  const unsigned __int128 millis = nanos / 1'000'000u;
  const std::int64_t value = millis > static_cast<unsigned __int128>(kMax) ? kMax : static_cast<std::int64_t>(millis);
  return before ? -value : value;
}

bool listing_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char listing_ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Step 3 of the order on names already lowered where needed.
std::strong_ordering natural_text_order(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (listing_is_digit(ca) && listing_is_digit(cb)) {
      std::size_t ea = i, eb = j;
      while (ea < a.size() && listing_is_digit(static_cast<unsigned char>(a[ea]))) ++ea;
      while (eb < b.size() && listing_is_digit(static_cast<unsigned char>(b[eb]))) ++eb;
      std::size_t sa = i, sb = j;
      while (sa < ea && a[sa] == '0') ++sa;
      while (sb < eb && b[sb] == '0') ++sb;
      const std::string_view ra = a.substr(sa, ea - sa), rb = b.substr(sb, eb - sb);
      if (ra.size() != rb.size()) return ra.size() <=> rb.size();
      if (auto c = ra.compare(rb); c != 0) return c <=> 0;
      i = ea;
      j = eb;
      continue;
    }
    const unsigned char la = listing_ascii_lower(ca), lb = listing_ascii_lower(cb);
    if (la != lb) return la <=> lb;
    ++i;
    ++j;
  }
  return (a.size() - i) == 0 && (b.size() - j) == 0 ? std::strong_ordering::equal
         : (a.size() - i) == 0                       ? std::strong_ordering::less
                                                     : std::strong_ordering::greater;
}

std::strong_ordering byte_order(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Steps 1 and 2: folders first, then the key.
std::strong_ordering key_order(const FolderEntry& a, const FolderEntry& b, SortKey key) {
  if (a.is_dir != b.is_dir) return a.is_dir ? std::strong_ordering::less : std::strong_ordering::greater;
  if (key == kSortByModified) {
    if (a.modified && b.modified && *a.modified != *b.modified)
      return *a.modified > *b.modified ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a.modified.has_value() != b.modified.has_value())
      return a.modified ? std::strong_ordering::less : std::strong_ordering::greater;
  } else if (key == kSortBySize && !a.is_dir && !b.is_dir && a.size != b.size) {
    return a.size > b.size ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return std::strong_ordering::equal;
}

std::string comparable_name(const std::string& name) { return is_ascii(name) ? name : full_lowercase(name); }

void sort_entries(std::vector<FolderEntry>& entries, SortKey key) {
  // The lowered names are computed once per entry, not once per comparison.
  std::vector<std::string> lowered;
  lowered.reserve(entries.size());
  for (const auto& e : entries) lowered.push_back(comparable_name(e.name));
  std::vector<std::size_t> positions(entries.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::sort(positions.begin(), positions.end(), [&](std::size_t x, std::size_t y) {
    const auto& a = entries[x];
    const auto& b = entries[y];
    if (auto c = key_order(a, b, key); c != 0) return c < 0;
    if (auto c = natural_text_order(lowered[x], lowered[y]); c != 0) return c < 0;
    return byte_order(a.name, b.name) < 0;
  });
  std::vector<FolderEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t p : positions) sorted.push_back(std::move(entries[p]));
  entries = std::move(sorted);
}

std::string listing_error_text(int error_number) { return system_error(error_number).message; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Reads the folder; a failure is the system's text.
std::variant<std::vector<FolderEntry>, std::string> read_folder(const ListingJob& job) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(job.folder.c_str()));
  if (!dir) return listing_error_text(errno);
  const int fd = ::dirfd(dir.get());
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) return listing_error_text(errno);
      break;
    }
    const std::string_view raw(d->d_name);
    if (raw == "." || raw == "..") continue;
    std::string name = lossy_utf8(raw);
    if (!job.show_hidden && name.starts_with('.')) continue;
    struct stat own {};
    if (::fstatat(fd, d->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed between the read and the look
      return listing_error_text(errno);
    }
    FolderEntry entry;
    entry.is_symlink = S_ISLNK(own.st_mode);
    struct stat meta = own;
    if (entry.is_symlink) {
      struct stat target {};
      // A dangling or looping link keeps its own metadata.
      if (::fstatat(fd, d->d_name, &target, 0) == 0) meta = target;
    }
    entry.is_dir = S_ISDIR(meta.st_mode);
    entry.size = static_cast<std::uint64_t>(meta.st_size);
    entry.modified = listing_millis(meta.st_mtim);
    entry.path = join_folder_path(job.folder, raw);
    entry.name = std::move(name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace listing_detail

using namespace listing_detail;

std::string join_folder_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  const auto size = static_cast<utf8proc_ssize_t>(bytes.size());
  utf8proc_ssize_t at = 0;
  while (at < size) {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t step = utf8proc_iterate(p + at, size - at, &code);
    if (step <= 0) {
      out += "\xEF\xBF\xBD";
      at += 1;
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(step)));
      at += step;
    }
  }
  return out;
}

std::strong_ordering natural_name_order(const FolderEntry& a, const FolderEntry& b, SortKey key) {
  if (auto c = key_order(a, b, key); c != 0) return c;
  if (auto c = natural_text_order(comparable_name(a.name), comparable_name(b.name)); c != 0) return c;
  return byte_order(a.name, b.name);
}

ListingOutcome list_folder(const ListingJob& job) {
  std::vector<FolderEntry> entries;
  if (job.existing) {
    entries = *job.existing;
  } else {
    auto read = read_folder(job);
    if (auto* failure = std::get_if<std::string>(&read)) return std::move(*failure);
    entries = std::move(std::get<std::vector<FolderEntry>>(read));
  }
  sort_entries(entries, job.sort_key);
  ListedFolder listed;
  auto keys = std::make_shared<std::vector<std::string>>();
  auto order = std::make_shared<std::vector<std::size_t>>(entries.size());
  keys->reserve(entries.size());
  listed.path_index.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys->push_back(fold_search_key(entries[i].name));
    (*order)[i] = i;
    listed.path_index.emplace(entries[i].path, i);
  }
  listed.rows = std::make_shared<const std::vector<FolderEntry>>(std::move(entries));
  listed.search_keys = std::move(keys);
  listed.order = std::move(order);
  return listed;
}

}  // namespace halvo::files
