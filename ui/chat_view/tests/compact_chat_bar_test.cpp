// The compact chat bar's parts drawn in a window of the test platform, as assistive technology
// reads them: which lines and buttons each state of the chat panel shows, and what they run.

#include "ui/chat_view/compact_chat_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "ui/chat/chat_accessibility.h"
#include "ui/chat/chat_panel_host.h"
#include "ui/chat_view/compact_reply_view.h"

namespace halvo::ui::chat_view {
namespace {
namespace compact_chat_bar_test {

using namespace std::chrono_literals;
using chat::ChatPanel;
using PanelContext = glaze::Context<ChatPanel>;

// Draws the controls and the body of the compact bar from a real panel. SetUp opens the window
// with no scene, then creates the scene from the window's identity and requests a redraw, so later
// frames are captured. The members are destroyed in reverse order, which keeps the directory alive
// until panel and window are gone.
class CompactChatBar : public ::testing::Test {
 protected:
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    return fixture.with([&](glaze::App& app) { return panel->update(app, [&](ChatPanel& p, PanelContext& cx) { return f(p, cx); }); });
  }
  void SetUp() override {
    fixture.platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    panel = fixture.with([&](glaze::App& app) {
      return chat::new_chat_panel(app, dir.path(), [](std::string_view) { return std::optional<std::string>(); });
    });
    // Called for every draw, so each frame is rebuilt from the panel's state at that time, and a
    // changed state needs only a notify.
    fixture.open([this](glaze::Window&, glaze::App& app) {
      auto bar = glaze::div().size_full().flex_col();
      (void)panel->update(app, [&](ChatPanel& p, PanelContext& cx) {
        (void)std::move(bar).child(composer_controls(p, cx));
        // The body is optional: with nothing to report the bar consists of the composer controls
        // alone.
        if (auto body = compact_body(p, std::nullopt, cx)) (void)std::move(bar).child(std::move(*body));
      });
      auto drawn = glaze::into_any_element(std::move(bar));
      if (!scene) return drawn;
      return glaze::into_any_element(semantic::SemanticElement("compact.window", scene, std::move(drawn)).root());
    });
    scene = std::make_shared<semantic::SemanticScene>(
        fixture.update_window([](glaze::Window& w, glaze::App&) { return semantic::window_identity_of(w); }));
    on_panel([&](ChatPanel& p, PanelContext& cx) {
      p.semantic_scene = scene;
      reset(p);
      cx.notify();
    });
  }
  // One selected conversation "c" of a bound connection, nothing running.
  static void reset(ChatPanel& p) {
    // Panel and conversation get the same namespace, which makes the conversation one of this
    // connection. Whatever a case changes on the panel must be restored here, or it would leak
    // into the cases after it.
    p.connection_namespace = "compatible.n";
    p.store.conversations.clear();
    chat::Conversation conversation;
    conversation.title = "C";
    conversation.conversation_namespace = "compatible.n";
    // A fresh record also discards the session, source and error that an earlier case put on "c".
    p.store.conversations["c"] = conversation;
    p.store.selected = "c";
    p.status.reset();
    p.notice.reset();
    p.vey_connection.reset();
    p.reply_streams.clear();
    p.provider_save_pending = false;
  }
  // Returns what was painted for a key; an entry without paint data counts as not shown.
  std::optional<semantic::PaintedSemantics> node(const std::string& key) const {
    for (const auto& entry : scene->entries())
      if (entry.author_key == key && entry.painted) return entry.painted;
    return std::nullopt;
  }
  // Draws until `done` holds for the latest capture.
  bool draw_until(const std::function<bool()>& done) {
    // Requests a redraw on every pass, so a frame is produced even when the state has not changed
    // since the last one. Timers are not moved forward here; the loop only sleeps briefly between
    // frames, for at most 10 seconds.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      on_panel([](ChatPanel&, PanelContext& cx) { cx.notify(); });
      fixture.platform->dispatcher()->run_until_parked();
      fixture.native->simulate_frame_request();
      fixture.platform->dispatcher()->run_until_parked();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  halvo::testing::TempDir dir;
  glaze::test::WindowTest fixture;
  std::optional<glaze::Entity<ChatPanel>> panel;
  semantic::SemanticSceneHandle scene;
};

// Each state of the panel shows its own lines and buttons, each button with its label and the
// chat action it runs, and nothing of the other states.
TEST_F(CompactChatBar, EachStateShowsItsLinesAndButtons) {
  struct Shown {
    std::string key, label, action;  // action: "" for a line
  };
  struct Case {
    std::string name;
    std::function<void(ChatPanel&, chat::Conversation&)> set;
    std::vector<Shown> shown;
  };
  // Gives the conversation a new session and returns its snapshot for the case to fill in. The
  // reference is good only until `vey` is assigned again.
  const auto vey = [](chat::Conversation& c) -> chat::VeySnapshot& {
    c.vey = chat::VeyConversation{};
    return c.vey->snapshot;
  };
  const Shown send{"chat.send", "Send message", "chat.send"};
  // Some of the setters capture `vey` by reference, so the table may not outlive this test body.
  const std::vector<Case> cases{
      {"idle", [](ChatPanel&, chat::Conversation&) {}, {send}},
      {"a reply streams", [](ChatPanel& p, chat::Conversation&) { p.reply_streams["c"] = {}; },
       {{"chat.stop", "Stop response", "chat.stop"}}},
      {"no bound account",
       [](ChatPanel& p, chat::Conversation& c) {
         // Both namespaces change together. Changing only the panel's would turn this into the
         // case of another connection's conversation.
         p.connection_namespace = "unbound.gateway.x";
         c.conversation_namespace = "unbound.gateway.x";
       },
       {{"chat.composer.setup", "Set up Chat", "chat.settings"}, send}},
      {"the service is checked", [](ChatPanel& p, chat::Conversation&) { p.provider_save_pending = true; },
       {{"chat.composer.checking", std::string(kCheckingLabel), ""}, send}},
      {"an interrupted session",
       [&](ChatPanel& p, chat::Conversation& c) {
         // The panel has a connection and the snapshot still says active, but no session was
         // opened in this test. That combination is what the bar reports as interrupted.
         p.vey_connection = chat::InvitationSummary{};
         vey(c).active = true;
       },
       {send,
        {"chat.compact.notice.0", "Interrupted · reconnect the session", ""},
        {"chat.compact.reconnect", "Reconnect session", "chat.reconnect"}}},
      {"an ended session", [&](ChatPanel&, chat::Conversation& c) { vey(c).ended = true; },
       {send,
        {"chat.compact.notice.0", "Ended · start a new conversation", ""},
        {"chat.compact.new-conversation", "New conversation", "chat.rail.new-thread"}}},
      {"another connection's conversation, read",
       [](ChatPanel& p, chat::Conversation& c) {
         // Only the conversation's namespace changes, so the panel no longer regards it as its own
         // and offers the two ways out.
         c.conversation_namespace = "compatible.earlier";
         p.notice = std::string(chat::kOtherConnectionOpened);
       },
       {send,
        {"chat.compact.notice.0", std::string(chat::kOtherConnectionOpened), ""},
        {"chat.compact.connection.return", "Back to this connection's chat", "chat.connection.return"},
        {"chat.compact.new-conversation", "New conversation", "chat.rail.new-thread"}}},
      {"a source and two notices",
       [](ChatPanel& p, chat::Conversation& c) {
         // Fills three separate places. The panel's status becomes notice 0 and the conversation's
         // error notice 1, so the numbering follows that order.
         c.source = chat::SelectedChatSource{.title = "plan.md"};
         p.status = "Saved.";
         c.error = "The provider refused.";
       },
       {send,
        {"chat.compact.notice.0", "Saved.", ""},
        {"chat.compact.notice.1", "The provider refused.", ""},
        {"chat.compact.source", "Context: plan.md", ""}}},
  };
  // Each key is checked in every case, as present or as absent. A key used in a case but missing
  // from this list would not be checked at all.
  const std::vector<std::string> keys{"chat.send", "chat.stop", "chat.composer.setup", "chat.composer.checking",
                                      "chat.compact.notice.0", "chat.compact.notice.1", "chat.compact.source",
                                      "chat.compact.reconnect", "chat.compact.new-conversation",
                                      "chat.compact.connection.return"};
  for (const auto& c : cases) {
    on_panel([&](ChatPanel& p, PanelContext& cx) {
      reset(p);
      c.set(p, p.store.conversations["c"].edit());
      cx.notify();
    });
    // Compares the latest capture with the case in both directions. While a reply streams, for
    // example, "chat.stop" must be there and "chat.send" must not.
    const auto matches = [&] {
      for (const auto& key : keys) {
        const auto want = std::find_if(c.shown.begin(), c.shown.end(), [&](const Shown& s) { return s.key == key; });
        const auto got = node(key);
        if (want == c.shown.end()) {
          if (got) return false;
          continue;
        }
        if (!got || got->label != want->label) return false;
        // An empty action marks a plain line, for which the label is all that is compared.
        if (want->action.empty()) continue;
        // A button's key and its action may differ: "chat.compact.reconnect" must carry the prefix
        // kControlAction followed by "chat.reconnect". The test for an empty list comes first, as
        // it guards the index.
        if (got->actions.empty() || std::get<std::string>(got->actions[0].payload) != std::string(chat::kControlAction) + want->action)
          return false;
      }
      return true;
    };
    // Retried over several frames, because the scene may still hold the capture of the previous
    // case.
    EXPECT_TRUE(draw_until(matches)) << c.name;
  }
}

// "New conversation" under an ended session starts one: the bar then offers a plain composer.
TEST_F(CompactChatBar, NewConversationLeavesTheEndedSession) {
  on_panel([](ChatPanel& p, PanelContext& cx) {
    auto& conversation = p.store.conversations["c"].edit();
    conversation.vey = chat::VeyConversation{};
    conversation.vey->snapshot.ended = true;
    cx.notify();
  });
  // The control has to be painted before it can be pressed by its id.
  ASSERT_TRUE(draw_until([&] { return node("chat.compact.new-conversation").has_value(); }));
  accessibility::ActionRequest press;
  press.action = semantic::ActionKind::Click;
  const auto refused = fixture.update_window([&](glaze::Window& w, glaze::App& app) {
    return panel->update(app, [&](ChatPanel& p, PanelContext& cx) {
      return chat::perform_control_accessibility_action(p, "chat.compact.new-conversation", press, &w, cx);
    });
  });
  // No refusal text means that the press was accepted and its action run.
  EXPECT_EQ(refused, std::nullopt);
  // Requires only that the ended conversation is no longer selected, whatever is selected in its
  // place.
  EXPECT_NE(on_panel([](ChatPanel& p, PanelContext&) { return p.store.selected; }), std::optional<std::string>("c"));
  // Both the button and the ended notice belong to the old conversation, so both have to leave the
  // capture.
  EXPECT_TRUE(draw_until([&] { return !node("chat.compact.new-conversation") && !node("chat.compact.notice.0"); }));
}

// The reply view counts the rows the window grows by: the waiting line one, a reply its rows.
TEST(CompactReplyViewRows, WaitingIsOneRowAndAReplyItsOwn) {
  // The view is tested without a window. It is declared after the app and its borrow and is
  // therefore destroyed before them.
  auto platform = std::make_shared<glaze::testing::TestPlatform>();
  auto cell = glaze::App::create(platform);
  auto borrow = cell->borrow_mut();
  CompactReplyView view;
  // Before anything is followed there is no row count at all, which is distinct from a count of
  // zero, and nothing is rendered.
  EXPECT_EQ(view.rows(), std::nullopt);
  EXPECT_FALSE(view.render(true, 0).has_value());
  // No text but a reply expected: the view shows its waiting line, which counts as one row.
  view.follow(std::nullopt, true, borrow.app(), {});
  EXPECT_EQ(view.rows(), 1u);
  EXPECT_TRUE(view.render(true, 0).has_value()) << "the waiting line";
  // "one\ntwo" has two lines and gives 2 rows; the waiting line is replaced and not added to them.
  view.follow(std::string("one\ntwo"), true, borrow.app(), {});
  EXPECT_EQ(view.rows(), 2u);
  // Neither text nor waiting brings the view back to its initial state, with the two rows dropped.
  view.follow(std::nullopt, false, borrow.app(), {});
  EXPECT_EQ(view.rows(), std::nullopt);
}

}  // namespace compact_chat_bar_test
}  // namespace
}  // namespace halvo::ui::chat_view
