/*
 * Turns desktop files and note folders into launcher rows, launches applications and reads
 * templates. For applications, scan takes the order from read_recency, the names from
 * parse_desktop_entry and the icons from resolve_icon. launch_application rewrites the same stored
 * list, a JSON array of paths, so a launch changes the order of the next scan. Scanning skips
 * whatever it cannot read, while launching and template reading return the error text. No state is
 * kept in memory between calls.
 */
#include "ui/launcher_preview/discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"
#include "platform/accounts/credential_store.h"

namespace halvo::launcher_preview {

namespace fs = std::filesystem;

namespace {

// Opened without blocking, so a named pipe or a device under a desktop-file name cannot hold the
// scan; only a regular file of at most `limit` bytes is read, and at most one byte more.
std::optional<std::string> read_small_regular_file(const fs::path& path, std::size_t limit) {
  // The checks below use this descriptor and not the path, so they describe the very file that is
  // read even if the name is replaced meanwhile.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
    return std::nullopt;
  // The spare byte reveals a file that grew after fstat: with a limit of 65536 the buffer holds
  // 65537, and filling it makes `got` exceed the limit.
  std::string bytes(limit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// Follows symbolic links, so a link to a regular file counts. A missing or unreachable path is
// simply false.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The root locale keeps the result, and so the sort order, independent of the user's language;
// Turkish rules would lower "I" differently.
std::string full_lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

struct ApplicationEntry {
  std::string name;
  std::string path;
  std::optional<std::string> icon;
};

std::vector<LauncherPreviewItem> scan_applications(const fs::path& state_root, const DiscoveryRoots& roots) {
  const std::vector<std::string> recency = read_recency(state_root);
  std::set<std::string> seen;
  std::vector<ApplicationEntry> entries;
  for (const fs::path& dir : roots.application_dirs) {
    // A folder that cannot be opened sets `ec` and yields no entries, and a failing increment ends
    // that folder's loop. The other folders are still scanned.
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    std::size_t taken = 0;
    for (; !ec && it != fs::directory_iterator() && taken < kMaxEntriesPerDirectory; it.increment(ec)) {
      // Counts every directory entry, not just desktop files, so the cap bounds the work done per
      // folder.
      ++taken;
      const fs::path path = it->path();
      if (path.extension() != ".desktop") continue;
      // The file name is the identity: the first folder's file hides later ones of that name,
      // even when it is unreadable, too large or hidden itself.
      if (!seen.insert(path.filename().string()).second) continue;
      auto text = read_small_regular_file(path, kMaxDesktopFileBytes);
      if (!text || !is_valid_utf8(*text)) continue;
      auto entry = parse_desktop_entry(*text);
      if (!entry) continue;
      ApplicationEntry application{std::move(entry->name), path.string(), std::nullopt};
      // An icon that cannot be resolved leaves the row without one; the application is still
      // listed.
      if (entry->icon_value) application.icon = resolve_icon(*entry->icon_value, roots);
      entries.push_back(std::move(application));
    }
  }
  // Recency position first (unlisted after all listed), then the fully lower-cased name bytewise.
  struct Keyed {
    // Index in the recency list, or the list's length when absent: with three recent paths the
    // listed ones get 0 to 2 and all others get 3.
    std::size_t recent;
    std::string lower;
    ApplicationEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& entry : entries) {
    const auto at = std::find(recency.begin(), recency.end(), entry.path);
    // Braced initialisers run left to right, so the name is lower-cased before the entry is moved
    // from. Keep the fields in this order.
    keyed.push_back({static_cast<std::size_t>(at - recency.begin()), full_lower(entry.name), std::move(entry)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.recent != b.recent) return a.recent < b.recent;
    return a.lower < b.lower;
  });
  // Cut only after sorting, so the rows dropped are the last in order and recent applications
  // stay.
  if (keyed.size() > kMaxApplicationRows) keyed.resize(kMaxApplicationRows);
  std::vector<LauncherPreviewItem> rows;
  rows.reserve(keyed.size());
  for (auto& k : keyed)
    rows.push_back({std::move(k.entry.name), "", std::move(k.entry.icon), Application{std::move(k.entry.path)}, false});
  return rows;
}

// Lists note files newest first. `templates` does not affect the search; it is only copied into
// each row.
std::vector<LauncherPreviewItem> scan_notes(const std::vector<fs::path>& folders, bool templates) {
  struct Found {
    fs::path path;
    std::optional<fs::file_time_type> modified;
  };
  std::vector<Found> found;
  // A folder given twice yields its files once. Paths are compared as spelled, so a file reached
  // under two different paths appears twice.
  std::set<fs::path> taken_paths;
  for (std::size_t f = 0; f < folders.size() && f < kMaxNoteFolders; ++f) {
    std::error_code ec;
    fs::directory_iterator it(folders[f], ec);
    std::size_t taken = 0;
    for (; !ec && it != fs::directory_iterator() && taken < kMaxEntriesPerDirectory; it.increment(ec)) {
      ++taken;
      const fs::path path = it->path();
      const auto extension = path.extension();
      if (extension != ".md" && extension != ".markdown" && extension != ".txt") continue;
      if (!regular_file(path.string()) || !taken_paths.insert(path).second) continue;
      // Kept apart from `ec`, which the loop condition tests: a file whose time cannot be read
      // must not end the scan of its folder.
      std::error_code time_error;
      const auto modified = fs::last_write_time(path, time_error);
      found.push_back({path, time_error ? std::nullopt : std::optional(modified)});
    }
  }
  // Files without a time go last and compare equal to each other, which keeps the ordering
  // consistent for the sort.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.modified && b.modified) return *a.modified > *b.modified;
    return a.modified.has_value() && !b.modified.has_value();
  });
  if (found.size() > kMaxNoteRows) found.resize(kMaxNoteRows);
  std::vector<LauncherPreviewItem> rows;
  rows.reserve(found.size());
  // The shown name and path have invalid UTF-8 replaced, while NoteFile keeps the raw path so that
  // it still names the file on disk. A file "plan.v2.md" is shown as "plan.v2".
  for (auto& file : found)
    rows.push_back({replace_invalid_utf8(file.path.stem().string()), replace_invalid_utf8(file.path.string()), std::nullopt,
                    NoteFile{file.path.string()}, templates});
  return rows;
}

// All or nothing: a single element that is not a string rejects the whole list. An empty array is
// a valid, empty list.
std::optional<std::vector<std::string>> decode_recency(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& element : value->as_array()) {
    if (!element.is_string()) return std::nullopt;
    paths.push_back(element.as_string());
  }
  return paths;
}

}  // namespace

