#include "platform/projects/chat_requests.h"

#include "foundation/url/url.h"
#include "foundation/utf8.h"
#include "platform/chat/catalogue.h"
#include "platform/chat/json_request.h"
#include "platform/chat/worker.h"

namespace halvo::projects::chat_requests {
namespace {

namespace pc = platform::chat;

// The projects keep their own sentence for a server that does not answer.
constexpr std::string_view kProjectsCatalogueUnreachable =
    "Cannot reach the Chat model catalog. Check the connection, then reconnect.";

}  // namespace

ServiceResult<pc::ModelCatalogue> read_model_catalog(http::Runtime& runtime, const pc::ChatTransport& profile) {
  auto connection = pc::prepare_connection(profile);
  if (!connection) return std::unexpected(connection.error());
  auto catalogue = pc::fetch_model_catalogue(runtime, *connection);
  if (!catalogue && catalogue.error().kind == ServiceErrorKind::unreachable)
    return service_fail(ServiceErrorKind::unreachable, std::string(kProjectsCatalogueUnreachable));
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
  std::string target = pc::url_origin(*origin) + std::string(kHostedRoute);
  // Each segment stays one segment, and none climbs out of the chat route.
  for (const auto& segment : request.segments)
    if (segment != "." && segment != "..") target += "/" + encode_path_segment(segment);

  bool sends_message = request.message.has_value();
  pc::JsonRequest out{sends_message ? "POST" : "GET", std::move(target), {}, {}};
  if (sends_message) {
    if (!check_hosted_message(*request.message))
      return service_fail(ServiceErrorKind::limit, "The hosted message exceeds its request limit.");
    out.body = *json::write(json::Value::object({{"message", *request.message}}));
    out.idempotency_key = request.idempotency_key;
  }
  auto connection = pc::prepare_connection(request.profile);
  if (!connection) return std::unexpected(connection.error());
  auto answer = pc::send_json_request(runtime, *connection, out);
  auto unconfirmed = [&](ServiceError error) { return service_fail(std::move(error).with_unconfirmed(sends_message)); };
  if (!answer.complete() || answer.over_limit)
    return unconfirmed(
        ServiceError::make(ServiceErrorKind::unreachable, "The hosted conversation request was not confirmed."));
  if (!answer.success()) return unconfirmed(pc::answer_status_error(answer, sends_message));
  auto parsed = json::parse(answer.body);
  if (!parsed)
    return unconfirmed(ServiceError::make(ServiceErrorKind::unexpected, "The hosted conversation response is malformed."));
  return std::move(*parsed);
}

}  // namespace halvo::projects::chat_requests
