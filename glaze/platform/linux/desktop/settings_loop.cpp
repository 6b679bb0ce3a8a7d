#include "glaze/platform/linux/desktop/settings_loop.h"

namespace glaze::desktop {

halvo::Result<std::optional<linux_platform::SourceId>> register_settings_source(
    linux_platform::EventLoop& loop, std::unique_ptr<XDPEventSource> source,
    std::function<void(const XDPEvent&)> callback) {
  int fd = source->fd();
  if (fd < 0) return std::optional<linux_platform::SourceId>();
  std::shared_ptr<XDPEventSource> owned(std::move(source));
  auto id = HALVO_TRY(loop.add_fd(fd, [owned, callback = std::move(callback)]() -> halvo::Result<linux_platform::SourceAction> {
    owned->dispatch(callback);
    // A connection that ended has nothing more to say; the loop drops the source.
    return owned->fd() < 0 ? linux_platform::SourceAction::Remove : linux_platform::SourceAction::Keep;
  }));
  return std::optional<linux_platform::SourceId>(id);
}

}  // namespace glaze::desktop
