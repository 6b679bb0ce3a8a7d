/*
 * Checks the vault at three depths: the JSON text rules alone, requests refused on their input,
 * and whole requests against a Secret Service on a private session bus. GnomeKeyringVault uses
 * gnome-keyring-daemon to see what is really stored and listed, while FakeSecretService runs a
 * script for situations that are hard to get from a real keyring, such as a second writer or a
 * prompt left open. Both fixtures hold a bus of their own for each test and skip the test when it
 * cannot start. Where the cause of a refusal matters, the test compares the exact message
 * constant.
 */
#include "platform/settings_account_libraries/vault/vault.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"
#include "platform/settings_account_libraries/vault/owner_verification.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"

namespace halvo::vault {
namespace {
namespace vault_test {

using testing::ProgramOptions;
using testing::run_program;

// Inserts the values as they are, without JSON escaping, so callers must pass text that is already
// valid inside a JSON string. The doubled braces are fmt's way to write literal ones.
std::string entry_json(const std::string& id, const std::string& title, const std::string& user,
                       const std::string& password) {
  return fmt::format(R"({{"id":"{}","title":"{}","username":"{}","password":"{}"}})", id, title, user, password);
}

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(VaultText, DecodeRefusesEveryBrokenReadingRule) {
  const std::string good = entry_json(kId, "Mail", "me", "pw");
  ASSERT_TRUE(decode_vault("[" + good + "]"));
  ASSERT_TRUE(decode_vault(" [ ] \n"));
  const std::string cases[] = {
      "",
      "{}",
      "[" + good + "]x",
      "[" + good + "," + good + "]",  // duplicate id
      R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"Mail","username":"me"}])",
      R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"Mail","username":"me","password":"pw","x":"y"}])",
      R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"Mail","title":"Mail","password":"pw"}])",
      R"([{"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","title":"Mail","username":"me","password":"pw"}])",
      R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"  ","username":"me","password":"pw"}])",
      R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"Mail","username":"me","password":1}])",
      "[" + entry_json(kId, "Mail", "me", std::string(4'097, 'p')) + "]",
      R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"Mail","username":"\ud800","password":"pw"}])",
  };
  for (const auto& text : cases) {
    auto decoded = decode_vault(text);
    // The text is cut to 120 characters because one case is over 4,000 long.
    ASSERT_FALSE(decoded) << text.substr(0, 120);
    EXPECT_EQ(decoded.error().message, kUndecodable);
  }
}

TEST(VaultText, EncodeIsCompactAndReadsBack) {
  std::vector<Entry> list;
  list.emplace_back(kId, "Ma\"il", "m\\e", "p\nw\x01");
  auto text = encode_vault(list);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      text->view(),
      R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"Ma\"il","username":"m\\e","password":"p\nw\u0001"}])");
  auto back = decode_vault(text->view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->front().password, "p\nw\x01");
  EXPECT_EQ(encode_vault({})->view(), "[]");
}

TEST(VaultText, TheTextLimitIsTwoMebibytesExactly) {
  // Trailing spaces are allowed, so only the size differs: 2 + (limit - 2) bytes is exactly the
  // limit and passes, and one more space fails.
  EXPECT_TRUE(decode_vault("[]" + std::string(kMaxVaultBytes - 2, ' ')));
  auto over = decode_vault("[]" + std::string(kMaxVaultBytes - 1, ' '));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, kUndecodable);
}

