#pragma once
// One JSON request of the chat clients that is not a streamed turn (the model catalogue, the
// account gateway's hosted resources): the connection's credential headers and request
// time-out, and an answer body kept up to the connection's response limit. What a failed
// transfer, a cut-off body or a refusing status means is the caller's to say: their error
// words and confirmation rules differ.
//
//   auto answer = send_json_request(runtime, connection, {"GET", endpoint_url(connection, true), {}, {}});
//   if (!answer.success()) return std::unexpected(answer_status_error(answer, false));

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/http/http_transport.h"
#include "foundation/service_error.h"
#include "foundation/url/url.h"
#include "platform/chat/connection.h"

namespace halvo::platform::chat {

struct JsonRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;  // sent as "application/json"
  std::optional<std::string> idempotency_key;
};

struct JsonAnswer {
  http::Outcome outcome = http::Outcome::failed;
  bool responded = false;   // a status line arrived
  bool over_limit = false;  // the body passed the response limit and was cut off
  std::uint16_t status = 0;
  std::string body;

  bool complete() const { return outcome == http::Outcome::complete; }
  bool success() const { return status >= 200 && status <= 299; }
};

JsonAnswer send_json_request(http::Runtime& runtime, const ChatConnection& connection, const JsonRequest& request);

// The chat clients' error for a refusing status; `may_be_unconfirmed` when the request carried work.
ServiceError answer_status_error(const JsonAnswer& answer, bool may_be_unconfirmed);

// "scheme://host[:port]" of a parsed URL.
std::string url_origin(const Url& url);

}  // namespace halvo::platform::chat
