/*
 * Turns command answers and open requests into calls on a host, or into a step for the caller to
 * carry out. Command lists open only when there is something to show, and creation of the Multi
 * Tool panel is tracked by generation, so a late result cannot settle a newer attempt.
 */
#include "ui/workspace/surface_openers.h"

namespace halvo::workspace {

namespace {
inline constexpr std::uint8_t kCalculatorPresentation = 0;
inline constexpr std::uint8_t kColorsPresentation = 3;
}  // namespace

void run_system_command_action(std::uint32_t command, NativeCommandsControl& panel, NativeCommandsOpenHost& host) {
  auto answer = panel.run_system_command(command);
  // A sentence opens the list and is shown as its notice; any answer other than these two leaves
  // the surface as it is.
  if (auto* sentence = std::get_if<std::string>(&answer)) {
    host.open_native_commands(NativeCommandList::System);
    host.set_notice(std::move(*sentence));
    host.redraw();
  } else if (std::holds_alternative<ShowSystemCommandList>(answer)) {
    host.open_native_commands(NativeCommandList::System);
  }
}

void run_foreign_window_command(std::uint32_t command, NativeCommandsControl& panel, NativeCommandsOpenHost& host) {
  auto sentence = panel.apply_window_command(command);
  if (!sentence) return;
  host.open_native_commands(NativeCommandList::Window);
  host.set_notice(std::move(*sentence));
  host.redraw();
}

Result<MultiToolOpening::Step> MultiToolOpening::open(bool quitting, bool panel_exists) {
  if (quitting) return Step{Nothing{}};
  if (panel_exists) return Step{OpenSurface{}};
  // A second request during creation starts nothing; created() or failed() with the current
  // generation ends that state.
  if (creating_) return Step{Nothing{}};
  auto generation = generations_.next();
  if (!generation) return std::unexpected(generation.error());
  current_ = *generation;
  creating_ = true;
  return Step{StartCreation{*generation}};
}

bool MultiToolOpening::created(std::uint64_t generation) {
  if (current_ != generation) return false;
  creating_ = false;
  return true;
}

void MultiToolOpening::failed(std::uint64_t generation) {
  if (current_ == generation) creating_ = false;
}

void open_viewer(Viewer viewer, ViewerHost& host) {
  // Read before set_mode, so it describes the place the viewer was opened from.
  const SurfaceReturn back = host.return_target();
  if (viewer == Viewer::Colors)
    host.set_mode(WorkspaceMode::settings, kColorsPresentation);
  else
    host.set_mode(WorkspaceMode::files, kCalculatorPresentation);
  host.show_viewer(viewer, back);
  host.clear_controlled_frame_and_work_area();
  host.sync_native_frame();
  host.reconcile_native_geometry();
  host.focus_viewer(viewer);
}

}  // namespace halvo::workspace
