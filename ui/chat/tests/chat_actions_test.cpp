// Action keys handed to the hosted chat panel of a headless application.

#include "ui/chat/chat_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <algorithm>
#include <mutex>
#include <thread>

#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "ui/chat/avatar_cache.h"
#include "ui/chat/chat_panel_host.h"

namespace halvo::ui::chat {
namespace {
namespace chat_actions_test {

// Gives each test its own headless application with one chat panel over a fresh temporary
// directory. The tests press action keys through act and inspect or prepare panel state through
// update, often setting a flag by hand where the real cause would need a provider, a session or a
// running job.
class ChatActions : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = std::make_shared<glaze::testing::TestPlatform>();
    cell = glaze::App::create(platform);
    auto borrow = cell->borrow_mut();
    panel = new_chat_panel(borrow.app(), dir.path(), [](std::string_view) { return std::optional<std::string>(); });
  }
  // The panel's handle is dropped while the application it belongs to still exists.
  void TearDown() override {
    panel.reset();
    cell.reset();
  }
  // The application is borrowed for this one call. Callers therefore return copies, such as a
  // title instead of the Conversation pointer, because the borrow has ended when the result is
  // used. Tests that need several steps under one borrow take it from cell themselves.
  template <typename F>
  decltype(auto) update(F&& f) {
    auto borrow = cell->borrow_mut();
    return panel->update(borrow.app(), [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return f(p, cx); });
  }
  // No value means that the key was accepted; otherwise the result is the sentence of refusal.
  // Accepted does not mean carried out: the setup route without a conversation returns no value
  // and leaves its explanation in the panel's notice.
  std::optional<std::string> act(std::string key) {
    return update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, key, cx); });
  }

  // Declared first and so destroyed last, after the panel and application that were given its
  // path.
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
  // A conversation key starts with its connection namespace and a colon, which ties the thread to
  // one account.
  EXPECT_TRUE(key.starts_with(space + ":"));
  EXPECT_EQ(title, "New conversation");
  // Only the newest event matters here, so the test reads the back of the list and allows others
  // before it.
  auto events = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.take_events(); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<ThreadChanged>(events.back()).key, key);
  // Marked as started, so the workspace hands it the entry draft instead of dropping it.
  EXPECT_TRUE(std::get<ThreadChanged>(events.back()).started);

  // Nothing has been rendered, so the blocks are registered by hand: each action key maps to the
  // owning conversation and the code. The first names the thread just created and may be copied;
  // the second names another and must be refused.
  update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
    p.code_blocks["chat.code.copy.mine"] = {key, "echo hi"};
    p.code_blocks["chat.code.copy.theirs"] = {"other", "rm -rf"};
  });
  EXPECT_EQ(act("chat.code.copy.mine"), std::nullopt);
  ASSERT_TRUE(platform->read_from_clipboard().has_value());
  EXPECT_EQ(platform->read_from_clipboard()->text(), std::optional<std::string>("echo hi"));
  EXPECT_EQ(act("chat.code.copy.theirs"), "This code block belongs to a different conversation.");
  // The first three keys have a known prefix and an argument that matches nothing, so each gets
  // the sentence of its own action. The last matches no action at all.
  EXPECT_EQ(act("thread:nowhere"), "This conversation is not in the active account namespace.");
  EXPECT_EQ(act("group.select:nowhere"), "This group belongs to another account.");
  EXPECT_EQ(act("group.remove.confirm:g"), "This group removal confirmation is no longer current.");
  EXPECT_EQ(act("no.such.key"), "This Chat action is not available.");
  // The same key succeeded at the top of the test, so the refusal can come only from the closing
  // flag.
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.closing = true; });
  EXPECT_EQ(act("chat.rail.new-thread"), "Chat is closing; wait for shutdown to finish.");
}

