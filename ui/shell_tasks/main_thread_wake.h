#pragma once
// A wake of the main thread that any thread may ring: `work` runs once on the main thread's loop
// (never inside an update) for any number of rings that came before it ran. Nothing is queued,
// and no timer runs, while nobody rings.
//
//   auto wake = std::make_shared<MainThreadWake>(app.foreground_executor().dispatcher(), [] { drain(); });
//   std::thread([wake] { wake->ring(); }).detach();

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "glaze/platform/dispatcher.h"

namespace halvo::shell_tasks {

class MainThreadWake : public std::enable_shared_from_this<MainThreadWake> {
 public:
  MainThreadWake(std::shared_ptr<glaze::PlatformDispatcher> dispatcher, std::function<void()> work)
      : dispatcher_(std::move(dispatcher)), work_(std::move(work)) {}

  void ring() {
    if (pending_.exchange(true)) return;
    dispatcher_->dispatch_on_main_thread(glaze::Runnable(std::make_shared<Step>(weak_from_this())));
  }

 private:
  struct Step final : glaze::RunnableTarget {
    explicit Step(std::weak_ptr<MainThreadWake> wake) : wake(std::move(wake)) {}
    void run() override {
      if (auto w = wake.lock()) {
        w->pending_ = false;
        w->work_();
      }
    }
    void abandon() override {}
    std::weak_ptr<MainThreadWake> wake;
  };

  std::shared_ptr<glaze::PlatformDispatcher> dispatcher_;
  std::function<void()> work_;
  std::atomic<bool> pending_ = false;
};

}  // namespace halvo::shell_tasks
