/*
 * Loads and saves the preferences record and parses the workspace YAML, both kept in one settings
 * directory. Reading preferences yields defaults when no entry exists, and otherwise a decoded
 * record that has passed validation. Saving takes a file lock, reloads the stored record, compares
 * it with the caller's baseline, and writes only if they match. The YAML path starts from default
 * folders, overrides them line by line, and validates the combined result. Path rules and the
 * system command lookup are plain functions with no shared mutable state.
 */
#include "platform/settings/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "domain/validators/unicode_text.h"
#include "domain/window_actions/compositor.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"
#include "platform/settings/preferences_check.h"

namespace halvo::settings {
namespace {

std::string home_directory() {
  // An empty HOME counts as unset and falls through to the user database; if that has no entry
  // either, the result is empty.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

bool is_directory(const std::string& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// An exclusive advisory lock on the lock file, held until the guard goes.
class PreferencesLock {
 public:
  static Result<PreferencesLock> take(const private_storage::PrivateStore& store) {
    std::string name(kPreferencesLock);
    // Opening relative to the store's directory descriptor ties the lock to that same directory,
    // and O_NOFOLLOW refuses a symbolic link in place of the lock file. The type check below uses
    // the open descriptor, so it examines the very file that gets locked.
    UniqueFd fd(::openat(store.handle().descriptor(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(std::string(kCouldNotLock) + std::strerror(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return fail(std::string(kLockNotRegular));
    // This waits without a time limit while another holder has the lock. A signal can interrupt
    // the wait, which is not a failure, so it tries again.
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      return fail(std::string(kCouldNotLock) + std::strerror(errno));
    }
    return PreferencesLock(std::move(fd));
  }

 private:
  explicit PreferencesLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock; the file itself stays
};

// Letters and digits of any script.
bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  // The number categories reach beyond decimal digits, so a character such as ½ is accepted too.
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Scalar values of valid UTF-8.
template <class F>
bool every_scalar(std::string_view text, F&& accept) {
  std::size_t i = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    char32_t c = bytes[i];
    std::size_t length = 1;
    if (c >= 0x80) {
      length = utf8_sequence_length(bytes + i, bytes + text.size());
      if (length == 0) return false;
      // The mask strips the length bits from the lead byte, then each continuation byte adds six
      // bits. For é, bytes C3 A9, the lead gives 3, and 3 shifted by six plus 0x29 is 0xE9.
      c = length == 2 ? (bytes[i] & 0x1F) : length == 3 ? (bytes[i] & 0x0F) : (bytes[i] & 0x07);
      for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
    }
    if (!accept(c)) return false;
    i += length;
  }
  return true;
}

bool is_relative_folder_name(std::string_view value) {
  if (value.empty() || value.size() > 4096 || unicode_text::trim(value) != value || value.front() == '/') return false;
  bool characters = every_scalar(value, [](char32_t c) {
    return c == ' ' || c == '/' || c == '.' || c == '_' || c == '-' || is_alphanumeric(c);
  });
  if (!characters) return false;
  std::size_t start = 0;
  for (;;) {
    // Every segment must be a real name: "Notes/Personal" passes, while "Notes//Personal",
    // "Notes/" and "Notes/../x" are refused for an empty or dotted segment.
    std::size_t end = value.find('/', start);
    std::string_view segment = value.substr(start, end == std::string_view::npos ? value.npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool is_absolute_plain_path(std::string_view value) {
  // These characters carry meaning in YAML, and the parser here does no unquoting, so a quoted
  // path keeps its quotes and is refused.
  static constexpr std::string_view kForbidden = "#[]{}\"':";
  return !value.empty() && value.front() == '/' && value.size() <= 4096 && unicode_text::trim(value) == value &&
         !text_has_control_character(value) && value.find_first_of(kForbidden) == std::string_view::npos;
}


// The position in this table is the number resolve_system_command returns, so inserting or
// reordering entries changes the result for existing commands.
constexpr std::array<std::string_view, 31> kSystemCommands{
    "lock-screen",    "sleep",          "sleep-displays", "restart",
    "shut-down",      "log-out",        "show-screen-saver", "play-pause",
    "next-track",     "previous-track", "toggle-mute",    "volume-up",
    "volume-down",    "set-volume",     "volume-0",       "volume-25",
    "volume-50",      "volume-75",      "volume-100",     "show-desktop",
    "toggle-system-appearance", "toggle-stage-manager", "open-trash", "empty-trash",
    "eject-all-disks", "toggle-hidden-files", "hide-all-apps-except-frontmost", "unhide-all-hidden-apps",
    "quit-all-apps",  "dismiss-notifications", "toggle-bluetooth"};

}  // namespace

Result<SettingsStore> open_settings_store(const std::string& base_directory) {
  std::string directory = base_directory;
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  directory.append(kSettingsDirectory);
  auto data = private_storage::PrivateStore::open(directory, kPreferencesLimitBytes);
  if (!data) return fail(data.error().to_error());
  auto credentials = PrivateCredentialStore::open(directory);
  if (!credentials) return fail(credentials.error().to_error());
  return SettingsStore{std::move(*data), std::move(*credentials)};
}

Preferences default_preferences() {
  Preferences p;
  p.version = 1;
  p.show_menu_bar = true;
  p.show_dock = true;
  p.appearance = records::Appearance::system;
  p.shape_family = window_actions::derived_shape_family();
  p.material = records::Material::glass;
  // The home folder is added only if it exists as a directory; otherwise the search list starts
  // empty, which validation accepts.
  if (std::string home = home_directory(); is_directory(home)) p.file_search_folders.push_back(home);
  p.preview_enabled = true;
  p.web_search_provider = records::WebSearchProvider::private_search;
  p.terminal_scrollback = 10'000;
  p.terminal_font_size = 12.0f;
  p.window_gap_multiplier = 1.0f;
  p.window_inset_multiplier = 1.0f;
  p.window_glide_duration = 0.18f;
  p.window_glide_curve = "easeInOut";
  return p;
}

Result<Preferences> load_preferences(const SettingsStore& store) {
  auto bytes = private_store::read_private_data(store.data, kPreferencesEntry);
  if (!bytes) return fail(bytes.error().to_error());
  // A missing entry means a first use and gives defaults, whereas a failed read or decode is an
  // error, so existing data is not mistaken for a fresh start.
  if (!*bytes) return default_preferences();
  auto decoded = records::decode_preferences((*bytes)->view(), &window_actions::derived_shape_family);
  if (!decoded) return fail(std::string(kCorrupt));
  HALVO_TRY_STATUS(validate_source_settings(*decoded));
  return std::move(*decoded);
}

SaveOutcome save_preferences(const SettingsStore& store, const Preferences& baseline, const Preferences& updated) {
  // The lock must be taken before the reload and is held until return, so no other writer using it
  // can slip in between comparison and write. Being advisory, it does not stop code that ignores
  // it.
  auto lock = PreferencesLock::take(store.data);
  if (!lock) return SaveFailed{lock.error().message};
  auto stored = load_preferences(store);
  if (!stored) return SaveFailed{stored.error().message};
  // On a first save nothing is stored, so the baseline is compared with freshly built defaults.
  if (!(*stored == baseline)) return ChangedElsewhere{std::move(*stored)};
  // An invalid record must not reach the disk: load_preferences would refuse it, and every later
  // save would then fail at its reload step.
  if (auto checked = validate_source_settings(updated); !checked) return SaveFailed{checked.error().message};
  auto bytes = records::encode_preferences(updated);
  if (!bytes) return SaveFailed{bytes.error().message};
  auto written = private_storage::write_private(store.data, kPreferencesEntry, *bytes);
  if (!written) return SaveFailed{written.error().message};
  return Saved{};
}

Result<WorkspaceYamlSettings> read_workspace_yaml(const SettingsStore& store) {
  auto value = store.credentials->get(kWorkspaceYamlEntry);
  if (!value) return fail(value.error().to_error());
  if (!*value) return default_workspace_folders();
  return parse_workspace_yaml((*value)->view());
}

Result<WorkspaceYamlSettings> parse_workspace_yaml(std::string_view content) {
  if (content.size() > kMaxWorkspaceYamlBytes) return fail(std::string(kYamlTooLarge));
  if (!is_valid_utf8(content)) return fail(std::string(kYamlNotUtf8));
  WorkspaceYamlSettings settings = default_workspace_folders();
  std::set<std::string, std::less<>> seen;
  std::size_t number = 0;
  std::size_t start = 0;
  // The inclusive bound lets a last line without a newline, or empty content, go through the loop
  // once; setting start to size + 1 ends it. Blank and comment lines still count towards the
  // reported line number.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    std::string_view line = content.substr(start, end == std::string_view::npos ? content.npos : end - start);
    start = end == std::string_view::npos ? content.size() + 1 : end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = unicode_text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Only the first colon splits the line. Trailing comments are not stripped, so
    // "notes_directory: Notes # mine" keeps the # in the value and fails the folder check.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("Malformed workspace YAML on line " + std::to_string(number) + ".");
    std::string_view key = unicode_text::trim(line.substr(0, colon));
    std::string_view value = unicode_text::trim(line.substr(colon + 1));
    // A repeated key is refused even when both values agree, so no line silently overrides an
    // earlier one.
    if (!seen.emplace(key).second) return fail("Duplicate workspace YAML key: " + std::string(key) + ".");
    if (key == "outputs_directory") settings.outputs_directory = value;
    else if (key == "notes_directory") settings.notes_directory = value;
    else if (key == "documents_directory") settings.documents_directory = value;
    else if (key == "save_conversations") settings.save_conversations = HALVO_TRY(parse_yaml_bool(value, key));
    else if (key == "filesystem_enabled") settings.filesystem_enabled = HALVO_TRY(parse_yaml_bool(value, key));
    else return fail("Unknown workspace YAML key: " + std::string(key) + ".");
  }
  // Validation waits until all lines are read, so key order doesn't matter and untouched defaults
  // are checked along with the given values.
  HALVO_TRY_STATUS(validate_workspace_folders(settings));
  return settings;
}

Status validate_workspace_folders(const WorkspaceFolders& folders) {
  if (!is_relative_folder_name(folders.outputs_directory) || !is_relative_folder_name(folders.notes_directory))
    return fail(std::string(kUseRelativeFolders));
  // The exact word "workspace" is a reserved placeholder and skips the absolute path rule;
  // notes_folder later replaces it with the home folder it is given.
  if (folders.documents_directory != "workspace" && !is_absolute_plain_path(folders.documents_directory))
    return fail(std::string(kUseAbsoluteDocuments));
  return {};
}

Result<bool> parse_yaml_bool(std::string_view value, std::string_view key) {
  if (value == "true") return true;
  if (value == "false") return false;
  return fail("Use true or false for " + std::string(key) + ".");
}

std::string workspace_folder_label(std::string_view name, std::string_view fallback) {
  return std::string(name == "workspace" ? fallback : name);
}

std::optional<std::string> notes_folder(const WorkspaceYamlSettings& settings, std::string_view home) {
  if (!settings.notes_directory.empty() && settings.notes_directory.front() == '/') return settings.notes_directory;
  // With documents "workspace", home "/home/me" and notes "Notes", the result is "/home/me/Notes".
  // An empty or relative home gives no folder.
  const std::string base = workspace_folder_label(settings.documents_directory, home);
  if (base.empty() || base.front() != '/') return std::nullopt;
  return base + "/" + settings.notes_directory;
}

std::optional<std::uint8_t> resolve_system_command(std::string_view action_name) {
  if (!action_name.starts_with(kSystemCommandPrefix)) return std::nullopt;
  std::string_view name = action_name.substr(kSystemCommandPrefix.size());
  // The match is exact and case-sensitive: "hotkey.systemCommand.restart" gives 3, and the prefix
  // with nothing after it gives no command.
  for (std::size_t i = 0; i < kSystemCommands.size(); ++i)
    if (kSystemCommands[i] == name) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

}  // namespace halvo::settings
