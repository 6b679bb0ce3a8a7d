/*
 * Runs the chat panel's actions from text keys and answers with nothing on success or a sentence
 * that says why not. handle_action offers a key first to prefixed, for keys that carry an
 * argument, and then compares it with the fixed keys. Changes are made to the panel and its store
 * on the main thread, then saved and announced with a notify. REPL work that can block goes to the
 * background executor and comes back through a weak panel handle; repl_generation tells a
 * returning decision whether its session is still the current one.
 */
#include "ui/chat/chat_actions.h"

#include <algorithm>
#include <limits>

#include "domain/chat/group_conversation.h"
#include "domain/validators/unicode_text.h"
#include "foundation/json/value.h"
#include "foundation/uuid/uuid.h"
#include "glaze/app/app.h"
#include "glaze/app/task.h"
#include "glaze/window/window.h"
#include "ui/chat/vey_session.h"
#include "ui/chat/configuration_files.h"
#include "ui/chat/group_turns.h"
#include "ui/chat/hosted_catalogue.h"
#include "ui/chat/native_session.h"
#include "ui/chat/thread_rail.h"

namespace halvo::ui::chat {
namespace {

using PanelContext = glaze::Context<ChatPanel>;

// A Vey connection takes precedence: while vey_connection is set, a halvo_gateway provider does
// not count as the account connection.
bool account_connection(const ChatPanel& panel) {
  return !panel.vey_connection && panel.provider && panel.provider->provider == ProviderKind::halvo_gateway;
}

// Forgets both the open group and the one remembered for this connection. The REPL is only hidden:
// its session in panel.repl is not touched and goes on running.
void close_owner_screens(ChatPanel& panel) {
  panel.selected_group.reset();
  panel.repl_open = false;
  panel.store.group_selection.erase(panel.connection_namespace);
}

// The text of the panel's field, or empty without one.
std::string rail_text(ChatPanel& panel, PanelContext& cx) {
  if (!panel.rail_input) return {};
  return std::string(panel.rail_input->read(cx.app()).text());
}

// The rail has one field for searching, naming a new group and renaming one. Text and label change
// in the same update, so assistive technology does not meet one purpose's text under another's
// label.
void set_rail_input(ChatPanel& panel, PanelContext& cx, std::string_view text, std::string label) {
  if (!panel.rail_input) return;
  panel.rail_input->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
    field.set_text(text, fcx);
    field.set_semantic_label(std::move(label), fcx);
  });
}

// Strips ASCII white space only: " \tTeam \n" gives "Team", text of nothing but spaces gives an
// empty string, and a no-break space stays.
std::string trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The pointer leads into panel.hosted_threads, so it holds only until that list changes;
// create_group copies the thread at once.
const CloudThread* hosted_thread(const ChatPanel& panel, std::string_view id) {
  for (const auto& thread : panel.hosted_threads)
    if (thread.id == id) return &thread;
  return nullptr;
}

// The agent setup route: [namespace, conversation key or null]; none when malformed.
std::optional<std::pair<std::string, std::optional<std::string>>> setup_route(std::string_view argument) {
  auto parsed = json::parse(argument);
  // ["acct", null] passes and means that no conversation is selected; ["acct"] or a number in
  // either place does not.
  if (!parsed || !parsed->is_array() || parsed->as_array().size() != 2) return std::nullopt;
  const auto& items = parsed->as_array();
  if (!items[0].is_string() || !(items[1].is_string() || items[1].is_null())) return std::nullopt;
  std::optional<std::string> key;
  if (items[1].is_string()) key = items[1].as_string();
  return std::pair(items[0].as_string(), std::move(key));
}

// One decision with the account and transcript entry it was made for, so that
// resolve_repl_proposal can compare both with the current state before it records anything.
struct ReplApproval {
  std::string connection_namespace;
  std::string entry_id;
  bool approved = false;
};

