#pragma once
// A Foundation frontend's connection to the shared backend daemon. Every client connection of
// the frontend gets a link of its own, so that the backend sees each client as itself: its
// attachments send their events to that client only, and its input lease is its own and ends
// with it. One more link answers the frontend's own identity questions.
//
// Until its client attaches to a session the backend sends the link nothing but replies, and the
// thread of the exchange reads its reply itself: the answer is relayed from the thread that
// waits for it, with no hand-off between two threads of the frontend. From the first
// "session.attach" on, events may come at any time, and a reader thread of the link's own takes
// every line.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "jux/tolv_records/protocol.h"

namespace jux::daemon {

inline constexpr std::chrono::seconds kBackendExchangeDeadline{5};
// How long the relay of a key's echo stays awake for the backend's answers before it sleeps.
inline constexpr std::chrono::microseconds kRelayEchoAwakeWait{750};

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
  // waits for no round trip of the first. Each request goes out as the line its client wrote
  // (ending in a line feed), its id the one given here: nothing in it is the frontend's to
  // change. Any failure breaks the link as `exchange` does; a reply that did not come is that
  // failure. Each reply is the line as the backend wrote it, its id and version checked.
  struct Exchange {
    const std::optional<std::string>& id;
    std::string_view line;
  };
  std::pair<halvo::Result<std::string>, halvo::Result<std::string>> exchange_two(Exchange first, Exchange second);
  // One request sent as the line its client wrote, and the backend's reply line (see `exchange_two`).
  halvo::Result<std::string> relay(Exchange request);
  // True once the link failed or its backend closed it; a link that is replaced.
  bool broken() const;
  // Whether the link reads through a thread of its own (its client has attached to a session).
  bool has_reader() const { return reader_running_.load(); }

  const halvo::json::Value& info() const { return info_; }
  const halvo::json::Value& capabilities() const { return capabilities_; }
  const std::string& path() const { return path_; }
  std::uint64_t backend_pid() const;

 private:
  // A reply line with what was read of its envelope (empty inside when it was not a JSON object).
  struct Reply {
    std::string line;
    Envelope envelope;
  };

  BackendLink() = default;
  // Starts the reader thread, with what exchanges read beyond their replies; under `lock_`.
  void start_reader();
  void read_lines(std::string buffer);
  // An event line (or the backend's lag notice) goes to the event sink; true when `line` was one.
  bool pass_on_event(std::string& line, const Envelope& envelope);
  // The reply to `id` read from the socket by the exchange's own thread, within the deadline.
  halvo::Result<std::string> read_reply(const std::optional<std::string>& id,
                                        std::chrono::steady_clock::time_point deadline);
  // A reply line taken for `id`: its id and version checked; none inside when it was not JSON.
  halvo::Result<std::string> check_reply(const std::optional<std::string>& id, std::optional<Reply> reply);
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
  std::atomic<bool> reader_running_{false};
  std::atomic<bool> closing_{false};  // the link itself ends the stream
  // Bytes an exchange read beyond its reply's line; under `lock_`, and the reader's once it runs.
  std::string unread_;
  std::vector<char> read_chunk_;  // the exchanges' read buffer, under `lock_`
  // When keys and the look at their echo went out: the first read of their answers waits awake
  // for a while. Under `lock_`.
  std::optional<std::chrono::steady_clock::time_point> echo_sent_;
  mutable std::mutex lock_;  // one exchange at a time
  std::mutex state_lock_;
  std::condition_variable replied_;
  // The reply lines the reader thread took and no exchange has yet, in order.
  std::deque<std::optional<Reply>> replies_;
  bool closed_ = false;
  bool broken_ = false;
  halvo::json::Value info_;
  halvo::json::Value capabilities_;
};

}  // namespace jux::daemon
