#pragma once
// Coalesces the save requests of a burst of typing, routing and terminal activity into one
// persistence pass 120 ms after the first request. Main thread only.

#include <chrono>
#include <functional>
#include <memory>

#include "glaze/app/executor.h"

namespace halvo::terminal {

inline constexpr std::chrono::milliseconds kDraftSaveDelay{120};

class DraftSaveScheduler : public std::enable_shared_from_this<DraftSaveScheduler> {
 public:
  // Without a pass (no private persistence) nothing is ever scheduled.
  static std::shared_ptr<DraftSaveScheduler> create(glaze::ForegroundExecutor foreground,
                                                    glaze::BackgroundExecutor background,
                                                    std::function<void()> persistence_pass);

  void schedule();
  bool pending() const { return pending_; }

  DraftSaveScheduler(glaze::ForegroundExecutor foreground, glaze::BackgroundExecutor background,
                     std::function<void()> persistence_pass)
      : foreground_(std::move(foreground)), background_(std::move(background)), pass_(std::move(persistence_pass)) {}

 private:
  glaze::ForegroundExecutor foreground_;
  glaze::BackgroundExecutor background_;
  std::function<void()> pass_;
  bool pending_ = false;
};

}  // namespace halvo::terminal
