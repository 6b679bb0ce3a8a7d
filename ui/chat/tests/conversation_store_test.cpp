/*
 * Exercises the loading, repair and saving of a chat panel's state against real files in a
 * temporary directory. Helpers first plant archives, provider settings or secrets,
 * ChatPanel::create then reads them, and the tests compare the panel's fields with the bytes left
 * on disk. Planting has to come before creation, because that is when the panel loads. The JSON
 * builders nest inside one another, so a case can vary a single detail of an archive. The last
 * test works without a panel and checks an opened directory directly.
 */
#include "ui/chat/conversation_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "domain/chat/group_conversation.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {
namespace {
namespace conversation_store_test {

namespace fs = std::filesystem;

// Passed as the environment lookup of ChatPanel::create; it reports every variable as unset, so
// the variables of the machine running the tests cannot change the connection.
std::optional<std::string> no_environment(std::string_view) { return std::nullopt; }

// Reads in binary mode, so comparisons are byte for byte. A missing file gives the same empty
// string as an empty one; a test that must tell them apart has to ask fs::exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A file of the chat directory, owner-only as the private store requires.
void write_private(const testing::TempDir& dir, const std::string& name, const std::string& bytes) {
  std::string chat = dir / "Chat";
  // Does nothing when the directory is already there, so a test can plant several files. The mode
  // is set separately because the umask shapes what creation gives.
  fs::create_directories(chat);
  ::chmod(chat.c_str(), 0700);
  // The stream below is a temporary in its own block: the bytes are flushed and the file closed
  // before its mode is narrowed.
  std::string path = chat + "/" + name;
  { std::ofstream(path, std::ios::binary) << bytes; }
  ::chmod(path.c_str(), 0600);
}

// Writes through the credential store itself, so the entry has the form the panel reads back. A
// failed ASSERT here leaves only this helper, and the calling test runs on.
void write_secret(const testing::TempDir& dir, const std::string& name, const std::string& bytes) {
  auto store = PrivateCredentialStore::open(dir / "secrets");
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->put(name, bytes).has_value());
}

// Default settings in the encoding of the production writer, built once and embedded as nested
// JSON in the deliveries of group_json.
const std::string kSettings = [] { return ::halvo::chat::write_conversation_settings({}).value(); }();

// The receipt is pasted in without quotes, so it must be a JSON object or the word null. The
// namespace is not escaped.
std::string conversation_json(const std::string& ns, const std::string& receipt = "null") {
  return R"({"title":"T","messages":[{"role":"user","content":"q"}],"namespace":")" + ns + R"(","receipt":)" + receipt + "}";
}

// Gives each member one delivery, in the same order and all in the same state: two members yield
// m0 and m1 with bots b0 and b1. The title goes in unescaped.
std::string group_json(const std::string& title, int members, const std::string& state = "Pending") {
  std::string list, deliveries;
  for (int i = 0; i < members; ++i) {
    // The comma operator puts both appends under the condition, so the two lists get a separator
    // before every element but the first.
    if (i) list += ",", deliveries += ",";
    list += R"({"id":"m)" + std::to_string(i) + R"(","title":"M","botId":"b)" + std::to_string(i) + R"("})";
    deliveries += R"({"member_id":"m)" + std::to_string(i) + R"(","state":")" + state +
                  R"(","reply":null,"error":null,"request_message":null,"configuration":)" + kSettings + "}";
  }
  return R"({"id":"g","namespace":"halvo.n","title":")" + title + R"(","members":[)" + list +
         R"(],"messages":[{"id":"x","text":"t","deliveries":[)" + deliveries + R"(]}],"draft":""})";
}

// Polls until the watcher returns false, waiting up to six seconds each time, so that the
// background save has been dealt with before the caller reads the file.
void save_and_confirm(ChatPanel& panel) {
  panel.save_conversations();
  while (panel.poll_save_watcher(std::chrono::seconds(6))) {
  }
}

