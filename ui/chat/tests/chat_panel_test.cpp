/*
 * Drives a ChatPanel built on a fresh temporary directory by writing its public fields directly
 * and then checking what it reports: the open thread, whether it is idle, its status line, queued
 * events and the files on disk. Provider and invitation changes run in three steps, which the
 * tests perform by hand: a call that starts the change and returns a job, the job itself, and a
 * finish call that takes the job's result back into the panel. Guard flags are held between the
 * first step and the last. Two groups of tests need no panel and work on plain values: the system
 * prompt and the switching of entry drafts between namespaces.
 */
#include "ui/chat/chat_panel.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "ui/chat/system_prompt.h"

namespace halvo::ui::chat {
namespace {
namespace chat_panel_test {

namespace fs = std::filesystem;

// Handed to the panel in place of a real environment lookup, so variables set on the machine
// running the tests cannot change a result.
std::optional<std::string> no_environment(std::string_view) { return std::nullopt; }

// A file that cannot be opened reads as an empty string, so a failed write shows up as a content
// mismatch in the caller rather than as an error here.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A profile that apply_provider_settings accepts when the panel is idle. Tests compare against a
// second call, so it must return equal values each time.
ProviderProfile compatible_profile() {
  return {ProviderKind::open_ai_compatible, "https://api.example.com/v1", "m", "provider-key", true, false, ""};
}

// Looks at the events without consuming them, so one batch from take_events can be asked about
// several types. T has to be exactly one of the variant's alternatives, or std::holds_alternative
// does not compile.
template <class T>
bool holds(const std::vector<ChatPanelEvent>& events) {
  return std::any_of(events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<T>(e); });
}

class Panel : public ::testing::Test {
 protected:
  void SetUp() override { panel = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), no_environment)); }
  // Declared before the panel because members are destroyed in reverse order: the panel goes
  // first, while its directory still exists.
  testing::TempDir dir;
  std::unique_ptr<ChatPanel> panel;
};

TEST_F(Panel, OpenThreadFollowsTheNamespace) {
  EXPECT_EQ(panel->active_thread(), std::nullopt);
  panel->announce_thread();
  // With no open thread, announcing queues nothing, not even an event with an empty key.
  EXPECT_TRUE(panel->take_events().empty());

  panel->connection_namespace = "halvo.n";
  ChatGroup group{"g", "halvo.other", "G", {{"a", "A", "x"}, {"b", "B", "y"}}, {}, ""};
  // Both deliveries start as Completed so that the group's attention flag is off at first;
  // changing one of them later is then the only cause of the flag turning on.
  GroupMessage message{"m", "t", {{.member_id = "a", .state = GroupDeliveryState::Completed}, {.member_id = "b", .state = GroupDeliveryState::Completed}}};
  group.messages.push_back(message);
  panel->store.groups["g"] = group;
  panel->selected_group = "g";
  Conversation foreign{.title = "F", .conversation_namespace = "halvo.other"};
  panel->store.conversations["f"] = foreign;
  panel->store.selected = "f";
  // A conversation of another connection, opened to be read, is shown but never reported as
  // the open thread or the selected conversation (the compact chat and the send check judge
  // those); a stale group of another namespace never is either.
  EXPECT_EQ(panel->active_thread(), std::nullopt);
  EXPECT_EQ(panel->selected_conversation(), nullptr);
  // Comparing addresses shows that the panel hands out the stored conversation itself and not an
  // equal copy.
  EXPECT_EQ(panel->shown_conversation(), &*panel->store.conversations["f"]);
  EXPECT_TRUE(panel->reading_other_connection());

  // Moving the group into the panel's namespace is enough to make it the open thread. Its key is
  // the id with a prefix, so group "g" is reported as "group:g", while a conversation is reported
  // under its bare id.
  panel->store.groups["g"].group_namespace = "halvo.n";
  EXPECT_EQ(panel->active_thread(), (ActiveThread{"group:g", "G", false, false}));
  // One delivery in the last message that needs a check raises attention for the whole group,
  // although the other delivery is completed.
  panel->store.groups["g"].messages.back().deliveries[1].state = GroupDeliveryState::NeedsCheck;
  EXPECT_TRUE(panel->active_thread()->attention);

  // The group selection is dropped first so that the selected conversation is what active_thread
  // has left to report.
  panel->selected_group.reset();
  panel->store.conversations["f"].edit().conversation_namespace = "halvo.n";
  panel->store.conversations["f"].edit().receipt = SubmissionReceipt{.delivery = SubmissionDelivery::unconfirmed};
  // The presence of the key is what counts; the turn stored under it is default-constructed.
  panel->agent_turns["f"] = {};
  EXPECT_EQ(panel->active_thread(), (ActiveThread{"f", "F", true, true}));

  // Conversation "f" is still selected and eligible here, so the result shows that an open REPL
  // takes precedence over it. The REPL's key is built from the namespace, not from an id.
  panel->repl_open = true;
  EXPECT_EQ(panel->active_thread(), (ActiveThread{"repl:halvo.n", "Native consent REPL", true, false}));
  panel->announce_thread();
  auto events = panel->take_events();
  // Exactly one event: the earlier announcement had no thread to report, and none of the field
  // writes in between queued anything.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ThreadChanged>(events[0]).key, "repl:halvo.n");
}

