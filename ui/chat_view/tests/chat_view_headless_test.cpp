// The chat panel drawn in a window of the test platform: a streamed reply grows in the
// transcript while it arrives, and the controls are tab stops published as accessible buttons.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/accounts/credential_store.h"
#include "testing/chat_server/chat_server.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/chat/chat_accessibility.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/chat_panel_host.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"
#include "ui/chat_view/chat_panel_view.h"
#include "ui/theme/resolved_fonts.h"
#include "ui/chat_view/owner_screens.h"
#include "ui/chat_view/transcript_view.h"
#include "ui/chat/thread_rail.h"

namespace halvo::ui::chat_view {
namespace {

using namespace std::chrono_literals;
namespace md = chat_markdown;
using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;

// The reply text the transcript rows show (the source of the assistant document), if any.
std::string shown_reply(const chat::ChatPanel& p) {
  // The first row that holds a Block decides, and the result is the source of that block's
  // document. The test's reply therefore compares as one string, however its text is laid out.
  for (const auto& row : *p.transcript.rows())
    if (const auto* block = std::get_if<md::Block>(&row)) return block->document->source;
  // An empty string means that no Block row exists yet, for instance while only the user's message
  // is shown.
  return {};
}

// Shared setup for the panel tests. A test calls open_panel first and fills `scene` afterwards,
// because the scene needs the identity of an open window. The draw callback reads `scene` on every
// draw, so the assignment takes effect with the next frame. Members are destroyed in reverse
// order: scene and panel handle go before the window fixture, and the temporary directory goes
// last.
class ChatViewHeadless : public ::testing::Test {
 protected:
  // The order matters: the atlas is installed before the window opens, and the panel exists before
  // the draw callback dereferences it.
  void open_panel() {
    fixture.platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    panel = fixture.with([&](glaze::App& app) {
      // The callback answers nullopt to whatever it is asked, so the panel takes its state from
      // the temporary directory and gets no value from here.
      return chat::new_chat_panel(app, dir.path(), [](std::string_view) { return std::optional<std::string>(); });
    });
    // Runs for every draw, not once: it updates the panel, takes the element rendered from it and
    // returns that as the window's content.
    fixture.open([this](glaze::Window&, glaze::App& app) {
      // Filled inside the update callback, since the panel and its context are available only
      // there, and dereferenced right after it.
      std::optional<glaze::AnyElement> drawn;
      (void)panel->update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) { drawn = render_chat_panel(p, cx); });
      auto body = glaze::into_any_element(glaze::div().size_full().child(std::move(*drawn)));
      // Until a test sets a scene the body is returned bare. With one it is wrapped in the root
      // element "chat.window", under which the painted controls are recorded.
      if (!scene) return body;
      return glaze::into_any_element(semantic::SemanticElement("chat.window", scene, std::move(body)).root());
    });
  }
  // Runs `f` inside an update of the panel. The inner lambdas deduce their return type by value,
  // so whatever `f` returns comes out as a copy that can be used after the update has ended.
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    return fixture.with([&](glaze::App& app) {
      return panel->update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) { return f(p, cx); });
    });
  }
  // Draws frames and runs the main loop until `done` holds or the deadline passes.
  template <typename Condition>
  bool pump_until(Condition done, std::chrono::milliseconds deadline = 15s) {
    // The deadline is measured on the real clock, while timers of the test platform are moved
    // forward by the loop below.
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // Pending tasks run before the frame so that it draws their results, and again after it so
      // that work queued by drawing is finished when `done` looks at the state.
      fixture.platform->dispatcher()->run_until_parked();
      fixture.native->simulate_frame_request();
      fixture.platform->dispatcher()->run_until_parked();
      // Tested before the deadline, so the condition is checked at least once, after one full
      // frame, even when the deadline is very short.
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      // A waiting timer is jumped to instead of being waited for. Only when there is none does the
      // loop sleep for a millisecond, which gives work outside the dispatcher, such as the
      // server's reply, time to arrive.
      if (!fixture.platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(1ms);
    }
  }

  halvo::testing::TempDir dir;
  glaze::test::WindowTest fixture;
  std::optional<glaze::Entity<chat::ChatPanel>> panel;
  semantic::SemanticSceneHandle scene;
};

