#include "platform/settings_account/account_completion.h"

namespace halvo::settings_account {

AccountResult lost_worker_result(const AccountTarget& target) {
  AccountResult result;
  // The target is kept so that complete_account_operation can still compare it with Chat's.
  result.status.target = target;
  result.failure = std::string(kWorkerStopped);
  result.reload_chat = true;
  return result;
}

AccountCompletion complete_account_operation(AccountCache& cache, const AccountResult& result,
                                             const AccountTarget& chat_target,
                                             const std::optional<std::string>& chat_failure) {
  AccountCompletion completion;
  // Checked before the cache is written, so a late result can't be stored under another
  // connection.
  if (result.status.target != chat_target) {
    // Chat moved to another connection meanwhile: this account belongs to neither.
    cache.clear();
    return completion;
  }
  completion.applied = true;
  cache.target = result.status.target;
  cache.session = result.status.session;
  cache.details = result.status.details;
  // Session and details are replaced even by empty values, but the known account stays when the
  // result has none.
  if (result.status.account) cache.account = result.status.account;

  std::optional<std::string> chat_message;
  if (chat_failure) chat_message = std::string(kChatReloadPrefix) + *chat_failure;
  // When both failed, the account failure comes first.
  if (result.failure && chat_message)
    completion.status = *result.failure + " " + *chat_message;
  else if (result.failure)
    completion.status = result.failure;
  else
    completion.status = chat_message;

  if (!result.status.session)
    completion.notice = std::string(kNoBoundSession);
  else if (!result.status.details)
    completion.notice = std::string(kDetailsUnavailable);
  else
    completion.notice = std::string(kSignedIn);
  return completion;
}

}  // namespace halvo::settings_account