TEST_F(ChatActions, WorkspaceRequestsAndFlags) {
  // Each key must queue exactly one request. Taking the requests empties the queue, so the size of
  // one also shows that nothing was left over from the row before, or from making the panel.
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
  // Left open by chat.recipients, the last row of the table, which changes the panel as well as
  // queueing its request.
  EXPECT_TRUE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.recipient_chooser_open; }));
  act("chat.actions");
  EXPECT_TRUE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.actions_menu_open; }));
  // No thread open: the setup key explains and asks for Settings.
  act("chat.agent.setup");
  // The menu was opened just above, so this also checks that the setup key closes it.
  // Configuration stays closed because there is no conversation to configure.
  EXPECT_TRUE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    return p.notice.has_value() && !p.configuration_open && !p.actions_menu_open;
  }));
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.dictation_running = true; });
  EXPECT_EQ(act("chat.composer.setup"), "Stop dictation before changing conversation setup.");
}

// A saved group of the current namespace, selected, with hosted threads listed for it.
void seed_groups(ChatPanel& p, std::size_t saved) {
  // With 50 saved groups the ids run from g0 to g49. None of them is made the selected group here.
  for (std::size_t i = 0; i < saved; ++i) {
    ChatGroup group;
    group.id = "g" + std::to_string(i);
    group.group_namespace = p.connection_namespace;
    group.title = "Group " + std::to_string(i);
    p.store.groups[group.id] = group;
  }
  // The hosted lists are filed under the current namespace, so t1 and t2 can serve as candidates
  // for a new group.
  p.hosted_namespace = p.connection_namespace;
  p.hosted_threads = {{"t1", "Trips", "bexa"}, {"t2", "Budget", "pivra"}};
  p.hosted_recipients = {{"bexa", "Bexa", true, false}, {"pivra", "Pivra", true, false}};
}

// One group goes through creation, renaming and removal. The steps build on each other: the form,
// the chosen members and the rename target left by one key are what the next key works on, so they
// cannot be reordered freely.
TEST_F(ChatActions, GroupCreationRenameAndItsLimits) {
  auto rail = [&](std::string text) {
    auto borrow = cell->borrow_mut();
    panel->update(borrow.app(), [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
      p.rail_input->update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& tcx) { t.set_text(text, tcx); });
    });
  };
  // Fifty is the limit itself: creation is refused at 50 and passes once g0 is erased and 49
  // remain.
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { seed_groups(p, 50); });
  // Search and group naming share this field. The leftover text shows that opening the form
  // replaces it instead of offering an old query as the name.
  rail("an old search");
  EXPECT_EQ(act("chat.groups.new"), std::nullopt);
  // The form opens with a name to edit.
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return std::string(p.rail_input->read(cx.app()).text()); }),
            "New group");
  EXPECT_EQ(act("group.member:t1"), std::nullopt);
  EXPECT_EQ(act("group.member:t2"), std::nullopt);
  EXPECT_EQ(act("group.member:t2"), std::nullopt);  // twice: as before
  EXPECT_EQ(act("group.member:t2"), std::nullopt);
  // Not among the seeded hosted threads, so it cannot become a member.
  EXPECT_EQ(act("group.member:zz"), "Refresh this account's group candidates first.");
  // The refusal keeps the form open: after one group is erased, the same key succeeds without the
  // form being opened again.
  EXPECT_EQ(act("chat.groups.create"), "This account already has 50 saved groups.");
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.store.groups.erase("g0"); });
  // The spaces around the name must be trimmed before it is stored.
  rail("  Planning  ");
  EXPECT_EQ(act("chat.groups.create"), std::nullopt);
  // Creation also selects the new group and closes the form; the group is looked up through the
  // selection, since its id is not known here.
  auto [selected, title, form] = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    const auto& group = p.store.groups.at(*p.selected_group);
    return std::tuple{p.selected_group, group.title, p.group_form_open};
  });
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(title, "Planning");
  EXPECT_FALSE(form);

  // Rename: 80 scalar values pass, 81 or white space only do not.
  EXPECT_EQ(act("chat.group.rename.save"), "The rename target changed.");
  EXPECT_EQ(act("chat.group.rename"), std::nullopt);
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return std::string(p.rail_input->read(cx.app()).text()); }),
            "Planning");
  // This letter takes two bytes in UTF-8, so 80 of them are 160 bytes and a limit counted in bytes
  // would refuse them. Adding x gives 81 characters, one too many.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "\u00E9";
  rail(eighty + "x");
  EXPECT_EQ(act("chat.group.rename.save"), "Enter a group name of at most 80 characters.");
  rail("   ");
  EXPECT_EQ(act("chat.group.rename.save"), "Enter a group name of at most 80 characters.");
  // The two refused saves left the rename target in place, so a valid name can be saved without
  // starting the rename again.
  rail(eighty);
  EXPECT_EQ(act("chat.group.rename.save"), std::nullopt);
  EXPECT_EQ(update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.groups.at(*selected).title; }), eighty);

  EXPECT_EQ(act("group.export:zz"), "This hosted conversation is not in the active account.");
  EXPECT_EQ(act("chat.group.check"), "The group has no message to check.");
  EXPECT_EQ(act("chat.group.pending"), "The group has no pending message.");
  // Removal takes two keys: the first asks, and the second must name the same group. A
  // confirmation without the question before it is refused, as the first test shows with group g.
  // Afterwards nothing is selected, so a rename has no target.
  EXPECT_EQ(act("chat.group.remove"), std::nullopt);
  EXPECT_EQ(act("group.remove.confirm:" + *selected), std::nullopt);
  EXPECT_FALSE(update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.groups.contains(*selected); }));
  EXPECT_EQ(act("chat.group.rename"), "No group is selected.");
}

