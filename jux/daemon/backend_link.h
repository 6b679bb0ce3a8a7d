#pragma once
// A Foundation frontend's connection to the shared backend daemon. Every client connection of
// the frontend gets a link of its own, so that the backend sees each client as itself: its
// attachments send their events to that client only, and its input lease is its own and ends
// with it. One more link answers the frontend's own identity questions.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "jux/tolv_records/protocol.h"

namespace jux::daemon {

inline constexpr std::chrono::seconds kBackendExchangeDeadline{5};

inline constexpr std::string_view kBackendMismatch =
    "shared TOLV correlation/version mismatch; request outcome uncertain; do not replay";
inline constexpr std::string_view kBackendDisconnected =
    "shared TOLV disconnected; request outcome may be uncertain; do not replay";
inline constexpr std::string_view kBackendDeadline = "shared TOLV deadline; request is not retried";
inline constexpr std::string_view kNotRichBackend = "selected shared TOLV endpoint is not an authenticated rich PTY backend";

// absolute, without "..", and without a symbolic link among its existing leading parts.
halvo::Status check_state_path(const std::string& path);
// The canonical (links resolved) parent joined with the file name.
halvo::Result<std::string> canonical_socket_path(const std::string& socket);
halvo::Status check_distinct_sockets(const std::string& frontend, const std::string& backend);
// $JUX_SESSION_SOCKET, else the daemon's default socket.
std::string backend_socket_path();

// What the link's reader learns of a line without parsing it (see `scan_envelope`).
struct Envelope {
  bool json = false;   // one JSON object and nothing after it
  bool event = false;  // it has an "event" key
  bool has_id = false;
  std::optional<std::string> id;  // when the "id" is text
  bool version_one = false;       // "v" is 1
};

class BackendLink {
 public:
  // Event lines of the backend (not replies) go to `on_event`.
  using EventSink = std::function<void(std::string line)>;

  // Connects, checks the socket and the peer, and authenticates the backend.
  static halvo::Result<std::unique_ptr<BackendLink>> connect(const std::string& path, EventSink on_event);
  ~BackendLink();

  // One request and its reply (the parsed reply object), within the exchange deadline. After a
  // failure the link is broken and must be replaced; the request is never sent again.
  halvo::Result<halvo::json::Value> exchange(const std::optional<std::string>& id, const std::string& op,
                                             const halvo::json::Value& args);
  // Two requests written at once and their replies, which the backend gives in order: the second
  // waits for no round trip of the first. Any failure breaks the link as `exchange` does; a
  // reply that did not come is that failure. The second reply is the line as the backend wrote
  // it (a screen capture, relayed without being parsed), its id and version checked.
  struct Exchange {
    const std::optional<std::string>& id;
    const std::string& op;
    const halvo::json::Value& args;
  };
  std::pair<halvo::Result<halvo::json::Value>, halvo::Result<std::string>> exchange_two(Exchange first,
                                                                                     Exchange second);
  bool broken() const;

  const halvo::json::Value& info() const { return info_; }
  const halvo::json::Value& capabilities() const { return capabilities_; }
  const std::string& path() const { return path_; }
  std::uint64_t backend_pid() const;

 private:
  BackendLink() = default;
  void read_lines();
  // Writes the request lines; false (the link broken) when that failed.
  bool send_lines(std::string_view lines);
  // The next reply line, checked against `id`, within the exchange deadline; or that reply parsed.
  halvo::Result<std::string> next_reply(const std::optional<std::string>& id,
                                        std::chrono::steady_clock::time_point deadline);
  halvo::Result<halvo::json::Value> next_parsed_reply(const std::optional<std::string>& id,
                                                      std::chrono::steady_clock::time_point deadline);

  std::string path_;
  halvo::UniqueFd fd_;
  EventSink on_event_;
  std::thread reader_;
  mutable std::mutex lock_;  // one exchange at a time
  std::mutex state_lock_;
  std::condition_variable replied_;
  // The reply lines not yet taken, in order, with what the reader read of their envelopes (empty
  // inside when one was not a JSON object).
  struct Reply {
    std::string line;
    Envelope envelope;
  };
  std::deque<std::optional<Reply>> replies_;
  bool closed_ = false;
  bool broken_ = false;
  halvo::json::Value info_;
  halvo::json::Value capabilities_;
};

}  // namespace jux::daemon
