/*
 * Keeps plugins as one JSON file per identifier in the workspace's Plugins/Local folder. A save
 * encodes and decodes the caller's plugin, normalises it, writes it to a temporary file under the
 * store lock, renames that into place and then lists the folder again to confirm the result.
 * Listing opens the folder one path component at a time, picks file names that are identifiers,
 * and decodes and normalises each file, collecting the unreadable ones as messages. The functions
 * ending in `_unlocked` expect the lock to be held already, and the lock must not be taken twice
 * by one thread.
 */
#include "plugins/local_plugins.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "foundation/private_file.h"
#include "foundation/url/url.h"
#include "foundation/utf8.h"

namespace halvo::plugins {
namespace {

constexpr std::string_view kBusy = "Plugin storage is busy.";
constexpr std::string_view kSuffix = ".json";
constexpr std::size_t kNameChunkBytes = 256;
// The terminating NUL must lie within this many bytes. A name is read as 256 bytes and then at
// most 6 more.
constexpr std::size_t kMaxNameExamined = 262;

StoreSystemCalls default_calls() { return {&::fsync, &::renameat}; }
// Only the flushes and the rename of a save go through this table, so a test can make those steps
// fail. The other system calls are made directly.
StoreSystemCalls g_calls = default_calls();

// The store lock, which breaks when an operation ends abnormally while holding it.
std::mutex g_store_mutex;
bool g_store_broken = false;

// Runs one operation at a time. An ordinary error result passes through unchanged, but an
// exception sets the broken flag, which nothing here resets, so later operations are refused with
// the busy message. `std::mutex` is not recursive: an operation that calls back into this function
// would block on itself.
template <class F>
auto with_store_lock(F&& operation) -> decltype(operation()) {
  std::lock_guard lock(g_store_mutex);
  if (g_store_broken) return fail(std::string(kBusy));
  try {
    return operation();
  } catch (...) {
    g_store_broken = true;
    return fail(std::string(kBusy));
  }
}

// Path components of an absolute path: repeated separators and "." dropped.
std::vector<std::string_view> path_components(std::string_view path) {
  // For "/a//./b/" the result is "a" and "b". The views point into `path`, which must outlive
  // them. ".." is kept here, and the caller refuses it.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = end + 1;
  }
  return out;
}

// A bounded copy of a NUL-terminated name that reports bad memory instead of faulting.
bool check_read_range(const void* address, std::size_t length) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  // Rejects a range that wraps past the top of the address space: a start 1 below the maximum with
  // length 6 wraps to 4, which is not above the start. This is arithmetic only and does not show
  // that the memory is mapped.
  return address != nullptr && length > 0 && start + length > start;
}

std::optional<std::string> copy_entry_name(const char* source) {
  std::string out;
  std::size_t chunk = kNameChunkBytes;
  while (out.size() < kMaxNameExamined) {
    std::size_t want = std::min(chunk, kMaxNameExamined - out.size());
    const char* from = source + out.size();
    if (!check_read_range(from, want)) return std::nullopt;
    char buffer[kNameChunkBytes];
    iovec local{buffer, want};
    iovec remote{const_cast<char*>(from), want};
    // The kernel does the copy, so an unmapped page gives a short count or an error instead of a
    // crash.
    ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    if (n != static_cast<ssize_t>(want)) {
      // Halving the chunk finds the readable part. With 200 readable bytes, 256 fails and 128
      // succeeds, then 128 fails and 64 succeeds, then 64, 32 and 16 fail and 8 succeeds. A name
      // that ends earlier returns before the unreadable part matters. Failure at a single byte
      // means the name cannot be read.
      if (chunk == 1) return std::nullopt;
      chunk /= 2;
      continue;
    }
    const void* zero = std::memchr(buffer, 0, want);
    if (zero) {
      out.append(buffer, static_cast<const char*>(zero) - buffer);
      return out;
    }
    out.append(buffer, want);
  }
  return std::nullopt;
}

// Builds the key for sorting by name. ICU works on UTF-16, so the text is converted, lowered and
// converted back. If any step fails the original text is returned, so the plugin is still listed,
// sorted by its unchanged name.
std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), &status);
  // The first call only measures the length, and a buffer overflow status is its normal outcome.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), units, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  int32_t lower_units = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), units, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit needs at most three bytes in UTF-8, so this buffer holds the whole result. It
  // is cut to the real length at the end.
  std::string out(static_cast<std::size_t>(lower_units) * 3 + 1, '\0');
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &bytes, lower.data(), lower_units, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

