#include "ui/workspace/compositor_desktop.h"

#include <unistd.h>

#include "platform/compositor_window/focused_window.h"

namespace halvo::workspace {

Result<std::optional<std::uint32_t>> CompositorDesktop::focused_external_pid() {
  auto focused = compositor_window::focused_window();
  if (!focused) return focused;
  if (*focused && static_cast<pid_t>(**focused) == ::getpid()) return std::optional<std::uint32_t>();
  return focused;
}

Result<std::uint64_t> CompositorDesktop::check_process_identity(std::int64_t pid) {
  if (pid <= 0 || pid == ::getpid()) return fail("Choose an external application owned by your user.");
  return compositor_window::check_process_identity(static_cast<pid_t>(pid));
}

}  // namespace halvo::workspace