TEST_F(ChatViewHeadless, AStreamedReplyGrowsInTheTranscriptWhileItArrives) {
  ChatServer server;
  // Atomic because the server's wait hook polls it while the test body sets it.
  std::atomic<bool> release{false};
  server.route("POST", "/v1/chat/completions", [&](const halvo::testing::ServerRequest&) {
    // The events become pieces in the order given, so index 1 is " Second part." and everything
    // after it waits too. The hook's limit of 20 seconds is longer than the 15 seconds pump_until
    // allows by default; the second piece therefore does not slip out while the test is still
    // waiting to see the first.
    ScriptedResponse response = ChatServer::sse({ChatServer::delta_event("First part."), ChatServer::delta_event(" Second part."),
                                                 ChatServer::finish_event("stop"), ChatServer::done_event()});
    // The second piece waits until the test saw the first one drawn.
    response.pieces.at(1).before = [&] { (void)halvo::testing::wait_for([&] { return release.load(); }, 20s); };
    return response;
  });
  {
    // The credential store and the chat store live in this block only. Both are closed again
    // before open_panel builds the panel on the same directory.
    auto secrets = PrivateCredentialStore::open(dir / "secrets");
    ASSERT_TRUE(secrets.has_value());
    // The entry name matters here: the profile below refers to the key by this same name.
    ASSERT_TRUE((*secrets)->put("provider-key", "sk-loopback").has_value());
    auto store = chat::open_chat_store(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    // The base URL ends in "/v1", which together with the client's path has to give the route
    // registered above, "/v1/chat/completions".
    chat::ProviderProfile profile{chat::ProviderKind::open_ai_compatible, server.base_url() + "/v1", "", "provider-key",
                                  true, false, ""};
    ASSERT_TRUE((*store)->credentials->put(chat::kProviderEntry, chat::encode_provider_profile(profile).value()).has_value());
  }
  // Opened only after the profile has been written, so the panel starts with a provider already
  // configured.
  open_panel();
  on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) { p.send_message("hello", cx); });

  // Only the first piece has left the server: the transcript already shows it.
  ASSERT_TRUE(pump_until([&] {
    // Compares the whole text, not a prefix. Had the second piece arrived as well, the source
    // would be "First part. Second part." and the condition would stay false.
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return shown_reply(p) == "First part."; });
  })) << "the partial reply never reached the transcript";
  // A stream still listed here shows that the text was drawn during the reply and not from its
  // finished result.
  EXPECT_FALSE(on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.reply_streams.empty(); }))
      << "the reply was already finished";
  // Lets the server hook return, after which the remaining three events are sent.
  release = true;
  ASSERT_TRUE(pump_until([&] {
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
      // Both conditions are needed: the full text alone could be shown while the stream still
      // waits for its finish event.
      return p.reply_streams.empty() && shown_reply(p) == "First part. Second part.";
    });
  }));
  server.release_stalls();
}

