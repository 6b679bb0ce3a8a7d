// The session's own flow against the stand-in ssh, whose forward leads to an RFB server in the
// test: update requests, size changes, the release of what was held, and what is published.
#include "platform/remote_desktop/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "platform/remote_desktop/tests/rfb_fixture.h"
#include "platform/remote_desktop/tests/stand_in_ssh.h"
#include "testing/wait_for.h"

namespace halvo::remote_desktop {
namespace {
namespace session_test {

using remote_desktop::testing::Bytes;
using remote_desktop::testing::Remote;
using halvo::testing::wait_for;

// One RFB connection from the forward, served by the test.
class Server {
 public:
  // Binds and listens before a Session exists, so that the peer script's socat can connect at once
  // and wait in the backlog until accept_and_greet takes it.
  explicit Server(const std::string& path) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zeroed and one byte is held back, so the path stays terminated whatever its
    // length.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 4);
  }
  // Accepts and plays the server's handshake; false on any failure.
  bool accept_and_greet(std::uint16_t width, std::uint16_t height) {
    // The twenty seconds bound the accept and each later read, so a session that never connects or
    // goes quiet fails the test instead of hanging it.
    timeval deadline{20, 0};
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    peer_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer_) return false;
    ::setsockopt(peer_.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    // The client answers with a version line of the same 12 bytes.
    if (!send(Bytes().text("RFB 003.008\n")) || read(12).size() != 12) return false;
    // One security type is on offer, type 1 (none), and the client picks it with one byte.
    if (!send(Bytes().u8(1).u8(1)) || read(1).size() != 1) return false;
    // A security result of 0 means success; the byte read back is the client's shared flag.
    if (!send(Bytes().u32(0)) || read(1).size() != 1) return false;
    // The 16 zero bytes stand where the server's pixel format goes and the last 0 is an empty
    // name. The client sets its own format next.
    if (!send(Bytes().u16(width).u16(height).fill(16, 0).u32(0))) return false;
    // Four encodings of four bytes follow the 4-byte header. Exactly these bytes must be taken
    // here, or message() would start in the middle of a message.
    return read(20 + 4 + 16).size() == 40;  // SetPixelFormat, SetEncodings
  }
  // MSG_NOSIGNAL turns a closed connection into false; without it SIGPIPE would end the test
  // process.
  bool send(const Bytes& bytes) {
    return ::send(peer_.get(), bytes.data.data(), bytes.data.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.data.size());
  }
  // A stream may hand over a message in pieces, so this loops. A close, an error or the timeout
  // gives a short result, which callers detect by its size.
  std::vector<std::uint8_t> read(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::recv(peer_.get(), out.data() + got, size - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }
  // The next client message whole (update request, key or pointer event); empty at the end.
  std::vector<std::uint8_t> message() {
    auto type = read(1);
    if (type.empty()) return {};
    // Whole lengths with the type byte: 10 for an update request, 8 for a key event, 6 for a
    // pointer event. Another type comes back as its single byte, with its body left unread.
    const std::size_t size = type[0] == 3 ? 10 : type[0] == 4 ? 8 : type[0] == 5 ? 6 : 0;
    if (size == 0) return type;
    auto rest = read(size - 1);
    type.insert(type.end(), rest.begin(), rest.end());
    return type;
  }

 private:
  UniqueFd listener_;
  UniqueFd peer_;
};

// Runs run_session on a thread of its own and keeps the ends a test works with: the sender, the
// cancel flag and the published display.
class Session {
 public:
  explicit Session(const transport::TransportSettings& settings) {
    auto channel = make_input_channel();
    sender = channel.sender;
    // The lambda reads display and cancel through this, so the object must stay in place until the
    // join. It is mutable because the receiver is moved on out of the capture.
    thread_ = std::thread([this, settings, receiver = std::move(channel.receiver)]() mutable {
      run_session(std::move(receiver), display, cancel, settings);
    });
  }
  // Cancels as well as dropping the sender, since a test may still hold a copy of it. The join
  // also covers a test that returns early on a failed ASSERT: destroying a joinable thread would
  // terminate the process.
  ~Session() {
    cancel->store(true);
    sender = InputSender();
    join();
  }
  // May be called again: the destructor joins after a test already has.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Copies under the lock because the session's thread may be publishing at the same time.
  RemoteDisplayValue value() {
    std::lock_guard lock(display->mutex);
    return display->value;
  }
  // Frames are told apart by width alone, so an earlier frame of the same width satisfies it too.
  // Gives nullopt if the wait runs out.
  std::optional<RemoteFrame> wait_frame(std::uint16_t width) {
    std::optional<RemoteFrame> found;
    wait_for([&] {
      auto v = value();
      if (auto* f = std::get_if<RemoteFrame>(&v); f && f->width == width) found = *f;
      return found.has_value();
    });
    return found;
  }

