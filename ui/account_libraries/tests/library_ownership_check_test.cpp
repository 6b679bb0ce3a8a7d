#include "ui/account_libraries/library_ownership_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/accounts/credential_store.h"
#include "platform/accounts/tests/native_session.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/temp_dir.h"

namespace halvo::ui::account_libraries {
namespace {
namespace library_ownership_check_test {

using halvo::testing::RecordedRequest;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;

using halvo::testing::native_session;

// The session a replaced owner held, over a stand-in gateway and a private credential store.
struct RetiredLibraryCheck : ::testing::Test {
  StandInGateway gateway{[](const RecordedRequest&) {
    return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
  }};
  halvo::testing::TempDir temp;
  std::shared_ptr<PrivateCredentialStore> store = *PrivateCredentialStore::open(temp / "secrets");
  AccountService service =
      *settings_account::build_account_transport(gateway.origin(), store, settings_account::kSettingsSessionKey);
  PoisonableMutex lock;
  std::shared_ptr<LibrarySession> session;

  void store_session(char fill) {
    ASSERT_TRUE(store->put(settings_account::kSettingsSessionKey, native_session(service.origin(), fill).encode()->view()));
  }
  void open_session() {
    auto opened = LibrarySession::open(service, "acct-1", NativeSessionToken::create(), temp / "data");
    ASSERT_TRUE(opened) << opened.error().message;
    session = *opened;
  }
};

TEST_F(RetiredLibraryCheck, ConfirmsAndReleasesOnlyASessionStillBound) {
  struct Row {
    std::string_view name;
    std::function<void(RetiredLibraryCheck&)> arrange;
    std::optional<std::string> failure;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"no session was opened", [](RetiredLibraryCheck&) {}, std::nullopt, false},
      {"still bound", [](RetiredLibraryCheck& t) { t.open_session(); }, std::nullopt, false},
      {"the native session changed since",
       [](RetiredLibraryCheck& t) {
         t.open_session();
         t.store_session('w');
       },
       std::string(kRetiredMessage), true},
      {"a holder failed under the lock",
       [](RetiredLibraryCheck& t) {
         t.open_session();
         std::thread([&] { t.lock.lock().poison(); }).join();
       },
       std::string(kOwnershipUnavailable), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lock.lock().clear_poison();
    session.reset();
    store_session('v');
    row.arrange(*this);
    EXPECT_EQ(check_retired_library(lock, session), row.failure);
    EXPECT_EQ(session != nullptr, row.kept);
  }
}

}  // namespace library_ownership_check_test
}  // namespace
}  // namespace halvo::ui::account_libraries