TEST_F(ChatViewHeadless, ControlsAreTabStopsAndAccessibleButtons) {
  open_panel();
  // Built after the window is open, as the identity comes from the window itself.
  scene = std::make_shared<semantic::SemanticScene>(
      fixture.update_window([](glaze::Window& w, glaze::App&) { return semantic::window_identity_of(w); }));
  // The panel gets the same scene object that the draw callback uses, so controls and window root
  // are recorded together. The notify asks for the redraw that publishes the opened menu.
  on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    p.semantic_scene = scene;
    p.actions_menu_open = true;
    cx.notify();
  });
  // Finds a control by its author key but accepts only painted entries. An entry that exists
  // without paint data counts as not shown.
  auto node_of = [&](const std::string& key) -> std::optional<semantic::PaintedSemantics> {
    for (const auto& entry : scene->entries())
      if (entry.author_key == key && entry.painted) return entry.painted;
    return std::nullopt;
  };
  // Waits for the first capture of the open menu; the dereference on the next line depends on this
  // assertion.
  ASSERT_TRUE(pump_until([&] { return node_of("chat.actions.menu.chat.search").has_value(); }));
  auto search = *node_of("chat.actions.menu.chat.search");
  EXPECT_EQ(search.role, semantic::Role::Button);
  EXPECT_EQ(search.label, "Search conversations");
  EXPECT_FALSE(search.disabled);
  // Stops the test before the index below would read an empty list.
  ASSERT_FALSE(search.actions.empty());
  // Marked as the chat panel's control, so that the window routes its press to the panel.
  EXPECT_EQ(std::get<std::string>(search.actions[0].payload), std::string(chat::kControlAction) + "chat.search");
  EXPECT_TRUE(search.focus_handle.has_value());
  // A control outside the menu, checked in the same capture to show that the rest of the panel
  // publishes its labels too.
  auto identity = node_of("chat.profile.identity");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->label, "Open Assistant's agent setup");
  EXPECT_FALSE(node_of("chat.actions.menu.chat.reconnect").has_value()) << "no Vey connection: no reconnect entry";

  // Tab walks the controls by their kept focus handles; Enter on the focused entry runs its key.
  auto focused_key = [&]() -> std::string {
    auto id = fixture.update_window([](glaze::Window& w, glaze::App&) { return w.focus_id(); });
    if (!id) return {};
    return on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
      for (const auto& [key, handle] : p.control_focus)
        if (handle.id() == *id) return key;
      return std::string();
    });
  };
  // A menu entry's key is the prefix "chat.actions.menu." followed by the action it runs, here
  // "chat.rail.new-thread".
  std::string target = "chat.actions.menu.chat.rail.new-thread";
  bool reached = false;
  // At most 20 steps, so a control missing from the tab order ends in a failure and not in an
  // endless walk. The loop stops as soon as the target has focus, which leaves it there for the
  // Enter below.
  for (int i = 0; i < 20 && !reached; ++i) {
    fixture.update_window([](glaze::Window& w, glaze::App&) { w.focus_next(); });
    reached = focused_key() == target;
  }
  ASSERT_TRUE(reached) << "Tab never reached " << target;
  // Sent as native input, so it takes the window's own key handling and does not call the action
  // directly.
  glaze::KeyDownEvent enter;
  enter.keystroke.key = "enter";
  fixture.native->simulate_input(glaze::InputEvent{enter});
  // The temporary directory started without conversations, so a selection can appear only once the
  // entry's action has run.
  ASSERT_TRUE(pump_until([&] {
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.store.selected.has_value(); });
  }));
  // One press, one conversation: the window's keyboard click of the focused control does not
  // run the action again.
  for (int i = 0; i < 5; ++i) (void)pump_until([] { return false; }, 50ms);
  // Counted after several more rounds of frames and tasks, so that a second, delayed run of the
  // action would have shown up as a second conversation.
  EXPECT_EQ(on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.store.conversations.size(); }), 1u);

  // While closing every menu entry is published disabled.
  on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    // The menu is opened again by hand, so the check does not depend on whether running the entry
    // closed it.
    p.closing = true;
    p.actions_menu_open = true;
    cx.notify();
  });
  // The scene still holds the earlier capture with an enabled entry until a new frame is painted,
  // hence the wait for the change.
  ASSERT_TRUE(pump_until([&] {
    auto node = node_of("chat.actions.menu.chat.search");
    return node && node->disabled;
  }));
}

