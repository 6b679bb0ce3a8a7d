/*
 * Runs the service client on its real thread against a scripted backend and watches it through the
 * channels a pane would hold. A test sets the script's fields, starts a client, and reads the
 * fields again once the event queue or the wake-up channel has ended, since that end shows that
 * the detached thread has let go of its sink. The cases cover a failure before serving, a serving
 * loop with and without a last message, a full event queue and a pane that is gone.
 */
#include "platform/terminal_client/service_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <string>
#include <variant>

#include "testing/wait_for.h"

namespace halvo::terminal {
namespace {

using namespace std::chrono_literals;

struct Request {
  int id = 0;
};
struct StatusEvent {
  std::string text;
};
using Event = std::variant<StatusEvent, int>;

// A scripted stand-in for the terminal client's discovery, connection and serving loop, which
// live with the terminal panel.
struct Script {
  std::mutex mutex;
  std::condition_variable cv;
  bool discovery_fails = false;
  bool connect_fails = false;
  std::optional<std::string> serve_message;
  std::filesystem::path connected_to;
  int served = 0;
  bool serve_may_return = true;
  bool done = false;
};
Script* script = nullptr;

struct StandIn {
  using Request = terminal::Request;
  using Event = terminal::Event;
  struct Client {};
  struct Error {
    std::string text;
  };
  static std::expected<TerminalEndpoints, Error> discover_backend() {
    if (script->discovery_fails) return std::unexpected(Error{"No such file or directory (os error 2)"});
    // Each endpoint has its own path, so the check on connected_to shows that the fourth one, and
    // not a neighbour, went to the supervisor connection.
    return TerminalEndpoints{"/helper", "/tolv.sock", "/launcher", "/jux.sock"};
  }
  static std::expected<Client, Error> connect_supervisor(const std::filesystem::path& path) {
    script->connected_to = path;
    if (script->connect_fails) return std::unexpected(Error{"Invalid TOLV frame: not a supervisor"});
    return Client{};
  }
  // Empties the request queue before it sends its own event, so served holds the number of
  // requests queued before the start, as long as the test queues none later.
  static std::optional<std::string> serve_client_requests(Client, channel::Receiver<Request> requests,
                                                          ClientEventSink<Event> sink,
                                                          std::shared_ptr<std::atomic<std::uint64_t>>,
                                                          std::shared_ptr<std::atomic<bool>>,
                                                          std::shared_ptr<std::atomic<bool>>) {
    while (requests.try_recv()) ++script->served;
    (void)sink.deliver(Event{1});
    std::unique_lock lock(script->mutex);
    script->cv.wait(lock, [] { return script->serve_may_return; });
    return script->serve_message;
  }
  static Event status_event(std::string text) { return StatusEvent{std::move(text)}; }
  static std::string display(const Error& error) { return error.text; }
};

struct Pane {
  channel::Sender<Request> requests;
  channel::Receiver<Event> events;
  channel::Receiver<Wake> wakes;
};

// Starts the client as the pane does, with `queued` requests waiting before it runs.
Pane start(int queued) {
  auto [request_tx, request_rx] = channel::make_channel<Request>(kRequestQueueCapacity);
  auto [event_tx, event_rx] = channel::make_channel<Event>(kEventQueueCapacity);
  auto [wake_tx, wake_rx] = channel::make_channel<Wake>(1);
  for (int i = 0; i < queued; ++i) EXPECT_TRUE(request_tx.try_send(Request{i}));
  // Both senders move into the one sink, so nothing here keeps the event queue or the wake-up
  // channel open after the client ends; drain relies on that.
  ClientEventSink<Event> sink(std::move(event_tx), std::make_shared<WakeHandle>(std::move(wake_tx)));
  EXPECT_TRUE(spawn_service_client<StandIn>(std::move(request_rx), std::move(sink),
                                            std::make_shared<std::atomic<std::uint64_t>>(0),
                                            std::make_shared<std::atomic<bool>>(true),
                                            std::make_shared<std::atomic<bool>>(false)));
  return Pane{std::move(request_tx), std::move(event_rx), std::move(wake_rx)};
}

// Takes events until the queue ends (the client released its last sink).
std::vector<Event> drain(Pane& pane) {
  std::vector<Event> events;
  for (;;) {
    bool ended = false;
    // An empty result means either the deadline or a closed queue; ended tells them apart, so a
    // client that hangs fails the test after ten seconds without an event rather than blocking it.
    auto event = pane.events.recv_until(std::chrono::steady_clock::now() + 10s, &ended);
    if (event) {
      events.push_back(std::move(*event));
      continue;
    }
    EXPECT_TRUE(ended) << "the client never released its event sink";
    return events;
  }
}

class ServiceClient : public ::testing::Test {
 protected:
  void SetUp() override { script = &state; }
  // The client thread is detached, so a test has to see its client past its last use of the script
  // before it returns.
  void TearDown() override { script = nullptr; }
  Script state;
};

TEST_F(ServiceClient, FailedDiscoveryOrConnectionClosesTheQueueAndReportsOnce) {
  // With discovery failing the connection is never tried, so only the second pass sets
  // connected_to.
  for (bool discovery : {true, false}) {
    state.discovery_fails = discovery;
    state.connect_fails = !discovery;
    Pane pane = start(3);
    auto events = drain(pane);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<StatusEvent>(events[0]).text,
              discovery ? "No such file or directory (os error 2)" : "Invalid TOLV frame: not a supervisor");
    EXPECT_EQ(state.served, 0);
    // run_service_client closes the request queue before it delivers the status, so once the
    // status has arrived a new request is refused as closed, not as full.
    auto refused = pane.requests.try_send(Request{9});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, channel::kClosedChannel);
    // One delivered event makes one wake-up; after it the channel has nothing more to give but its
    // end.
    EXPECT_TRUE(pane.wakes.try_recv());
    bool ended = false;
    EXPECT_FALSE(pane.wakes.recv_until(std::chrono::steady_clock::now() + 10s, &ended));
    EXPECT_TRUE(ended);  // the wake-up channel closed after the last wake-up
  }
  EXPECT_EQ(state.connected_to, "/jux.sock");
}

