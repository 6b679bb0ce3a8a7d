/*
 * Checks the in-memory side of account settings: when a cached session still counts as current,
 * what a finished operation leaves in the cache and tells the user, who may start a change, and
 * how a request is routed. The cache cases start from one valid cache and spoil it in a single
 * way, with the time passed in as a value. The guard and the flow each signal through a shared
 * atomic flag that outlives them, so those tests read the flag after the object is gone.
 */
#include "platform/settings_account/account_currency.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/settings_account/account_completion.h"

namespace halvo::settings_account {
namespace {
namespace account_check_test {

const AccountTarget kTarget{"https://gateway.example.com", "account-session"};
// Passed in place of a real clock. An expiry of kNow + 60 is valid, and one equal to kNow has
// already run out.
constexpr double kNow = 1'800'000'000;

// Session, account and details agree on the origin and on acct-1, and the session has 60 seconds
// left. A case that changes one field therefore fails because of that field alone.
AccountCache current_cache() {
  AccountCache cache;
  cache.target = kTarget;
  cache.account = AccountRecord{"https://gateway.example.com", "acct-1"};
  cache.session = SessionBinding{"https://gateway.example.com", "acct-1", kNow + 60};
  cache.details = CurrentSession{"acct-1", "Ada"};
  return cache;
}

TEST(AccountCheck, StaleSessionsAreDiscardedButTheConnectionStays) {
  struct Case {
    std::string name;
    // Receives the clock as well as the cache, because an unreadable clock must discard the
    // session just as a bad field does.
    std::function<void(AccountCache&, std::optional<double>&)> change;
  };
  // An infinite expiry would pass a plain "later than now" comparison, so it needs its own test
  // for finiteness. The port case keeps the host and differs only in :8443, which already makes it
  // another origin.
  const std::vector<Case> cases = {
      {"expiry now", [](AccountCache& c, auto&) { c.session->expiry = kNow; }},
      {"expiry not finite", [](AccountCache& c, auto&) { c.session->expiry = std::numeric_limits<double>::infinity(); }},
      {"clock unreadable", [](AccountCache&, std::optional<double>& now) { now.reset(); }},
      {"empty account id", [](AccountCache& c, auto&) { c.session->account_id.clear(); }},
      {"another port", [](AccountCache& c, auto&) { c.session->gateway_origin = "https://gateway.example.com:8443"; }},
      {"details of another account", [](AccountCache& c, auto&) { c.details->account_id = "acct-2"; }},
  };
  for (const auto& c : cases) {
    AccountCache cache = current_cache();
    std::optional<double> now = kNow;
    c.change(cache, now);
    // The check edits the cache it is given. The return value says whether the session is usable
    // and whether this call removed something.
    auto check = check_account_cache(cache, kTarget, now);
    EXPECT_FALSE(check.current) << c.name;
    EXPECT_TRUE(check.changed) << c.name;
    EXPECT_FALSE(cache.session) << c.name;
    EXPECT_FALSE(cache.details) << c.name;
    EXPECT_TRUE(cache.target && cache.account) << c.name;
    // The same bad clock or target is passed again, but session and details are already gone. So
    // changed reports an edit by this call and not a lasting state.
    EXPECT_FALSE(check_account_cache(cache, kTarget, now).changed) << c.name << ": nothing left to discard";
  }
}

TEST(AccountCheck, AnotherChatConnectionDiscardsEverything) {
  AccountCache cache = current_cache();
  // The key name matches kTarget and only the origin differs. That is enough to drop the account
  // record too, which a merely stale session leaves in place.
  auto check = check_account_cache(cache, AccountTarget{"https://other.example.com", "account-session"}, kNow);
  EXPECT_FALSE(check.current);
  EXPECT_TRUE(check.changed);
  EXPECT_FALSE(cache.target || cache.account || cache.session || cache.details);
}

TEST(AccountCheck, AccessIsACopyOnlyWhileCurrentAndNotBusy) {
  AccountCache cache = current_cache();
  EXPECT_TRUE(check_account_cache(cache, kTarget, kNow).current);
  EXPECT_EQ(account_access(cache, kTarget, kNow, false), cache.account);
  EXPECT_FALSE(account_access(cache, kTarget, kNow, true));
  EXPECT_TRUE(cache.session) << "busy withholds the copy but discards nothing";
}

TEST(AccountCompletionTexts, StatusAndNoticeFollowTheResult) {
  AccountResult result;
  result.status.target = kTarget;
  result.status.session = SessionBinding{"https://gateway.example.com", "acct-1", kNow + 60};
  AccountCache cache;
  // The last argument is the reason why chat could not reload, with nullopt for none. A session
  // without details is no failure, so it gives a notice and leaves status empty.
  auto no_details = complete_account_operation(cache, result, kTarget, std::nullopt);
  EXPECT_EQ(no_details.notice, std::string(kDetailsUnavailable));
  EXPECT_FALSE(no_details.status);

  // With the session gone and a failure set, both texts appear: the notice follows the session and
  // the status follows the failure.
  result.status.session.reset();
  result.failure = "Account sign-in was cancelled.";
  auto both = complete_account_operation(cache, result, kTarget, std::string(kChatBusyForReload));
  EXPECT_EQ(both.notice, std::string(kNoBoundSession));
  // The parts are joined in a fixed order: the operation's own failure, the sentence about the
  // saved account, then the reload reason after the colon.
  EXPECT_EQ(both.status, "Account sign-in was cancelled. Chat could not reload the saved account: Finish Chat before "
                         "reconciling the account.");

  cache = current_cache();
  // The result and the cache both belong to kTarget, but the connection now in use is another one.
  // The late result must not be applied or shown, and the old cache entries go as well.
  auto moved = complete_account_operation(cache, result, AccountTarget{"https://other.example.com", "k"}, std::nullopt);
  EXPECT_FALSE(moved.applied);
  EXPECT_FALSE(moved.status || moved.notice);
  EXPECT_FALSE(cache.target || cache.account);

  auto lost = lost_worker_result(kTarget);
  EXPECT_EQ(lost.failure, std::string(kWorkerStopped));
  // A worker that vanished may have changed the stored session before it ended, so chat is asked
  // to reload although no result arrived.
  EXPECT_TRUE(lost.reload_chat);
}

}  // namespace account_check_test
}  // namespace
}  // namespace halvo::settings_account

