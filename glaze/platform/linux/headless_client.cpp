/*
 * Runs an application without a display on one event loop fed by the main-thread queue. The
 * constructor shares the loop's stop signal with the common state, so `quit` ends the loop, and
 * registers the queue's receiver as a source that drains it. `run` uses the loop up and calls the
 * quit callback after it.
 */
#include "glaze/platform/linux/headless_client.h"

#include "glaze/platform/fatal.h"

namespace glaze::linux_platform {

HeadlessClient::HeadlessClient(LinuxCommonOptions options) {
  auto loop = EventLoop::create();
  if (!loop) fatal("Failed to create the headless event loop: " + loop.error().describe());
  loop_ = std::move(*loop);
  auto [common, receiver] = LinuxCommon::create(loop_->stop_signal(), std::move(options));
  common_ = std::move(common);
  receiver_ = std::make_unique<MainReceiver>(std::move(receiver));
  // The source callback keeps this bare pointer, so the receiver sits on the heap at a fixed
  // address and has to outlive the loop.
  const MainReceiver* source = receiver_.get();
  auto added = loop_->add_fd(source->fd(), [source]() -> halvo::Result<SourceAction> {
    drain_main_thread_queue(*source);
    return SourceAction::Keep;
  });
  if (!added) fatal("Failed to register the headless main-thread queue: " + added.error().describe());
}

HeadlessClient::~HeadlessClient() {
  loop_.reset();
  common_.reset();
}

void HeadlessClient::run(LaunchCallback on_launch) {
  on_launch();
  on_launch = nullptr;
  if (!loop_) fatal(kAppAlreadyRunning);
  // Leaves `loop_` null, which makes a second `run` fatal.
  std::unique_ptr<EventLoop> loop = std::move(loop_);
  // The stop flag is kept: a quit asked for during start-up ends the loop before its first wait.
  if (auto ran = loop->run(); !ran) log_error_at(ran.error().describe());
  loop.reset();
  call_quit_callback();
}

halvo::Result<std::unique_ptr<PlatformWindow>> HeadlessClient::open_window(AnyWindowHandle,
                                                                           const WindowOptions& options) {
  if (options.native_initializer) return halvo::fail(kHeadlessNativeInitializer);
  return halvo::fail(kHeadlessNoDisplay);
}

}  // namespace glaze::linux_platform
