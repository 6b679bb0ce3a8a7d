#pragma once
// The stored account session and the account binding handed to scheduled tasks and projects.
//
// JSON form: {"version":1,"origin":"https://gateway","cookieName":"__Host-halvo_session",
// "value":"<43 characters>","expiresAt":<seconds since 2001-01-01T00:00:00Z>,
// "accountID":"...","transport":"native_bearer"}; the last two are optional.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/secret_bytes.h"
#include "foundation/service_error.h"
#include "platform/accounts/chat_credential.h"

namespace halvo {

class AccountService;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of "expiresAt".
inline constexpr double kReferenceEpochOffset = 978'307'200;
inline constexpr std::size_t kMaxSessionBytes = 16'384;
inline constexpr std::size_t kSessionValueLength = 43;
inline constexpr std::size_t kMaxAccountIdBytes = 256;
// An imported session may run at most seven days and one second from now.
inline constexpr double kMaxImportedLifetimeSeconds = 604'801;
inline constexpr std::string_view kNativeBearerTransport = "native_bearer";
inline constexpr std::string_view kSecureCookieName = "__Host-halvo_session";
inline constexpr std::string_view kPlainCookieName = "halvo_session";

// The wall clock as Unix seconds with the fraction of the second; 0 before 1970.
double now_unix_seconds();

struct ManagedSession {
  std::uint8_t version = 0;
  std::string origin;
  std::string cookie_name;
  std::string value;  // the session secret, wiped when released
  double expires_at = 0;  // seconds since 2001-01-01T00:00:00Z
  std::optional<std::string> account_id;
  std::optional<std::string> transport;

  ManagedSession() = default;
  ManagedSession(const ManagedSession&) = delete;
  ManagedSession& operator=(const ManagedSession&) = delete;
  ManagedSession(ManagedSession&& other) noexcept;
  ManagedSession& operator=(ManagedSession&& other) noexcept;
  ~ManagedSession() { wipe(value); }

  double expiry_unix() const { return expires_at + kReferenceEpochOffset; }

  // The JSON form alone: keys in any order, the first five required, a key given twice
  // refused, other keys ignored. None when the text is not that form.
  static std::optional<ManagedSession> parse_json(std::string_view text);
  // Keys in field order, the optional ones left out when absent. Fails for a non-finite expiry
  // or text that is not UTF-8.
  ServiceResult<SecretBytes> encode() const;

  // Decodes and checks a session; `imported` is true for bytes from outside the store.
  static ServiceResult<ManagedSession> decode(const AccountService& service, std::string_view bytes, bool imported);
  static ServiceResult<void> check_gateway(const AccountService& service, const ManagedSession& session,
                                           bool imported);
  ServiceResult<std::string> verified_account_id() const;
  // The session as the Chat credential it stands for at `gateway_origin`.
  static ServiceResult<chat::ProviderConnection> to_chat_credential(std::string_view gateway_origin,
                                                                    const ManagedSession& session);
};

}  // namespace halvo

namespace halvo::settings_account {

// What scheduled tasks and projects bind their work to.
struct SessionBinding {
  std::string gateway_origin;
  std::string account_id;
  double expiry = 0;  // Unix seconds
  friend bool operator==(const SessionBinding&, const SessionBinding&) = default;
};

}  // namespace halvo::settings_account
