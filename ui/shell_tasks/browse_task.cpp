#include "ui/shell_tasks/browse_task.h"

#include "glaze/app/future.h"

namespace halvo::shell_tasks {

void start_browse_task(glaze::App& app, launcher_control::BrowseQueue::Receiver receiver,
                       std::function<bool(glaze::App&, launcher_control::FilesBrowseRequest)> deliver) {
  auto background = app.background_executor();
  auto async = app.to_async();
  auto shared = std::make_shared<launcher_control::BrowseQueue::Receiver>(std::move(receiver));
  app.foreground_executor()
      .spawn([shared, background, async, deliver = std::move(deliver)]() -> glaze::Future<void> {
        for (;;) {
          bool alive = true;
          auto updated = async.update([&](glaze::App& app) {
            while (alive)
              if (auto request = shared->try_receive())
                alive = deliver(app, std::move(*request));
              else
                break;
          });
          if (!updated || !alive) co_return;  // the application or the workspace is gone
          co_await background.timer(kBrowsePollInterval);
        }
      })
      .detach();
}

}  // namespace halvo::shell_tasks
