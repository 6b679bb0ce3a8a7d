/*
 * Runs whole account operations against a local TLS server with scripted replies and a credential
 * store in a temporary directory. The fixture owns both and builds each job. A job is run either
 * through perform_account_operation, which returns the result, or through run_account_operation,
 * which sends prompts and the result over the job's channel and then closes it. Tests judge an
 * operation by its result, by the bytes left in the store, and by which requests reached the
 * server.
 */
#include "platform/settings_account/account_operation.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/settings_account/account_completion.h"
#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "testing/temp_dir.h"

namespace halvo::settings_account {
namespace {
namespace account_operation_test {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;
using halvo::testing::ServerRequest;
using std::chrono::milliseconds;

const std::string kKey = "account-session";
const std::string kDeviceCode(43, 'd');
// Built from another letter than kOldToken, so a search of the stored text shows which of the two
// sessions was written.
const std::string kFreshToken = std::string(42, 'f') + "-";
const std::string kOldToken(43, 'o');
// Sign-in, sign-out and reload are all expected to give this same text for a stored session that
// has expired.
const std::string kRejected = "The account session is expired, invalid or belongs to another gateway.";

// A file that cannot be opened reads as an empty string. Tests that expect no entry therefore ask
// ::access instead of comparing text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sleeps that pass at once, so the approval window costs nothing.
settings_account_login::SignInHooks instant_sleeps() {
  settings_account_login::SignInHooks hooks;
  // The hook returns true when the wait ran its course and false when a stop was requested, so
  // cancelling still works with no real waiting.
  hooks.sleep = [](milliseconds, const std::function<bool()>& stop) { return !stop(); };
  return hooks;
}

// Members are initialised in the order they are declared, and the order matters: the certificates
// need the directory, the server needs the certificates, and the target needs the server's
// address.
struct AccountOperationTest : ::testing::Test {
  halvo::testing::TempDir temp;
  halvo::testing::TestCertificates certificates = halvo::testing::make_test_certificates(temp.path(), {});
  ChatServer server{halvo::testing::TlsIdentity{certificates.certificate_file, certificates.key_file}};
  std::string state = temp / "state";
  AccountTarget target{server.base_url(), kKey};
  // The account route reads this on every request, so a test can change which account the next
  // sign-in is bound to.
  std::string workspace_id = "acct-1";
  // Read by the logout route while a request is handled, hence atomic. Any value but 200 also
  // turns the reply's ok to false.
  std::atomic<int> logout_status{200};

  AccountOperationTest() {
    ::mkdir(state.c_str(), 0700);
    // The address is worked out per request because it belongs to the running server. Doubled
    // braces are literal braces for fmt::format.
    server.route("POST", "/auth/device/code", [this](const ServerRequest&) {
      std::string verify = server.base_url() + "/auth/device/verify";
      return ChatServer::json(200, fmt::format(R"({{"device_code":"{}","user_code":"ABCD-EFGH","verification_uri":"{}",)"
                                               R"("verification_uri_complete":"{}?user_code=ABCD-EFGH","expires_in":5,"interval":1}})",
                                               kDeviceCode, verify, verify));
    });
    // Approves at the first poll. Argument 0 fills both access_token and value, so the two always
    // agree, and expiresAt is an absolute time while expires_in is a duration.
    server.route("POST", "/auth/device/token", [this](const ServerRequest&) {
      return ChatServer::json(200, fmt::format(R"({{"access_token":"{0}","expiresAt":{1:.3f},"ok":true,"token_type":"Bearer",)"
                                               R"("value":"{0}","origin":"{2}","cookieName":"__Host-halvo_session","expires_in":3600}})",
                                               kFreshToken, now_unix_seconds() + 3600, server.base_url()));
    });
    server.route("GET", "/halvo/v1/account", [this](const ServerRequest&) {
      return ChatServer::json(200, fmt::format(R"({{"ok":true,"workspaceId":"{}"}})", workspace_id));
    });
    server.route("GET", "/halvo/v1/profile",
                 [](const ServerRequest&) { return ChatServer::json(200, R"({"ok":true,"profile":{"displayName":"Ada"}})"); });
    server.route("POST", "/halvo/v1/profile", [](const ServerRequest&) { return ChatServer::json(200, R"({"ok":true})"); });
    server.route("POST", "/auth/logout", [this](const ServerRequest&) {
      return ChatServer::json(logout_status.load(), logout_status.load() == 200 ? R"({"ok":true})" : R"({"ok":false})");
    });
  }

