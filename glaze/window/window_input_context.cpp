// The native input-context reset and its acknowledgement.

#include <memory>

#include "glaze/app/oneshot.h"
#include "glaze/window/window.h"

namespace glaze {

void Window::request_input_context_reset(InputOwnerIdentity owner, std::optional<InputOwnerIdentity> new_owner,
                                         App& app) {
  auto [sender, receiver] = oneshot<halvo::Status>();
  auto accepted = platform_window_->reset_input_context(
      owner, [sender = std::optional(std::move(sender))](halvo::Status status) mutable {
        if (sender) std::move(*sender).send(std::move(status));
        sender.reset();
      });
  if (!accepted) {
    input_context_reset_ = {InputContextReset::Refused{accepted.error().message, owner, new_owner}};
    return;
  }
  input_context_reset_ = {InputContextReset::Pending{owner}};
  // A platform that drops its side unsent leaves the reset unacknowledged, which fails it.
  input_context_reset_task =
      app.spawn([async = app.to_async(), id = handle.window_id, owner,
                 receiver = std::move(receiver)]() mutable -> Future<void> {
        halvo::Result<halvo::Status> received = co_await receiver;
        halvo::Status outcome = received ? std::move(*received) : halvo::fail(kResetEndedWithoutAcknowledgment);
        // A window or application that is gone drops the outcome.
        (void)async.update_window(id, [&](Window& w, App&) { w.finish_input_context_reset(owner, outcome); });
      });
  refresh();
}

void Window::finish_input_context_reset(InputOwnerIdentity owner, const halvo::Status& outcome) {
  // A draw that settled the state, or a newer request for another owner, makes this outcome stale.
  if (!(input_context_reset_ == InputContextReset{InputContextReset::Pending{owner}})) return;
  if (outcome)
    input_context_reset_ = {InputContextReset::Acknowledged{owner}};
  else
    input_context_reset_ = {InputContextReset::Failed{outcome.error().message, owner}};
  refresh();
}

}  // namespace glaze