TEST(ConversationStore, StartsEmptyAndCreatesThePrivateDirectory) {
  testing::TempDir dir;
  auto panel = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), no_environment));
  struct stat status {};
  ASSERT_EQ(::stat((dir / "Chat").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(panel->status, std::nullopt);
  EXPECT_TRUE(panel->saving_enabled);
  EXPECT_TRUE(panel->store.conversations.empty());
  // Opening the store creates the directory only; the archive first appears with the save below.
  EXPECT_FALSE(fs::exists(dir / "Chat/conversations.json"));
  EXPECT_TRUE(panel->connection_namespace.starts_with("unbound.gateway."));

  panel->store.conversations["c"] = Conversation{.title = "T"};
  save_and_confirm(*panel);
  // Encoding the store in memory must reproduce the file exactly, which holds only while the
  // encoder is deterministic.
  EXPECT_EQ(read_file(dir / "Chat/conversations.json"), encode_archive(panel->store).value());
  EXPECT_EQ(panel->status, std::nullopt);
}

// An archive that fails to load switches saving off for the life of the panel, since a later save
// would replace the user's file with a nearly empty store.
TEST(ConversationStore, LeavesAnUnreadableStoreUntouchedForTheWholeRun) {
  // Selects "b" although the archive holds only "a".
  const std::string missing = R"({"conversations":{"a":)" + conversation_json("n") + R"(},"selected":"b"})";
  // The cases run from unparsable text to sound records with a broken reference. Two groups break
  // one rule each: a single member, then a title of 81 characters. The last group is acceptable by
  // itself and fails only because it belongs to "halvo.n" and is selected under "other".
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"", kCorruptStorage},
      {"{", kCorruptStorage},
      {R"({"conversations":{"a":{"title":"T"}}})", kCorruptStorage},
      {missing, kMissingSelected},
      {R"({"conversations":{"a":)" + conversation_json("n1") + R"(},"selected_by_namespace":{"n2":"a"}})",
       kInvalidAccountSelection},
      {R"({"conversations":{},"groups":{"g":)" + group_json("G", 1) + "}}", ::halvo::chat::kInvalidGroup},
      {R"({"conversations":{},"groups":{"g":)" + group_json(std::string(81, 't'), 2) + "}}", ::halvo::chat::kInvalidGroup},
      {R"({"conversations":{},"groups":{"g":)" + group_json("G", 2) + R"(},"group_selection":{"other":"g"}})",
       kForeignGroupSelection},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(bytes);
    testing::TempDir dir;
    write_private(dir, "conversations.json", bytes);
    // Corrupt provider settings as well: only the storage message is shown.
    write_private(dir, "provider.json", "{}");
    {
      // The panel lives in an inner block, so it is destroyed before the files are compared and a
      // write during destruction would show up too.
      auto panel = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), no_environment));
      EXPECT_EQ(panel->status, std::string(message));
      EXPECT_TRUE(panel->store.conversations.empty());
      EXPECT_FALSE(panel->saving_enabled);
      EXPECT_EQ(panel->persistence_worker, nullptr);
      for (int i = 0; i < 3; ++i) {
        panel->store.conversations["new" + std::to_string(i)] = Conversation{.title = "edit"};
        panel->save_conversations();
        EXPECT_FALSE(panel->poll_save_watcher());
      }
      // The revision starts at 1 and each of the three edits adds one, giving 4, while the save
      // generation stays at 0 because no save was begun.
      EXPECT_EQ(panel->chat_revision, 4u);
      EXPECT_EQ(panel->save_generation, 0u);
    }
    EXPECT_EQ(read_file(dir / "Chat/conversations.json"), bytes);
    EXPECT_EQ(read_file(dir / "Chat/provider.json"), "{}");
  }
}

