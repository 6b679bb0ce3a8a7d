#pragma once
// The running native consent REPL of the chat panel: the entry points resolved from the
// terminal library the panel loaded, the library itself, the frame lock with the live harness
// handle, and the event queue the harness's callback fills. Stopping happens at most once;
// the library is unloaded only after `jux_chat_stop` returned, so no callback outlives it.
//
//   auto repl = NativeRepl(start, send, stop, library, library_fd);
//   repl.attach(start(config, repl_event_callback, &repl.session().queue));
//   ...
//   auto [events, overflow] = std::move(repl).finish();

#include <memory>

#include "platform/chat/native_frames.h"

namespace halvo::platform::chat {

using ReplCallback = void (*)(void* user, const char* text);
// `jux_chat_start`: the harness handle, or null when it could not start.
using ReplStart = void* (*)(const char* config, ReplCallback callback, void* user);

class NativeRepl {
 public:
  NativeRepl(ReplStart start, ReplSend send, ReplStop stop, void* library, int library_fd);
  NativeRepl(NativeRepl&&) noexcept = default;
  NativeRepl& operator=(NativeRepl&&) noexcept;
  NativeRepl(const NativeRepl&) = delete;
  NativeRepl& operator=(const NativeRepl&) = delete;
  // Release: stop, unload the library and close its file, then drop the queue.
  ~NativeRepl();

  ReplStart start_entry() const { return start_; }
  // The harness handle `jux_chat_start` returned; it goes live for frame admission.
  void attach(void* harness);
  // The frame lock (for admit_repl_frame) and the queue (the callback's user pointer).
  ReplSession& session() { return *session_; }

  void stop();
  DrainedReplEvents take_events();
  DrainedReplEvents finish() &&;

 private:
  void release();

  ReplStart start_ = nullptr;
  std::unique_ptr<ReplSession> session_;
};

// For a start that gave no handle: unloads the library, then closes its file.
void close_repl_library(void* library, int library_fd);

}  // namespace halvo::platform::chat