// {"namespace", "entry_id", "approved"} (other members ignored), or the array of the three.
std::optional<ReplApproval> repl_approval(std::string_view argument) {
  auto parsed = json::parse(argument);
  if (!parsed) return std::nullopt;
  const json::Value *name = nullptr, *entry = nullptr, *approved = nullptr;
  // Both forms fill the same three pointers, which lead into `parsed` and so must be read before
  // it goes. ["acct", "e1", true] and an object with those three members give the same result.
  if (parsed->is_array()) {
    const auto& items = parsed->as_array();
    if (items.size() != 3) return std::nullopt;
    name = &items[0], entry = &items[1], approved = &items[2];
  } else if (parsed->is_object()) {
    for (const auto& member : parsed->as_object()) {
      const std::string& key = member.key;
      const json::Value** slot = key == "namespace" ? &name : key == "entry_id" ? &entry : key == "approved" ? &approved : nullptr;
      if (slot) *slot = &member.value;
    }
  }
  // A missing member left its pointer null, so presence is tested before type.
  if (!name || !entry || !approved || !name->is_string() || !entry->is_string() || !approved->is_bool())
    return std::nullopt;
  return ReplApproval{name->as_string(), entry->as_string(), approved->as_bool()};
}

// Builds the group from the rail field's text and the picked candidates. The store is changed only
// after each candidate has been resolved and the whole group validated, so a refusal up to that
// point leaves the saved groups as they were.
std::optional<std::string> create_group(ChatPanel& panel, PanelContext& cx) {
  std::string title = trimmed(rail_text(panel, cx));
  // The candidates are looked up in the hosted lists, which may still be those of an earlier
  // connection; hosted_namespace tells whose they are.
  if (panel.hosted_namespace != panel.connection_namespace || !panel.is_idle() || !panel.saving_enabled)
    return "Refresh the active account's hosted conversations before creating a group.";
  std::size_t saved = 0;
  // The bound is for each account: the map holds the groups of other namespaces too, and these are
  // not counted.
  for (const auto& [id, group] : panel.store.groups)
    if (group.group_namespace == panel.connection_namespace) ++saved;
  if (saved >= kMaxSavedGroups) return "This account already has 50 saved groups.";
  ChatGroup group;
  for (const auto& id : panel.group_candidates) {
    const CloudThread* thread = hosted_thread(panel, id);
    if (!thread) return "A selected hosted conversation is no longer available.";
    // A thread can still be listed while its recipient is missing from the recipients or marked
    // unavailable; both cases are refused.
    bool available = std::any_of(panel.hosted_recipients.begin(), panel.hosted_recipients.end(),
                                 [&](const auto& r) { return r.id == thread->bot_id && r.available; });
    if (!available) return "A selected recipient is unavailable for this account.";
    group.members.push_back(*thread);
  }
  auto id = Uuid::random_v4();
  if (!id) return "A new group could not be made: " + id.error().message;
  group.id = id->to_string();
  group.group_namespace = panel.connection_namespace;
  group.title = title;
  // The check runs on the domain form of the finished group, the last step before it is stored.
  if (auto valid = ::halvo::chat::validate_group(domain_group(group)); !valid) return valid.error().message;
  // The key is copied out first because the group is moved into the map in the next statement.
  std::string key = group.id;
  panel.store.groups.emplace(key, std::move(group));
  // select_group finds the group through the store, so it can only follow the insertion.
  if (auto refused = select_group(panel, key, cx)) return refused;
  panel.group_form_open = false;
  panel.save_conversations();
  cx.notify();
  return std::nullopt;
}

