#pragma once
// The account service: the gateway it talks to, where the signed-in session is kept, the
// transport, and the lock that makes its operations (and its copies') run one at a time.
//
//   auto service = HALVO_TRY(settings_account::build_account_transport(origin, store, "xausu-mrnpeqb-kkvsc"));
//   auto binding = HALVO_TRY(settings_account::load_managed_session(service));   // none: signed out
//   auto current = HALVO_TRY(service.current_session());   // blocking; from a worker thread
//
// The service keeps no session in memory: each operation reads it from the credential store,
// checks it, and wipes it when it ends.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/http/http_transport.h"
#include "foundation/url/url.h"
#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "platform/private_storage/breakable_lock.h"

namespace halvo::settings_account {

// The account id and display name of the signed-in session, as the gateway reports them.
struct CurrentSession {
  std::string account_id;
  std::string display_name;
};

}  // namespace halvo::settings_account

namespace halvo {

class AccountService {
 public:
  const Url& gateway() const { return gateway_; }
  const std::string& origin() const { return origin_; }
  const std::string& session_key() const { return session_key_; }
  const std::shared_ptr<CredentialStore>& store() const { return store_; }
  const http::Client& client() const { return client_; }

  // Held for a whole account operation, network requests included; shared by every copy.
  ServiceResult<LockGuard> lock() const;
  // The stored session, checked, with a verified account id. The caller holds the lock.
  ServiceResult<ManagedSession> load_session() const;
  // Checks the stored session with the gateway and fetches its display name. Blocking; must
  // not be called from inside an asynchronous runtime.
  ServiceResult<settings_account::CurrentSession> current_session() const;

 private:
  friend ServiceResult<AccountService> build_account_service(std::string_view, std::shared_ptr<CredentialStore>,
                                                             std::string_view, http::ClientOptions);
  AccountService(Url gateway, std::string origin, std::string session_key, std::shared_ptr<CredentialStore> store,
                 http::Client client)
      : gateway_(std::move(gateway)),
        origin_(std::move(origin)),
        session_key_(std::move(session_key)),
        store_(std::move(store)),
        client_(client),
        lock_(std::make_shared<BreakableLock>()) {}

  Url gateway_;
  std::string origin_;
  std::string session_key_;
  std::shared_ptr<CredentialStore> store_;
  http::Client client_;
  std::shared_ptr<BreakableLock> lock_;
};

// `options` carry the transport's limits and, for a private gateway, its own CA.
ServiceResult<AccountService> build_account_service(std::string_view origin, std::shared_ptr<CredentialStore> store,
                                                    std::string_view session_key, http::ClientOptions options = {});

}  // namespace halvo

namespace halvo::settings_account {

inline constexpr std::string_view kSettingsSessionKey = "xausu-mrnpeqb-kkvsc";

// A bare gateway origin: HTTPS (or HTTP on 127.0.0.1), a host, the path "/", and no
// credentials, query, fragment or port 0.
bool bare_gateway_origin(const Url& url);

// Builds the service from the gateway origin text: HTTPS, or HTTP on 127.0.0.1 for a
// development gateway, with the path "/" and no credentials, query or fragment.
inline ServiceResult<AccountService> build_account_transport(std::string_view origin,
                                                             std::shared_ptr<CredentialStore> store,
                                                             std::string_view session_key,
                                                             http::ClientOptions options = {}) {
  return build_account_service(origin, std::move(store), session_key, std::move(options));
}

// The single-thread runtime one account operation runs on. Account operations are blocking
// calls made from a worker thread: building one inside another runtime is refused.
class WorkerRuntime {
 public:
  WorkerRuntime(WorkerRuntime&&) noexcept = default;
  WorkerRuntime& operator=(WorkerRuntime&&) noexcept = default;

  // Runs `operation` to completion on the calling thread, marked as inside this runtime.
  template <typename Operation>
  auto block_on(Operation&& operation) -> decltype(operation()) {
    Scope scope;
    return operation();
  }

  // Marks the calling thread as running asynchronous work for as long as it lives. Every
  // asynchronous runtime of the program sets one on its threads.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    bool outer_;
  };
  static bool inside_runtime();

 private:
  friend ServiceResult<WorkerRuntime> account_worker_runtime();
  WorkerRuntime() = default;
};

ServiceResult<WorkerRuntime> account_worker_runtime();

// The account binding: none when no session is stored. Takes the lock.
ServiceResult<std::optional<SessionBinding>> load_managed_session(const AccountService& service);

// "The private account session could not be saved and verified."
ServiceError session_save_error();
ServiceResult<SecretBytes> require_saved_session(std::optional<SecretBytes> read_back);
// Checks, encodes and stores a session under the service's key, then reads it back and
// compares. The caller holds the lock. `imported` is true for a session from outside.
ServiceResult<void> save_session(const AccountService& service, const ManagedSession& session, bool imported);

}  // namespace halvo::settings_account
