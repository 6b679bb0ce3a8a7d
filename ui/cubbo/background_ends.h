#pragma once
// The background jobs a panel has running, each marked so that their ends can be waited for off
// the main loop: once the application's main loop has stopped, a task that finishes a job on the
// main thread never runs again, but the job's own end still comes on its worker thread. A job
// carries its mark in its closure; the mark goes when the closure does, whether the job ran to
// its end or was dropped before it started.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "glaze/app/oneshot.h"

namespace halvo::ui::cubbo {

class BackgroundEnds {
 public:
  using Mark = glaze::OneShotSender<bool>;
  using End = glaze::OneShotReceiver<bool>;

  // A mark for one job about to start; ends seen already are forgotten, so the list holds only
  // the jobs still running.
  Mark begin() {
    auto [mark, end] = glaze::oneshot<bool>();
    std::lock_guard lock(mutex_);
    std::erase_if(ends_, [](End& e) { return e.try_receive().has_value(); });
    ends_.push_back(std::move(end));
    return std::move(mark);
  }
  // The ends of every job started since the last call; each is ready once its job has ended.
  std::vector<End> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(ends_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<End> ends_;
};

}  // namespace halvo::ui::cubbo