// The file of `id` that could not be read, named in the sentence the user sees.
std::string damaged_file(std::string_view id, std::string_view message) {
  return fmt::format("Skipped damaged plugin file {}{}: {}", id, kSuffix, message);
}

// Every file that reads, and a sentence for each one that does not: one damaged file is left
// on disk as it is and must not hide the others.
LocalPlugins read_all_unlocked(int folder, const std::vector<std::string>& ids) {
  LocalPlugins read;
  read.plugins.reserve(ids.size());
  for (const auto& id : ids) {
    auto plugin = read_local_plugin(folder, id);
    if (plugin)
      read.plugins.push_back(std::move(*plugin));
    else
      read.damaged.push_back(damaged_file(id, plugin.error().message));
  }
  return read;
}

Result<LocalPlugins> list_unlocked(std::string_view workspace) {
  UniqueFd folder = HALVO_TRY(open_plugin_directory(workspace));
  std::vector<std::string> ids = HALVO_TRY(list_plugin_files(folder.get()));
  LocalPlugins read = read_all_unlocked(folder.get(), ids);
  std::vector<Plugin>& plugins = read.plugins;
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(plugins.size());
  // Each key carries the index of its plugin, so lowering is done once per name and not in each
  // comparison. "Beta" at 0 and "alpha" at 1 give the order 1, 0, whereas plain byte order would
  // put "Beta" first.
  for (std::size_t i = 0; i < plugins.size(); ++i) keys.emplace_back(lower_case(plugins[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // Equal names fall back to the identifier, which keeps the order independent of how the
    // directory returns its entries.
    return plugins[a.second].id < plugins[b.second].id;
  });
  std::vector<Plugin> sorted;
  sorted.reserve(plugins.size());
  // Plugins are moved out only after the sort, because the comparison reads their ids.
  for (const auto& key : keys) sorted.push_back(std::move(plugins[key.second]));
  read.plugins = std::move(sorted);
  return read;
}

// Writes the normalised plugin under its id; the folder is open and the lock held.
Result<Plugin> store_unlocked(std::string_view workspace, Plugin plugin) {
  UniqueFd folder = HALVO_TRY(open_plugin_directory(workspace));
  std::vector<std::string> ids = HALVO_TRY(list_plugin_files(folder.get()));
  // A plugin with an id replaces an existing file, which must be present and readable. Without an
  // id, an app or web plugin takes over the id of a stored one with the same kind and target, and
  // anything else gets a new id. Only that last case counts against the limit.
  if (!plugin.id.empty()) {
    HALVO_TRY(read_local_plugin(folder.get(), plugin.id));  // gives the reason it cannot be replaced
  } else {
    if (plugin.kind == "app" || plugin.kind == "web") {
      // A file that does not read could hold this very address: saving beside it would leave
      // two plugins for one target, so the save stops with that file's reason.
      std::vector<Plugin> stored;
      stored.reserve(ids.size());
      for (const auto& id : ids) stored.push_back(HALVO_TRY(read_local_plugin(folder.get(), id)));
      for (const auto& other : stored)
        if (other.kind == plugin.kind && other.target == plugin.target) {
          plugin.id = other.id;
          break;
        }
    }
    if (plugin.id.empty()) {
      if (ids.size() >= kMaxLocalPlugins) return fail(fmt::format("Local plugin limit reached ({}).", kMaxLocalPlugins));
      plugin.id = HALVO_TRY(new_plugin_identifier());
    }
  }
  // The leading dot and ".tmp" ending keep a leftover out of listings, which accept only
  // identifiers followed by ".json". It sits in the same folder because a rename is atomic only
  // within one file system.
  const std::string temporary = "." + HALVO_TRY(new_plugin_identifier()) + ".tmp";
  UniqueFd file = HALVO_TRY(open_in_directory(folder.get(), temporary, O_WRONLY | O_CREAT | O_EXCL));
  auto remove_temporary = [&] { ::unlinkat(folder.get(), temporary.c_str(), 0); };
  auto text = encode_plugin(plugin);
  if (!text) {
    remove_temporary();
    return fail("Cannot prepare plugin.");
  }
  if (text->size() > kMaxPluginFileBytes) {
    remove_temporary();
    return fail("Plugin content is too large.");
  }
  // The contents are flushed before the rename. Otherwise a crash could leave the final name
  // pointing at incomplete data.
  if (!write_all(file.get(), *text) || g_calls.fsync(file.get()) != 0) {
    remove_temporary();
    return fail("Cannot save plugin.");
  }
  const std::string final_name = plugin.id + std::string(kSuffix);
  if (g_calls.renameat(folder.get(), temporary.c_str(), folder.get(), final_name.c_str()) != 0) {
    // The message is built before the clean-up, because `unlinkat` may overwrite `errno`.
    std::string message = storage_error("Cannot store plugin");
    remove_temporary();
    return fail(std::move(message));
  }
  // A rename is a change to the folder, so the folder needs its own flush before the save counts
  // as finished.
  if (g_calls.fsync(folder.get()) != 0) return fail("Cannot finish storing plugin.");
  return plugin;
}

Plugin builtin(std::string_view json_text) {
  // The descriptors pass through the same decoder as the files; they always decode.
  auto value = json::parse(json_text);
  auto plugin = value ? parse_plugin_value(*value) : Result<Plugin>(fail("built-in"));
  return plugin ? std::move(*plugin) : Plugin{};
}

}  // namespace