// The rail's field is the search query unless it names a group; the rail redraws on every
// change either way, so the name being typed shows while the list keeps its filter.
TEST_F(ChatActions, TheRailFieldSearchesUnlessItNamesAGroup) {
  // Has no state; it exists so that an entity other than the panel can observe it and count its
  // notifications.
  struct Probe {};
  struct Case {
    const char* name;
    bool group_form;
    bool renaming;
    const char* typed;
    const char* query_after;
  };
  // Every case starts with the query budget. The two search cases expect the typed text in its
  // place, even when that is empty; the two naming cases expect budget to survive.
  const Case cases[] = {
      {"search closed", false, false, "trip", "trip"},
      {"whole text deleted", false, false, "", ""},
      {"hosted group name", true, false, "Planning", "budget"},
      {"rename group", false, true, "Renamed", "budget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int redraws = 0;
    // Held for the whole case, so the steps below reach the panel through app and not through the
    // fixture's update.
    auto borrow = cell->borrow_mut();
    auto& app = borrow.app();
    auto probe = app.new_entity<Probe>([](glaze::Context<Probe>&) { return Probe{}; });
    auto observed = probe.update(app, [&](Probe&, glaze::Context<Probe>& cx) {
      return cx.observe(*panel, [&redraws](Probe&, glaze::Entity<ChatPanel>, glaze::Context<Probe>&) { ++redraws; });
    });
    // The starting state is set in an update of its own, so that its notifications are over before
    // the count is taken.
    panel->update(app, [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
      p.search_query = "budget";
      p.group_form_open = c.group_form;
      if (c.renaming) p.renaming_group = "g1";
      else p.renaming_group.reset();
      p.rail_input->update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& tcx) {
        t.set_text("old", tcx);
      });
    });
    // Setting up the case may already have notified the probe, so what counts is the increase from
    // here.
    const int before = redraws;
    panel->update(app, [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
      // Selects the whole text and replaces it the way typed input does, with no explicit range,
      // so the selection is what gets replaced. An empty string therefore deletes everything.
      p.rail_input->update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& tcx) {
        t.move_to(0, tcx);
        t.select_to(t.text().size(), tcx);
        t.replace_text_in_range(std::nullopt, c.typed, tcx);  // typed over the whole text
      });
    });
    EXPECT_EQ(panel->read(app).search_query, c.query_after);
    EXPECT_GT(redraws, before);
  }
}

