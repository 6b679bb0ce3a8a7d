// The account library owner over real library sessions, a stand-in account gateway and a
// private credential store: one request per slot, a retired claim refuses, a held session is
// reused only for its own account, generation and claim, and a reset of service ownership
// that arrives while a request runs closes the session once the request is done.
#include "ui/workspace/account_library_owner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/accounts/credential_store.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::workspace {
namespace {
namespace account_library_owner_test {

namespace al = ::halvo::account_libraries;
namespace ual = ::halvo::ui::account_libraries;
using halvo::testing::RecordedRequest;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;

// Each test gets its own gateway, credential store and owner. SetUp runs after the members are
// built, so it can take the origin from service and store the session under the key that service
// was built with.
struct AccountLibraryOwnerTest : ::testing::Test {
  void SetUp() override {
    ManagedSession session;
    session.version = 1;
    session.origin = service.origin();
    session.cookie_name = "halvo_session";
    session.value = std::string(kSessionValueLength, 'v');
    // One hour from now, shifted from Unix time by kReferenceEpochOffset.
    session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    session.account_id = "acct-1";
    session.transport = std::string(kNativeBearerTransport);
    ASSERT_TRUE(store->put(settings_account::kSettingsSessionKey, session.encode()->view()));
  }
  std::shared_ptr<ual::LibraryRequestSlot> slot(al::LibraryRequest request) {
    auto s = std::make_shared<ual::LibraryRequestSlot>();
    s->request = std::move(request);
    return s;
  }
  // Account and data directory stay the same across calls; the generation is the one thing a test
  // varies. The account key is the origin and the account id joined by a colon.
  LibraryOpening opening(std::uint64_t generation) {
    return LibraryOpening{{}, "acct-1", service.origin() + ":acct-1", generation, temp / "data"};
  }
  // Opens real sessions and counts them.
  LibrarySessionOpener opener() {
    return [this](const LibraryOpening& o) {
      // Counted before the open, so a failed attempt counts too. A count that stays put therefore
      // means the owner reused its session.
      ++opened;
      return LibrarySession::open(service, o.account_id, NativeSessionToken::create(), o.data_directory);
    };
  }

