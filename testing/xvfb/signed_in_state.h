#pragma once
// A state folder signed in against the stand-in account gateway, as the program finds it at
// start: the account session in the private credential store and a gateway chat profile that
// names the key it is stored under. For the end-to-end tests of the panels that need an account.

#include <filesystem>
#include <string>

#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"

namespace halvo::testing {

// What failed, or empty when `state` now holds a gateway chat profile for `origin` whose session
// is stored under "account-session": signed out until a sign-in stores one there.
inline std::string write_gateway_profile(const std::filesystem::path& state, const std::string& origin) {
  auto store = ui::chat::open_chat_store(state.string());
  if (!store) return store.error();
  // A gateway profile streams nothing and offers no tools; any other profile is refused.
  ui::chat::ProviderProfile profile{ui::chat::ProviderKind::halvo_gateway, origin + "/", "", "account-session",
                                    false, false, ""};
  if (!(*store)->credentials->put(ui::chat::kProviderEntry, ui::chat::encode_provider_profile(profile).value()))
    return "the chat profile was not stored";
  return {};
}

// What failed, or empty when `state` now holds a session for account "acct-1" at `origin`.
inline std::string sign_in_to_gateway(const std::filesystem::path& state, const std::string& origin) {
  ManagedSession session;
  session.version = 1;
  session.origin = origin;
  session.cookie_name = "halvo_session";
  session.value = std::string(43, 'v');
  session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
  session.account_id = "acct-1";
  session.transport = std::string(kNativeBearerTransport);
  auto secrets = PrivateCredentialStore::open((state / "secrets").string());
  if (!secrets) return secrets.error().message;
  auto encoded = session.encode();
  if (!encoded) return "the account session does not encode";
  if (!(*secrets)->put("account-session", encoded->view())) return "the account session was not stored";
  return write_gateway_profile(state, origin);
}

// The gateway's answers when only the account check matters: the account route names
// "acct-1", every other route is not found.
inline StandInReply answer_account_check(const RecordedRequest& request) {
  if (request.target == "/halvo/v1/account") return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
  return StandInReply{404, {}, ""};
}

// `root`/state made private to the user and signed in as `sign_in_to_gateway` signs it in:
// what failed, or empty.
inline std::string make_signed_in_state(const std::filesystem::path& root, const std::string& origin) {
  const auto state = root / "state";
  std::error_code error;
  std::filesystem::create_directories(state, error);
  if (!error) std::filesystem::permissions(state, std::filesystem::perms::owner_all, error);
  if (error) return "the state folder could not be made: " + error.message();
  return sign_in_to_gateway(state, origin);
}

}  // namespace halvo::testing