  std::shared_ptr<RemoteDisplayState> display = std::make_shared<RemoteDisplayState>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  InputSender sender;

 private:
  std::thread thread_;
};

Bytes request(bool incremental, unsigned width, unsigned height) {
  return Bytes().u8(3).u8(incremental ? 1 : 0).u16(0).u16(0).u16(width).u16(height);
}

TEST(RemoteSession, EachFrameIsAnsweredByOneRequestAndASizeChangeAsksForTheNewSize) {
  Remote remote;
  Server server(remote.path("rfb.sock"));
  remote.peer("exec socat - UNIX-CONNECT:" + remote.path("rfb.sock"));
  Session session(remote.settings);
  ASSERT_TRUE(server.accept_and_greet(4, 2));
  // The first request is not incremental: the client has no pixels yet and needs the whole screen.
  EXPECT_EQ(server.message(), request(false, 4, 2).data);

  ASSERT_TRUE(server.send(Bytes().update(1).rect(0, 0, 1, 1, 0).pixel(0x102030)));
  EXPECT_EQ(server.message(), request(true, 4, 2).data);
  auto frame = session.wait_frame(4);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->height, 2);
  // 0x102030 is published as 30 20 10 and an opaque 255. The second pixel was never sent and must
  // be opaque black.
  EXPECT_EQ(std::vector<std::uint8_t>(frame->bytes.begin(), frame->bytes.begin() + 8),
            (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 255, 0, 0, 0, 255}));

  // Encoding -223 changes the desktop size to 20 by 10. The pixel at 19, 9 exists only in the new
  // size, so the change must take effect within the same update.
  ASSERT_TRUE(server.send(Bytes().update(2).rect(0, 0, 20, 10, -223).rect(19, 9, 1, 1, 0).pixel(0xffffff)));
  EXPECT_EQ(server.message(), request(true, 20, 10).data);
  frame = session.wait_frame(20);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->bytes.size(), 20u * 10 * 4);
  // The last pixel is number 9 * 20 + 19 = 199, so its first byte is at 796 of 800.
  EXPECT_EQ(frame->bytes[(9 * 20 + 19) * 4], 0xff);
}

TEST(RemoteSession, DroppingTheSenderReleasesWhatIsHeldTearsDownAndPublishesNothing) {
  Remote remote;
  Server server(remote.path("rfb.sock"));
  remote.peer("exec socat - UNIX-CONNECT:" + remote.path("rfb.sock"));
  Session session(remote.settings);
  ASSERT_TRUE(server.accept_and_greet(64, 64));
  EXPECT_EQ(server.message(), request(false, 64, 64).data);
  // An update without rectangles still publishes a frame and brings the next request.
  ASSERT_TRUE(server.send(Bytes().update(0)));
  EXPECT_EQ(server.message(), request(true, 64, 64).data);
  ASSERT_TRUE(session.wait_frame(64));

  ASSERT_TRUE(session.sender.send(KeyInput{true, 0xffe3}));
  ASSERT_TRUE(session.sender.send(KeyInput{true, 0x61}));
  ASSERT_TRUE(session.sender.send(PointerInput{1, 10, 20}));
  // The copy keeps the channel connected when the original goes, so the three events below arrive
  // as plain presses.
  InputSender copy = session.sender;
  session.sender = InputSender();
  EXPECT_EQ(server.message(), Bytes().u8(4).u8(1).u16(0).u32(0xffe3).data);
  EXPECT_EQ(server.message(), Bytes().u8(4).u8(1).u16(0).u32(0x61).data);
  EXPECT_EQ(server.message(), Bytes().u8(5).u8(1).u16(10).u16(20).data);
  copy = InputSender();  // the last sender: the channel is disconnected
  // Keys are released in the reverse order of their presses, then the buttons at the last pointer
  // position.
  EXPECT_EQ(server.message(), Bytes().u8(4).u8(0).u16(0).u32(0x61).data);
  EXPECT_EQ(server.message(), Bytes().u8(4).u8(0).u16(0).u32(0xffe3).data);
  EXPECT_EQ(server.message(), Bytes().u8(5).u8(0).u16(10).u16(20).data);
  EXPECT_TRUE(server.message().empty()) << "the connection ends";
  // The teardown runs on the session's thread, so the join must come before the ssh calls are
  // read.
  session.join();
  EXPECT_TRUE(std::holds_alternative<RemoteFrame>(session.value()));
  const auto calls = remote.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().back().starts_with("systemctl --user stop halvo-eye-"));
}

