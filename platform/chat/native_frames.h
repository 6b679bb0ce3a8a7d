#pragma once
// The runtime side of the native consent session that the terminal library serves in-process:
// admitting one client frame under the session's lock, and queueing the session's events as
// the library's callback delivers them.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/service_error.h"
#include "jux/tolv_records/chat_records.h"

namespace halvo::platform::chat {

inline constexpr std::size_t kMaxReplEventBytes = 256'000;
inline constexpr std::size_t kMaxQueuedReplEvents = 128;
inline constexpr std::size_t kMaxQueuedReplBytes = 8'388'608;

// `jux_chat_send`: 1 when the frame was admitted.
using ReplSend = int (*)(void* session, const char* frame);

// Shared by the panel and every frame sender; stopping the session clears it under the lock.
struct ReplHandle {
  std::mutex mutex;
  ReplSend send = nullptr;
  void* session = nullptr;
};

struct ReplEventQueue {
  std::mutex mutex;
  std::deque<jux::tolv_records::ReplEvent> events;
  std::size_t bytes = 0;
  bool overflow = false;  // sticky: the panel reports lost events
  std::function<void()> wake;
};

struct DrainedReplEvents {
  std::vector<jux::tolv_records::ReplEvent> events;
  bool overflow = false;
};

// `jux_chat_stop`: interrupts and closes the session, joins its worker and frees the handle.
using ReplStop = void (*)(void* session);

// A running native session: its frame handle, its event queue and the loaded library.
struct ReplSession {
  ReplHandle handle;
  ReplEventQueue queue;
  ReplStop stop = nullptr;
  void* library = nullptr;  // from dlopen
  int library_fd = -1;      // the checked library file
  bool stopped = false;
};

// Marks the session stopped and calls `jux_chat_stop` once under the frame lock, then wakes
// the reader of the queue.
void halt_repl_session(ReplSession& session);
// halt_repl_session, then drains the queue.
DrainedReplEvents stop_repl_session(ReplSession& session);
// Stops the session if needed, unloads the library and closes its file.
void drop_repl_session(std::unique_ptr<ReplSession> session);

ServiceResult<void> admit_repl_frame(ReplHandle& repl, const jux::tolv_records::ClientFrame& frame);
// The C callback given to `jux_chat_start`; `user` is the panel's ReplEventQueue.
extern "C" void repl_event_callback(void* user, const char* text);
// Takes every queued event in order and resets the byte total; the overflow mark stays.
DrainedReplEvents drain_repl_events(ReplEventQueue& queue);
ServiceError repl_library_unauthenticated();

}  // namespace halvo::platform::chat
