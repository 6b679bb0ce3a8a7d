#pragma once
// A Unix-socket server of JSON lines for clients' tests: it answers each line it reads with the
// lines its handler returns (none: silence), so a test can play an endpoint that misbehaves in
// ways a real one never does. The socket is 0600 in the caller's private directory.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvo::testing {

class LineServer {
 public:
  using Handler = std::function<std::vector<std::string>(const std::string& line)>;

  LineServer(std::string socket_path, Handler handler);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  const std::string& socket_path() const { return path_; }
  std::vector<std::string> received() const;

 private:
  void serve();
  std::string path_;
  Handler handler_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace halvo::testing
