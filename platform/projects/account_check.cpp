#include "platform/projects/account_check.h"

namespace halvo::projects {

Result<SecretBytes> check_native_account(const AccountService& service, const Binding& binding) {
  auto guard = service.lock();
  if (!guard) return fail(guard.error().message);
  auto session = service.load_session();
  if (!session) return fail(session.error().message);
  std::string_view origin = service.origin();
  if (origin.ends_with('/')) origin.remove_suffix(1);
  if (session->transport != std::optional<std::string>("native_bearer") || binding.origin != origin)
    return fail(std::string(kForeignAccount));
  auto account = session->verified_account_id();
  if (!account) return fail(account.error().message);
  if (*account != binding.account_id) return fail(std::string(kForeignAccount));
  auto encoded = session->encode();
  if (!encoded) return fail(std::string("The native account session could not be read."));
  return std::move(*encoded);
}

receipts::AccountCheck account_check_for(const AccountService& service) {
  return [&service](const Binding& binding) -> Status {
    HALVO_TRY(check_native_account(service, binding));
    return {};
  };
}

}  // namespace halvo::projects
