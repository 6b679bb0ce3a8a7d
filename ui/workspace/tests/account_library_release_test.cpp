/*
 * Runs release_account_library against an owner that holds a real library session under a chosen
 * generation. The tests store a native session, open the library session and then release with an
 * expected generation. A nullopt result does not say that a session was closed, since it also
 * comes back for another generation or an empty owner, so the tests look at owner->session as
 * well.
 */
#include "ui/workspace/account_library_release.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/accounts/credential_store.h"
#include "platform/accounts/tests/native_session.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/temp_dir.h"

namespace halvo::workspace {
namespace {
namespace account_library_release_test {

using halvo::testing::RecordedRequest;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;

using halvo::testing::native_session;

// Real library sessions over a stand-in account gateway and a private credential store.
struct AccountLibraryReleaseTest : ::testing::Test {
  StandInGateway gateway{[](const RecordedRequest&) {
    return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
  }};
  halvo::testing::TempDir temp;
  std::shared_ptr<PrivateCredentialStore> store = *PrivateCredentialStore::open(temp / "secrets");
  AccountService service =
      *settings_account::build_account_transport(gateway.origin(), store, settings_account::kSettingsSessionKey);
  std::shared_ptr<AccountLibraryOwner> owner = std::make_shared<AccountLibraryOwner>();

  // Another fill gives a different native session under the same key, which is how a test changes
  // the sign-in beneath an open library session.
  void store_session(char fill) {
    ASSERT_TRUE(store->put(settings_account::kSettingsSessionKey, native_session(service.origin(), fill).encode()->view()));
  }
  void open_under(std::uint64_t generation) {
    auto session = LibrarySession::open(service, "acct-1", NativeSessionToken::create(), temp / "data");
    ASSERT_TRUE(session) << session.error().message;
    // Session and generation are set under one hold of the lock, so they are never seen apart.
    auto guard = owner->lock.lock();
    owner->session = *session;
    owner->generation = generation;
  }
  AccountLibraryRelease release(std::uint64_t expected) { return {owner, expected, std::make_shared<int>(0)}; }
};

TEST_F(AccountLibraryReleaseTest, ClosesTheExpectedGenerationsBoundSession) {
  store_session('v');
  open_under(3);
  // A weak handle, because a shared one would keep the session alive and hide whether the owner
  // let go of it.
  std::weak_ptr<LibrarySession> session = owner->session;
  EXPECT_EQ(release_account_library(release(3)), std::nullopt);
  EXPECT_FALSE(owner->session);
  EXPECT_TRUE(session.expired()) << "the owner held the last handle";
  EXPECT_EQ(release_account_library(release(3)), std::nullopt) << "nothing left to release";
}

TEST_F(AccountLibraryReleaseTest, LeavesASessionOfAnotherGenerationOpen) {
  store_session('v');
  open_under(4);
  EXPECT_EQ(release_account_library(release(3)), std::nullopt);
  EXPECT_TRUE(owner->session);
  EXPECT_EQ(owner->generation, 4u);
}

TEST_F(AccountLibraryReleaseTest, KeepsASessionWhoseNativeSessionChanged) {
  store_session('v');
  open_under(3);
  // The library session was opened under the 'v' session, so the default check now finds another
  // one and refuses, even though the generation matches.
  store_session('w');
  EXPECT_EQ(release_account_library(release(3)), std::string(kRetiredMessage));
  EXPECT_TRUE(owner->session);
}

TEST_F(AccountLibraryReleaseTest, ABrokenOwnerLockIsReportedAndChangesNothing) {
  store_session('v');
  open_under(3);
  std::thread([&] { owner->lock.lock().poison(); }).join();
  EXPECT_EQ(release_account_library(release(3)), std::string(kLibraryOwnershipUnavailable));
  EXPECT_TRUE(owner->session);
  // A missing owner gives the same sentence as a broken lock.
  EXPECT_EQ(release_account_library({nullptr, 3, nullptr}), std::string(kLibraryOwnershipUnavailable));
}

TEST_F(AccountLibraryReleaseTest, TheInjectedCheckDecides) {
  store_session('v');
  open_under(5);
  // The generations match and the native session is unchanged, so only the injected check can
  // cause this refusal.
  EXPECT_EQ(release_account_library(release(5), [](const LibrarySession&) { return std::optional<std::string>("No."); }),
            "No.");
  EXPECT_TRUE(owner->session);
}

}  // namespace account_library_release_test
}  // namespace
}  // namespace halvo::workspace
