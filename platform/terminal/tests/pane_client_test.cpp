// The pane's side of its service client: queues, replies and activity.

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/pane_client.h"

namespace halvo::terminal {
namespace {
namespace pane_client_test {

using namespace std::chrono_literals;

// Keeps the thread's queue ends instead of starting a thread.
struct StalledThread {
  std::optional<channel::Receiver<ClientRequest>> requests;
  std::optional<ReplySink> sink;
  SharedCounter counter;
  PaneClient::Spawner spawner() {
    return [this](channel::Receiver<ClientRequest> rx, ReplySink s, SharedCounter c, SharedFlag, SharedFlag) -> Status {
      requests.emplace(std::move(rx));
      sink.emplace(std::move(s));
      counter = std::move(c);
      return {};
    };
  }
  std::vector<ClientRequest> taken() {
    std::vector<ClientRequest> out;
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

// The creations a pane's thread was asked for.
std::vector<request::Create> creations(StalledThread& thread) {
  std::vector<request::Create> out;
  for (auto& r : thread.taken())
    if (auto* create = std::get_if<request::Create>(&r)) out.push_back(std::move(*create));
  return out;
}

// A session the pane could not show again, restored or shown before, is asked for once more
// with the owner it belongs to, as a creation that carries it (which the service answers
// without making a shell); the pane shows no session meanwhile and stays bound to it.
TEST(PaneClientTest, ASessionThatCannotBeShownAgainIsAskedForOnceAndStaysBound) {
  const RetainedTerminalOwner restored_owner(retained::SharedTolvOwner{"/run/jux.sock", "/run/tolv.sock", 7, 1, 2, 3});
  const RetainedTerminalOwner shown_owner(retained::SharedTolvOwner{"/run/jux.sock", "/run/tolv.sock", 9, 1, 2, 4});
  for (const bool restored : {true, false}) {
    SCOPED_TRACE(restored ? "restored" : "shown");
    StalledThread thread;
    PaneClient pane({.retained_session = restored ? std::optional<std::string>("kept") : std::nullopt,
                     .retained_owner = restored ? std::optional(restored_owner) : std::nullopt,
                     .spawn = thread.spawner()});
    pane.set_activity(true, true);
    std::uint64_t sequence = 0;
    if (restored) {
      for (auto& r : thread.taken())
        if (auto* attach = std::get_if<request::Attach>(&r)) sequence = attach->sequence;
    } else {
      auto first = creations(thread);
      ASSERT_EQ(first.size(), 1u);
      ASSERT_TRUE(thread.sink->deliver(reply::SessionReady{session("kept"), std::nullopt, shown_owner, first[0].sequence}));
      pane.drain();
      sequence = next_sequence(*pane.counter());
      pane.send_request(request::Attach{"kept", shown_owner, sequence, 24, 80, true, true});
      (void)thread.taken();
    }
    ASSERT_NE(sequence, 0u);
    ASSERT_TRUE(thread.sink->deliver(reply::Status{"TOLV session not found"}));
    ASSERT_TRUE(thread.sink->deliver(reply::AttachFailed{"kept", sequence}));
    pane.drain();
    EXPECT_FALSE(pane.session_id());
    EXPECT_EQ(pane.bound_session(), "kept");
    auto again = creations(thread);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].retained_session, "kept");
    EXPECT_EQ(again[0].retained_owner, restored ? restored_owner : shown_owner);

    const std::string unavailable = "Retained terminal kept is unavailable in its authenticated background owner: no.";
    ASSERT_TRUE(thread.sink->deliver(reply::Status{unavailable}));
    pane.drain();
    EXPECT_EQ(pane.status(), unavailable);
    EXPECT_TRUE(creations(thread).empty());
    EXPECT_EQ(pane.bound_session(), "kept");
  }
}

// The owner of the shown session was started again, and the session ended with it: the pane
// keeps the sentence that says so, shows no session and makes none; it stays bound to the lost
// one, so a later need of a shell asks for that one, under its owner.
TEST(PaneClientTest, ALostSessionStaysBoundAndNothingTakesItsPlace) {
  const RetainedTerminalOwner owner(retained::SharedTolvOwner{"/run/jux.sock", "/run/tolv.sock", 7, 1, 2, 3});
  StalledThread thread;
  PaneClient pane({.spawn = thread.spawner()});
  pane.set_activity(true, true);
  auto first = creations(thread);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(thread.sink->deliver(reply::SessionReady{session("s1"), std::nullopt, owner, first[0].sequence}));
  pane.drain();
  ASSERT_EQ(pane.session_id(), "s1");

  ASSERT_TRUE(thread.sink->deliver(reply::SessionLost{"other"}));  // not the shown one: nothing
  ASSERT_TRUE(thread.sink->deliver(reply::Status{std::string(kOwnerRestarted)}));
  ASSERT_TRUE(thread.sink->deliver(reply::SessionLost{"s1"}));
  pane.drain();
  ASSERT_TRUE(thread.sink->deliver(reply::Reconnected{}));
  ASSERT_TRUE(thread.sink->deliver(reply::Status{std::string(kOwnerRestarted)}));
  pane.drain();
  EXPECT_FALSE(pane.session_id());
  EXPECT_EQ(pane.bound_session(), "s1");
  EXPECT_EQ(pane.status(), std::string(kOwnerRestarted));
  EXPECT_TRUE(thread.taken().empty());
  EXPECT_FALSE(pane.creation_pending());

  pane.set_activity(false, false);
  pane.set_activity(true, true);
  auto later = creations(thread);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].retained_session, "s1");
  EXPECT_EQ(later[0].retained_owner, owner);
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

