/*
 * Serves a client with two threads: the serving thread reads frames, calls the handler and may
 * write small replies itself, while a writer thread drains the outgoing queue. The queue's
 * writing_ flag lets one of them write at a time, which keeps lines whole and in order. Replies
 * can be held back to go out together, and events give way to a lag line when the queue is full.
 * At the end the queue is closed first, then drained, and only then is the stream shut down.
 */
#include "jux/tolv/connection.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "foundation/short_time_slice.h"
#include "foundation/thread_name.h"
#include "jux/log/log.h"
#include "jux/tolv/frame.h"
#include "jux/tolv/uuid.h"

namespace jux::tolv {
// Blocks while the queue is full, until a line is taken or the queue closes. serve_connection()
// calls this on the reading thread, so a client that leaves its replies unread can stop its own
// requests from being read.
bool OutgoingQueue::push(std::string line) {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return closed_ || lines_.size() < kOutgoingQueueLines; });
  if (closed_) return false;
  lines_.push_back({std::move(line)});
  ++queued_;
  // Writer and blocked pushers wait on the same condition, so waking just one could pick the wrong
  // kind.
  changed_.notify_all();
  return true;
}

// Never blocks and never drops a reply. In a full queue ending in E1, E2, a new E3 turns E1 into
// the lag line, giving lag, E2, E3. E4 then finds a lag line right before E2 and just removes E2,
// so one lag line stands for the whole gap.
void OutgoingQueue::push_event(std::string line, std::string_view lag_line) {
  std::lock_guard lock(lock_);
  if (closed_) return;
  if (lines_.size() >= kOutgoingQueueLines) {
    auto oldest = std::find_if(lines_.begin(), lines_.end(), [](const Line& l) { return l.kind == Line::Kind::Event; });
    if (oldest == lines_.end()) {
      // Nothing but replies ahead: this event is the one dropped.
      if (lines_.back().kind != Line::Kind::Lag) {
        lines_.push_back({std::string(lag_line), Line::Kind::Lag});
        ++queued_;
      }
      changed_.notify_all();
      return;
    }
    if (oldest != lines_.begin() && std::prev(oldest)->kind == Line::Kind::Lag) {
      lines_.erase(oldest);
      // queued_ must not count a line that will never be written, or wait_written() would wait for
      // it.
      --queued_;
    } else {
      *oldest = {std::string(lag_line), Line::Kind::Lag};
    }
  }
  lines_.push_back({std::move(line), Line::Kind::Event});
  ++queued_;
  changed_.notify_all();
}

// For callers that must not block: a full queue is refused like a closed one.
bool OutgoingQueue::try_push(std::string line) {
  std::lock_guard lock(lock_);
  if (closed_ || lines_.size() >= kOutgoingQueueLines) return false;
  lines_.push_back({std::move(line)});
  ++queued_;
  changed_.notify_all();
  return true;
}

bool OutgoingQueue::push_or_write(std::string line, const std::function<bool(std::string_view)>& write) {
  std::uint64_t lines = 1;
  {
    std::unique_lock lock(lock_);
    if (closed_) return false;
    // Only kept-back replies may be ahead of an inline write: they go out first, in one write.
    if (lines_.size() != held_ || writing_) {
      // Unlocked first because push() takes the same lock.
      lock.unlock();
      return push(std::move(line));
    }
    if (!lines_.empty()) {
      std::string batch;
      batch.reserve(held_bytes_ + line.size());
      for (auto& kept : lines_) batch += kept.text;
      batch += line;
      line = std::move(batch);
      // hold() already counted the kept lines in queued_, so only the new one is added below,
      // while written_ grows by all. With two held lines, queued_ rises by 1 here and written_ by
      // 3.
      lines += lines_.size();
      lines_.clear();
      held_ = held_bytes_ = 0;
    }
    // Keeps pop() from handing the writer a line while this thread writes.
    writing_ = true;
    ++queued_;
  }
  // Called without the lock: the write can take long, and on failure write_reply()'s callback
  // calls close(), which locks the queue again.
  const bool written = write(line);
  std::lock_guard lock(lock_);
  writing_ = false;
  written_ += lines;
  // Lines queued during the write are the writer's now.
  if (!lines_.empty()) changed_.notify_all();
  written_cv_.notify_all();
  return written;
}

// Does not wake the writer, since waking it would defeat the delay. There is no check for room
// here; the caller limits the held bytes.
bool OutgoingQueue::hold(std::string line) {
  std::lock_guard lock(lock_);
  if (closed_) return false;
  held_bytes_ += line.size();
  lines_.push_back({std::move(line), Line::Kind::Reply, true});
  ++held_;
  ++queued_;
  return true;
}

std::size_t OutgoingQueue::held_bytes() const {
  std::lock_guard lock(lock_);
  return held_bytes_;
}

void OutgoingQueue::release_held() {
  std::lock_guard lock(lock_);
  if (held_ > 0) changed_.notify_all();
}

