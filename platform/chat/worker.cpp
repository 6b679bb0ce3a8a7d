/*
 * Carries one chat turn from its thread to the exchange and its events back to the interface.
 * chat_worker_main builds the runtime, and turn_or_stop hands the turn's connection, request,
 * emitter and stop signal to exchange. emit_event queues numbered events and store_reply replaces
 * the shared snapshot; both wake the interface.
 */
#include "platform/chat/worker.h"

#include "foundation/utf8.h"
#include "platform/chat/stream.h"

namespace halvo::platform::chat {
ServiceResult<void> emit_event(ChatEmitter& emitter, StreamPayload payload) {
  // A destructor does the waking, so each return below notifies, failures included, and only after
  // the event was offered.
  struct Wake {
    ChatEmitter& emitter;
    ~Wake() {
      if (emitter.notify) emitter.notify();
    }
  } wake{emitter};
  // Checked before a number is drawn, so a superseded worker neither uses up a sequence number nor
  // queues anything.
  if (emitter.superseded()) return service_fail(ServiceErrorKind::stopped, "A newer Chat request superseded this worker.");
  auto sequence = emitter.sequence.next();
  if (!sequence) return service_fail(ServiceErrorKind::limit, sequence.error().message);
  // A full and a closed queue end alike as unconsumed; the worker does not retry.
  auto offered = emitter.queue->try_send(ChatStreamEvent{emitter.generation, *sequence, std::move(payload)});
  if (offered != OutputQueue::Offer::sent)
    return service_fail(ServiceErrorKind::unconsumed,
                        "Chat stopped because its output queue was not being consumed. The partial reply remains "
                        "available.");
  return {};
}

// The snapshot is written before the wake-up, so a woken reader finds the new reply.
void store_reply(ChatEmitter& emitter, const ChatReply& reply) {
  if (emitter.snapshot) emitter.snapshot->store(reply);
  if (emitter.notify) emitter.notify();
}

ServiceResult<std::unique_ptr<http::Runtime>> build_worker_runtime() {
  auto runtime = http::Runtime::create();
  if (!runtime) return service_fail(ServiceErrorKind::unreachable, "Could not initialize the Chat worker runtime.");
  return std::move(*runtime);
}

ServiceResult<ChatReply> turn_or_stop(http::Runtime& runtime, ChatTurn& turn) {
  // A stop raised before the exchange begins ends the turn with nothing sent.
  if (turn.stop && turn.stop->stop_requested()) return service_fail(ServiceErrorKind::stopped, "Chat stopped locally.");
  return exchange(runtime, turn.connection, turn.request, turn.emitter, turn.stop.get(), turn.delivered.get());
}

ServiceResult<ChatReply> chat_worker_main(ChatTurn turn) {
  auto runtime = build_worker_runtime();
  if (!runtime) return std::unexpected(runtime.error());
  return turn_or_stop(**runtime, turn);
}

// The limit counts bytes, not characters.
bool is_safe_identifier(std::string_view text) {
  return !text.empty() && text.size() <= 256 && text != "." && text != ".." && !text_has_control_character(text) &&
         is_valid_utf8(text);
}

}  // namespace halvo::platform::chat
