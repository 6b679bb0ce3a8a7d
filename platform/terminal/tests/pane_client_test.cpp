// The pane's side of its service client: queues, replies and activity.

#include <gtest/gtest.h>

#include "platform/terminal/pane_client.h"

namespace halvo::terminal {
namespace {

using namespace std::chrono_literals;

// Keeps the thread's queue ends instead of starting a thread.
struct StalledThread {
  std::optional<channel::Receiver<TerminalRequest>> requests;
  std::optional<ReplySink> sink;
  SharedCounter counter;
  PaneClient::Spawner spawner() {
    return [this](channel::Receiver<TerminalRequest> rx, ReplySink s, SharedCounter c, SharedFlag, SharedFlag) -> Status {
      requests.emplace(std::move(rx));
      sink.emplace(std::move(s));
      counter = std::move(c);
      return {};
    };
  }
  std::vector<TerminalRequest> taken() {
    std::vector<TerminalRequest> out;
    while (auto r = requests->try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

SessionSnapshot session(std::string id, std::uint16_t rows = 24) {
  SessionSnapshot s;
  s.id = std::move(id);
  s.status = "Running";
  s.rows = rows;
  s.cols = 80;
  return s;
}

TEST(PaneClientTest, EnqueueingNeverBlocks) {
  StalledThread thread;
  PaneClient pane({.spawn = thread.spawner()});
  pane.send_request(request::Wake{});
  EXPECT_EQ(pane.status(), std::string(kNotConnected));
  pane.start_service_client();
  ASSERT_TRUE(pane.started());
  EXPECT_TRUE(pane.connecting());
  for (int i = 0; i < 65; ++i) pane.send_request(request::Viewport{"s", static_cast<std::uint64_t>(i)});
  EXPECT_EQ(pane.status(), "Terminal request was not queued: sending on a full channel");
  auto taken = thread.taken();
  ASSERT_EQ(taken.size(), 64u);
  EXPECT_EQ(std::get<request::Viewport>(taken.back()).offset, 63u);
  thread.requests.reset();
  pane.send_request(request::Wake{});
  EXPECT_EQ(pane.status(), "Terminal request was not queued: sending on a closed channel");
}

TEST(PaneClientTest, RepliesAreAppliedInOrderAndStaleOnesDropped) {
  StalledThread thread;
  PaneClient pane({.spawn = thread.spawner()});
  pane.request_new_session(std::nullopt);
  pane.request_new_session(std::nullopt);  // pending: not queued twice
  auto creates = thread.taken();
  ASSERT_EQ(creates.size(), 1u);
  const auto sequence = std::get<request::Create>(creates[0]).sequence;
  EXPECT_TRUE(pane.creation_pending());

  // Five replies back to back: a stale one, then the session at another size than the grid.
  ASSERT_TRUE(thread.sink->deliver(reply::SessionReady{session("old"), std::nullopt, std::nullopt, sequence - 1}));
  ASSERT_TRUE(thread.sink->deliver(reply::SessionReady{session("s1", 30), std::nullopt, std::nullopt, sequence}));
  ASSERT_TRUE(thread.sink->deliver(reply::Notice{"s1", "ls", "r1", 0, false}));
  ASSERT_TRUE(thread.sink->deliver(reply::SessionList{{session("s1"), session("s2")}}));
  EXPECT_EQ(thread.sink->offer(reply::Status{"dropped"}), ReplySink::Offer::full);
  int tokens = 0;
  auto pump = [&] {
    while (pane.wait_for_wake(std::chrono::steady_clock::now() + 100ms)) {
      ++tokens;
      pane.drain();
    }
  };
  pump();
  ASSERT_TRUE(thread.sink->deliver(reply::Status{"shown"}));
  pump();
  EXPECT_LE(tokens, 2);
  EXPECT_EQ(pane.session_id(), "s1");
  EXPECT_EQ(pane.running_count(), 2u);
  EXPECT_EQ(pane.status(), "shown");
  EXPECT_FALSE(pane.creation_pending());
  auto events = pane.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<pane_event::SessionOpened>(events[0]));
  EXPECT_TRUE(std::holds_alternative<pane_event::CommandAccepted>(events[1]));
  EXPECT_TRUE(std::holds_alternative<pane_event::RunningCountChanged>(events[2]));
  // The session's size differs from the grid: the pane asks to resize it.
  auto resize = thread.taken();
  ASSERT_EQ(resize.size(), 1u);
  EXPECT_EQ(std::get<request::Resize>(resize[0]).rows, 24u);
}

TEST(PaneClientTest, UnconfirmedCreationIsNotRequestedAgain) {
  StalledThread thread;
  PaneClient pane({.spawn = thread.spawner()});
  pane.request_new_session(std::nullopt);
  ASSERT_TRUE(thread.sink->deliver(reply::CreationUnconfirmed{}));
  pane.drain();
  EXPECT_TRUE(pane.creation_unconfirmed());
  thread.taken();
  pane.request_new_session(std::nullopt);
  EXPECT_TRUE(thread.taken().empty());
  EXPECT_EQ(pane.status(),
            "The prior session creation was not confirmed and will not be retried. Select its actual retained session, "
            "or explicitly open a new tab.");
}

TEST(PaneClientTest, RestoredPaneReattachesOnceWhenShown) {
  StalledThread thread;
  PaneClient pane({.retained_session = "kept", .spawn = thread.spawner()});
  pane.set_activity(true, true);
  pane.set_activity(true, false);
  auto requests = thread.taken();
  int attaches = 0, creates = 0, wakes = 0;
  for (const auto& r : requests) {
    attaches += std::holds_alternative<request::Attach>(r);
    creates += std::holds_alternative<request::Create>(r);
    wakes += std::holds_alternative<request::Wake>(r);
  }
  EXPECT_EQ(attaches, 1);
  EXPECT_EQ(creates, 0);
  EXPECT_EQ(wakes, 1);  // the first change found no thread yet
  auto attach = std::get<request::Attach>(requests[0]);
  EXPECT_TRUE(attach.verify_owner);
  EXPECT_FALSE(attach.take_input);
  EXPECT_EQ(pane.session_id(), "kept");
}

TEST(PaneClientTest, TypingKeepsTheSequence) {
  StalledThread thread;
  PaneClient pane({.spawn = thread.spawner()});
  pane.request_new_session(std::nullopt);
  auto sequence = std::get<request::Create>(thread.taken()[0]).sequence;
  ASSERT_TRUE(thread.sink->deliver(reply::SessionReady{session("s1"), std::nullopt, std::nullopt, sequence}));
  pane.drain();
  for (char c : std::string("echo hi\r")) pane.type(std::string(1, c));
  auto typed = thread.taken();
  ASSERT_EQ(typed.size(), 8u);
  for (const auto& r : typed) EXPECT_EQ(std::get<request::Input>(r).sequence, pane.counter()->load());
}

TEST(PaneClientTest, MetadataLineOfABareCapture) {
  CaptureSnapshot capture;
  EXPECT_EQ(capture_metadata_line(capture),
            "Command turns/completion unavailable · accessible history unavailable from this daemon · input modes "
            "unavailable");
  capture.command = jux::capture::CommandSnapshot{true, "c1", jux::capture::CommandPhase::completed, 3, 2, std::nullopt};
  capture.history = jux::capture::HistoryWindow{4, 10, 100};
  capture.modes = jux::capture::TerminalModes{};
  EXPECT_EQ(capture_metadata_line(capture), "Command completed · exit 3 · 2 queued · grid history 10/100 rows · offset 4");
}

}  // namespace
}  // namespace halvo::terminal

namespace halvo::terminal {
namespace {

TEST(PaneActivityTest, ShownZoomedAndHiddenPanes) {
  std::map<std::string, StalledThread> threads;
  std::map<std::string, std::unique_ptr<PaneClient>> owned;
  std::map<std::string, PaneClient*> panes;
  for (std::string id : {"a", "b", "c", "other"}) {
    owned[id] = std::make_unique<PaneClient>(PaneClient::Options{.spawn = threads[id].spawner()});
    panes[id] = owned[id].get();
  }
  retained::TerminalTab tab;
  tab.layout = retained::PaneLayout::of_split(
      retained::SplitAxis::columns, 0.5f, retained::PaneLayout::leaf("a"),
      retained::PaneLayout::of_split(retained::SplitAxis::rows, 0.5f, retained::PaneLayout::leaf("b"),
                                     retained::PaneLayout::leaf("c")));
  tab.focused = "b";
  auto count = [&](const std::string& id, auto pick) {
    int n = 0;
    if (!threads[id].requests) return 0;
    for (const auto& r : threads[id].taken()) n += pick(r);
    return n;
  };
  auto is_create = [](const TerminalRequest& r) { return std::holds_alternative<request::Create>(r); };
  auto is_wake = [](const TerminalRequest& r) { return std::holds_alternative<request::Wake>(r); };

  sync_pane_activity(tab, panes, true, true);
  for (std::string id : {"a", "b", "c"}) EXPECT_EQ(count(id, is_create), 1) << id;
  EXPECT_FALSE(owned["other"]->started());

  tab.zoomed = "b";
  sync_pane_activity(tab, panes, true, true);
  EXPECT_EQ(count("a", is_wake), 1);
  EXPECT_EQ(count("c", is_wake), 1);
  EXPECT_EQ(count("b", is_wake), 0);  // still shown and focused: nothing changed
}

}  // namespace
}  // namespace halvo::terminal

namespace halvo::terminal {
namespace {

TEST(ForegroundInputTest, Table) {
  struct Case {
    std::string status;
    bool alternate;
    std::optional<bool> process_input;
    std::optional<std::uint32_t> foreground, shell;
    bool owns;
  };
  const std::vector<Case> cases = {
      {"Running", false, std::nullopt, 100, 100, false}, {"Running", false, std::nullopt, 200, 100, true},
      {"Running", true, std::nullopt, std::nullopt, 100, true}, {"Running", false, true, std::nullopt, std::nullopt, true},
      {"Running", false, false, 200, std::nullopt, false},       {"Terminated", true, true, 200, 100, false},
  };
  for (const auto& c : cases) {
    CaptureSnapshot capture;
    capture.session.status = c.status;
    capture.session.process_id = c.shell;
    capture.alternate_screen = c.alternate;
    capture.process_input = c.process_input;
    capture.foreground_group = c.foreground;
    EXPECT_EQ(foreground_owns_input(capture), c.owns);
  }
}

}  // namespace
}  // namespace halvo::terminal