// Reading a conversation of another connection never strands the user: the view offers the way
// back to this connection's chat and a new conversation beside the read-only sentence, the
// Actions button opens the menu that holds "New conversation", and each is reached by Tab and
// pressed by Enter.
TEST_F(ChatViewHeadless, AnotherConnectionsConversationIsReadWithAWayBackAndANewConversation) {
  open_panel();
  scene = std::make_shared<semantic::SemanticScene>(
      fixture.update_window([](glaze::Window& w, glaze::App&) { return semantic::window_identity_of(w); }));
  // Returns the panel's own namespace as a copy. The end of the test uses it to tell a new
  // conversation of this connection from the foreign one.
  const std::string own = on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    p.semantic_scene = scene;
    chat::Conversation earlier;
    earlier.title = "hello";
    // Differs from the panel's connection_namespace, and that difference alone makes the record a
    // conversation of another connection.
    earlier.conversation_namespace = "compatible.earlier";
    earlier.messages.push_back(chat::ChatMessage{.role = chat::ChatRole::user, .content = "hello"});
    // Put straight into the store under the key "earlier", which is the key the read step below
    // selects.
    p.store.conversations["earlier"] = chat::SharedRecord<chat::Conversation>(std::move(earlier));
    p.store.selected.reset();  // this connection has only its entry field, holding a draft
    cx.notify();
    return p.connection_namespace;
  });
  auto node_of = [&](const std::string& key) -> std::optional<semantic::PaintedSemantics> {
    for (const auto& entry : scene->entries())
      if (entry.author_key == key && entry.painted) return entry.painted;
    return std::nullopt;
  };
  auto focused_key = [&]() -> std::string {
    auto id = fixture.update_window([](glaze::Window& w, glaze::App&) { return w.focus_id(); });
    if (!id) return {};
    return on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
      for (const auto& [key, handle] : p.control_focus)
        if (handle.id() == *id) return key;
      return std::string();
    });
  };
  // Reached by Tab, then pressed with Enter.
  auto press = [&](const std::string& target) {
    // gtest's fatal assertions need a function returning void, so this lambda gives no result. A
    // failure in it leaves only the lambda; the test continues with the check that follows the
    // press.
    ASSERT_TRUE(pump_until([&] { return node_of(target).has_value(); })) << target << " is not drawn";
    bool reached = false;
    // The walk starts from wherever the focus was left by the previous press, so up to 30 steps
    // are allowed to come round to the target.
    for (int i = 0; i < 30 && !reached; ++i) {
      fixture.update_window([](glaze::Window& w, glaze::App&) { w.focus_next(); });
      reached = focused_key() == target;
    }
    // The pump after this assertion has a condition that is already true, so it draws exactly one
    // frame: the Enter then meets a window painted with the new focus.
    ASSERT_TRUE(reached) << "Tab never reached " << target;
    (void)pump_until([] { return true; });
    glaze::KeyDownEvent enter;
    enter.keystroke.key = "enter";
    fixture.native->simulate_input(glaze::InputEvent{enter});
    fixture.platform->dispatcher()->run_until_parked();
  };
  // Opens the foreign conversation through the panel's own selection function and reports whether
  // it accepted. It is used twice, once for each way out.
  auto read = [&] {
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      const bool opened = chat::select_thread(p, "earlier");
      cx.notify();
      return opened;
    });
  };

  // The menu holding "New conversation" opens from the view itself.
  ASSERT_TRUE(pump_until([&] { return node_of("chat.actions").has_value(); }));
  // The dereference relies on the wait just above having seen the control painted.
  EXPECT_EQ(node_of("chat.actions")->label, "Chat actions");
  EXPECT_FALSE(node_of("chat.connection.return").has_value()) << "nothing to go back to yet";
  press("chat.actions");
  // On failure the panel's status is printed, or "-" when there is none, as a refused action may
  // have left its reason there.
  EXPECT_TRUE(pump_until([&] {
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.actions_menu_open; });
  })) << on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.status.value_or("-"); });
  ASSERT_TRUE(pump_until([&] { return node_of("chat.actions.menu.chat.rail.new-thread").has_value(); }));
  // Closed directly, so the Tab walks that follow do not have to pass through the menu's entries.
  on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    p.actions_menu_open = false;
    cx.notify();
  });

  // Read, then back: the entry field is this connection's chat again.
  ASSERT_TRUE(read());
  press("chat.connection.return");
  // Going back is complete only when nothing is selected, the panel no longer counts as reading
  // another connection and the read-only notice is gone.
  ASSERT_TRUE(pump_until([&] {
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
      return !p.store.selected && !p.reading_other_connection() && !p.notice;
    });
  }));
  // The button disappears with the next painted frame, not at the moment the state changes.
  ASSERT_TRUE(pump_until([&] { return !node_of("chat.connection.return").has_value(); }));

  // Read, then a new conversation of this connection.
  ASSERT_TRUE(read());
  press("chat.read-only.new-conversation");
  ASSERT_TRUE(pump_until([&] {
    return on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
      // The pointer is null while nothing is selected, so it is tested first. Comparing the
      // namespace with `own` rules out a new conversation filed under the connection that was just
      // being read.
      const chat::Conversation* now = p.selected_conversation();
      return now && now->conversation_namespace == own && now->title == "New conversation";
    });
  }));
}

TEST(TranscriptLinks, OnlyWebAndMailAddressesOpen) {
  // Pairs of a link target and whether it may open. The accepted ones use https, http or mailto;
  // ftp, javascript and file are refused although they have a scheme, and plain text is refused
  // for having none.
  const std::pair<const char*, bool> cases[] = {{"https://example.org/a", true}, {"http://example.org", true},
                                                {"mailto:someone@example.org", true}, {"ftp://example.org/f", false},
                                                {"javascript:alert(1)", false}, {"file:///etc/passwd", false},
                                                {"not a url", false}};
  // The target is printed on failure, so the failing pair can be told from the others in the loop.
  for (const auto& [target, openable] : cases) EXPECT_EQ(is_openable_link(target), openable) << target;
}

