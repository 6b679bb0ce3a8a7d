/*
 * Adapts a single handler to the chat server: the server's fallback turns each request into a
 * record, calls the handler with it, and sends the reply's body as one piece. The request list is
 * converted anew from the server's own log on each call.
 */
#include "testing/chat_server/stand_in_gateway.h"

namespace halvo::testing {
namespace {

RecordedRequest recorded(const ServerRequest& request) {
  RecordedRequest out{request.method, request.target, {}, request.body};
  // A header sent twice keeps its last value, since the map has one slot per name.
  for (const auto& [name, value] : request.headers) out.headers[name] = value;
  return out;
}

}  // namespace

StandInGateway::StandInGateway(Handler handler) {
  server_.fallback([handler = std::move(handler)](const ServerRequest& request) {
    StandInReply reply = handler(recorded(request));
    ScriptedResponse response;
    response.status = reply.status;
    response.headers = std::move(reply.headers);
    response.pieces.push_back({std::move(reply.body), {}, {}});
    response.chunked = false;
    response.announced_length = reply.announced_length;
    if (reply.stall) response.ending = ScriptedResponse::Ending::stall;
    return response;
  });
}

std::vector<RecordedRequest> StandInGateway::requests() const {
  std::vector<RecordedRequest> out;
  for (const auto& request : server_.requests()) out.push_back(recorded(request));
  return out;
}

}  // namespace halvo::testing
