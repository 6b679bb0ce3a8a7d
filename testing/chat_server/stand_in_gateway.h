#pragma once
// A loopback stand-in for an HTTP service (the maker's gateway, a provider) that answers every
// request from one handler with a whole reply, on the chat server's loopback HTTP/1.1 serving,
// and records the requests.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/chat_server/chat_server.h"

namespace halvo::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct StandInReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::uint64_t> announced_length;  // Content-Length sent instead of the body's size
  // After the head and `body`, keep the connection open without sending more until the client
  // leaves or the stand-in stops.
  bool stall = false;
};

class StandInGateway {
 public:
  using Handler = std::function<StandInReply(const RecordedRequest&)>;
  explicit StandInGateway(Handler handler);

  std::uint16_t port() const { return server_.port(); }
  std::string origin() const { return server_.base_url(); }  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;
  // True once a stalled reply's client has gone away.
  bool client_left() const { return server_.client_left(); }

 private:
  ChatServer server_;
};

}  // namespace halvo::testing