// Handles the keys that carry an argument. An empty result has two meanings that `matched` keeps
// apart: true says the action was carried out, false says the key is none of these and
// handle_action should go on. It starts out true so that each early return counts as handled; only
// the fall through to the end clears it.
std::optional<std::string> prefixed(ChatPanel& panel, std::string_view key, PanelContext& cx, bool& matched) {
  matched = true;
  // For "thread:", the key "thread:acct:12" gives "acct:12". The bare prefix gives an empty
  // string, which still counts as a match and is then refused or looked up like any other
  // argument.
  auto argument = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!key.starts_with(prefix)) return std::nullopt;
    return std::string(key.substr(prefix.size()));
  };
  if (auto approval = argument("repl.resolve:")) {
    // Consent comes only from a gesture on the drawn approve or reject control
    // (`resolve_repl_proposal`): a text key can also arrive from routes, links and plugins.
    if (!repl_approval(*approval)) return "The REPL proposal target is invalid.";
    return std::string(kReplConsentByGesture);
  }
  if (auto id = argument("group.remove.confirm:")) {
    // The confirmation must name the group that is both marked for removal and still selected, so
    // one drawn before the selection changed removes nothing. A group with a turn running is kept
    // as well.
    if (panel.removing_group != *id || panel.selected_group != *id || panel.group_busy)
      return "This group removal confirmation is no longer current.";
    panel.store.groups.erase(*id);
    panel.selected_group.reset();
    panel.store.group_selection.erase(panel.connection_namespace);
    panel.removing_group.reset();
    panel.renaming_group.reset();
    panel.announce_thread();
    panel.save_conversations();
    cx.notify();
    return std::nullopt;
  }
  // Looked up by the whole key rather than by a prefix. The value pairs the conversation's key
  // with the code text, and the text is copied only while that conversation is selected.
  if (auto found = panel.code_blocks.find(std::string(key)); found != panel.code_blocks.end()) {
    if (!panel.store.selected || found->second.first != *panel.store.selected)
      return "This code block belongs to a different conversation.";
    cx->platform().write_to_clipboard(glaze::ClipboardItem::new_string(found->second.second));
    return std::nullopt;
  }
  if (auto id = argument("group.config:")) {
    // A configuration_task of zero means that no configuration operation is running.
    if (panel.configuration_task != 0 || panel.group_busy) return "Finish the current configuration operation first.";
    import_member_setup(panel, cx, *id);
    return std::nullopt;
  }
  if (auto id = argument("group.export:")) {
    if (panel.hosted_namespace != panel.connection_namespace || !hosted_thread(panel, *id))
      return "This hosted conversation is not in the active account.";
    // Saved configurations are keyed by namespace and thread id, so "acct" and "t1" are looked up
    // as "acct:t1". A thread without a saved one is exported with default fields.
    auto found = panel.store.hosted_configurations.find(panel.connection_namespace + ":" + *id);
    ConfigurationFields fields =
        found != panel.store.hosted_configurations.end() ? found->second : ConfigurationFields{};
    request_member_export(panel, cx, *id, fields);
    return std::nullopt;
  }
  if (auto id = argument("group.select:")) return select_group(panel, *id, cx);
  if (auto id = argument("group.member:")) {
    bool listed = std::any_of(panel.hosted_threads.begin(), panel.hosted_threads.end(),
                              [&](const auto& thread) { return thread.id == *id; });
    if (!panel.group_form_open || panel.hosted_namespace != panel.connection_namespace || !listed)
      return "Refresh this account's group candidates first.";
    // Toggles the candidate: erase returns 0 when the id was not picked, and only then is it
    // inserted.
    if (!panel.group_candidates.erase(*id)) panel.group_candidates.insert(*id);
    cx.notify();
    return std::nullopt;
  }
  if (auto conversation = argument("thread:")) {
    auto found = panel.store.conversations.find(*conversation);
    // A conversation of another connection opens to be read (select_thread says so).
    if (found == panel.store.conversations.end()) return "This conversation is not in the active account namespace.";
    select_thread(panel, *conversation);
    cx.notify();
    return std::nullopt;
  }
  if (auto route = argument("chat.agent.setup:")) {
    auto parsed = setup_route(*route);
    if (!parsed) return "This agent setup route is invalid.";
    // The route was made for one connection and one selection and runs only while both are
    // unchanged. A null key in it matches only when no conversation is selected.
    if (parsed->first != panel.connection_namespace || parsed->second != panel.store.selected)
      return "The selected conversation or connection changed. Open its current profile to configure it.";
    // The fixed key has none of the prefixes above, so the nested call goes on to handle_action's
    // own branches.
    return handle_action(panel, "chat.agent.setup", cx);
  }
  matched = false;
  return std::nullopt;
}

}  // namespace

