#pragma once
// The browse task of the workspace window: takes each request the control socket queued and
// hands it to the workspace inside one of its updates. The channel is looked at every 50 ms on
// the main thread, so no thread is held waiting on it. The task ends when `deliver` reports the
// workspace gone; the request it held is dropped uncompleted and the socket reports it lost.

#include <chrono>
#include <functional>
#include <memory>

#include "glaze/app/app.h"
#include "platform/launcher_control/server.h"

namespace halvo::shell_tasks {

inline constexpr auto kBrowsePollInterval = std::chrono::milliseconds(50);

// `deliver` runs on the main thread with each request; false when the workspace is gone.
void start_browse_task(glaze::App& app, launcher_control::BrowseQueue::Receiver receiver,
                       std::function<bool(launcher_control::FilesBrowseRequest)> deliver);

}  // namespace halvo::shell_tasks
