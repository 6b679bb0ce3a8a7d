#pragma once
// Saved commands started from the Search bar: the review and launch of platform/terminal, given
// the window's prompt, the workspace's notice and the main thread. Every step runs as a
// main-thread task outside any entity update, so the workspace's answers are read and its
// notice written through its weak handle.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glaze/app/app.h"
#include "platform/terminal/saved_command.h"

namespace halvo::terminal {

class SavedCommandRuns {
 public:
  // What the workspace answers. `window` is the window the prompt is shown in (none: it is gone,
  // and the prompt counts as cancelled).
  struct Workspace {
    std::function<bool(const CustomCommand&)> eligible;
    std::function<void(std::string)> set_notice;
    std::function<std::optional<glaze::WindowId>()> window;
  };

  SavedCommandRuns(glaze::App& app, Workspace workspace);
  SavedCommandRuns(const SavedCommandRuns&) = delete;
  SavedCommandRuns& operator=(const SavedCommandRuns&) = delete;

  // Queues the review of one run on the main thread; `self` is kept until it starts.
  static void request(std::shared_ptr<SavedCommandRuns> self, CustomCommand command);
  bool settling(const Uuid& id) const { return launcher_.settling(id); }
  bool prompt_open() const { return launcher_.prompt_open(); }
  // A run asked for without a review holds a quit from the request on, before the main thread
  // has started it: the user's click came first, and the quit must not drop it unrun.
  bool awaiting_completion() const { return queued_runs_ != 0 || launcher_.awaiting_completion(); }

 private:
  glaze::App& app_;
  std::size_t queued_runs_ = 0;  // requested without a review, not yet handed to the launcher
  ExitWaiter waiter_;  // before the launcher, which refers to it
  SavedCommandLauncher launcher_;
};

}  // namespace halvo::terminal
