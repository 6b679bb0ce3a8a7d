#pragma once
// The one way a web page view starts its page: a renderer launched with the page's address,
// policy, profile, predecessor and private app claim, wrapped in a new web surface entity.
// Browser tabs, the Paper and Project View pages and private apps all open through here.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "glaze/app/app.h"
#include "platform/linux_web/renderer.h"
#include "ui/linux_web/surface.h"
#include "ui/native_page/page_panel.h"

namespace halvo::ui::native_page {

inline constexpr std::string_view kUnknownWebPolicy = "Unknown web policy.";

struct WebSurfaceRequest {
  std::string address;
  std::string policy;  // "browser", "paper", "project" or "hosted"
  std::optional<std::string> profile;
  std::optional<halvo::linux_web::WebRenderer> predecessor;
  std::optional<halvo::linux_web::LaunchClaim> claim;  // a private app's, with "hosted"
};

struct OpenedWebSurface {
  halvo::linux_web::WebRenderer renderer;
  glaze::Entity<ui::linux_web::LinuxWebSurface> surface;
};

// Fails with kUnknownWebPolicy or the launch's own message, unchanged.
Result<OpenedWebSurface> open_web_surface(glaze::App& app, const PageLauncher& launch, WebSurfaceRequest request);

}  // namespace halvo::ui::native_page
