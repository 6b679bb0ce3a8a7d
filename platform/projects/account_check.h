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
// The same check for the conversation reads and requests, without the session.
receipts::AccountCheck account_check_for(const AccountService& service);

}  // namespace halvo::projects
