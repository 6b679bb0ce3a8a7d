#pragma once
// The folders where this program keeps its own files. The catalogue never watches or indexes
// them: a settings, data or cache home placed inside a watched folder would otherwise make every
// write of the catalogue's own database wake the watcher that caused it.

#include <optional>
#include <string>
#include <vector>

namespace halvo::catalogue {

// The environment the stores read to place their folders; absent or relative values are unset.
struct FolderEnvironment {
  std::optional<std::string> home;
  std::optional<std::string> data_home;    // XDG_DATA_HOME
  std::optional<std::string> cache_home;   // XDG_CACHE_HOME
  std::optional<std::string> state_home;   // XDG_STATE_HOME
  std::optional<std::string> config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR
  unsigned user_id = 0;
};

FolderEnvironment folder_environment();

// The program's folders under each base, each as an absolute path without a trailing "/", and
// also as the real path where that spelling differs.
std::vector<std::string> program_folders(const FolderEnvironment& environment);

// The folders of this process's environment, read once, and the state folder it was started
// with (`use_state_folder`).
const std::vector<std::string>& program_folders();

// The folder this process keeps its state in when it was named at start rather than found from
// the environment (a window started with a state directory of its own): it is one of the
// program's folders from now on. Its files change as the user works (a draft is saved with each
// key), so a watched folder holding it would index them again and again.
void use_state_folder(const std::string& folder);

}  // namespace halvo::catalogue
