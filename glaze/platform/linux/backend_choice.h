#pragma once
// Which Linux back end the process uses, from its environment.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace glaze::linux_platform {

enum class BackendName : std::uint8_t { X11, Wayland, Headless };

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// "KIV_HEADLESS" present (even empty) → headless; else a non-empty "WAYLAND_DISPLAY" → Wayland;
// else a non-empty "DISPLAY" → X11; else headless.
BackendName choose_backend(const EnvironmentLookup& environment);
BackendName choose_backend_from_environment();

}  // namespace glaze::linux_platform
