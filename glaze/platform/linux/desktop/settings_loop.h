#pragma once
// Registers the desktop-settings source with a Linux back end's event loop: the loop watches
// the source's bus connection and every value that arrives reaches `callback` on the loop's
// thread. Without a bus nothing is registered and no event ever comes.

#include <functional>
#include <memory>
#include <optional>

#include "foundation/result.h"
#include "glaze/platform/linux/desktop/settings.h"
#include "glaze/platform/linux/event_loop.h"

namespace glaze::desktop {

halvo::Result<std::optional<linux_platform::SourceId>> register_settings_source(
    linux_platform::EventLoop& loop, std::unique_ptr<XDPEventSource> source,
    std::function<void(const XDPEvent&)> callback);

}  // namespace glaze::desktop
