#pragma once
// The built-in views that replace the Plugins mode's content (Diagnose, Personal Apps, Scheduled
// Tasks, spoken replies, Cubbo, Visra), known by their destination number. Showing one switches
// to the Plugins mode once, remembers the view it was entered from (kept across a chain of such
// views, so Back leaves the chain where it began) and brings the window in step with the view.

#include <cstdint>
#include <optional>

#include "ui/workspace/surface_openers.h"

namespace halvo::workspace {

// The Plugins mode's presentation that the built-in views are shown in.
inline constexpr std::uint8_t kToolSurfacePresentation = 2;

// What showing a built-in view needs of the workspace.
class ToolSurfaceHost {
 public:
  virtual ~ToolSurfaceHost() = default;
  // The view shown now, if any, and the view it was entered from.
  virtual std::optional<std::uint8_t> tool_surface() const = 0;
  virtual SurfaceReturn tool_surface_return() const = 0;
  // The current mode and presentation.
  virtual SurfaceReturn current() const = 0;
  // The mode switch; it leaves every built-in view.
  virtual void set_mode(WorkspaceMode mode, std::uint8_t presentation) = 0;
  virtual void enter_tool_surface(std::uint8_t destination, SurfaceReturn back) = 0;
  // Forgets the last size request and brings the window to the view's size.
  virtual void sync_window() = 0;
};

// Shows `destination`; false when it was already the view shown (nothing changes then).
bool show_tool_surface(std::uint8_t destination, ToolSurfaceHost& host);

// Where Back from a built-in view goes: the view the chain was entered from, or the Plugins list.
SurfaceReturn tool_surface_exit(const ToolSurfaceHost& host);

}  // namespace halvo::workspace
