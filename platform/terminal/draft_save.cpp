#include "platform/terminal/draft_save.h"

namespace halvo::terminal {

std::shared_ptr<DraftSaveScheduler> DraftSaveScheduler::create(glaze::ForegroundExecutor foreground,
                                                               glaze::BackgroundExecutor background,
                                                               std::function<void()> persistence_pass) {
  return std::make_shared<DraftSaveScheduler>(std::move(foreground), std::move(background), std::move(persistence_pass));
}

void DraftSaveScheduler::schedule() {
  if (!pass_ || pending_) return;
  pending_ = true;
  std::weak_ptr<DraftSaveScheduler> weak = weak_from_this();
  auto task = foreground_.spawn([weak, background = background_]() -> glaze::Future<void> {
    co_await background.timer(kDraftSaveDelay);
    auto self = weak.lock();
    if (!self || !self->pending_) co_return;
    // The pass clears the mark before it saves: a request during the pass starts a new wait.
    self->pending_ = false;
    self->pass_();
  });
  std::move(task).detach();
}

}  // namespace halvo::terminal
