/*
 * Polls a callback from a detached coroutine until it yields a status, then drops a success or
 * hands a failure's message to the workspace through a weak handle.
 */
#include "ui/workspace/retained_hide.h"

#include "glaze/app/future.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

void await_retained_hide(RetainedHideLook look, glaze::Context<Workspace>& cx) {
  cx.spawn([look = std::move(look)](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) -> glaze::Future<void> {
      std::optional<Status> answer = look();
      // The first look comes before any pause, so an answer already there costs no wait.
      while (!answer) {
        // Named, not a temporary operand: g++ 12 destroys a co_await operand's temporaries twice.
        auto pause = app.background_executor().timer(kRetainedHideLookInterval);
        co_await std::move(pause);
        answer = look();
      }
      // The loop tested whether an answer exists; this tests whether that answer is a success.
      if (*answer) co_return;
      std::string text = std::move(answer->error().message);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
          ws.set_notice(std::move(text), wcx);
          wcx.notify();
        });
      });
    })
      .detach();
}

}  // namespace halvo::workspace