TEST(VaultText, OnlyTheCanonicalIdFormIsAccepted) {
  EXPECT_TRUE(is_canonical_entry_id(kId));
  // Other spellings of the same UUID, and the empty text, are refused and not normalised.
  for (const char* id : {"67E55044-10B1-426F-9247-BB680E5FE0C8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                         "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e6801b35eede467ddea77263e14a6a", ""})
    EXPECT_FALSE(is_canonical_entry_id(id)) << id;
}

// Refusals that never reach the Secret Service: there is no session bus at all here.
TEST(VaultRequests, InputChecksComeBeforeAnyBusTraffic) {
  auto save = save_credential("   ", "me", "pw", std::nullopt);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message, kFieldsInvalid);
  // A malformed id is reported as not found, not as an invalid field.
  save = save_credential("Mail", "me", "pw", std::string_view("67E55044-10B1-426F-9247-BB680E5FE0C8"));
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message, kNotFound);
  auto removed = delete_credential("{67e55044-10b1-426f-9247-bb680e5fe0c8}");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, kNotFound);
  // A malformed id is answered before owner verification starts; otherwise a run as root would get
  // kOwnerUnprivileged here.
  auto revealed = reveal_password("67e6801b35eede467ddea77263e14a6a");
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().message, kNotFound);
  // A refused owner verification (root is refused) ends the reveal before the vault.
  if (::geteuid() == 0) {
    revealed = reveal_password(kId);
    ASSERT_FALSE(revealed);
    EXPECT_EQ(revealed.error().message, kOwnerUnprivileged);
  }
}

class GnomeKeyringVault : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the keyring is started only on a running bus, and the test
    // body does not run after a skip.
    if (!bus_.running()) GTEST_SKIP() << "dbus-daemon could not start a private session bus";
    keyring_ = std::make_unique<testing::KeyringService>(bus_);
    if (!keyring_->running()) GTEST_SKIP() << "gnome-keyring-daemon did not start on the private bus";
  }

  testing::ProgramRun secret_tool(std::vector<std::string> args, const std::string& input = {}) {
    ProgramOptions options;
    options.args = std::move(args);
    options.input = input;
    return run_program("secret-tool", options);
  }

  // Stores a vault text directly, as another application would.
  // (secret-tool refuses texts above 8 KiB.)
  void store_vault(const std::string& text) {
    ProgramOptions options;
    options.input = text;
    auto run = run_program(HALVO_ACCOUNT_LIBRARIES_SOURCE_DIR "/tests/secret_store.py", options);
    // A fatal assertion returns from this helper only. After a failed store the calling test goes
    // on, and its later checks fail as well.
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // Declared before keyring_ and therefore destroyed after it: the keyring service is built on
  // this bus and has to go first.
  testing::SessionBus bus_;
  std::unique_ptr<testing::KeyringService> keyring_;
};

TEST_F(GnomeKeyringVault, SavesListsNewestFirstAndDeletesToAnEmptyItem) {
  auto empty = list_credentials();
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());
  // Each save puts its entry in front, so the listing comes back in reverse order. The spaces
  // around "third" show that the title is trimmed on saving.
  for (const char* title : {"first", "second", " third "}) {
    auto saved = save_credential(title, "me", fmt::format("pw-{}", title), std::nullopt);
    ASSERT_TRUE(saved) << saved.error().message;
  }
  auto listing = list_credentials();
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->size(), 3u);
  EXPECT_EQ((*listing)[0].title, "third");
  EXPECT_EQ((*listing)[1].title, "second");
  EXPECT_EQ((*listing)[2].title, "first");

  // The stored text is what another Secret Service client reads.
  auto lookup = secret_tool({"lookup", "service", kServiceAttribute, "account", "vault"});
  ASSERT_EQ(lookup.exit_code, 0) << lookup.err;
  // In the first entry the opening up to the UUID takes 7 characters, the UUID 36, and its closing
  // quote and the comma 2, so the title key stands 45 after the brace. The sum gives the same 8 +
  // 36 + 1, and it matches only if "third" belongs to the first entry stored.
  EXPECT_EQ(lookup.out.find(R"("title":"third")"),
            lookup.out.find(R"({"id":)") + std::string(R"({"id":"")").size() + 36 + 1);

  // Editing the oldest moves it to the front and keeps the others in order.
  auto edited = save_credential("first again", "", "new", std::string_view((*listing)[2].id));
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ((*edited)[0].title, "first again");
  EXPECT_EQ((*edited)[1].title, "third");

  keyring_->restart();
  ASSERT_TRUE(keyring_->running());
  auto after_restart = list_credentials();
  ASSERT_TRUE(after_restart) << after_restart.error().message;
  // Read back from the restarted keyring, the list must equal what the edit returned, order
  // included.
  EXPECT_EQ(*after_restart, *edited);

  for (const auto& entry : *after_restart) {
    auto removed = delete_credential(entry.id);
    ASSERT_TRUE(removed) << removed.error().message;
  }
  auto text = secret_tool({"lookup", "service", kServiceAttribute, "account", "vault"});
  // Deleting the last entry writes an empty list and keeps the item, as the search below confirms.
  EXPECT_EQ(text.out, "[]");
  auto search = secret_tool({"search", "--all", "service", kServiceAttribute, "account", "vault"});
  ASSERT_EQ(search.exit_code, 0) << search.err;
  // Both streams are joined so that the count does not depend on which one a label is printed to.
  std::string combined = search.out + search.err;
  EXPECT_NE(combined.find("label = Halvo Password Vault"), std::string::npos) << combined;
  std::size_t items = 0;
  // One label after four saves and three deletions means that the changes replaced the same item
  // and did not add others beside it.
  for (std::size_t at = combined.find("label = "); at != std::string::npos; at = combined.find("label = ", at + 1))
    ++items;
  EXPECT_EQ(items, 1u) << combined;

  auto missing = reveal_password(kId);
  // Only the failure is checked, not its sentence: in a run as root the reveal ends at owner
  // verification, before the vault is asked for the id.
  ASSERT_FALSE(missing);
}

