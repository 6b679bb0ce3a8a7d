#pragma once
// What the start routine hands the workspace: its mode and presentation, the restored state and
// the services it starts with; tests pass stand-ins for the services.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/state/workspace_mode.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/launcher_control/server.h"
#include "platform/terminal/pane_client.h"
#include "runtime/roles/build_provenance.h"
#include "ui/accessibility/accessibility_registry.h"
#include "ui/chat_dictation/chat_dictation.h"
#include "ui/native_page/page_launcher.h"
#include "ui/retained_state/retained_state.h"
#include "ui/workspace/catalogue_services.h"
#include "ui/workspace/global_shortcuts.h"
#include "ui/workspace/startup_receipt.h"

namespace halvo::display_runtime {
class DisplayRuntime;
}  // namespace halvo::display_runtime

namespace halvo::workspace {

class PreShowAttachment;

// What the start routine hands over.
struct WorkspaceStart {
  std::optional<WorkspaceMode> mode;
  std::uint8_t presentation = 0;
  std::string state_directory;
  retained::RestoredState restored;
  ReceiptCells receipt;
  // Where the chat panel reads its environment; empty: the process's own. Tests pass their own.
  std::function<std::optional<std::string>(std::string_view name)> chat_environment;
  // How the terminal panes start their service client; empty: the real one.
  terminal::PaneClient::Spawner terminal_spawn;
  // The folder new terminal sessions start in; empty: the home folder.
  std::filesystem::path terminal_directory;
  // The global-shortcut service the tick starts; none: the registered one (the platform's).
  std::optional<ShortcutService> shortcut_service;
  // How the display runtime starts; empty: `start_display_runtime`.
  std::function<std::variant<std::string, std::shared_ptr<display_runtime::DisplayRuntime>>()> display_start;
  // The catalogue database; none: the default one under the cache folder.
  std::optional<std::filesystem::path> catalogue_database;
  // The catalogue's full names builds; empty: the packaged producer.
  catalogue::service::NamesBuilder catalogue_builder;
  // The live catalogue, already being opened beside the window's start; none: it is opened
  // (from `catalogue_database` and `catalogue_builder`) when the workspace starts its services.
  std::optional<std::future<std::variant<std::string, std::unique_ptr<CatalogueServices>>>> catalogue_opening;
  // The manifest of a frozen catalogue session the Search mode searches in place of the live
  // catalogue (--catalogue-session); none: the live catalogue.
  std::optional<std::string> catalogue_session;
  // The folder Files opens at start (--files-root) when it lies in the home folder; none: the
  // folder it showed last.
  std::optional<std::string> files_start_folder;
  // The microphones chat dictation records with; empty: the voice services' under the state
  // directory's "Dictation" folder.
  ui::chat_dictation::MicrophoneFactory dictation_microphones;
  // The accessibility attachment reserved before the window was opened; none: one is reserved
  // with the workspace.
  std::optional<accessibility::AccessibilityInitializer> accessibility;
  // The attachment the back end made through the window options before showing the window;
  // the workspace takes it over in place of `accessibility`.
  std::shared_ptr<PreShowAttachment> pre_show_attachment;
  // How browser tabs start their renderers; empty: the real worker.
  ui::native_page::PageLauncher browser_launch;
  // The last source policy identity drawn (none yet: 0); a test starts at the end of the space.
  std::uint64_t source_policy_identity = 0;
};

// The started display runtime of this process, keeping its state (the helper's among it) in the
// workspace's state directory, or the sentence that says why there is none.
std::variant<std::string, std::shared_ptr<display_runtime::DisplayRuntime>> start_display_runtime(
    const std::string& state_directory);
inline constexpr std::string_view kDisplayIdentityMissing = "Display requires the candidate's recorded source identity.";
// The recorded identity of a build that has none: no display runtime and no message.
inline constexpr std::string_view kUnrecordedDigest = "unrecorded";
inline constexpr std::string_view kUncommittedRevision = "uncommitted";
// The same for a build's recorded identity `provenance` (the running build's above).
std::variant<std::string, std::shared_ptr<display_runtime::DisplayRuntime>> start_display_runtime(
    const std::string& state_directory, const runtime::BuildProvenance& provenance);

// The launcher endpoint of this process, or the sentence that says why there is none.
std::variant<std::string, std::unique_ptr<launcher_control::Endpoint>> start_launcher_endpoint();

}  // namespace halvo::workspace