// The order matters: scan_applications keeps the first file of each name, so a desktop file in the
// user's folder replaces the system one.
DiscoveryRoots DiscoveryRoots::system() {
  DiscoveryRoots roots;
  if (const char* home = std::getenv("HOME")) roots.application_dirs.push_back(fs::path(home) / ".local/share/applications");
  roots.application_dirs.emplace_back("/usr/share/applications");
  roots.application_dirs.emplace_back("/usr/local/share/applications");
  return roots;
}

// Reads line by line. A repeated key overwrites the earlier value, but one Hidden=true or
// NoDisplay=true excludes the entry for good. Keys must match exactly, so a translated "Name[de]="
// is ignored.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  bool main_section = false, application = false, excluded = false;
  std::optional<std::string> name;
  std::optional<std::string> icon;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline has `end` at npos; the rest is then emptied, which ends the
    // loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Any other section header switches reading off, so the Name and Icon of an action section
    // cannot overwrite those of the entry itself.
    if (line.starts_with('[')) {
      main_section = line == "[Desktop Entry]";
      continue;
    }
    if (!main_section) continue;
    // Values are taken as written: neither unescaped nor trimmed.
    if (line.starts_with("Name=")) name = std::string(line.substr(5));
    else if (line.starts_with("Icon=")) icon = std::string(line.substr(5));
    else if (line == "Hidden=true" || line == "NoDisplay=true") excluded = true;
    else if (line == "Type=Application") application = true;
  }
  if (!application || excluded || !name) return std::nullopt;
  return DesktopEntry{std::move(*name), std::move(icon)};
}

std::optional<std::string> resolve_icon(std::string_view value, const DiscoveryRoots& roots) {
  if (value.starts_with('/')) {
    std::string path(value);
    if (regular_file(path)) return path;
    return std::nullopt;
  }
  // The value is pasted into file paths below, where a slash or ".." could lead out of the icon
  // folders.
  if (value.find('/') != std::string_view::npos || value.find("..") != std::string_view::npos) return std::nullopt;
  static constexpr std::string_view kThemes[] = {"hicolor", "Adwaita", "Papirus"};
  static constexpr std::string_view kSizes[] = {"64x64", "48x48", "scalable", "32x32"};
  static constexpr std::string_view kExtensions[] = {"png", "svg"};
  const std::string base = roots.icons.string();
  // Theme outranks size and size outranks extension. "editor" is tried as
  // hicolor/64x64/apps/editor.png, then as .svg, then in 48x48, and all of hicolor comes before
  // Adwaita. After these 24 candidates only the pixmap folder remains.
  for (auto theme : kThemes)
    for (auto size : kSizes)
      for (auto extension : kExtensions) {
        std::string path = base;
        path.append("/").append(theme).append("/").append(size).append("/apps/").append(value).append(".").append(extension);
        if (regular_file(path)) return path;
      }
  std::string pixmap = roots.pixmaps.string();
  pixmap.append("/").append(value).append(".png");
  if (regular_file(pixmap)) return pixmap;
  return std::nullopt;
}

