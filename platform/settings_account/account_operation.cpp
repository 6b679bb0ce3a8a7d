/*
 * Runs one account job on a background thread: it opens the credential store, builds the service,
 * performs the operation, then reads the account status back and sends both as one result.
 * Operations that reach the service hold its lock, while Reload goes straight to the status read.
 * Errors travel as ServiceError values until perform_account_operation_on turns them into text.
 * The job shares only the channel and the cancel flag with the interface thread, and prompts go
 * through the same channel ahead of the result.
 */
#include "platform/settings_account/account_operation.h"

#include "domain/validators/unicode_text.h"
#include "foundation/utf8.h"
#include "platform/accounts/account_requests.h"

namespace halvo::settings_account {
namespace {

using settings_account_login::SignInHooks;
using settings_account_login::SignInPrompt;

std::unexpected<ServiceError> account_credential_error(std::string_view message) {
  return std::unexpected(ServiceError::credential(std::string(message)));
}

// The limit counts Unicode scalars rather than bytes, so a two-byte letter uses one place; UTF-8
// is checked first so that the count works on well-formed text. An empty name passes.
bool display_name_allowed(std::string_view name) {
  if (!is_valid_utf8(name)) return false;
  for (char c : name) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // refuse non-ASCII letters as control characters.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return unicode_text::scalar_count(name) <= kMaxDisplayNameCharacters;
}

// Completes a session without an account id with the gateway's workspace id and stores it.
ServiceResult<void> complete_and_store(const AccountService& service, ManagedSession session,
                                       const std::function<bool()>& cancelled) {
  if (session.transport != kNativeBearerTransport) return std::unexpected(unexpected_response());
  auto workspace = HALVO_TRY(fetch_account_workspace(service, session, cancelled));
  session.account_id = std::move(workspace);
  // Catches a cancel that arrived during the workspace request, at the last point before the
  // session is written.
  if (cancelled && cancelled()) return account_credential_error(kSignInCancelled);
  return save_session(service, session, false);
}

ServiceResult<void> sign_out(const AccountService& service) {
  auto bytes = HALVO_TRY(service.store()->get(service.session_key()));
  if (!bytes) return account_credential_error(kNoSessionSaved);
  // A session that fails its checks cannot be revoked, so it is not forgotten either: the user
  // sees why, and a reviewed import replaces it.
  auto session = HALVO_TRY(ManagedSession::decode(service, bytes->view(), false));
  // Revoked first: a session the service still honours is never forgotten locally.
  HALVO_TRY(account_request(service, session, "POST", kLogoutPath));
  HALVO_TRY_STATUS(service.store()->remove(service.session_key()));
  // Reads the key back, so sign-out succeeds only when the store no longer returns a session.
  auto left = HALVO_TRY(service.store()->get(service.session_key()));
  if (left) return account_credential_error("The credential removal could not be confirmed.");
  return {};
}

// Expects a name that run_operation has already passed through display_name_allowed; it is not
// checked again here.
ServiceResult<void> save_display_name(const AccountService& service, const std::string& name) {
  auto session = HALVO_TRY(service.load_session());
  json::Value body = json::Value::object({{"displayName", json::Value(name)}});
  HALVO_TRY(account_request(service, session, "POST", kProfilePath, body));
  return {};
}

ServiceResult<void> connect_imported(const AccountService& service, const ImportedSession& imported) {
  auto session = HALVO_TRY(ManagedSession::decode(service, imported.document.view(), true));
  auto account = HALVO_TRY(session.verified_account_id());
  auto workspace = HALVO_TRY(fetch_account_workspace(service, session));
  // Compares the account id verified from the document with the one the gateway reports for this
  // session. Saving is the last step, so a mismatch or an earlier failure leaves the stored
  // session in place.
  if (workspace != account) return account_credential_error(kImportedForeignAccount);
  return save_session(service, session, true);
}

ServiceResult<void> run_operation(const AccountService& service, AccountJobInput& input) {
  // Checks that need no service come before the lock and the runtime.
  if (auto* rename = std::get_if<SaveDisplayName>(&input.operation); rename && !display_name_allowed(rename->name))
    return service_fail(ServiceErrorKind::invalid, std::string(kDisplayNameRule));
  if (auto* connect = std::get_if<ConnectImportedSession>(&input.operation); connect && !connect->session)
    return service_fail(ServiceErrorKind::invalid, std::string(kNoReviewedSession));
  // The status read that follows in perform_account_operation_on is the whole reload, so neither
  // lock nor runtime is needed.
  if (std::holds_alternative<Reload>(input.operation)) return {};

  // Held to the end of the operation, the device sign-in included: no other account user sees
  // a session between its read and its replacement.
  auto guard = HALVO_TRY(service.lock());
  // Declared after the guard and therefore destroyed before it: the lock is still held while the
  // runtime shuts down.
  auto runtime = HALVO_TRY(account_worker_runtime());
  return runtime.block_on([&]() -> ServiceResult<void> {
    return std::visit(
        [&](auto& operation) -> ServiceResult<void> {
          using Operation = std::decay_t<decltype(operation)>;
          if constexpr (std::is_same_v<Operation, SignIn>) {
            SignInHooks hooks = input.sign_in_hooks;
            auto cancel = input.cancel;
            // Replaces any cancelled hook that came with the input. The lambda holds its own share
            // of the flag, which stays readable after AccountFlow has released its pointer.
            hooks.cancelled = [cancel] { return cancel && cancel->load(); };
            auto channel = input.channel;
            auto bound = bind_account_session(
                service, [channel](SignInPrompt prompt) { channel->send(std::move(prompt)); }, hooks);
            // Once the flag is set, the cancel text is reported whatever the binding returned, so
            // an error caused by the interruption does not reach the user. The later status read
            // still shows what is stored.
            if (cancel && cancel->load()) return account_credential_error(kSignInCancelled);
            return bound;
          } else if constexpr (std::is_same_v<Operation, SaveDisplayName>) {
            return save_display_name(service, operation.name);
          } else if constexpr (std::is_same_v<Operation, SignOut>) {
            return sign_out(service);
          } else if constexpr (std::is_same_v<Operation, ConnectImportedSession>) {
            // The dereference depends on the check for a missing session at the top of
            // run_operation.
            return connect_imported(service, *operation.session);
          } else {
            return {};
          }
        },
        input.operation);
  });
}

// The account as the start-up load reads it: the stored binding, then the service's view.
AccountStatus read_account_status(const AccountService& service, const AccountTarget& target,
                                  std::optional<std::string>& first_failure) {
  AccountStatus status;
  status.target = target;
  auto binding = load_managed_session(service);
  if (!binding) {
    first_failure = binding.error().message;
    return status;
  }
  status.session = std::move(*binding);
  // Having no stored session is a normal signed-out state, so it leaves first_failure empty.
  if (!status.session) return status;
  // Built from the stored binding alone. If the service call below fails, session and account are
  // still filled, details stays empty and first_failure holds the reason.
  status.account = AccountRecord{status.session->gateway_origin, status.session->account_id};
  auto details = service.current_session();
  if (details)
    status.details = std::move(*details);
  else
    first_failure = details.error().message;
  return status;
}

}  // namespace

bool changes_account(const AccountOperation& operation) {
  return std::holds_alternative<SignIn>(operation) || std::holds_alternative<SignOut>(operation) ||
         std::holds_alternative<ConnectImportedSession>(operation);
}

void AccountJobChannel::send(AccountJobMessage message) {
  std::lock_guard lock(mutex_);
  // A message sent after close is dropped silently, so the result has to be sent first.
  if (!closed_) messages_.push_back(std::move(message));
}

void AccountJobChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::optional<AccountJobMessage> AccountJobChannel::try_receive() {
  std::lock_guard lock(mutex_);
  // Closing does not discard queued messages. A reader that finds the channel closed should try
  // once more before calling the job lost, because the job can send and close between an empty
  // receive and the closed check.
  if (messages_.empty()) return std::nullopt;
  AccountJobMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

bool AccountJobChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

ServiceResult<void> bind_account_session(const AccountService& service,
                                         const std::function<void(SignInPrompt)>& prompt_sink,
                                         const SignInHooks& hooks) {
  auto bytes = HALVO_TRY(service.store()->get(service.session_key()));
  if (!bytes) {
    auto fresh = HALVO_TRY(settings_account_login::run_device_sign_in(service, prompt_sink, hooks));
    return complete_and_store(service, std::move(fresh), hooks.cancelled);
  }
  // A stored session that fails its checks (it lives at most a week) ends the sign-in and stays
  // stored: the device flow never silently replaces what the user kept.
  auto stored = HALVO_TRY(ManagedSession::decode(service, bytes->view(), false));
  // A session that already carries an account id only has to verify; it is not saved again. One
  // without an id is completed like a fresh sign-in, but without a new device flow.
  if (stored.account_id) {
    HALVO_TRY(stored.verified_account_id());
    return {};
  }
  return complete_and_store(service, std::move(stored), hooks.cancelled);
}

AccountResult perform_account_operation_on(const AccountService& service, AccountJobInput& input) {
  AccountResult result;
  // Depends on the kind of operation, not its success: a sign-out can fail after the credential
  // was removed, and Chat must then reload too.
  result.reload_chat = changes_account(input.operation);
  auto outcome = run_operation(service, input);
  std::optional<std::string> status_failure;
  // Read after a failed operation as well, so the panel shows what is really stored. The
  // operation's own failure takes precedence: if a rename and the status read both fail, the
  // rename's message is kept.
  result.status = read_account_status(service, input.target, status_failure);
  if (!outcome)
    result.failure = outcome.error().message;
  else
    result.failure = std::move(status_failure);
  return result;
}

AccountResult perform_account_operation(AccountJobInput& input) {
  AccountResult result;
  // Set before anything can fail, so that even an early failure names the connection it belongs
  // to.
  result.status.target = input.target;
  auto store = PrivateCredentialStore::open(input.state_directory + "/" + std::string(kSecretsDirectory));
  if (!store) {
    // No operation has run at this point, so reload_chat keeps its false default.
    result.failure = store.error().message;
    return result;
  }
  auto service = build_account_transport(input.target.origin, *store, input.target.credential_key,
                                         input.client_options);
  if (!service) {
    result.failure = service.error().message;
    return result;
  }
  return perform_account_operation_on(*service, input);
}

void run_account_operation(AccountJobInput input) {
  auto channel = input.channel;
  AccountResult result = perform_account_operation(input);
  channel->send(std::move(result));
  channel->close();
}

AccountTarget default_account_target() {
  return AccountTarget{std::string(kDefaultAccountOrigin), std::string(kSettingsSessionKey)};
}

}  // namespace halvo::settings_account
