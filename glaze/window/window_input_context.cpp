// The native input-context reset and its acknowledgement.

#include <memory>

#include "glaze/window/window.h"

namespace glaze {
namespace {

// Delivers the outcome of one reset request exactly once: what the platform sends, or, when the
// platform drops the acknowledgement unsent, the failure. Delivery goes through a main-thread
// task because the platform may drop its side while the application is in use.
class ResetOutcome {
 public:
  using Deliver = std::function<void(halvo::Status)>;
  explicit ResetOutcome(Deliver deliver) : deliver_(std::move(deliver)) {}
  ResetOutcome(const ResetOutcome&) = delete;
  ResetOutcome& operator=(const ResetOutcome&) = delete;
  ~ResetOutcome() {
    if (deliver_) deliver_(halvo::fail(kResetEndedWithoutAcknowledgment));
  }
  void send(halvo::Status outcome) {
    if (!deliver_) return;
    auto deliver = std::move(deliver_);
    deliver_ = nullptr;
    deliver(std::move(outcome));
  }

 private:
  Deliver deliver_;
};

}  // namespace

void Window::request_input_context_reset(InputOwnerIdentity owner, std::optional<InputOwnerIdentity> new_owner,
                                         App& app) {
  const std::uint64_t request = ++input_context_reset_request_;
  AsyncApp async = app.to_async();
  WindowId id = handle.window_id;
  auto outcome = std::make_shared<ResetOutcome>([async, id, request, owner](halvo::Status status) {
    async
        .spawn([async, id, request, owner, status = std::move(status)] {
          // A window or application that is gone drops the outcome.
          (void)async.update_window(id, [&](Window& w, App&) { w.finish_input_context_reset(request, owner, status); });
        })
        .detach();
  });
  auto accepted = platform_window_->reset_input_context(
      owner, [outcome](halvo::Status status) mutable { outcome->send(std::move(status)); });
  if (!accepted) {
    input_context_reset_ = {InputContextReset::Refused{accepted.error().message, owner, new_owner}};
    return;
  }
  input_context_reset_ = {InputContextReset::Pending{owner}};
  refresh();
}

void Window::finish_input_context_reset(std::uint64_t request, InputOwnerIdentity owner, const halvo::Status& outcome) {
  // A newer request, or a draw that settled the state, makes this outcome stale.
  if (request != input_context_reset_request_) return;
  if (!(input_context_reset_ == InputContextReset{InputContextReset::Pending{owner}})) return;
  if (outcome)
    input_context_reset_ = {InputContextReset::Acknowledged{owner}};
  else
    input_context_reset_ = {InputContextReset::Failed{outcome.error().message, owner}};
  refresh();
}

}  // namespace glaze