  // The count that comes every second is news only when it changed: nothing to draw otherwise.
  ASSERT_TRUE(thread.sink->deliver(reply::RunningCount{2}));
  EXPECT_FALSE(pane.drain());
  ASSERT_TRUE(thread.sink->deliver(reply::RunningCount{3}));
  EXPECT_TRUE(pane.drain());
  EXPECT_EQ(pane.running_count(), 3u);
  EXPECT_EQ(pane.take_events().size(), 1u);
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
  EXPECT_TRUE(attach.take_input);  // shown again to be used: it takes the pane's keys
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

// A pane with its session "s1" ready, made at the grid the pane had then.
struct ReadyPane {
  StalledThread thread;
  PaneClient pane;
  explicit ReadyPane(PaneClient::Options options = {}) : pane([&] {
    options.spawn = thread.spawner();
    return std::move(options);
  }()) {}
  void open(std::uint16_t rows = 24, std::uint16_t cols = 80) {
    pane.request_new_session(std::nullopt);
    auto create = std::get<request::Create>(thread.taken().at(0));
    SessionSnapshot s = session("s1", rows);
    s.cols = cols;
    ASSERT_TRUE(thread.sink->deliver(reply::SessionReady{s, std::nullopt, std::nullopt, create.sequence}));
    pane.drain();
  }
  // A capture of s1 from a structured shell: ready or still starting, its last command's phase.
  void capture(bool ready, std::optional<std::string> id, std::optional<jux::capture::CommandPhase> phase) {
    auto c = std::make_shared<CaptureSnapshot>();
    c->session = session("s1");
    c->command = jux::capture::CommandSnapshot{ready, std::move(id), phase, std::nullopt, 0, std::nullopt};
    ASSERT_TRUE(thread.sink->deliver(reply::Capture{std::move(c)}));
    pane.drain();
  }
};

TEST(PaneClientTest, TheSessionFollowsTheGridOncePerChange) {
  ReadyPane p;
  // Measured before the session exists: the creation asks for that size.
  p.pane.set_grid_size(40, 150);
  p.pane.request_new_session(std::nullopt);
  auto create = std::get<request::Create>(p.thread.taken().at(0));
  EXPECT_EQ(create.rows, 40u);
  EXPECT_EQ(create.cols, 150u);
  // The layout changes while the session is being made: it is resized to the new grid once.
  p.pane.set_grid_size(20, 90);
  EXPECT_TRUE(p.thread.taken().empty());
  SessionSnapshot made = session("s1", 40);
  made.cols = 150;
  ASSERT_TRUE(p.thread.sink->deliver(reply::SessionReady{made, std::nullopt, std::nullopt, create.sequence}));
  p.pane.drain();
  struct Step {
    std::uint16_t rows, cols;
    bool sent;
  };
  const std::vector<Step> steps = {{20, 90, false}, {30, 100, true}, {30, 100, false}, {20, 90, true}};
  auto first = p.thread.taken();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(std::get<request::Resize>(first[0]).cols, 90u);
  for (const auto& step : steps) {
    p.pane.set_grid_size(step.rows, step.cols);
    auto sent = p.thread.taken();
    ASSERT_EQ(sent.size(), step.sent ? 1u : 0u) << step.rows << "x" << step.cols;
    if (step.sent) {
      EXPECT_EQ(std::get<request::Resize>(sent[0]).rows, step.rows);
      EXPECT_EQ(std::get<request::Resize>(sent[0]).cols, step.cols);
    }
  }
}

TEST(PaneClientTest, ScrollRequestsCoalesceToTheLatestPosition) {
  ReadyPane p;
  p.open();
  for (std::uint64_t i = 1; i <= 200; ++i) p.pane.set_viewport(i);
  auto sent = p.thread.taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<request::Viewport>(sent[0]).offset, 1u);
  EXPECT_FALSE(p.pane.status().has_value());
  // Its answer lets the latest position go, and only that one.
  ASSERT_TRUE(p.thread.sink->deliver(reply::Capture{std::make_shared<CaptureSnapshot>(), true}));
  p.pane.drain();
  sent = p.thread.taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<request::Viewport>(sent[0]).offset, 200u);
  // An ordinary capture is no answer to it.
  p.pane.set_viewport(7);
  p.capture(true, std::nullopt, std::nullopt);
  EXPECT_TRUE(p.thread.taken().empty());
  // A failed one is answered by its reason: scrolling goes on with the latest position.
  p.pane.set_viewport(9);
  ASSERT_TRUE(p.thread.sink->deliver(reply::Capture{std::make_shared<CaptureSnapshot>(), true}));
  p.pane.drain();
  ASSERT_EQ(p.thread.taken().size(), 1u);
  p.pane.set_viewport(11);
  ASSERT_TRUE(p.thread.sink->deliver(reply::Status{"offset out of range"}));
  p.pane.drain();
  sent = p.thread.taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<request::Viewport>(sent[0]).offset, 11u);
}

