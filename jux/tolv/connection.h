#pragma once
// One Tolv connection: frames are read and handled in turn by the connection's own
// thread, and every outgoing line (replies and session events) goes through one bounded
// queue to one writer thread, so a reply never interleaves with an event line.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "jux/tolv/stream.h"

namespace jux::tolv {

inline constexpr std::size_t kOutgoingQueueLines = 256;
// The largest reply written from the thread that answered it rather than by the writer: well
// under a Unix socket's send buffer, so such a write does not wait on a reader that is busy
// sending its next request.
inline constexpr std::size_t kInlineReplyBytes = 64 * 1024;

class OutgoingQueue {
 public:
  // Waits while the queue is full; false once the queue is closed.
  bool push(std::string line);
  // Never waits: false when the queue is full or closed.
  bool try_push(std::string line);
  // An event line never waits either: with the queue full the oldest queued event gives way,
  // and `lag_line` takes the place of what was dropped so the client knows to catch up.
  void push_event(std::string line, std::string_view lag_line);
  // With nothing queued and nothing being written, `write` sends the line on the calling thread
  // (a reply then goes out without waking the writer); otherwise it is queued as by `push`.
  // False once closed or when that write failed.
  // Replies kept back by `hold` go out ahead of `line`, in the same write.
  bool push_or_write(std::string line, const std::function<bool(std::string_view)>& write);
  // Keeps a reply back, without waking the writer, to go out in one write with the next reply:
  // its client has already sent the next request and reads both in a row. Anything queued
  // meanwhile wakes the writer, which takes the kept reply first, so the order never changes.
  // False once closed.
  bool hold(std::string line);
  // The bytes of the replies kept back.
  std::size_t held_bytes() const;
  // Hands the kept replies to the writer.
  void release_held();
  // Waits for a line; none once closed and drained of nothing more to write.
  std::optional<std::string> pop();
  void close();
  bool closed() const;
  // The writer reports each line it has written.
  void mark_written();
  // Waits until every line queued so far has been written; false at the deadline or on close.
  bool wait_written(std::chrono::milliseconds deadline);

 private:
  mutable std::mutex lock_;
  // The writer and a push waiting for room wait on `changed_`; `wait_written` on `written_`, so
  // that a reply written inline does not wake the writer for nothing.
  std::condition_variable changed_;
  std::condition_variable written_cv_;
  struct Line {
    std::string text;
    enum class Kind : std::uint8_t { Reply, Event, Lag } kind = Kind::Reply;
    bool held = false;
  };
  std::deque<Line> lines_;
  std::size_t held_ = 0;  // lines kept back by `hold`, still queued
  std::size_t held_bytes_ = 0;
  bool closed_ = false;
  // A line is being written, by the writer or inline: lines go out one at a time, in order.
  bool writing_ = false;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
};

class FrameReader;

enum class ConnectionKind { Local, Relay };

class Connection {
 public:
  Connection(std::unique_ptr<ByteStream> stream, ConnectionKind kind);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& identity() const { return identity_; }
  ConnectionKind kind() const { return kind_; }
  OutgoingQueue& outgoing() { return outgoing_; }
  ByteStream& stream() { return *stream_; }

  // Ends the connection from outside (daemon shutdown): pending reads and writes return.
  void close();

  // Whether a reply of `bytes` may be written by the thread that answered it (`write_reply`):
  // a local connection's reply of modest size. A large one, or one to a relay peer, is left to
  // the writer, so that a slow reader never holds up the thread that answered.
  bool writes_inline(std::size_t bytes) const { return kind_ == ConnectionKind::Local && bytes <= kInlineReplyBytes; }
  // Writes the reply from the calling thread while the writer is idle, else queues it (see
  // `OutgoingQueue::push_or_write`); a failed write closes the connection. False once closed.
  bool write_reply(std::string line);

  // From the frame handler only: the client's next frame when it has been read whole already
  // (a client that sends requests in a row), else none. `next_frame` gives it without waiting
  // and takes it from the stream; `peek_next_frame` leaves it for the frame loop.
  std::optional<std::string_view> peek_next_frame() const;
  std::optional<std::string> next_frame();

 private:
  friend void serve_connection(const std::shared_ptr<Connection>&,
                               const std::function<std::optional<std::string>(Connection&, std::string&)>&,
                               const std::function<void(Connection&)>&);
  std::unique_ptr<ByteStream> stream_;
  FrameReader* reader_ = nullptr;  // while the frame loop runs
  ConnectionKind kind_;
  std::string identity_;
  OutgoingQueue outgoing_;
};

// Handles one frame and gives the reply line to queue, none for a blank frame.
using FrameHandler = std::function<std::optional<std::string>(Connection&, std::string& frame)>;
// Runs once when the frame loop has ended (input selection release and the like).
using ConnectionEnd = std::function<void(Connection&)>;

// Runs the frame loop on the calling thread, with the writer on a thread of its own, and
// returns when the connection has ended and its writer has stopped.
void serve_connection(const std::shared_ptr<Connection>& connection, const FrameHandler& handle,
                      const ConnectionEnd& on_end);

}  // namespace jux::tolv
