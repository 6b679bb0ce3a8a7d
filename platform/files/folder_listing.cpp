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
#include <system_error>
#include <thread>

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

std::string comparable_name(const std::string& name) { return is_ascii(name) ? name : full_lowercase(name); }

// What the order reads of one entry, side by side in one array: the sort moves these small
// records, not the entries, and an ASCII name is compared where it lies (no lowered copy).
struct SortRecord {
  std::string_view compared;  // the name, lowered when it is not ASCII
  std::string_view name;
  std::optional<std::int64_t> modified;
  std::uint64_t size;
  std::size_t position;
  bool is_dir;
};

// Folders first, then the key, then the natural order of the names, then their bytes.
std::strong_ordering record_order(const SortRecord& a, const SortRecord& b, SortKey key) {
  if (a.is_dir != b.is_dir) return a.is_dir ? std::strong_ordering::less : std::strong_ordering::greater;
  if (key == kSortByModified) {
    if (a.modified && b.modified && *a.modified != *b.modified)
      return *a.modified > *b.modified ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a.modified.has_value() != b.modified.has_value())
      return a.modified ? std::strong_ordering::less : std::strong_ordering::greater;
  } else if (key == kSortBySize && !a.is_dir && !b.is_dir && a.size != b.size) {
    return a.size > b.size ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (auto c = natural_text_order(a.compared, b.compared); c != 0) return c;
  return byte_order(a.name, b.name);
}

SortRecord record_of(const FolderEntry& e, std::string_view compared, std::size_t position) {
  return {compared, e.name, e.modified, e.size, position, e.is_dir};
}

void sort_entries(std::vector<FolderEntry>& entries, SortKey key) {
  // Lowered names only for the names that need them, made once per entry.
  std::size_t unusual = 0;
  for (const auto& e : entries) unusual += is_ascii(e.name) ? 0 : 1;
  std::vector<std::string> lowered;
  lowered.reserve(unusual);  // never grows below: the views into it stay valid
  std::vector<SortRecord> records;
  records.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::string_view compared = e.name;
    if (!is_ascii(e.name)) compared = lowered.emplace_back(full_lowercase(e.name));
    records.push_back(record_of(e, compared, i));
  }
  std::sort(records.begin(), records.end(),
            [key](const SortRecord& a, const SortRecord& b) { return record_order(a, b, key) < 0; });
  std::vector<FolderEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& r : records) sorted.push_back(std::move(entries[r.position]));
  entries = std::move(sorted);
}

std::string listing_error_text(int error_number) { return system_error(error_number).message; }

// One entry's metadata, read without following links and then through a link. None when the
// entry is gone since the directory read; an error number for any other failure.
struct LookedUp {
  std::optional<FolderEntry> entry;
  int error = 0;
};

LookedUp look_up(int fd, const char* raw_name, std::string name, const std::string& folder) {
  struct stat own {};
  if (::fstatat(fd, raw_name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};  // removed between the read and the look
    return {.entry = std::nullopt, .error = errno};
  }
  FolderEntry entry;
  entry.is_symlink = S_ISLNK(own.st_mode);
  struct stat meta = own;
  if (entry.is_symlink) {
    struct stat target {};
    // A dangling or looping link keeps its own metadata.
    if (::fstatat(fd, raw_name, &target, 0) == 0) meta = target;
  }
  entry.is_dir = S_ISDIR(meta.st_mode);
  entry.size = static_cast<std::uint64_t>(meta.st_size);
  entry.modified = listing_millis(meta.st_mtim);
  entry.path = join_folder_path(folder, raw_name);
  entry.name = std::move(name);
  return {.entry = std::move(entry), .error = 0};
}

// The metadata reads dominate a large folder's listing (one or two system calls per entry, a
// few microseconds each), so a large folder has them made by a few threads at once over parts
// of the names.
constexpr std::size_t kEntriesPerLookupThread = 4096;
constexpr unsigned kLookupThreadLimit = 4;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Reads the folder; a failure is the system's text.
std::variant<std::vector<FolderEntry>, std::string> read_folder(const ListingJob& job) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(job.folder.c_str()));
  if (!dir) return listing_error_text(errno);
  const int fd = ::dirfd(dir.get());
  // The names first, in the order the file system returns them.
  std::vector<std::string> raw_names;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) return listing_error_text(errno);
      break;
    }
    const std::string_view raw(d->d_name);
    if (raw == "." || raw == "..") continue;
    // Hidden names start with "." in their bytes as in their decoded text.
    if (!job.show_hidden && raw.starts_with('.')) continue;
    raw_names.emplace_back(raw);
  }
  std::vector<LookedUp> looked(raw_names.size());
  const auto look_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      looked[i] = look_up(fd, raw_names[i].c_str(), lossy_utf8(raw_names[i]), job.folder);
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(
      {std::size_t{kLookupThreadLimit}, std::size_t{hardware}, raw_names.size() / kEntriesPerLookupThread + 1});
  if (threads <= 1) {
    look_range(0, raw_names.size());
  } else {
    const std::size_t share = (raw_names.size() + threads - 1) / threads;
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      const std::size_t from = std::min(raw_names.size(), t * share);
      const std::size_t to = std::min(raw_names.size(), from + share);
      try {
        helpers.emplace_back(look_range, from, to);
      } catch (const std::system_error&) {
        look_range(from, to);  // no thread to be had: this one reads that part too
      }
    }
    look_range(0, std::min(raw_names.size(), share));
    for (auto& helper : helpers) helper.join();
  }
  std::vector<FolderEntry> entries;
  entries.reserve(looked.size());
  // The first failure in directory order fails the listing, as a single reader would have.
  for (auto& l : looked) {
    if (l.error != 0) return listing_error_text(l.error);
    if (l.entry) entries.push_back(std::move(*l.entry));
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
  const std::string la = comparable_name(a.name), lb = comparable_name(b.name);
  return record_order(record_of(a, la, 0), record_of(b, lb, 0), key);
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
