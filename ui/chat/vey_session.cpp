#include "ui/chat/vey_session.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "domain/validators/unicode_text.h"
#include "foundation/json/value.h"
#include "foundation/url/url.h"
#include "foundation/uuid/uuid.h"
#include "glaze/app/executor.h"
#include "platform/accounts/credential_store.h"
#include "platform/chat/invitation.h"
#include "platform/projects/vey_checks.h"
#include "ui/chat/chat_panel_host.h"
#include "ui/chat/panel_tasks.h"

namespace halvo::ui::chat {
namespace {

namespace pv = platform::vey;
using Delivery = SubmissionDelivery;
using PanelContext = glaze::Context<ChatPanel>;

// The notices of one session turn that the panel reads between passes.
inline constexpr std::size_t kVeyNoticeQueue = 128;

std::string origin_of(const Url& url) {
  return url.scheme + "://" + url.host.value_or("") + ":" + std::to_string(url.port_or_default().value_or(0));
}

bool blocks_new_turn(const VeySnapshot& s) {
  return s.active || s.ended || s.cancellation_requested || s.requires_authorization;
}

void bump(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// The history belongs to this invitation and its endpoint's origin, or to none yet; a history
// is bound on first use. The stored history keeps the whole endpoint it was bound with.
bool history_matches(VeySnapshot& snapshot, const InvitationSummary& invitation) {
  halvo::vey::HistoryBinding binding;
  if (!snapshot.invitation_id.empty()) binding.invitation = snapshot.invitation_id;
  if (!snapshot.endpoint.empty()) {
    auto origin = halvo::vey::endpoint_origin(snapshot.endpoint);
    if (!origin) return false;
    binding.endpoint_origin = std::move(*origin);
  }
  if (!halvo::vey::check_history_binding(invitation.id, invitation.endpoint, binding)) return false;
  if (snapshot.invitation_id.empty()) snapshot.invitation_id = invitation.id;
  if (snapshot.endpoint.empty()) snapshot.endpoint = invitation.endpoint;
  return true;
}

void stage_snapshot(VeySnapshot& snapshot, std::string_view payload_json, std::string_view key) {
  snapshot.receipt = VeyReceipt{{payload_json.begin(), payload_json.end()}, std::string(key), false, false};
  snapshot.active = true;
  snapshot.awaiting_turn = true;
  snapshot.confirmed_parked = false;
  snapshot.cancellation_requested = false;
  snapshot.cancellation_accepted = false;
}

void finish_vey_submission(ChatPanel& panel, const std::string& key, const std::shared_ptr<DispatchGate>& gate,
                           bool reconnect, std::expected<VeySubmission, std::string> result, PanelContext& cx);
void watch_vey_turn(ChatPanel& panel, const std::string& key, std::shared_ptr<pv::VeyWorkerState> session,
                    PanelContext& cx);

void stage_vey_turn(ChatPanel& panel, const std::string& key, const std::shared_ptr<DispatchGate>& gate,
                    const std::optional<SelectedChatSource>& source_at_dispatch,
                    std::expected<PreparedVey, std::string> prepared, PanelContext& cx) {
  auto current = panel.pending_agent_dispatches.find(key);
  if (panel.closing || current == panel.pending_agent_dispatches.end() || current->second != gate) {
    gate->stop();
    return;
  }
  auto finish = [&](std::optional<std::string> sentence) {
    panel.pending_agent_dispatches.erase(key);
    if (sentence) panel.status = std::move(*sentence);
    cx.notify();
  };
  Conversation* conversation = panel.conversation_by_id(key);
  if (source_at_dispatch && (!conversation || conversation->source != source_at_dispatch)) {
    gate->stop();
    return finish(std::string(kSourcesChanged));
  }
  if (!prepared) return finish(prepared.error());
  if (!gate_is_open(*gate)) return finish(std::nullopt);
  if (!panel.persistence_worker || !panel.private_store) return finish(std::string(kVeyNoPersistence));
  if (!conversation) return finish(std::nullopt);

  if (!prepared->reconnect) {
    auto id = Uuid::random_v4();
    if (!id) return finish(id.error().message);
    stage_vey_conversation(*conversation, prepared->invitation.summary, prepared->snapshot, *prepared->payload,
                           prepared->payload_json, gate->key, "user." + id->to_string());
    // The submission works on the snapshot before the turn with the staged message appended.
    prepared->snapshot.messages = conversation->vey->snapshot.messages;
    bump(panel.chat_revision);
  }
  auto ticket = panel.persistence_worker->submit(panel.store);
  if (!ticket) {
    if (!prepared->reconnect) refuse_staged_turn(conversation, gate->key, Delivery::refused, ticket.error().text());
    panel.pending_agent_dispatches.erase(key);
    panel.status = ticket.error().text();
    panel.save_conversations();
    cx.notify();
    return;
  }
  bump(panel.save_generation);
  panel.watch_conversation_save();
  const bool reconnect = prepared->reconnect;
  auto vey_worker = vey_worker_for(panel, key, prepared->snapshot, prepared->invitation.summary.endpoint);
  auto job = cx->background_executor().spawn([prepared = std::move(*prepared), ticket = *ticket,
                                              worker = panel.persistence_worker, store = panel.private_store,
                                              gate, vey_worker]() mutable {
    return submit_vey_turn(std::move(prepared), ticket, worker, store, gate, vey_worker);
  });
  cx.spawn([job = std::move(job), key, gate, reconnect](glaze::WeakEntity<ChatPanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto result = co_await job;
        bool applied = false;
        with_panel(app, weak, [&](ChatPanel& panel, PanelContext& cx) {
          applied = true;
          finish_vey_submission(panel, key, gate, reconnect, std::move(result), cx);
        });
        if (!applied) gate->stop();
      })
      .detach();
  cx.notify();
}

void finish_vey_submission(ChatPanel& panel, const std::string& key, const std::shared_ptr<DispatchGate>& gate,
                           bool reconnect, std::expected<VeySubmission, std::string> result, PanelContext& cx) {
  auto current = panel.pending_agent_dispatches.find(key);
  if (panel.closing || current == panel.pending_agent_dispatches.end() || current->second != gate) {
    gate->stop();
    return;
  }
  panel.pending_agent_dispatches.erase(current);
  Conversation* conversation = panel.conversation_by_id(key);
  if (!result) {
    if (reconnect)
      panel.status = result.error();
    else
      refuse_staged_turn(conversation, gate->key, Delivery::refused, result.error());
  } else if (result->stopped) {
    if (!reconnect) refuse_staged_turn(conversation, gate->key, Delivery::cancelled, kVeyStoppedBeforeSent);
  } else {
    if (!reconnect && conversation && conversation->receipt) conversation->receipt->delivery = Delivery::sending;
    open_agent_reply(panel, key, result->session->generation, reconnect);
    panel.agent_turns[key] = InFlight{result->session->generation, result->session};
    watch_vey_turn(panel, key, result->session, cx);
  }
  panel.save_conversations();
  cx.notify();
}

// One pass over a running session turn: its newest snapshot, and its outcome once stored.
// True while the turn still runs.
bool apply_vey_pass(ChatPanel& panel, const std::string& key, const std::shared_ptr<pv::VeyWorkerState>& session) {
  auto running = panel.agent_turns.find(key);
  if (panel.closing || running == panel.agent_turns.end() || running->second.session != session) return false;
  Conversation* conversation = panel.conversation_by_id(key);
  if (!conversation || !conversation->vey) {
    session->set_control({pv::VeyWorkerControl::Kind::stop, 0});
    panel.agent_turns.erase(running);
    return false;
  }
  (void)session->notices->drain_up_to(kVeyNoticeQueue);
  std::optional<pv::VeyOutcome> outcome;
  {
    std::lock_guard lock(session->outcome_mutex);
    outcome = session->outcome;
  }
  auto release = [&] {
    if (auto text = release_vey_submission(*conversation)) panel.consume_text(key, std::move(*text));
  };
  if (outcome) {
    std::optional<SpokenReplyHandoff> handoff;
    if (auto staged = panel.staged_sends.find(key); staged != panel.staged_sends.end())
      handoff = vey_reply_handoff(*conversation, key, staged->second, session->generation, *outcome);
    if (!conversation->vey) conversation->vey.emplace();
    conversation->vey->snapshot = outcome->snapshot;
    release();
    apply_vey_outcome(*conversation, *outcome);
    panel.agent_turns.erase(running);
    panel.staged_sends.erase(key);
    bump(panel.chat_revision);
    panel.save_conversations();
    if (handoff) panel.hand_off(std::move(*handoff));
    return false;
  }
  {
    std::lock_guard lock(session->snapshot_mutex);
    if (conversation->vey->snapshot == session->published) return true;
    conversation->vey->snapshot = session->published;
  }
  release();
  bump(panel.chat_revision);
  return true;
}

void watch_vey_turn(ChatPanel& panel, const std::string& key, std::shared_ptr<pv::VeyWorkerState> session,
                    PanelContext& cx) {
  (void)panel;
  glaze::BackgroundExecutor background = cx->background_executor();
  cx.spawn([key, session, background](glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) -> glaze::Future<void> {
        std::uint64_t seen = 0;
        for (;;) {
          co_await background.timer(kReplyBatchPause);
          const std::uint64_t now = session->updates.load();
          const bool changed = now != seen;
          seen = now;
          bool running = false;
          with_panel(app, weak, [&](ChatPanel& panel, PanelContext& cx) {
            if (!changed) {
              // Nothing new: only end when the turn is no longer followed here.
              auto found = panel.agent_turns.find(key);
              running = !panel.closing && found != panel.agent_turns.end() && found->second.session == session;
              return;
            }
            running = apply_vey_pass(panel, key, session);
            panel.emit_handoffs(cx);
            cx.notify();
          });
          if (!running) co_return;
        }
      })
      .detach();
}

}  // namespace

void open_agent_reply(ChatPanel& panel, const std::string& key, std::uint64_t turn, bool resume) {
  panel.staged_sends.erase(key);
  const Conversation* conversation = panel.conversation_by_id(key);
  if (resume || !conversation || !conversation->receipt || !conversation->vey ||
      (conversation->receipt->delivery != Delivery::staged && conversation->receipt->delivery != Delivery::sending))
    return;
  const VeySnapshot& snapshot = conversation->vey->snapshot;
  StagedSend entry;
  entry.connection_namespace = conversation->conversation_namespace;
  entry.configuration = conversation->configuration;
  entry.receipt_key = conversation->receipt->idempotency_key;
  entry.turn = turn;
  entry.message_count = snapshot.messages.size();
  entry.agent = true;
  // An assistant message still being written when the turn starts continues in this turn.
  if (!snapshot.messages.empty() && snapshot.messages.back().role == "assistant") {
    const std::string& last = snapshot.messages.back().id;
    const auto& done = snapshot.completed_message_ids;
    if (std::find(done.begin(), done.end(), last) == done.end()) entry.open_assistant_message = last;
  }
  panel.staged_sends[key] = std::move(entry);
}

std::optional<SpokenReplyHandoff> vey_reply_handoff(const Conversation& conversation, const std::string& key,
                                                    const StagedSend& entry, std::uint64_t turn,
                                                    const pv::VeyOutcome& outcome) {
  using Kind = pv::VeyOutcome::Kind;
  if (!entry.agent || entry.turn != turn || entry.connection_namespace != conversation.conversation_namespace)
    return std::nullopt;
  if (!conversation.receipt || conversation.receipt->idempotency_key != entry.receipt_key ||
      (conversation.receipt->delivery != Delivery::staged && conversation.receipt->delivery != Delivery::sending))
    return std::nullopt;
  if (outcome.kind != Kind::parked && outcome.kind != Kind::completed) return std::nullopt;
  const VeySnapshot& s = outcome.snapshot;
  if (!s.receipt || !s.receipt->accepted || s.receipt->idempotency_key != entry.receipt_key) return std::nullopt;
  auto newest = std::find_if(s.messages.rbegin(), s.messages.rend(),
                             [](const VeyMessage& m) { return m.role == "assistant"; });
  if (newest == s.messages.rend()) return std::nullopt;
  const auto& done = s.completed_message_ids;
  if (std::find(done.begin(), done.end(), newest->id) == done.end()) return std::nullopt;
  const std::size_t position = static_cast<std::size_t>(s.messages.rend() - newest) - 1;
  if (position < entry.message_count && entry.open_assistant_message != newest->id) return std::nullopt;
  if (unicode_text::trim(newest->text).empty()) return std::nullopt;
  return SpokenReplyHandoff{entry.connection_namespace, key, newest->id, entry.configuration,
                            std::make_shared<const std::string>(newest->text)};
}

std::expected<VeyInvitation, std::string> load_vey_invitation(std::string_view state_directory) {
  auto secrets = PrivateCredentialStore::open(secrets_directory(state_directory));
  if (!secrets) return std::unexpected(secrets.error().message);
  auto saved = (*secrets)->get(kInvitationEntry);
  if (!saved) return std::unexpected(saved.error().message);
  if (!*saved) return std::unexpected(std::string(kImportInvitation));
  auto wire = platform::chat::import_invitation((*saved)->view());
  if (!wire) return std::unexpected(std::string(kInvalidInvitation));
  if (wire->token.empty()) return std::unexpected(std::string(kVeyInvitationTokenMissing));
  auto url = Url::parse(wire->endpoint);
  if (!url || !url->host) return std::unexpected(std::string(kVeyEndpointInvalid));
  auto connection = std::make_shared<pv::VeyConnection>();
  connection->endpoint = wire->endpoint;
  // The token is sent only to the invitation's own origin.
  connection->credential = [origin = origin_of(*url), token = wire->token](
                               std::string_view target) -> ServiceResult<std::vector<platform::chat::HeaderField>> {
    auto parsed = Url::parse(target);
    if (!parsed || !parsed->host || origin_of(*parsed) != origin)
      return std::unexpected(ServiceError::credential(std::string(kVeyEndpointInvalid)));
    return std::vector<platform::chat::HeaderField>{{"Authorization", "Bearer " + token}};
  };
  return VeyInvitation{InvitationSummary{wire->id, wire->name, wire->endpoint}, std::move(connection)};
}

bool is_vey_idempotency_key(std::string_view key) { return halvo::vey::is_valid_idempotency_key(key); }

std::expected<std::string, std::string> check_vey_send(const Conversation& conversation, const VeyPayload& payload) {
  const VeySnapshot empty;
  const VeySnapshot& snapshot = conversation.vey ? conversation.vey->snapshot : empty;
  if (blocks_new_turn(snapshot)) return std::unexpected(std::string(kVeyResolveFirst));
  if (std::holds_alternative<std::string>(payload) && !snapshot.requests.empty())
    return std::unexpected(std::string(kVeyAnswerPending));
  if (conversation.receipt && conversation.receipt->delivery == Delivery::unconfirmed)
    return std::unexpected(std::string(kVeyReconnectUnconfirmed));
  pv::VeyLimits limits;
  limits.payload_bytes = kVeyPayloadBytes;
  auto body = pv::build_submission(payload, limits);
  if (!body) {
    if (std::holds_alternative<std::string>(payload) && std::get<std::string>(payload).empty())
      return std::unexpected(body.error().message);
    return std::unexpected(std::string(kVeyPayloadLimit));
  }
  return std::move(*body);
}

void stage_vey_conversation(Conversation& conversation, const InvitationSummary& invitation,
                            const VeySnapshot& before, const VeyPayload& payload, std::string_view payload_json,
                            std::string_view key, std::string_view user_message_id) {
  VeyConversation record;
  record.connection = invitation;
  if (conversation.vey) record.response_drafts = conversation.vey->response_drafts;
  record.staged_before = before;
  record.snapshot = before;
  if (record.snapshot.invitation_id.empty()) record.snapshot.invitation_id = invitation.id;
  if (record.snapshot.endpoint.empty()) record.snapshot.endpoint = invitation.endpoint;
  const auto* message = std::get_if<std::string>(&payload);
  if (message) record.snapshot.messages.push_back(VeyMessage{std::string(user_message_id), "user", *message});
  stage_snapshot(record.snapshot, payload_json, key);
  conversation.vey = std::move(record);
  conversation.error.reset();
  SubmissionReceipt receipt;
  receipt.idempotency_key = std::string(key);
  receipt.exact_payload.assign(payload_json.begin(), payload_json.end());
  receipt.delivery = Delivery::staged;
  receipt.history_len_before = before.messages.size();
  if (message) {
    receipt.submitted_text = *message;
  } else {
    const auto& answers = std::get<std::vector<pv::VeyAnswer>>(payload);
    if (!answers.empty() && answers.front().text) receipt.submitted_text = *answers.front().text;
  }
  receipt.consumes_composer = message != nullptr;
  conversation.receipt = std::move(receipt);
}

void rewind_for_reconnect(VeySnapshot& snapshot) {
  snapshot.applied_append_through_cursor = std::max(snapshot.applied_append_through_cursor, snapshot.cursor);
  if (snapshot.cursor > 0) --snapshot.cursor;
}

std::expected<VeyPayload, std::string> vey_answer_payload(const VeySnapshot& snapshot, std::string_view request_id,
                                                          const std::optional<std::string>& option_id,
                                                          const std::optional<std::string>& text) {
  auto request = std::find_if(snapshot.requests.begin(), snapshot.requests.end(),
                              [&](const VeyInputRequest& r) { return r.request_id == request_id; });
  if (request == snapshot.requests.end()) return std::unexpected(std::string(kVeyRequestGone));
  pv::VeyAnswer answer;
  answer.request_id = std::string(request_id);
  if (option_id) {
    if (!request->options || std::none_of(request->options->begin(), request->options->end(),
                                          [&](const VeyInputOption& o) { return o.id == *option_id; }))
      return std::unexpected(std::string(kVeyChooseOption));
    answer.option_id = *option_id;
  } else {
    if (!text || text->size() > kVeyAnswerBytes || unicode_text::trim(*text).empty() || request->allow_freeform != true)
      return std::unexpected(std::string(kVeyEnterResponse));
    answer.text = *text;
  }
  return VeyPayload{std::vector<pv::VeyAnswer>{std::move(answer)}};
}

std::expected<PreparedVey, std::string> prepare_vey_dispatch(std::string_view state_directory,
                                                             const InvitationSummary& at_dispatch, VeySnapshot snapshot,
                                                             std::optional<VeyPayload> payload, std::string payload_json,
                                                             bool reconnect, DispatchGate& gate) {
  if (!gate_is_open(gate)) return std::unexpected(std::string(kVeyStoppedBeforeSent));
  auto invitation = load_vey_invitation(state_directory);
  if (!invitation) return std::unexpected(invitation.error());
  if (invitation->summary != at_dispatch) return std::unexpected(std::string(kVeyInvitationChanged));
  return PreparedVey{std::move(*invitation), std::move(snapshot), std::move(payload), std::move(payload_json),
                     reconnect};
}

std::expected<VeySubmission, std::string> submit_vey_turn(PreparedVey prepared, std::uint64_t ticket,
                                                          const std::shared_ptr<ChatPersistenceWorker>& worker,
                                                          const std::shared_ptr<ChatPrivateStore>& store,
                                                          const std::shared_ptr<DispatchGate>& gate,
                                                          const std::shared_ptr<pv::VeyWorker>& vey_worker) {
  if (auto moved = verify_private_directory(*store)) return std::unexpected(*moved);
  if (auto failed = wait_for_durable(*worker, ticket, std::chrono::steady_clock::now() + kDurableSendDeadline))
    return std::unexpected(*failed);
  if (auto moved = verify_private_directory(*store)) return std::unexpected(*moved);

  // Held while the session is created, so a stop either comes first or finds the session.
  std::lock_guard lock(gate->mutex);
  if (gate->stopped) return VeySubmission{nullptr, true};
  VeySnapshot& snapshot = prepared.snapshot;
  if (!history_matches(snapshot, prepared.invitation.summary)) return std::unexpected(std::string(kVeyForeignHistory));
  bool dispatch = false;
  if (prepared.reconnect) {
    if (!snapshot.session_id || snapshot.ended) return std::unexpected(std::string(kVeyNeedsSession));
    rewind_for_reconnect(snapshot);
  } else {
    pv::VeyLimits limits;
    limits.payload_bytes = kVeyPayloadBytes;
    if (!prepared.payload) return std::unexpected(std::string(pv::kEmptyMessage));
    auto built = pv::build_submission(*prepared.payload, limits);
    if (!built) return std::unexpected(built.error().message);
    const bool valid_key = is_vey_idempotency_key(gate->key);
    if (!valid_key) return std::unexpected(std::string(kVeyInvalidKey));
    if (snapshot.ended) return std::unexpected(std::string(kVeySessionEnded));
    if (!snapshot.session_id && !valid_key) return std::unexpected(std::string(kVeyPersistKey));
    if (snapshot.active || snapshot.cancellation_requested) return std::unexpected(std::string(kVeyResolveUnconfirmed));
    stage_snapshot(snapshot, *built, gate->key);
    dispatch = true;
  }
  auto state = pv::attach_worker(*vey_worker, {prepared.invitation.connection, std::move(snapshot), dispatch});
  if (!state) return std::unexpected(state.error().message);
  gate->vey_session = *state;
  gate->dispatched = true;
  return VeySubmission{std::move(*state), false};
}

std::shared_ptr<pv::VeyWorker> vey_worker_for(ChatPanel& panel, const std::string& key, const VeySnapshot& snapshot,
                                              std::string_view endpoint) {
  // The endpoint's length first, so no endpoint and session pair reads as another.
  const std::string worker_key = snapshot.session_id ? "session:" + std::to_string(endpoint.size()) + ":" +
                                                           std::string(endpoint) + *snapshot.session_id
                                                     : "conversation:" + key;
  std::erase_if(panel.vey_workers, [&](const auto& entry) {
    return entry.first != worker_key && entry.second.use_count() == 1 && !pv::worker_running(*entry.second);
  });
  auto& found = panel.vey_workers[worker_key];
  if (!found) found = std::make_shared<pv::VeyWorker>(panel.vey_sessions, kVeyNoticeQueue);
  return found;
}

std::optional<std::string> release_vey_submission(Conversation& conversation) {
  if (!conversation.receipt || !conversation.vey) return std::nullopt;
  auto& receipt = *conversation.receipt;
  const auto& vey_receipt = conversation.vey->snapshot.receipt;
  if (!vey_receipt || !vey_receipt->accepted || vey_receipt->idempotency_key != receipt.idempotency_key ||
      receipt.draft_released)
    return std::nullopt;
  receipt.draft_released = true;
  if (receipt.consumes_composer) {
    if (receipt.submitted_text.empty()) return std::nullopt;
    return receipt.submitted_text;
  }
  auto body = json::parse(std::string_view(reinterpret_cast<const char*>(receipt.exact_payload.data()),
                                           receipt.exact_payload.size()));
  if (!body || !body->is_object()) return std::nullopt;
  const json::Value* answers = body->find("inputResponses");
  if (!answers || !answers->is_array()) return std::nullopt;
  for (const auto& answer : answers->as_array()) {
    const json::Value* id = answer.is_object() ? answer.find("requestId") : nullptr;
    if (!id || !id->is_string()) continue;
    auto draft = conversation.vey->response_drafts.find(id->as_string());
    if (draft != conversation.vey->response_drafts.end() && draft->second == receipt.submitted_text)
      conversation.vey->response_drafts.erase(draft);
  }
  return std::nullopt;
}

void apply_vey_outcome(Conversation& conversation, const pv::VeyOutcome& outcome) {
  using Kind = pv::VeyOutcome::Kind;
  std::optional<std::string> error;
  Delivery delivery = Delivery::completed;
  switch (outcome.kind) {
    case Kind::parked:
    case Kind::completed: break;
    case Kind::failed:
      error = outcome.error ? outcome.error->message : std::string(pv::kFailedTurn);
      delivery = outcome.error && !outcome.error->unconfirmed ? Delivery::refused : Delivery::unconfirmed;
      break;
    case Kind::stopped:
      error = std::string(outcome.unconfirmed ? kVeyStoppedUnconfirmed : kVeyStoppedConfirmed);
      delivery = outcome.unconfirmed ? Delivery::unconfirmed : Delivery::cancelled;
      break;
  }
  if (!conversation.vey) conversation.vey.emplace();
  auto& vey = *conversation.vey;
  vey.snapshot = outcome.snapshot;
  if (outcome.error && outcome.error->reauthenticate) vey.snapshot.requires_authorization = true;
  conversation.error = error;
  if (!conversation.receipt) return;
  auto& receipt = *conversation.receipt;
  receipt.delivery = delivery;
  receipt.route_error = error;
  const bool accepted = vey.snapshot.receipt && vey.snapshot.receipt->accepted;
  if ((delivery == Delivery::refused || delivery == Delivery::cancelled) && receipt.history_len_before && !accepted) {
    if (vey.staged_before)
      vey.snapshot = *vey.staged_before;
    else if (*receipt.history_len_before < vey.snapshot.messages.size())
      vey.snapshot.messages.resize(*receipt.history_len_before);
  }
  if (delivery != Delivery::unconfirmed) vey.staged_before.reset();
}

void send_vey_turn(ChatPanel& panel, std::optional<VeyPayload> payload, bool reconnect, PanelContext& cx) {
  auto refuse = [&](std::string sentence) {
    panel.status = std::move(sentence);
    cx.notify();
  };
  if (!panel.vey_connection) return refuse(std::string(kVeyActivateFirst));
  Conversation* conversation = panel.selected_conversation();
  if (!conversation || !panel.store.selected || panel.closing || !panel.saving_enabled ||
      conversation->conversation_namespace != panel.connection_namespace ||
      panel.pending_agent_dispatches.contains(*panel.store.selected) || panel.agent_turns.contains(*panel.store.selected) ||
      panel.account_change->load())
    return refuse(std::string(kVeyWait));
  const std::string key = *panel.store.selected;
  VeySnapshot snapshot = conversation->vey ? conversation->vey->snapshot : VeySnapshot{};
  std::string payload_json;
  if (!reconnect) {
    if (!payload) return refuse(std::string(pv::kEmptyMessage));
    auto checked = check_vey_send(*conversation, *payload);
    if (!checked) return refuse(checked.error());
    payload_json = std::move(*checked);
  }
  auto id = Uuid::random_v4();
  if (!id) return refuse(id.error().message);
  auto gate = std::make_shared<DispatchGate>(id->to_string());
  const std::optional<SelectedChatSource> source = conversation->source;
  panel.pending_agent_dispatches[key] = gate;
  panel.status.reset();
  auto job = cx->background_executor().spawn([directory = panel.state_directory, invitation = *panel.vey_connection,
                                              snapshot = std::move(snapshot), payload = std::move(payload),
                                              payload_json = std::move(payload_json), reconnect, gate]() mutable {
    return prepare_vey_dispatch(directory, invitation, std::move(snapshot), std::move(payload), std::move(payload_json),
                                reconnect, *gate);
  });
  cx.spawn([job = std::move(job), key, gate, source](glaze::WeakEntity<ChatPanel> weak,
                                                     glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto prepared = co_await job;
        with_panel(app, weak, [&](ChatPanel& panel, PanelContext& cx) {
          stage_vey_turn(panel, key, gate, source, std::move(prepared), cx);
        });
      })
      .detach();
  cx.notify();
}

std::optional<std::string> answer_vey_request(ChatPanel& panel, std::string_view request_id,
                                              std::optional<std::string> option_id, std::optional<std::string> text,
                                              PanelContext& cx) {
  auto thread = panel.active_thread();
  if (!thread) return std::string(kVeySelectFirst);
  if (thread->busy || thread->attention || panel.closing || panel.account_change->load())
    return std::string(kVeyFinishFirst);
  const Conversation* conversation = panel.selected_conversation();
  if (!conversation || !conversation->vey) return std::string(kVeyNoRequest);
  const VeySnapshot& s = conversation->vey->snapshot;
  if (!s.session_id || s.ended || s.active || s.cancellation_requested || s.requires_authorization ||
      !s.confirmed_parked)
    return std::string(kVeyReconnectToAnswer);
  if (text) text = std::string(unicode_text::trim(*text));
  auto payload = vey_answer_payload(s, request_id, option_id, text);
  if (!payload) return payload.error();
  send_vey_turn(panel, std::move(*payload), false, cx);
  return std::nullopt;
}

void stop_vey_turn(ChatPanel& panel, PanelContext& cx) {
  if (!panel.store.selected) return;
  const std::string key = *panel.store.selected;
  if (auto pending = panel.pending_agent_dispatches.find(key); pending != panel.pending_agent_dispatches.end()) {
    auto gate = pending->second;
    panel.pending_agent_dispatches.erase(pending);
    if (gate->stop()) {
      std::shared_ptr<pv::VeyWorkerState> session;
      {
        std::lock_guard lock(gate->mutex);
        session = gate->vey_session;
      }
      if (session) {
        panel.agent_turns[key] = InFlight{0, session};
        watch_vey_turn(panel, key, session, cx);
      }
    } else {
      refuse_staged_turn(panel.conversation_by_id(key), gate->key, Delivery::cancelled, kVeyStoppedBeforeSent);
    }
    panel.save_conversations();
  }
  if (auto running = panel.agent_turns.find(key); running != panel.agent_turns.end() && running->second.session)
    running->second.session->set_control({pv::VeyWorkerControl::Kind::stop, 0});
  cx.notify();
}

}  // namespace halvo::ui::chat
