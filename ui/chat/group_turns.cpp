/*
 * Delivers one group message to the group's members one after another, in a coroutine that
 * alternates between the main thread, where the panel's store is changed, and background jobs that
 * flush, submit and poll. send_group_message appends the message with one delivery per member, and
 * start_group_turn claims group_busy and spawns the coroutine. Each delivery is saved as Sending,
 * flushed, submitted, saved with its turn id, flushed again and polled for a reply. The store can
 * change at every suspension, so groups and messages are looked up again by id. The first failure
 * ends the loop.
 */
#include "ui/chat/group_turns.h"

#include <algorithm>

#include "domain/validators/unicode_text.h"
#include "foundation/json/value.h"
#include "foundation/uuid/uuid.h"
#include "glaze/app/app.h"
#include "glaze/app/task.h"
#include "platform/chat/turns.h"
#include "platform/projects/chat_requests.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/hosted_catalogue.h"

namespace halvo::ui::chat {
namespace {

namespace hosted = records::hosted;
namespace pc = platform::chat;
using PanelContext = glaze::Context<ChatPanel>;

constexpr std::string_view kNoPersistence = "Private group persistence is unavailable.";

::halvo::ServiceError not_sent(std::string message) {
  // Carries no unconfirmed mark, which is what lets run_group_turn put the delivery back to
  // Pending.
  return ::halvo::ServiceError::make(::halvo::ServiceErrorKind::invalid, std::move(message));
}
::halvo::ServiceError maybe_sent(std::string message) {
  // The unconfirmed mark leaves the delivery in Sending, which the closing step of run_group_turn
  // turns into NeedsCheck, so a request the service may have acted on is not sent again.
  return ::halvo::ServiceError::make(::halvo::ServiceErrorKind::unexpected, std::move(message)).with_unconfirmed();
}

bool submission_key_ok(std::string_view key) {
  if (key.empty() || key.size() > 256) return false;
  // The unsigned char parameter matters: std::isalnum is undefined for the negative values a plain
  // char can hold. A hyphen is refused here, so group_submission_key has to strip them.
  return std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// Flushes the worker so that what was saved is on disk; the rejection text, if any.
std::optional<std::string> flush(const std::shared_ptr<ChatPersistenceWorker>& worker) {
  // The deadline is counted from this call, so each flush gets the whole kSaveFlushDeadline.
  // run_group_turn calls this from background jobs only, which keeps the wait off the main thread.
  auto done = worker->flush(std::chrono::steady_clock::now() + kSaveFlushDeadline);
  if (done) return std::nullopt;
  return done.error().text();
}

// Compares the group's own namespace with the one captured at the start, so a task begun under one
// account can't change another account's group. The pointer leads into the store, so use it only
// within the current main-thread step.
ChatGroup* group_of(ChatPanel& panel, const std::string& id, std::string_view captured) {
  auto found = panel.store.groups.find(id);
  if (found == panel.store.groups.end() || found->second.group_namespace != captured) return nullptr;
  return &found->second;
}
// The result points into the messages vector, and adding or removing a message can invalidate it.
// Look it up again after each co_await.
GroupMessage* message_of(ChatGroup& group, const std::string& id) {
  for (auto& message : group.messages)
    if (message.id == id) return &message;
  return nullptr;
}

// Values captured when the turn starts, so a later change of provider or account in the panel
// doesn't alter a running turn.
struct TurnTask {
  std::string group;
  std::string message;
  GroupTurnMode mode = GroupTurnMode::send;
  ProviderProfile profile;
  std::string connection_namespace;
  std::string state_directory;
};

// Returns whether f ran; false means the app or the panel could not be reached. f has finished by
// the time this returns, so callers may capture their locals by reference.
template <typename F>
bool on_panel(glaze::AsyncApp& app, const glaze::WeakEntity<ChatPanel>& weak, F&& f) {
  bool ran = false;
  (void)app.update([&](glaze::App& a) {
    (void)weak.update(a, [&](ChatPanel& p, PanelContext& cx) {
      ran = true;
      f(p, cx);
    });
  });
  return ran;
}

// The parameters are taken by value so that they live in the coroutine frame across suspensions. A
// reference to a caller's local would dangle after the first co_await.
glaze::Future<void> run_group_turn(TurnTask task, glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app,
                                   glaze::BackgroundExecutor background) {
  std::optional<std::string> failure;
  // Stays 0 when the group can't be found, in which case the loop is skipped and the closing step
  // just releases group_busy.
  std::size_t members = 0;
  (void)on_panel(app, weak, [&](ChatPanel& p, PanelContext&) {
    if (ChatGroup* group = group_of(p, task.group, task.connection_namespace)) members = group->members.size();
  });
  // One member is finished before the next begins, so domain_group hands the composer the replies
  // already stored for earlier members.
  for (std::size_t i = 0; i < members && !failure; ++i) {
    // 1-6 on the main thread: the delivery's request, marked Sending and saved.
    std::optional<SubmissionInputs> inputs;
    std::shared_ptr<ChatPersistenceWorker> worker;
    bool skip = false;
    bool alive = on_panel(app, weak, [&](ChatPanel& p, PanelContext&) {
      ChatGroup* group = group_of(p, task.group, task.connection_namespace);
      // The cast to void assigns and leaves in one statement. The outcome is read from failure,
      // skip and inputs once on_panel returns.
      if (!group) return void(failure = "The group account changed.");
      GroupMessage* message = message_of(*group, task.message);
      // Delivery i belongs to member i, so the index must lie inside both lists, and the count
      // read before the loop may be out of date by now.
      if (!message || i >= message->deliveries.size() || i >= group->members.size())
        return void(failure = "The group message is missing.");
      GroupDelivery& delivery = message->deliveries[i];
      // A check walks the deliveries from the start again. With Completed, NeedsCheck, Pending,
      // work resumes at index 1.
      if (delivery.state == GroupDeliveryState::Completed) return void(skip = true);
      // Without a turn id, submit_hosted_turn would send a request, which a check must not do.
      if (task.mode == GroupTurnMode::check && !delivery.turn_id)
        return void(failure =
                        "No accepted turn identity was saved. Check the account receipts; the unconfirmed group request "
                        "will not be resent.");
      // message points into this same vector, so the difference is its index: 2 for the third
      // message.
      std::size_t index = static_cast<std::size_t>(message - group->messages.data());
      // Composed before any field is changed, so a refusal leaves the delivery as it was.
      auto text = ::halvo::chat::compose_group_request(domain_group(*group), index, i);
      if (!text) return void(failure = text.error().message);
      if (task.mode == GroupTurnMode::send && delivery.state != GroupDeliveryState::Pending)
        return void(failure = "This group request was already dispatched; use Check replies.");
      delivery.request_message = *text;
      // From here a failure finds the delivery in Sending. Saving that before the request goes out
      // means the stored state shows it as dispatched even if the program ends midway.
      delivery.state = GroupDeliveryState::Sending;
      delivery.error.reset();
      ++p.chat_revision;
      p.save_conversations();
      // With no worker there is nothing to flush through, so the request must not go out.
      if (!p.persistence_worker) return void(failure = std::string(kNoPersistence));
      worker = p.persistence_worker;
      // turn_id decides what the submission does: when empty a request is sent, when set that id
      // is returned. The key depends only on the message and member ids, so a delivery gets the
      // same key each time.
      inputs = SubmissionInputs{task.profile, task.state_directory, task.connection_namespace, group->members[i].id, *text,
                                group_submission_key(message->id, group->members[i].id), delivery.turn_id};
    });
    if (!alive) co_return;
    if (skip) continue;
    if (failure) break;

    // 7-8: the submission, after the Sending state is on disk.
    auto submit = background.spawn([worker, inputs = *inputs]() -> ::halvo::ServiceResult<std::string> {
      // The flush comes first. If it is refused, nothing has been sent, so not_sent is the right
      // kind of error.
      if (auto rejected = flush(worker)) return std::unexpected(not_sent(*rejected));
      return submit_hosted_turn(inputs);
    });
    auto submitted = co_await submit;
    if (!submitted) {
      failure = submitted.error().message;
      // Only a request known not to have been sent returns to Pending. An unconfirmed one stays in
      // Sending for the closing step to mark.
      if (!submitted.error().unconfirmed)
        (void)on_panel(app, weak, [&](ChatPanel& p, PanelContext&) {
          if (ChatGroup* group = group_of(p, task.group, task.connection_namespace))
            if (GroupMessage* message = message_of(*group, task.message); message && i < message->deliveries.size()) {
              message->deliveries[i].state = GroupDeliveryState::Pending;
              message->deliveries[i].error = *failure;
              ++p.chat_revision;
              p.save_conversations();
            }
        });
      break;
    }
    // 9: the accepted turn's id, saved and flushed before polling.
    alive = on_panel(app, weak, [&](ChatPanel& p, PanelContext&) {
      ChatGroup* group = group_of(p, task.group, task.connection_namespace);
      if (!group) return void(failure = "The group is missing.");
      GroupMessage* message = message_of(*group, task.message);
      if (!message) return void(failure = "The message is missing.");
      // A later check polls by this id, and refuses to go on without it.
      message->deliveries[i].turn_id = *submitted;
      // The draft is cleared only while it still equals the sent text. If "hello" was sent and the
      // draft now reads "hello all", the edit is kept.
      if (group->draft == message->text) {
        group->draft.clear();
        p.consume_text("group:" + group->id, message->text);
      }
      ++p.chat_revision;
      p.save_conversations();
      if (!p.persistence_worker) failure = std::string(kNoPersistence);
    });
    if (!alive) co_return;
    if (failure) break;
    // Polling can take minutes, so the turn id has to be on disk before it starts.
    auto flushed_job = background.spawn([worker] { return flush(worker); });
    if (auto rejected = co_await flushed_job) {
      failure = *rejected;
      break;
    }
    // 10: polling.
    std::optional<std::string> reply;
    // The first poll runs at once and the other 239 wait 1.5 s each, so the waits total 358.5 s,
    // just under six minutes, plus the time of the requests.
    for (std::size_t attempt = 0; attempt < kGroupPollAttempts && !reply && !failure; ++attempt) {
      if (attempt > 0) co_await background.timer(kGroupPollInterval);
      auto poll = background.spawn([task, thread = inputs->thread_id, turn = *submitted] {
        return fetch_hosted_turn(task.profile, task.state_directory, task.connection_namespace, thread, turn);
      });
      auto state = co_await poll;
      // A single failed poll ends the turn, but the saved id lets a check resume it. A state other
      // than "failed" or "completed" sets neither reply nor failure, so the loop polls again.
      if (!state)
        failure = state.error();
      else if (state->state == "failed")
        failure = "The hosted group turn failed. Its receipt is retained.";
      else if (state->state == "completed")
        state->reply ? void(reply = state->reply) : void(failure = "The completed group turn has no reply.");
    }
    if (failure) break;
    // Running out of attempts says nothing about the turn itself, so the delivery becomes
    // NeedsCheck and keeps its id.
    if (!reply) {
      failure = "The group turn has not completed. Check replies later; it will not be resent.";
      break;
    }
    // 11: Completed.
    alive = on_panel(app, weak, [&](ChatPanel& p, PanelContext&) {
      ChatGroup* group = group_of(p, task.group, task.connection_namespace);
      GroupMessage* message = group ? message_of(*group, task.message) : nullptr;
      if (!message) return void(failure = "The group message is missing.");
      auto& delivery = message->deliveries[i];
      // Completed makes later runs skip this delivery and stops it from blocking new messages.
      delivery.state = GroupDeliveryState::Completed;
      delivery.reply = *reply;
      delivery.error.reset();
      ++p.chat_revision;
      p.save_conversations();
    });
    if (!alive) co_return;
  }
  (void)on_panel(app, weak, [&](ChatPanel& p, PanelContext& cx) {
    // Both a finished loop and a break lead here, so the next group operation can start.
    p.group_busy = false;
    if (failure) {
      if (ChatGroup* group = group_of(p, task.group, task.connection_namespace))
        if (GroupMessage* message = message_of(*group, task.message))
          for (auto& delivery : message->deliveries)
            if (delivery.state == GroupDeliveryState::Sending) {
              // Deliveries not yet reached keep Pending. If the second of three members times out,
              // the states end as Completed, NeedsCheck, Pending.
              delivery.state = GroupDeliveryState::NeedsCheck;
              delivery.error = *failure;
            }
      p.status = *failure;
      ++p.chat_revision;
      p.save_conversations();
    }
    cx.notify();
  });
}

}  // namespace

::halvo::chat::ChatGroup domain_group(const ChatGroup& group) {
  ::halvo::chat::ChatGroup out;
  out.id = group.id;
  out.group_namespace = group.group_namespace;
  out.title = group.title;
  // Members, messages and deliveries keep their order, so an index into the store's group also
  // fits this copy.
  for (const auto& member : group.members) out.members.push_back({member.id, member.title, member.bot_id});
  for (const auto& message : group.messages) {
    ::halvo::chat::GroupMessage converted{message.id, message.text, {}};
    for (const auto& d : message.deliveries)
      converted.deliveries.push_back({d.member_id, d.reply, d.request_message, d.configuration});
    out.messages.push_back(std::move(converted));
  }
  return out;
}

// Ids "ab-1" and "cd-2" give "grp_ab1cd2". Two 36-character UUID texts give 4 + 32 + 32 = 68
// characters, within the 256 that submission_key_ok allows.
std::string group_submission_key(std::string_view message_id, std::string_view thread_id) {
  std::string key = "grp_";
  for (std::string_view part : {message_id, thread_id})
    for (char c : part)
      if (c != '-') key.push_back(c);
  return key;
}

// Looks at every message, since one old unresolved delivery is enough to block a new send. Pending
// doesn't count, as it awaits dispatch.
bool has_unresolved_delivery(const ChatGroup& group) {
  for (const auto& message : group.messages)
    for (const auto& delivery : message.deliveries)
      if (delivery.state == GroupDeliveryState::Sending || delivery.state == GroupDeliveryState::NeedsCheck) return true;
  return false;
}

// Returns the refusal, or nothing once the turn is started. A group must be selected before the
// call, since selected_group is dereferenced.
std::optional<std::string> send_group_message(ChatPanel& panel, std::string_view text, PanelContext& cx) {
  if (panel.closing || !panel.saving_enabled || panel.group_busy || panel.provider_save_pending || panel.account_change->load())
    return "Finish the current group operation before sending.";
  auto found = panel.store.groups.find(*panel.selected_group);
  if (found == panel.store.groups.end() || found->second.group_namespace != panel.connection_namespace)
    return "This group belongs to another account.";
  ChatGroup& group = found->second;
  if (has_unresolved_delivery(group))
    return "Check the unresolved group replies before sending. Unconfirmed requests are never resent.";
  if (unicode_text::scalar_count(text) > kMaxGroupMessageCharacters || !::halvo::chat::check_group_message(text))
    return "Enter a group message of at most 6,000 characters.";
  auto id = Uuid::random_v4();
  if (!id) return id.error().message;
  GroupMessage message;
  message.id = id->to_string();
  message.text = std::string(text);
  for (const auto& member : group.members) {
    GroupDelivery delivery;
    delivery.member_id = member.id;
    // Configurations are keyed by namespace, a colon and the member id, as in "acct:t1". A member
    // without an entry keeps the delivery's default.
    auto setup = panel.store.hosted_configurations.find(panel.connection_namespace + ":" + member.id);
    if (setup != panel.store.hosted_configurations.end()) delivery.configuration = setup->second;
    message.deliveries.push_back(std::move(delivery));
  }
  // Added before the trial below, because compose_group_request finds the message by its index in
  // the group.
  group.messages.push_back(message);
  auto checked = domain_group(group);
  // Composes every member's request before anything is saved or sent. One refusal takes the
  // message off again, so no member receives it.
  for (std::size_t i = 0; i < group.members.size(); ++i)
    if (auto request = ::halvo::chat::compose_group_request(checked, group.messages.size() - 1, i); !request) {
      group.messages.pop_back();
      return request.error().message;
    }
  // The text stays as the draft until a turn is accepted, so a failed submission doesn't lose it.
  group.draft = std::string(text);
  ++panel.chat_revision;
  panel.save_conversations();
  return start_group_turn(panel, group.id, message.id, GroupTurnMode::send, cx);
}

std::optional<std::string> start_group_turn(ChatPanel& panel, const std::string& group_id, const std::string& message_id,
                                            GroupTurnMode mode, PanelContext& cx) {
  if (panel.group_busy || panel.closing || !panel.saving_enabled)
    return "A group operation is already active or storage is unavailable.";
  ChatGroup* group = group_of(panel, group_id, panel.connection_namespace);
  if (!group) return "This group belongs to another account.";
  if (!message_of(*group, message_id)) return "The saved group message is missing.";
  if (!panel.provider) return panel.provider.error();
  // Set on the main thread before the spawn, so a second call is refused until the coroutine's
  // closing step clears it.
  panel.group_busy = true;
  TurnTask task{group_id, message_id, mode, *panel.provider, panel.connection_namespace, panel.state_directory};
  glaze::BackgroundExecutor background = cx->background_executor();
  // The lambda is mutable so that task can be moved on into the coroutine's own frame. Detaching
  // lets the turn run with no one holding its handle.
  cx.spawn([task = std::move(task), background](glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable {
        return run_group_turn(std::move(task), std::move(weak), std::move(app), background);
      })
      .detach();
  cx.notify();
  return std::nullopt;
}

::halvo::ServiceResult<std::string> submit_hosted_turn(const SubmissionInputs& in) {
  // Runs in both modes, so even an existing turn id is handed back only while the account still
  // matches.
  auto connection = hosted_account_connection(in.profile, in.state_directory, in.connection_namespace);
  if (!connection) return std::unexpected(not_sent(connection.error()));
  if (in.turn_id) return *in.turn_id;  // check mode: the existing turn, nothing is sent
  if (!pc::is_hosted_identity(in.thread_id) || !submission_key_ok(in.submission_key))
    return std::unexpected(not_sent("Invalid hosted submission identity."));
  auto reply = projects::chat_requests::send_hosted_request({*connection->connection.transport,
                                                             {"threads", in.thread_id, "turns"},
                                                             json::Value(in.request_text),
                                                             in.submission_key});
  // The sender's error is passed on whole, because the caller reads its unconfirmed mark.
  if (!reply) return std::unexpected(reply.error());
  auto submitted = hosted::decode_submitted(*reply);
  // A reply did arrive, so the turn may exist even though its receipt can't be read.
  if (!submitted) return std::unexpected(maybe_sent("The hosted submission receipt is malformed."));
  if (!pc::is_hosted_identity(submitted->turn.id)) return std::unexpected(maybe_sent("The hosted turn identity is invalid."));
  return submitted->turn.id;
}

std::expected<HostedTurnState, std::string> fetch_hosted_turn(const ProviderProfile& profile, std::string_view state_directory,
                                                             std::string_view connection_namespace,
                                                             std::string_view thread_id, std::string_view turn_id) {
  // The account is checked again on each poll, so a change of sign-in during a long wait stops the
  // polling.
  auto connection = hosted_account_connection(profile, state_directory, connection_namespace);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (!pc::is_hosted_identity(thread_id)) return std::unexpected("Invalid hosted conversation identity.");
  auto reply = projects::chat_requests::send_hosted_request(
      {*connection->connection.transport, {"threads", std::string(thread_id), "turns"}, std::nullopt, {}});
  if (!reply) return std::unexpected(reply.error().message);
  auto turns = hosted::decode_turns(*reply);
  if (!turns) return std::unexpected("The hosted replies are malformed.");
  // One bad id or a list over the limit rejects the whole reply, even if the wanted turn is in it.
  if (turns->turns.size() > kMaxHostedTurns ||
      std::any_of(turns->turns.begin(), turns->turns.end(), [](const auto& t) { return !pc::is_hosted_identity(t.id); }))
    return std::unexpected("The hosted reply catalogue exceeds its limit.");
  for (const auto& turn : turns->turns)
    if (turn.id == turn_id) return HostedTurnState{turn.state, turn.assistant_message};
  // A missing turn is an error rather than "not ready yet", so run_group_turn stops polling.
  return std::unexpected("The saved group turn is absent from the server receipt.");
}

}  // namespace halvo::ui::chat
