#include "ui/shell_tasks/browse_task.h"

#include "ui/shell_tasks/main_thread_wake.h"

namespace halvo::shell_tasks {
namespace browse_task_detail {

// Drains the queue on the main thread each time a request arrives (rung from the socket's
// threads). Nothing runs while nothing arrives.
struct BrowseDrain {
  glaze::AsyncApp async;
  launcher_control::BrowseQueue::Receiver receiver;
  std::function<bool(glaze::App&, launcher_control::FilesBrowseRequest)> deliver;
  bool ended = false;  // main thread only

  void drain() {
    if (ended) return;
    bool alive = true;
    auto updated = async.update([&](glaze::App& app) {
      while (alive)
        if (auto request = receiver.try_receive())
          alive = deliver(app, std::move(*request));
        else
          break;
    });
    // The application or the workspace is gone: the queue closes and its requests are lost.
    if (!updated || !alive) {
      ended = true;
      receiver = launcher_control::BrowseQueue::Receiver();
    }
  }
};

}  // namespace browse_task_detail

void start_browse_task(glaze::App& app, launcher_control::BrowseQueue::Receiver receiver,
                       std::function<bool(glaze::App&, launcher_control::FilesBrowseRequest)> deliver) {
  auto drain = std::make_shared<browse_task_detail::BrowseDrain>(
      browse_task_detail::BrowseDrain{app.to_async(), std::move(receiver), std::move(deliver)});
  auto wake = std::make_shared<MainThreadWake>(app.foreground_executor().dispatcher(), [drain] { drain->drain(); });
  // The queue's hook owns the wake (and so the drain) until the drain ends and closes the queue.
  drain->receiver.on_arrival([wake] { wake->ring(); });
  wake->ring();  // requests queued before the hook was set
}

}  // namespace halvo::shell_tasks
