/*
 * Exercises the account library session from its smallest parts up to whole requests. The first
 * tests check the digest that ties a library to a stored session, and the token whose leases
 * authorize requests. The fixture then stores a session record, opens a library over it and sends
 * requests through `dispatch` with a lease from the shared token. Store, service and token belong
 * to the fixture, so a test can replace the stored session or mark a write in progress behind the
 * open library and watch the next request be refused. A session must be stored before the library
 * is opened, and a lease issued before a request is dispatched.
 */
#include "platform/settings_account_libraries/session/library_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "platform/accounts/credential_store.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/temp_dir.h"

namespace halvo {
namespace {
namespace session_test {

using namespace account_libraries;
using halvo::testing::RecordedRequest;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;

// Gives an empty string on success, so comparing it with an expected refusal also fails when the
// call unexpectedly succeeded.
template <typename T>
std::string message_of(const ServiceResult<T>& result) {
  return result ? "" : result.error().message;
}

// With the defaults this is a session the library accepts for "acct-1". Passing `std::nullopt`
// leaves the transport or account absent, which is not the same as passing an empty string.
ManagedSession session_for(const std::string& origin, char fill = 'v',
                           std::optional<std::string> transport = std::string(kNativeBearerTransport),
                           std::optional<std::string> account = std::string("acct-1")) {
  ManagedSession session;
  session.version = 1;
  session.origin = origin;
  session.cookie_name = "halvo_session";
  session.value = std::string(kSessionValueLength, fill);
  // Reading the clock on each call could give two otherwise equal sessions different expiries, and
  // tests here rely on equal arguments making equal records.
  static const double expiry = now_unix_seconds() + 3600 - kReferenceEpochOffset;  // one value for every copy
  session.expires_at = expiry;
  session.account_id = std::move(account);
  session.transport = std::move(transport);
  return session;
}

TEST(BindingDigest, AnAbsentAccountDiffersFromAnEmptyOne) {
  testing::TempDir temp;
  auto store = *PrivateCredentialStore::open(temp / "secrets");
  auto service = *settings_account::build_account_transport("https://gateway.example.com", store,
                                                            settings_account::kSettingsSessionKey);
  // Each digest below changes one field against this base: the transport is dropped, then the
  // secret value changes. The final comparison digests a freshly built equal session, so the
  // digest must depend on content and not on the object.
  const auto base = binding_digest(service, session_for(service.origin()));
  EXPECT_NE(binding_digest(service, session_for(service.origin(), 'v', std::nullopt)), base);
  EXPECT_NE(binding_digest(service, session_for(service.origin(), 'w')), base);
  // These two differ only in absent account against empty account. An encoding that wrote both as
  // nothing would let one binding stand for the other.
  EXPECT_NE(binding_digest(service, session_for(service.origin(), 'v', std::string(kNativeBearerTransport),
                                                std::nullopt)),
            binding_digest(service, session_for(service.origin(), 'v', std::string(kNativeBearerTransport),
                                                std::string())));
  EXPECT_EQ(binding_digest(service, session_for(service.origin())), base);
}

TEST(NativeToken, LeasesFollowTheGenerationAndTheEndRetires) {
  auto token = NativeSessionToken::create();
  auto first = NativeSessionToken::issue_lease(token);
  // Issuing a lease moves the token to a new generation and the lease carries that number, so the
  // two agree until the next issue.
  EXPECT_EQ(first.generation, token->generation());
  auto second = NativeSessionToken::issue_lease(token);
  EXPECT_NE(first.generation, second.generation);
  EXPECT_FALSE(token->retired());
  // The largest 64-bit value has no successor. The lease issued here still carries that value, but
  // the token is retired in the same step, so a generation can't wrap round and match an old
  // lease.
  token->set_generation_for_testing(std::numeric_limits<std::uint64_t>::max());
  auto last = NativeSessionToken::issue_lease(token);
  EXPECT_EQ(last.generation, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(token->retired());
  EXPECT_EQ(message_of(check_token(*token)), kRetiredMessage);
}

// Members are initialized in declaration order, and later ones use earlier ones: the store needs
// `temp`, and the service needs the gateway's origin and the store. Reordering them would read
// members that don't exist yet.
struct LibrarySessionTest : ::testing::Test {
  StandInGateway gateway{[](const RecordedRequest&) {
    return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
  }};
  testing::TempDir temp;
  std::shared_ptr<PrivateCredentialStore> store = *PrivateCredentialStore::open(temp / "secrets");
  AccountService service =
      *settings_account::build_account_transport(gateway.origin(), store, settings_account::kSettingsSessionKey);
  std::shared_ptr<NativeSessionToken> token = NativeSessionToken::create();

  void store_session(const ManagedSession& session) {
    // A fatal assertion returns from this helper only; the calling test goes on. Storing again
    // replaces the earlier record, since the key is the same.
    ASSERT_TRUE(store->put(settings_account::kSettingsSessionKey, session.encode()->view()));
  }
  std::shared_ptr<LibrarySession> open() {
    auto session = LibrarySession::open(service, "acct-1", token, temp / "data");
    // ASSERT macros can't be used in a function that returns a value, so a failure is recorded
    // here and null returned. Callers assert on the pointer before using it.
    EXPECT_TRUE(session) << message_of(session);
    return session ? *session : nullptr;
  }
  std::string links_file(const LibrarySession& library) { return library.store().directory() + "/bookmarks.json"; }
};

TEST_F(LibrarySessionTest, OpensOnlyForTheNativeSessionOfTheAccount) {
  // A session without a transport and a session for another account get the same refusal. Only the
  // third call, with both matching, opens the library.
  store_session(session_for(service.origin(), 'v', std::nullopt));
  EXPECT_EQ(message_of(LibrarySession::open(service, "acct-1", token, temp / "data")),
            "Use this computer's verified native account session to open the library.");
  store_session(session_for(service.origin()));
  EXPECT_EQ(message_of(LibrarySession::open(service, "acct-2", token, temp / "data")),
            "Use this computer's verified native account session to open the library.");
  EXPECT_TRUE(LibrarySession::open(service, "acct-1", token, temp / "data"));
}

TEST_F(LibrarySessionTest, SavedLinksAreTrimmedOrderedAndChecked) {
  store_session(session_for(service.origin()));
  auto library = open();
  ASSERT_TRUE(library);
  auto lease = NativeSessionToken::issue_lease(token);
  // `dispatch` answers with a variant. A refusal leaves the lambda early as an error, while a
  // request whose answer is not a list of links would make `std::get` throw.
  auto links = [&](LibraryRequest request) -> ServiceResult<std::vector<Bookmark>> {
    auto result = HALVO_TRY(library->dispatch(lease, std::move(request)));
    return std::get<std::vector<Bookmark>>(std::move(result));
  };
  EXPECT_TRUE(links(LoadLinks{})->empty());
  ASSERT_TRUE(links(SaveLink{"  Docs  ", "  https://example.com/docs ", std::nullopt}));
  // An empty title takes the URL as its title, and the newest link goes first, so this entry
  // precedes "Docs" in the list below.
  auto saved = links(SaveLink{"", "https://example.org/", std::nullopt});
  ASSERT_TRUE(saved) << message_of(saved);
  EXPECT_EQ(*saved, (std::vector<Bookmark>{{"https://example.org/", "https://example.org/"},
                                           {"Docs", "https://example.com/docs"}}));
  EXPECT_EQ(message_of(links(SaveLink{"x", "https://example.org/", std::nullopt})),
            "That URL is already saved. Edit or remove the existing link first.");
  // The third field names the saved URL being edited. It lets the link keep its own URL without
  // counting as a duplicate, and the edited entry moves to the front, ahead of example.org.
  auto edited = links(SaveLink{"Docs again", "https://example.com/docs", std::string("https://example.com/docs")});
  ASSERT_TRUE(edited) << message_of(edited);
  EXPECT_EQ(edited->front().title, "Docs again");
  // In turn: credentials in the URL, another scheme, no host, a scheme without a host part, and
  // excessive length, 20 + 16,385 = 16,405 characters. The failure text is cut to 40 characters so
  // the last one stays readable.
  for (const std::string& bad :
       std::vector<std::string>{"https://user:pw@example.com/", "ftp://example.com/", "https://", "mailto:a@b",
                                "https://example.com/" + std::string(16'385, 'a')})
    EXPECT_EQ(message_of(links(SaveLink{"t", bad, std::nullopt})),
              "Enter a title and an HTTP or HTTPS link without credentials.")
        << bad.substr(0, 40);
  EXPECT_EQ(message_of(links(RemoveLink{"https://nowhere.example/"})),
            "The saved link changed. Reload before removing it.");
  auto removed = links(RemoveLink{"https://example.org/"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->size(), 1u);
  // Reads the raw bytes, because the exact form matters: compact JSON, title before URL, no
  // trailing newline. The edited link is the only one left after the removal.
  std::ifstream file(links_file(*library));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"([{"title":"Docs again","url":"https://example.com/docs"}])");
}

TEST_F(LibrarySessionTest, LegacyLinksArePreviewedAndImportedOnlyAsReviewed) {
  store_session(session_for(service.origin()));
  auto library = open();
  ASSERT_TRUE(library);
  auto lease = NativeSessionToken::issue_lease(token);
  auto links = [&](LibraryRequest request) -> ServiceResult<std::vector<Bookmark>> {
    auto result = HALVO_TRY(library->dispatch(lease, std::move(request)));
    return std::get<std::vector<Bookmark>>(std::move(result));
  };
  EXPECT_EQ(message_of(links(PreviewLegacyLinks{0})), "No unscoped GLAZE saved links were found.");
  EXPECT_EQ(message_of(links(PreviewLegacyLinks{1})), "Native macOS saved links are unavailable on this system.");
  // Writes the legacy file straight into the unscoped directory, without going through the
  // library. The first record has its URL before its title, which the reader must accept.
  auto legacy = *private_storage::PrivateStore::open(library->unscoped_directory(), kLibraryStoreLimit);
  ASSERT_TRUE(private_storage::write_private(
      legacy, "bookmarks.json",
      R"([{"url":"https://example.com/","title":"Old"},{"title":"Kept","url":"https://example.net/"}])"));
  ASSERT_TRUE(links(SaveLink{"Mine", "https://example.com/", std::nullopt}));
  auto preview = links(PreviewLegacyLinks{0});
  ASSERT_TRUE(preview) << message_of(preview);
  ASSERT_EQ(preview->size(), 2u);
  // The caller hands back the list it reviewed, and the import goes ahead only if that matches the
  // file. One changed title is enough for a refusal.
  auto stale = *preview;
  stale[1].title = "Other";
  EXPECT_EQ(message_of(links(ImportLegacyLinks{0, stale})),
            "The legacy saved links changed after review. Preview them again.");
  auto imported = links(ImportLegacyLinks{0, *preview});
  ASSERT_TRUE(imported) << message_of(imported);
  // Both legacy links were reviewed, but example.com is already saved as "Mine", so "Old" is
  // dropped and the user's title stays. Only "Kept" is added, after the existing link: two
  // entries, not three.
  EXPECT_EQ(*imported, (std::vector<Bookmark>{{"Mine", "https://example.com/"}, {"Kept", "https://example.net/"}}));
  // The record is strict: a missing, repeated or unknown member makes the file unreadable.
  for (const char* bad : {R"([{"title":"x"}])", R"([{"title":"x","title":"y","url":"https://example.com/"}])",
                          R"([{"title":"x","url":"https://example.com/","icon":""}])"}) {
    ASSERT_TRUE(private_storage::write_private(legacy, "bookmarks.json", bad));
    EXPECT_EQ(message_of(links(PreviewLegacyLinks{0})),
              "The legacy saved links could not be read. Their data has been preserved.")
        << bad;
  }
}

TEST_F(LibrarySessionTest, ASecondWriterThroughTheSameTokenIsRefused) {
  store_session(session_for(service.origin()));
  auto library = open();
  ASSERT_TRUE(library);
  auto lease = NativeSessionToken::issue_lease(token);
  // Another save through this token holds the in-progress bit.
  ASSERT_TRUE(token->begin_write());
  auto refused = library->dispatch(lease, SaveLink{"Docs", "https://example.com/", std::nullopt});
  EXPECT_EQ(message_of(refused), kWriteBusy);
  token->end_write();
  // The same lease works once the bit is cleared, so a busy refusal neither uses up the lease nor
  // retires the token.
  EXPECT_TRUE(library->dispatch(lease, SaveLink{"Docs", "https://example.com/", std::nullopt}));
}

TEST_F(LibrarySessionTest, AReplacedStoredSessionRetiresTheTokenAndWritesNothing) {
  store_session(session_for(service.origin()));
  auto library = open();
  ASSERT_TRUE(library);
  auto lease = NativeSessionToken::issue_lease(token);
  // Replaces the record after the library opened and the lease was issued, so only a check made
  // during the save itself can notice it.
  store_session(session_for(service.origin(), 'w'));
  auto saved = library->dispatch(lease, SaveLink{"Docs", "https://example.com/", std::nullopt});
  EXPECT_EQ(message_of(saved), kChangedWhileSaving);
  EXPECT_TRUE(token->retired());
  // No earlier save ran in this test, so a file that can be opened would mean the refused save had
  // written it.
  EXPECT_FALSE(std::ifstream(links_file(*library)).good());
  // Retirement is permanent for the lease: even a plain load, which writes nothing, is now
  // refused.
  EXPECT_EQ(message_of(library->dispatch(lease, LoadLinks{})), kRetiredMessage);
}

TEST_F(LibrarySessionTest, LeasesOfAnotherTokenOrAnOlderEnrollmentAreRefused) {
  store_session(session_for(service.origin()));
  auto library = open();
  ASSERT_TRUE(library);
  auto twin = NativeSessionToken::create();
  // The twin's lease is refused with the retired message although the library's own token is still
  // live, as the last check of this test shows.
  EXPECT_EQ(message_of(library->dispatch(NativeSessionToken::issue_lease(twin), LoadLinks{})), kRetiredMessage);
  auto lease = NativeSessionToken::issue_lease(token);
  // A well-formed identifier gets as far as the review requirement, while a malformed one is
  // refused for its form. Neither reaches a key file.
  EXPECT_EQ(message_of(library->dispatch(lease, RevokeDeviceKey{"67e55044-10b1-426f-9247-bb680e5fe0c8"})),
            kReviewFirst);
  EXPECT_EQ(message_of(library->dispatch(lease, RevokeDeviceKey{"not-an-id"})), kChooseManagedKey);
  // Cancelling invalidates enrollment requests made with leases issued earlier, but leaves the
  // token itself usable.
  ASSERT_TRUE(library->cancel_enrollment());
  EXPECT_EQ(message_of(library->dispatch(lease, CancelPairing{})), kEnrollmentCancelled);
  EXPECT_FALSE(token->retired());
}

}  // namespace session_test
}  // namespace
}  // namespace halvo
