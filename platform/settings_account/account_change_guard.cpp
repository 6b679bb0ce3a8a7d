#include "platform/settings_account/account_change_guard.h"

#include "platform/settings_account/account_completion.h"

namespace halvo::settings_account {

AccountChangeGuard& AccountChangeGuard::operator=(AccountChangeGuard&& other) noexcept {
  if (this != &other) {
    release();
    flag_ = std::move(other.flag_);
  }
  return *this;
}

void AccountChangeGuard::release() {
  if (flag_) flag_->store(false);
  flag_.reset();
}

std::expected<AccountChangeGuard, std::string> claim_account_change(const std::shared_ptr<std::atomic<bool>>& flag,
                                                                    bool chat_idle) {
  // Chat's idle test counts a running account change too: look at the flag first, so the
  // refusal names the change rather than Chat.
  if (!flag || flag->load()) return std::unexpected(std::string(kAccountChangeRunning));
  if (!chat_idle) return std::unexpected(std::string(kChatBusyForAccount));
  bool expected = false;
  if (!flag->compare_exchange_strong(expected, true)) return std::unexpected(std::string(kAccountChangeRunning));
  return AccountChangeGuard(flag);
}

}  // namespace halvo::settings_account