#include "platform/settings_account/account_change_guard.h"

namespace halvo::settings_account {
namespace {
namespace account_check_test {

TEST(AccountChangeGuard, OneChangeAtATimeUntilTheGuardIsDropped) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // A refused claim must leave the flag clear, or no later claim could succeed.
  EXPECT_EQ(claim_account_change(flag, false).error(), std::string(kChatBusyForAccount));
  EXPECT_FALSE(flag->load());
  {
    auto guard = claim_account_change(flag, true);
    ASSERT_TRUE(guard);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(claim_account_change(flag, true).error(), std::string(kAccountChangeRunning));
    // The emptied guard stays alive until the block ends, so ownership must pass with the move:
    // the flag has to remain set now and be cleared once the new owner is destroyed.
    AccountChangeGuard moved = std::move(*guard);
    EXPECT_TRUE(flag->load()) << "a moved guard still holds the change";
  }
  EXPECT_FALSE(flag->load());
}

}  // namespace account_check_test
}  // namespace
}  // namespace halvo::settings_account

#include "platform/settings_account/account_flow.h"

namespace halvo::settings_account {
namespace {
namespace account_check_test {

settings_account_login::SignInPrompt prompt_for(std::string code) {
  return {"https://g/auth/device/verify", "https://g/auth/device/verify?user_code=" + code, code, 600};
}

TEST(AccountFlow, OnlyTheFirstPromptBeforeACancelOpensTheBrowser) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    AccountFlow flow(cancel);
    EXPECT_TRUE(flow.accept_prompt(prompt_for("ABCD-EFGH")));
    // The return value tells the caller whether to open the browser. A refused prompt does not
    // replace the first one, so the code on show still matches the page that was opened.
    EXPECT_FALSE(flow.accept_prompt(prompt_for("WXYZ-2345")));
    EXPECT_EQ(flow.prompt()->user_code, "ABCD-EFGH");
    EXPECT_FALSE(cancel->load());
  }
  EXPECT_TRUE(cancel->load()) << "dropping the flow stops the job";

  // The first flag was set when its flow was dropped, so this flow needs a fresh one.
  auto second = std::make_shared<std::atomic<bool>>(false);
  AccountFlow cancelled(second);
  cancelled.cancel();
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(cancelled.accept_prompt(prompt_for("ABCD-EFGH"))) << "a prompt after Cancel sign-in opens nothing";
}

TEST(AccountFlow, RequestsAreRoutedByKindAndBusyState) {
  using R = AccountRequestRoute;
  // The rows together give the rule: a request starts when the first flag is false and the second
  // is true. The third flag decides whether an imported session is dropped or started. Sign-in and
  // import are deferred, while reload and saving a name start at once.
  EXPECT_EQ(route_account_request(SignOut{}, false, false, false).route, R::refused);
  EXPECT_EQ(route_account_request(SignOut{}, false, false, false).status, std::string(kAccountBusy));
  EXPECT_EQ(route_account_request(Reload{}, true, true, false).route, R::refused);
  EXPECT_EQ(route_account_request(Reload{}, false, true, false).route, R::start_now);
  EXPECT_EQ(route_account_request(SaveDisplayName{"Ada"}, false, true, false).route, R::start_now);
  EXPECT_EQ(route_account_request(SignIn{}, false, true, false).route, R::start_deferred);
  EXPECT_EQ(route_account_request(ConnectImportedSession{}, false, true, false).route, R::dropped);
  EXPECT_EQ(route_account_request(ConnectImportedSession{}, false, true, true).route, R::start_deferred);
}

}  // namespace account_check_test
}  // namespace
}  // namespace halvo::settings_account
