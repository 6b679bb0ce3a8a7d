#pragma once
// A chat panel of a headless application whose provider is the account gateway, served by a
// loopback stand-in and signed in with a saved account key ("sk-account-key").

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accounts/credential_store.h"
#include "testing/chat_server/chat_server.h"
#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "ui/chat/chat_panel_host.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/tests/reply_recorder.h"

namespace halvo::ui::chat {

class GatewayPanelTest : public ::testing::Test {
 protected:
  // Saves the account key and the gateway profile; the panel starts with `start_panel`.
  void SetUp() override {
    auto secrets = PrivateCredentialStore::open(dir / "secrets");
    ASSERT_TRUE(secrets.has_value());
    ASSERT_TRUE((*secrets)->put("account", "sk-account-key").has_value());
    auto store = open_chat_store(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    profile = ProviderProfile{ProviderKind::halvo_gateway, server.base_url(), "", "account", false, false, ""};
    ASSERT_TRUE((*store)->credentials->put(kProviderEntry, encode_provider_profile(profile).value()).has_value());
  }
  void start_panel() {
    platform = std::make_shared<glaze::testing::TestPlatform>();
    cell = glaze::App::create(platform);
    auto borrow = cell->borrow_mut();
    panel = new_chat_panel(borrow.app(), dir.path(), [](std::string_view) { return std::optional<std::string>(); });
    replies = record_replies(borrow.app(), *panel);
  }
  void TearDown() override {
    replies.reset();
    panel.reset();
    cell.reset();
  }
  template <typename F>
  decltype(auto) update(F&& f) {
    auto borrow = cell->borrow_mut();
    return panel->update(borrow.app(), [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return f(p, cx); });
  }

  halvo::testing::TempDir dir;
  halvo::testing::ChatServer server;
  ProviderProfile profile;
  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<glaze::AppCell> cell;
  std::optional<glaze::Entity<ChatPanel>> panel;
  // The completed replies the panel emitted.
  std::optional<glaze::Entity<ReplyRecorder>> replies;
  std::vector<SpokenReplyHandoff> handoffs() {
    auto borrow = cell->borrow_mut();
    return replies->read(borrow.app()).handoffs;
  }
};

}  // namespace halvo::ui::chat