std::vector<std::string> read_recency(const fs::path& state_root) {
  auto store = PrivateCredentialStore::open((state_root / kRecencyStore).string());
  if (!store) return {};
  auto value = (*store)->get(kRecencyKey);
  // The outer test is a failed read, the inner one a key with no value; both mean no recency.
  if (!value || !*value) return {};
  return decode_recency((*value)->view()).value_or(std::vector<std::string>{});
}

std::vector<LauncherPreviewItem> scan(const fs::path& state_root, LauncherPreviewMode mode,
                                      const std::vector<fs::path>& folders, std::vector<LauncherPreviewItem> prepared,
                                      const DiscoveryRoots& roots) {
  switch (mode) {
    case LauncherPreviewMode::Applications: return scan_applications(state_root, roots);
    case LauncherPreviewMode::TemplateFiles: return scan_notes(folders, true);
    case LauncherPreviewMode::NoteFiles: return scan_notes(folders, false);
    default: return prepared;
  }
}

std::expected<void, std::string> launch_application(const fs::path& state_root, const std::string& desktop_path) {
  ChildSpec launch;
  launch.program = "gio";
  launch.args = {"launch", desktop_path};
  auto child = spawn_child(launch);
  if (!child) return std::unexpected(child.error().message);
  // gio returns once the desktop started the application; it is waited for as long as it takes.
  std::optional<ChildExit> exit;
  // An empty result means gio is still running after the hour, so the wait starts again. The
  // calling thread is blocked throughout.
  while (!exit) {
    auto waited = wait_child(child->pid, std::chrono::hours(1));
    if (!waited) return std::unexpected(waited.error().message);
    exit = *waited;
  }
  if (!exit->success()) return std::unexpected(std::string(kLaunchFailed));

  // The application has started by now, so an error from here on means only that the recency list
  // was not updated.
  auto store = PrivateCredentialStore::open((state_root / kRecencyStore).string());
  if (!store) return std::unexpected(store.error().message);
  auto stored = (*store)->get(kRecencyKey);
  if (!stored) return std::unexpected(stored.error().message);
  std::vector<std::string> paths;
  // A stored list that does not decode is replaced by a fresh one, whereas a failed read returned
  // above without writing.
  if (*stored) paths = decode_recency((*stored)->view()).value_or(std::vector<std::string>{});
  // Removing before inserting keeps the path unique: launching c with [a, b, c] stored gives [c,
  // a, b]. At the cap of 128, a new path pushes out the oldest.
  std::erase(paths, desktop_path);
  paths.insert(paths.begin(), replace_invalid_utf8(desktop_path));
  if (paths.size() > kMaxRecentApplications) paths.resize(kMaxRecentApplications);
  json::Value::Array array;
  array.reserve(paths.size());
  for (auto& path : paths) array.emplace_back(std::move(path));
  auto encoded = json::write(json::Value(std::move(array)));
  if (!encoded) return std::unexpected(encoded.error().message);
  if (auto put = (*store)->put(kRecencyKey, *encoded); !put) return std::unexpected(put.error().message);
  return {};
}

std::expected<std::string, std::string> read_template(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(std::string(std::strerror(errno)));
  struct stat first {};
  if (::fstat(fd.get(), &first) != 0) return std::unexpected(std::string(std::strerror(errno)));
  // Files that are not regular and files that are too large share one message.
  if (!S_ISREG(first.st_mode) || static_cast<std::uint64_t>(first.st_size) > kMaxTemplateBytes)
    return std::unexpected(std::string(kTemplateTooLarge));
  std::string bytes(kMaxTemplateBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the unused zero bytes of the buffer before the text is validated and returned.
  bytes.resize(got);
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  struct stat second {};
  // Compares size and modification time, to the nanosecond, with the values from before the read.
  // A difference rejects the text, as it could mix old and new content.
  if (::fstat(fd.get(), &second) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (got > kMaxTemplateBytes || second.st_size != first.st_size || second.st_mtim.tv_sec != first.st_mtim.tv_sec ||
      second.st_mtim.tv_nsec != first.st_mtim.tv_nsec)
    return std::unexpected(std::string(kTemplateChanged));
  return bytes;
}

}  // namespace halvo::launcher_preview