  // The store keeps each entry as a file named after its key, which lets tests look at the bytes
  // directly.
  std::string entry_path() const { return state + "/secrets/" + kKey; }
  std::string stored() const { return read_file(entry_path()); }

  // Writes a session straight into the store, as an earlier run left it.
  void store_session(std::string token, double expires_in, std::optional<std::string> account = std::string("acct-1"),
                     std::optional<std::string> transport = std::string("native_bearer")) {
    auto store = *PrivateCredentialStore::open(state + "/secrets");
    // ASSERT_TRUE returns from this helper only, which is why the helper must return void and why
    // the calling test carries on after a failure here.
    ASSERT_TRUE(store->put(kKey, session_json(std::move(token), expires_in, std::move(account), std::move(transport))));
  }
  std::string session_json(std::string token, double expires_in, std::optional<std::string> account,
                           std::optional<std::string> transport) const {
    ManagedSession session;
    session.version = 1;
    session.origin = server.base_url();
    session.cookie_name = "__Host-halvo_session";
    session.value = std::move(token);
    // The stored expiry counts from a different epoch than Unix time, so the offset is taken off.
    // An expires_in of -60 gives a session that ran out a minute ago.
    session.expires_at = now_unix_seconds() + expires_in - kReferenceEpochOffset;
    session.account_id = std::move(account);
    session.transport = std::move(transport);
    // encode() returns a temporary that owns the bytes. The copy into a string is made before that
    // temporary ends, so no view is left dangling.
    return std::string(session.encode()->view());
  }

  // The channel and the cancel flag are the ones the job was created with. A test that moves the
  // job away must copy those pointers first.
  AccountJobInput input(AccountOperation operation) {
    AccountJobInput job;
    job.operation = std::move(operation);
    job.state_directory = state;
    job.target = target;
    // The server's certificate comes from the test authority, so without this bundle the TLS check
    // would refuse the connection.
    job.client_options.ca_bundle = certificates.ca_file;
    job.sign_in_hooks = instant_sleeps();
    return job;
  }
  std::size_t requests_to(std::string_view path) const {
    std::size_t count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& request : server.requests()) count += request.path == path;
    return count;
  }
  // Empties the channel and throws away anything that is not a prompt, including a result. It does
  // not wait, so call it once the operation has returned.
  static std::vector<settings_account_login::SignInPrompt> prompts_of(AccountJobChannel& channel) {
    std::vector<settings_account_login::SignInPrompt> prompts;
    while (auto message = channel.try_receive())
      if (auto* prompt = std::get_if<settings_account_login::SignInPrompt>(&*message)) prompts.push_back(*prompt);
    return prompts;
  }
};

TEST_F(AccountOperationTest, SignInRunsTheDeviceFlowAndStoresAPrivateEntry) {
  auto job = input(SignIn{});
  auto channel = job.channel;
  // Runs on this thread, so every message is already queued when the loop below starts and an
  // empty channel means the end.
  run_account_operation(std::move(job));

  std::vector<settings_account_login::SignInPrompt> prompts;
  std::optional<AccountResult> result;
  while (auto message = channel->try_receive()) {
    if (auto* prompt = std::get_if<settings_account_login::SignInPrompt>(&*message)) prompts.push_back(*prompt);
    if (auto* done = std::get_if<AccountResult>(&*message)) result = std::move(*done);
  }
  EXPECT_TRUE(channel->closed());
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].verification_uri_complete, server.base_url() + "/auth/device/verify?user_code=ABCD-EFGH");
  ASSERT_TRUE(result);
  // The streamed text is evaluated only when the expectation fails, which is exactly when failure
  // holds a value to dereference.
  EXPECT_FALSE(result->failure) << *result->failure;
  EXPECT_TRUE(result->reload_chat);
  ASSERT_TRUE(result->status.session);
  EXPECT_EQ(result->status.session->account_id, "acct-1");
  ASSERT_TRUE(result->status.details);
  EXPECT_EQ(result->status.details->display_name, "Ada");