std::expected<Plugin, json::DecodeError> parse_plugin(std::string_view text) { return json::decode_record<Plugin>(text); }

Result<Plugin> parse_plugin_value(const json::Value& value) { return json::decode_value<Plugin>(value); }

Result<std::string> encode_plugin(const Plugin& plugin) { return json::encode(plugin); }

// Two lowercase hex digits per byte, the form `new_plugin_identifier` produces. Uppercase is
// refused, and an accepted id holds no dot or slash when it becomes a file name.
bool is_plugin_identifier(std::string_view text) {
  return text.size() == 2 * kPluginIdentifierBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Checks the plugin and rewrites it in place, so a failed call may leave it partly changed. The
// name limit counts characters while the content limits count bytes. Fields that a kind does not
// use are cleared for app, web and note plugins, but a skill with a target or template is refused.
// An empty id is accepted and means not stored yet.
Status normalize_plugin(Plugin& plugin, bool application_effects_unsupported) {
  plugin.name = std::string(trim_white_space(plugin.name));
  if (plugin.name.empty() || utf8_char_count(plugin.name) > kMaxPluginNameCharacters || text_has_control_character(plugin.name))
    return fail("Enter a plugin name between 1 and 80 characters.");
  if (!plugin.id.empty() && !is_plugin_identifier(plugin.id)) return fail("Invalid plugin identifier.");
  if (plugin.target.size() > kMaxPluginTargetBytes || plugin.template_body.size() > kMaxPluginTemplateBytes)
    return fail("Plugin content is too large.");
  if (plugin.target.find('\0') != std::string::npos || plugin.template_body.find('\0') != std::string::npos)
    return fail("Plugin content contains an invalid character.");
  if (plugin.kind != "skill" && plugin.contract) return fail("Only reusable skills carry a capability contract.");
  if (plugin.kind == "app") {
    HALVO_TRY_STATUS(check_application_target(plugin.target, application_effects_unsupported));
    plugin.template_body.clear();
  } else if (plugin.kind == "web") {
    auto url = Url::parse(plugin.target);
    if (!url) return fail("Enter an HTTPS address or a local web app address.");
    const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && is_loopback_authority(plugin.target));
    if (!scheme_ok || !url->host || !url->username.empty() || !url->password.empty())
      return fail("Use HTTPS, or HTTP on localhost, without embedded credentials.");
    // Storing the parsed form lets different spellings of one address compare equal when a save
    // looks for an existing plugin. Files are normalised on reading too, so both sides of that
    // comparison have this form.
    plugin.target = url->href();
    plugin.template_body.clear();
  } else if (plugin.kind == "note") {
    plugin.target.clear();
  } else if (plugin.kind == "skill") {
    if (!plugin.target.empty() || !plugin.template_body.empty())
      return fail("Skill resources belong in their declared contract.");
    if (!plugin.contract) return fail("Enter a skill contract.");
    HALVO_TRY_STATUS(validate_contract(*plugin.contract, application_effects_unsupported));
  } else {
    return fail("Choose Application, Web app, or Note template.");
  }
  return {};
}

