// Action keys handed to the hosted chat panel of a headless application.

#include "ui/chat/chat_actions.h"

#include <gtest/gtest.h>

#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "ui/chat/chat_panel_host.h"

namespace halvo::ui::chat {
namespace {

class ChatActions : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = std::make_shared<glaze::testing::TestPlatform>();
    cell = glaze::App::create(platform);
    auto borrow = cell->borrow_mut();
    panel = new_chat_panel(borrow.app(), dir.path(), [](std::string_view) { return std::optional<std::string>(); });
  }
  void TearDown() override {
    panel.reset();
    cell.reset();
  }
  template <typename F>
  decltype(auto) update(F&& f) {
    auto borrow = cell->borrow_mut();
    return panel->update(borrow.app(), [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return f(p, cx); });
  }
  std::optional<std::string> act(std::string key) {
    return update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, key, cx); });
  }

  halvo::testing::TempDir dir;
  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<glaze::AppCell> cell;
  std::optional<glaze::Entity<ChatPanel>> panel;
};

TEST_F(ChatActions, NewThreadThenCodeCopyAndForeignKeys) {
  EXPECT_EQ(act("chat.rail.new-thread"), std::nullopt);
  auto [key, title, space] = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    const Conversation* c = p.selected_conversation();
    return std::tuple{*p.store.selected, c ? c->title : std::string(), p.connection_namespace};
  });
  EXPECT_TRUE(key.starts_with(space + ":"));
  EXPECT_EQ(title, "New conversation");
  auto events = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.take_events(); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<ThreadChanged>(events.back()).key, key);

  update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
    p.code_blocks["chat.code.copy.mine"] = {key, "echo hi"};
    p.code_blocks["chat.code.copy.theirs"] = {"other", "rm -rf"};
  });
  EXPECT_EQ(act("chat.code.copy.mine"), std::nullopt);
  ASSERT_TRUE(platform->read_from_clipboard().has_value());
  EXPECT_EQ(platform->read_from_clipboard()->text(), std::optional<std::string>("echo hi"));
  EXPECT_EQ(act("chat.code.copy.theirs"), "This code block belongs to a different conversation.");
  EXPECT_EQ(act("thread:nowhere"), "This conversation is not in the active account namespace.");
  EXPECT_EQ(act("group.select:nowhere"), "This group belongs to another account.");
  EXPECT_EQ(act("group.remove.confirm:g"), "This group removal confirmation is no longer current.");
  EXPECT_EQ(act("no.such.key"), "This Chat action is not available.");
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.closing = true; });
  EXPECT_EQ(act("chat.rail.new-thread"), "Chat is closing; wait for shutdown to finish.");
}

TEST_F(ChatActions, WorkspaceRequestsAndFlags) {
  const std::pair<std::string, ChatPanelRequestCode> cases[] = {
      {"chat.sidecar", ChatPanelRequestCode::toggle_sidecar},
      {"chat.back-to-source", ChatPanelRequestCode::back_to_source},
      {"chat.threads", ChatPanelRequestCode::toggle_rail},
      {"workspace.size.toggle", ChatPanelRequestCode::toggle_size},
      {"chat.settings", ChatPanelRequestCode::open_chat_settings},
      {"chat.recipients", ChatPanelRequestCode::show_chat},
  };
  for (const auto& [key, code] : cases) {
    EXPECT_EQ(act(key), std::nullopt) << key;
    auto requests = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.take_requests(); });
    ASSERT_EQ(requests.size(), 1u) << key;
    EXPECT_EQ(requests[0].code, code) << key;
  }
  EXPECT_TRUE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.recipient_chooser_open; }));
  act("chat.actions");
  EXPECT_TRUE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.actions_menu_open; }));
  // No thread open: the setup key explains and asks for Settings.
  act("chat.agent.setup");
  EXPECT_TRUE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    return p.notice.has_value() && !p.configuration_open && !p.actions_menu_open;
  }));
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.dictation_running = true; });
  EXPECT_EQ(act("chat.composer.setup"), "Stop dictation before changing conversation setup.");
}

}  // namespace
}  // namespace halvo::ui::chat