// Assistive technology acts on a control by the id it was drawn with: a press runs the
// control's chat action, focus goes to its handle, and a control not drawn, an action it does
// not take, or a closing panel is refused.
TEST_F(ChatViewHeadless, AssistiveTechnologyActsOnTheControlDrawnUnderItsId) {
  open_panel();
  scene = std::make_shared<semantic::SemanticScene>(
      fixture.update_window([](glaze::Window& w, glaze::App&) { return semantic::window_identity_of(w); }));
  on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    p.semantic_scene = scene;
    p.actions_menu_open = true;
    cx.notify();
  });
  const std::string search = "chat.actions.menu.chat.search";
  // Actions are accepted only for drawn controls, so the entry has to be painted before any
  // request is made.
  ASSERT_TRUE(pump_until([&] {
    for (const auto& entry : scene->entries())
      if (entry.author_key == search && entry.painted) return true;
    return false;
  }));
  // Sends one request the way assistive technology does, from inside a window update and then a
  // panel update, since the call takes both. The result is nullopt when the request was carried
  // out and the refusal text otherwise.
  const auto act = [&](const std::string& id, semantic::ActionKind kind, std::optional<std::string> text = {}) {
    accessibility::ActionRequest r;
    r.action = kind;
    r.text = std::move(text);
    return fixture.update_window([&](glaze::Window& w, glaze::App& app) {
      return panel->update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
        return chat::perform_control_accessibility_action(p, id, r, &w, cx);
      });
    });
  };
  using semantic::ActionKind;
  // An id with a valid prefix but no control behind it is answered as gone and is not matched to a
  // neighbouring entry.
  EXPECT_EQ(act("chat.actions.menu.chat.nothing", ActionKind::Click), std::string(chat::kControlGone));
  // The control exists and takes a click, but not one that carries text, so the reason differs
  // from the one above.
  EXPECT_EQ(act(search, ActionKind::Click, "text"), std::string(chat::kControlUnsupported));
  EXPECT_EQ(act(search, ActionKind::Focus), std::nullopt);
  // Compares the window's focus with the handle kept under the same key. The handle's id is
  // wrapped in an optional because focus_id returns one.
  EXPECT_EQ(fixture.update_window([](glaze::Window& w, glaze::App&) { return w.focus_id(); }),
            on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
              return std::optional(p.control_focus.at(search).id());
            }));
  // Still closed at this point: neither the refused click with text nor the focus request has run
  // the action. Only the plain click that follows opens the search.
  EXPECT_FALSE(on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.thread_search_open; }));
  EXPECT_EQ(act(search, ActionKind::Click), std::nullopt);
  EXPECT_TRUE(on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.thread_search_open; }));
  // The flag is set without a redraw, so the refusal comes from the panel's current state and not
  // from a control painted as disabled.
  on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { p.closing = true; });
  EXPECT_EQ(act(search, ActionKind::Click), std::string(chat::kChatClosing));
  on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { p.closing = false; });
}