TEST_F(GnomeKeyringVault, RefusesTheSessionCollectionAsDefault) {
  // Points the default alias at the session collection, which lives in memory only, so a vault
  // saved there would be lost with the session. The request must fail even though it only reads.
  ProgramOptions alias;
  alias.args = {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.freedesktop.Secret.Service.SetAlias", "string:default",
                "objpath:/org/freedesktop/secrets/collection/session"};
  auto run = run_program("dbus-send", alias);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto listing = list_credentials();
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message, kTemporaryKeyring);
}

TEST_F(GnomeKeyringVault, AFullVaultAcceptsReplacementsButNoNewEntry) {
  std::string text = "[";
  std::string first_id;
  for (int i = 0; i < 256; ++i) {
    auto id = Uuid::random_v4()->to_string();
    if (i == 0) first_id = id;
    if (i > 0) text += ",";
    text += entry_json(id, fmt::format("site {}", i), "user", "password");
  }
  text += "]";
  store_vault(text);
  auto listing = list_credentials();
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->size(), 256u);
  // 256 entries can be loaded, but a 257th is refused.
  auto added = save_credential("one more", "me", "pw", std::nullopt);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, kFull);
  // A replacement leaves the count at 256, so the limit does not stop it, and the entry moves to
  // the front as in the editing test above.
  auto replaced = save_credential("site 0 again", "me", "pw", std::string_view(listing->back().id));
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(replaced->size(), 256u);
  EXPECT_EQ(replaced->front().title, "site 0 again");
}

TEST_F(GnomeKeyringVault, AChangeBeyondTheTextLimitIsRefusedAndNothingIsWritten) {
  // Each password of 4,096 control characters is written as 24,576 bytes of escapes.
  std::string escaped;
  // Written in escaped form here, because entry_json does not escape.
  for (int i = 0; i < 4'096; ++i) escaped += "\\u0001";
  std::string text = "[";
  for (int i = 0; i < 84; ++i) {
    if (i > 0) text += ",";
    text += entry_json(Uuid::random_v4()->to_string(), fmt::format("site {}", i), "user", escaped);
  }
  text += "]";
  // 84 passwords of 24,576 bytes make 2,064,384; ids, names and punctuation add 8,055. The total
  // of 2,072,439 leaves 24,713 bytes below the limit.
  ASSERT_LE(text.size(), kMaxVaultBytes);
  store_vault(text);
  ASSERT_TRUE(list_credentials());
  // With a short user name this entry would still fit. The 1,000 characters bring it to 25,669
  // bytes with its comma, 956 over the limit, so the refusal comes from the size of the whole text
  // and not from a single field.
  auto saved = save_credential("one more", std::string(1'000, 'u'), std::string(4'096, '\x01'), std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, kStorageLimit);
  auto listing = list_credentials();
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->size(), 84u);
}

