/*
 * Owns one native session and ties its shutdown to object lifetime. Destruction, move assignment
 * and finish all end in release, which hands the session to drop_repl_session. A moved-from or
 * finished object holds no session; stop and take_events accept that state, while attach and
 * session need a live one.
 */
#include "platform/chat/native_repl.h"

#include <dlfcn.h>
#include <unistd.h>

namespace halvo::platform::chat {

NativeRepl::NativeRepl(ReplStart start, ReplSend send, ReplStop stop, void* library, int library_fd)
    : start_(start), session_(std::make_unique<ReplSession>()) {
  session_->handle.send = send;
  session_->stop = stop;
  session_->library = library;
  session_->library_fd = library_fd;
}

NativeRepl& NativeRepl::operator=(NativeRepl&& other) noexcept {
  if (this != &other) {
    // The old session is stopped and its library unloaded before the new one takes its place.
    release();
    start_ = other.start_;
    session_ = std::move(other.session_);
  }
  return *this;
}

NativeRepl::~NativeRepl() { release(); }

void NativeRepl::release() {
  // Moving the pointer out leaves it null, so a second release does nothing.
  if (session_) drop_repl_session(std::move(session_));
}

void NativeRepl::attach(void* harness) {
  std::lock_guard lock(session_->handle.mutex);
  if (!session_->stopped) session_->handle.session = harness;
}

void NativeRepl::stop() {
  if (session_) halt_repl_session(*session_);
}

DrainedReplEvents NativeRepl::take_events() {
  if (!session_) return {};
  return drain_repl_events(session_->queue);
}

DrainedReplEvents NativeRepl::finish() && {
  // Stopping first lets events that arrive during the shutdown into the result; release would
  // discard them.
  stop();
  DrainedReplEvents events = take_events();
  release();
  return events;
}

void close_repl_library(void* library, int library_fd) {
  if (library) dlclose(library);
  if (library_fd >= 0) ::close(library_fd);
}

}  // namespace halvo::platform::chat
