#pragma once
// What the Settings panel asks of the workspace: one event per kind, by the kind numbers the
// workspace's subscription knows. The panel never changes another panel itself.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "platform/records/preferences_record.h"
#include "platform/settings/settings.h"
#include "platform/settings_account/account_operation.h"
#include "platform/user_catalogues/user_catalogues.h"
#include "ui/settings_favorites/bar_save.h"

namespace halvo::ui::settings {

namespace panel_event {
struct Close {};                 // 0
struct SectionKindChanged {};    // 1
struct OpenMode {                // 2
  std::uint8_t mode = 0;
};
struct OpenUrl {                 // 3
  std::string url;
};
struct ShowSources {};           // 4
struct PreferencesApplied {      // 5
  records::Preferences preferences;
};
struct WorkspaceSettingsLoaded { // 6
  ::halvo::settings::WorkspaceYamlSettings settings;
};
struct BarSaveAcknowledged {     // 7
  settings_favorites::BarSaveAcknowledgement acknowledgement;
};
struct ConnectChat {};           // 8
struct AccountStatusLoaded {     // 9
  settings_account::AccountStatus status;
};
struct CataloguesLoaded {        // 11
  // The loaded user catalogues, shared with the catalogue manager and read here only.
  std::shared_ptr<user_catalogues::UserCatalogueStore> catalogues;
};
struct CatalogueOperationCompleted {  // 12
  std::string path;
  std::uint64_t count = 0;
};
struct ShowChatSettings {};      // 13
struct OpenMusic {};             // 14
struct OpenAppShortcuts {};      // 15
struct OpenPlugins {};           // 16
struct OpenFile {                // 20
  std::filesystem::path path;
};
}  // namespace panel_event

// The account section's way into one of the account libraries (0 Halvo Connect, 1 Bookmarks,
// 2 Password Manager); emitted on its own, beside the panel's other events.
struct OpenAccountLibrary {
  std::uint8_t kind = 0;
};

using SettingsPanelEvent =
    std::variant<panel_event::Close, panel_event::SectionKindChanged, panel_event::OpenMode, panel_event::OpenUrl,
                 panel_event::ShowSources, panel_event::PreferencesApplied, panel_event::WorkspaceSettingsLoaded,
                 panel_event::BarSaveAcknowledged, panel_event::ConnectChat, panel_event::AccountStatusLoaded,
                 panel_event::CataloguesLoaded, panel_event::CatalogueOperationCompleted, panel_event::ShowChatSettings, panel_event::OpenMusic,
                 panel_event::OpenAppShortcuts, panel_event::OpenPlugins, panel_event::OpenFile>;

}  // namespace halvo::ui::settings