TEST_F(GnomeKeyringVault, UndecodableTextFailsEveryRequestAndIsKept) {
  // Each entry is well formed by itself; the repeated id alone makes the text undecodable.
  const std::string text = "[" + entry_json(kId, "Mail", "me", "pw") + "," + entry_json(kId, "Twice", "me", "pw") + "]";
  store_vault(text);
  auto listing = list_credentials();
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message, kUndecodable);
  auto saved = save_credential("New", "me", "pw", std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, kUndecodable);
  // The comparison is byte for byte: a save that treated undecodable text as an empty list would
  // wipe out what is stored.
  EXPECT_EQ(secret_tool({"lookup", "service", kServiceAttribute, "account", "vault"}).out, text);
}

}  // namespace vault_test
}  // namespace
}  // namespace halvo::vault

namespace halvo::vault {
namespace {
namespace vault_test {

// Runs a scripted service under the bus name org.freedesktop.secrets, so the vault is called just
// as in the tests above. A test calls start() before its first request, with arguments that select
// the situation.
class FakeSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.running()) GTEST_SKIP() << "dbus-daemon could not start a private session bus";
  }
  void start(std::vector<std::string> args) {
    ASSERT_TRUE(bus_.start_service(HALVO_ACCOUNT_LIBRARIES_SOURCE_DIR "/tests/fake_secret_service.py", args,
                                   "org.freedesktop.secrets"));
  }
  testing::SessionBus bus_;
};

const std::string kStored =
    R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"Mine","username":"me","password":"pw"}])";

TEST_F(FakeSecretService, AWriterBetweenLoadAndWriteWinsAndIsReported) {
  start({"race", "initial=" + kStored});
  // The other writer stores its text after this save has loaded "Mine". The save must notice and
  // give up; the listing below then shows only the other writer's entry, so nothing of it was
  // overwritten.
  auto saved = save_credential("New", "me", "pw", std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, kChangedElsewhere);
  auto listing = list_credentials();
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ(listing->front().title, "Other app");
}

TEST_F(FakeSecretService, ACreationPromptThatCompletesCreatesTheItem) {
  start({"prompt=complete"});
  auto saved = save_credential("First", "me", "pw", std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().title, "First");
}

TEST_F(FakeSecretService, ADismissedCreationPromptIsUnconfirmed) {
  start({"prompt=dismiss"});
  auto saved = save_credential("First", "me", "pw", std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, kUnconfirmed);
}

TEST_F(FakeSecretService, APromptLeftOpenEndsAtTheDeadline) {
  start({"prompt=open"});
  // Uses execute() because it takes the deadline from the caller, which keeps the wait at two
  // seconds.
  VaultRequest save = Save{"First", "me", SecretBytes(std::string_view("pw")), std::nullopt};
  const auto started = std::chrono::steady_clock::now();
  auto answer = execute(save, started + std::chrono::seconds(2));
  ASSERT_TRUE(std::holds_alternative<Failure>(answer));
  EXPECT_EQ(std::get<Failure>(answer).message, kTimedOut);
  // The lower bound shows that the open prompt was waited for until the deadline and not abandoned
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(FakeSecretService, NoDefaultCollectionIsReported) {
  start({"no-default"});
  auto listing = list_credentials();
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message, kNoDefaultCollection);
}

TEST_F(FakeSecretService, ALockedItemInAnUnlockedCollectionIsReported) {
  // The collection is unlocked here, so looking at the collection's state alone would miss the
  // locked item.
  start({"locked-item", "initial=" + kStored});
  auto listing = list_credentials();
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message, kLocked);
}

}  // namespace vault_test
}  // namespace
}  // namespace halvo::vault
