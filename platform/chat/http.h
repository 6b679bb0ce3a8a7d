#pragma once
// The HTTP layer of the chat and agent clients: libcurl driven on the calling thread (a
// single-thread asynchronous runtime with I/O and timers). Requests are sent once: redirects
// are never followed, nothing is retried, and plain HTTP may only reach a loopback address,
// checked on the connected socket, so a credential never leaves the machine unencrypted.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "platform/chat/credentials.h"
#include "platform/chat/stop_signal.h"

namespace halvo::platform::chat::http {

// The fixed connection set-up limit of every client (connect and TLS handshake).
inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<HeaderField> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};  // the whole exchange, reading the body included
};

struct Response {
  long status = 0;
  std::vector<HeaderField> headers;  // names in lower case
  std::optional<std::string> header(std::string_view lower_name) const;
};

class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Once, when the status line and headers are complete. False ends the transfer.
  virtual bool on_response(const Response& response) = 0;
  // Each body chunk in order. False ends the transfer (nothing more is read).
  virtual bool on_body(std::string_view chunk) = 0;
};

enum class Outcome : std::uint8_t {
  complete,          // the whole body was read
  ended_by_sink,     // the sink said stop
  failed,            // connection, TLS, time-out or a broken body
  stopped,           // the stop signal fired
  refused_locally,   // the URL may not be used; nothing was sent
};

struct TransferResult {
  Outcome outcome = Outcome::failed;
  bool responded = false;  // on_response was called
  std::string cause;       // libcurl's description, for logs; never holds header values
};

// True for "localhost" and the loopback addresses 127.0.0.0/8 and ::1, written as a URL host.
bool is_loopback_host(std::string_view host);
// True for an https URL, or an http URL whose host is a loopback host.
bool usable_url(std::string_view url);

class Runtime {
 public:
  static Result<std::unique_ptr<Runtime>> create();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using TransferId = std::uint64_t;
  // Adds a transfer; it runs while poll() is called. A URL that may not be used finishes at
  // once with refused_locally.
  TransferId add(const Request& request, ResponseSink& sink);
  // Waits for progress (at most `wait`), or until wake() is called, and drives all transfers.
  void poll(std::chrono::milliseconds wait);
  // The result once the transfer finished; it is then removed.
  std::optional<TransferResult> take_result(TransferId id);
  // Abandons a transfer, closing its connection.
  void cancel(TransferId id);
  // Thread-safe: makes a blocked poll() return.
  void wake();

  // Runs one transfer to its end. `stop`, when given, wakes the runtime and ends the transfer
  // with `stopped` once a stop is requested.
  TransferResult run(const Request& request, ResponseSink& sink, StopSignal* stop = nullptr);

  struct State;

 private:
  Runtime() = default;
  std::unique_ptr<State> state_;
};

}  // namespace halvo::platform::chat::http
