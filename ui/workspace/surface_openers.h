#pragma once
// The hotkey actions that open the tool surfaces over the current view: the native commands
// (system commands, and window commands for another application's window), the multi tool,
// whose panel is created in the background on first use, and the Colors and Calculator viewers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/state/workspace_mode.h"
#include "foundation/counter.h"

namespace halvo::workspace {

inline constexpr std::string_view kOpeningMultiTool = "Opening Multi Tool…";

// The lists of the native commands surface.
enum class NativeCommandList : std::uint8_t { Window = 0, System = 1 };

// The native commands panel's answer to a system command: nothing more, show the system
// command list, or a sentence (the list is shown with it).
struct ShowSystemCommandList {};
using SystemCommandAnswer = std::variant<std::monostate, ShowSystemCommandList, std::string>;

// What the hotkey actions need of the native commands panel.
class NativeCommandsControl {
 public:
  virtual ~NativeCommandsControl() = default;
  // Records the application that holds focus, before the workspace takes it.
  virtual void refresh_focused_application() = 0;
  // Arranges the recorded application's window; a sentence when it answers with one.
  virtual std::optional<std::string> apply_window_command(std::uint32_t command) = 0;
  virtual SystemCommandAnswer run_system_command(std::uint32_t command) = 0;
};

// What opening a native commands list needs of the workspace.
class NativeCommandsOpenHost {
 public:
  virtual ~NativeCommandsOpenHost() = default;
  // Opens the surface on `list` over the current view.
  virtual void open_native_commands(NativeCommandList list) = 0;
  virtual void set_notice(std::string text) = 0;
  virtual void redraw() = 0;
};

void run_system_command_action(std::uint32_t command, NativeCommandsControl& panel, NativeCommandsOpenHost& host);
// A window command while the workspace window is not active: it is for the focused application.
void run_foreign_window_command(std::uint32_t command, NativeCommandsControl& panel, NativeCommandsOpenHost& host);

// The multi tool's panel creation: one at a time, each under a generation of its own.
class MultiToolOpening {
 public:
  struct OpenSurface {};
  struct StartCreation {
    std::uint64_t generation = 0;
  };
  struct Nothing {};
  using Step = std::variant<Nothing, OpenSurface, StartCreation>;

  // What `multi_tool::open` does now; a started creation must end in `created` or `failed`.
  Result<Step> open(bool quitting, bool panel_exists);
  // The creation of `generation` ended with a panel: true when the surface opens now (no later
  // creation superseded it).
  bool created(std::uint64_t generation);
  void failed(std::uint64_t generation);
  bool creating() const { return creating_; }

 private:
  Counter64 generations_{"Multi Tool creation generation"};
  std::optional<std::uint64_t> current_;
  bool creating_ = false;
};

// A mode and the presentation byte it was shown in, as `workspace::return_target` gives it.
struct SurfaceReturn {
  WorkspaceMode mode = WorkspaceMode::files;
  std::uint8_t presentation = 0;
  friend bool operator==(const SurfaceReturn&, const SurfaceReturn&) = default;
};

enum class Viewer : std::uint8_t { Colors, Calculator };

// What opening a viewer needs of the workspace.
class ViewerHost {
 public:
  virtual ~ViewerHost() = default;
  virtual SurfaceReturn return_target() const = 0;
  virtual void set_mode(WorkspaceMode mode, std::uint8_t presentation) = 0;
  // surface := the viewer, surface_return := `back`.
  virtual void show_viewer(Viewer viewer, SurfaceReturn back) = 0;
  virtual void clear_controlled_frame_and_work_area() = 0;
  virtual void sync_native_frame() = 0;
  virtual void reconcile_native_geometry() = 0;
  virtual void focus_viewer(Viewer viewer) = 0;
};

void open_viewer(Viewer viewer, ViewerHost& host);

}  // namespace halvo::workspace
