#include "platform/projects/chat_requests.h"

#include <set>

#include <fmt/format.h>

#include "foundation/url/url.h"
#include "foundation/utf8.h"
#include "platform/chat/stream.h"

namespace halvo::projects::chat_requests {
namespace {

namespace pc = platform::chat;

std::unexpected<ServiceError> malformed_catalog(std::string message) {
  return service_fail(ServiceErrorKind::unexpected, std::move(message));
}

bool plain_text(std::string_view text, std::size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes && is_valid_utf8(text) && !has_control_character(text);
}

}  // namespace

ServiceResult<pc::ModelCatalogue> read_model_catalog(http::Runtime& runtime, const pc::ChatTransport& profile) {
  auto connection = pc::prepare_connection(profile);
  if (!connection) return std::unexpected(connection.error());
  http::Request request;
  request.method = "GET";
  request.url = pc::endpoint_url(*connection, true);
  request.headers = connection->credential_headers;
  request.headers.push_back({"Accept", "application/json"});
  request.timeout = profile.request_timeout;
  http::BodyCollector sink(profile.response_byte_limit);
  auto result = runtime.run(request, sink);
  if (sink.over_limit) return malformed_catalog("The Chat model catalog is empty or exceeds its limit.");
  if (result.outcome != http::Outcome::complete)
    return service_fail(ServiceErrorKind::unreachable,
                        "Cannot reach the Chat model catalog. Check the connection, then reconnect.");
  if (sink.response.status < 200 || sink.response.status > 299)
    return std::unexpected(pc::map_http_error(static_cast<std::uint16_t>(sink.response.status), sink.body, {}, false));
  auto parsed = json::parse(sink.body);
  if (!parsed) return malformed_catalog("The Chat model catalog is malformed.");
  bool gateway = profile.kind == pc::ProviderKind::halvo_gateway;
  const json::Value* list = parsed->is_object() ? parsed->find(gateway ? "models" : "data") : nullptr;
  if (!list || !list->is_array()) return malformed_catalog("The Chat model catalog has no model list.");
  if (list->as_array().empty() || list->as_array().size() > kMaxCatalogModels)
    return malformed_catalog("The Chat model catalog is empty or exceeds its limit.");
  pc::ModelCatalogue catalogue;
  std::set<std::string> ids;
  for (const auto& entry : list->as_array()) {
    const json::Value* id = entry.is_object() ? entry.find("id") : nullptr;
    if (!id || !id->is_string() || !plain_text(id->as_string(), kMaxCatalogIdBytes))
      return malformed_catalog("The Chat catalog contains an invalid model ID.");
    const json::Value* title = gateway ? entry.find("title") : id;
    if (!title || !title->is_string() || !plain_text(title->as_string(), kMaxCatalogTitleBytes) ||
        !ids.insert(id->as_string()).second)
      return malformed_catalog("The Chat catalog contains an invalid title or duplicate model ID.");
    catalogue.models.push_back({id->as_string(), title->as_string()});
  }
  if (gateway) {
    const json::Value* fallback = parsed->find("defaultModelId");
    if (fallback && fallback->is_string()) {
      if (!ids.contains(fallback->as_string()))
        return malformed_catalog("The Chat catalog default is not an advertised model.");
      catalogue.default_model = fallback->as_string();
    }
  }
  return catalogue;
}

bool check_hosted_message(const json::Value& message) {
  if (message.is_string() && utf8_char_count(message.as_string()) > kMaxHostedMessageChars) return false;
  auto body = json::write(json::Value::object({{"message", message}}));
  return body && body->size() <= kMaxHostedBodyBytes;
}

ServiceResult<json::Value> send_hosted_request(http::Runtime& runtime, const HostedRequest& request) {
  if (request.profile.kind != pc::ProviderKind::halvo_gateway)
    return service_fail(ServiceErrorKind::unexpected, "Hosted conversations require the Halvo account gateway.");
  auto origin = Url::parse(request.profile.base_url);
  if (!origin || !origin->host) return service_fail(ServiceErrorKind::unexpected, "Invalid gateway origin.");
  std::string target = origin->scheme + "://" + *origin->host;
  if (origin->port) target += ":" + std::to_string(*origin->port);
  target += kHostedRoute;
  // Each segment stays one segment, and none climbs out of the chat route.
  for (const auto& segment : request.segments)
    if (segment != "." && segment != "..") target += "/" + encode_path_segment(segment);

  bool sends_message = request.message.has_value();
  http::Request out;
  out.method = sends_message ? "POST" : "GET";
  out.url = target;
  if (sends_message) {
    if (!check_hosted_message(*request.message))
      return service_fail(ServiceErrorKind::limit, "The hosted message exceeds its request limit.");
    out.body = *json::write(json::Value::object({{"message", *request.message}}));
  }
  auto connection = pc::prepare_connection(request.profile);
  if (!connection) return std::unexpected(connection.error());
  out.headers = connection->credential_headers;
  out.headers.push_back({"Accept", "application/json"});
  if (sends_message) {
    out.headers.push_back({"Content-Type", "application/json"});
    out.headers.push_back({"Idempotency-Key", request.idempotency_key});
  }
  out.timeout = request.profile.request_timeout;
  http::BodyCollector sink(request.profile.response_byte_limit);
  auto result = runtime.run(out, sink);
  auto unconfirmed = [&](ServiceError error) { return service_fail(std::move(error).with_unconfirmed(sends_message)); };
  if (result.outcome != http::Outcome::complete || sink.over_limit)
    return unconfirmed(
        ServiceError::make(ServiceErrorKind::unreachable, "The hosted conversation request was not confirmed."));
  if (sink.response.status < 200 || sink.response.status > 299)
    return unconfirmed(
        pc::map_http_error(static_cast<std::uint16_t>(sink.response.status), sink.body, {}, sends_message));
  auto parsed = json::parse(sink.body);
  if (!parsed)
    return unconfirmed(ServiceError::make(ServiceErrorKind::unexpected, "The hosted conversation response is malformed."));
  return std::move(*parsed);
}

}  // namespace halvo::projects::chat_requests