  struct stat info{};
  ASSERT_EQ(::stat(entry_path().c_str(), &info), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(stored().find(kFreshToken), std::string::npos);
  // The token reply carries no account id, so finding one here shows that the account route was
  // asked and its answer saved with the session.
  EXPECT_NE(stored().find(R"("accountID":"acct-1")"), std::string::npos);

  AccountCache cache;
  auto completion = complete_account_operation(cache, *result, target, std::nullopt);
  EXPECT_EQ(completion.notice, std::string(kSignedIn));
  EXPECT_FALSE(completion.status);
}

TEST_F(AccountOperationTest, AnExpiredSessionEndsSignInAndSignOutAndStays) {
  store_session(kOldToken, -60);
  std::string before = stored();
  // Both directions are tried on the same entry. Sign-in must not quietly replace an expired
  // session, and sign-out must not delete it.
  for (bool sign_in : {true, false}) {
    auto job = sign_in ? input(SignIn{}) : input(SignOut{});
    auto result = perform_account_operation(job);
    EXPECT_EQ(result.failure, kRejected);
    EXPECT_TRUE(result.reload_chat);
    EXPECT_TRUE(prompts_of(*job.channel).empty());
    EXPECT_EQ(stored(), before);
  }
  // The expiry is judged from the stored entry alone, so not even a status request goes out.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AccountOperationTest, SignInWithAVerifiedSessionStoredAsksForNothing) {
  store_session(kOldToken, 3600);
  std::string before = stored();
  auto job = input(SignIn{});
  auto result = perform_account_operation(job);
  EXPECT_FALSE(result.failure) << *result.failure;
  EXPECT_TRUE(prompts_of(*job.channel).empty());
  // Counts one path instead of all requests, because a usable session may still be used to read
  // the status.
  EXPECT_EQ(requests_to("/auth/device/code"), 0u);
  EXPECT_EQ(stored(), before);
}

TEST_F(AccountOperationTest, TheServiceLockIsHeldUntilTheOperationEnds) {
  auto store = *PrivateCredentialStore::open(state + "/secrets");
  // The job and the rival below share this one service and so compete for the same lock.
  auto service = *build_account_transport(target.origin, store, kKey, http::ClientOptions{.ca_bundle = certificates.ca_file});
  // Declared after the service on purpose: a future from std::async waits in its destructor, so
  // the rival has finished before the service is destroyed.
  std::future<bool> other_user;
  bool waited_while_approving = false;
  auto job = input(SignIn{});
  // The hook runs in the middle of the approval wait, which is the moment when the lock has to be
  // held.
  job.sign_in_hooks.sleep = [&](milliseconds, const std::function<bool()>& stop) {
    // The future is invalid until the first sleep, so later sleeps do not start a second rival.
    if (!other_user.valid()) {
      // Another account user (a Chat send, a scheduled task) asks for the lock meanwhile.
      other_user = std::async(std::launch::async, [&service] { return service.lock().has_value(); });
      // A timeout after 100 ms means the rival is still blocked. Had the lock been free, the
      // future would be ready. This relies on launch::async, since a deferred task would report
      // neither.
      waited_while_approving = other_user.wait_for(milliseconds(100)) == std::future_status::timeout;
    }
    return !stop();
  };
  auto result = perform_account_operation_on(service, job);
  EXPECT_FALSE(result.failure) << *result.failure;
  EXPECT_TRUE(waited_while_approving);
  ASSERT_TRUE(other_user.valid());
  // Waits for the rival and shows that it got the lock once the operation had returned.
  EXPECT_TRUE(other_user.get());
}

TEST_F(AccountOperationTest, CancellingInTheFirstIntervalEndsPromptlyAndStoresNothing) {
  auto job = input(SignIn{});
  job.sign_in_hooks = {};  // real 1 s interval
  auto cancel = job.cancel;
  auto channel = job.channel;
  std::chrono::steady_clock::time_point cancelled_at{};
  // The job is moved into the thread, and the lambda is mutable so that it can be moved on from
  // there. The shared cancel flag and channel were copied out above.
  std::thread worker([job = std::move(job)]() mutable { run_account_operation(std::move(job)); });

  std::optional<AccountResult> result;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::chrono::steady_clock::time_point ended{};
  while (!result && std::chrono::steady_clock::now() < give_up) {
    auto message = channel->try_receive();
    if (!message) {
      // A short pause keeps the recorded times within about a millisecond of the message's arrival
      // without spinning.
      std::this_thread::sleep_for(milliseconds(1));
      continue;
    }
    if (std::holds_alternative<settings_account_login::SignInPrompt>(*message)) {
      cancelled_at = std::chrono::steady_clock::now();
      // Set as soon as the prompt arrives, so the job is still in its first one-second interval
      // and has not yet asked for a token.
      cancel->store(true);
    } else {
      ended = std::chrono::steady_clock::now();
      result = std::get<AccountResult>(std::move(*message));
    }
  }
  // Joined before the first ASSERT, because leaving the test with a joinable thread would
  // terminate the process.
  worker.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->failure, std::string(kSignInCancelled));
  // 20 ms of watching plus the status read afterwards.
  EXPECT_LT(ended - cancelled_at, milliseconds(400));
  EXPECT_EQ(requests_to("/auth/device/token"), 0u);
  EXPECT_EQ(::access(entry_path().c_str(), F_OK), -1);
}

