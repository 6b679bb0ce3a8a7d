#pragma once
// The account transport: one HTTP exchange at a time over libcurl, never following a
// redirect, with a connect and a whole-request deadline, read piece by piece so callers can
// bound a body before it is held, and abandoned at once when the caller cancels.
//
// Plain HTTP goes only to loopback addresses (chat::loopback_addresses): "localhost" is
// pinned to 127.0.0.1 and ::1 without asking a resolver, no proxy is used, and every socket
// is checked to lead to loopback before it connects.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/accounts/chat_credential.h"

namespace halvo::http {

using chat::Header;
using chat::Headers;

inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};
// How often a waiting exchange looks at its cancel flag.
inline constexpr std::chrono::milliseconds kCancelPollInterval{20};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

struct ResponseHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;  // as announced
  std::string final_url;
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  // The response head is in; false stops the exchange before any of the body is read.
  virtual bool on_head(const ResponseHead& head) = 0;
  // One piece of the body; false stops the exchange.
  virtual bool on_chunk(std::string_view chunk) = 0;
};

enum class Outcome {
  complete,
  stopped,      // the receiver said stop
  cancelled,    // the cancel check said so
  not_sent,     // no response head arrived: not connected, refused, timed out
  read_failed,  // the head arrived and the body broke off
};

class Client {
 public:
  static Result<Client> build(ClientOptions options = {});

  // Runs one exchange on the calling thread. `cancelled` is asked every 20 ms and between steps.
  Outcome send(const Request& request, Receiver& receiver, const std::function<bool()>& cancelled = {}) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(options) {}
  ClientOptions options_;
};

}  // namespace halvo::http