// A selected group shows its transcript above its controls: each message, then one row per
// member delivery with the member, the state and the reply or the error; a reply that comes in
// later replaces the row's text.
TEST_F(ChatViewHeadless, ASelectedGroupDrawsItsMessagesAndEachMembersDelivery) {
  open_panel();
  scene = std::make_shared<semantic::SemanticScene>(
      fixture.update_window([](glaze::Window& w, glaze::App&) { return semantic::window_identity_of(w); }));
  on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    p.semantic_scene = scene;
    chat::ChatGroup group;
    group.id = "g1";
    group.title = "Crew";
    // The first value of each member is the id that the deliveries below refer to; the second is
    // the name shown in the row label.
    group.members = {{"t-ann", "Ann", "bot-a"}, {"t-bob", "Bob", "bot-b"}};
    chat::GroupMessage message;
    message.id = "m1";
    message.text = "Where do we meet?";
    // Both entries must exist before they are filled by index. One delivery is finished with a
    // reply and the other is in doubt with an error, so the two kinds of row text are covered at
    // once.
    message.deliveries.resize(2);
    message.deliveries[0].member_id = "t-ann";
    message.deliveries[0].state = chat::GroupDeliveryState::Completed;
    message.deliveries[0].reply = "At the harbour.";
    message.deliveries[1].member_id = "t-bob";
    message.deliveries[1].state = chat::GroupDeliveryState::NeedsCheck;
    message.deliveries[1].error = "Delivery was interrupted.";
    group.messages.push_back(message);
    p.store.groups["g1"] = group;
    p.selected_group = "g1";
    cx.notify();
  });
  // Collects the texts of the painted transcript rows. rfind with position 0 tests for the prefix
  // only, and the sorting makes the result independent of the order in which the scene lists its
  // entries.
  const auto labels = [&] {
    std::vector<std::string> shown;
    for (const auto& entry : scene->entries())
      if (entry.painted && entry.author_key.rfind("chat.owner.row.", 0) == 0) shown.push_back(entry.painted->label);
    std::sort(shown.begin(), shown.end());
    return shown;
  };
  const auto shows_check = [&] {
    for (const auto& entry : scene->entries())
      if (entry.painted && entry.author_key == "chat.group.check") return true;
    return false;
  };
  // Three rows are one message plus two deliveries. The check control is awaited as well, which
  // shows that the group's controls are drawn along with the transcript.
  ASSERT_TRUE(pump_until([&] { return labels().size() == 3 && shows_check(); })) << labels().size();
  // Listed alphabetically to match the sorted result; the order on screen is checked through the
  // rows below.
  EXPECT_EQ(labels(), (std::vector<std::string>{"At the harbour.", "Delivery was interrupted.", "Where do we meet?"}));
  // std::get throws for a row of another kind, so this also requires every row it is given to be a
  // labelled one.
  const auto label_of = [](const md::TranscriptRow& row) { return std::get<md::Labelled>(row).label; };
  // Built from the group directly, as the scene gives the text of a row but not its heading. The
  // order is the message first, then the deliveries in the order they are stored.
  auto rows = on_panel([](chat::ChatPanel& p, auto&) { return chat_view::group_transcript_rows(p.store.groups.at("g1")); });
  EXPECT_EQ(label_of(rows[0]), "You");
  EXPECT_EQ(label_of(rows[1]), "Ann \u00B7 Replied");
  EXPECT_EQ(label_of(rows[2]), "Bob \u00B7 Needs check");

  // Changes the second delivery in place, with state, error and reply together, as when an answer
  // arrives after the interruption.
  on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    auto& delivery = p.store.groups.at("g1").messages[0].deliveries[1];
    delivery.state = chat::GroupDeliveryState::Completed;
    delivery.error.reset();
    delivery.reply = "Noon works.";
    cx.notify();
  });
  EXPECT_TRUE(pump_until([&] {
    auto shown = labels();
    return std::find(shown.begin(), shown.end(), "Noon works.") != shown.end();
  }));
}

TEST_F(ChatViewHeadless, CodeBlocksGetCopyKeysThatCopyTheirCode) {
  // Before font resolution the code font is missing: each block is plain text under the message,
  // with no copy control; once the families are published the blocks are drawn in full.
  fonts::publish_resolved_fonts(std::nullopt, "");
  // The published families are read through free functions and so live outside the fixture. The
  // test clears them first, because an earlier test in the same process may have set them.
  EXPECT_EQ(fonts::system_monospace_font().error().message, "native system monospaced font has not passed GLAZE resolution");
  EXPECT_EQ(fonts::installed_code_font().error().message, "installed code font has not passed GLAZE resolution");
  open_panel();
  on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    chat::Conversation conversation;
    conversation.title = "t";
    conversation.conversation_namespace = p.connection_namespace;
    chat::ChatMessage answer;
    answer.role = chat::ChatRole::assistant;
    // Two identical fenced blocks with a blank line between them. They become separate rows with
    // equal code, which is the case where keys made from the code alone would collide.
    answer.content = "```\necho hi\n```\n\n```\necho hi\n```";
    conversation.messages = {answer};
    p.store.conversations["k"] = chat::SharedRecord<chat::Conversation>(std::move(conversation));
    p.store.selected = "k";
    // The record was written straight into the store, so the revision is raised by hand to mark
    // the chat as changed.
    ++p.chat_revision;
    cx.notify();
  });
  ASSERT_TRUE(pump_until([&] {
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.transcript.rows()->size() >= 2; });
  }));
  // The condition is never true, so this only keeps drawing for 200 milliseconds. The absence of
  // copy controls means something only after they have had time to appear.
  pump_until([] { return false; }, 200ms);
  EXPECT_TRUE(on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.code_blocks.empty(); }))
      << "a code block without its font got a copy control";
  fonts::publish_resolved_fonts("DejaVu Sans Mono", "DejaVu Sans Mono");
  EXPECT_EQ(fonts::installed_code_font().value(), "DejaVu Sans Mono");
  // Publishing the families does not pass through the panel, so a redraw is requested here.
  on_panel([](chat::ChatPanel&, glaze::Context<chat::ChatPanel>& cx) { cx.notify(); });
  ASSERT_TRUE(pump_until([&] {
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return p.code_blocks.size() == 2; });
  }));
  // Each entry maps a copy key to the conversation's key and the code. The code is "echo hi",
  // without the fences and without the line break before the closing one.
  auto keys = on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
    std::vector<std::string> out;
    for (const auto& [key, entry] : p.code_blocks) {
      EXPECT_EQ(entry.first, "k");
      EXPECT_EQ(entry.second, "echo hi");
      out.push_back(key);
    }
    return out;
  });
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& key : keys) {
    // The prefix has 15 characters, so a whole key is 15 + 64 = 79 characters long. Checked with
    // ASSERT before the tail is cut off by position below.
    ASSERT_EQ(key.size(), std::string("chat.code.copy.").size() + 64) << key;
    EXPECT_TRUE(key.starts_with("chat.code.copy."));
  }
  // Everything after the 15 characters of the prefix must be lowercase hexadecimal.
  EXPECT_EQ(keys[0].substr(15).find_first_not_of("0123456789abcdef"), std::string::npos);
  // Identical code in two rows: the row's element id makes the keys differ.
  std::vector<std::string> expected = {code_copy_key("k", row_element_id(0, false), "echo hi"),
                                       code_copy_key("k", row_element_id(1, false), "echo hi")};
  // The order of the digests says nothing about the order of the rows, so the expected keys are
  // sorted to match the ascending order in which code_blocks was walked.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  // The flag selects the compact form of the id, so row 3 of the compact view has an id of its
  // own.
  EXPECT_EQ(row_element_id(3, true), "chat.compact.row.3");
  // The copy key is itself the action that is run. Either of the two keys would do, as both stand
  // for the same code.
  EXPECT_EQ(on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) { return chat::handle_action(p, keys[1], cx); }),
            std::nullopt);
  ASSERT_TRUE(fixture.platform->read_from_clipboard().has_value());
  EXPECT_EQ(fixture.platform->read_from_clipboard()->text(), std::optional<std::string>("echo hi"));
}

