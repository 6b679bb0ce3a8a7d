#pragma once
// Two exchanges the chat client makes with its provider: reading the model catalogue, and the
// one request every hosted (group) conversation operation goes through. Both run on the
// calling thread's runtime (the chat client's own single-thread runtime) and answer with one
// ServiceError on failure.
//
//   auto catalogue = HALVO_TRY(chat_requests::read_model_catalog(runtime, profile));
//   auto answer = chat_requests::send_hosted_request(runtime, {profile, {"conversations", id}, message, key});

#include <optional>
#include <string>
#include <vector>

#include "foundation/http/http_transport.h"
#include "foundation/json/value.h"
#include "foundation/service_error.h"
#include "platform/chat/connection.h"

namespace halvo::projects::chat_requests {

inline constexpr std::string_view kHostedRoute = "/halvo/v1/chat";

// The models in the provider's order, ids unique, and the default when the gateway names one:
// the gateway's {"models":[{id,title}],"defaultModelId"} or the OpenAI-compatible {"data":[{id}]}.
ServiceResult<platform::chat::ModelCatalogue> read_model_catalog(http::Runtime& runtime,
                                                                 const platform::chat::ChatTransport& profile);
// The chat client's catalogue refresh, from a background thread: the catalogue read on a fresh
// runtime of the calling thread (a computer session's is the one model its harness runs), kept
// in the connection's catalogue state.
ServiceResult<platform::chat::ModelCatalogue> run_model_catalog(const platform::chat::ChatConnection& connection);

struct HostedRequest {
  platform::chat::ChatTransport profile;
  std::vector<std::string> segments;  // each one path segment under the chat route
  std::optional<json::Value> message;  // a POST of {"message": …} when present, else a GET
  std::string idempotency_key;         // sent with a message
};

// At most 8,000 characters, and {"message": …} at most 16,384 bytes once encoded: the Cloud
// message limit of group conversations.
bool check_hosted_message(const json::Value& message);

// The gateway's JSON answer. A failure after a message was sent carries the unconfirmed mark.
ServiceResult<json::Value> send_hosted_request(http::Runtime& runtime, const HostedRequest& request);
// The same on a fresh single-thread runtime of the calling thread: the chat panel's background
// jobs (the hosted catalogue, a group turn's submission and its polls) each send one request.
ServiceResult<json::Value> send_hosted_request(const HostedRequest& request);

}  // namespace halvo::projects::chat_requests