// Each of the ten markers alone makes the panel busy, and clearing it makes it idle again. The
// account's reload alone does not count: it runs under the account-change guard, which does, and
// while that is held no send passes the send check.
TEST_F(Panel, IdleOnlyWithNothingRunning) {
  EXPECT_TRUE(panel->is_idle());
  // The callback both sets and clears its marker, which lets the loop return the panel to idle
  // before it tries the next one.
  struct Marker {
    const char* what;
    std::function<void(ChatPanel&, bool)> set;
  };
  // Both branches of a conditional expression need matching types here, and clear() returns void,
  // so the assignments are cast to void. For the maps, a key with an empty value is already enough
  // to count as running work.
  const std::vector<Marker> markers{
      {"closing", [](ChatPanel& p, bool on) { p.closing = on; }},
      {"provider save", [](ChatPanel& p, bool on) { p.provider_save_pending = on; }},
      {"account change", [](ChatPanel& p, bool on) { p.account_change->store(on); }},
      {"reply", [](ChatPanel& p, bool on) { on ? void(p.reply_streams["c"] = {}) : p.reply_streams.clear(); }},
      {"dispatch", [](ChatPanel& p, bool on) { on ? void(p.pending_dispatches["c"] = {}) : p.pending_dispatches.clear(); }},
      {"Vey turn", [](ChatPanel& p, bool on) { on ? void(p.agent_turns["c"] = {}) : p.agent_turns.clear(); }},
      {"Vey dispatch",
       [](ChatPanel& p, bool on) { on ? void(p.pending_agent_dispatches["c"] = {}) : p.pending_agent_dispatches.clear(); }},
      {"group", [](ChatPanel& p, bool on) { p.group_busy = on; }},
      {"REPL stop", [](ChatPanel& p, bool on) { p.repl_busy = on; }},
      {"REPL session",
       [](ChatPanel& p, bool on) { on ? void(p.repl = std::make_unique<platform::chat::ReplSession>()) : p.repl.reset(); }},
  };
  for (const auto& marker : markers) {
    marker.set(*panel, true);
    EXPECT_FALSE(panel->is_idle()) << marker.what;
    marker.set(*panel, false);
    EXPECT_TRUE(panel->is_idle()) << marker.what;
  }
  // Left on while the guard is set below, so the two idle checks differ only in the guard.
  panel->reconciling = true;
  EXPECT_TRUE(panel->is_idle());
  panel->account_change->store(true);  // the guard the reload runs under
  EXPECT_FALSE(panel->is_idle());
  EXPECT_EQ(panel->compact_send_blocker("hello"), std::string(kFinishConnectionSetup));
}

// Ten saves in quick succession do not need ten confirmations: the watcher started by the first
// save covers an early generation, and one more covers the latest.
TEST_F(Panel, BurstOfSavesIsConfirmedByTwoFlushes) {
  for (int i = 0; i < 10; ++i) {
    panel->store.conversations["c"].edit().title = "T" + std::to_string(i);
    panel->save_conversations();
  }
  // The two counters do not run in step: after ten saves the revision reads 11 and the generation
  // 10, so a value of one must not be compared with the other.
  EXPECT_EQ(panel->chat_revision, 11u);
  EXPECT_EQ(panel->save_generation, 10u);
  ASSERT_TRUE(panel->poll_save_watcher(std::chrono::seconds(6)));
  // The generation moved past the first watcher's, so a second one confirms the newest save.
  ASSERT_TRUE(panel->poll_save_watcher(std::chrono::seconds(6)));
  // A false result here means that no watcher is left to wait for, and the unset status that no
  // save reported a failure.
  EXPECT_FALSE(panel->poll_save_watcher());
  EXPECT_EQ(panel->status, std::nullopt);
  // Decoding the file and comparing it with the whole store proves that the newest state reached
  // the disk, with the title "T9" and not one from earlier in the burst.
  EXPECT_EQ(decode_archive(read_file(dir / "Chat/conversations.json")).value(), panel->store);
}

