#include "platform/chat/worker.h"

#include <set>

#include "foundation/utf8.h"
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
  const ChatTransport& transport = *connection.transport;
  http::Request request;
  request.method = "GET";
  request.url = endpoint_url(connection, true);
  request.headers = connection.credential_headers;
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = transport.request_timeout;
  http::BodyCollector sink(transport.response_byte_limit);
  auto result = runtime.run(request, sink);
  auto malformed = [] { return service_fail(ServiceErrorKind::unexpected, "The Chat model catalog is malformed."); };
  if (result.outcome == http::Outcome::refused_locally)
    return service_fail(ServiceErrorKind::invalid, "Could not initialize the secure Chat transport.");
  if (sink.over_limit) return service_fail(ServiceErrorKind::limit, "The Chat model catalog is empty or exceeds its limit.");
  if (result.outcome != http::Outcome::complete)
    return service_fail(ServiceErrorKind::unreachable, "The Chat model catalog could not be fetched.");
  if (sink.response.status < 200 || sink.response.status > 299)
    return std::unexpected(map_http_error(static_cast<std::uint16_t>(sink.response.status), sink.body, {}, false));
  auto parsed = json::parse(sink.body);
  if (!parsed || !parsed->is_object()) return malformed();
  const json::Value* data = parsed->find("data");
  if (!data) data = parsed->find("models");
  if (!data || !data->is_array()) return service_fail(ServiceErrorKind::unexpected, "The Chat model catalog has no model list.");
  if (data->as_array().empty() || data->as_array().size() > transport.count_limit)
    return service_fail(ServiceErrorKind::limit, "The Chat model catalog is empty or exceeds its limit.");
  ModelCatalogue catalogue;
  std::set<std::string> ids;
  for (const auto& entry : data->as_array()) {
    const json::Value* id = entry.find("id");
    if (!id || !id->is_string() || !is_plain_identifier(id->as_string(), kMaxModelBytes))
      return service_fail(ServiceErrorKind::unexpected, "The Chat catalog contains an invalid model ID.");
    std::string title = id->as_string();
    if (const auto* given = entry.find("title"); given && !given->is_null()) {
      if (!given->is_string() || given->as_string().empty() || given->as_string().size() > 256 ||
          has_control_character(given->as_string()))
        return service_fail(ServiceErrorKind::unexpected, "The Chat catalog contains an invalid title or duplicate model ID.");
      title = given->as_string();
    }
    if (!ids.insert(id->as_string()).second)
      return service_fail(ServiceErrorKind::unexpected, "The Chat catalog contains an invalid title or duplicate model ID.");
    catalogue.models.push_back({id->as_string(), std::move(title)});
  }
  if (const auto* fallback = parsed->find("default_model"); fallback && !fallback->is_null()) {
    if (!fallback->is_string() || !ids.contains(fallback->as_string()))
      return service_fail(ServiceErrorKind::unexpected, "The Chat catalog default is not an advertised model.");
    catalogue.default_model = fallback->as_string();
  }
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
