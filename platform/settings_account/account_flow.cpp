/*
 * Tracks one sign-in through a cancel flag shared with its job, and decides how an account request
 * may start. The flag is only ever set here, so an ended flow cannot be revived.
 */
#include "platform/settings_account/account_flow.h"

#include "platform/settings_account/account_completion.h"

namespace halvo::settings_account {

AccountFlow& AccountFlow::operator=(AccountFlow&& other) noexcept {
  if (this != &other) {
    // Must precede the move: once cancel_ is overwritten, this flow could no longer stop the job
    // it was watching.
    end();
    cancel_ = std::move(other.cancel_);
    prompt_ = std::move(other.prompt_);
    cancelling_ = other.cancelling_;
  }
  return *this;
}

bool AccountFlow::accept_prompt(const settings_account_login::SignInPrompt& prompt) {
  if (prompt_ || cancelling_) return false;
  prompt_ = prompt;
  return true;
}

void AccountFlow::cancel() {
  cancelling_ = true;
  if (cancel_) cancel_->store(true);
}

void AccountFlow::end() {
  // The pointer is null after a move or an earlier end, so the destructor's repeat call does
  // nothing.
  if (cancel_) cancel_->store(true);
  cancel_.reset();
}

AccountRequestDecision route_account_request(const AccountOperation& operation, bool settings_busy, bool chat_idle,
                                             bool has_reviewed_session) {
  if (settings_busy || !chat_idle) return {AccountRequestRoute::refused, std::string(kAccountBusy)};
  if (!changes_account(operation)) return {AccountRequestRoute::start_now, std::nullopt};
  if (std::holds_alternative<ConnectImportedSession>(operation) && !has_reviewed_session)
    return {AccountRequestRoute::dropped, std::nullopt};
  return {AccountRequestRoute::start_deferred, std::nullopt};
}

}  // namespace halvo::settings_account
