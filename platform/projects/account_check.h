#pragma once
// The native account check of a project: the signed-in session must be the native bearer
// session of the project's binding.

#include "foundation/result.h"
#include "platform/accounts/account_service.h"
#include "platform/projects/records.h"
#include "platform/projects/receipts.h"

namespace halvo::projects {

inline constexpr std::string_view kForeignAccount =
    "This Yolm project belongs to a different native account or service. Sign in with its original account.";

// The session's JSON record (wiped when dropped), or the refusal.
Result<SecretBytes> check_native_account(const AccountService& service, const Binding& binding);
// The session check of an attempt's admitted request: the session must still be the project's,
// and the request's "origin" and "authorization" headers (names in any ASCII case, as admission
// writes "Origin" and "Authorization") must be the binding's origin and the session's bearer
// token. Any failure is "account_changed".
Result<SecretBytes> check_request_account(const AccountService& service, const Binding& binding,
                                          const json::Value& request);
// The signed-in native bearer session's binding: the service's origin and the verified account.
Result<Binding> signed_in_binding(const AccountService& service);

}  // namespace halvo::projects
