#pragma once
// What the panel's main-thread tasks share: the await of a wake signal raised from another
// thread, and the step into the panel when the application and the panel still exist.

#include <memory>

#include "glaze/app/app.h"
#include "glaze/app/executor.h"
#include "glaze/app/task.h"
#include "platform/chat/turns.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

// Resolves once the signal was raised since it was last taken.
class WakeAwaiter : public glaze::LeafAwaiter<WakeAwaiter> {
 public:
  explicit WakeAwaiter(std::shared_ptr<platform::chat::WakeSignal> signal) : signal_(std::move(signal)) {}
  glaze::Poll poll(const glaze::Waker& waker) {
    if (signal_->take()) return glaze::Poll::Ready;
    signal_->set_waiter([waker] { waker.wake(); });
    // A raise between the first look and the registration found no waiter; look again.
    return signal_->take() ? glaze::Poll::Ready : glaze::Poll::Pending;
  }
  void take() {}

 private:
  std::shared_ptr<platform::chat::WakeSignal> signal_;
};

// Runs `f(ChatPanel&, Context&)` when the application and the panel still exist.
template <typename F>
void with_panel(const glaze::AsyncApp& app, const glaze::WeakEntity<ChatPanel>& weak, F&& f) {
  (void)app.update([&](glaze::App& a) { (void)weak.update(a, f); });
}

}  // namespace halvo::ui::chat
