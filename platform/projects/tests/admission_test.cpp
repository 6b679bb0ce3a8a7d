/*
 * Drives the step that turns a project job into an authorised model request, against a real
 * credential store in a temporary directory. Account saves a session and builds jobs that would be
 * admitted as they stand; each test then changes one thing and compares the admitted text or the
 * refusal message. Most cases call the admission directly, and the last one goes through the form
 * that answers by callback.
 */
#include "platform/projects/admission.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/accounts/credential_store.h"
#include "testing/temp_dir.h"

namespace halvo::projects::admission {
namespace {
namespace admission_test {

constexpr const char* kOrigin = "https://gateway.example";

// Member order matters: the store lives under temp and the service is built from the store, so
// each must be constructed after the one before it. Jobs keep a pointer to word, so an Account
// must outlive the jobs it makes.
struct Account {
  testing::TempDir temp;
  std::shared_ptr<PrivateCredentialStore> store = *PrivateCredentialStore::open(temp / "secrets");
  std::shared_ptr<AccountService> service = std::make_shared<AccountService>(
      *settings_account::build_account_transport(kOrigin, store, settings_account::kSettingsSessionKey));
  std::atomic<std::uint64_t> word{3};
  explicit Account(std::string account = "account-1") {
    ManagedSession session;
    session.version = 1;
    session.cookie_name = "__Host-halvo_session";
    session.origin = kOrigin;
    session.value = std::string(43, 't');
    session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    session.account_id = std::move(account);
    session.transport = "native_bearer";
    EXPECT_TRUE(settings_account::save_session(*service, session, false));
  }
  Job job(std::size_t messages = 1, std::string model = "yolm-1") {
    Job j;
    j.connection_word = &word;
    // Equal to the starting value of word, so the job still belongs to the current connection.
    j.expected_word = 3;
    j.cancel = std::make_shared<std::atomic<bool>>(false);
    // Fixed to account-1 whatever account the constructor signed in, which is how an Account built
    // for account-2 yields a mismatching job.
    j.binding = {kOrigin, "account-1"};
    j.model_endpoint = "https://models.example/";
    j.gateway_origin = kOrigin;
    j.model = std::move(model);
    j.attempt_id = "00000000-0000-4000-8000-000000000001";
    json::Value::Array list;
    for (std::size_t i = 0; i < messages; ++i)
      list.push_back(json::Value::object({{"content", "hi"}, {"role", "user"}}));
    j.messages = json::Value(std::move(list));
    return j;
  }
};

std::string outcome(const AccountService& service, const Job& job) {
  auto admitted = admit_project_request(service, job);
  return admitted ? "admitted" : admitted.error().message;
}

TEST(ModelAdmission, RequestForm) {
  Account account;
  auto admitted = admit_project_request(*account.service, account.job());
  ASSERT_TRUE(admitted.has_value()) << admitted.error().message;
  std::string text(admitted->view());
  // The comparison is on raw text, so it pins the order of the members as well as their values. It
  // stops at the opening bracket because the body follows as an array of byte numbers.
  std::string head = R"({"origin":"https://gateway.example","url":"https://models.example/v1/chat/completions",)"
                     R"("method":"POST","headers":{"Origin":"https://gateway.example","Authorization":"Bearer )" +
                     std::string(43, 't') + R"(","Content-Type":"application/json","Accept":"application/json; )"
                     R"(halvo-managed-plan=1","Idempotency-Key":"00000000-0000-4000-8000-000000000001"},"body":[)";
  ASSERT_TRUE(text.starts_with(head)) << text.substr(0, 400);
  auto parsed = *json::parse(text);
  // Turns the array back into text, one number per byte: 123, for example, becomes the opening
  // brace.
  std::string body;
  for (const auto& byte : parsed.find("body")->as_array()) body.push_back(static_cast<char>(byte.as_unsigned()));
  EXPECT_EQ(body, R"({"model":"yolm-1","stream":false,"messages":[{"content":"hi","role":"user"}]})");
  // With the gateway listed among the service origins, the request goes to the /halvo path instead
  // of the plain /v1 one.
  Job own = account.job();
  own.service_origins = {kOrigin};
  auto own_admitted = admit_project_request(*account.service, own);
  EXPECT_NE(own_admitted->view().find("/halvo/v1/chat/completions"), std::string_view::npos);
}

TEST(ModelAdmission, Refusals) {
  Account account;
  const AccountService& s = *account.service;
  // Model names are tried on both sides of the upper bound, 256 and 257 bytes, then empty and with
  // a control character. Message counts follow the same pattern: 0 and 257 are refused, 256
  // passes.
  EXPECT_EQ(outcome(s, account.job(1, std::string(256, 'm'))), "admitted");
  EXPECT_EQ(outcome(s, account.job(1, std::string(257, 'm'))), kModelOrAttempt);
  EXPECT_EQ(outcome(s, account.job(1, "")), kModelOrAttempt);
  EXPECT_EQ(outcome(s, account.job(1, "a\nb")), kModelOrAttempt);
  EXPECT_EQ(outcome(s, account.job(0)), kModelOrAttempt);
  EXPECT_EQ(outcome(s, account.job(257)), kModelOrAttempt);
  EXPECT_EQ(outcome(s, account.job(256)), "admitted");
  Job cancelled = account.job();
  cancelled.cancel->store(true);
  EXPECT_EQ(outcome(s, cancelled), kRetired);
  // The content alone already fills kMaxBodyBytes, so the JSON around it pushes the body over the
  // limit.
  Job big = account.job();
  big.messages = json::Value(json::Value::Array{
      json::Value::object({{"content", std::string(kMaxBodyBytes, 'x')}, {"role", "user"}})});
  EXPECT_EQ(outcome(s, big), "The project request exceeds its size limit.");
  Account other("account-2");
  EXPECT_EQ(outcome(*other.service, other.job()), kOtherAccount);

  std::promise<std::string> delivered;
  ASSERT_TRUE(start_admission(account.service, account.job(), [&](Result<SecretBytes> result) {
    delivered.set_value(result ? "admitted" : result.error().message);
  }));
  // Taking the future after the start loses nothing: a promise keeps a value that was set earlier.
  auto answer = delivered.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "admitted");
}

}  // namespace admission_test
}  // namespace
}  // namespace halvo::projects::admission
