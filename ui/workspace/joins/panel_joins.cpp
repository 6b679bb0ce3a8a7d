#include "ui/workspace/joins/panel_joins.h"

#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/calculator.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/colors.h"
#include "ui/workspace/joins/cubbo.h"
#include "ui/workspace/joins/diagnose.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/dictation_pane.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/halvo_voice.h"
#include "ui/workspace/joins/multi_tool.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/notes_gallery.h"
#include "ui/workspace/joins/pages.h"
#include "ui/workspace/joins/personal_apps.h"
#include "ui/workspace/joins/plugins.h"
#include "ui/workspace/joins/projects.h"
#include "ui/workspace/joins/quicklink.h"
#include "ui/workspace/joins/scheduled_tasks.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/workspace/joins/system.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/joins/visra.h"

namespace halvo::workspace {

std::vector<std::unique_ptr<PanelJoin>> make_panel_joins() {
  std::vector<std::unique_ptr<PanelJoin>> joins;
  // The document view is drawn in the Files mode's place ahead of the Files panel.
  joins.push_back(std::make_unique<DocumentJoin>());
  joins.push_back(std::make_unique<CaptureJoin>());
  // The Quicklink prompt stays over every other surface, so it comes first.
  joins.push_back(std::make_unique<QuicklinkJoin>());
  // The catalogue is made before the panels that search it (Sources) or read its results.
  joins.push_back(std::make_unique<CatalogueJoin>());
  // The Files panel reads the catalogue the workspace opened before the joins.
  joins.push_back(std::make_unique<FilesJoin>());
  joins.push_back(std::make_unique<NativeCommandsJoin>());
  joins.push_back(std::make_unique<MultiToolJoin>());
  joins.push_back(std::make_unique<CalculatorJoin>());
  joins.push_back(std::make_unique<ColorsJoin>());
  joins.push_back(std::make_unique<VisraJoin>());
  joins.push_back(std::make_unique<PersonalAppsJoin>());
  joins.push_back(std::make_unique<DiagnoseJoin>());
  joins.push_back(std::make_unique<FavoritesJoin>());
  joins.push_back(std::make_unique<CubboJoin>());
  joins.push_back(std::make_unique<HalvoVoiceJoin>());
  // The Chat panel is made before Settings, which is made over it (see `ChatJoin::make`); here
  // it is placed among the modes' own panels.
  joins.push_back(std::make_unique<ChatJoin>());
  // The Settings panel is made before the others start (see `SettingsJoin::make`); here it is
  // placed among the modes' own panels.
  joins.push_back(std::make_unique<SettingsJoin>());
  joins.push_back(std::make_unique<MusicJoin>());
  joins.push_back(std::make_unique<SystemJoin>());
  joins.push_back(std::make_unique<SymbolsJoin>());
  // Before the account libraries: a start page in view asks them for the new account's saved
  // links while they are handed the account.
  joins.push_back(std::make_unique<BrowserJoin>());
  joins.push_back(std::make_unique<PagesJoin>());
  joins.push_back(std::make_unique<DictationPaneJoin>());
  joins.push_back(std::make_unique<NotesGalleryJoin>());
  joins.push_back(std::make_unique<TerminalJoin>());
  joins.push_back(std::make_unique<PluginsJoin>());
  joins.push_back(std::make_unique<ProjectsJoin>());
  joins.push_back(std::make_unique<SourcesJoin>());
  joins.push_back(std::make_unique<ScheduledTasksJoin>());
  joins.push_back(std::make_unique<AccountLibrariesJoin>());
  return joins;
}

}  // namespace halvo::workspace