TEST(ConversationStore, MarksInterruptedDeliveriesAndSavesThem) {
  testing::TempDir dir;
  // A staged receipt leaves open whether the request got out before the program ended; a completed
  // one is final. Loading must change the first and leave the second alone.
  const std::string staged = R"({"idempotency_key":"k","exact_payload":[1,2],"delivery":"staged","route_error":null})";
  const std::string completed = R"({"idempotency_key":"j","exact_payload":[3],"delivery":"completed","route_error":null})";
  write_private(dir, "conversations.json",
                R"({"conversations":{"a":)" + conversation_json("n", staged) + R"(,"b":)" +
                    conversation_json("n", completed) + R"(},"groups":{"g":)" + group_json("G", 2, "Sending") +
                    R"(,"h":)" + group_json("H", 2, "Pending") + "}}");
  auto panel = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), no_environment));
  ASSERT_EQ(panel->status, std::nullopt);
  const Conversation& a = *panel->store.conversations.at("a");
  EXPECT_EQ(a.receipt->delivery, SubmissionDelivery::unconfirmed);
  EXPECT_EQ(a.receipt->exact_payload, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(a.error, std::string(kClosedBeforeDelivery));
  EXPECT_EQ(panel->store.conversations.at("b")->receipt->delivery, SubmissionDelivery::completed);
  EXPECT_EQ(panel->store.conversations.at("b")->error, std::nullopt);
  // Sending is as uncertain as a staged receipt and becomes NeedsCheck. Pending, in group "h",
  // means nothing was sent, so it stays as it is.
  const auto& sending = panel->store.groups.at("g").messages[0].deliveries[0];
  EXPECT_EQ(sending.state, GroupDeliveryState::NeedsCheck);
  EXPECT_EQ(sending.error, std::string(kDeliveryInterrupted));
  EXPECT_EQ(panel->store.groups.at("h").messages[0].deliveries[0].state, GroupDeliveryState::Pending);

  // The repair was saved right after start.
  EXPECT_EQ(panel->chat_revision, 2u);
  // The save runs in the background, so the file is read only after the watcher has reported it.
  // The decoded archive must equal the repaired store, not the planted one.
  ASSERT_TRUE(panel->poll_save_watcher(std::chrono::seconds(6)));
  auto stored = decode_archive(read_file(dir / "Chat/conversations.json"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, panel->store);

  // A clean store causes no save at start.
  auto again = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), no_environment));
  // The repaired archive needs no second repair: the revision is 1 here, against 2 after the start
  // that repaired it.
  EXPECT_EQ(again->chat_revision, 1u);
}

TEST(ConversationStore, CorruptProviderSettingsRefuseTheConnection) {
  testing::TempDir dir;
  write_private(dir, "provider.json",
                R"({"provider":"open_ai_compatible","base_url":"https://a.example/","model":"","credential_key":"k","extra":1})");
  auto panel = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), no_environment));
  EXPECT_EQ(panel->status, std::string(kRecoverProvider));
  EXPECT_FALSE(panel->provider_valid);
  ASSERT_FALSE(panel->provider.has_value());
  EXPECT_EQ(panel->provider.error(), kCorruptProvider);
  EXPECT_EQ(panel->connection_namespace, unbound_namespace(default_provider_profile()));
  // Provider settings and conversations are judged apart: a refused profile blocks the connection
  // but not the saving of chats.
  EXPECT_TRUE(panel->saving_enabled);
}

TEST(ConversationStore, ProviderProfilesThatCannotBeUsedAreNotUsed) {
  // The last case is blank text of 16,385 bytes. It is refused for its size with the credential
  // store's own sentence, so its content is not judged as JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Every kind's key names a secrets entry, so a path never reaches the credential store.
      {R"({"provider":"halvo_computer","base_url":"halvo-computer://local","model":"","credential_key":"../../.ssh/id_ed25519"})",
       std::string(kUnsafeCredentialKey)},
      {R"({"provider":"halvo_computer","base_url":"halvo-computer://local","model":"","credential_key":"k","computer_command":")" +
           std::string(4097, 'c') + R"("})",
       std::string(kComputerCommandTooLong)},
      {std::string(16'385, ' '), "The private credential exceeds its storage limit."},
  };
  for (const auto& [bytes, failure] : cases) {
    SCOPED_TRACE(failure);
    testing::TempDir dir;
    write_private(dir, "provider.json", bytes);
    auto panel = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), no_environment));
    ASSERT_FALSE(panel->provider.has_value());
    EXPECT_EQ(panel->provider.error(), failure);
    EXPECT_FALSE(panel->provider_valid);
    EXPECT_EQ(panel->status, std::string(kRecoverProvider));
    // A refused profile stays on disk byte for byte, so the user can still recover it.
    EXPECT_EQ(read_file(dir / "Chat/provider.json"), bytes);
  }
}