TEST(PaneClientTest, KeysAfterASubmissionBelongToTheCommandUntilItsTurnEnds) {
  using jux::capture::CommandPhase;
  ReadyPane p;
  p.open();
  p.capture(true, "c0", CommandPhase::completed);
  EXPECT_FALSE(p.pane.program_owns_input());
  // From the submission on, before any capture shows the command.
  p.pane.submit("cat");
  EXPECT_TRUE(p.pane.program_owns_input());
  ASSERT_TRUE(p.thread.sink->deliver(reply::Notice{"s1", "cat", "c1", 0, false}));
  p.pane.drain();
  p.capture(true, "c0", CommandPhase::completed);  // a capture from before the command started
  EXPECT_TRUE(p.pane.program_owns_input());
  p.capture(true, "c1", CommandPhase::running);
  EXPECT_TRUE(p.pane.program_owns_input());
  p.capture(true, "c1", CommandPhase::completed);
  EXPECT_FALSE(p.pane.program_owns_input());
  // A refused submission hands the keys back at once, with its text.
  p.pane.submit("true");
  ASSERT_TRUE(p.thread.sink->deliver(reply::SubmitRefused{"s1", "true", "no lease"}));
  p.pane.drain();
  EXPECT_FALSE(p.pane.program_owns_input());
  bool refused = false;
  for (auto& e : p.pane.take_events())
    if (auto* r = std::get_if<pane_event::CommandRefused>(&e)) refused = r->text == "true" && r->reason == "no lease";
  EXPECT_TRUE(refused);
  // A shell still starting queues the line: what is typed meanwhile is the next draft.
  p.capture(false, std::nullopt, std::nullopt);
  p.pane.submit("ls");
  EXPECT_FALSE(p.pane.program_owns_input());
}

