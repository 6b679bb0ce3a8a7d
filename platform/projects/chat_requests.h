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

inline constexpr std::size_t kMaxHostedMessageChars = 8'000;
inline constexpr std::size_t kMaxHostedBodyBytes = 16'384;
inline constexpr std::string_view kHostedRoute = "/halvo/v1/chat";

// The models in the provider's order, ids unique, and the default when the gateway names one.
// Kept for the chat panel's catalogue refresh, which does not reach it yet: the refresh calls
// platform::chat::fetch_model_catalogue directly (run_catalogue_request) and so shows that
// function's own sentence when the server cannot be reached.
ServiceResult<platform::chat::ModelCatalogue> read_model_catalog(http::Runtime& runtime,
                                                                 const platform::chat::ChatTransport& profile);

struct HostedRequest {
  platform::chat::ChatTransport profile;
  std::vector<std::string> segments;  // each one path segment under the chat route
  std::optional<json::Value> message;  // a POST of {"message": …} when present, else a GET
  std::string idempotency_key;         // sent with a message
};

// At most 8,000 characters, and {"message": …} at most 16,384 bytes once encoded.
bool check_hosted_message(const json::Value& message);

// The gateway's JSON answer. A failure after a message was sent carries the unconfirmed mark.
// Kept for the chat panel's hosted conversations, which do not reach it yet: its group turns
// (ui/chat/group_turns.cpp) build their own requests.
ServiceResult<json::Value> send_hosted_request(http::Runtime& runtime, const HostedRequest& request);

}  // namespace halvo::projects::chat_requests
