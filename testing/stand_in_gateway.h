#pragma once
// A loopback stand-in for an HTTP service (the maker's gateway, a provider): one HTTP/1.1
// exchange per connection on 127.0.0.1 with a port of its own, answering from the test's
// handler and recording the requests.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  ~StandInGateway();

  std::uint16_t port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;
  // True once a stalled reply's client has gone away.
  bool client_left() const { return client_left_; }

 private:
  void serve();
  void answer(int client);

  Handler handler_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::atomic<bool> client_left_{false};
  std::thread thread_;
};

}  // namespace halvo::testing