TEST_F(ChatViewHeadless, PendingFreeformRequestsGetOneAnswerFieldEach) {
  open_panel();
  // Builds a request with one option; `freeform` decides whether it may also be answered with
  // typed text.
  auto request = [](std::string id, bool freeform) {
    platform::vey::VeyInputRequest r;
    r.request_id = std::move(id);
    r.prompt = "Which one?";
    r.options = std::vector<platform::vey::VeyInputOption>{{"a", "A", "first"}};
    r.allow_freeform = freeform;
    return r;
  };
  on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    chat::Conversation conversation;
    conversation.title = "agent";
    conversation.conversation_namespace = p.connection_namespace;
    conversation.vey.emplace();
    // Only r1 accepts typed text, so only r1 may get a field. The draft stored for it has to
    // appear in that field.
    conversation.vey->snapshot.requests = {request("r1", true), request("r2", false)};
    conversation.vey->response_drafts["r1"] = "half an answer";
    p.store.conversations["v"] = chat::SharedRecord<chat::Conversation>(std::move(conversation));
    p.store.selected = "v";
    // A leftover field for a conversation and request that do not exist. Drawing has to remove it,
    // or the count below would be 2.
    p.answer_fields.emplace(std::pair<std::string, std::string>("gone", "r9"),
                            cx.new_entity<input::TextInput>([](glaze::Context<input::TextInput>& t) { return input::TextInput::create("", t); }));
    ++p.chat_revision;
    cx.notify();
  });
  ASSERT_TRUE(pump_until([&] {
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return !p.transcript.rows()->empty(); });
  }));
  // Reads the keys and the text in one update. With several fields the draft would be that of the
  // last one, so it is meaningful only together with the assertion that there is exactly one key.
  auto [keys, draft] = on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::string draft;
    for (const auto& [key, field] : p.answer_fields) {
      keys.push_back(key);
      draft = std::string(field.read(cx.app()).text());
    }
    return std::pair(keys, draft);
  });
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], (std::pair<std::string, std::string>("v", "r1")));
  EXPECT_EQ(draft, "half an answer");
  // The id hashes the conversation key and the request id joined by a line break, here "v\nr1",
  // behind a fixed prefix.
  EXPECT_EQ(chat_response_key("v", "r1"), "halvo.chat.response." + chat::sha256_hex("v\nr1"));
  // The field: "Response", the key's semantic identity, and what is typed kept as the draft.
  ASSERT_TRUE(on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    // The lambda returns an int, where a fatal assertion could not be used. It returns 1 when the
    // identity is missing, before anything dereferences it, and the assertion outside turns that
    // into a failure.
    auto field = p.answer_fields.begin()->second;
    if (!field.read(cx.app()).semantic_identity()) return 1;
    EXPECT_EQ(field.read(cx.app()).placeholder(), "Response");
    EXPECT_EQ(field.read(cx.app()).semantic_identity()->id, chat_response_key("v", "r1"));
    // With no range given the text goes in at the field's current position, which the result below
    // shows to be the end of the restored draft.
    field.update(cx.app(), [](input::TextInput& t, glaze::Context<input::TextInput>& icx) {
      t.replace_text_in_range(std::nullopt, ", and more", icx);
    });
    return 0;
  }) == 0) << "the field has no semantic identity";
  // Lets the field's change notification reach the panel; the draft in the store is read only
  // after that.
  fixture.platform->dispatcher()->run_until_parked();
  EXPECT_EQ(on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
              return p.store.conversations.at("v")->vey->response_drafts.at("r1");
            }),
            "half an answer, and more");
  // An option of a request that has since gone, or of another conversation, sends nothing.
  auto answer = [&](std::string conversation, std::string id) {
    return on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      answer_from_card(p, conversation, id, cx);
      return p.status;
    });
  };
  // The first call names a request that v does not hold, the second pairs an existing request with
  // the wrong conversation. Only the third names a real pair and gets past this check.
  EXPECT_EQ(answer("v", "r9"), std::string(kInputRequestChanged));
  EXPECT_EQ(answer("w", "r2"), std::string(kInputRequestChanged));
  EXPECT_NE(answer("v", "r2"), std::string(kInputRequestChanged));
}