// Records the user's decision in the transcript, saves it, waits in the background until the save
// is flushed, and then sends the frame. An empty result means that the decision was recorded and
// the flush started; a later failure shows in panel.status and stops the REPL.
std::optional<std::string> resolve_repl_proposal(ChatPanel& panel, std::string_view argument, PanelContext& cx) {
  if (panel.closing) return std::string(kChatClosing);
  auto parsed = repl_approval(argument);
  if (!parsed) return "The REPL proposal target is invalid.";
  if (!panel.repl_proposal_pending || parsed->connection_namespace != panel.connection_namespace)
    return "There is no current native REPL command proposal for this account.";
  if (!panel.repl) return "The native REPL is stopped.";
  auto transcript = panel.store.repl.find(panel.connection_namespace);
  if (transcript == panel.store.repl.end()) return "The REPL transcript is missing.";
  ReplEntry* pending = nullptr;
  // Searched from the newest entry back to the first proposal without a decision, which must then
  // be the one named. With e1 decided and e2 and e3 open, only e3 is accepted; a decision on e2 is
  // refused as no longer current.
  for (auto it = transcript->second.entries.rbegin(); it != transcript->second.entries.rend(); ++it)
    if (std::holds_alternative<jux::tolv_records::ProposeEvent>(it->event) && !it->approval) {
      pending = &*it;
      break;
    }
  if (!pending) return "The command proposal is no longer pending.";
  if (pending->id != parsed->entry_id) return "This command proposal is no longer current.";
  // The decision and the cleared flag are set before any waiting starts, so a second gesture on
  // the same proposal is refused at the pending check.
  pending->approval = parsed->approved;
  panel.repl_proposal_pending = false;
  ++panel.chat_revision;
  panel.save_conversations();
  cx.notify();
  if (!panel.persistence_worker) return "Private REPL persistence is unavailable.";
  // The decision is sent only once it is durable; the frame goes out on the main thread, where
  // the session lives, and only to the session it was made for.
  auto worker = panel.persistence_worker;
  // The flush may wait up to kSaveFlushDeadline, which would freeze the panel on the main thread.
  // The job holds its own copy of the worker handle and does not touch the panel.
  auto flushed = cx->background_executor().spawn([worker]() -> std::optional<std::string> {
    auto done = worker->flush(std::chrono::steady_clock::now() + kSaveFlushDeadline);
    if (done) return std::nullopt;
    return done.error().text();
  });
  // Takes the generation and the decision by value, since the panel may have changed or gone by
  // the time the flush returns.
  cx.spawn([flushed = std::move(flushed), generation = panel.repl_generation, approved = parsed->approved](
               glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto rejected = co_await flushed;
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](ChatPanel& p, PanelContext& cx) {
            // stop_native_repl raises the generation, so a decision whose REPL was stopped in the
            // meantime is dropped here and cannot reach a later session.
            if (p.repl_generation != generation) return;
            // `rejected` is the message of a failed flush, not the user's choice; a proposal the
            // user turned down goes out as the op "reject".
            std::optional<std::string> failure = rejected;
            if (!failure) {
              if (!p.repl) {
                failure = "The native REPL is stopped.";
              } else {
                jux::tolv_records::ClientFrame frame;
                frame.op = approved ? "approve" : "reject";
                if (auto sent = platform::chat::admit_repl_frame(p.repl->handle, frame); !sent) failure = sent.error().message;
              }
            }
            if (!failure) return;
            // Set before the stop, whose drained output may later put its own message in its
            // place.
            p.status = *failure;
            stop_native_repl(p, cx);
          });
        });
      })
      .detach();
  return std::nullopt;
}

// Takes the session out of the panel at once and joins it in the background. It can be called
// without a session: then it only resets the flags, saves and notifies.
void stop_native_repl(ChatPanel& panel, PanelContext& cx) {
  // Raised first so that waiting continuations see that their session is over. At the maximum it
  // stays put instead of wrapping round to a number that an old job might hold.
  if (panel.repl_generation != std::numeric_limits<std::uint64_t>::max()) ++panel.repl_generation;
  panel.repl_ready = false;
  panel.repl_interrupting = false;
  panel.repl_proposal_pending = false;
  panel.repl_open = false;
  if (!panel.closing) panel.announce_thread();
  // The panel's pointer is emptied before the join, so from here on each check of panel.repl finds
  // the REPL stopped although its worker may still be finishing.
  auto session = std::exchange(panel.repl, nullptr);
  // A start job still running is abandoned by the new generation: its session is dropped when
  // it returns, and the panel is not left busy waiting for it.
  if (!session) panel.repl_busy = false;
  if (session) {
    // Stopping joins the library's worker: off the main thread. What it still had queued is
    // kept as the transcript's interrupted tail.
    panel.repl_busy = true;
    // A lambda that captured the unique_ptr itself could not be copied; the shared holder keeps it
    // copyable while the session still has one owner.
    auto holder = std::make_shared<std::unique_ptr<platform::chat::ReplSession>>(std::move(session));
    auto job = cx->background_executor().spawn([holder] {
      // Stopping hands back what was still queued, and needs the session alive; only then is the
      // session given up.
      auto drained = platform::chat::stop_repl_session(**holder);
      platform::chat::drop_repl_session(std::move(*holder));
      return drained;
    });
    // The namespace is captured now because the user may change connections during the join, and
    // the drained output belongs to the account it came from.
    cx.spawn([job = std::move(job), captured = panel.connection_namespace](glaze::WeakEntity<ChatPanel> weak,
                                                                           glaze::AsyncApp app) mutable -> glaze::Future<void> {
          auto drained = co_await job;
          (void)app.update([&](glaze::App& a) {
            (void)weak.update(a, [&](ChatPanel& p, PanelContext& cx) {
              // Cleared only once the join is over, so until then the panel counts the REPL as
              // busy.
              p.repl_busy = false;
              // Indexing creates an empty transcript when the account has none, so the drained
              // events have a place to go.
              auto& transcript = p.store.repl[captured];
              if (auto refused = append_drained_repl_events(transcript, std::move(drained.events))) p.status = *refused;
              // Tested after the append, so when both go wrong the overflow message is the one
              // that stays in the status.
              if (drained.overflow) {
                transcript.interrupted = true;
                p.status =
                    "The REPL output exceeded its bounded queue. Its retained prefix was saved and no prior request will "
                    "be replayed.";
              }
              ++p.chat_revision;
              p.save_conversations();
              cx.notify();
            });
          });
        })
        .detach();
  }
  // Saves the state as it is now; the drained tail is not in yet and is saved by the continuation.
  panel.save_conversations();
  cx.notify();
}

