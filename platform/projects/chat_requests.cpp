/*
 * Fetches a provider's model catalogue and carries single JSON requests to the gateway's hosted
 * chat route. Both paths prepare a connection from the transport profile, send through the
 * caller's runtime, sort out transport failures before status failures, and parse the body last.
 * The variants that take no runtime build one when they need it, and the catalogue variant also
 * publishes its result into state shared through the connection, under that state's mutex. A
 * message passes a size check before anything is sent, and a failed exchange is marked unconfirmed
 * when it carried one.
 */
#include "platform/projects/chat_requests.h"

#include <mutex>

#include "domain/chat/group_conversation.h"
#include "foundation/url/url.h"
#include "platform/chat/catalogue.h"
#include "platform/chat/json_request.h"
#include "platform/chat/worker.h"

namespace halvo::projects::chat_requests {
namespace pc = platform::chat;

ServiceResult<pc::ModelCatalogue> read_model_catalog(http::Runtime& runtime, const pc::ChatTransport& profile) {
  auto connection = pc::prepare_connection(profile);
  if (!connection) return std::unexpected(connection.error());
  auto answer = pc::send_json_request(runtime, *connection, {"GET", pc::endpoint_url(*connection, true), {}, {}});
  if (answer.outcome == http::Outcome::refused_locally)
    return service_fail(ServiceErrorKind::invalid, "Could not initialize the secure Chat transport.");
  // Tested before complete(), so an oversized answer gets its own message instead of being
  // reported as an unreachable provider.
  if (answer.over_limit) return service_fail(ServiceErrorKind::unexpected, std::string(pc::kCatalogueSizeRefused));
  if (!answer.complete()) return service_fail(ServiceErrorKind::unreachable, std::string(pc::kCatalogueUnreachable));
  if (!answer.success()) return std::unexpected(pc::answer_status_error(answer, false));
  auto parsed = json::parse(answer.body);
  if (!parsed) return service_fail(ServiceErrorKind::unexpected, std::string(pc::kCatalogueMalformed));
  // The gateway's own form carries titles and may name a default; other providers answer in
  // the OpenAI-compatible form, whose titles are the ids.
  bool gateway = profile.kind == pc::ProviderKind::halvo_gateway;
  auto catalogue = pc::read_catalogue_models(parsed->find(gateway ? "models" : "data"),
                                             {pc::kMaxCatalogueModels, pc::kMaxCatalogueTitleBytes,
                                              gateway ? pc::CatalogueTitle::required : pc::CatalogueTitle::id});
  // Only a gateway answer goes on to the default below; a failed read and another provider's list
  // both leave here as they are.
  if (!catalogue || !gateway) return catalogue;
  // A missing or non-string default is ignored and the catalogue stands, but a string that
  // set_catalogue_default refuses fails the whole read.
  if (const json::Value* fallback = parsed->find("defaultModelId"); fallback && fallback->is_string())
    if (auto named = pc::set_catalogue_default(*catalogue, fallback->as_string()); !named)
      return std::unexpected(named.error());
  return catalogue;
}

ServiceResult<pc::ModelCatalogue> run_model_catalog(const pc::ChatConnection& connection) {
  ServiceResult<pc::ModelCatalogue> catalogue;
  // The computer session's address is no web service: its harness runs the model the profile
  // names, so that one model is the whole catalogue.
  if (connection.transport->kind == pc::ProviderKind::halvo_computer) {
    const std::string& model = connection.transport->model;
    // The model name serves as id, title and default, so the list and its default agree without
    // any request.
    catalogue = pc::ModelCatalogue{{pc::CatalogueModel{model, model}}, model};
  } else {
    auto runtime = pc::build_worker_runtime();
    if (!runtime) return std::unexpected(runtime.error());
    catalogue = read_model_catalog(**runtime, *connection.transport);
    // A failed read returns before the shared state is touched, so the catalogue stored earlier
    // stays in place.
    if (!catalogue) return catalogue;
  }
  // Taken only after the exchange has ended, so nobody waits on this mutex while the provider
  // answers.
  std::lock_guard lock(connection.catalogue->mutex);
  connection.catalogue->catalogue = *catalogue;
  return catalogue;
}

bool check_hosted_message(const json::Value& message) {
  // A text is held to the one Cloud message rule the group conversation composes its requests by.
  if (message.is_string()) return halvo::chat::check_group_message(message.as_string());
  // Any other JSON value is measured as encoded together with its wrapper, so the key and braces
  // count toward the limit. A value that cannot be written is refused too.
  auto body = json::write(json::Value::object({{"message", message}}));
  return body && body->size() <= halvo::chat::kMaxCloudMessageJsonBytes;
}

ServiceResult<json::Value> send_hosted_request(http::Runtime& runtime, const HostedRequest& request) {
  if (request.profile.kind != pc::ProviderKind::halvo_gateway)
    return service_fail(ServiceErrorKind::unexpected, "Hosted conversations require the Halvo account gateway.");
  auto origin = Url::parse(request.profile.base_url);
  if (!origin || !origin->host) return service_fail(ServiceErrorKind::unexpected, "Invalid gateway origin.");
  // Segments {"conversations", "42"} end as /halvo/v1/chat/conversations/42 on the gateway's
  // origin.
  std::string target = pc::url_origin(*origin) + std::string(kHostedRoute);
  // Each segment stays one segment, and none climbs out of the chat route.
  for (const auto& segment : request.segments)
    if (segment != "." && segment != "..") target += "/" + encode_path_segment(segment);

  bool sends_message = request.message.has_value();
  pc::JsonRequest out{sends_message ? "POST" : "GET", std::move(target), {}, {}};
  if (sends_message) {
    // Refused before a connection is prepared, so this failure carries no unconfirmed mark.
    if (!check_hosted_message(*request.message))
      return service_fail(ServiceErrorKind::limit, "The hosted message exceeds its request limit.");
    out.body = *json::write(json::Value::object({{"message", *request.message}}));
    out.idempotency_key = request.idempotency_key;
  }
  auto connection = pc::prepare_connection(request.profile);
  if (!connection) return std::unexpected(connection.error());
  auto answer = pc::send_json_request(runtime, *connection, out);
  // The mark follows sends_message: a failed GET changes nothing for the caller to confirm, while
  // a POST may have been acted on although its answer was lost.
  auto unconfirmed = [&](ServiceError error) { return service_fail(std::move(error).with_unconfirmed(sends_message)); };
  if (!answer.complete() || answer.over_limit)
    return unconfirmed(
        ServiceError::make(ServiceErrorKind::unreachable, "The hosted conversation request was not confirmed."));
  if (!answer.success()) return unconfirmed(pc::answer_status_error(answer, sends_message));
  auto parsed = json::parse(answer.body);
  // A success status with an unreadable body still leaves a POST unconfirmed, because the caller
  // gets no result from it.
  if (!parsed)
    return unconfirmed(ServiceError::make(ServiceErrorKind::unexpected, "The hosted conversation response is malformed."));
  return std::move(*parsed);
}

ServiceResult<json::Value> send_hosted_request(const HostedRequest& request) {
  auto runtime = pc::build_worker_runtime();
  if (!runtime) return std::unexpected(runtime.error());
  return send_hosted_request(**runtime, request);
}

}  // namespace halvo::projects::chat_requests
