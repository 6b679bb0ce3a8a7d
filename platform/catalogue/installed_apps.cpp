/*
 * Finds the desktop entries in the application folders, accepts those that are shown and can be
 * run, and sends the sorted list to the catalogue writer. Environment values become a folder list
 * in precedence order, the folders are walked, and each candidate is read with a size limit and
 * parsed. The first folder to hold an identifier owns it, even when its entry is then rejected.
 * Each published list takes a number, so an older list that arrives late is dropped and reported
 * as done.
 */
#include "platform/catalogue/installed_apps.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "foundation/unique_fd.h"
#include "foundation/utf8.h"

namespace halvo::catalogue::apps {
namespace {

std::string_view trim_whitespace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(kSpace);
  // Blank text leaves here: substr from npos would throw.
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Counts the runs of characters between slashes, so empty components add nothing: "/usr//share/"
// gives 2.
std::size_t component_count(std::string_view path) {
  std::size_t count = 0;
  bool inside = false;
  for (char c : path) {
    if (c == '/') {
      inside = false;
    } else if (!inside) {
      inside = true;
      ++count;
    }
  }
  return count;
}

// Only a null pointer gives none; a variable set to nothing comes back as an empty string, so
// callers test for that themselves.
std::optional<std::string> non_empty(const char* value) {
  if (!value) return std::nullopt;
  return std::string(value);
}

// One desktop entry file, or none when it is not a regular file once opened.
Result<std::optional<std::string>> read_entry(const std::string& path) {
  // A symbolic link as the last component fails to open, and O_NONBLOCK keeps a FIFO without a
  // writer from blocking the open before the type check below turns it away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return std::optional<std::string>{};
  std::string text;
  char buffer[65536];
  while (text.size() <= kMaxDesktopEntryBytes) {
    // Reads at most one byte past the limit, so 1,048,576 bytes are accepted and a longer file is
    // noticed without reading the rest. `want` stays at least 1, so a read of 0 means end of file.
    std::size_t want = std::min(sizeof buffer, kMaxDesktopEntryBytes + 1 - text.size());
    ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::strerror(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (text.size() > kMaxDesktopEntryBytes) return fail("Application entry is too large: " + path);
  if (!is_valid_utf8(text)) return fail("Application entry is not valid UTF-8: " + path);
  return std::optional<std::string>{std::move(text)};
}

struct DirectoryCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

ApplicationEnvironment ApplicationEnvironment::from_process() {
  ApplicationEnvironment environment{non_empty(std::getenv("HOME")), non_empty(std::getenv("XDG_DATA_HOME")),
                                     non_empty(std::getenv("XDG_DATA_DIRS"))};
  if (!environment.home || environment.home->empty()) {
    environment.home.reset();
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r returns 0 with `found` null when the user has no entry. The strings it gives
    // point into `buffer`, so the folder is copied while that still exists.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
      environment.home = std::string(found->pw_dir);
  }
  return environment;
}

Result<std::vector<std::string>> application_folders(const ApplicationEnvironment& environment) {
  if (!environment.home || environment.home->empty()) return fail("Home directory is unavailable");
  std::vector<std::string> folders;
  std::string data_home;
  if (environment.xdg_data_home && environment.xdg_data_home->starts_with("/"))
    data_home = *environment.xdg_data_home;
  else
    data_home = *environment.home + (environment.home->ends_with("/") ? "" : "/") + ".local/share";
  folders.push_back(data_home + "/applications");
  std::string_view dirs = environment.xdg_data_dirs ? std::string_view(*environment.xdg_data_dirs)
                                                    : std::string_view("/usr/local/share:/usr/share");
  while (true) {
    // Without a colon, substr takes the rest and the loop ends after this entry. Empty and
    // relative entries are skipped, so "/a::b:/c" adds only /a/applications and /c/applications.
    std::size_t colon = dirs.find(':');
    std::string_view entry = dirs.substr(0, colon);
    if (entry.starts_with("/")) folders.push_back(std::string(entry) + "/applications");
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<std::string> accepted_entry_name(std::string_view text) {
  bool in_entry = false, application = false, hidden = false, command = false;
  std::string name;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_whitespace(line);
    if (line.starts_with("[")) {
      // Any other group header ends the entry, so an Exec line in a later group doesn't count.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry || line.starts_with("#")) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    // A repeated Type, Name or Exec replaces the earlier value, while one true Hidden or NoDisplay
    // is final. Keys must match exactly, so "Name[de]" doesn't replace the name.
    if (key == "Type")
      application = value == "Application";
    else if (key == "Name")
      name = std::string(value);
    else if (key == "Hidden" || key == "NoDisplay")
      hidden = hidden || value == "true";
    else if (key == "Exec")
      command = !trim_whitespace(value).empty();
  }
  if (!application || !command || hidden || name.empty()) return std::nullopt;
  return name;
}

Result<std::vector<InstalledApp>> read_installed_applications(const std::vector<std::string>& folders) {
  std::vector<InstalledApp> accepted;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::vector<std::string> stack{folder};
    while (!stack.empty()) {
      std::string current = std::move(stack.back());
      stack.pop_back();
      std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(current.c_str()));
      if (!directory) {
        // A folder that doesn't exist, or was removed since its parent was listed, counts as
        // empty; any other error discards the whole list.
        if (errno == ENOENT) continue;
        return fail(fmt::format("Cannot read installed applications {}: {}", current, std::strerror(errno)));
      }
      for (;;) {
        // readdir returns null both at the end and on failure; only a changed errno tells them
        // apart.
        errno = 0;
        dirent* entry = ::readdir(directory.get());
        if (!entry) {
          if (errno != 0) return fail(std::strerror(errno));
          break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = current + "/" + std::string(name);
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st {};
          if (::fstatat(::dirfd(directory.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(std::strerror(errno));
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
          if (component_count(path) < kMaxFolderComponents) stack.push_back(std::move(path));
          continue;
        }
        if (type != DT_REG || !name.ends_with(".desktop") || name.size() == std::strlen(".desktop")) continue;
        // Under /usr/share/applications, kde/foo.desktop gets the identifier kde-foo.desktop.
        std::string id = path.substr(folder.size() + 1);
        if (!is_valid_utf8(id)) return fail("Application ID is not UTF-8");
        std::replace(id.begin(), id.end(), '/', '-');
        // Claimed before the file is read, so an entry marked Hidden in the user's folder also
        // masks the system's entry with the same identifier.
        if (!seen.insert(id).second) continue;
        if (accepted.size() >= kMaxInstalledApplications)
          return fail(fmt::format("Installed application catalogue exceeds {} entries", kMaxInstalledApplications));
        auto text = HALVO_TRY(read_entry(path));
        if (!text) continue;
        auto accepted_name = accepted_entry_name(*text);
        if (!accepted_name) continue;
        if (!is_valid_utf8(path)) return fail("Application path is not UTF-8");
        accepted.push_back({std::move(id), std::move(*accepted_name), std::move(path)});
      }
    }
  }
  std::sort(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return accepted;
}

Status publish_installed_applications(service::OpenWriter& writer, std::vector<InstalledApp> applications) {
  std::uint64_t generation = writer.applications_generation->load();
  do {
    // A failed exchange reloads `generation`, so the limit is tested again on each pass.
    if (generation == std::numeric_limits<std::uint64_t>::max()) return fail("Application publication generation exhausted");
  } while (!writer.applications_generation->compare_exchange_weak(generation, generation + 1));
  // The exchange leaves the old value here: when the counter goes from 6 to 7, this list becomes
  // 7.
  ++generation;
  if (applications.size() > kMaxInstalledApplications) return fail("Too many application records");
  {
    std::lock_guard lock(*writer.application_publication);
    // Compared and stored under one lock: if list 8 got here first, list 7 stops and returns
    // success.
    if (writer.published_applications->load() > generation) return {};  // a newer list went out
    writer.published_applications->store(generation);
  }
  {
    std::unique_lock lock(writer.names->lock);
    // Raised before sending, since the writer may handle the message before send returns.
    writer.names->apps_pending = true;
  }
  // Sent with no lock held: a full channel waits for the writer, which takes these locks.
  if (!writer.shared.channel->send(PublishApplications{std::move(applications), generation})) {
    std::unique_lock lock(writer.names->lock);
    writer.names->apps_pending = false;
    writer.names->status = "Catalogue worker stopped";
    return fail("Catalogue worker stopped");
  }
  return {};
}

// An error in either of the first two steps returns before a generation is taken, so the list
// published earlier stands.
Status refresh_installed_applications(service::OpenWriter& writer, const ApplicationEnvironment& environment) {
  auto folders = HALVO_TRY(application_folders(environment));
  auto applications = HALVO_TRY(read_installed_applications(folders));
  return publish_installed_applications(writer, std::move(applications));
}

}  // namespace halvo::catalogue::apps