TEST_F(Panel, StoppedWorkerRefusesSaves) {
  // The five seconds are a deadline for the worker to finish, not a pause. The worker must be down
  // before the save, or the save would be accepted.
  ASSERT_FALSE(panel->persistence_worker->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  panel->save_conversations();
  // rfind with position 0 can match only at the start, so a result of 0 means the status begins
  // with the prefix. The reason follows later in the same text.
  EXPECT_EQ(panel->status.value().rfind(std::string(kSaveFailedPrefix), 0), 0u);
  EXPECT_NE(panel->status->find("The persistence worker is closing."), std::string::npos);
}

TEST_F(Panel, ProviderSaveWritesThroughTheCredentialStore) {
  // Set beforehand so that the test can see a successful provider save drop the Vey connection.
  panel->vey_connection = InvitationSummary{"i", "n", "https://e"};
  panel->store.conversations["c"] = Conversation{.title = "C", .conversation_namespace = "compatible." + sha256_hex("https://api.example.com\nanonymous")};
  // Only the remembered selection is filled in; store.selected stays unset. It becomes "c" below
  // because finishing the save switches the namespace and brings back that namespace's selection.
  panel->store.selected_by_namespace[panel->store.conversations["c"]->conversation_namespace] = "c";
  auto save = panel->apply_provider_settings(compatible_profile());
  ASSERT_TRUE(save);
  // The pending flag is raised by apply_provider_settings itself, before the returned job has run,
  // so the panel already counts as busy. finish_provider_save lowers it.
  EXPECT_TRUE(panel->provider_save_pending);
  EXPECT_FALSE(panel->is_idle());
  panel->finish_provider_save((*save)());
  EXPECT_FALSE(panel->provider_save_pending);
  EXPECT_EQ(panel->status, std::nullopt);
  EXPECT_EQ(panel->provider.value(), compatible_profile());
  EXPECT_EQ(panel->vey_connection, std::nullopt);
  EXPECT_EQ(panel->connection_namespace, "compatible." + sha256_hex("https://api.example.com\nanonymous"));
  EXPECT_EQ(panel->store.selected, "c");
  auto events = panel->take_events();
  EXPECT_TRUE(holds<NamespaceChanged>(events));
  EXPECT_TRUE(holds<ThreadChanged>(events));
  std::string stored = read_file(dir / "Chat/provider.json");
  EXPECT_EQ(stored, encode_provider_profile(compatible_profile()).value());
  // The struct keyword is needed because a function named stat exists in the same scope and hides
  // the type name.
  struct stat status {};
  ASSERT_EQ(::stat((dir / "Chat/provider.json").c_str(), &status), 0);
  // The mask removes the file type bits from the mode. What remains, 0600, is read and write for
  // the owner and nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // The saved profile is what the next start reads.
  auto next = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), no_environment));
  EXPECT_EQ(next->provider.value(), compatible_profile());
  EXPECT_TRUE(next->provider_valid);
}