TEST_F(ChatActions, RoutesWithArguments) {
  // Routes with arguments carry the namespace inside their JSON, so the test needs its actual
  // value to build ones that match.
  const std::string space = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.connection_namespace; });
  // No conversation selected: the route with null behaves like the fixed key.
  EXPECT_EQ(act("chat.agent.setup:[\"" + space + "\",null]"), std::nullopt);
  EXPECT_TRUE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.notice.has_value(); }));
  // The shape is valid, but no conversation is selected, so the key k cannot match. A foreign
  // namespace gets the same sentence.
  EXPECT_EQ(act("chat.agent.setup:[\"" + space + "\",\"k\"]"),
            "The selected conversation or connection changed. Open its current profile to configure it.");
  EXPECT_EQ(act("chat.agent.setup:[\"other\",null]"),
            "The selected conversation or connection changed. Open its current profile to configure it.");
  // A namespace that is a number, a missing second element, an object, text after the array, and a
  // key that is a number. They get the sentence about the route, not the one about a changed
  // selection, so the shape is judged before the content.
  for (std::string bad : {"[1,null]", "[\"a\"]", "{\"a\":1}", "[\"a\",null] x", "[\"a\",2]"})
    EXPECT_EQ(act("chat.agent.setup:" + bad), "This agent setup route is invalid.") << bad;

  // Empty text, a missing approved member, an array, and a namespace of the wrong type.
  for (std::string bad : {"", "{\"namespace\":\"n\",\"entry_id\":\"e\"}", "[\"n\",\"e\",1]", "{\"namespace\":1,\"entry_id\":\"e\",\"approved\":true}"})
    EXPECT_EQ(act("repl.resolve:" + bad), "The REPL proposal target is invalid.") << bad;
  // A well-formed decision through the text key is refused: consent comes from the control.
  const std::string mine = "{\"namespace\":\"" + space + "\",\"entry_id\":\"e\",\"approved\":true,\"extra\":0}";
  EXPECT_EQ(act("repl.resolve:" + mine), std::string(kReplConsentByGesture));

  // The composer: absent, then mounted; its text passes the panel's send check first, the
  // check send_message applies too.
  EXPECT_EQ(act("chat.send"), "The composer is not mounted.");
  // Mounts an empty composer by hand and clears the queue, so that later checks see only requests
  // made by the send key.
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    p.composer = cx.new_entity<input::TextInput>([](glaze::Context<input::TextInput>& t) { return input::TextInput::create("", t); });
    (void)p.take_requests();
  });
  // No account is bound yet: that comes before the empty text.
  EXPECT_EQ(act("chat.send"), std::string(kConnectAccount));
  // Puts in a namespace that counts as connected and keeps the old one, which is restored after
  // the send checks.
  const std::string unbound = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    return std::exchange(p.connection_namespace, "compatible.n");
  });
  EXPECT_EQ(act("chat.send"), std::string(kEnterMessage));
  // The composer is still empty, so getting this sentence instead of the one about an empty
  // message shows that open setup is tested before the text. The order is account, setup, text.
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.configuration_open = true; });
  EXPECT_EQ(act("chat.send"), std::string(kCloseSetup));
  // None of the refused sends may have queued a request for the workspace.
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    p.configuration_open = false;
    EXPECT_TRUE(p.take_requests().empty());
  });
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    p.composer->update(cx.app(), [](input::TextInput& t, glaze::Context<input::TextInput>& tcx) { t.set_text("hi", tcx); });
    (void)p.take_requests();
  });
  // The key does not send by itself: it checks the text and asks the workspace to send the
  // composer.
  EXPECT_EQ(act("chat.send"), std::nullopt);
  auto requests = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.take_requests(); });
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, ChatPanelRequestCode::send_composer);
  update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { p.connection_namespace = unbound; });

  // Search: the field takes the query and its label, the workspace is told.
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.search_query = "trip"; });
  EXPECT_EQ(act("chat.search"), std::nullopt);
  // If no request was queued, show_chat stands in for the code. It differs from the expected
  // search_started, so the test fails cleanly instead of reading the back of an empty list.
  auto [text, label, open, code] = update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    const auto& field = p.rail_input->read(cx.app());
    auto requests = p.take_requests();
    return std::tuple{std::string(field.text()),
                      field.semantic_identity() ? field.semantic_identity()->label : std::optional<std::string>(),
                      p.thread_search_open, requests.empty() ? ChatPanelRequestCode::show_chat : requests.back().code};
  });
  EXPECT_EQ(text, "trip");
  EXPECT_TRUE(open);
  EXPECT_EQ(code, ChatPanelRequestCode::search_started);
  (void)label;  // the label is kept once the field has a semantic identity

  // Without a selection the key asks for a session; with an ordinary new thread selected it says
  // that this kind cannot be reconnected.
  EXPECT_EQ(act("chat.reconnect"), "Select an Vey session to reconnect.");
  EXPECT_EQ(act("chat.rail.new-thread"), std::nullopt);
  EXPECT_EQ(act("chat.reconnect"), "Only an Vey session can be reconnected.");
}

