/*
 * Moves frames into the native session and events out of it, and takes the session down in order.
 * Two locks divide the work: the handle's mutex covers sending and stopping, the queue's mutex
 * covers events and the wake function. The library's callback takes only the queue lock, so it can
 * still deliver while a stop holds the frame lock.
 */
#include "platform/chat/native_frames.h"
#include "platform/chat/native_repl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

namespace halvo::platform::chat {

ServiceResult<void> admit_repl_frame(ReplHandle& repl, const jux::tolv_records::ClientFrame& frame) {
  auto text = jux::tolv_records::encode_client_frame(frame);
  if (!text) return service_fail(ServiceErrorKind::unexpected, "Cannot encode the REPL frame.");
  // The frame crosses as a C string, so an embedded NUL would cut it short unnoticed.
  if (text->find('\0') != std::string::npos) return service_fail(ServiceErrorKind::unexpected, "Invalid REPL frame.");
  std::lock_guard lock(repl.mutex);
  if (!repl.session || !repl.send)
    return service_fail(ServiceErrorKind::stopped, "The native REPL stopped before admitting the frame.");
  // Sending under the lock keeps halt_repl_session from freeing the session during the call. A
  // zero result does not prove that the frame was ignored, hence the unconfirmed mark.
  if (repl.send(repl.session, text->c_str()) == 0) {
    auto error = ServiceError::make(ServiceErrorKind::unreachable,
                                    "The native REPL did not confirm frame admission. It will not be resent.");
    error.unconfirmed = true;
    return std::unexpected(std::move(error));
  }
  return {};
}

extern "C" void repl_event_callback(void* user, const char* text) {
  if (!user || !text) return;
  auto& queue = *static_cast<ReplEventQueue*>(user);
  std::size_t length = std::strlen(text);
  std::function<void()> wake;
  {
    std::lock_guard lock(queue.mutex);
    // Copied under the lock and called after it is released, so the woken reader can drain the
    // queue at once.
    wake = queue.wake;
    // The byte total may reach the limit but not pass it: 8,300,000 queued plus 100,000 new
    // exceeds 8,388,608 and sets overflow. From then on no event is queued, even after a drain, so
    // the reader never gets a sequence with a silent gap.
    if (length > kMaxReplEventBytes || queue.overflow || queue.events.size() >= kMaxQueuedReplEvents ||
        queue.bytes + length > kMaxQueuedReplBytes) {
      queue.overflow = true;
    } else if (auto event = jux::tolv_records::decode_repl_event(std::string_view(text, length))) {
      queue.events.push_back(std::move(*event));
      queue.bytes += length;
    }
  }
  if (wake) wake();
}

DrainedReplEvents drain_repl_events(ReplEventQueue& queue) {
  std::lock_guard lock(queue.mutex);
  DrainedReplEvents out;
  out.events.assign(std::make_move_iterator(queue.events.begin()), std::make_move_iterator(queue.events.end()));
  queue.events.clear();
  queue.bytes = 0;
  out.overflow = queue.overflow;
  return out;
}

void halt_repl_session(ReplSession& session) {
  std::lock_guard lock(session.handle.mutex);
  if (!session.stopped) {
    session.stopped = true;
    // Runs before the handle is cleared and with the frame lock held, so no sender can use the
    // session while it is being freed.
    if (session.stop && session.handle.session) session.stop(session.handle.session);
    session.handle.session = nullptr;
    session.handle.send = nullptr;
  }
  // A reader waiting for events wakes up and finds the session stopped.
  std::function<void()> wake;
  {
    std::lock_guard queue_lock(session.queue.mutex);
    wake = session.queue.wake;
  }
  // The frame lock is still held here, so the wake function must not admit a frame or stop the
  // session on this thread.
  if (wake) wake();
}

DrainedReplEvents stop_repl_session(ReplSession& session) {
  halt_repl_session(session);
  return drain_repl_events(session.queue);
}

void drop_repl_session(std::unique_ptr<ReplSession> session) {
  if (!session) return;
  stop_repl_session(*session);
  // Must follow the stop: the session's worker runs code from this library until it is joined.
  close_repl_library(session->library, session->library_fd);
}

ServiceError repl_library_unauthenticated() {
  return ServiceError::make(ServiceErrorKind::invalid,
                            "The included native consent REPL library could not be authenticated. No message was sent.");
}

}  // namespace halvo::platform::chat