TEST_F(AccountOperationTest, SignOutRevokesBeforeItForgets) {
  auto none = input(SignOut{});
  auto nothing = perform_account_operation(none);
  EXPECT_EQ(nothing.failure, std::string(kNoSessionSaved));
  EXPECT_EQ(server.request_count(), 0u);

  store_session(kOldToken, 3600);
  std::string before = stored();
  // The server now refuses to revoke. The entry has to stay byte for byte, since dropping it would
  // leave a live session that can no longer be signed out from here.
  logout_status = 500;
  auto refused_job = input(SignOut{});
  auto refused = perform_account_operation(refused_job);
  EXPECT_EQ(refused.failure, std::string("The account service refused the request."));
  EXPECT_EQ(stored(), before);

  // The same stored session is tried again, which shows that the refused attempt left it usable.
  logout_status = 200;
  auto job = input(SignOut{});
  auto signed_out = perform_account_operation(job);
  EXPECT_FALSE(signed_out.failure) << *signed_out.failure;
  EXPECT_FALSE(signed_out.status.session);
  EXPECT_TRUE(signed_out.reload_chat);
  EXPECT_EQ(::access(entry_path().c_str(), F_OK), -1);
  AccountCache cache;
  EXPECT_EQ(complete_account_operation(cache, signed_out, target, std::nullopt).notice, std::string(kNoBoundSession));
}

TEST_F(AccountOperationTest, SignOutKeepsAnEntryThatNoLongerDecodes) {
  // Written straight to the store, past the session encoder. There is no token to revoke in it, so
  // sign-out fails, sends no logout request and leaves the entry alone.
  ASSERT_TRUE((*PrivateCredentialStore::open(state + "/secrets"))->put(kKey, "not a session"));
  auto job = input(SignOut{});
  auto result = perform_account_operation(job);
  EXPECT_TRUE(result.failure);
  EXPECT_EQ(stored(), "not a session");
  EXPECT_EQ(requests_to("/auth/logout"), 0u);
}

TEST_F(AccountOperationTest, ReloadReportsAnExpiredSessionAndLeavesIt) {
  // An empty store is a normal state for a reload, while the same state makes sign-out fail with
  // kNoSessionSaved.
  auto empty_job = input(Reload{});
  auto empty = perform_account_operation(empty_job);
  EXPECT_FALSE(empty.failure);
  EXPECT_FALSE(empty.status.session);
  EXPECT_FALSE(empty.reload_chat);

  store_session(kOldToken, -60);
  std::string before = stored();
  auto job = input(Reload{});
  auto result = perform_account_operation(job);
  EXPECT_EQ(result.failure, kRejected);
  EXPECT_EQ(stored(), before);
}

