#pragma once
// The account-change guard Settings and Chat share: true while one account change runs. It is
// claimed by a compare-and-exchange, so the two panels' account actions exclude each other,
// and released only when the guard is dropped.
//
//   auto guard = settings_account::claim_account_change(chat.account_change, chat.is_idle());
//   if (!guard) return panel.set_status(guard.error());
//   ... keep *guard in the completion task; dropping it lets the next change start.

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace halvo::settings_account {

class AccountChangeGuard {
 public:
  explicit AccountChangeGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  AccountChangeGuard(AccountChangeGuard&& other) noexcept = default;
  AccountChangeGuard& operator=(AccountChangeGuard&& other) noexcept;
  AccountChangeGuard(const AccountChangeGuard&) = delete;
  AccountChangeGuard& operator=(const AccountChangeGuard&) = delete;
  ~AccountChangeGuard() { release(); }

 private:
  void release();
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Refusals: "An account change is already running." while the flag is set (also when the CAS
// loses a race), "Finish or stop the current Chat operation before changing the account." when
// Chat is busy otherwise.
std::expected<AccountChangeGuard, std::string> claim_account_change(const std::shared_ptr<std::atomic<bool>>& flag,
                                                                    bool chat_idle);

}  // namespace halvo::settings_account
