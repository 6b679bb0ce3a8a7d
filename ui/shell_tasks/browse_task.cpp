#include "ui/shell_tasks/browse_task.h"

#include "glaze/app/future.h"

namespace halvo::shell_tasks {

void start_browse_task(glaze::App& app, launcher_control::BrowseQueue::Receiver receiver,
                       std::function<bool(launcher_control::FilesBrowseRequest)> deliver) {
  auto background = app.background_executor();
  auto shared = std::make_shared<launcher_control::BrowseQueue::Receiver>(std::move(receiver));
  app.foreground_executor()
      .spawn([shared, background, deliver = std::move(deliver)]() -> glaze::Future<void> {
        for (;;) {
          while (auto request = shared->try_receive())
            if (!deliver(std::move(*request))) co_return;
          co_await background.timer(kBrowsePollInterval);
        }
      })
      .detach();
}

}  // namespace halvo::shell_tasks