namespace {

constexpr std::string_view kWaitForChat = "Wait for Chat storage and the active connection before attaching a source.";

// Storage loaded, the connection settled and no turn running anywhere in the panel: a source
// attached now starts a conversation that a reply of another one cannot race.
bool ready_for_sources(const ChatPanel& panel) {
  return panel.saving_enabled && !panel.closing && panel.provider_valid && panel.provider && !panel.provider_save_pending &&
         !panel.account_change->load() && !panel.turn_running();
}

}  // namespace

// Sets the source of the selected conversation, or removes it when `source` is empty. Without a
// selection a conversation is started first.
std::optional<std::string> replace_selected_source(ChatPanel& panel, std::optional<SelectedChatSource> source,
                                                   PanelContext& cx) {
  if (!ready_for_sources(panel)) return std::string(kWaitForChat);
  // new_conversation reports failure only through panel.status, so the lookup below is what shows
  // whether there is a conversation to work on.
  if (!panel.store.selected) new_conversation(panel, cx);
  auto thread = panel.active_thread();
  if (!thread) return "No active conversation is selected.";
  if (thread->busy) return "Finish or reconnect this conversation before replacing its selected source.";
  Conversation* conversation = panel.store.selected ? panel.conversation_by_id(*panel.store.selected) : nullptr;
  if (!conversation) return "The conversation is missing.";
  conversation->source = std::move(source);
  ++panel.chat_revision;
  panel.save_conversations();
  cx.notify();
  return std::nullopt;
}

// Starts a conversation for the source even when one is selected; the selected one is only
// checked. The checks come before new_conversation so that a source they refuse leaves no empty
// conversation behind.
std::expected<ActiveThread, std::string> attach_source(ChatPanel& panel, SelectedChatSource source, PanelContext& cx) {
  auto blank = [](std::string_view text) { return unicode_text::trim(text).empty(); };
  // An identifier is required, but content and metadata can stand in for each other: empty content
  // with the metadata "page 3" passes, while both blank is refused.
  if (blank(source.source_identifier) || (blank(source.content) && blank(source.metadata)))
    return std::unexpected("No readable source is available for this view.");
  if (auto refused = check_selected_source(source)) return std::unexpected(std::move(*refused));
  if (!ready_for_sources(panel)) return std::unexpected(std::string(kWaitForChat));
  if (panel.store.selected) {
    auto thread = panel.active_thread();
    if (!thread) return std::unexpected("The selected conversation belongs to another account or is missing.");
    if (thread->busy) return std::unexpected("Finish or reconnect this conversation before attaching a source.");
    if (thread->key != *panel.store.selected) return std::unexpected("The conversation is missing.");
  }
  new_conversation(panel, cx);
  // Works on the selection, which new_conversation has just moved to the conversation it made.
  if (auto refused = replace_selected_source(panel, std::move(source), cx)) return std::unexpected(std::move(*refused));
  auto thread = panel.active_thread();
  if (!thread) return std::unexpected("No active conversation is selected.");
  return *thread;
}