// Lines the service queued and never started come back when the shell can no longer run them:
// its integration was given up, or it ended. Lines that started stay where they ran.
TEST(PaneClientTest, QueuedLinesThatNeverRanAreHandedBack) {
  using jux::capture::CommandPhase;
  struct Case {
    std::string name;
    std::optional<std::string> error;
    std::string status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"given up", "start-up files did not finish", "Running",
       "Shell integration unavailable: start-up files did not finish. The command did not run."},
      {"ended", std::nullopt, "Exited", "The shell ended before the command ran."},
  };
  for (const auto& c : cases) {
    ReadyPane p;
    p.open();
    for (const auto& [text, receipt, position] :
         std::vector<std::tuple<std::string, std::string, std::uint64_t>>{{"first", "c1", 0}, {"second", "c2", 1}, {"third", "c3", 2}}) {
      p.pane.submit(text);
      ASSERT_TRUE(p.thread.sink->deliver(reply::Notice{"s1", text, receipt, position, false}));
    }
    p.pane.drain();
    p.capture(true, "c2", CommandPhase::running);  // "second" started, so "first" had too
    (void)p.pane.take_events();
    auto failed = std::make_shared<CaptureSnapshot>();
    failed->session = session("s1");
    failed->session.status = c.status;
    failed->command = jux::capture::CommandSnapshot{false, "c2", CommandPhase::interrupted, std::nullopt, 0, c.error};
    ASSERT_TRUE(p.thread.sink->deliver(reply::Capture{failed}));
    p.pane.drain();
    std::vector<pane_event::CommandRefused> back;
    for (auto& e : p.pane.take_events())
      if (auto* r = std::get_if<pane_event::CommandRefused>(&e)) back.push_back(*r);
    ASSERT_EQ(back.size(), 1u) << c.name;
    EXPECT_EQ(back[0].text, "third") << c.name;
    EXPECT_EQ(back[0].reason, c.reason) << c.name;
    EXPECT_TRUE(back[0].handed_back) << c.name;
    // Handed back once only.
    ASSERT_TRUE(p.thread.sink->deliver(reply::Capture{failed}));
    p.pane.drain();
    for (auto& e : p.pane.take_events()) EXPECT_FALSE(std::holds_alternative<pane_event::CommandRefused>(e)) << c.name;
  }
}

TEST(PaneClientTest, CommandsTypedBeforeTheSessionExistsWaitForIt) {
  ReadyPane p;
  p.pane.start_service_client();
  p.pane.request_new_session(std::nullopt);
  auto create = std::get<request::Create>(p.thread.taken().at(0));
  p.pane.submit("echo early");
  EXPECT_TRUE(p.thread.taken().empty());
  ASSERT_TRUE(p.thread.sink->deliver(reply::SessionReady{session("s1"), std::nullopt, std::nullopt, create.sequence}));
  p.pane.drain();
  auto sent = p.thread.taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<request::Submit>(sent[0]).text, "echo early");
  EXPECT_EQ(std::get<request::Submit>(sent[0]).session, "s1");

  // A creation that fails refuses what waited for it; the text comes back to its field.
  ReadyPane failing;
  failing.pane.request_new_session(std::nullopt);
  failing.pane.submit("echo lost?");
  ASSERT_TRUE(failing.thread.sink->deliver(reply::Status{"Session creation failed: no."}));
  failing.pane.drain();
  bool refused = false;
  for (auto& e : failing.pane.take_events())
    if (auto* r = std::get_if<pane_event::CommandRefused>(&e)) refused = r->text == "echo lost?";
  EXPECT_TRUE(refused);
}

// A start with nothing retained makes a new shell, whatever shells the service still holds.
TEST(PaneClientTest, AStartWithNothingRetainedMakesANewShell) {
  SessionSnapshot left = session("s1");
  left.name = left.agent_type = "Shell";
  left.created_at = "2026-01-01T10:00:00Z";
  ReadyPane p;
  p.pane.set_activity(true, true);
  ASSERT_TRUE(p.thread.sink->deliver(reply::SessionList{{left}}));
  p.pane.drain();
  std::size_t creates = 0;
  for (const auto& r : p.thread.taken()) {
    EXPECT_FALSE(std::holds_alternative<request::Attach>(r));
    creates += std::holds_alternative<request::Create>(r);
  }
  EXPECT_EQ(creates, 1u);
}