// After close() the remaining lines are still handed out, and none is returned once they are gone.
// Each line taken needs a mark_written() before the next pop(), which otherwise waits on writing_.
std::optional<std::string> OutgoingQueue::pop() {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return !writing_ && (closed_ || !lines_.empty()); });
  if (lines_.empty()) return std::nullopt;
  // The writer can take held lines too, after release_held() or when another line wakes it, so
  // their counts are kept right here.
  if (lines_.front().held) {
    --held_;
    held_bytes_ -= lines_.front().text.size();
  }
  std::string line = std::move(lines_.front().text);
  lines_.pop_front();
  writing_ = true;
  changed_.notify_all();
  return line;
}

void OutgoingQueue::close() {
  std::lock_guard lock(lock_);
  closed_ = true;
  changed_.notify_all();
  written_cv_.notify_all();
}

void OutgoingQueue::mark_written() {
  std::lock_guard lock(lock_);
  writing_ = false;
  ++written_;
  changed_.notify_all();
  written_cv_.notify_all();
}

bool OutgoingQueue::wait_written(std::chrono::milliseconds deadline) {
  std::unique_lock lock(lock_);
  // Fixed at the start, so lines queued during the wait do not extend it.
  std::uint64_t target = queued_;
  return written_cv_.wait_for(lock, deadline, [&] { return written_ >= target; });
}

bool OutgoingQueue::closed() const {
  std::lock_guard lock(lock_);
  return closed_;
}

Connection::Connection(std::unique_ptr<ByteStream> stream, ConnectionKind kind)
    : stream_(std::move(stream)), kind_(kind), identity_(random_uuid_hyphenated()) {}

Connection::~Connection() = default;

void Connection::close() {
  outgoing_.close();
  stream_->shutdown();
}

bool Connection::write_reply(std::string line) {
  return outgoing_.push_or_write(std::move(line), [&](std::string_view bytes) {
    auto written = stream_->write_all(bytes);
    if (written) return true;
    jux::log::debug(fmt::format("connection write failed: {}", written.error().message));
    close();
    return false;
  });
}

// reader_ is set only while serve_connection() is in its loop, as it points to a local there.
// Outside it, this and next_frame() return none.
std::optional<std::string_view> Connection::peek_next_frame() const {
  if (!reader_) return std::nullopt;
  return reader_->buffered_frame();
}

std::optional<std::string> Connection::next_frame() {
  if (!reader_ || !reader_->frame_buffered()) return std::nullopt;
  auto frame = reader_->read_frame();
  if (!frame || !*frame) return std::nullopt;
  return std::move(**frame);
}

void serve_connection(const std::shared_ptr<Connection>& connection, const FrameHandler& handle,
                      const ConnectionEnd& on_end) {
  std::thread writer;
  try {
    // Captures the shared pointer by value, so the writer holds the connection itself.
    writer = std::thread([connection] {
    halvo::set_current_thread_name("tolv-conn-writer");
    halvo::ask_for_short_time_slice();
    while (auto line = connection->outgoing_.pop()) {
      auto written = connection->stream_->write_all(*line);
      if (!written) {
        jux::log::debug(fmt::format("connection write failed: {}", written.error().message));
        connection->close();
        break;
      }
      connection->outgoing_.mark_written();
    }
  });
  } catch (const std::system_error& error) {
    // Out of threads: this connection is not served, the daemon goes on.
    jux::log::warn(fmt::format("connection not served: {}", error.what()));
    if (on_end) on_end(*connection);
    connection->close();
    return;
  }

  // Each request is a moment's work that a client waits for.
  halvo::ask_for_short_time_slice();
  FrameReader reader(*connection->stream_);
  connection->reader_ = &reader;
  for (;;) {
    auto frame = reader.read_frame();
    if (!frame) {
      jux::log::debug(fmt::format("connection closed: {}", frame.error().message));
      break;
    }
    if (!*frame) break;
    auto reply = handle(*connection, **frame);
    if (!reply) {
      // With no further frame buffered, no later reply is about to carry the held ones along, so
      // the writer must send them.
      if (!reader.frame_buffered()) connection->outgoing_.release_held();
      continue;
    }
    // A local reply of modest size goes out from this thread when the writer is idle: one
    // thread hand-off less for every answer.
    const bool inline_reply = connection->writes_inline(reply->size());
    // The client sent its next request already (keys and the look at their echo): this reply
    // goes out with the next one, one wake-up of the client instead of two.
    if (inline_reply && reader.frame_buffered() &&
        connection->outgoing_.held_bytes() + reply->size() <= kInlineReplyBytes) {
      if (!connection->outgoing_.hold(std::move(*reply))) break;
      continue;
    }
    const bool queued =
        inline_reply ? connection->write_reply(std::move(*reply)) : connection->outgoing_.push(std::move(*reply));
    if (!queued) break;
  }
  // Cleared before on_end runs, since the reader is about to go out of scope.
  connection->reader_ = nullptr;
  if (on_end) on_end(*connection);
  // Lines already queued (the last reply above all) are still written before the writer stops.
  connection->outgoing_.close();
  // Must follow the close, without which pop() would wait forever on an empty queue, and precede
  // the shutdown, which would cut off lines still being written.
  writer.join();
  connection->stream_->shutdown();
}

}  // namespace jux::tolv