TEST_F(ChatActions, AttachingASourceStartsOneConversationWithIt) {
  auto attach = [&](SelectedChatSource source) {
    return update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return attach_source(p, source, cx); });
  };
  SelectedChatSource title_only;
  // A title alone is not enough to attach; the source needs something to read.
  title_only.title = "Page";
  EXPECT_EQ(attach(title_only).error(), "No readable source is available for this view.");
  SelectedChatSource source;
  source.title = "Page";
  source.source_identifier = "file:///notes.txt";
  // One byte over the limit, while the accepted attach below uses exactly the limit.
  source.content = std::string(kMaxSourceContentBytes + 1, 'x');
  EXPECT_EQ(attach(source).error(), "The selected source is too large for Chat.");
  // The content is short again, so that the vision flag is the sole reason left for a refusal.
  source.is_vision = true;
  source.content = "text";
  EXPECT_EQ(attach(source).error(), "This build cannot attach an authenticated local OCR source yet. The source and draft are retained.");
  source.is_vision = false;
  source.content = std::string(kMaxSourceContentBytes, 'x');
  auto thread = attach(source);
  ASSERT_TRUE(thread.has_value()) << thread.error();
  // A count of one also shows that the three refused attaches before it started no conversation.
  auto [count, attached] = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    const Conversation* c = p.selected_conversation();
    return std::pair(p.store.conversations.size(), c && c->source ? c->source->source_identifier : std::string());
  });
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(attached, "file:///notes.txt");
  EXPECT_EQ(thread->key, update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return *p.store.selected; }));
  // Cleared again through the same replacement.
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return replace_selected_source(p, std::nullopt, cx); }),
            std::nullopt);
  EXPECT_FALSE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.selected_conversation()->source.has_value(); }));
  // A turn running in any conversation, the selected one or not, or the account's reload, holds
  // the attach back, and no conversation is started for it.
  struct Busy {
    const char* what;
    std::function<void(ChatPanel&)> set, clear;
  };
  // A null pointer or an empty turn is enough for these maps, because the presence of an entry is
  // what holds the attach back. The name elsewhere belongs to no stored conversation.
  const std::vector<Busy> busy{
      {"reply in another conversation", [](ChatPanel& p) { p.reply_streams["elsewhere"] = nullptr; },
       [](ChatPanel& p) { p.reply_streams.clear(); }},
      {"dispatch in another conversation", [](ChatPanel& p) { p.pending_dispatches["elsewhere"] = nullptr; },
       [](ChatPanel& p) { p.pending_dispatches.clear(); }},
      {"Vey dispatch", [](ChatPanel& p) { p.pending_agent_dispatches["elsewhere"] = nullptr; },
       [](ChatPanel& p) { p.pending_agent_dispatches.clear(); }},
      {"Vey turn", [](ChatPanel& p) { p.agent_turns["elsewhere"] = {}; }, [](ChatPanel& p) { p.agent_turns.clear(); }},
      {"group turn", [](ChatPanel& p) { p.group_busy = true; }, [](ChatPanel& p) { p.group_busy = false; }},
      {"account reload", [](ChatPanel& p) { p.reconciling = true; }, [](ChatPanel& p) { p.reconciling = false; }},
  };
  for (const auto& b : busy) {
    // The same source was accepted above, so a refusal comes from the state set here. Each state
    // is cleared before the next, so that no case hides behind another.
    update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { b.set(p); });
    auto refused = attach(source);
    ASSERT_FALSE(refused.has_value()) << b.what;
    EXPECT_EQ(refused.error(), "Wait for Chat storage and the active connection before attaching a source.") << b.what;
    EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.conversations.size(); }), 1u) << b.what;
    update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { b.clear(p); });
  }
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.closing = true; });
  EXPECT_EQ(attach(source).error(), "Wait for Chat storage and the active connection before attaching a source.");
}