TEST_F(AccountOperationTest, DisplayNamesAreCheckedBeforeAnyRequest) {
  store_session(kOldToken, 3600);
  struct Case {
    std::string name;
    bool accepted;
  };
  std::string hundred_twenty;
  // Each é takes two bytes in UTF-8, so the name has 120 characters but 240 bytes. Its acceptance
  // shows that the limit counts characters, and the added e makes 121, which is refused.
  for (int i = 0; i < 120; ++i) hundred_twenty += "é";
  const std::vector<Case> cases = {
      {hundred_twenty, true}, {"", true}, {hundred_twenty + "e", false}, {"Ada\tL", false}, {"Ada\x7f", false},
  };
  for (const auto& c : cases) {
    // Taken again for each case, because the server's request list keeps growing over the loop.
    std::size_t before = requests_to("/halvo/v1/profile");
    auto job = input(SaveDisplayName{c.name});
    auto result = perform_account_operation(job);
    if (c.accepted) {
      EXPECT_FALSE(result.failure) << c.name << ": " << *result.failure;
    } else {
      EXPECT_EQ(result.failure, std::string(kDisplayNameRule)) << c.name;
      // The status read afterwards is the only profile request.
      EXPECT_EQ(requests_to("/halvo/v1/profile"), before + 1) << c.name;
    }
  }
}

TEST_F(AccountOperationTest, BindingRefusesAnUnusableWorkspaceId) {
  // Covers both ends: an empty id and one of 257 characters.
  for (std::string id : {std::string(), std::string(257, 'w')}) {
    workspace_id = id;
    auto job = input(SignIn{});
    auto result = perform_account_operation(job);
    EXPECT_EQ(result.failure, std::string("The account service returned an unexpected response.")) << id.size();
    // The token was already granted at this point. A session that cannot be bound to an account
    // must still not be stored.
    EXPECT_EQ(::access(entry_path().c_str(), F_OK), -1);
  }
}

TEST_F(AccountOperationTest, ConnectingAnImportedSessionReplacesTheStoredOne) {
  // Without a reviewed document inside, the request has nothing to connect and is refused.
  auto missing_job = input(ConnectImportedSession{});
  EXPECT_EQ(perform_account_operation(missing_job).failure, std::string(kNoReviewedSession));

  // The stored session is expired but still names acct-1. That account decides which imports may
  // replace it.
  store_session(kOldToken, -60);
  auto imported = [&](std::string account) {
    // Takes the account as a parameter and leaves the transport unset, unlike the sessions that
    // store_session writes by default.
    return ImportedSession{server.base_url(), SecretBytes(session_json(kFreshToken, 3600, account, std::nullopt))};
  };
  auto foreign_job = input(ConnectImportedSession{imported("acct-2")});
  EXPECT_EQ(perform_account_operation(foreign_job).failure, std::string(kImportedForeignAccount));
  // Looks for the new token only, to show that the refused import wrote nothing over the stored
  // session.
  EXPECT_EQ(stored().find(kFreshToken), std::string::npos);

  auto job = input(ConnectImportedSession{imported("acct-1")});
  auto result = perform_account_operation(job);
  EXPECT_FALSE(result.failure) << *result.failure;
  EXPECT_NE(stored().find(kFreshToken), std::string::npos);
}

TEST_F(AccountOperationTest, EveryOperationButReloadRefusesToNestInAnotherRuntime) {
  store_session(kOldToken, 3600);
  // Puts this thread inside a runtime until the test ends, so the operation below would have to
  // nest its own.
  WorkerRuntime::Scope outer;
  auto job = input(SignOut{});
  EXPECT_EQ(perform_account_operation(job).failure, std::string("Account operations need their own Settings worker."));
}

TEST_F(AccountOperationTest, SetUpFailuresAskForNoChatReload) {
  auto job = input(SignIn{});
  // Plain http is refused while the operation is being set up. The stored session cannot have
  // changed by then, so no chat reload is asked for, unlike after a refused expired session.
  job.target.origin = "http://gateway.example.com";
  auto result = perform_account_operation(job);
  EXPECT_EQ(result.failure, std::string("Use an HTTPS gateway origin without a path or inline credentials."));
  EXPECT_FALSE(result.reload_chat);
  EXPECT_FALSE(result.status.session);
}

}  // namespace account_operation_test
}  // namespace
}  // namespace halvo::settings_account
