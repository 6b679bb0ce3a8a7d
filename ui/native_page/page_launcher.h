#pragma once
// How a dedicated web page starts its renderer: the product launches the real worker, tests
// hand in their own. Kept apart from the page panel so that what only passes a launcher along
// (the workspace's start) does not build against the panel.

#include <functional>

#include "foundation/result.h"
#include "platform/linux_web/renderer.h"

namespace halvo::ui::native_page {

using PageLauncher = std::function<Result<halvo::linux_web::WebRenderer>(halvo::linux_web::LaunchRequest)>;
PageLauncher default_launcher();

}  // namespace halvo::ui::native_page
