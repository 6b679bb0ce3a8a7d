#include "ui/workspace/tool_surface.h"

namespace halvo::workspace {

bool show_tool_surface(std::uint8_t destination, ToolSurfaceHost& host) {
  const auto shown = host.tool_surface();
  if (shown == destination) return false;
  // Taken before the mode switch, which forgets the view shown and its return.
  const SurfaceReturn back = shown ? host.tool_surface_return() : host.current();
  host.set_mode(WorkspaceMode::plugins, kToolSurfacePresentation);
  host.enter_tool_surface(destination, back);
  host.sync_window();
  return true;
}

SurfaceReturn tool_surface_exit(const ToolSurfaceHost& host) {
  if (host.tool_surface()) return host.tool_surface_return();
  return SurfaceReturn{WorkspaceMode::plugins, kToolSurfacePresentation};
}

}  // namespace halvo::workspace
