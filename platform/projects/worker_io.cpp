/*
 * Moves JSON between the host and a worker process, and events between a run and whoever consumes
 * them. Events pass through a bounded queue in the run context, where a full queue holds the
 * producer back. Worker output is read by a thread that splits it into lines, parses them and
 * queues them for next, ending with one error item that says why it stopped.
 */
#include "platform/projects/worker_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "foundation/pipe_write.h"
#include "foundation/thread_name.h"

namespace halvo::projects::worker_io {

Status emit_event(RunContext& context, json::Value event) {
  std::unique_lock lock(context.events_mutex);
  for (;;) {
    if (context.cancel.load()) return fail(std::string("cancelled"));
    if (context.events.size() < kMaxPendingEvents) break;
    // Waits in short steps because cancel may be set without a notification; it is looked at again
    // every 10 ms at the latest.
    context.events_changed.wait_for(lock, std::chrono::milliseconds(10));
  }
  // Stamped after the wait, so the flag tells the state when the event enters the queue, not when
  // the call began.
  if (event.is_object()) event.set("dispatched", context.dispatched.load());
  context.events.push_back(std::move(event));
  lock.unlock();
  context.events_changed.notify_all();
  return {};
}

std::optional<json::Value> take_event(RunContext& context, std::chrono::milliseconds deadline) {
  std::unique_lock lock(context.events_mutex);
  if (!context.events_changed.wait_for(lock, deadline, [&] { return !context.events.empty(); })) return std::nullopt;
  json::Value event = std::move(context.events.front());
  context.events.pop_front();
  lock.unlock();
  context.events_changed.notify_all();
  return event;
}

Status send_text(int fd, std::string_view text) {
  // The limit leaves out the newline, so the longest line takes kMaxLineBytes + 1 bytes on the
  // pipe.
  if (text.size() > kMaxLineBytes) return fail(std::string("request_too_large"));
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // A worker that ended is "runtime_unavailable", never a SIGPIPE that ends the program.
  if (write_all_to_pipe(fd, line) != 0) return fail(std::string("runtime_unavailable"));
  return {};
}

Status send_line(int fd, const json::Value& value) {
  auto text = json::write(value);
  if (!text) return fail(std::string("invalid_request"));
  return send_text(fd, *text);
}

OutputReader::OutputReader(UniqueFd output) : output_(std::move(output)), shared_(std::make_shared<Shared>()) {
  thread_ = std::thread(read_lines, output_.get(), shared_);
}

// The thread uses the descriptor that output_ owns, so it must be joined before the members are
// destroyed. The notification wakes a blocked push; a thread waiting in poll sees the flag within
// about 100 ms.
OutputReader::~OutputReader() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Blocks while the queue is full, which in turn lets the pipe fill up and slows the worker down.
// False means the reader is being destroyed and the item was dropped.
bool OutputReader::push(Shared& shared, Result<json::Value> item, std::string text) {
  std::unique_lock lock(shared.mutex);
  shared.changed.wait(lock, [&] { return shared.closed || shared.lines.size() < kOutputChannelLines; });
  if (shared.closed) return false;
  shared.lines.emplace_back(std::move(item), std::move(text));
  lock.unlock();
  shared.changed.notify_all();
  return true;
}

void OutputReader::read_lines(int fd, std::shared_ptr<Shared> shared) {
  set_current_thread_name(kOutputThreadName);
  std::string line;
  char buffer[kReadBufferBytes];
  auto finish = [&](std::string_view code) {
    push(*shared, fail(std::string(code)));
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
  };
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) return;
    }
    // Wake now and then to notice a consumer that went away.
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, 100);
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return finish("runtime_unavailable");
    // Text after the last newline is discarded here, as an unfinished line is not a message.
    if (n == 0) return finish("runtime_ended");
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t newline = chunk.find('\n');
      std::string_view piece = chunk.substr(0, newline);
      // Checked before appending, so a worker that never sends a newline cannot make the buffer
      // grow past the limit.
      if (line.size() + piece.size() > kMaxLineBytes) return finish("response_too_large");
      line.append(piece);
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
      auto value = json::parse(line);
      if (!value) return finish("invalid_runtime_response");
      // One read may hold several lines, or a part of one; the exchange hands over the raw text
      // and leaves line empty for the next.
      if (!push(*shared, std::move(*value), std::exchange(line, {}))) return;
    }
  }
}

// Empty means that nothing arrived in time, while a contained error means the output has ended.
// Lines queued before the error are delivered first.
std::optional<Result<json::Value>> OutputReader::next(std::chrono::milliseconds deadline) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->changed.wait_for(lock, deadline, [&] { return !shared_->lines.empty(); })) return std::nullopt;
  Result<json::Value> item = std::move(shared_->lines.front().first);
  last_text_ = std::move(shared_->lines.front().second);
  shared_->lines.pop_front();
  lock.unlock();
  shared_->changed.notify_all();
  return item;
}

}  // namespace halvo::projects::worker_io
