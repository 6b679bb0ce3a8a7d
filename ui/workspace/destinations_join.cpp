// Destinations: the one way panels (the Plugins list's native entries, the Projects and
// Scheduled Tasks panels) ask the workspace for another view by its destination number. Each
// number opens a mode, a Settings section or a built-in surface; a view this build does not
// have answers with the Plugins list's own refusal, and nothing changes.

#include "ui/plugins/native_inventory.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

using glaze::Context;

namespace {
// The destinations past the Plugins list's twenty entries.
constexpr std::uint8_t kFourthLibrary = 20;
constexpr std::uint8_t kAccountSection = 21;
}  // namespace

std::optional<std::string> Workspace::open_destination(std::uint8_t destination, Context<Workspace>& cx) {
  using T = halvo::plugins::NativePluginTarget;
  const auto unconnected = [] { return std::optional<std::string>(std::string(halvo::plugins::kNotConnectedOwner)); };
  if (destination == kFourthLibrary) return open_account_library(destination, cx);
  if (destination == kAccountSection) {
    open_account_settings(cx);
    return std::nullopt;
  }
  if (destination > static_cast<std::uint8_t>(T::system_commands)) return unconnected();
  switch (static_cast<T>(destination)) {
    case T::mobile_pairing:
    case T::bookmarks:
    case T::passwords: return open_account_library(destination, cx);
    case T::personal_apps: return open_personal_apps(cx);
    case T::diagnose: return open_diagnose(cx);
    case T::voice: return open_halvo_voice(cx);
    case T::scheduled_tasks: return open_scheduled_tasks(cx);
    case T::preferences:
      open_settings_at(ui::settings::Section::app, cx);
      return std::nullopt;
    case T::notes_library:
      set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
      return open_notes_gallery(cx);
    case T::calculator: open_calculator(cx); return std::nullopt;
    // Symbols opens as the bar it is used from; System check takes the room of its report.
    case T::symbols: set_mode(WorkspaceMode::symbols, kCommandBarPresentation, cx); return std::nullopt;
    case T::system_check: set_mode(WorkspaceMode::system, kExpandedPresentation, cx); return std::nullopt;
    case T::multi_tool: open_multi_tool(cx); return std::nullopt;
    case T::window_commands: open_window_commands(cx); return std::nullopt;
    case T::system_commands: open_native_commands(true, cx); return std::nullopt;
    case T::colors: open_colors(cx); return std::nullopt;
    case T::visra: return open_visra(cx);
    case T::cubbo: return open_cubbo(cx);
    // The plugin builder opens inside the Plugins list itself; favorites have no view in this build.
    default: return unconnected();
  }
}

}  // namespace halvo::workspace