  // The member order is also the construction order: the store needs temp, and the service needs
  // the gateway's origin and the store. Moving service above them would read members that are not
  // built yet.
  StandInGateway gateway{[](const RecordedRequest&) { return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"}; }};
  halvo::testing::TempDir temp;
  std::shared_ptr<PrivateCredentialStore> store = *PrivateCredentialStore::open(temp / "secrets");
  AccountService service =
      *settings_account::build_account_transport(gateway.origin(), store, settings_account::kSettingsSessionKey);
  AccountLibraryOwner owner;
  ClaimHandle claim = std::make_shared<ual::LibraryOwnerClaim>();
  int opened = 0;
};

TEST_F(AccountLibraryOwnerTest, EachRequestIsTakenOnceAndARetiredOwnerRefuses) {
  auto first = slot(al::LoadLinks{});
  auto links = run_library_request(owner, claim, *first, opening(1), opener());
  ASSERT_TRUE(links) << links.error();
  EXPECT_TRUE(std::get<std::vector<al::Bookmark>>(*links).empty());
  // The first row reuses the slot that the successful call above already emptied. The second row
  // takes a full slot and retires the claim, so that refusal can come from the claim alone.
  const std::pair<const char*, std::string_view> refusals[] = {{"taken", kLibraryRequestTaken}, {"retired", kLibraryOwnerRetired}};
  for (const auto& [name, sentence] : refusals) {
    if (std::string_view(name) == "retired") {
      first = slot(al::LoadLinks{});
      claim->retire();
    }
    auto again = run_library_request(owner, claim, *first, opening(1), opener());
    ASSERT_FALSE(again) << name;
    EXPECT_EQ(again.error(), sentence) << name;
  }
  EXPECT_TRUE(first->request) << "a retired owner leaves the request in its slot";
}

TEST_F(AccountLibraryOwnerTest, ABrokenLockOrSlotIsReported) {
  auto request = slot(al::LoadLinks{});
  // The poisoned state outlives the guard and the thread that set it, and the join makes sure it
  // is in place before the call.
  std::thread([&] { request->lock.lock().poison(); }).join();
  EXPECT_EQ(run_library_request(owner, claim, *request, opening(1), opener()).error(), kLibraryRequestUnavailable);
  std::thread([&] { owner.lock.lock().poison(); }).join();
  // A fresh slot here keeps the slot poisoned above from deciding the result; only the owner's
  // lock is broken in this call.
  EXPECT_EQ(run_library_request(owner, claim, *slot(al::LoadLinks{}), opening(1), opener()).error(),
            kLibraryOwnershipUnavailable);
}

TEST_F(AccountLibraryOwnerTest, TheSessionIsReusedOnlyForItsGenerationAndClaim) {
  ASSERT_TRUE(run_library_request(owner, claim, *slot(al::LoadLinks{}), opening(1), opener()));
  ASSERT_TRUE(run_library_request(owner, claim, *slot(al::LoadLinks{}), opening(1), opener()));
  EXPECT_EQ(opened, 1);
  // Signed in again: a new generation with its own claim reopens, and the old claim retires.
  auto next = std::make_shared<ual::LibraryOwnerClaim>();
  ASSERT_TRUE(run_library_request(owner, next, *slot(al::LoadLinks{}), opening(2), opener()));
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(claim->retired());
  EXPECT_FALSE(next->retired());
  EXPECT_EQ(owner.generation, 2u);
  // The saved links owner goes the same way and answers the links.
  auto saved = load_saved_links(owner, next, opening(2), opener());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(opened, 2);
  // The generation is the current one, so the retired claim alone causes the refusal, worded for
  // saved links.
  EXPECT_EQ(load_saved_links(owner, claim, opening(2), opener()).error(), kSavedLinksOwnerRetired);
}

// The order is forced in steps: the request thread stops inside the opener, the test waits for
// opening_now, starts the reset and only then sets go. The reset thus cannot get ahead of the
// request, and whether it reaches the owner's lock before or after go is set, the session must be
// gone at the end.
TEST_F(AccountLibraryOwnerTest, AnOwnershipResetDuringARequestClosesTheSessionAfterIt) {
  std::mutex gate;
  std::condition_variable changed;
  bool opening_now = false;
  bool go = false;
  // The session opens while the test holds the request inside the owner's lock.
  LibrarySessionOpener held = [&](const LibraryOpening& o) {
    {
      std::unique_lock lock(gate);
      opening_now = true;
      changed.notify_all();
      // Waiting gives up gate but not the owner's lock, which the request thread keeps until the
      // opener returns. The predicate covers spurious wakeups and a go that was set early.
      changed.wait(lock, [&] { return go; });
    }
    return LibrarySession::open(service, o.account_id, NativeSessionToken::create(), o.data_directory);
  };
  std::optional<ual::LibraryOutcome> reply;
  std::thread request([&] { reply = run_library_request(owner, claim, *slot(al::LoadLinks{}), opening(4), held); });
  {
    std::unique_lock lock(gate);
    changed.wait(lock, [&] { return opening_now; });
  }
  // The owner is a fixture member, so the deleter does nothing; a default deleter would free
  // memory that the fixture still owns.
  auto shared = std::shared_ptr<AccountLibraryOwner>(&owner, [](AccountLibraryOwner*) {});
  // Starts with a text so that nullopt below proves the release ran and succeeded.
  std::optional<std::string> released = std::string("not yet");
  std::thread reset([&] { released = release_account_library({shared, 4, std::make_shared<int>(0)}); });
  {
    std::lock_guard lock(gate);
    go = true;
  }
  changed.notify_all();
  // Both joins must come before the checks, since the threads write reply and released without a
  // lock.
  request.join();
  reset.join();
  ASSERT_TRUE(reply && *reply) << (reply ? reply->error() : "no reply");
  EXPECT_EQ(released, std::nullopt);
  EXPECT_FALSE(owner.session) << "the release waited for the request, then closed its session";
}

TEST_F(AccountLibraryOwnerTest, LeavingChecksOnlyTheLeavingAccountsSession) {
  ASSERT_TRUE(run_library_request(owner, claim, *slot(al::LoadLinks{}), opening(1), opener()));
  // Refuses every session, so a nullopt from the next two calls shows that the check had no say:
  // the first differs in account, the second in generation.
  const auto refuse = [](const LibrarySession&) { return std::optional<std::string>("Changed."); };
  EXPECT_EQ(check_library_session(owner, "https://other:acct-2", 1, refuse), std::nullopt);
  EXPECT_EQ(check_library_session(owner, opening(1).account, 2, refuse), std::nullopt);
  EXPECT_EQ(check_library_session(owner, opening(1).account, 1, refuse), std::string("Changed."));
  // A refusal keeps the session for the next check; a passed check releases it.
  EXPECT_NE(owner.session, nullptr);
  // Without an injected check the default one runs; the stored native session has not changed, so
  // it passes.
  EXPECT_EQ(check_library_session(owner, opening(1).account, 1), std::nullopt);
  EXPECT_EQ(owner.session, nullptr);
}

}  // namespace account_library_owner_test
}  // namespace
}  // namespace halvo::workspace
