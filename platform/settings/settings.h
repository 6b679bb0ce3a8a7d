#pragma once
// The user's settings directory "Settings": the preferences record "preferences.json", saved
// only under the lock file "preferences.lock" and only when nobody changed it meanwhile, and the
// hand-edited workspace settings "halvo.yaml".
//
//   auto store = HALVO_TRY(settings::open_settings_store(private_data_directory));
//   auto loaded = HALVO_TRY(settings::load_preferences(store));
//   auto outcome = settings::save_preferences(store, loaded, edited);   // Saved / ChangedElsewhere / Failed
//   auto workspace = HALVO_TRY(settings::read_workspace_yaml(store));

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "foundation/result.h"
#include "platform/accounts/credential_store.h"
#include "platform/private_storage/private_storage.h"
#include "platform/records/preferences_record.h"

namespace halvo::settings {

using records::Preferences;

inline constexpr std::string_view kSettingsDirectory = "Settings";
inline constexpr std::string_view kPreferencesEntry = "preferences.json";
inline constexpr std::string_view kPreferencesLock = "preferences.lock";
inline constexpr std::string_view kWorkspaceYamlEntry = "halvo.yaml";
inline constexpr std::uint64_t kPreferencesLimitBytes = 33'554'432;
inline constexpr std::size_t kMaxWorkspaceYamlBytes = 16'384;

inline constexpr std::string_view kCorrupt = "Settings are corrupt. Recover the existing preferences file before saving.";
inline constexpr std::string_view kCouldNotLock = "Preferences could not be locked: ";
inline constexpr std::string_view kLockNotRegular = "The Preferences lock is not a regular file.";
inline constexpr std::string_view kYamlTooLarge = "The workspace YAML exceeds 16 KiB.";
inline constexpr std::string_view kYamlNotUtf8 = "The workspace YAML is not UTF-8.";
inline constexpr std::string_view kUseRelativeFolders = "Use relative folder names such as Outputs or Notes/Personal.";
inline constexpr std::string_view kUseAbsoluteDocuments = "Choose an absolute document directory with a plain YAML path.";

// The data side (preferences.json) and the credential side (halvo.yaml) of one directory.
struct SettingsStore {
  private_storage::PrivateStore data;
  std::shared_ptr<PrivateCredentialStore> credentials;
};

Result<SettingsStore> open_settings_store(const std::string& base_directory);

// A fresh record: what a user without a preferences file has. Not checked.
Preferences default_preferences();
Result<Preferences> load_preferences(const SettingsStore& store);

struct Saved {};
struct ChangedElsewhere {
  Preferences stored;
};
struct SaveFailed {
  std::string message;
};
using SaveOutcome = std::variant<Saved, ChangedElsewhere, SaveFailed>;

// Writes `updated` only when the stored record still equals `baseline`, under the lock.
SaveOutcome save_preferences(const SettingsStore& store, const Preferences& baseline, const Preferences& updated);

struct WorkspaceYamlSettings {
  std::string outputs_directory = "Outputs";
  std::string notes_directory = "Notes";
  std::string documents_directory = "workspace";
  bool save_conversations = true;
  bool filesystem_enabled = true;
  friend bool operator==(const WorkspaceYamlSettings&, const WorkspaceYamlSettings&) = default;
};

// The stored encoding of the workspace settings, as the state export writes them.
constexpr auto json_table(std::type_identity<WorkspaceYamlSettings>) {
  using namespace json;
  using W = WorkspaceYamlSettings;
  return record<W>("WorkspaceSettings", strict, required("outputsDirectory", &W::outputs_directory),
                   required("notesDirectory", &W::notes_directory),
                   required("saveConversations", &W::save_conversations),
                   required("documentsDirectory", &W::documents_directory),
                   required("filesystemEnabled", &W::filesystem_enabled));
}

// The folder rules the reader, the settings panels and the start-up share.
using WorkspaceFolders = WorkspaceYamlSettings;
inline WorkspaceFolders default_workspace_folders() { return {}; }
// The outputs, then the notes, then the documents folder: the first refusal's message.
Status validate_workspace_folders(const WorkspaceFolders& folders);
// "true" or "false" exactly; anything else is refused naming `key`.
Result<bool> parse_yaml_bool(std::string_view value, std::string_view key);
// `fallback` for the reserved name "workspace", else the name itself.
std::string workspace_folder_label(std::string_view name, std::string_view fallback);
// The folder notes are saved to: the notes folder when it is absolute, else that name under the
// documents folder (`home` for "workspace"); none when that gives no absolute path.
std::optional<std::string> notes_folder(const WorkspaceYamlSettings& settings, std::string_view home);

Result<WorkspaceYamlSettings> read_workspace_yaml(const SettingsStore& store);
// The reading steps over the file's content.
Result<WorkspaceYamlSettings> parse_workspace_yaml(std::string_view content);

// The system command that "hotkey.systemCommand." followed by its name stands for, by ordinal.
inline constexpr std::string_view kSystemCommandPrefix = "hotkey.systemCommand.";
std::optional<std::uint8_t> resolve_system_command(std::string_view action_name);

}  // namespace halvo::settings
