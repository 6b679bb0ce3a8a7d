/*
 * Drives the REPL handle against a stub library and then against the terminal library itself, both
 * loaded with dlopen. The library's harness reports events through a callback into the queue owned
 * by the handle's session, and tests read them by taking events or by finishing. What must hold is
 * that the library's stop function runs once however often the handle is stopped, and that an
 * overflow, once seen, stays reported. The queue's mutex must be held while a harness may still be
 * adding events.
 */
#include "platform/chat/native_repl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::platform::chat {
namespace {
namespace native_repl_test {

// Has no destructor: the library reference and descriptor are meant to pass to a NativeRepl or to
// close_repl_library, which release them.
struct StubLibrary {
  void* library = nullptr;
  int fd = -1;
  ReplStart start = nullptr;
  ReplSend send = nullptr;
  ReplStop stop = nullptr;
  // Reads a counter inside the stub by index; the tests use 1 for sends and 2 for stops.
  int (*calls)(int) = nullptr;

  StubLibrary() {
    fd = ::open(HALVO_STUB_REPL_LIBRARY, O_RDONLY | O_CLOEXEC);
    library = dlopen(HALVO_STUB_REPL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    start = reinterpret_cast<ReplStart>(dlsym(library, "jux_chat_start"));
    send = reinterpret_cast<ReplSend>(dlsym(library, "jux_chat_send"));
    stop = reinterpret_cast<ReplStop>(dlsym(library, "jux_chat_stop"));
    calls = reinterpret_cast<int (*)(int)>(dlsym(library, "stub_calls"));
  }
};

// Starts a REPL whose harness emits `events` events; returns it once they are all handled.
NativeRepl started(StubLibrary& stub, int events) {
  NativeRepl repl(stub.start, stub.send, stub.stop, stub.library, stub.fd);
  std::string config = "events=" + std::to_string(events);
  // The library receives the queue's address, so the queue must stay where it is when the handle
  // is returned from this function.
  repl.attach(stub.start(config.c_str(), repl_event_callback, &repl.session().queue));
  return repl;
}

TEST(NativeRepl, StopsOnceAcrossStopFinishAndRelease) {
  StubLibrary stub;
  ASSERT_NE(stub.library, nullptr) << dlerror();
  // The handle keeps its own reference to the library; this test's reference stays open.
  void* own = dlopen(HALVO_STUB_REPL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  // The count belongs to the loaded library and may already include stops from elsewhere, so the
  // test compares against this starting value.
  int stops = stub.calls(2);
  {
    auto repl = started(stub, 3);
    ASSERT_TRUE(testing::wait_for([&] {
      std::lock_guard lock(repl.session().queue.mutex);
      return repl.session().queue.events.size() == 3;
    }));
    int woken = 0;
    // Installed after all three events have arrived, so the two wakes counted below come from the
    // two stop() calls.
    repl.session().queue.wake = [&] { ++woken; };
    repl.stop();
    repl.stop();
    EXPECT_EQ(woken, 2);
    auto drained = std::move(repl).finish();
    EXPECT_EQ(drained.events.size(), 3u);
    EXPECT_FALSE(drained.overflow);
  }
  // Two stops, a finish and the end of the handle's life add up to one call into the library.
  // Reading the counter here relies on the test's own reference keeping the library loaded.
  EXPECT_EQ(stub.calls(2), stops + 1);
  dlclose(own);
}

TEST(NativeRepl, OverflowSurvivesTakingAndFinishing) {
  StubLibrary stub;
  void* own = dlopen(HALVO_STUB_REPL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  int stops = stub.calls(2);
  // 200 events are more than the queue accepts, so the surplus is dropped and the overflow mark is
  // set.
  auto repl = started(stub, 200);
  repl.stop();  // joins the harness thread: every event has been offered
  auto first = repl.take_events();
  EXPECT_EQ(first.events.size(), kMaxQueuedReplEvents);
  EXPECT_TRUE(first.overflow);
  auto second = repl.take_events();
  EXPECT_TRUE(second.events.empty());
  // Taking the events empties the queue but does not clear the mark.
  EXPECT_TRUE(second.overflow);
  auto finished = std::move(repl).finish();
  EXPECT_TRUE(finished.overflow);
  EXPECT_EQ(stub.calls(2), stops + 1);
  // A frame after the stop is refused without reaching the harness.
  int sends = stub.calls(1);
  // Given no library and no descriptor, this handle has nothing to release; it borrows the
  // functions while the test's own reference keeps them loaded.
  NativeRepl idle(stub.start, stub.send, stub.stop, nullptr, -1);
  idle.stop();
  EXPECT_FALSE(admit_repl_frame(idle.session().handle, jux::tolv_records::ClientFrame{}));
  EXPECT_EQ(stub.calls(1), sends);
  dlclose(own);
}

TEST(NativeRepl, CloseLibraryWithoutAHandle) {
  StubLibrary stub;
  // Copied so the number can still be checked after the call; fcntl fails on a descriptor that is
  // closed.
  int fd = stub.fd;
  close_repl_library(stub.library, stub.fd);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace native_repl_test
}  // namespace
}  // namespace halvo::platform::chat

namespace halvo::platform::chat {
namespace {
namespace native_repl_test {

TEST(NativeRepl, WithTheTerminalLibrarysHarness) {
  // State written under XDG_STATE_HOME lands in a directory that belongs to this test.
  halvo::testing::TempDir state;
  ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  int fd = ::open(HALVO_JUX_LIBRARY, O_RDONLY | O_CLOEXEC);
  void* library = dlopen(HALVO_JUX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto start = reinterpret_cast<ReplStart>(dlsym(library, "jux_chat_start"));
  auto send = reinterpret_cast<ReplSend>(dlsym(library, "jux_chat_send"));
  auto stop = reinterpret_cast<ReplStop>(dlsym(library, "jux_chat_stop"));
  ASSERT_TRUE(start && send && stop);
  NativeRepl repl(start, send, stop, library, fd);
  void* harness = start(R"({"session":"repl-handle","base_url":"http://127.0.0.1:9/v1","api_key":"k","model":"m",)"
                        R"("terminal_backend":{"kind":"embedded"}})",
                        repl_event_callback, &repl.session().queue);
  ASSERT_NE(harness, nullptr);
  // From here on the handle is responsible for stopping the harness, which is why the null check
  // comes first.
  repl.attach(harness);
  {
    std::lock_guard lock(repl.session().handle.mutex);
    // Calls the library directly, because admit_repl_frame takes a typed frame and could not carry
    // malformed text. The result 1 is the library's refusal.
    EXPECT_EQ(repl.session().handle.send(repl.session().handle.session, "not json"), 1);
  }
  // The error event arrives through the callback, possibly on another thread, so finishing waits
  // until it has been queued.
  ASSERT_TRUE(testing::wait_for([&] {
    std::lock_guard lock(repl.session().queue.mutex);
    return !repl.session().queue.events.empty();
  }));
  auto drained = std::move(repl).finish();
  ASSERT_FALSE(drained.events.empty());
  EXPECT_TRUE(std::holds_alternative<jux::tolv_records::ErrorEvent>(drained.events.front()));
  EXPECT_FALSE(drained.overflow);
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace native_repl_test
}  // namespace
}  // namespace halvo::platform::chat
