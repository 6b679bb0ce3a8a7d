/*
 * Sends one non-streamed JSON request with the connection's credentials and hands back the raw
 * answer. send_json_request judges nothing itself: the caller looks at the outcome, the limit flag
 * and the status, and can pass a refusing answer to answer_status_error for the shared mapping.
 */
#include "platform/chat/json_request.h"

#include "platform/chat/stream.h"

namespace halvo::platform::chat {

JsonAnswer send_json_request(http::Runtime& runtime, const ChatConnection& connection, const JsonRequest& request) {
  // The connection must hold a transport; it is dereferenced unchecked.
  const ChatTransport& transport = *connection.transport;
  http::Request out;
  out.method = request.method;
  out.url = request.url;
  out.headers = connection.credential_headers;
  out.headers.push_back({"Accept", "application/json"});
  if (request.body) out.headers.push_back({"Content-Type", "application/json"});
  if (request.idempotency_key) out.headers.push_back({"Idempotency-Key", *request.idempotency_key});
  out.body = request.body;
  out.timeout = transport.request_timeout;
  http::BodyCollector sink(transport.response_byte_limit);
  // No stop signal is passed, so the call blocks until the transfer ends or its time-out fires.
  http::TransferResult result = runtime.run(out, sink);
  return JsonAnswer{result.outcome, result.responded, sink.over_limit, sink.response.status, std::move(sink.body)};
}

ServiceError answer_status_error(const JsonAnswer& answer, bool may_be_unconfirmed) {
  // The detail is left empty because these requests belong to no chat turn.
  return map_http_error(answer.status, answer.body, {}, may_be_unconfirmed);
}

std::string url_origin(const Url& url) {
  std::string origin = url.scheme + "://" + url.host.value_or("");
  if (url.port) origin += ":" + std::to_string(*url.port);
  return origin;
}

}  // namespace halvo::platform::chat