// Assistive technology reaches the conversation search only while it is open, and a Vey response
// field only while it is shown; a closed field is refused, never replaced by another.
TEST_F(ChatViewHeadless, AccessibleFieldsAreTheShownSearchAndResponseFields) {
  open_panel();
  scene = std::make_shared<semantic::SemanticScene>(
      fixture.update_window([](glaze::Window& w, glaze::App&) { return semantic::window_identity_of(w); }));
  // Names the field an id leads to: "rail" for the search, "response:" and the request id for an
  // answer field, or the error text. Comparing the entities themselves would reveal one field
  // being returned in place of another.
  auto reach = [&](std::string_view id) {
    return on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) -> std::string {
      auto field = chat::accessible_chat_field(p, id, cx.app());
      if (!field) return field.error();
      if (p.rail_input && *field == *p.rail_input) return "rail";
      for (const auto& [key, shown] : p.answer_fields)
        if (*field == shown) return "response:" + key.second;
      return "other";
    });
  };
  on_panel([&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
    // Used here in place of setting semantic_scene directly, as the search field must have its
    // identity, which the next line reads.
    chat::attach_chat_semantics(p, scene, cx);
    EXPECT_EQ(p.rail_input->read(cx.app()).semantic_identity()->id, "chat.thread-search");
    chat::Conversation conversation;
    conversation.conversation_namespace = p.connection_namespace;
    conversation.vey.emplace();
    platform::vey::VeyInputRequest request;
    request.request_id = "r1";
    request.allow_freeform = true;
    conversation.vey->snapshot.requests = {request};
    p.store.conversations["v"] = chat::SharedRecord<chat::Conversation>(std::move(conversation));
    p.store.selected = "v";
    ++p.chat_revision;
    cx.notify();
  });
  // The response field is created by drawing, so its id leads nowhere before the first frame with
  // the new request.
  ASSERT_TRUE(pump_until([&] {
    return on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { return !p.answer_fields.empty(); });
  }));
  EXPECT_EQ(reach("chat.thread-search"), "Conversation search is closed.");
  // No frame is drawn between this change and the lookup, so the answer follows the panel's flag
  // and not the last painted state.
  on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { p.thread_search_open = true; });
  EXPECT_EQ(reach("chat.thread-search"), "rail");
  EXPECT_EQ(reach(chat_response_key("v", "r1")), "response:r1");
  // r1's field is open at this moment, yet the id of r2 is refused and does not fall back to it.
  EXPECT_EQ(reach(chat_response_key("v", "r2")), "The Vey response field is no longer present.");
  // The search is still marked open, so this shows that closing takes precedence over it.
  on_panel([](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { p.closing = true; });
  EXPECT_EQ(reach("chat.thread-search"), "Chat is closing; wait for shutdown to finish.");
}

}  // namespace
}  // namespace halvo::ui::chat_view
