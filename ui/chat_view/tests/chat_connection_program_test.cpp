// A chat of an earlier provider address in the real program: `halvo-glaze` on a private Xvfb,
// driven with xdotool and read back by OCR and from the retained state. The earlier chat opens to
// be read from the rail, and the way back brings this connection's chat and its unsent draft
// again, with no restart.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/accounts/credential_store.h"
#include "platform/private_storage/private_storage.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/chat/chat_records.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::ui::chat_view {
namespace {
namespace chat_connection_program_test {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ChatConnectionProgram, AnEarlierAddressesChatIsReadAndTheWayBackBringsTheDraftAgain) {
  halvo::testing::TempDir home;
  const std::string state = home / "state";
  ::mkdir(state.c_str(), 0700);
  halvo::testing::ChatServer server;
  {
    auto secrets = PrivateCredentialStore::open(state + "/secrets");
    ASSERT_TRUE(secrets.has_value());
    ASSERT_TRUE((*secrets)->put("provider-key", "sk-loopback").has_value());
    auto store = chat::open_chat_store(state);
    ASSERT_TRUE(store.has_value()) << store.error();
    chat::ProviderProfile profile{chat::ProviderKind::open_ai_compatible, server.base_url() + "/v1", "", "provider-key",
                                  true, false, ""};
    ASSERT_TRUE((*store)->credentials->put(chat::kProviderEntry, chat::encode_provider_profile(profile).value()).has_value());
    // The chat made before the provider moved to this address.
    chat::Archive archive;
    chat::Conversation earlier;
    earlier.title = "Harbour plans";
    earlier.conversation_namespace = "compatible.earlier";
    earlier.identity = chat::ConnectionIdentity{chat::ProviderKind::open_ai_compatible, "http://127.0.0.1:18470",
                                                "http://127.0.0.1:18470/v1", "anonymous"};
    earlier.messages.push_back(chat::ChatMessage{.role = chat::ChatRole::user, .content = "Harbour plans"});
    earlier.messages.push_back(chat::ChatMessage{.role = chat::ChatRole::assistant, .content = "Meet at the pier"});
    archive.conversations["compatible.earlier:1"] = chat::SharedRecord<chat::Conversation>(std::move(earlier));
    auto encoded = chat::encode_archive(archive);
    ASSERT_TRUE(encoded.has_value());
    ASSERT_TRUE(private_storage::write_private((*store)->data, chat::kArchiveEntry, *encoded).has_value());
  }
  const auto retained = [&] { return retained::decode_retained_state(read_file(state + "/Recovery/retained-state.json")); };

  halvo::testing::WorkspaceProgram program({.root = home.path(), .args = {"--mode", "settings"}});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(program.window_shows("Settings", "connection-settings")) << program.errors();
  program.key("alt+h");
  std::this_thread::sleep_for(500ms);
  program.type("unsent lighthouse draft", 20);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto saved = retained();
        return saved && saved->conversations.entry_draft.text == "unsent lighthouse draft";
      },
      30s))
      << program.errors();
  // The view itself offers the menu that holds "New conversation".
  EXPECT_TRUE(program.window_shows("Actions", "connection-actions"));
  if (!program.window_shows("connections", "connection-rail", 10s)) program.key("ctrl+g");
  ASSERT_TRUE(program.window_shows("connections", "connection-rail-shown")) << "no rail with Other connections";

  auto row = program.find_word("Harbour", "connection-row");
  ASSERT_TRUE(row.has_value());
  program.click(*row);
  ASSERT_TRUE(program.window_shows("pier", "connection-read-only")) << "the earlier chat did not open";

  auto back = program.find_word("Back", "connection-back");
  ASSERT_TRUE(back.has_value()) << "no way back is drawn";
  program.click(*back);
  // This connection's chat is open again, its draft in the composer and kept.
  EXPECT_TRUE(program.window_shows("lighthouse", "connection-draft-back")) << "the draft is not shown again";
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        auto saved = retained();
        return saved && !saved->conversations.selected_conversation &&
               saved->conversations.entry_draft.text == "unsent lighthouse draft";
      },
      30s));
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace chat_connection_program_test
}  // namespace
}  // namespace halvo::ui::chat_view
