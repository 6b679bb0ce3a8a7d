/*
 * Decides the back end by reading up to three variables through a lookup the caller supplies, so
 * the rule can run without touching the real environment.
 */
#include "glaze/platform/linux/backend_choice.h"

#include <cstdlib>

namespace glaze::linux_platform {

BackendName choose_backend(const EnvironmentLookup& environment) {
  if (environment("KIV_HEADLESS")) return BackendName::Headless;
  auto wayland = environment("WAYLAND_DISPLAY");
  if (wayland && !wayland->empty()) return BackendName::Wayland;
  auto display = environment("DISPLAY");
  if (display && !display->empty()) return BackendName::X11;
  return BackendName::Headless;
}

BackendName choose_backend_from_environment() {
  return choose_backend([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied, because a later change to the environment may invalidate the pointer.
    return std::string(value);
  });
}

}  // namespace glaze::linux_platform
