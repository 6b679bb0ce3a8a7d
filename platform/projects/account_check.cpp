/*
 * Checks that the session saved on this machine still belongs to a project's binding of origin and
 * account. Each entry point goes through one loader, which takes the service lock, loads the
 * session, insists on the native bearer transport and pairs the session with the binding it stands
 * for. Two callers compare that pair with the project's binding and return the encoded session;
 * one of them also matches a request's headers against it. The third returns the binding alone.
 */
#include "platform/projects/ascii.h"
#include "platform/projects/account_check.h"

#include <cstring>

namespace halvo::projects {
namespace {

// The stored native bearer session with the binding it stands for.
Result<std::pair<ManagedSession, Binding>> stored_native_session(const AccountService& service) {
  // The guard is held until return, so the session and the account id taken from it come from one
  // locked read.
  auto guard = service.lock();
  if (!guard) return fail(guard.error().message);
  auto session = service.load_session();
  if (!session) return fail(session.error().message);
  std::string_view origin = service.origin();
  // One trailing slash is dropped because bindings are compared for exact equality.
  if (origin.ends_with('/')) origin.remove_suffix(1);
  // A session with no transport at all is refused here too.
  if (session->transport != std::optional<std::string>("native_bearer")) return fail(std::string(kForeignAccount));
  auto account = session->verified_account_id();
  if (!account) return fail(account.error().message);
  Binding binding{std::string(origin), std::move(*account)};
  return std::pair{std::move(*session), std::move(binding)};
}

Result<ManagedSession> native_session(const AccountService& service, const Binding& binding) {
  auto stored = HALVO_TRY(stored_native_session(service));
  if (!(stored.second == binding)) return fail(std::string(kForeignAccount));
  return std::move(stored.first);
}

// The header's value when exactly one header has this name in any ASCII case.
const std::string* header(const json::Value& headers, std::string_view lower) {
  // The caller must have checked that headers is an object.
  const std::string* found = nullptr;
  for (const auto& member : headers.as_object()) {
    if (!ascii::equals_lower(member.key, lower)) continue;
    // A second match gives null even if the values agree: "Origin" beside "origin" counts as no
    // header.
    if (found || !member.value.is_string()) return nullptr;
    found = &member.value.as_string();
  }
  return found;
}

}  // namespace

Result<SecretBytes> check_request_account(const AccountService& service, const Binding& binding,
                                          const json::Value& request) {
  // The underlying error is dropped on purpose of this one code, which check_admitted passes on as
  // a refusal reason.
  auto changed = [] { return fail(std::string("account_changed")); };
  auto session = native_session(service, binding);
  if (!session) return changed();
  const json::Value* headers = request.find("headers");
  if (!headers || !headers->is_object()) return changed();
  const std::string* origin = header(*headers, "origin");
  const std::string* authorization = header(*headers, "authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The prefix is matched with its case and its space, so the token compared is what follows the
  // first 7 characters.
  if (!origin || *origin != binding.origin || !authorization || !authorization->starts_with(kBearer) ||
      std::string_view(*authorization).substr(kBearer.size()) != session->value)
    return changed();
  auto encoded = session->encode();
  if (!encoded) return changed();
  return std::move(*encoded);
}

Result<SecretBytes> check_native_account(const AccountService& service, const Binding& binding) {
  auto session = HALVO_TRY(native_session(service, binding));
  auto encoded = session.encode();
  if (!encoded) return fail(std::string("The native account session could not be read."));
  return std::move(*encoded);
}

Result<Binding> signed_in_binding(const AccountService& service) {
  return HALVO_TRY(stored_native_session(service)).second;
}

}  // namespace halvo::projects
