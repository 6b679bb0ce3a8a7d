/*
 * Tests both directions of the native REPL link without loading the library. Outgoing frames pass
 * through admit_repl_frame to a fake send function that records them; incoming event texts go
 * through repl_event_callback into a ReplEventQueue and leave it by drain_repl_events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chat/native_frames.h"

namespace halvo::platform::chat {
namespace {
namespace frames_test {

// Stands in for the library's `jux_chat_send`: records each frame and answers as told.
struct FakeSession {
  std::vector<std::string> frames;
  int answer = 1;
};
// The frame is recorded before the answer is given, so a refused frame counts too and a retry
// would show up as an extra entry.
int fake_send(void* session, const char* frame) {
  auto* fake = static_cast<FakeSession*>(session);
  fake->frames.emplace_back(frame);
  return fake->answer;
}

TEST(NativeFrames, FramesAreAdmittedOnceAndNeverAfterTheStop) {
  FakeSession fake;
  ReplHandle repl;
  repl.send = fake_send;
  repl.session = &fake;
  jux::tolv_records::ClientFrame frame;
  frame.op = "message";
  frame.id = "1";
  frame.text = "hi";
  ASSERT_TRUE(admit_repl_frame(repl, frame));
  ASSERT_EQ(fake.frames.size(), 1u);
  auto decoded = jux::tolv_records::decode_client_frame(fake.frames[0]);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->op, "message");
  EXPECT_EQ(decoded->text, "hi");

  // An answer of 0 means that the frame was not admitted.
  fake.answer = 0;
  auto refused = admit_repl_frame(repl, frame);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The native REPL did not confirm frame admission. It will not be resent.");
  EXPECT_TRUE(refused.error().unconfirmed);
  EXPECT_EQ(fake.frames.size(), 2u);  // not retried

  {
    // The session pointer is changed under the handle's mutex, and a null one means stopped. The
    // block releases the lock before the next admission.
    std::lock_guard lock(repl.mutex);
    repl.session = nullptr;
  }
  auto stopped = admit_repl_frame(repl, frame);
  EXPECT_EQ(stopped.error().message, "The native REPL stopped before admitting the frame.");
  EXPECT_EQ(stopped.error().kind, ServiceErrorKind::stopped);
  EXPECT_EQ(fake.frames.size(), 2u);

  EXPECT_EQ(repl_library_unauthenticated().message,
            "The included native consent REPL library could not be authenticated. No message was sent.");
}

TEST(NativeFrames, EventQueueIsBoundedAndItsOverflowSticks) {
  ReplEventQueue queue;
  int wakes = 0;
  queue.wake = [&] { ++wakes; };
  repl_event_callback(nullptr, R"({"event":"delta","text":"x","v":1})");
  repl_event_callback(&queue, nullptr);
  repl_event_callback(&queue, "not an event");  // dropped without the overflow mark
  repl_event_callback(&queue, R"({"event":"delta","text":"x","v":1} trailing)");
  for (int i = 0; i < 128; ++i) repl_event_callback(&queue, R"({"event":"delta","text":"x","v":1})");
  EXPECT_FALSE(queue.overflow);
  repl_event_callback(&queue, R"({"event":"done","usage":null,"v":1})");
  EXPECT_TRUE(queue.overflow);
  // Of the 132 calls that name this queue 131 wake it, so texts that are dropped can wake the
  // reader too.
  EXPECT_EQ(wakes, 131);

  auto drained = drain_repl_events(queue);
  EXPECT_EQ(drained.events.size(), 128u);
  EXPECT_TRUE(drained.overflow);
  // Draining resets the byte count but leaves the overflow mark set.
  EXPECT_EQ(queue.bytes, 0u);
  repl_event_callback(&queue, R"({"event":"delta","text":"x","v":1})");
  EXPECT_TRUE(queue.events.empty());  // the mark stays until the panel clears it

  ReplEventQueue fresh;
  // One event of 256,033 bytes overflows an empty queue, so size is bounded as well as the count
  // of 128.
  std::string huge = R"({"event":"delta","text":")" + std::string(256'000, 'a') + R"(","v":1})";
  repl_event_callback(&fresh, huge.c_str());
  EXPECT_TRUE(fresh.overflow);
}

}  // namespace frames_test
}  // namespace
}  // namespace halvo::platform::chat