TEST_F(ServiceClient, ServingLoopsFinalMessageIsDeliveredOnlyWhenThereIsOne) {
  Pane quiet = start(2);
  auto events = drain(quiet);
  ASSERT_EQ(events.size(), 1u);  // only the loop's own event
  EXPECT_EQ(state.served, 2);

  state.serve_message = "session.list failed";
  Pane told = start(0);
  events = drain(told);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<StatusEvent>(events[1]).text, "session.list failed");
}

TEST_F(ServiceClient, FinalDeliveryWaitsForRoomAndGivesUpWhenThePaneIsGone) {
  state.discovery_fails = true;
  auto [request_tx, request_rx] = channel::make_channel<Request>(kRequestQueueCapacity);
  auto [event_tx, event_rx] = channel::make_channel<Event>(kEventQueueCapacity);
  auto [wake_tx, wake_rx] = channel::make_channel<Wake>(1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(event_tx.try_send(Event{i}));
  ClientEventSink<Event> sink(std::move(event_tx), std::make_shared<WakeHandle>(std::move(wake_tx)));
  // The shared values may be null here: failed discovery only resets them, and the serving loop
  // never runs.
  ASSERT_TRUE(spawn_service_client<StandIn>(std::move(request_rx), std::move(sink), nullptr, nullptr, nullptr));
  // The request queue closes first; the status then waits for room.
  ASSERT_TRUE(testing::wait_for([&] { return !request_tx.receiver_alive(); }));
  EXPECT_EQ(event_rx.size(), 4u);
  // Taking one event leaves three; the size returns to four only when the waiting status goes in.
  ASSERT_TRUE(event_rx.try_recv());
  ASSERT_TRUE(testing::wait_for([&] { return event_rx.size() == 4; }));

  // A pane that is gone: the client ends without waiting or delivering.
  auto [tx2, rx2] = channel::make_channel<Request>(kRequestQueueCapacity);
  auto [etx2, erx2] = channel::make_channel<Event>(kEventQueueCapacity);
  auto [wtx2, wrx2] = channel::make_channel<Wake>(1);
  { auto gone = std::move(erx2); }
  ClientEventSink<Event> orphan(std::move(etx2), std::make_shared<WakeHandle>(std::move(wtx2)));
  ASSERT_TRUE(spawn_service_client<StandIn>(std::move(rx2), std::move(orphan), nullptr, nullptr, nullptr));
  bool ended = false;
  // deliver wakes the pane only after a successful send, so here the channel ends without a
  // wake-up.
  EXPECT_FALSE(wrx2.recv_until(std::chrono::steady_clock::now() + 10s, &ended));
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace halvo::terminal