TEST(ConversationStore, RestoresTheConnectionFromTheSecretsStore) {
  testing::TempDir dir;
  write_private(dir, "provider.json",
                R"({"provider":"open_ai_compatible","base_url":"https://a.example/v1","model":"","credential_key":"provider-key"})");
  write_secret(dir, "provider-key", "sk-1");
  auto panel = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), no_environment));
  EXPECT_EQ(panel->status, std::nullopt);
  // The namespace hashes the origin, a line feed and the key. The path "/v1" drops out of the
  // digest, while another key would give another namespace.
  EXPECT_EQ(panel->connection_namespace, "compatible." + sha256_hex("https://a.example\nsk-1"));
}

TEST(ConversationStore, LocalChatVariableLoadsTheDeveloperInvitation) {
  const std::string invitation =
      R"({"version":1,"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Dev","endpoint":"https://vey.example/","token":"tok"})";
  // Only the exact value "1" enables the invitation. Other values are ignored without a message,
  // so the status stays empty for them as well.
  for (const auto& [value, bound] : std::vector<std::pair<std::string, bool>>{{"1", true}, {"yes", false}, {"true", false}}) {
    SCOPED_TRACE(value);
    testing::TempDir dir;
    write_secret(dir, "chat-connection", invitation);
    auto panel = std::make_unique<ChatPanel>(
        ChatPanel::create(dir.path(), [v = value](std::string_view name) -> std::optional<std::string> {
          if (name == kAllowLocalChatVariable) return v;
          return std::nullopt;
        }));
    EXPECT_EQ(panel->status, std::nullopt);
    if (bound) {
      ASSERT_TRUE(panel->vey_connection.has_value());
      // The slash at the end of the planted endpoint is dropped on loading.
      EXPECT_EQ(panel->vey_connection->endpoint, "https://vey.example");
      EXPECT_EQ(panel->connection_namespace, invitation_namespace(*panel->vey_connection));
    } else {
      EXPECT_FALSE(panel->vey_connection.has_value());
      EXPECT_TRUE(panel->connection_namespace.starts_with("unbound."));
    }
  }
  testing::TempDir empty;
  // Here the variable is on but no invitation was saved, which is reported instead of being passed
  // over.
  auto panel = std::make_unique<ChatPanel>(
      ChatPanel::create(empty.path(), [](std::string_view) { return std::optional<std::string>("1"); }));
  EXPECT_EQ(panel->status, std::string(kImportInvitation));
}

TEST(ConversationStore, DirectoryChecks) {
  testing::TempDir dir;
  auto store = open_chat_store(dir.path());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(verify_private_directory(**store), std::nullopt);
  // An identical directory put in its place through a symbolic link is still a replacement.
  fs::rename(dir / "Chat", dir / "Moved");
  fs::create_directory_symlink(dir / "Moved", dir / "Chat");
  EXPECT_EQ(verify_private_directory(**store), std::string(kDirectoryReplaced));
  // Removes the link and not its target. The opened directory still exists as "Moved", so the
  // directory created next cannot share its identity on the file system.
  fs::remove(dir / "Chat");
  EXPECT_EQ(verify_private_directory(**store), std::string(kDirectoryRemoved));
  fs::create_directory(dir / "Chat");
  ::chmod((dir / "Chat").c_str(), 0700);
  EXPECT_EQ(verify_private_directory(**store), std::string(kDirectoryReplaced));
}

}  // namespace conversation_store_test
}  // namespace
}  // namespace halvo::ui::chat
