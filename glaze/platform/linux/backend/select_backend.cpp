/*
 * Turns the back end named by the environment into a platform object. The shared options are
 * filled first, then moved into the one client that is built, so each call serves a single back
 * end. Failures travel up as error values, and only the outer selecting function makes them end
 * the process.
 */
#include "glaze/platform/linux/backend/select_backend.h"

#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/backend_choice.h"
#include "glaze/platform/linux/headless_client.h"
#include "glaze/platform/linux/wayland/client.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/text_system/linux_text_system.h"
#include "glaze/window/contour_frame_candidates.h"
#include "glaze/window/window.h"

namespace glaze::linux_platform {

void install_frame_candidates() {
  // The factory runs per window: each gets contour state of its own, keyed by the version and
  // index of its window id.
  set_frame_candidates_factory([](Window& window) -> std::unique_ptr<FrameCandidates> {
    const WindowId& id = window.handle.window_id;
    return std::make_unique<ContourFrameCandidates>(std::array<std::uint32_t, 2>{id.version, id.index},
                                                    std::make_shared<contour::WindowContours>());
  });
}

halvo::Result<std::shared_ptr<Platform>> try_select_linux_backend(std::shared_ptr<DesktopServices> desktop) {
  LinuxCommonOptions options;
  // A factory, not a finished text system: the font directory and the locale are read when it is
  // called.
  options.text_system = [] {
    LinuxTextSystem::Options fonts;
    fonts.font_directories.emplace_back(kDefaultFontsDirectory);
    fonts.locale = user_locale_from_environment();
    return std::shared_ptr<PlatformTextSystem>(std::make_shared<LinuxTextSystem>(std::move(fonts)));
  };
  options.desktop = std::move(desktop);
  // Every back end here draws through the renderer, which judges frames by their candidates.
  install_frame_candidates();
  switch (choose_backend_from_environment()) {
    case BackendName::Headless:
      // Plain construction with no error value to check, unlike the two display back ends below.
      return std::shared_ptr<Platform>(std::make_shared<HeadlessClient>(std::move(options)));
    case BackendName::Wayland: {
      auto client = wayland::WaylandClient::create(std::move(options));
      // The context names the back end that failed, while the client's own error keeps the cause.
      if (!client) return std::unexpected(halvo::Error(client.error()).with_context(kWaylandInitFailed));
      return std::shared_ptr<Platform>(*client);
    }
    case BackendName::X11: {
      auto client = x11::X11Client::create(std::move(options));
      if (!client) return std::unexpected(halvo::Error(client.error()).with_context(kX11InitFailed));
      return std::shared_ptr<Platform>(*client);
    }
  }
  // Reached only when the choice matches none of the cases, as each of them returns.
  return halvo::fail("unknown Linux back end");
}

std::shared_ptr<Platform> select_linux_backend(std::shared_ptr<DesktopServices> desktop) {
  auto platform = try_select_linux_backend(std::move(desktop));
  // This call must not return: the next line dereferences the result, which holds no platform
  // after a failure.
  if (!platform) fatal(platform.error().describe());
  return std::move(*platform);
}

}  // namespace glaze::linux_platform