TEST(RemoteSession, FailuresArePublishedWithTheLogPathOnlyForTheTransport) {
  {
    Remote remote;
    remote.set("startup-status", "1");
    Session session(remote.settings);
    session.join();
    // Read without the lock, which is fine only because the thread has been joined.
    auto* failed = std::get_if<RemoteFailed>(&session.display->value);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->message.starts_with(std::string(transport::kStartFailed) + kLogSeparator +
                                            remote.path("devices") + "/halvo-eye-"))
        << failed->message;
    EXPECT_TRUE(failed->message.ends_with(".log"));
  }
  {
    Remote remote;
    // The R passes the transport's check of the first byte, so it is the RFB side that refuses
    // this version and the message has no log path. The sleep keeps the connection from ending
    // first.
    remote.peer("printf 'RFB 003.007\\n'; sleep 5");
    Session session(remote.settings);
    session.join();
    auto* failed = std::get_if<RemoteFailed>(&session.display->value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, rfb::kExpectedVersion);
    EXPECT_TRUE(remote.calls().back().back().starts_with("systemctl --user stop halvo-eye-"));
  }
}

TEST(RemoteSession, TheInputChannelHoldsAtMost128EventsAndRefusesOnceClosed) {
  auto channel = make_input_channel();
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(channel.sender.send(KeyInput{true, 0x61}));
  // The 129th event is refused at once. A send that waited for room would hang here, as the
  // receiver is on this same thread.
  auto full = channel.sender.send(KeyInput{true, 0x61});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, kInputChannelFull);
  RemoteInput event;
  // This also frees a slot, so the next refusal can only come from the close.
  EXPECT_EQ(channel.receiver.take(event, std::chrono::milliseconds(0)), InputReceiver::Take::event);
  channel.receiver.close();
  auto closed = channel.sender.send(KeyInput{true, 0x61});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, kInputChannelClosed);

  auto other = make_input_channel();
  ASSERT_TRUE(other.sender.send(ReleaseAllInput{}));
  other.sender = InputSender();
  EXPECT_EQ(other.receiver.take(event, kInputPoll), InputReceiver::Take::event) << "queued events are still taken";
  EXPECT_EQ(other.receiver.take(event, kInputPoll), InputReceiver::Take::disconnected);
}

TEST(RemoteSession, ANudgeEndsTheInputWaitAndLeavesQueuedEventsFirst) {
  auto channel = make_input_channel();
  auto nudge = channel.receiver.nudger();
  RemoteInput event;
  // Nudged before the wait: the next wait ends at once, once.
  nudge();
  // The hour makes a lost nudge show up as a hang. A nudge is reported as a timeout, not as a
  // result of its own.
  EXPECT_EQ(channel.receiver.take(event, std::chrono::hours(1)), InputReceiver::Take::timeout);
  EXPECT_EQ(channel.receiver.take(event, std::chrono::milliseconds(0)), InputReceiver::Take::timeout);
  // Nudged from another thread during a wait that would otherwise outlast the test.
  std::thread other([&] { nudge(); });
  EXPECT_EQ(channel.receiver.take(event, std::chrono::hours(1)), InputReceiver::Take::timeout);
  other.join();
  // An event queued with a nudge is taken first.
  ASSERT_TRUE(channel.sender.send(KeyInput{true, 0x61}));
  nudge();
  EXPECT_EQ(channel.receiver.take(event, std::chrono::hours(1)), InputReceiver::Take::event);
  // The nudge was not used up by the event and ends this wait.
  EXPECT_EQ(channel.receiver.take(event, std::chrono::hours(1)), InputReceiver::Take::timeout);
  // A nudge after the receiver is gone does nothing.
  channel.receiver.close();
  nudge();
}

// Whole conversion blocks and the pixels after the last one: every count the block loop and
// its tail split differently, with the unused top byte set so that it must not leak through.
TEST(RemoteSession, FramesAreConvertedToBlueGreenRedOpaqueAtEveryLength) {
  // The counts lie around multiples of 16: 33 is two sixteens and one more, and the last, 3845, is
  // 240 sixteens and five. Zero must give an empty result.
  for (std::size_t count : {0u, 1u, 15u, 16u, 17u, 33u, 1280u * 3u + 5u}) {
    std::vector<std::uint32_t> pixels(count);
    // The product is cut to 32 bits before the shift, leaving 24 bits of colour under the 0xab.
    // For i = 1 it is 0x9e3779b1, the pixel 0xab9e3779 and the expected bytes 79 37 9e ff.
    for (std::size_t i = 0; i < count; ++i)
      pixels[i] = 0xab000000u | static_cast<std::uint32_t>(i * 2654435761u) >> 8;
    const std::vector<std::uint8_t> bytes = frame_bytes(pixels);
    ASSERT_EQ(bytes.size(), count * 4) << count;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t pixel = pixels[i];
      const std::uint8_t expected[4] = {static_cast<std::uint8_t>(pixel), static_cast<std::uint8_t>(pixel >> 8),
                                        static_cast<std::uint8_t>(pixel >> 16), 255};
      ASSERT_EQ(std::memcmp(bytes.data() + i * 4, expected, 4), 0) << "pixel " << i << " of " << count;
    }
  }
}

}  // namespace session_test
}  // namespace
}  // namespace halvo::remote_desktop