// A line typed in the terminal bar, where no pane is shown: the pane gets a new shell anyway
// and the line runs in it.
TEST(PaneClientTest, AHiddenPaneAskedForALineGetsAShellForIt) {
  ReadyPane p;
  p.pane.want_session();
  p.pane.submit("echo from-the-bar");
  p.pane.drain();
  auto sent = p.thread.taken();
  ASSERT_EQ(sent.size(), 1u);
  const std::uint64_t sequence = std::get<request::Create>(sent[0]).sequence;
  ASSERT_TRUE(p.thread.sink->deliver(reply::SessionReady{session("s8"), std::nullopt, std::nullopt, sequence}));
  p.pane.drain();
  sent = p.thread.taken();
  ASSERT_FALSE(sent.empty());
  const auto* submit = std::get_if<request::Submit>(&sent.back());
  ASSERT_TRUE(submit);
  EXPECT_EQ(submit->text, "echo from-the-bar");
  EXPECT_EQ(submit->session, "s8");
}

// A client thread that ended (its discovery failed) is replaced on the next request, at most
// once a second: the pane keeps the thread's reason on show rather than the closed queue's
// text, the shown session is looked for again under its owner, and a line submitted meanwhile
// waits for it.
TEST(PaneClientTest, AnEndedThreadIsReplacedAndItsSessionLookedForAgain) {
  StalledThread thread;
  int spawns = 0;
  PaneClient pane({.spawn = [&, inner = thread.spawner()](auto rx, ReplySink sink, SharedCounter c, SharedFlag a,
                                                          SharedFlag f) {
    ++spawns;
    return inner(std::move(rx), std::move(sink), std::move(c), std::move(a), std::move(f));
  }});
  pane.set_activity(true, true);
  auto create = thread.taken();
  ASSERT_EQ(create.size(), 1u);
  RetainedTerminalOwner owner(retained::SharedTolvOwner{"/run/jux.sock", "/run/tolv.sock", 7, 1, 2, 3});
  ASSERT_TRUE(thread.sink->deliver(
      reply::SessionReady{session("s1"), std::nullopt, owner, std::get<request::Create>(create[0]).sequence}));
  pane.drain();
  (void)thread.taken();

  const std::string cause = "included terminal owner did not publish a compatible authenticated endpoint";
  ASSERT_TRUE(thread.sink->deliver(reply::Status{cause}));
  thread.requests.reset();  // the thread ended
  pane.drain();
  pane.type("x");           // within a second of the start: no new thread yet
  EXPECT_EQ(spawns, 1);
  EXPECT_EQ(pane.status(), cause);

  std::this_thread::sleep_for(kClientRestartPause);
  pane.submit("echo again");
  EXPECT_EQ(spawns, 2);
  EXPECT_EQ(pane.status(), cause);
  auto taken = thread.taken();
  ASSERT_EQ(taken.size(), 1u);
  auto* attach = std::get_if<request::Attach>(&taken[0]);
  ASSERT_TRUE(attach);
  EXPECT_EQ(attach->session, "s1");
  EXPECT_EQ(attach->retained_owner, owner);
  EXPECT_TRUE(attach->verify_owner);

  ASSERT_TRUE(thread.sink->deliver(reply::SessionReady{session("s1"), std::nullopt, owner, attach->sequence}));
  pane.drain();
  auto held = thread.taken();
  ASSERT_EQ(held.size(), 1u);
  auto* submitted = std::get_if<request::Submit>(&held[0]);
  ASSERT_TRUE(submitted);
  EXPECT_EQ(submitted->text, "echo again");
}

