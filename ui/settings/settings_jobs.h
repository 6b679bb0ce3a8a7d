#pragma once
// The background steps of the Settings panel: the start-up read of preferences.json and
// halvo.yaml, the preference reload and the conflict-checked save, and the chat provider key
// written to the private credential store. Each takes copies and touches no panel.

#include <expected>
#include <string>
#include <variant>

#include "foundation/secret_bytes.h"
#include "platform/records/preferences_record.h"
#include "platform/settings/settings.h"

namespace halvo::ui::settings {

inline constexpr std::string_view kCredentialStoreUnopened = "The private credential store could not be opened.";
inline constexpr std::string_view kProviderKeyNotSaved = "The provider key could not be saved.";
inline constexpr std::string_view kProviderKeyUnverified = "The saved provider key could not be verified.";

struct LoadedSettingsFiles {
  std::expected<records::Preferences, std::string> preferences;
  std::expected<::halvo::settings::WorkspaceYamlSettings, std::string> workspace;
};
LoadedSettingsFiles load_settings_files(const std::string& state_directory);

std::expected<records::Preferences, std::string> read_preferences_file(const std::string& state_directory);

namespace save_result {
struct Saved {
  records::Preferences written;
};
struct ChangedOnDisk {
  records::Preferences stored;
};
struct Failed {
  std::string message;
};
}  // namespace save_result
using PreferencesSaveResult = std::variant<save_result::Saved, save_result::ChangedOnDisk, save_result::Failed>;

// Opens the Settings store and writes `candidate` under the lock, only while the file still
// holds `baseline`.
PreferencesSaveResult run_preferences_save(const std::string& state_directory, const records::Preferences& candidate,
                                           const records::Preferences& baseline);

// Stores `key` under `entry` in the private credential store "secrets" of the state directory
// and reads it back; the key and what was read are wiped when they are dropped.
std::expected<void, std::string> write_provider_secret(const std::string& state_directory, std::string_view entry,
                                                       SecretBytes key);

}  // namespace halvo::ui::settings
