#pragma once
// The Linux platform the application is built on: X11, Wayland or headless, chosen once from
// the environment.

#include <memory>

#include "foundation/result.h"

#include "glaze/platform/linux/linux_common.h"
#include "glaze/platform/platform.h"

namespace glaze::linux_platform {

inline constexpr const char* kX11InitFailed = "Failed to initialize X11 client.";
inline constexpr const char* kWaylandInitFailed = "Failed to initialize Wayland client.";

// Gives every window opened from now on its contour-backed candidate frames.
void install_frame_candidates();

// Builds the chosen back end with the Linux text system and `desktop` (none: the "unavailable"
// answers). A back end that cannot be created stops the process; there is no fallback. Kept for
// the tests and test support, which want the process to stop at once; the program's starts use
// `try_select_linux_backend` below and end on their own terms.
std::shared_ptr<Platform> select_linux_backend(std::shared_ptr<DesktopServices> desktop = nullptr);

// As `select_linux_backend`, for a program that ends on its own terms: a back end that cannot
// be created (no reachable X server, no Wayland compositor) is an error value naming the back
// end and the cause.
halvo::Result<std::shared_ptr<Platform>> try_select_linux_backend(std::shared_ptr<DesktopServices> desktop = nullptr);

}  // namespace glaze::linux_platform