TEST(PaneClientTest, StatusLineSaysWhatTheSessionDoes) {
  using jux::capture::CommandPhase;
  struct Case {
    std::string status;
    std::optional<jux::capture::CommandSnapshot> command;
    std::string cwd, line;
  };
  const std::vector<Case> cases = {
      {"Running", jux::capture::CommandSnapshot{false, {}, {}, {}, 0, {}}, "/home/u", "Starting shell · ~"},
      {"Running", jux::capture::CommandSnapshot{true, "c", CommandPhase::running, {}, 2, {}}, "/home/u/src", "Running · 2 queued · ~/src"},
      {"Running", jux::capture::CommandSnapshot{true, "c", CommandPhase::completed, 3, 0, {}}, "/tmp", "exit 3 · /tmp"},
      {"Running", jux::capture::CommandSnapshot{true, "c", CommandPhase::completed, 0, 0, {}}, "/home/user", "Ready · /home/user"},
      {"Exited", std::nullopt, "/home/u", "Ended · exit 1 · ~"},
      {"Running", jux::capture::CommandSnapshot{false, {}, {}, {}, 0, std::string("the start-up files did not finish")},
       "/home/u", "Shell integration unavailable · ~"},
  };
  for (const auto& c : cases) {
    CaptureSnapshot capture;
    capture.session.status = c.status;
    capture.session.exit_code = 1;
    capture.session.cwd = c.cwd;
    capture.command = c.command;
    EXPECT_EQ(capture_status_line(capture, "/home/u"), c.line);
  }
}

TEST(PaneClientTest, SessionTitlesTellShellsOfOneNameApart) {
  ASSERT_EQ(::setenv("TZ", "UTC", 1), 0);
  ::tzset();
  struct Case {
    std::string name, created_at, status, title;
  };
  for (const auto& c : std::vector<Case>{
           {"Shell", "2025-03-01T12:00:05Z", "Running", "Shell · started 12:00:05"},
           {"Shell", "2025-03-01T21:03:09.250Z", "Running", "Shell · started 21:03:09"},
           {"Shell", "2025-03-01T21:03:09Z", "Terminated", "Shell · started 21:03:09 · ended"},
           {"Build", "not a time", "Running", "Build"},
           {"", "2025-03-01T12:00:05+01:00", "Starting", "s1"},
       }) {
    SessionSnapshot session;
    session.id = "s1";
    session.name = c.name;
    session.created_at = c.created_at;
    session.status = c.status;
    EXPECT_EQ(session_title(session), c.title) << c.created_at;
  }
  ASSERT_EQ(::setenv("TZ", "Europe/Berlin", 1), 0);
  ::tzset();
  SessionSnapshot session;
  session.name = "Shell";
  session.created_at = "2025-03-01T12:00:05Z";
  session.status = "Running";
  EXPECT_EQ(session_title(session), "Shell · started 13:00:05");  // the user's own clock
  ::unsetenv("TZ");
  ::tzset();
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

}  // namespace pane_client_test
}  // namespace
}  // namespace halvo::terminal

namespace halvo::terminal {
namespace {
namespace pane_client_test {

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

// With a structured shell its own report decides: a command it runs reads the keys (a `read`
// as much as a program of another group); a shell that is starting or idle at its prompt keeps
// them as a draft, whatever short programs of other groups its start-up and hooks run.
TEST(ForegroundInputTest, TheStructuredShellDecides) {
  using jux::capture::CommandPhase;
  struct Case {
    bool ready;
    std::optional<CommandPhase> phase;
    std::optional<std::uint32_t> foreground;
    std::optional<std::string> error;
    bool owns;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, 200, std::nullopt, false},       {true, std::nullopt, 200, std::nullopt, false},
      {true, CommandPhase::completed, 200, std::nullopt, false}, {true, CommandPhase::running, 100, std::nullopt, true},
      {true, CommandPhase::awaiting_begin, 100, std::nullopt, true},
      {false, std::nullopt, 200, std::string("broken"), true},  // a plain terminal again
  };
  for (const auto& c : cases) {
    CaptureSnapshot capture;
    capture.session.status = "Running";
    capture.session.process_id = 100;
    capture.foreground_group = c.foreground;
    capture.command = jux::capture::CommandSnapshot{c.ready, "c", c.phase, std::nullopt, 0, c.error};
    EXPECT_EQ(foreground_owns_input(capture), c.owns) << c.ready << " " << c.phase.has_value();
  }
}

}  // namespace pane_client_test
}  // namespace
}  // namespace halvo::terminal