// The descriptors are decoded afresh on each call and carry no id, since they do not come from the
// store.
std::vector<Plugin> builtin_plugins() {
  return {
      builtin(R"({"name":"Daily note","kind":"note","target":"","templateBody":"# Today\n\n## Priorities\n- [ ] \n\n## Notes\n"})"),
      builtin(R"({"name":"Halvo","kind":"web","target":"https://halvo.app/","templateBody":""})"),
      builtin(R"({"name":"Project checklist","kind":"skill","target":"","templateBody":"","contract":{"version":1,)"
              R"("inputs":[{"id":"topic","label":"Project","defaultValue":"Project"}],)"
              R"("resources":[{"id":"template","kind":"text","value":"# ${topic}\n\n- [ ] Next step"}],)"
              R"("actions":[{"id":"create","capability":"note.create","source":"template"}],)"
              R"("permissions":[{"capability":"note.create","resource":"workspace.notes"}],)"
              R"("outputs":[{"id":"document","action":"create","kind":"note"}]}})"),
  };
}

std::string storage_error(std::string_view message) {
  // `errno` is copied first because formatting may change it. Call this straight after the failing
  // call: a missing file gives "Cannot open plugin storage: No such file or directory (os error
  // 2)".
  const int error = errno;
  return fmt::format("{}: {} (os error {})", message, std::strerror(error), error);
}

Result<UniqueFd> open_in_directory(int directory, std::string_view name, int flags) {
  // `openat` stops at the first NUL, so a name such as "a", NUL, "b" would otherwise open "a".
  if (name.find('\0') != std::string_view::npos) return fail("Invalid storage name.");
  const std::string path(name);
  // `O_NOFOLLOW` covers only the last component of a path, so callers pass a single name at a
  // time. The mode matters only when `O_CREAT` is given.
  int fd = ::openat(directory, path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    // A directory open checks the type before the link: report a link as the link it is.
    const int error = errno;
    struct stat st{};
    const bool link = error == ENOTDIR && (flags & O_DIRECTORY) &&
                      ::fstatat(directory, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = link ? ELOOP : error;
    return fail(storage_error("Cannot open plugin storage"));
  }
  return UniqueFd(fd);
}

Result<UniqueFd> ensure_plugin_folder(int directory, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return fail("Invalid storage name.");
  const std::string path(name);
  // An existing entry is accepted, so repeated calls work. The open that follows still refuses it
  // if it is a file or a link.
  if (::mkdirat(directory, path.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST)
    return fail(storage_error("Cannot create plugin folder"));
  return open_in_directory(directory, name, O_RDONLY | O_DIRECTORY);
}

Result<UniqueFd> open_plugin_directory(std::string_view workspace) {
  auto components = path_components(workspace);
  if (workspace.empty() || workspace.front() != '/' ||
      std::find(components.begin(), components.end(), "..") != components.end())
    return fail("Choose an absolute workspace folder.");
  int root = ::open("/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return fail("Cannot open workspace root.");
  UniqueFd current(root);
  // Opening each component relative to the one before applies the link check to the whole path:
  // for "/a/b", neither "a" nor "b" may be a link. The workspace must already exist, as only the
  // two plugin folders below it are created.
  for (auto component : components) {
    if (!is_valid_utf8(component)) return fail("Workspace path is not valid text.");
    current = HALVO_TRY(open_in_directory(current.get(), component, O_RDONLY | O_DIRECTORY));
  }
  UniqueFd plugins = HALVO_TRY(ensure_plugin_folder(current.get(), "Plugins"));
  return ensure_plugin_folder(plugins.get(), "Local");
}

Result<std::vector<std::string>> list_plugin_files(int folder) {
  // `closedir` also closes the descriptor it was given, so the stream gets a duplicate and the
  // caller's `folder` stays open.
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail("Cannot list local plugins.");
  DIR* stream = ::fdopendir(copy);
  if (!stream) {
    std::string message = storage_error("Cannot list local plugins");
    ::close(copy);
    return fail(std::move(message));
  }
  // fdopendir continues from the descriptor's position, which an earlier listing left at the end.
  ::rewinddir(stream);
  std::vector<std::string> ids;
  Result<std::vector<std::string>> result = ids;
  for (;;) {
    // `readdir` returns null both at the end and on error, and only a changed `errno` tells them
    // apart.
    errno = 0;
    dirent* entry = ::readdir(stream);
    if (!entry) {
      if (errno != 0) result = fail(storage_error("Cannot list local plugins"));
      break;
    }
    auto name = copy_entry_name(entry->d_name);
    if (!name) {
      result = fail("Cannot list local plugins.");
      break;
    }
    // Foreign names are skipped without an error, so other files may lie in the folder.
    if (!is_valid_utf8(*name) || !name->ends_with(kSuffix)) continue;
    std::string id = name->substr(0, name->size() - kSuffix.size());
    if (!is_plugin_identifier(id)) continue;
    ids.push_back(std::move(id));
    // Exactly the limit is accepted, and one more fails the whole listing.
    if (ids.size() > kMaxLocalPlugins) {
      result = fail(fmt::format("Local plugin limit reached ({}).", kMaxLocalPlugins));
      break;
    }
  }
  ::closedir(stream);
  if (!result) return result;
  return ids;
}

Result<Plugin> read_local_plugin(int folder, std::string_view id) {
  // `O_NONBLOCK` keeps the open from waiting for a writer when the name belongs to a FIFO, which
  // the regular file check below then refuses.
  UniqueFd file = HALVO_TRY(open_in_directory(folder, std::string(id) + std::string(kSuffix), O_RDONLY | O_NONBLOCK));
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return fail("Cannot inspect plugin.");
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxPluginFileBytes)
    return fail("Plugin file is invalid or too large.");
  std::string bytes;
  char buffer[16384];
  while (bytes.size() <= kMaxPluginFileBytes) {
    // The file may grow after `fstat`, so the read has its own bound, one byte above the limit.
    // With 10 bytes left to the limit it asks for at most 11, and getting the extra byte proves
    // the file too large.
    std::size_t want = std::min(sizeof buffer, kMaxPluginFileBytes + 1 - bytes.size());
    ssize_t n = ::read(file.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Cannot read plugin.");
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kMaxPluginFileBytes) return fail("Plugin file is too large.");
  auto plugin = parse_plugin(bytes);
  if (!plugin) return fail("Plugin file is invalid.");
  // A later save writes to the file named by the plugin's id, so a mismatch would make it change a
  // different file.
  if (plugin->id != id) return fail("Plugin identifier does not match its file.");
  HALVO_TRY_STATUS(normalize_plugin(*plugin, false));
  return std::move(*plugin);
}

Result<std::string> new_plugin_identifier() {
  unsigned char bytes[kPluginIdentifierBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // `getrandom` may be interrupted or return fewer bytes than asked, so the loop continues until
    // the array is full.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("Could not create a plugin identifier.");
    got += static_cast<std::size_t>(n);
  }
  return lower_hex(bytes, sizeof bytes);
}

Result<LocalPlugins> list_local_plugins(std::string_view workspace) {
  return with_store_lock([&] { return list_unlocked(workspace); });
}

Result<SavedPlugins> save_local_plugin(std::string_view workspace, const Plugin& plugin) {
  auto text = encode_plugin(plugin);
  if (!is_valid_utf8(workspace)) return fail("Workspace is not valid text");
  if (!text) return fail("Invalid plugin details.");
  if (text->size() > kMaxPluginFileBytes) return fail("Plugin content is too large.");
  // Decoding the encoded text puts the caller's plugin through the same decoder as a stored file
  // before anything is written.
  auto decoded = parse_plugin(*text);
  if (!decoded) return fail("Invalid plugin details.");
  Plugin normalised = std::move(*decoded);
  HALVO_TRY_STATUS(normalize_plugin(normalised, true));
  // The lock is released when the store returns. The listing below takes it again and would block
  // if it were called from inside the operation.
  Plugin saved = HALVO_TRY(with_store_lock([&] { return store_unlocked(workspace, std::move(normalised)); }));
  LocalPlugins listed = HALVO_TRY(list_local_plugins(workspace));
  if (std::none_of(listed.plugins.begin(), listed.plugins.end(), [&](const Plugin& p) { return p.id == saved.id; }))
    return fail("Saved plugin did not reload");
  return SavedPlugins{std::move(listed.plugins), std::move(saved), std::move(listed.damaged)};
}

// The table is assigned without taking the store lock, so change it only while no save is running.
void set_store_system_calls_for_testing(const StoreSystemCalls& calls) { g_calls = calls; }
void reset_store_system_calls_for_testing() { g_calls = default_calls(); }

}  // namespace halvo::plugins