// Makes an empty conversation for the current connection and selects it. It returns nothing: a
// failure is written to panel.status, so callers that depend on the result look at the selection
// afterwards.
void new_conversation(ChatPanel& panel, PanelContext& cx) {
  if (panel.closing || !panel.saving_enabled) {
    panel.status = "Recover conversation storage before changing conversations.";
    cx.notify();
    return;
  }
  close_owner_screens(panel);
  auto id = Uuid::random_v4();
  if (!id) {
    panel.status = "A new conversation could not be started: " + id.error().message;
    cx.notify();
    return;
  }
  // The namespace leads the key, as in "acct:" and then the UUID, and is also kept in the record
  // itself.
  std::string key = panel.connection_namespace + ":" + id->to_string();
  Conversation conversation;
  conversation.title = std::string(kNewConversationTitle);
  conversation.conversation_namespace = panel.connection_namespace;
  // Only the account connection starts with a recipient set here; on others the field keeps its
  // default.
  if (account_connection(panel)) conversation.recipient = ChatRecipient::Bexa;
  panel.store.conversations.emplace(key, SharedRecord<Conversation>(std::move(conversation)));
  panel.store.selected = key;
  // Only the notice about another connection's conversation is outdated by the new selection;
  // other notices stay.
  if (panel.notice == kOtherConnectionOpened) panel.notice.reset();
  panel.save_conversations();
  panel.announce_thread(true);
  cx.notify();
}

// Opens a saved group and closes the forms and screens that would compete with it. `id` must not
// refer into panel.renaming_group or panel.removing_group, because both are reset before it is
// last read.
std::optional<std::string> select_group(ChatPanel& panel, const std::string& id, PanelContext& cx) {
  auto found = panel.store.groups.find(id);
  // The map holds the groups of all accounts, so finding the id is not enough; the namespace has
  // to match too.
  if (found == panel.store.groups.end() || found->second.group_namespace != panel.connection_namespace)
    return "This group belongs to another account.";
  panel.selected_group = id;
  panel.configuration_open = false;
  panel.renaming_group.reset();
  panel.removing_group.reset();
  panel.recipient_chooser_open = false;
  panel.group_form_open = false;
  // Remembered for each connection in the store, so it is saved along with it; close_owner_screens
  // erases it again.
  panel.store.group_selection[panel.connection_namespace] = id;
  panel.repl_open = false;
  panel.announce_thread();
  panel.compact_shown.reset();
  panel.request(ChatPanelRequest{ChatPanelRequestCode::show_chat, std::nullopt, std::nullopt});
  panel.save_conversations();
  cx.notify();
  return std::nullopt;
}