// Global because the session takes a plain function pointer, which cannot capture a test's
// variables. The test that uses it clears it first.
std::vector<std::string> sent_frames;
int record_frame(void*, const char* frame) {
  sent_frames.emplace_back(frame);
  return 1;
}

// The refusals come first, and each step removes one obstacle: the shape of the argument, the
// pending flag, the namespace, the session, the transcript, and last an entry that is already
// decided. Only then does a valid decision go through, and it must be sent once.
TEST_F(ChatActions, AReplDecisionIsRecordedSavedThenSentOnce) {
  const std::string space = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.connection_namespace; });
  // Calls the resolver directly, because the text key for the same decision is refused for lack of
  // consent.
  auto resolve = [&](std::string argument) {
    return update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return resolve_repl_proposal(p, argument, cx); });
  };
  auto approval = [&](std::string name, std::string entry, bool approved) {
    return "{\"namespace\":\"" + name + "\",\"entry_id\":\"" + entry + "\",\"approved\":" + (approved ? "true" : "false") + "}";
  };
  EXPECT_EQ(resolve("[1,2,3]"), "The REPL proposal target is invalid.");
  EXPECT_EQ(resolve(approval(space, "e2", true)), "There is no current native REPL command proposal for this account.");
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.repl_proposal_pending = true; });
  EXPECT_EQ(resolve(approval("other", "e2", true)), "There is no current native REPL command proposal for this account.");
  EXPECT_EQ(resolve(approval(space, "e2", true)), "The native REPL is stopped.");
  // Only its address is used, as a session that is not null; record_frame ignores that argument.
  int session_token = 0;
  update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
    p.repl = std::make_unique<platform::chat::ReplSession>();
    p.repl->handle.send = &record_frame;
    p.repl->handle.session = &session_token;
  });
  EXPECT_EQ(resolve(approval(space, "e2", true)), "The REPL transcript is missing.");
  update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
    // An approval without a value means undecided. Entry e1 was already approved and can no longer
    // be resolved, which leaves e2 as the current proposal.
    auto& transcript = p.store.repl[p.connection_namespace];
    transcript.entries.push_back({"e1", jux::tolv_records::ProposeEvent{"ls", "list"}, true});
    transcript.entries.push_back({"e2", jux::tolv_records::ProposeEvent{"rm x", "clean"}, std::nullopt});
  });
  EXPECT_EQ(resolve(approval(space, "e1", true)), "This command proposal is no longer current.");
  sent_frames.clear();
  EXPECT_EQ(resolve(approval(space, "e2", false)), std::nullopt);
  // The frame follows the save and so does not appear at once. The loop runs queued work and
  // sleeps a millisecond per round, up to 2000 rounds, so a lost frame fails the test instead of
  // hanging it.
  for (int i = 0; i < 2000 && sent_frames.empty(); ++i) {
    platform->dispatcher()->run_until_parked();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(sent_frames.size(), 1u);
  EXPECT_NE(sent_frames[0].find("\"reject\""), std::string::npos) << sent_frames[0];
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.repl.at(p.connection_namespace).entries[1].approval; }),
            std::optional<bool>(false));
  // The same entry again: the pending flag is gone.
  EXPECT_EQ(resolve(approval(space, "e2", true)), "There is no current native REPL command proposal for this account.");
  EXPECT_EQ(sent_frames.size(), 1u);
  // Stop while the REPL is open sends the interrupt frame; with no session it says so.
  (void)update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.take_requests(); });
  EXPECT_EQ(act("chat.repl"), std::nullopt);  // a live session: the REPL becomes the open thread
  auto [open, requests] = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return std::pair(p.repl_open, p.take_requests()); });
  EXPECT_TRUE(open);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, ChatPanelRequestCode::show_chat);
  // Unlike the decision, the interrupt waits for no save, so its frame is expected as soon as the
  // key returns.
  EXPECT_EQ(act("chat.stop"), std::nullopt);
  ASSERT_EQ(sent_frames.size(), 2u);
  EXPECT_NE(sent_frames[1].find("\"interrupt\""), std::string::npos) << sent_frames[1];
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.repl->handle.session = nullptr; });  // not a real library
  EXPECT_EQ(act("chat.repl.stop"), std::nullopt);
  EXPECT_FALSE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.repl_open || p.repl != nullptr; }));
  // The panel shows the REPL but has no session left. Stop still counts as handled, and its
  // sentence appears in the status instead of the result.
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.repl_open = true; });
  EXPECT_EQ(act("chat.stop"), std::nullopt);
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }), "The native REPL is stopped.");
  // Stopping the REPL leaves it busy for a while; the wait lets that work finish before the
  // fixture is torn down.
  for (int i = 0; i < 2000 && update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.repl_busy; }); ++i) {
    platform->dispatcher()->run_until_parked();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.repl_busy; }));
}

