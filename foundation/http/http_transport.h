#pragma once
// The HTTP layer of the account, Chat and Vey clients: libcurl driven on the calling thread (a
// single-thread asynchronous runtime with I/O and timers). Requests are sent once: redirects
// are never followed and nothing is retried. Bodies arrive piece by piece, so callers can bound
// them before they are held.
//
// Plain HTTP goes only to loopback addresses (chat::loopback_addresses): "localhost" is pinned
// to 127.0.0.1 and ::1 without asking a resolver, no proxy is used, and every socket is checked
// to lead to loopback before it connects, so a credential never leaves the machine unencrypted.
// Header names and values with CR, LF or NUL are refused before anything is sent, and header
// values are wiped when released.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "foundation/http/request_header.h"
#include "foundation/result.h"
#include "foundation/secret_bytes.h"

namespace halvo::http {

// The connection set-up limit (connect and TLS handshake).
inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// The whole-exchange limit of a blocking Client exchange that sets none of its own.
inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};
// How often a blocking exchange looks at its cancel check.
inline constexpr std::chrono::milliseconds kCancelPollInterval{20};

// A request or response header. Values may hold a credential: they are wiped when released.
struct HeaderField {
  std::string name;
  std::string value;
  bool sensitive = false;  // kept out of logs and debug output
  ~HeaderField() { wipe(value); }
};

// The request headers a credential produced (chat::credential_headers).
std::vector<HeaderField> header_fields(const chat::Headers& headers);

struct Request {
  std::string method = "GET";  // "GET", "POST" or another method with a body
  std::string url;
  std::vector<HeaderField> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};  // the whole exchange, reading the body included; 0: none
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  bool http1_only = false;  // TLS offers only "http/1.1" in its protocol list
  // Per-request options of the tool and web clients, which send no account credential:
  bool direct = false;          // never through a proxy (proxy variables of the environment ignored)
  bool any_http_host = false;   // plain HTTP to any host, not only to loopback
  std::string ca_bundle;        // a file of trusted certificates in place of the system's; verification stays on
  std::vector<std::string> pinned;  // CURLOPT_RESOLVE entries "host:port:address", so no second lookup happens
  // Asked for every socket before it connects; false refuses the address (the transfer fails).
  std::function<bool(const sockaddr*)> admit_address;
};

struct Response {
  std::uint16_t status = 0;
  std::vector<HeaderField> headers;             // names in lower case
  std::optional<std::uint64_t> content_length;  // as announced
  std::string final_url;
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

// Collects a reply body of at most `limit_bytes`. A larger body (and, when asked, a larger
// announced Content-Length) stops the transfer before the excess is held and sets over_limit.
class BodyCollector : public ResponseSink {
 public:
  explicit BodyCollector(std::uint64_t limit_bytes, bool refuse_announced_excess = false)
      : limit_bytes_(limit_bytes), refuse_announced_excess_(refuse_announced_excess) {}
  bool on_response(const Response& head) override;
  bool on_body(std::string_view chunk) override;

  Response response;
  bool responded = false;
  bool over_limit = false;
  std::string body;

 private:
  std::uint64_t limit_bytes_;
  bool refuse_announced_excess_;
};

enum class Outcome : std::uint8_t {
  complete,          // the whole body was read
  ended_by_sink,     // the sink said stop
  failed,            // connection, TLS, time-out or a broken body
  stopped,           // the stop or cancel check fired
  refused_locally,   // the URL or a header may not be used; nothing was sent
};

struct TransferResult {
  Outcome outcome = Outcome::failed;
  bool responded = false;  // on_response was called
  std::string cause;       // libcurl's description, for logs; never holds header values
};

// True for an https URL, or an http URL that may only connect to loopback addresses.
bool usable_url(std::string_view url);

// What a running transfer watches to stop early, and through which it is woken.
class StopCheck {
 public:
  virtual ~StopCheck() = default;
  virtual bool stop_requested() const = 0;
  // The way to wake the waiting runtime; empty to clear. Once it returns, the old waker is
  // no longer running.
  virtual void set_waker(std::function<void()> waker) = 0;
};

class Runtime {
 public:
  static Result<std::unique_ptr<Runtime>> create();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using TransferId = std::uint64_t;
  // Adds a transfer; it runs while poll() is called. A URL or header that may not be used
  // finishes at once with refused_locally.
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
  TransferResult run(const Request& request, ResponseSink& sink, StopCheck* stop = nullptr);
  // Runs one transfer to its end, asking `cancelled` every kCancelPollInterval and between steps.
  TransferResult run(const Request& request, ResponseSink& sink, const std::function<bool()>& cancelled);

  struct State;

 private:
  Runtime() = default;
  std::unique_ptr<State> state_;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  // Trusted certificates in place of the system's for requests that name none (a private
  // gateway's own CA); verification stays on.
  std::string ca_bundle;
};

// One blocking exchange at a time on the calling thread, with the client's time limits.
class Client {
 public:
  static Result<Client> build(ClientOptions options = {});

  TransferResult send(const Request& request, ResponseSink& sink, const std::function<bool()>& cancelled = {}) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(options) {}
  ClientOptions options_;
};

}  // namespace halvo::http
