#pragma once
// The Settings panel's side of a running sign-in: the prompt it shows, the job's cancel flag,
// and whether the user asked to cancel. Ending the flow (a section change, a new sign-in, the
// panel dropped) sets the job's cancel flag, so the job ends with "Account sign-in was
// cancelled." within its 20 ms watch.
//
//   panel.account_flow.emplace(input.cancel);
//   if (panel.account_flow->accept_prompt(prompt)) emit(OpenUrl{prompt.verification_uri_complete});

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/settings_account/account_operation.h"

namespace halvo::settings_account {

class AccountFlow {
 public:
  explicit AccountFlow(std::shared_ptr<std::atomic<bool>> cancel) : cancel_(std::move(cancel)) {}
  AccountFlow(AccountFlow&&) noexcept = default;
  AccountFlow& operator=(AccountFlow&& other) noexcept;
  AccountFlow(const AccountFlow&) = delete;
  AccountFlow& operator=(const AccountFlow&) = delete;
  ~AccountFlow() { end(); }

  // True when the prompt was stored: the first one, and only while no cancel was asked for.
  // The caller then opens its complete verification URI in the browser.
  bool accept_prompt(const settings_account_login::SignInPrompt& prompt);
  // "Cancel sign-in": later prompts are ignored and the job is told to stop.
  void cancel();
  // Sets the job's cancel flag; the flow is over.
  void end();

  const std::optional<settings_account_login::SignInPrompt>& prompt() const { return prompt_; }
  bool cancelling() const { return cancelling_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::optional<settings_account_login::SignInPrompt> prompt_;
  bool cancelling_ = false;
};

// How a request of the account section goes on: refused with a status, started at once
// (Reload, SaveDisplayName), started from a deferred closure (the account-changing kinds), or
// dropped silently (Connect without a reviewed session).
enum class AccountRequestRoute : std::uint8_t { refused, start_now, start_deferred, dropped };
struct AccountRequestDecision {
  AccountRequestRoute route = AccountRequestRoute::refused;
  std::optional<std::string> status;
};
AccountRequestDecision route_account_request(const AccountOperation& operation, bool settings_busy, bool chat_idle,
                                             bool has_reviewed_session);

}  // namespace halvo::settings_account
