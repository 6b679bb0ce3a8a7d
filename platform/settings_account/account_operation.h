#pragma once
// The account operations of the Settings account section, each run as one background job on
// its own worker runtime: sign in, reload, save the display name, sign out, and connect a
// reviewed imported session. The job sends zero or more sign-in prompts and then exactly one
// result: the account status read after the operation, with the operation's failure text.
//
//   auto channel = std::make_shared<AccountJobChannel>();
//   AccountJobInput input{SignIn{}, state_directory, origin, credential_key, std::nullopt, cancel, channel};
//   executor.spawn([input = std::move(input)]() mutable { run_account_operation(std::move(input)); });
//   ... every 30 ms on the interface thread: while (auto message = channel->try_receive()) ...
//
// Never runs on the interface thread: it blocks on network requests.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "foundation/secret_bytes.h"
#include "platform/accounts/account_service.h"
#include "platform/accounts/managed_session.h"
#include "platform/settings_account_login/device_sign_in.h"

namespace halvo::settings_account {

inline constexpr std::string_view kSecretsDirectory = "secrets";
inline constexpr std::string_view kLogoutPath = "/auth/logout";

inline constexpr std::string_view kSignInCancelled = "Account sign-in was cancelled.";
inline constexpr std::string_view kNoSessionSaved = "No account session is saved.";
inline constexpr std::string_view kNoReviewedSession = "No reviewed session selected.";
inline constexpr std::string_view kDisplayNameRule =
    "Use a display name of at most 120 characters without control characters.";
inline constexpr std::string_view kImportedForeignAccount =
    "The imported session belongs to a different account. Export a fresh session.";
inline constexpr std::string_view kWorkerStopped = "The account worker stopped unexpectedly.";

// An exported account session the user picked and reviewed; it stays pending until "Connect".
struct ImportedSession {
  std::string origin;     // the document's "origin" member, shown for review
  SecretBytes document;   // the whole exported session, a secret
};

struct SignIn {};
struct Reload {};
struct SaveDisplayName {
  std::string name;
};
struct SignOut {};
struct ConnectImportedSession {
  std::optional<ImportedSession> session;
};
using AccountOperation = std::variant<SignIn, Reload, SaveDisplayName, SignOut, ConnectImportedSession>;

// SignIn, SignOut and ConnectImportedSession change which account is bound.
bool changes_account(const AccountOperation& operation);

// Where the operation goes: the gateway origin and credential key of Chat's connection.
struct AccountTarget {
  std::string origin;
  std::string credential_key;
  friend bool operator==(const AccountTarget&, const AccountTarget&) = default;
};
// The maker's account service: its origin and the name of its session cookie, for whoever needs
// an account target while nothing names another.
inline constexpr std::string_view kDefaultAccountOrigin = "https://cloud.halvo.app";
AccountTarget default_account_target();

// The account record Settings caches for its connection: who the bound session belongs to.
struct AccountRecord {
  std::string origin;
  std::string account_id;
  friend bool operator==(const AccountRecord&, const AccountRecord&) = default;
};

// The account as read after an operation.
struct AccountStatus {
  AccountTarget target;
  std::optional<SessionBinding> session;      // origin, account id and expiry (Unix seconds)
  std::optional<CurrentSession> details;      // account id and display name, from the service
  std::optional<AccountRecord> account;
};

struct AccountResult {
  AccountStatus status;
  std::optional<std::string> failure;
  bool reload_chat = false;
};

using AccountJobMessage = std::variant<settings_account_login::SignInPrompt, AccountResult>;

// The job's messages to the interface thread, which polls without blocking. Closed when the
// job ends; a closed channel without a result means the worker was lost.
class AccountJobChannel {
 public:
  void send(AccountJobMessage message);
  void close();
  // The next message; none when nothing waits (check `closed` to tell a lost job).
  std::optional<AccountJobMessage> try_receive();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::deque<AccountJobMessage> messages_;
  bool closed_ = false;
};

struct AccountJobInput {
  AccountOperation operation;
  std::string state_directory;  // the Settings panel's private state directory
  AccountTarget target;
  std::optional<AccountRecord> cached_account;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);  // SignIn
  std::shared_ptr<AccountJobChannel> channel = std::make_shared<AccountJobChannel>();
  // Test seams: the account client's options (a private authority), and the sign-in clocks.
  http::ClientOptions client_options;
  settings_account_login::SignInHooks sign_in_hooks;
};

// The job body: runs the operation, reads the account status again, sends one result and
// closes the channel.
void run_account_operation(AccountJobInput input);

// The same, returning the result instead of sending it (prompts still go to the channel).
AccountResult perform_account_operation(AccountJobInput& input);
// Its part after the store and the transport: the operation under the service's lock, then
// the account status read again.
AccountResult perform_account_operation_on(const AccountService& service, AccountJobInput& input);

// Sign-in's binding: the stored session (which must pass its checks for this gateway) or, when
// none is stored, a fresh one from the device flow, completed with its verified account id and
// stored. The caller holds the service lock.
ServiceResult<void> bind_account_session(const AccountService& service,
                                         const std::function<void(settings_account_login::SignInPrompt)>& prompt_sink,
                                         const settings_account_login::SignInHooks& hooks);

}  // namespace halvo::settings_account
