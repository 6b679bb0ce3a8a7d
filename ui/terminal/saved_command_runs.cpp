/*
 * Connects a saved-command launcher to the app: it builds the host callbacks the launcher is given
 * and queues each requested run as a foreground task. A prompt's answer comes back through a
 * callback, at once if no prompt can be shown, otherwise from a task awaiting the user's choice.
 * Steps posted from another thread collect in a mutex-guarded queue, which a wake drains in
 * posting order.
 */
#include "ui/terminal/saved_command_runs.h"

#include <mutex>
#include <utility>
#include <vector>

#include "glaze/window/prompt.h"
#include "ui/shell_tasks/main_thread_wake.h"

namespace halvo::terminal {

namespace {

SavedCommandLauncher::Host launcher_host(glaze::App& app, SavedCommandRuns::Workspace workspace) {
  SavedCommandLauncher::Host host;
  host.eligible = workspace.eligible;
  host.set_notice = workspace.set_notice;
  host.prompt = [&app, window = workspace.window](std::string title, std::string detail,
                                                  std::vector<std::string> buttons,
                                                  std::function<void(std::optional<std::size_t>)> answer) {
    const auto id = window();
    if (!id) return answer(std::nullopt);
    auto shown = app.update_window(*id, [&](glaze::Window& w, glaze::App& a) {
      return w.prompt(glaze::PromptLevel::Warning, std::move(title), std::move(detail), std::move(buttons), a);
    });
    if (!shown) return answer(std::nullopt);
    app.foreground_executor()
        .spawn([receiver = std::move(*shown), answer = std::move(answer)]() mutable -> glaze::Future<void> {
          // A prompt replaced by another or closed with its window is never answered: a cancel.
          auto picked = co_await std::move(receiver);
          answer(picked ? std::optional<std::size_t>(*picked) : std::nullopt);
        })
        .detach();
  };
  // The outcome arrives on the waiter's thread; the main thread's loop takes it from there.
  struct Steps {
    std::mutex mutex;
    std::vector<std::function<void()>> queued;
  };
  auto steps = std::make_shared<Steps>();
  // The callback holds only the queue, not the wake itself, so the two form no ownership cycle.
  auto wake = std::make_shared<shell_tasks::MainThreadWake>(app.foreground_executor().dispatcher(), [steps] {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(steps->mutex);
      // Steps run after the lock is released, since one that posts again would otherwise deadlock
      // on this mutex. With A and B due, a step C posted by A lands in the emptied queue and waits
      // for the next drain.
      due.swap(steps->queued);
    }
    for (auto& step : due) step();
  });
  host.post_to_main = [steps, wake](std::function<void()> step) {
    {
      std::lock_guard lock(steps->mutex);
      steps->queued.push_back(std::move(step));
    }
    wake->ring();
  };
  return host;
}

}  // namespace

SavedCommandRuns::SavedCommandRuns(glaze::App& app, Workspace workspace)
    : app_(app), launcher_(launcher_host(app, std::move(workspace)), waiter_) {}

void SavedCommandRuns::request(std::shared_ptr<SavedCommandRuns> self, CustomCommand command) {
  // Taken before `self` is moved into the task, which leaves it null.
  auto& app = self->app_;
  // Counted until the queued step is gone, run or dropped; by then the launcher holds the run.
  std::shared_ptr<void> queued;
  if (!command.requires_confirmation) {
    ++self->queued_runs_;
    // A shared_ptr built with a deleter calls it even for a null pointer, so the last copy's
    // release lowers the count.
    queued = std::shared_ptr<void>(nullptr, [runs = self](void*) { --runs->queued_runs_; });
  }
  app.foreground_executor()
      .spawn([self = std::move(self), command = std::move(command), queued = std::move(queued)] {
        self->launcher_.run(command);
      })
      .detach();
}

}  // namespace halvo::terminal