TEST_F(Panel, ProviderSaveRefusals) {
  auto profile = compatible_profile();
  profile.provider = ProviderKind::halvo_computer;
  profile.base_url = "halvo-computer://local";
  // One character over the bound; the same command with 4096 characters gets past this check
  // further down and is stopped by the credential key instead.
  profile.computer_command = std::string(4097, 'c');
  EXPECT_EQ(panel->apply_provider_settings(profile).error(), std::string(kComputerCommandTooLong));
  // A refusal is given twice, as the returned error and as the panel's status, and it leaves the
  // pending flag down because no job was started.
  EXPECT_EQ(panel->status, std::string(kComputerCommandTooLong));
  EXPECT_FALSE(panel->provider_save_pending);

  profile.computer_command = std::string(4096, 'c');
  profile.credential_key = "../secrets/key";
  EXPECT_FALSE(panel->apply_provider_settings(profile));
  EXPECT_EQ(panel->status, std::string(kUnsafeCredentialKey));

  // The profile offered here is acceptable in itself; the running reply alone causes the refusal.
  // It has to be cleared afterwards, or the last case would fail for this reason and never reach
  // the store.
  panel->reply_streams["c"] = {};
  EXPECT_FALSE(panel->apply_provider_settings(compatible_profile()));
  EXPECT_EQ(panel->status, std::string(kFinishBeforeProviders));
  EXPECT_FALSE(panel->provider_save_pending);
  panel->reply_streams.clear();

  // Within the command bound, escaped control characters can still take the encoded profile
  // past what the credential store keeps: the store's put refuses it and nothing is written.
  profile.credential_key = "computer-key";
  profile.computer_command = std::string(4096, '\x01');
  auto save = panel->apply_provider_settings(profile);
  // Starting succeeds, since the panel's own checks pass. The failure arises when the job runs and
  // reaches the status through finish_provider_save.
  ASSERT_TRUE(save);
  panel->finish_provider_save((*save)());
  EXPECT_EQ(panel->status, std::string(kProviderNotSaved) + "The credential exceeds its storage limit.");
  EXPECT_FALSE(fs::exists(dir / "Chat/provider.json"));
  // The panel adopts a new profile only when the save has succeeded, so it still holds the
  // default.
  EXPECT_EQ(panel->provider.value(), default_provider_profile());
}

TEST_F(Panel, InvitationBinding) {
  const std::string invitation =
      R"({"version":1,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Dev","endpoint":"https://vey.example/","token":"tok"})";
  // Wraps the text in a new SecretBytes for every attempt, so no attempt depends on what an
  // earlier one did with its buffer.
  const auto bind = [&](std::string_view text) { return panel->bind_invitation(SecretBytes(text)); };
  panel->account_change->store(true);
  EXPECT_EQ(bind(invitation).error(), std::string(kAccountChangeRunning));
  panel->account_change->store(false);
  // Running work and a running account change are refused with different messages, so the account
  // guard has to be released before this case.
  panel->group_busy = true;
  EXPECT_EQ(bind(invitation).error(), std::string(kFinishBeforeAccount));
  panel->group_busy = false;

  auto started = bind(invitation);
  ASSERT_TRUE(started);
  // bind_invitation takes the guard and the pending change carries it until
  // finish_invitation_save, which is why a second invitation is refused in between.
  EXPECT_TRUE(panel->account_change->load());
  EXPECT_EQ(bind(invitation).error(), std::string(kAccountChangeRunning));
  panel->finish_invitation_save(started->save(), std::move(started->change));
  EXPECT_FALSE(panel->account_change->load());
  ASSERT_TRUE(panel->vey_connection.has_value());
  // The id is lowercased and the endpoint loses its trailing slash before hashing, so spellings
  // that differ only in these respects lead to the same namespace. The token does not enter into
  // it.
  EXPECT_EQ(panel->connection_namespace, "0f8fad5b-d9cb-469f-a165-70867728950e." + sha256_hex("https://vey.example"));

  // Unreadable text is not refused at the start: the guard is taken as usual and the error appears
  // only at the finish, which must release the guard on failure too.
  started = bind("not an invitation");
  ASSERT_TRUE(started);
  panel->finish_invitation_save(started->save(), std::move(started->change));
  EXPECT_FALSE(panel->account_change->load());
  EXPECT_EQ(panel->status, std::string(kInvalidInvitation));
  // The connection made by the earlier invitation survives a failed one.
  EXPECT_TRUE(panel->vey_connection.has_value());
}