TEST_F(ChatActions, AvatarsAreDrawnOnceAtATimeAndTheLeastRecentGoesFirst) {
  // Shared with the drawer, which the panel keeps and may run on another thread: hence the shared
  // ownership and the lock around the list.
  auto drawn = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
    p.avatar_drawer = [drawn, mutex](std::string_view key) -> std::expected<AvatarImage, std::string> {
      std::lock_guard lock(*mutex);
      drawn->emplace_back(key);
      if (key == "broken") return std::unexpected(std::string("no drawing"));
      return std::make_shared<glaze::RenderImage>(std::vector<glaze::ImageFrame>{}, 1.0f);
    };
  });
  // Looking up a missing picture also starts its drawing, unless another is pending, so the answer
  // is false at first and true once the drawing has settled.
  auto ask = [&](const std::string& key) {
    return update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return avatar_for(p, key, cx).has_value(); });
  };
  // Runs queued work until no drawing is pending, and gives up with false after 1000 rounds.
  auto settle = [&] {
    for (int i = 0; i < 1000; ++i) {
      platform->dispatcher()->run_until_parked();
      if (!update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.avatars.pending.has_value(); })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  // The panel started its first avatar when it was made: the default persona's, before any draw.
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.avatars.pending; }),
            std::optional<std::string>("Bexa"));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(ask("k0"));
  EXPECT_FALSE(ask("k1"));  // one drawing at a time: not started
  ASSERT_TRUE(settle());
  EXPECT_TRUE(ask("k0"));
  // Together with Bexa, 66 keys now compete for 64 places: k63 pushes out Bexa and k64 pushes out
  // k0, which leaves k1 to k64.
  for (int i = 1; i <= 64; ++i) {
    ask("k" + std::to_string(i));
    ASSERT_TRUE(settle());
  }
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.avatars.size(); }), 64u);
  // k0 was the least recently looked up: gone, and drawn again when asked.
  EXPECT_FALSE(ask("k0"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(ask("k0"));
  EXPECT_FALSE(ask("broken"));
  ASSERT_TRUE(settle());
  // The second request must not start a drawing, so nothing may be pending right after it.
  EXPECT_FALSE(ask("broken"));
  EXPECT_FALSE(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.avatars.pending.has_value(); }))
      << "a failed drawing is kept and not retried";
  std::lock_guard lock(*mutex);
  // Twice for k0: once at first and once after it was pushed out. A count of one for k1 shows that
  // its early request, made while k0 was being drawn, was dropped and not queued.
  EXPECT_EQ(std::count(drawn->begin(), drawn->end(), "k0"), 2);
  EXPECT_EQ(std::count(drawn->begin(), drawn->end(), "broken"), 1);
  EXPECT_EQ(std::count(drawn->begin(), drawn->end(), "k1"), 1);
}

}  // namespace chat_actions_test
}  // namespace
}  // namespace halvo::ui::chat
