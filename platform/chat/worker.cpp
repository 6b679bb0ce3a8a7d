#include "platform/chat/worker.h"

#include "foundation/utf8.h"
#include "platform/chat/catalogue.h"
#include "platform/chat/json_request.h"
#include "platform/chat/stream.h"

namespace halvo::platform::chat {
ServiceResult<void> emit_event(ChatEmitter& emitter, StreamPayload payload) {
  struct Wake {
    ChatEmitter& emitter;
    ~Wake() {
      if (emitter.notify) emitter.notify();
    }
  } wake{emitter};
  if (emitter.superseded()) return service_fail(ServiceErrorKind::stopped, "A newer Chat request superseded this worker.");
  auto sequence = emitter.sequence.next();
  if (!sequence) return service_fail(ServiceErrorKind::limit, sequence.error().message);
  auto offered = emitter.queue->try_send(ChatStreamEvent{emitter.generation, *sequence, std::move(payload)});
  if (offered != OutputQueue::Offer::sent)
    return service_fail(ServiceErrorKind::unconsumed,
                        "Chat stopped because its output queue was not being consumed. The partial reply remains "
                        "available.");
  return {};
}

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
  if (turn.stop && turn.stop->stop_requested()) return service_fail(ServiceErrorKind::stopped, "Chat stopped locally.");
  return exchange(runtime, turn.connection, turn.request, turn.emitter, turn.stop.get(), turn.delivered.get());
}

ServiceResult<ChatReply> chat_worker_main(ChatTurn turn) {
  auto runtime = build_worker_runtime();
  if (!runtime) return std::unexpected(runtime.error());
  return turn_or_stop(**runtime, turn);
}

bool is_safe_identifier(std::string_view text) {
  return !text.empty() && text.size() <= 256 && text != "." && text != ".." && !has_control_character(text) &&
         is_valid_utf8(text);
}

ServiceResult<ModelCatalogue> fetch_model_catalogue(http::Runtime& runtime, const ChatConnection& connection) {
  // The computer session's address is no web service: its harness runs the model the profile
  // names, so that one model is the whole catalogue.
  if (connection.transport->kind == ProviderKind::halvo_computer) {
    const std::string& model = connection.transport->model;
    return ModelCatalogue{{CatalogueModel{model, model}}, model};
  }
  auto answer = send_json_request(runtime, connection, {"GET", endpoint_url(connection, true), {}, {}});
  if (answer.outcome == http::Outcome::refused_locally)
    return service_fail(ServiceErrorKind::invalid, "Could not initialize the secure Chat transport.");
  if (answer.over_limit) return service_fail(ServiceErrorKind::unexpected, std::string(kCatalogueSizeRefused));
  if (!answer.complete())
    return service_fail(ServiceErrorKind::unreachable, std::string(kCatalogueUnreachable));
  if (!answer.success()) return std::unexpected(answer_status_error(answer, false));
  auto parsed = json::parse(answer.body);
  if (!parsed) return service_fail(ServiceErrorKind::unexpected, std::string(kCatalogueMalformed));
  // The gateway's own form carries titles and may name a default; other providers answer in
  // the OpenAI-compatible form, whose titles are the ids.
  bool gateway = connection.transport->kind == ProviderKind::halvo_gateway;
  auto catalogue = read_catalogue_models(parsed->find(gateway ? "models" : "data"),
                                         {kMaxCatalogueModels, kMaxCatalogueTitleBytes,
                                          gateway ? CatalogueTitle::required : CatalogueTitle::id});
  if (!catalogue || !gateway) return catalogue;
  if (const json::Value* fallback = parsed->find("defaultModelId"); fallback && fallback->is_string())
    if (auto named = set_catalogue_default(*catalogue, fallback->as_string()); !named)
      return std::unexpected(named.error());
  return catalogue;
}

ServiceResult<ModelCatalogue> run_catalogue_request(const ChatConnection& connection) {
  auto runtime = build_worker_runtime();
  if (!runtime) return std::unexpected(runtime.error());
  auto catalogue = fetch_model_catalogue(**runtime, connection);
  if (!catalogue) return catalogue;
  std::lock_guard lock(connection.catalogue->mutex);
  connection.catalogue->catalogue = *catalogue;
  return catalogue;
}

}  // namespace halvo::platform::chat