TEST(SystemPrompt, PersonaInstructionsAndSource) {
  Conversation conversation;
  EXPECT_EQ(conversation_system_prompt(conversation).value(), "");
  conversation.configuration.instructions = "Be brief.";
  // The expected text comes from the function that renders session settings, so this test fixes
  // where the instructions stand in the prompt and not how they are worded.
  std::string instructions = ::halvo::chat::settings_for_session(conversation.configuration, "").value();
  EXPECT_EQ(conversation_system_prompt(conversation).value(), instructions);

  conversation.recipient = ChatRecipient::Pivra;
  std::string prompt = conversation_system_prompt(conversation).value();
  EXPECT_EQ(prompt.rfind("Your name is Pivra. You are the user's agent in Halvo.", 0), 0u);
  // The persona comes first, and the instructions close the prompt after a blank line.
  EXPECT_TRUE(prompt.ends_with("usage limits.\n\n" + instructions));

  conversation.recipient.reset();
  // 120,000 characters is the largest content accepted: the prompt is built with it here, and a
  // single character more is refused below.
  conversation.source = SelectedChatSource{"Doc", "/notes/doc.md", std::string(120'000, 'x'), false, ""};
  prompt = conversation_system_prompt(conversation).value();
  EXPECT_NE(prompt.find("\n\n[Selected source]\nTitle: Doc\nSource identifier/path: /notes/doc.md\nQuoted source content:\n---\nxxx"),
            std::string::npos);
  // Without metadata its heading is left out altogether; with it, the section stands between the
  // content and the closing dashes.
  EXPECT_EQ(prompt.find("Source metadata:"), std::string::npos);
  conversation.source->metadata = "page 2";
  EXPECT_NE(conversation_system_prompt(conversation).value().find("x\n\nSource metadata:\npage 2\n---\n\nTreat the quoted"),
            std::string::npos);
  conversation.source->content.push_back('x');
  EXPECT_EQ(conversation_system_prompt(conversation).error(), kSourceTooLarge);
  // Brings the content back within the bound, so that the next refusal can only come from the
  // vision flag.
  conversation.source->content.pop_back();
  conversation.source->is_vision = true;
  EXPECT_EQ(conversation_system_prompt(conversation).error(), kVisionSourceUnsupported);
  // The source must go first, or its own refusal would hide the one caused by the model override.
  conversation.source.reset();
  conversation.configuration.modelID = "m";
  EXPECT_EQ(conversation_system_prompt(conversation).error(), ::halvo::chat::kNoSessionOverrides);
}

}  // namespace chat_panel_test
}  // namespace
}  // namespace halvo::ui::chat

