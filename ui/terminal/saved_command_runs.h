#pragma once
// Saved commands started from the Search bar: the review and launch of platform/terminal, given
// the window's prompt, the workspace's notice and the main thread. Every step runs as a
// main-thread task outside any entity update, so the workspace's answers are read and its
// notice written through its weak handle.

#include <functional>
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
  bool awaiting_completion() const { return launcher_.awaiting_completion(); }

 private:
  glaze::App& app_;
  ExitWaiter waiter_;  // before the launcher, which refers to it
  SavedCommandLauncher launcher_;
};

}  // namespace halvo::terminal
