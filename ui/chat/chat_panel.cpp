/*
 * Builds the chat panel from the loaded store, decides which thread is open and whether Chat is
 * busy, and carries saves and connection changes through to their end. Background work comes in
 * two halves: a job that holds its own copies and never a panel pointer, and a finishing step that
 * changes the panel. `connection_namespace` ties the parts together, since a conversation or group
 * counts as open only when its own namespace equals it. Changes for the workspace are queued in
 * `events_` until `take_events`, while save failures end up in `status`.
 */
#include "ui/chat/chat_panel.h"

#include <algorithm>
#include <limits>

#include "domain/state/domain_state.h"

namespace halvo::ui::chat {
namespace {

// An empty slot counts as not ready, so callers need no check of their own. With a wait of 0 ms
// this is a plain poll; a longer wait blocks the calling thread up to that long.
template <class T>
bool ready(std::optional<std::shared_future<T>>& task, std::chrono::milliseconds wait) {
  return task && task->wait_for(wait) == std::future_status::ready;
}


}  // namespace

ChatPanel ChatPanel::create(std::string state_directory, const EnvironmentLookup& environment) {
  ChatPanel made;
  ChatPanel* panel = &made;
  StoreLoad load = load_conversation_store(state_directory, environment);
  panel->state_directory = std::move(state_directory);
  panel->store = std::move(load.archive);
  panel->private_store = std::move(load.private_store);
  panel->persistence_worker = std::move(load.worker);
  // Follows from the worker alone: without one, `save_conversations` still raises the revision but
  // hands nothing over.
  panel->saving_enabled = panel->persistence_worker != nullptr;
  panel->provider_valid = load.provider.has_value();
  panel->provider = std::move(load.provider);
  panel->connection_namespace = std::move(load.connection.connection_namespace);
  panel->vey_connection = std::move(load.connection.invitation);
  panel->status = std::move(load.status);
  // Needs both the store and `connection_namespace` in place, because it compares the selected
  // conversation's namespace with the connection's.
  panel->select_for_connection(false);
  if (auto found = panel->store.group_selection.find(panel->connection_namespace);
      found != panel->store.group_selection.end())
    panel->selected_group = found->second;
  // Comes after the selection is settled, so the copy handed to the worker already holds it. The
  // flush wait this may start holds the worker and not `panel`, which is why `made` can still be
  // moved out afterwards.
  if (load.restore_changed) panel->save_conversations();
  return made;
}

ChatPanel::~ChatPanel() = default;

// The account's reload (`reconciling`) is not tested here: it runs only under the account-change
// guard Settings holds until the reload ends, and that guard already makes Chat busy and refuses
// every send.
bool ChatPanel::is_idle() const { return !account_change->load() && !request_busy(); }

// An existing `repl` session counts as busy even while `repl_busy` is false, so providers cannot
// be changed until the session is gone. The account-change flag is left to `is_idle`.
bool ChatPanel::request_busy() const {
  return closing || provider_save_pending || !pending_dispatches.empty() || !reply_streams.empty() ||
         !pending_agent_dispatches.empty() || !agent_turns.empty() || group_busy || repl_busy || repl;
}

// Narrower than `request_busy`: closing, a provider save and the REPL do not count as a turn,
// while the account's reload does.
bool ChatPanel::turn_running() const {
  return reconciling || group_busy || !pending_dispatches.empty() || !reply_streams.empty() ||
         !pending_agent_dispatches.empty() || !agent_turns.empty();
}

// The first match wins: an open REPL, then the selected group, then the selected conversation. A
// selected group that is gone or belongs to another connection falls through to the conversation.
// Keys stay distinct by prefix: on connection "a" the REPL is "repl:a", group "7" is "group:7",
// and a conversation uses its bare store key.
std::optional<ActiveThread> ChatPanel::active_thread() const {
  if (repl_open) return ActiveThread{"repl:" + connection_namespace, std::string(kReplThreadTitle), !repl_ready, false};
  if (selected_group) {
    auto found = store.groups.find(*selected_group);
    if (found != store.groups.end() && found->second.group_namespace == connection_namespace) {
      const ChatGroup& group = found->second;
      // Only the newest message is judged, so an older delivery that needed a check stops raising
      // attention once another message follows. The empty test must come first, as `back()` on an
      // empty list is undefined.
      bool attention = !group.messages.empty() &&
                       std::any_of(group.messages.back().deliveries.begin(), group.messages.back().deliveries.end(),
                                   [](const GroupDelivery& d) { return d.state == GroupDeliveryState::NeedsCheck; });
      return ActiveThread{"group:" + group.id, group.title, group_busy, attention};
    }
  }
  if (const Conversation* conversation = selected_conversation()) {
    // `selected` holds a value here, because `selected_conversation` returns null without one.
    const std::string& key = *store.selected;
    bool busy = pending_dispatches.contains(key) || reply_streams.contains(key) ||
                pending_agent_dispatches.contains(key) || agent_turns.contains(key);
    bool attention = conversation->receipt && conversation->receipt->delivery == SubmissionDelivery::unconfirmed;
    return ActiveThread{key, conversation->title, busy, attention};
  }
  return std::nullopt;
}

const Conversation* ChatPanel::shown_conversation() const {
  if (!store.selected) return nullptr;
  auto found = store.conversations.find(*store.selected);
  if (found == store.conversations.end()) return nullptr;
  return &*found->second;
}

const Conversation* ChatPanel::selected_conversation() const {
  const Conversation* shown = shown_conversation();
  return shown && shown->conversation_namespace == connection_namespace ? shown : nullptr;
}

Conversation* ChatPanel::selected_conversation() {
  // The cast picks the const overload, which does the namespace check; without it this method
  // would call itself without end. `edit()` is reached only once the conversation is known to
  // exist.
  if (!static_cast<const ChatPanel*>(this)->selected_conversation()) return nullptr;
  return &store.conversations.find(*store.selected)->second.edit();
}

// Does not look at the namespace, so it also finds conversations of other connections, unlike
// `selected_conversation`. An unknown id gives null.
Conversation* ChatPanel::conversation_by_id(std::string_view id) {
  auto found = store.conversations.find(std::string(id));
  return found == store.conversations.end() ? nullptr : &found->second.edit();
}

bool switch_entry_namespace(retained::ConversationsState& state, const std::string& now) {
  if (state.namespace_name == now) return false;
  // Copied, because the name is moved into `part` below and is still needed afterwards to find the
  // draft parked under it.
  const std::string before = state.namespace_name;
  auto kept = state.entry_drafts_by_namespace.find(now);
  // An unsent message the user was told is retained (a refused send, then a provider set up or
  // an account reconciled) comes along to a connection that has no draft of its own, instead of
  // waiting under a connection that may never come back; it is bound to no conversation.
  const bool carry = !state.entry_draft.text.empty() &&
                     (kept == state.entry_drafts_by_namespace.end() || kept->second.text.empty());
  ConversationsPart part;
  part.entry_draft = std::move(state.entry_draft);
  part.namespace_name = std::move(state.namespace_name);
  part.entry_drafts_by_namespace = std::move(state.entry_drafts_by_namespace);
  state::switch_namespace(part, now);
  if (carry) {
    // Relies on the switch having parked the unsent draft under `before`; `carry` is true only
    // when that draft had text.
    auto left = part.entry_drafts_by_namespace.find(before);
    part.entry_draft = std::move(left->second);
    part.entry_drafts_by_namespace.erase(left);
  }
  // The selection stays the chat panel's: it opens the conversation it remembers for the
  // connection now in use (`apply_chat_connection`), and `fill_retained` records that one.
  state.entry_draft = std::move(part.entry_draft);
  state.namespace_name = std::move(part.namespace_name);
  state.entry_drafts_by_namespace = std::move(part.entry_drafts_by_namespace);
  return true;
}

namespace {

// The order decides: a running or pending turn hides an error still stored on the conversation,
// and an error hides an earlier finished answer. A stream entry without a handle reports turn 0. A
// conversation whose last message is not the assistant's, with nothing running and no error, gets
// the default state.
LoadState reply_progress(const ChatPanel& panel, const std::string& key, const Conversation& conversation) {
  if (auto running = panel.reply_streams.find(key); running != panel.reply_streams.end())
    return LoadState::loading(running->second ? running->second->turn : 0);
  if (panel.pending_dispatches.contains(key)) return LoadState::loading(0);
  if (conversation.error) return LoadState::failed(*conversation.error);
  if (!conversation.messages.empty() && conversation.messages.back().role == ChatRole::assistant) return LoadState::ready();
  return LoadState{};
}

}  // namespace

void ChatPanel::fill_retained(retained::ConversationsState& state) const {
  // The namespace is the entry draft's owner and moves only with it (switch_entry_namespace).
  state.selected_conversation = store.selected;
  state.panel = configuration_open ? retained::ConversationsView::model_setup : retained::ConversationsView::transcript;
  // Indexing creates the entry if it is absent, so the loop below fills it in for a conversation
  // selected for the first time. The `contains` test keeps a stale selection from adding an entry
  // with no conversation behind it.
  if (store.selected && store.conversations.contains(*store.selected)) (void)state.conversations[*store.selected];
  for (auto& [key, kept] : state.conversations) {
    auto found = store.conversations.find(key);
    // An entry whose conversation is not in the store keeps what it had; it is neither refreshed
    // nor removed.
    if (found == store.conversations.end()) continue;
    const Conversation& conversation = *found->second;
    kept.title = conversation.title;
    kept.reply = reply_progress(*this, key, conversation);
    kept.retrieval = conversation.source ? LoadState::ready() : LoadState{};
    // Emptied first, since the same state is filled again on later captures and the source would
    // otherwise pile up.
    kept.selected_context.clear();
    if (conversation.source) kept.selected_context.push_back(conversation.source->source_identifier);
  }
}

void ChatPanel::take_retained(const retained::ConversationsState& state) {
  // Both tests run before anything is changed, so a selection that does not fit leaves the panel,
  // including its setup view, as it was.
  if (!state.selected_conversation || state.namespace_name != connection_namespace) return;
  auto found = store.conversations.find(*state.selected_conversation);
  if (found == store.conversations.end() || found->second->conversation_namespace != connection_namespace) return;
  store.selected = found->first;
  store.selected_by_namespace[connection_namespace] = found->first;
  configuration_open = state.panel == retained::ConversationsView::model_setup;
}

void ChatPanel::announce_thread(bool started) {
  if (auto thread = active_thread()) events_.push_back(ThreadChanged{thread->key, thread->title, started});
}

void ChatPanel::report_save_failure(std::string text) { status = std::string(kSaveFailedPrefix) + text; }

// `failures` is compared with the count already reported, so one failure is not shown twice: with
// 2 taken and 3 seen the text is shown and 3 remembered, and a further call at 3 does nothing.
// Several failures between two calls show only the last text. The worker must exist when this is
// called.
void ChatPanel::take_worker_rejections() {
  auto seen = persistence_worker->status();
  if (seen.failures <= rejections_taken_) return;
  rejections_taken_ = seen.failures;
  if (seen.last_failure) report_save_failure(seen.last_failure->text());
}

void ChatPanel::save_conversations() {
  // Raised even with saving disabled, because the transcript follows this number. It stops at the
  // maximum instead of wrapping to 0.
  if (chat_revision != std::numeric_limits<std::uint64_t>::max()) ++chat_revision;
  if (!saving_enabled) return;
  if (persistence_worker) {
    auto submitted = persistence_worker->submit(store);
    if (!submitted)
      report_save_failure(submitted.error().text());
    else
      take_worker_rejections();
  }
  // Raised before the watch is requested, so a new watch records this save, and a watch already
  // running is seen to be behind when it ends.
  if (save_generation != std::numeric_limits<std::uint64_t>::max()) ++save_generation;
  watch_conversation_save();
}

// At most one flush wait runs at a time; saves made meanwhile are picked up by `poll_save_watcher`
// through the generation.
void ChatPanel::watch_conversation_save() {
  if (save_watcher_ || !persistence_worker) return;
  watched_generation_ = save_generation;
  // The captured shared pointer keeps the worker alive for the whole flush. The future is shared
  // because the hook and the panel both hold it. Releasing the last copy of a `std::async` future
  // blocks until its function returns, so dropping the panel during a flush can wait for it.
  save_watcher_ = std::async(std::launch::async, [worker = persistence_worker]() -> std::optional<std::string> {
                   auto flushed = worker->flush(std::chrono::steady_clock::now() + kSaveFlushDeadline);
                   if (flushed) return std::nullopt;
                   return flushed.error().text();
                 }).share();
  if (on_save_watch_) on_save_watch_(*save_watcher_);
}

void ChatPanel::set_save_watch_hook(SaveWatchHook hook) {
  on_save_watch_ = std::move(hook);
  // `create` can start a flush wait before a hook can be installed; that wait is handed over here
  // so its end is not missed.
  if (on_save_watch_ && save_watcher_) on_save_watch_(*save_watcher_);
}

bool ChatPanel::poll_save_watcher(std::chrono::milliseconds wait) {
  if (!ready(save_watcher_, wait)) return false;
  auto failure = save_watcher_->get();
  // Must be emptied before the next line but one, since `watch_conversation_save` returns at once
  // while a watcher is held.
  save_watcher_.reset();
  if (failure) report_save_failure(std::move(*failure));
  // If the wait began at generation 3 and two more saves raised it to 5, one new wait covers both.
  // With equal numbers nothing is outstanding and no wait starts.
  if (save_generation != watched_generation_) watch_conversation_save();
  return true;
}

std::expected<std::string, std::string> save_provider_profile(std::string_view state_directory,
                                                              const ChatPrivateStore& store,
                                                              const ProviderProfile& profile) {
  // Resolved before anything is written, so the namespace handed back at the end belongs to the
  // profile that was stored.
  auto connection_namespace = HALVO_TRY(resolve_account_connection(state_directory, profile));
  if (auto refused = validate_provider_profile(profile)) return std::unexpected(std::move(*refused));
  if (auto refused = verify_private_directory(store)) return std::unexpected(std::move(*refused));
  auto encoded = encode_provider_profile(profile);
  if (!encoded) return std::unexpected(std::move(encoded.error().message));
  // Written with the same store, and so the same byte limit, that reads it back at start.
  auto put = store.credentials->put(kProviderEntry, *encoded);
  if (!put) return std::unexpected(std::move(put.error().message));
  if (auto refused = verify_private_directory(store)) return std::unexpected(std::move(*refused));
  return connection_namespace;
}

std::expected<ProviderSaveJob, std::string> ChatPanel::apply_provider_settings(const ProviderProfile& profile) {
  std::optional<std::string> refused = validate_provider_profile(profile);
  if (!refused && !is_idle()) refused = std::string(kFinishBeforeProviders);
  if (!refused && !private_store) refused = std::string(kProviderStorageUnavailable);
  if (refused) {
    status = *refused;
    return std::unexpected(std::move(*refused));
  }
  // Set before the job is handed out, so no send or second save can start in between. Only
  // `finish_provider_save` clears it, so the caller must bring the outcome back even when the save
  // failed.
  provider_save_pending = true;
  return ProviderSaveJob([directory = state_directory, store = private_store, profile] {
    return ProviderSaveOutcome{profile, save_provider_profile(directory, *store, profile)};
  });
}

void ChatPanel::finish_provider_save(ProviderSaveOutcome outcome) {
  provider_save_pending = false;
  if (!outcome.connection_namespace) {
    status = std::string(kProviderNotSaved) + outcome.connection_namespace.error();
    return;
  }
  // Reached only after a successful save; on failure the previous provider and connection stay in
  // use.
  provider = std::move(outcome.profile);
  provider_valid = true;
  // Passing no invitation ends a connection that was bound to one.
  apply_chat_connection(std::move(*outcome.connection_namespace), std::nullopt);
  if (!closing) status.reset();
}

std::expected<InvitationSummary, std::string> save_chat_invitation(std::string_view state_directory,
                                                                   std::string_view invitation_text) {
  auto secrets = PrivateCredentialStore::open(secrets_directory(state_directory));
  if (!secrets) return std::unexpected(std::move(secrets.error().message));
  auto put = (*secrets)->put(kInvitationEntry, invitation_text);
  if (!put) return std::unexpected(std::move(put.error().message));
  auto back = (*secrets)->get(kInvitationEntry);
  if (!back) return std::unexpected(std::move(back.error().message));
  // A failed read was returned above; here an empty result means the entry is absent, which is
  // refused just like differing text.
  if (!*back || (*back)->view() != invitation_text) return std::unexpected(std::string(kInvitationUnverified));
  return load_invitation_summary(state_directory);
}

std::expected<InvitationSaveJob, std::string> ChatPanel::bind_invitation(SecretBytes invitation_text) {
  // Claimed before the job exists and carried inside it, so dropping the job unrun also releases
  // the account change.
  auto change = begin_account_change();
  if (!change) return std::unexpected(std::move(change.error()));
  // The invitation carries its token: it stays in wiped memory on its way to the store.
  return InvitationSaveJob{std::move(*change), [directory = state_directory, text = std::move(invitation_text)] {
                             return InvitationSaveOutcome{save_chat_invitation(directory, text.view())};
                           }};
}

void ChatPanel::finish_invitation_save(InvitationSaveOutcome outcome, settings_account::AccountChangeGuard change) {
  if (outcome.invitation) {
    status.reset();
    // Worked out in its own statement, because the next call moves the invitation away and C++
    // does not fix the order in which arguments are evaluated.
    std::string invitation_ns = invitation_namespace(*outcome.invitation);
    apply_chat_connection(std::move(invitation_ns), std::move(*outcome.invitation));
  } else {
    status = std::move(outcome.invitation.error());
  }
  // Bound or not, the account change ends with the binding.
  change = settings_account::AccountChangeGuard(nullptr);
}

void ChatPanel::apply_chat_connection(std::string new_namespace, std::optional<InvitationSummary> invitation) {
  auto before = active_thread();
  bool changed = new_namespace != connection_namespace;
  // The open conversation is remembered under the connection it belongs to, so coming back
  // to that connection opens it again.
  if (selected_in_connection()) store.selected_by_namespace[connection_namespace] = *store.selected;
  const auto selected_before = store.selected;
  connection_namespace = std::move(new_namespace);
  vey_connection = std::move(invitation);
  hosted_threads.clear();
  hosted_recipients.clear();
  hosted_namespace.clear();
  select_for_connection(true);
  if (notice == kOtherConnectionOpened && !selected_in_connection()) notice.reset();
  selected_group.reset();
  if (auto found = store.group_selection.find(connection_namespace); found != store.group_selection.end())
    selected_group = found->second;
  // Queued ahead of any ThreadChanged, so the workspace learns of the new connection before the
  // thread that belongs to it.
  if (changed) events_.push_back(NamespaceChanged{connection_namespace});
  auto after = active_thread();
  // A thread is announced when its key or title differs from before. If no thread is open after
  // the switch, nothing is announced and only the namespace event tells of the change.
  if (after && (!before || before->key != after->key || before->title != after->title)) announce_thread();
  if (changed || store.selected != selected_before) save_conversations();
}

void ChatPanel::select_for_connection(bool switched) {
  // A conversation of another connection can never be sent to: keeping it selected would
  // refuse every Enter. The connection's own last conversation takes its place, or none, and
  // the next message then starts a new conversation. At start a selection of this connection
  // stays; a switch opens the conversation remembered for the connection it switched to.
  if (!switched && (!store.selected || selected_in_connection())) return;
  // The remembered key is taken without looking it up; if its conversation is gone,
  // `selected_conversation` simply reports none. Without a remembered key, a selection that
  // already fits the connection is kept.
  if (auto found = store.selected_by_namespace.find(connection_namespace); found != store.selected_by_namespace.end())
    store.selected = found->second;
  else if (store.selected && !selected_in_connection())
    store.selected.reset();
}

}  // namespace halvo::ui::chat