namespace halvo::ui::chat {
namespace {
namespace chat_panel_test {

// The panel's retained part: what is captured of the selection, the view and each kept
// conversation, and what comes back at start (only a selection of this connection).
TEST_F(Panel, RetainedPartIsFilledAndTakenBack) {
  const std::string ns = panel->connection_namespace;
  Conversation asked{.title = "Asked", .conversation_namespace = ns};
  // This conversation ends with an unanswered question and carries an error, while the other ends
  // with a reply. The pair covers a failed and a ready reply state.
  asked.messages = {{ChatRole::user, "q", std::nullopt, {}}};
  asked.error = "The provider refused the request.";
  asked.source = SelectedChatSource{"Plan", "catalogue:plan.md", "text", false, ""};
  Conversation answered{.title = "Answered", .conversation_namespace = ns};
  answered.messages = {{ChatRole::user, "q", std::nullopt, {}}, {ChatRole::assistant, "a", std::nullopt, {}}};
  panel->store.conversations["a"] = asked;
  panel->store.conversations["b"] = answered;
  panel->store.conversations["other"] = Conversation{.title = "Other", .conversation_namespace = "halvo.else"};
  panel->store.selected = "a";
  panel->configuration_open = true;

  retained::ConversationsState captured;
  // Placed there before the capture to show that fill_retained updates an existing entry and keeps
  // its draft, instead of replacing the entry.
  captured.conversations["b"].draft.text = "kept draft";
  panel->fill_retained(captured);
  EXPECT_EQ(captured.selected_conversation, "a");
  EXPECT_EQ(captured.panel, retained::ConversationsView::model_setup);
  // Three conversations are stored but two are captured, because "other" belongs to another
  // namespace.
  ASSERT_EQ(captured.conversations.size(), 2u);
  const auto& a = captured.conversations.at("a");
  EXPECT_EQ(a.title, "Asked");
  EXPECT_EQ(a.reply, LoadState::failed("The provider refused the request."));
  EXPECT_EQ(a.retrieval, LoadState::ready());
  // The source is kept by its identifier alone, not by its content. A conversation without a
  // source keeps a default retrieval state instead of a ready one.
  EXPECT_EQ(a.selected_context, std::vector<std::string>{"catalogue:plan.md"});
  const auto& b = captured.conversations.at("b");
  EXPECT_EQ(b.title, "Answered");
  EXPECT_EQ(b.draft.text, "kept draft");
  EXPECT_EQ(b.reply, LoadState::ready());
  EXPECT_EQ(b.retrieval, LoadState{});
  EXPECT_NE(panel->conversation_by_id("b"), nullptr);
  EXPECT_EQ(panel->conversation_by_id("d"), nullptr);

  struct Case {
    std::optional<std::string> selected;
    std::string kept_namespace;
    std::optional<std::string> selected_after;
  };
  // Only the first case restores a selection. The others fail on a state kept under another
  // namespace, a conversation belonging to another namespace, an id with no conversation, and no
  // selection at all.
  const Case cases[] = {{"b", ns, "b"}, {"b", "halvo.else", std::nullopt}, {"other", ns, std::nullopt},
                        {"gone", ns, std::nullopt}, {std::nullopt, ns, std::nullopt}};
  for (const auto& c : cases) {
    // Cleared on every pass, since a selection restored by the first case would otherwise make the
    // later ones look restored too.
    panel->store.selected.reset();
    panel->configuration_open = false;
    retained::ConversationsState kept;
    kept.selected_conversation = c.selected;
    kept.namespace_name = c.kept_namespace;
    kept.panel = retained::ConversationsView::model_setup;
    panel->take_retained(kept);
    EXPECT_EQ(panel->store.selected, c.selected_after) << c.selected.value_or("none") << " in " << c.kept_namespace;
    // The kept view is model_setup in every case, yet the setup opens again only along with a
    // restored selection.
    EXPECT_EQ(panel->configuration_open, c.selected_after.has_value());
  }
}

// The entry draft: a connection's own kept draft comes back, and an unsent draft the user was
// told is retained moves to a connection that keeps none.
TEST(EntryNamespace, KeptDraftsComeBackAndAnUnsentDraftFollowsToAConnectionWithout) {
  retained::ConversationsState state;
  state.namespace_name = "unbound.gateway.x";
  state.entry_draft.text = "hello";
  // Switching to the present namespace changes nothing and says so by returning false.
  EXPECT_FALSE(switch_entry_namespace(state, "unbound.gateway.x"));
  // A provider set up after the refusal: the draft is in the composer of the new connection.
  EXPECT_TRUE(switch_entry_namespace(state, "compatible.18470"));
  EXPECT_EQ(state.entry_draft.text, "hello");
  // The draft was moved and not copied: nothing stays behind under the old namespace.
  EXPECT_TRUE(state.entry_drafts_by_namespace.empty());
  // A connection with a draft of its own gets it back; the present one waits for its connection.
  state.entry_drafts_by_namespace["compatible.18471"].text = "for 18471";
  EXPECT_TRUE(switch_entry_namespace(state, "compatible.18471"));
  EXPECT_EQ(state.entry_draft.text, "for 18471");
  EXPECT_EQ(state.entry_drafts_by_namespace.at("compatible.18470").text, "hello");
  EXPECT_TRUE(switch_entry_namespace(state, "compatible.18470"));
  EXPECT_EQ(state.entry_draft.text, "hello");
  EXPECT_EQ(state.namespace_name, "compatible.18470");
  // Returning to a namespace takes its entry out of the map, so the present draft lives only in
  // entry_draft and the map holds the drafts of other connections.
  EXPECT_EQ(state.entry_drafts_by_namespace.size(), 1u);
  EXPECT_EQ(state.entry_drafts_by_namespace.at("compatible.18471").text, "for 18471");
  // An emptied draft is kept empty under its namespace; it carries nothing along.
  state.entry_draft.text.clear();
  EXPECT_TRUE(switch_entry_namespace(state, "compatible.18471"));
  // at() throws if the key is absent, so this also checks that the emptied draft has an entry.
  // That entry is what keeps another connection's text from following the user back there.
  EXPECT_EQ(state.entry_drafts_by_namespace.at("compatible.18470").text, "");
  EXPECT_EQ(state.entry_draft.text, "for 18471");
  // An empty present draft going to a connection that keeps none: that connection starts empty.
  state.entry_draft.text.clear();
  EXPECT_TRUE(switch_entry_namespace(state, "compatible.18472"));
  EXPECT_EQ(state.entry_draft.text, "");
  EXPECT_EQ(state.namespace_name, "compatible.18472");
  EXPECT_FALSE(state.entry_drafts_by_namespace.contains("compatible.18472"));
}

}  // namespace chat_panel_test
}  // namespace
}  // namespace halvo::ui::chat
