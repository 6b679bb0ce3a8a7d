#pragma once
// A loopback HTTP/1.1 server that stands in for OpenAI-style chat providers, the account
// gateway and the Vey service in tests. Each route answers with a scripted response: pieces
// of body sent one by one (optionally after a pause), then a clean end, an abrupt close, or a
// stall that lasts until the test releases it or the client goes away. A hook sees every
// request the moment it has arrived, before any answer is sent, so a test can look at the
// request and at the disk at that instant.
//
//   halvo::testing::ChatServer server;
//   server.route("POST", "/v1/chat/completions", [](const auto&) {
//     return ChatServer::sse({ChatServer::delta_event("Hel"), ChatServer::delta_event("lo"),
//                             ChatServer::finish_event("stop"), ChatServer::done_event()});
//   });
//   server.base_url();  // "http://127.0.0.1:<port>"
//
// Without a route, GET /v1/models lists "scripted-model" and everything else is 404, unless a
// fallback handler answers every request that no route matches.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace halvo::testing {

struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;   // without '?'
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(std::string_view lower_name) const;
  // The decimal value of one query key ("startIndex=3"), if present.
  std::optional<std::string> query_value(std::string_view key) const;
};

struct ScriptedResponse {
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
    // Runs on the server's connection thread before the piece is sent: a test can hold the
    // piece back here until something happened (with a deadline of its own).
    std::function<void()> before;
  };
  enum class Ending { finish, abrupt_close, stall };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> pieces;
  bool chunked = true;  // otherwise the body has a Content-Length (of all pieces)
  std::optional<std::uint64_t> announced_length;  // unchunked: Content-Length sent instead of the pieces' size
  Ending ending = Ending::finish;
};

// The server's certificate and key (PEM files, see test_certificates.h): with them it speaks HTTPS.
struct TlsIdentity {
  std::string certificate_file;
  std::string key_file;
};

class ChatServer {
 public:
  using Handler = std::function<ScriptedResponse(const ServerRequest&)>;

  explicit ChatServer(std::optional<TlsIdentity> tls = std::nullopt);
  ~ChatServer();
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>" ("https://" with a TLS identity)

  // Answers requests whose method and path (without query) match exactly.
  void route(std::string method, std::string path, Handler handler);
  // Answers every request that no route matches.
  void fallback(Handler handler);
  // Called with each request once it has fully arrived, before its handler runs.
  void on_request(std::function<void(const ServerRequest&)> hook);
  std::vector<ServerRequest> requests() const;
  std::size_t request_count() const;
  // Ends every stall (now and later ones) with the response's remaining ending: a clean finish.
  void release_stalls();
  // Number of responses currently stalled.
  std::size_t stalled() const;
  // True once the client of a stalled response has gone away.
  bool client_left() const;

  // Builders.
  static ScriptedResponse sse(std::vector<std::string> pieces, std::chrono::milliseconds pause = {});
  static ScriptedResponse json(int status, std::string body);
  static ScriptedResponse redirect(int status, std::string location);
  static std::string event(std::string_view data);  // "data: <data>\n\n"
  // OpenAI-style streamed chunks.
  static std::string delta_event(std::string_view text);
  static std::string finish_event(std::string_view reason);
  static std::string done_event();  // "data: [DONE]\n\n"
  // A whole non-streamed completion body.
  static std::string completion(std::string_view text, std::string_view finish = "stop");

 private:
  void accept_loop();
  void serve(int fd);

  ::ssl_ctx_st* tls_ = nullptr;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  bool stopping_ = false;
  bool released_ = false;
  std::size_t stalled_ = 0;
  bool client_left_ = false;
  Handler fallback_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::function<void(const ServerRequest&)> hook_;
  std::vector<ServerRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace halvo::testing
