#pragma once
// Requests to the account service with the stored session, and the sign-in errors.
//
// Every request: the gateway URL joined with the path, the session's credential headers,
// "Accept: application/json", no redirects, 10 s to connect and 20 s in all, a body of at most
// 262,144 bytes (checked before the status is looked at), a 2xx status, and a JSON object
// whose "ok" is true.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/accounts/account_service.h"

namespace halvo::settings_account {

inline constexpr std::size_t kMaxAccountResponseBytes = 262'144;
inline constexpr std::size_t kMaxWorkspaceIdBytes = 256;
inline constexpr std::size_t kMaxDisplayNameCharacters = 120;
inline constexpr std::string_view kAccountPath = "/halvo/v1/account";
inline constexpr std::string_view kProfilePath = "/halvo/v1/profile";

// Runs on the account worker runtime. `cancelled`, when given, abandons the exchange.
ServiceResult<json::Value> account_request(const AccountService& service, const ManagedSession& session,
                                           std::string_view method, std::string_view path,
                                           const std::optional<json::Value>& body = std::nullopt,
                                           const std::function<bool()>& cancelled = {});
ServiceResult<std::string> fetch_account_workspace(const AccountService& service, const ManagedSession& session,
                                                   const std::function<bool()>& cancelled = {});
// The gateway's account must be the session's verified account.
ServiceResult<void> verify_stored_account(const AccountService& service, const ManagedSession& session,
                                          const std::function<bool()>& cancelled = {});
ServiceResult<CurrentSession> fetch_account_profile(const AccountService& service, const ManagedSession& session);

ServiceError unexpected_response();
ServiceError sign_in_unreachable();
ServiceError sign_in_refused(std::uint16_t status, std::string_view route);

// What an exchange whose cancel check fired reports, when the caller does not map it itself.
ServiceError account_request_cancelled();

}  // namespace halvo::settings_account
