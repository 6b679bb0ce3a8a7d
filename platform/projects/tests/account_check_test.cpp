/*
 * Checks that a project's binding, an origin plus an account id, is honoured only for the session
 * saved in the credential store, and that a prepared request carries that session's headers. The
 * test goes from no session to a saved one, then reuses it for a table of header sets. Order
 * matters: the first expectation holds only before save_session runs.
 */
#include "platform/projects/account_check.h"

#include <gtest/gtest.h>

#include "platform/accounts/credential_store.h"
#include "testing/temp_dir.h"

namespace halvo::projects {
namespace {
namespace account_check_test {

constexpr const char* kOrigin = "https://gateway.example";

ManagedSession session_for(std::optional<std::string> account, std::optional<std::string> transport) {
  ManagedSession session;
  session.version = 1;
  session.cookie_name = "__Host-halvo_session";
  session.origin = kOrigin;
  session.value = std::string(43, 'v');
  // One hour from now, moved off the Unix epoch by subtracting kReferenceEpochOffset, because
  // expires_at counts from a different zero.
  session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
  session.account_id = std::move(account);
  session.transport = std::move(transport);
  return session;
}

TEST(NativeAccountCheck, BindingMustMatchTheSignedInSession) {
  testing::TempDir temp;
  auto store = *PrivateCredentialStore::open(temp / "secrets");
  auto service = *settings_account::build_account_transport(kOrigin, store, settings_account::kSettingsSessionKey);
  Binding binding{kOrigin, "account-1"};
  // No session is saved yet, so even a well-formed binding fails, and with the import message, not
  // kForeignAccount.
  EXPECT_EQ(check_native_account(service, binding).error().message,
            "Import an account session to use Cloud settings.");
  ASSERT_TRUE(settings_account::save_session(service, session_for("account-1", "native_bearer"), false));
  auto encoded = check_native_account(service, binding);
  ASSERT_TRUE(encoded.has_value()) << encoded.error().message;
  EXPECT_NE(encoded->view().find("\"accountID\":\"account-1\""), std::string_view::npos);
  // Account id and origin are each changed alone, so matching one half of the binding is not
  // enough.
  EXPECT_EQ(check_native_account(service, {kOrigin, "account-2"}).error().message, kForeignAccount);
  EXPECT_EQ(check_native_account(service, {"https://other.example", "account-1"}).error().message, kForeignAccount);

  // Admission writes "Origin" and "Authorization"; the check reads header names in any case.
  std::string bearer = "Bearer " + std::string(43, 'v');
  struct Case {
    json::Value headers;
    bool accepted;
  };
  // The fifth row gives the right token under two spellings of one name: with case ignored that is
  // a duplicate, refused although both values agree.
  std::vector<Case> cases = {
      {json::Value::object({{"Origin", kOrigin}, {"Authorization", bearer}, {"Idempotency-Key", "k"}}), true},
      {json::Value::object({{"origin", kOrigin}, {"authorization", bearer}}), true},
      {json::Value::object({{"ORIGIN", kOrigin}, {"Authorization", "Bearer other"}}), false},
      {json::Value::object({{"Origin", "https://other.example"}, {"Authorization", bearer}}), false},
      {json::Value::object({{"Origin", kOrigin}, {"authorization", bearer}, {"Authorization", bearer}}), false},
      {json::Value::object({{"Authorization", bearer}}), false},
  };
  for (const auto& c : cases) {
    auto checked = check_request_account(service, binding, json::Value::object({{"headers", c.headers}}));
    EXPECT_EQ(checked.has_value(), c.accepted) << *json::write(c.headers);
    if (!checked) {
      EXPECT_EQ(checked.error().message, "account_changed");
    }
  }
  // Row 0's headers passed above, so only the changed binding can cause this refusal.
  EXPECT_EQ(check_request_account(service, {kOrigin, "account-2"},
                                  json::Value::object({{"headers", cases[0].headers}}))
                .error()
                .message,
            "account_changed");
}

}  // namespace account_check_test
}  // namespace
}  // namespace halvo::projects
