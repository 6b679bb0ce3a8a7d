// The panel's send pipeline, the watch of running turns and the shutdown, on the main thread.

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "domain/validators/unicode_text.h"
#include "foundation/uuid/uuid.h"
#include "glaze/app/executor.h"
#include "ui/chat/chat_panel_host.h"
#include "ui/chat/panel_tasks.h"
#include "ui/chat/avatar_drawing.h"
#include "ui/chat/group_turns.h"
#include "ui/chat/native_session.h"
#include "ui/chat/system_prompt.h"
#include "ui/chat/vey_session.h"

namespace halvo::ui::chat {
namespace {

namespace pc = platform::chat;
using Delivery = SubmissionDelivery;
using PanelContext = glaze::Context<ChatPanel>;

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so a cut never falls inside a
// multi-byte character. With "aéb" and chars = 2, 'a' and the first byte of 'é' are counted, its
// second byte is skipped, and at 'b' seen is already 2, so the first three bytes are returned.
// Text with no more than chars characters comes back whole.
std::string first_chars(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

}  // namespace

// Recognises the status by its opening words, so changing that sentence where it is set also
// changes what is returned here. Once the transcript has a row the result is empty; a null row
// list counts as no rows.
std::optional<std::string> ChatPanel::composer_error() const {
  if (!status || !status->starts_with("Connect your Halvo account")) return std::nullopt;
  const auto& rows = transcript.rows();
  if (rows && !rows->empty()) return std::nullopt;
  return status;
}

// An empty result means the message may be sent. The checks run in priority order: when several
// conditions hold, the user sees the sentence of the first one. Nothing is changed here, so it can
// be asked at any time, and send_message repeats it before acting.
std::optional<std::string> ChatPanel::compact_send_blocker(std::string_view message) const {
  const ChatPanel& panel = *this;
  const auto refuse = [](std::string_view sentence) { return std::optional<std::string>(std::string(sentence)); };
  // A session that has ended still counts as busy here, as does one with requests left in its
  // list.
  const auto vey_session_busy = [](const VeySnapshot& snapshot) {
    return snapshot.active || snapshot.ended || snapshot.cancellation_requested || snapshot.requires_authorization ||
           !snapshot.requests.empty();
  };
  if (panel.recipient_chooser_open || panel.group_form_open || panel.renaming_group || panel.removing_group)
    return refuse(kFinishEditing);
  if (panel.configuration_open) return refuse(kCloseSetup);
  if (panel.closing) return refuse(kCompactChatClosing);
  if (!panel.saving_enabled) return refuse(kRecoverStorage);
  if (!panel.provider_valid || panel.provider_save_pending || panel.account_change->load())
    return refuse(kFinishConnectionSetup);
  if (auto thread = panel.active_thread(); thread && (thread->busy || thread->attention))
    return refuse(kFinishCurrentResponse);
  if (panel.connection_namespace.starts_with("unbound.")) return refuse(kConnectAccount);
  if (unicode_text::trim(message).empty()) return refuse(kEnterMessage);
  // An open repl or a selected group decides the answer alone: both return before the conversation
  // checks, so the state of a selected conversation does not hold back a message meant for them.
  if (panel.repl_open) return panel.repl_ready ? std::nullopt : refuse(kWaitForRepl);
  if (panel.selected_group) return panel.group_busy ? refuse(kWaitForGroup) : std::nullopt;
  const Conversation* conversation = panel.selected_conversation();
  // Only the presence of a result matters here; its content is dropped in favour of the fixed
  // sentence.
  if (conversation && ::halvo::chat::encode_conversation_settings(conversation->configuration))
    return refuse(kConfigureConversation);
  if (conversation && conversation->vey && vey_session_busy(conversation->vey->snapshot))
    return refuse(kFinishVeySession);
  return std::nullopt;
}

// Text that is blank after trimming is dropped without touching the status; other refusals made
// here go to the status line. A message then takes one of four routes: repl, group, vey session or
// plain reply. For a plain reply this is the first step: the request is prepared in the
// background, stage_turn records and saves it, settle_dispatch takes the result of the dispatch,
// and watch_reply follows the answer.
void ChatPanel::send_message(std::string_view raw, PanelContext& cx) {
  std::string text(unicode_text::trim(raw));
  if (text.empty()) return;
  auto refuse = [&](std::string_view sentence) {
    status = std::string(sentence);
    cx.notify();
  };
  // The composer's own send check comes first, so a hand-off (Diagnose, Sources) is refused
  // with the same sentence as the composer's send control.
  if (auto blocked = compact_send_blocker(text)) return refuse(*blocked);
  if (repl_open) {
    // Checked before the session writes the user's entry, so a refused message leaves no trace.
    if (!repl) return refuse(kReplStopped);
    if (!repl_ready || repl_proposal_pending || closing || !saving_enabled) return refuse(kReplWait);
    // The size is checked after the user's entry is durable, so the transcript shows what was refused.
    return send_repl_message(*this, std::move(text), cx);
  }
  if (selected_group) {
    // A returned sentence means the group refused the message; an empty result means it was taken
    // and nothing more is to be done here.
    if (auto refused = send_group_message(*this, text, cx)) return refuse(*refused);
    return;
  }
  if (closing) return refuse(kChatClosingSentence);
  if (account_change->load()) return refuse(kWaitForAccountChange);
  if (!provider_valid || !provider) return refuse(kSaveValidProvider);
  if (provider_save_pending) return refuse(kWaitForProviderSave);
  if (!saving_enabled) return refuse(kRecoverStorageFirst);

  // The first message without a selection creates its conversation, keyed by namespace, a colon
  // and a random id, so keys of different accounts stay apart. The selection is written twice, as
  // the current one and as the one for this namespace. This happens before the checks below, so a
  // refusal there leaves the new conversation selected.
  if (!store.selected) {
    auto id = Uuid::random_v4();
    if (!id) return refuse(id.error().message);
    std::string key = connection_namespace + ":" + id->to_string();
    Conversation made;
    made.title = first_chars(text, kTitleChars);
    made.conversation_namespace = connection_namespace;
    if (provider->provider == ProviderKind::halvo_gateway && !vey_connection) made.recipient = ChatRecipient::Bexa;
    store.conversations[key] = std::move(made);
    store.selected = key;
    store.selected_by_namespace[connection_namespace] = key;
    announce_thread();
  }
  // The key is copied because the later steps run after this call returns: the reply must reach
  // this conversation even if the user selects another one meanwhile.
  const std::string key = *store.selected;
  if (vey_connection && (pending_agent_dispatches.contains(key) || agent_turns.contains(key)))
    return send_vey_turn(*this, std::nullopt, false, cx);  // refused there: the session is busy
  // One turn per conversation at a time. A turn sits in pending_dispatches until it is handed over
  // and in reply_streams while its reply arrives; the agent maps are the counterparts for vey
  // turns, so all four have to be asked.
  if (pending_dispatches.contains(key) || reply_streams.contains(key) || agent_turns.contains(key) ||
      pending_agent_dispatches.contains(key))
    return refuse(kReplyRunning);
  Conversation* conversation = conversation_by_id(key);
  if (!conversation) return refuse(kConversationMissing);
  if (conversation->conversation_namespace != connection_namespace) return refuse(kOtherAccountConversation);
  // While it is unknown whether the previous message arrived, another one is not sent on top of
  // it.
  if (conversation->receipt && conversation->receipt->delivery == Delivery::unconfirmed)
    return refuse(kDeliveryUnconfirmed);
  if (compact_active) {
    // Counted before the new message is appended. With three user messages in the history the
    // stored number is 3, which is also the zero-based position the new one will have among them.
    auto users = std::count_if(conversation->messages.begin(), conversation->messages.end(),
                               [](const ChatMessage& m) { return m.role == ChatRole::user; });
    compact_shown = CompactShown{connection_namespace, key, static_cast<std::size_t>(users)};
    // The counter stops at its maximum instead of wrapping to zero, so an old generation number
    // never comes round again. The other revision and generation counters here follow the same
    // rule.
    if (compact_generation != std::numeric_limits<std::uint64_t>::max()) ++compact_generation;
  }
  if (vey_connection) return send_vey_turn(*this, VeyPayload{text}, false, cx);
  auto prompt = conversation_system_prompt(*conversation);
  if (!prompt) return refuse(prompt.error());
  auto id = Uuid::random_v4();
  if (!id) return refuse(id.error().message);
  // The gate stands for this one send. Its key is the idempotency key of the request, and its
  // address tells later steps whether they still belong to the current send. Registering it before
  // the background work starts makes a second send refuse while this one is being prepared.
  auto gate = std::make_shared<DispatchGate>(id->to_string());
  pending_dispatches[key] = gate;
  status.reset();

  // The job receives values instead of a reference to the panel, which must only be touched on the
  // main thread and may be gone before the job ends.
  TurnInputs inputs;
  inputs.profile = *provider;
  inputs.send_namespace = connection_namespace;
  inputs.history = conversation->messages;
  inputs.identity = conversation->identity;
  inputs.system_prompt = std::move(*prompt);
  inputs.submitted_text = text;
  inputs.state_directory = state_directory;
  inputs.idempotency_key = gate->key;
  // Lets the preparation ask whether this send is still wanted. The captured pointer keeps the
  // gate alive after it has left pending_dispatches.
  inputs.gate_open = [gate] { return gate_is_open(*gate); };
  auto attachment = sources_attachment(*conversation, sources_owner);
  inputs.check_sources = [attachment] { return check_sources_attachment(attachment); };
  // The attachment used for the preparation travels with the result, so stage_turn can tell
  // whether the conversation's source was changed in the meantime.
  auto job = cx->background_executor().spawn([inputs = std::move(inputs), validated = attachment.attachment] {
    PreparedSend prepared;
    prepared.turn = prepare_turn(inputs);
    prepared.validated_source = validated;
    prepared.submitted_text = inputs.submitted_text;
    return prepared;
  });
  // The panel is held weakly, so waiting for the preparation does not keep it alive. If it is
  // gone, stage_turn does not run and the message is neither recorded nor sent.
  cx.spawn([job = std::move(job), key, gate](glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable
               -> glaze::Future<void> {
        PreparedSend prepared = co_await job;
        with_panel(app, weak, [&](ChatPanel& panel, PanelContext& cx) {
          panel.stage_turn(key, gate, std::move(prepared), cx);
        });
      })
      .detach();
  cx.notify();
}

// Second step of a plain send. All checks that can turn the message away come before the first
// change to the conversation, so a failed preparation leaves no entry in the history. From the
// append onwards a failure is recorded on the receipt through refuse_staged_turn instead.
void ChatPanel::stage_turn(const std::string& key, const std::shared_ptr<DispatchGate>& gate, PreparedSend prepared,
                           PanelContext& cx) {
  auto current = pending_dispatches.find(key);
  // Comparing gates, not just keys, matters: if the user stops a send and starts another in the
  // same conversation, the key is present again but with a different gate, and the late result of
  // the first must not touch the second.
  if (closing || current == pending_dispatches.end() || current->second != gate) {
    gate->drop_orphan();
    return;
  }
  auto finish = [&](std::optional<std::string> sentence) {
    pending_dispatches.erase(key);
    if (sentence) status = std::move(*sentence);
    cx.notify();
  };
  Conversation* conversation = conversation_by_id(key);
  // A request built from one source must not be recorded under another. Without an attachment the
  // comparison is skipped.
  if (prepared.validated_source && (!conversation || conversation->source != prepared.validated_source))
    return finish(std::string(kSourcesChanged));
  if (!prepared.turn) return finish(prepared.turn.error());
  // A closed gate is a stop rather than a failure, so the entry is removed without a sentence.
  if (!gate_is_open(*gate)) return finish(std::nullopt);
  if (!persistence_worker) return finish(std::string(kNoPersistence));
  if (!private_store || !conversation) return finish(std::nullopt);

  SubmissionReceipt receipt;
  receipt.idempotency_key = gate->key;
  const std::string& body = prepared.turn->request.body;
  receipt.exact_payload.assign(body.begin(), body.end());
  // Taken before the append: with four messages in the history it stores 4, and the new user
  // message becomes the fifth.
  receipt.history_len_before = conversation->messages.size();
  receipt.submitted_text = prepared.submitted_text;
  conversation->messages.push_back({ChatRole::user, prepared.submitted_text, std::nullopt, {}});
  // What is left of the previous reply is cleared, so it does not appear under the new message
  // before the first chunk arrives.
  conversation->partial.clear();
  conversation->refusal.reset();
  conversation->partial_tools.clear();
  conversation->error.reset();
  conversation->identity = prepared.turn->identity;
  conversation->receipt = std::move(receipt);

  if (chat_revision != std::numeric_limits<std::uint64_t>::max()) ++chat_revision;
  // The store is submitted with the message and its receipt already in it, and the ticket for that
  // save goes along to dispatch_turn. Moving the submit above the changes would save a state
  // without the message being sent.
  auto ticket = persistence_worker->submit(store);
  // If the save is not accepted, nothing is dispatched. The receipt is marked refused, the gate is
  // removed so the conversation can send again, and the corrected state is saved.
  if (!ticket) {
    refuse_staged_turn(conversation, gate->key, Delivery::refused, ticket.error().text());
    pending_dispatches.erase(key);
    save_conversations();
    cx.notify();
    return;
  }
  if (save_generation != std::numeric_limits<std::uint64_t>::max()) ++save_generation;
  watch_conversation_save();
  // The job holds its own pointers to the worker, the directory and the chat workers, since it can
  // outlast the panel. prepared is moved away here and must not be read afterwards.
  auto job = cx->background_executor().spawn([prepared = std::move(prepared), ticket = *ticket,
                                              worker = persistence_worker, directory = private_store, gate,
                                              workers = chat_workers] {
    return dispatch_turn(prepared, ticket, worker, directory, gate, *workers);
  });
  cx.spawn([job = std::move(job), key, gate](glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable
               -> glaze::Future<void> {
        auto dispatched = co_await job;
        // Stays false when the panel no longer exists and the callback is not run.
        bool applied = false;
        with_panel(app, weak, [&](ChatPanel& panel, PanelContext& cx) {
          applied = true;
          panel.settle_dispatch(key, gate, std::move(dispatched), cx);
        });
        if (!applied) gate->drop_orphan();  // nobody follows the turn any more
      })
      .detach();
  cx.notify();
}

// Third step of a plain send, with three results: an error marks the turn refused, false means it
// was stopped before it was sent, and true means a running turn waits in the gate. A gate that is
// no longer the registered one is dropped as in stage_turn.
void ChatPanel::settle_dispatch(const std::string& key, const std::shared_ptr<DispatchGate>& gate,
                                std::expected<bool, std::string> dispatched, PanelContext& cx) {
  auto current = pending_dispatches.find(key);
  if (closing || current == pending_dispatches.end() || current->second != gate) {
    gate->drop_orphan();
    return;
  }
  pending_dispatches.erase(current);
  Conversation* conversation = conversation_by_id(key);
  if (!dispatched) {
    refuse_staged_turn(conversation, gate->key, Delivery::refused, dispatched.error());
  } else if (!*dispatched) {
    refuse_staged_turn(conversation, gate->key, Delivery::cancelled, kStoppedBeforeSent);
  } else {
    // Relies on the gate holding a handle whenever the dispatch reported true. The delivery is set
    // to sending before open_reply, which accepts only staged or sending receipts. The stream is
    // registered before the watch starts, because the watch ends as soon as it does not find its
    // handle there.
    auto handle = gate->handed_over();
    if (conversation && conversation->receipt) conversation->receipt->delivery = Delivery::sending;
    open_reply(key, handle->turn);
    reply_streams[key] = handle;
    watch_reply(key, handle, cx);
  }
  save_conversations();
  cx.notify();
}

// Notes what the conversation looked like when its reply began. drain_replies compares this with
// the state at the end and hands the reply on only if it is still the same send. The old entry is
// erased first, so a receipt in another state leaves no stale one behind.
void ChatPanel::open_reply(const std::string& key, std::uint64_t turn) {
  staged_sends.erase(key);
  Conversation* conversation = conversation_by_id(key);
  if (!conversation || !conversation->receipt ||
      (conversation->receipt->delivery != Delivery::staged && conversation->receipt->delivery != Delivery::sending))
    return;
  StagedSend entry;
  entry.connection_namespace = conversation->conversation_namespace;
  entry.configuration = conversation->configuration;
  entry.receipt_key = conversation->receipt->idempotency_key;
  entry.turn = turn;
  entry.message_count = conversation->messages.size();
  staged_sends[key] = std::move(entry);
}

// Follows one turn until it is no longer the registered stream for its key. The loop owns a share
// of the handle, so the wake it waits on stays valid even after the panel has erased the stream.
void ChatPanel::watch_reply(const std::string& key, std::shared_ptr<pc::TurnHandle> handle, PanelContext& cx) {
  glaze::BackgroundExecutor background = cx->background_executor();
  cx.spawn([key, handle, background](glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) -> glaze::Future<void> {
        std::optional<std::chrono::steady_clock::time_point> last_pass;
        for (;;) {
          co_await WakeAwaiter(handle->wake);
          // A burst of changes becomes one pass: passes are at least the pause apart. The first
          // change after a quiet spell is applied at once, so a chunk that arrives alone reaches
          // the next frame instead of waiting out a pause it has no burst to gather.
          if (last_pass) {
            // Only the rest of the pause is waited out: if a quarter of it has passed since the
            // last pass, the timer runs for the remaining three quarters.
            const auto since = std::chrono::steady_clock::now() - *last_pass;
            if (since < kReplyBatchPause) co_await background.timer(kReplyBatchPause - since);
          }
          last_pass = std::chrono::steady_clock::now();
          // Also remains false when the panel is gone, which ends the loop instead of leaving it
          // waiting for further wakes.
          bool running = false;
          with_panel(app, weak, [&](ChatPanel& panel, PanelContext& cx) {
            panel.drain_replies(cx);
            auto found = panel.reply_streams.find(key);
            running = found != panel.reply_streams.end() && found->second == handle;
          });
          if (!running) co_return;
        }
      })
      .detach();
}

// Serves every open stream, not only the one whose wake was raised. Erasures, events and handoffs
// are collected first and carried out after the loop, since erasing from reply_streams inside it
// would break the iteration.
void ChatPanel::drain_replies(PanelContext& cx) {
  if (closing) return;
  bool changed = false;
  std::vector<std::pair<std::string, std::string>> released;
  std::vector<SpokenReplyHandoff> handoffs;
  std::vector<std::string> finished;
  for (auto& [key, handle] : reply_streams) {
    auto stored = store.conversations.find(key);
    // The conversation was removed while its reply was running. The turn is asked to stop and its
    // stream is dropped, as there is nowhere to write the result.
    if (stored == store.conversations.end()) {
      handle->cancel->request_stop();
      finished.push_back(key);
      continue;
    }
    auto notes = handle->notifications->drain_up_to(kNotificationsPerPass);
    // A full batch may have left notifications behind, so the wake is raised again to bring
    // another pass instead of waiting for the next change.
    if (notes.size() == kNotificationsPerPass) handle->wake->raise();
    // Notifications of another turn do not count as news for this one.
    bool noticed = std::any_of(notes.begin(), notes.end(), [&](const auto& n) { return n.generation == handle->turn; });
    auto outcome = handle->take_outcome();
    if (!noticed && !outcome) {
      // The producer announces a change as it makes it and replaces the reply so far right
      // after: a pass that took the announcement may have read the reply before it was
      // replaced, so a later wake without an announcement still shows a reply that moved on.
      const pc::ChatReply so_far = handle->reply->read();
      const Conversation& shown = *stored->second;
      if (so_far.text == shown.partial && so_far.refusal == shown.refusal && so_far.tool_calls == shown.partial_tools)
        continue;
    }
    // Only a conversation that changes is copied away from the snapshots still being saved.
    Conversation* conversation = &stored->second.edit();
    changed = true;
    // A turn that failed or was stopped shows the reply carried by its outcome; a running or
    // completed one shows the current content of the live reply.
    pc::ChatReply so_far = outcome && outcome->kind != pc::TurnOutcome::Kind::completed ? outcome->reply
                                                                                        : handle->reply->read();
    if (auto text = release_submitted_draft(*conversation, so_far, outcome ? &*outcome : nullptr))
      released.emplace_back(key, std::move(*text));
    apply_partial(*conversation, so_far);
    if (!outcome) continue;
    auto staged = staged_sends.find(key);
    // A reply is handed on only when it completed and the entry made by open_reply still matches:
    // same turn, namespace and receipt key, a delivery that is still open, and no messages lost.
    // This is tested before apply_turn_outcome settles the conversation.
    if (outcome->kind == pc::TurnOutcome::Kind::completed && staged != staged_sends.end() && !staged->second.agent &&
        staged->second.turn == handle->turn &&
        staged->second.connection_namespace == conversation->conversation_namespace && conversation->receipt &&
        conversation->receipt->idempotency_key == staged->second.receipt_key &&
        (conversation->receipt->delivery == Delivery::staged || conversation->receipt->delivery == Delivery::sending) &&
        conversation->messages.size() >= staged->second.message_count) {
      const auto& reply = outcome->reply;
      // A refusal is spoken only when the reply has no text, and a blank result produces no
      // handoff. The id uses the message count before the outcome is applied, so a conversation
      // holding five messages gives "cloud.5".
      std::string spoken = !reply.text.empty() ? reply.text : reply.refusal.value_or("");
      if (!unicode_text::trim(spoken).empty())
        handoffs.push_back({staged->second.connection_namespace, key,
                            "cloud." + std::to_string(conversation->messages.size()), staged->second.configuration,
                            std::make_shared<const std::string>(std::move(spoken))});
    }
    apply_turn_outcome(*conversation, so_far, *outcome);
    finished.push_back(key);
  }
  for (const auto& key : finished) {
    reply_streams.erase(key);
    staged_sends.erase(key);
  }
  for (auto& [key, text] : released) events_.push_back(TextConsumed{key, std::move(text)});
  bool saved = false;
  // The worker's failure count is compared with the number already dealt with, so each new failure
  // is taken once. The rejections are applied before the save, which therefore includes their
  // effect.
  auto rejections = persistence_worker ? persistence_worker->status().failures : 0;
  if (persistence_worker && rejections > rejections_taken_) {
    take_worker_rejections();
    save_conversations();
    saved = true;
  } else if (changed) {
    // Every pass that read a reply or settled a turn is saved: a crash loses no reply text.
    save_conversations();
    saved = true;
  }
  // Nothing collected is lost by this return: a handoff is gathered only after changed is set, and
  // that always leads to a save. Listeners hear of a completed reply after the save was requested.
  if (!saved) return;
  for (auto& handoff : handoffs) cx.emit(ChatReplyCompleted{std::move(handoff)});
  cx.notify();
}

// Acts on the selected conversation, whose send can be in one of three states: not yet handed
// over, handed over but not settled, or already streaming. The staged entry is erased in each
// case, so a reply that still completes after the stop is not handed on as spoken text.
void ChatPanel::stop_reply(PanelContext& cx) {
  if (!store.selected) return;
  const std::string key = *store.selected;
  staged_sends.erase(key);
  if (auto pending = pending_dispatches.find(key); pending != pending_dispatches.end()) {
    auto gate = pending->second;
    pending_dispatches.erase(pending);
    // False means the gate was closed before the turn was handed over, so the message can be
    // marked cancelled at once. The gate has already left the map, so a late stage_turn or
    // settle_dispatch will see that it is no longer current.
    if (!gate->stop()) {
      refuse_staged_turn(conversation_by_id(key), gate->key, Delivery::cancelled, kStoppedBeforeSent);
      save_conversations();
      cx.notify();
      return;
    }
    // Handed over already: the worker ends the turn as stopped, which the watch applies.
    auto handle = gate->handed_over();
    // settle_dispatch will not find the gate any more and so will not open the stream; it is
    // registered and watched here to let the end of the turn reach the conversation.
    reply_streams[key] = handle;
    watch_reply(key, handle, cx);
    cx.notify();
    return;
  }
  // The stream stays registered after the request, because drain_replies still has to take the
  // outcome and settle the conversation.
  if (auto running = reply_streams.find(key); running != reply_streams.end()) running->second->cancel->request_stop();
}

// Freezes the panel and hands its running turns to a job that can work without it. Every refusal
// comes before closing is set, so a refused call changes nothing. Once closing is set, the late
// steps of a send return early and drain_replies does nothing.
std::expected<ChatShutdownJob, std::string> ChatPanel::prepare_shutdown() {
  if (shutdown_preparing) return std::unexpected(std::string(kShutdownPreparing));
  if (provider_save_pending || account_change->load() || group_busy)
    return std::unexpected(std::string(kShutdownWaitForSettings));
  if (!persistence_worker) return std::unexpected(std::string(kShutdownNoPersistence));
  if (!private_store) return std::unexpected(std::string(kShutdownNoStorage));
  closing = true;
  // finish_shutdown compares this with the current value. If it is 7 here and the user edits an
  // answer while the job runs, it becomes 8 and the quit is called off.
  shutdown_response_revision = response_draft_revision;
  ChatShutdownJob job;
  for (auto& [key, gate] : pending_dispatches) {
    // True means the message had not gone out and is marked cancelled. Otherwise the turn is
    // already running, and the job takes its handle together with the reply read so far.
    if (gate->stop_or_adopt()) {
      refuse_staged_turn(conversation_by_id(key), gate->key, Delivery::cancelled, kClosedBeforeSent);
      continue;
    }
    auto handle = gate->handed_over();
    job.chat_turns[key] = FrozenChatTurn{handle->reply->read(), true, handle};
  }
  for (auto& [key, handle] : reply_streams) job.chat_turns[key] = FrozenChatTurn{handle->reply->read(), true, handle};
  for (auto& [key, gate] : pending_agent_dispatches) {
    if (gate->stop_or_adopt()) {
      refuse_staged_turn(conversation_by_id(key), gate->key, Delivery::cancelled, kClosedBeforeVeySent);
      continue;
    }
    std::lock_guard lock(gate->mutex);
    // A vey session already started by a dispatch is moved into agent_turns, so the next loop
    // freezes it along with the established ones.
    if (gate->vey_session) agent_turns[key] = InFlight{0, gate->vey_session};
  }
  for (auto& [key, turn] : agent_turns) {
    if (!turn.session) continue;
    // The published snapshot belongs to a session that may still be running, so it is read under
    // that session's lock.
    std::lock_guard lock(turn.session->snapshot_mutex);
    job.vey_turns[key] = FrozenVeyTurn{turn.session->published, turn.session};
  }
  pending_agent_dispatches.clear();
  agent_turns.clear();
  // The native session's remaining output goes into the job's snapshot, not into the store
  // that the job's result replaces.
  if (repl) {
    job.repl = std::shared_ptr<pc::ReplSession>(std::move(repl));
    job.repl_namespace = connection_namespace;
    if (repl_generation != std::numeric_limits<std::uint64_t>::max()) ++repl_generation;
    repl_ready = repl_interrupting = repl_proposal_pending = false;
  }
  // Every turn now belongs to the job; none stays registered to block the conversation later.
  pending_dispatches.clear();
  reply_streams.clear();
  staged_sends.clear();
  // Taken after the loops above, so the messages they marked as cancelled are saved that way.
  job.snapshot = store;
  job.persistence_worker = persistence_worker;
  job.private_store = private_store;
  shutdown_preparing = true;
  return job;
}

// Brings the job's result back into the panel. An empty return lets the quit go ahead and leaves
// closing set; an error reopens the panel for use. In both cases the job's snapshot becomes the
// store.
std::optional<std::string> ChatPanel::finish_shutdown(ChatShutdownResult result) {
  shutdown_preparing = false;
  // Answers typed while the job ran are newer than its snapshot: they replace the snapshot's,
  // and the quit stops so that nothing typed is lost.
  if (response_draft_revision != shutdown_response_revision) {
    for (auto& [key, conversation] : result.snapshot.conversations) {
      auto mine = store.conversations.find(key);
      if (!conversation->vey || mine == store.conversations.end() || !mine->second->vey) continue;
      conversation.edit().vey->response_drafts = mine->second->vey->response_drafts;
    }
    result.error = std::string(kResponseDraftChangedWhileClosing);
  }
  // Compares the job's receipts with the store before it is replaced below. A draft is reported as
  // consumed only if the panel had not already recorded its release for the same idempotency key,
  // which avoids a second event for one message.
  for (const auto& [key, conversation] : result.snapshot.conversations) {
    const auto& receipt = conversation->receipt;
    if (!receipt || !receipt->consumes_composer || !receipt->draft_released) continue;
    auto mine = store.conversations.find(key);
    bool known = mine != store.conversations.end() && mine->second->receipt && mine->second->receipt->draft_released &&
                 mine->second->receipt->idempotency_key == receipt->idempotency_key;
    if (!known) events_.push_back(TextConsumed{key, receipt->submitted_text});
  }
  store = std::move(result.snapshot);
  if (result.error) {
    status = *result.error;
    closing = false;
    // The store now holds the merged answers and the job's results, so it is saved again before
    // work continues.
    save_conversations();
  }
  return result.error;
}

// Ignores a conversation that is missing or has no vey state. The revision rises with every stored
// answer, also while a shutdown job runs, and that is how finish_shutdown notices that its
// snapshot is out of date.
void ChatPanel::keep_response_draft(const std::string& conversation_key, const std::string& request_id,
                                    std::string text) {
  auto conversation = store.conversations.find(conversation_key);
  if (conversation == store.conversations.end() || !conversation->second->vey) return;
  conversation->second.edit().vey->response_drafts[request_id] = std::move(text);
  if (response_draft_revision != std::numeric_limits<std::uint64_t>::max()) ++response_draft_revision;
  save_conversations();
}

glaze::Entity<ChatPanel> new_chat_panel(glaze::App& app, std::string state_directory,
                                        const EnvironmentLookup& environment) {
  auto panel = app.new_entity<ChatPanel>(
      [&](PanelContext&) { return ChatPanel::create(std::move(state_directory), environment); });
  panel.update(app, [](ChatPanel& p, PanelContext& cx) {
    auto field = cx.new_entity<input::TextInput>(
        [](glaze::Context<input::TextInput>& icx) { return input::TextInput::create("", icx); });
    field.update(cx.app(), [](input::TextInput& t, glaze::Context<input::TextInput>& icx) { t.make_tab_stop(icx); });
    // While the search is open the field's text is the search query; as the group name field
    // its text is read when the name is saved.
    p.rail_input_changes = cx.subscribe<input::InputChanged>(
        field, [](ChatPanel& p, glaze::Entity<input::TextInput>, const input::InputChanged& changed, PanelContext& cx) {
          // The rail redraws on every change, also while the field names a group.
          if (!p.group_form_open && !p.renaming_group) p.search_query = changed.text;
          cx.notify();
        });
    p.rail_input = std::move(field);
    // Each flush wait ends on the main thread: a failure reaches the status line at once, and
    // saves made meanwhile get their own wait.
    p.set_save_watch_hook([weak = cx.weak_entity(), async = cx.app().to_async(), background = cx->background_executor(),
                           foreground = cx->foreground_executor()](std::shared_future<std::optional<std::string>> flush) {
      // Waiting on the shared future blocks its thread, so it is done in the background and only
      // the result is handled in the foreground. The panel is held weakly and may be gone by then.
      auto waited = background.spawn([flush] { flush.wait(); });
      foreground
          .spawn([weak, async, waited = std::move(waited)]() mutable -> glaze::Future<void> {
            co_await waited;
            with_panel(async, weak, [](ChatPanel& panel, PanelContext& pcx) {
              if (panel.poll_save_watcher()) pcx.notify();
            });
          })
          .detach();
    });
    p.avatar_drawer = [](std::string_view key) -> std::expected<AvatarImage, std::string> {
      auto drawn = draw_avatar(key);
      if (!drawn) return std::unexpected(drawn.error().message);
      return *drawn;
    };
    // The first avatar is being drawn before the panel is first drawn.
    (void)avatar_for(p, assistant_name(p).avatar_seed.value_or("Bexa"), cx);
  });
  return panel;
}

// Runs in three stages: the panel is frozen on the main thread, the job runs in the background,
// and its result is applied on the main thread again. The task yields the error that stopped the
// quit, or nothing.
glaze::Task<std::optional<std::string>> shutdown_chat(glaze::App& app, const glaze::Entity<ChatPanel>& panel) {
  auto job = panel.update(app, [](ChatPanel& p, PanelContext& cx) {
    auto prepared = p.prepare_shutdown();
    if (!prepared) p.status = prepared.error();
    cx.notify();
    return prepared;
  });
  if (!job) {
    // A refusal is wrapped in a task as well, so the caller waits in the same way for both
    // results.
    return app.spawn([error = job.error()]() -> std::optional<std::string> { return error; });
  }
  auto run = app.background_executor().spawn(
      [job = std::move(*job)]() mutable { return run_shutdown(std::move(job)); });
  return app.spawn([run = std::move(run), weak = panel.downgrade(),
                    async = app.to_async()]() mutable -> glaze::Future<std::optional<std::string>> {
    ChatShutdownResult result = co_await run;
    std::optional<std::string> error;
    with_panel(async, weak, [&](ChatPanel& p, PanelContext& cx) {
      error = p.finish_shutdown(std::move(result));
      cx.notify();
    });
    co_return error;
  });
}

// Stores the same count of user messages as send_message but leaves compact_generation alone. A
// conversation of another account is ignored, so the anchor never pairs this namespace with a
// foreign key.
void ChatPanel::remember_compact_anchor() {
  if (!store.selected) return;
  const Conversation* conversation = conversation_by_id(*store.selected);
  if (!conversation || conversation->conversation_namespace != connection_namespace) return;
  const auto users = std::count_if(conversation->messages.begin(), conversation->messages.end(),
                                   [](const ChatMessage& m) { return m.role == ChatRole::user; });
  compact_shown = CompactShown{connection_namespace, *store.selected, static_cast<std::size_t>(users)};
}

}  // namespace halvo::ui::chat