// Changes the recipient by starting a new conversation, so the one selected before keeps its own
// recipient and history.
std::optional<std::string> choose_recipient(ChatPanel& panel, ChatRecipient persona, PanelContext& cx) {
  if (!account_connection(panel) || !panel.is_idle())
    return "Finish the current operation and choose the Halvo account connection before changing recipient.";
  new_conversation(panel, cx);
  if (!panel.store.selected) return "No conversation is selected.";
  auto found = panel.store.conversations.find(*panel.store.selected);
  if (found == panel.store.conversations.end()) return "The conversation is missing.";
  auto& conversation = found->second.edit();
  std::string name(recipient_name(persona));
  conversation.configuration.name = name;
  // The seed is the name in lower case, so "Bexa" would give "bexa". The character goes through
  // unsigned char because tolower is undefined for negative values.
  std::string seed = name;
  std::transform(seed.begin(), seed.end(), seed.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  conversation.configuration.avatarSeed = seed;
  conversation.recipient = persona;
  panel.selected_group.reset();
  panel.recipient_chooser_open = false;
  panel.save_conversations();
  cx.notify();
  return std::nullopt;
}

// `window` may be null; only the search action uses it, to move the focus. An empty result says
// that the action was accepted, while some failures show only in panel.status.
std::optional<std::string> handle_action(ChatPanel& panel, std::string_view key, PanelContext& cx,
                                         glaze::Window* window) {
  if (panel.closing) return std::string(kChatClosing);
  bool matched = false;
  auto refusal = prefixed(panel, key, cx, matched);
  if (matched) return refusal;
  // Returns an empty refusal so that a branch can end with it. Branches that return it leave
  // without the notify at the end; those that only call it go on to that notify.
  auto request = [&](ChatPanelRequestCode code) {
    panel.request(ChatPanelRequest{code, std::nullopt, std::nullopt});
    return std::optional<std::string>();
  };
  if (key == "chat.recipients") {
    panel.recipient_chooser_open = true;
    panel.group_form_open = false;
    panel.actions_menu_open = false;
    panel.configuration_open = false;
    panel.compact_shown.reset();
    request(ChatPanelRequestCode::show_chat);
  } else if (key == "chat.recipient.bexa") {
    return choose_recipient(panel, ChatRecipient::Bexa, cx);
  } else if (key == "chat.recipient.pivra") {
    return choose_recipient(panel, ChatRecipient::Pivra, cx);
  } else if (key == "chat.groups.new") {
    panel.recipient_chooser_open = false;
    panel.group_form_open = true;
    panel.actions_menu_open = false;
    // Picks left from an earlier form are dropped, so a group holds only members chosen in this
    // one.
    panel.group_candidates.clear();
    panel.compact_shown.reset();
    set_rail_input(panel, cx, "New group", "Group name");
    request(ChatPanelRequestCode::show_chat);
  } else if (key == "chat.groups.create") {
    return create_group(panel, cx);
  } else if (key == "chat.group.rename") {
    if (!panel.selected_group) return "No group is selected.";
    auto found = panel.store.groups.find(*panel.selected_group);
    // A group missing from the store gives an empty text here; saving the name then looks the
    // group up again and refuses.
    set_rail_input(panel, cx, found != panel.store.groups.end() ? found->second.title : std::string(), "Group name");
    panel.renaming_group = panel.selected_group;
  } else if (key == "chat.group.rename.save") {
    // Refused when no rename was started or when another group was selected since, so the typed
    // name cannot land on the wrong group.
    if (!panel.renaming_group || panel.renaming_group != panel.selected_group) return "The rename target changed.";
    std::string title = trimmed(rail_text(panel, cx));
    // Counted in Unicode scalars, not bytes: eighty "é" count as 80 although they take 160 bytes
    // in UTF-8.
    if (title.empty() || unicode_text::scalar_count(title) > ::halvo::chat::kMaxGroupTitleCharacters)
      return "Enter a group name of at most 80 characters.";
    if (!panel.selected_group) return "No group is selected.";
    auto found = panel.store.groups.find(*panel.selected_group);
    if (found == panel.store.groups.end() || found->second.group_namespace != panel.connection_namespace)
      return "This group belongs to another account.";
    found->second.title = title;
    panel.renaming_group.reset();
    panel.announce_thread();
    panel.save_conversations();
  } else if (key == "chat.group.check" || key == "chat.group.pending") {
    if (!panel.selected_group) return "No group is selected.";
    auto found = panel.store.groups.find(*panel.selected_group);
    if (found == panel.store.groups.end() || found->second.messages.empty())
      return key == "chat.group.check" ? "The group has no message to check." : "The group has no pending message.";
    // Both keys start a turn on the group's last message and differ only in the mode.
    return start_group_turn(panel, found->first, found->second.messages.back().id,
                            key == "chat.group.check" ? GroupTurnMode::check : GroupTurnMode::send, cx);
  } else if (key == "chat.groups.refresh") {
    return refresh_hosted_catalogue(panel, cx);
  } else if (key == "chat.repl") {
    return open_native_repl(panel, cx);
  } else if (key == "chat.repl.stop") {
    stop_native_repl(panel, cx);
  } else if (key == "chat.search") {
    // Puts the current query back, since the field may have held a group name in the meantime.
    set_rail_input(panel, cx, panel.search_query, "Search conversations");
    panel.thread_search_open = true;
    panel.actions_menu_open = false;
    request(ChatPanelRequestCode::search_started);
    if (window && panel.rail_input) window->focus(panel.rail_input->read(cx.app()).focus_handle().id());
  } else if (key == "chat.send") {
    if (!panel.composer) return "The composer is not mounted.";
    std::string text(panel.composer->read(cx.app()).text());
    // Only the text is checked here; the sending itself is left to whoever serves the panel's
    // request.
    if (auto blocked = panel.compact_send_blocker(text)) return blocked;
    return request(ChatPanelRequestCode::send_composer);
  } else if (key == "chat.reconnect") {
    auto thread = panel.active_thread();
    if (!thread) return "Select an Vey session to reconnect.";
    if (thread->busy || panel.closing || panel.account_change->load())
      return "Finish the current Chat operation before reconnecting.";
    const Conversation* selected = panel.selected_conversation();
    if (!selected || !selected->vey) return "Only an Vey session can be reconnected.";
    // Reconnecting needs a session id and a snapshot that has not ended; without them the saved
    // submission is left alone.
    if (!selected->vey->snapshot.session_id || selected->vey->snapshot.ended)
      return "No live server session is known. The exact unconfirmed submission remains saved and will not be resent.";
    send_vey_turn(panel, std::nullopt, true, cx);
  } else if (key == "chat.group.remove") {
    // Only marks the group. It is erased by "group.remove.confirm:" with the same id; with no
    // group selected the mark is cleared.
    panel.removing_group = panel.selected_group;
  } else if (key == "chat.owner.close") {
    panel.recipient_chooser_open = false;
    panel.group_form_open = false;
    close_owner_screens(panel);
    panel.renaming_group.reset();
    panel.removing_group.reset();
    panel.announce_thread();
    panel.save_conversations();
  } else if (key == "chat.rail.new-thread") {
    new_conversation(panel, cx);
  } else if (key == "chat.connection.return") {
    (void)return_to_connection(panel);
  } else if (key == "chat.actions") {
    panel.actions_menu_open = !panel.actions_menu_open;
  } else if (key == "chat.agent.setup") {
    // Opens the setup and never closes it, unlike "chat.composer.setup", which toggles it. Without
    // an active conversation the user is sent to Settings with a notice.
    if (panel.active_thread()) {
      panel.configuration_open = true;
    } else {
      panel.notice =
          "No conversation setup is selected. Open or start a conversation to configure its agent; connection setup is "
          "available in Settings.";
      request(ChatPanelRequestCode::open_chat_settings);
    }
    panel.actions_menu_open = false;
  } else if (key == "chat.composer.setup") {
    if (panel.selected_group || panel.repl_open)
      return "Configure hosted members in the group creator; the native REPL uses the verified account model.";
    if (panel.dictation_running) return "Stop dictation before changing conversation setup.";
    panel.configuration_open = !panel.configuration_open;
  } else if (key == "chat.sidecar") {
    return request(ChatPanelRequestCode::toggle_sidecar);
  } else if (key == "chat.back-to-source") {
    return request(ChatPanelRequestCode::back_to_source);
  } else if (key == "chat.threads") {
    return request(ChatPanelRequestCode::toggle_rail);
  } else if (key == "workspace.size.toggle") {
    return request(ChatPanelRequestCode::toggle_size);
  } else if (key == "chat.settings") {
    return request(ChatPanelRequestCode::open_chat_settings);
  } else if (key == "chat.account") {
    // A namespace beginning with "unbound." has no account yet; any other is refused, as is a
    // connection that is not the account's.
    if (!account_connection(panel) || !panel.connection_namespace.starts_with("unbound."))
      return "This Chat connection already has an account.";
    return request(ChatPanelRequestCode::open_account_settings);
  } else if (key == "chat.stop") {
    // One key stops whatever is in front: with the REPL open its running command is interrupted,
    // otherwise the Vey turn is stopped on a Vey connection and the plain reply on any other.
    if (!panel.repl_open && panel.vey_connection) {
      stop_vey_turn(panel, cx);
    } else if (!panel.repl_open) {
      panel.stop_reply(cx);
    } else if (!panel.repl_interrupting) {
      if (!panel.repl) {
        panel.status = "The native REPL is stopped.";
      } else {
        // The interrupt frame waits for no save; the frame lock is held only while it is admitted.
        panel.repl_interrupting = true;
        jux::tolv_records::ClientFrame frame;
        frame.op = "interrupt";
        auto sent = platform::chat::admit_repl_frame(panel.repl->handle, frame);
        panel.repl_interrupting = false;
        // A session that does not take the interrupt is stopped altogether, with the reason put in
        // the status first.
        if (!sent) {
          panel.status = sent.error().message;
          stop_native_repl(panel, cx);
        }
      }
    }
  } else {
    // Returns without a notify, as an unknown key has changed nothing.
    return std::string(kActionUnavailable);
  }
  // Reached by the branches that did not return on their own, so their changes are drawn.
  cx.notify();
  return std::nullopt;
}

}  // namespace halvo::ui::chat
