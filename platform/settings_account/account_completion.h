#pragma once
// What the Settings panel tells the user when an account job ends, and how it folds the result
// into its account cache. The completion task of the panel calls these on the interface thread
// after Chat reloaded the saved account.
//
// The whole round, as the Settings panel runs it:
//   1. request: route_account_request (account_flow.h): busy or Chat not idle -> kAccountBusy;
//      account-changing kinds defer the start.
//   2. start: claim_account_change(chat.account_change, chat.is_idle()) (account_change_guard.h);
//      a target that is not a Halvo Cloud connection -> kSelectCloudConnection, guard dropped.
//   3. submit run_account_operation(input) to the background executor; poll input.channel every
//      30 ms: a SignInPrompt opens its complete URI (OpenUrl) when AccountFlow::accept_prompt says so.
//   4. result (or lost_worker_result when the channel closed without one): when reload_chat, Chat
//      reloads its saved account; then complete_account_operation gives the status and notice.
//   5. drop the guard.

#include <optional>
#include <string>
#include <string_view>

#include "platform/settings_account/account_currency.h"
#include "platform/settings_account/account_operation.h"

namespace halvo::settings_account {

inline constexpr std::string_view kAccountBusy = "Finish or stop the current operation before changing the account.";
inline constexpr std::string_view kChatBusyForAccount =
    "Finish or stop the current Chat operation before changing the account.";
inline constexpr std::string_view kAccountChangeRunning = "An account change is already running.";
inline constexpr std::string_view kSelectCloudConnection =
    "Select an Halvo Cloud connection before changing the account.";
inline constexpr std::string_view kChatReloadPrefix = "Chat could not reload the saved account: ";
inline constexpr std::string_view kChatBusyForReload = "Finish Chat before reconciling the account.";
inline constexpr std::string_view kNoBoundSession = "No bound account session is saved.";
inline constexpr std::string_view kDetailsUnavailable =
    "Sign-in saved. Account details are unavailable; reload to retry.";
inline constexpr std::string_view kSignedIn = "Signed in. Account refreshed.";

// The result a lost worker stands for: its failure, no session and a Chat reload.
AccountResult lost_worker_result(const AccountTarget& target);

struct AccountCompletion {
  bool applied = false;  // false: Chat moved to another connection; the cache was discarded
  std::optional<std::string> status;
  std::optional<std::string> notice;
};

// `chat_failure` is Chat's reload failure text, when it failed. Updates the cache only when the
// result belongs to Chat's current target.
AccountCompletion complete_account_operation(AccountCache& cache, const AccountResult& result,
                                             const AccountTarget& chat_target,
                                             const std::optional<std::string>& chat_failure);

}  // namespace halvo::settings_account
