/*
 * Checks the policy, moves the request's fields into a launch request, runs the launcher and
 * builds a surface over the renderer, returning at the first failure.
 */
#include "ui/native_page/web_surface_open.h"

namespace halvo::ui::native_page {

Result<OpenedWebSurface> open_web_surface(glaze::App& app, const PageLauncher& launch, WebSurfaceRequest request) {
  if (request.policy != "browser" && request.policy != "paper" && request.policy != "project" &&
      request.policy != "hosted")
    return fail(std::string(kUnknownWebPolicy));
  halvo::linux_web::LaunchRequest launch_request;
  launch_request.url = std::move(request.address);
  launch_request.policy = std::move(request.policy);
  launch_request.profile = std::move(request.profile);
  launch_request.predecessor = std::move(request.predecessor);
  launch_request.claim = std::move(request.claim);
  // An empty launcher becomes a failed Result, so both cases leave through the check below.
  auto renderer = launch ? launch(std::move(launch_request))
                         : Result<halvo::linux_web::WebRenderer>(fail("The Linux web renderer could not start: no launcher"));
  if (!renderer) return fail(renderer.error().message);
  auto surface = ui::linux_web::LinuxWebSurface::create(app, *renderer);
  // The move comes last because create above still reads *renderer.
  return OpenedWebSurface{std::move(*renderer), std::move(surface)};
}

}  // namespace halvo::ui::native_page
