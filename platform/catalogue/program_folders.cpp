#include "platform/catalogue/program_folders.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include <fmt/format.h>

namespace halvo::catalogue {
namespace {

namespace fs = std::filesystem;

// The folder names the program's stores use under each base (the private data directory, the
// model downloads, the catalogue database and GPU caches, the terminal and supervisor state, the
// dictation settings, the runtime sockets and captures).
constexpr std::string_view kDataFolders[] = {"Halvo GLAZE Development", "halvo"};
constexpr std::string_view kCacheFolders[] = {"halvo"};
constexpr std::string_view kStateFolders[] = {"halvo", "tolv"};
constexpr std::string_view kConfigFolders[] = {"halvo"};
constexpr std::string_view kRuntimeFolders[] = {"halvo-tolv", "tolv", "glaze-gpu"};

std::optional<std::string> absolute(const char* value) {
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// The base a store uses: its variable when absolute, else the conventional place under home.
std::optional<fs::path> base(const std::optional<std::string>& variable, const std::optional<std::string>& home,
                             std::string_view fallback) {
  if (variable && variable->starts_with('/')) return fs::path(*variable);
  if (home && home->starts_with('/')) return fs::path(*home) / fallback;
  return std::nullopt;
}

void add(std::vector<std::string>& out, const fs::path& folder) {
  std::string text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  out.push_back(text);
  std::error_code error;
  fs::path real = fs::canonical(folder, error);
  if (!error && real.string() != text) out.push_back(real.string());
}

void add_all(std::vector<std::string>& out, const std::optional<fs::path>& root, std::span<const std::string_view> names) {
  if (!root) return;
  for (std::string_view name : names) add(out, *root / name);
}

constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                                     "XDG_RUNTIME_DIR"};
constexpr std::size_t kVariableCount = std::size(kVariables);

// The state folder named at start. Readers on any thread compare the pointer with the one their
// copy of the folders was made with; every value set is kept (a process sets one, rarely two),
// so a pointer a reader holds stays valid.
std::atomic<const std::string*> chosen_state_folder{nullptr};
std::mutex chosen_state_folders_mutex;
std::vector<std::unique_ptr<const std::string>>& chosen_state_folders() {
  static std::vector<std::unique_ptr<const std::string>> all;
  return all;
}

}  // namespace

FolderEnvironment folder_environment() {
  return {.home = absolute(std::getenv(kVariables[0])),
          .data_home = absolute(std::getenv(kVariables[1])),
          .cache_home = absolute(std::getenv(kVariables[2])),
          .state_home = absolute(std::getenv(kVariables[3])),
          .config_home = absolute(std::getenv(kVariables[4])),
          .runtime_dir = absolute(std::getenv(kVariables[5])),
          .user_id = static_cast<unsigned>(::getuid())};
}

std::vector<std::string> program_folders(const FolderEnvironment& environment) {
  std::vector<std::string> out;
  const auto& home = environment.home;
  add_all(out, base(environment.data_home, home, ".local/share"), kDataFolders);
  add_all(out, base(environment.cache_home, home, ".cache"), kCacheFolders);
  add_all(out, base(environment.state_home, home, ".local/state"), kStateFolders);
  // The terminal daemon and the supervisor keep their state under home whatever XDG_STATE_HOME says.
  if (environment.state_home) add_all(out, base(std::nullopt, home, ".local/state"), kStateFolders);
  add_all(out, base(environment.config_home, home, ".config"), kConfigFolders);
  if (environment.runtime_dir && environment.runtime_dir->starts_with('/')) {
    fs::path runtime(*environment.runtime_dir);
    add_all(out, runtime, kRuntimeFolders);
    add(out, runtime / fmt::format("halvo-devices-{}", environment.user_id));
  }
  return out;
}

const std::vector<std::string>& program_folders() {
  // Asked for every path a crawl meets: the folders are worked out again only when a variable
  // they come from changed, and each thread keeps its own copy so none waits for another.
  thread_local bool known = false;
  thread_local std::optional<std::string> values[kVariableCount];
  thread_local std::vector<std::string> folders;
  thread_local const std::string* state_folder = nullptr;
  const std::string* chosen = chosen_state_folder.load(std::memory_order_acquire);
  bool changed = !known || chosen != state_folder;
  for (std::size_t i = 0; i < kVariableCount && !changed; ++i) {
    const char* value = std::getenv(kVariables[i]);
    changed = value ? !values[i] || *values[i] != value : values[i].has_value();
  }
  if (changed) {
    for (std::size_t i = 0; i < kVariableCount; ++i)
      if (const char* value = std::getenv(kVariables[i])) values[i] = value;
      else values[i].reset();
    folders = program_folders(folder_environment());
    if (chosen) add(folders, *chosen);
    state_folder = chosen;
    known = true;
  }
  return folders;
}

void use_state_folder(const std::string& folder) {
  if (!folder.starts_with('/')) return;
  std::lock_guard lock(chosen_state_folders_mutex);
  const std::string* current = chosen_state_folder.load(std::memory_order_acquire);
  if (current && *current == folder) return;
  chosen_state_folders().push_back(std::make_unique<const std::string>(folder));
  chosen_state_folder.store(chosen_state_folders().back().get(), std::memory_order_release);
}

}  // namespace halvo::catalogue
