#pragma once
// The calls through which Cubbo extraction talks to the account's gateway. Each blocks its
// calling thread (a worker thread, never the interface thread or another runtime) for its
// whole length and holds the account service's lock meanwhile.
//
//   auto binding = HALVO_TRY(settings_account_cubbo::resolve_binding(gateway, *signal));
//   auto operation = HALVO_TRY(settings_account_cubbo::send(gateway, binding, "POST", kOperationsPath,
//                                                           {request_id, body}, *signal));
//
// CancelSignal::cancel ends a waiting call at once with Stopped: the request is abandoned
// wherever it was, and the gateway may still act on it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/url/url.h"
#include "foundation/uuid/uuid.h"
#include "platform/accounts/account_service.h"
#include "platform/cancel_signal/cancel_signal.h"
#include "platform/settings_account_cubbo/records.h"

namespace halvo::settings_account_cubbo {

inline constexpr std::string_view kOperationsPath = "/halvo/v1/cubbo/operations";
inline constexpr std::uint64_t kMaxReplyBytes = 4'194'304;
inline constexpr std::chrono::milliseconds kGatewayRequestTimeout{30'000};

// What every call is given, shared by reference.
struct CubboGateway {
  Url origin;                                // the gateway origin; its text is compared
  std::shared_ptr<const AccountService> accounts;
  std::string receipts_root;                 // absolute; the extraction receipts live below it
  // A file of trusted certificates in place of the system's (a private gateway's own CA).
  std::string ca_bundle;

  // The origin as text: "https://host[:port]".
  std::string origin_text() const;
};

// The identity an extraction is bound to. The credential itself is never kept.
struct AccountBinding {
  std::string origin;
  std::string account_id;
  std::array<std::uint8_t, 32> session_digest{};
  friend bool operator==(const AccountBinding&, const AccountBinding&) = default;
};

struct OperationRequest {
  Uuid id;
  // Compact JSON text, sent with "Idempotency-Key: <id>" when present.
  std::optional<std::string> body;
};

cubbo::CubboResult<AccountBinding> resolve_binding(const CubboGateway& gateway, const CancelSignal& signal);

// One request ("GET" or "POST") to `path` below the gateway origin on behalf of `binding`.
cubbo::CubboResult<cubbo::Operation> send(const CubboGateway& gateway, const AccountBinding& binding,
                                          std::string_view method, std::string_view path,
                                          const OperationRequest& request, const CancelSignal& signal);

// SHA-256 of `bytes`.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}  // namespace halvo::settings_account_cubbo
