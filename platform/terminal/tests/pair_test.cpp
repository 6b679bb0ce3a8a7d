// The terminal client against the real tolv-daemon and jux-supervisor.

#include <sys/wait.h>

#include <array>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/terminal/endpoints.h"
#include "platform/terminal/pane_client.h"
#include "platform/terminal/service_loop.h"
#include "platform/terminal/tests/pair_fixture.h"
#include "testing/context_switches.h"

namespace halvo::terminal {
namespace {
namespace pair_test {

using namespace std::chrono_literals;
using testing::PairFixture;
using halvo::testing::wait_for;

using DiscoveryTest = PairFixture;

TEST_F(DiscoveryTest, StartsBothHelpersOnceAndFindsThemAfterwards) {
  auto found = discover_backend();
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(found->tolv_socket, tolv_socket());
  EXPECT_EQ(found->jux_socket, jux_socket());
  EXPECT_EQ(found->supervisor_executable.filename(), "jux-supervisor");
  auto daemon = testing::endpoint_pid(false, tolv_socket());
  auto supervisor = testing::endpoint_pid(true, jux_socket());
  ASSERT_TRUE(daemon && supervisor);
  struct stat st {};
  ASSERT_EQ(::lstat(tolv_socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(tolv_socket().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(discover_backend());
  EXPECT_EQ(testing::endpoint_pid(false, tolv_socket()), daemon);
  EXPECT_EQ(testing::endpoint_pid(true, jux_socket()), supervisor);
}

TEST_F(DiscoveryTest, FiveThreadsDiscoveringAtOnceAllSucceed) {
  std::vector<std::optional<std::string>> failures(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i)
    threads.emplace_back([&, i] {
      auto found = discover_backend();
      if (!found) failures[i] = found.error().display();
    });
  for (auto& t : threads) t.join();
  for (const auto& failure : failures) EXPECT_FALSE(failure) << *failure;
}

TEST_F(DiscoveryTest, SupervisorBoundToAnotherDaemonIsRefused) {
  ASSERT_TRUE(discover_backend());
  // A second daemon elsewhere; discovery told to use it while the supervisor fronts the first.
  const auto other = dir_ / "run/halvo-tolv/other.sock";
  auto started = start_helper(halvo::testing::built_program("tolv-daemon"), other, std::nullopt, std::nullopt,
                              connect_tolv_owner);
  ASSERT_TRUE(started) << started.error().display();
  env_.set("TOLV_SOCKET", other);
  auto found = discover_backend();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().display(), "JUX supervisor is connected to a different TOLV owner");
  if (auto pid = testing::endpoint_pid(false, other)) ::kill(*pid, SIGKILL);
}

// A pane's service thread with its queues, as the pane starts it.
struct Pane {
  channel::Sender<ClientRequest> requests;
  channel::Receiver<ClientEvent> replies;
  channel::Receiver<Wake> wakes;
  SharedCounter counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedFlag active = std::make_shared<std::atomic<bool>>(true);
  SharedFlag focused = std::make_shared<std::atomic<bool>>(true);
  std::vector<ClientEvent> seen;

  static Pane start() {
    auto [tx, rx] = channel::make_channel<ClientRequest>(kRequestQueueCapacity);
    auto [rtx, rrx] = channel::make_channel<ClientEvent>(kEventQueueCapacity);
    auto [wtx, wrx] = channel::make_channel<Wake>(1);
    Pane pane{std::move(tx), std::move(rrx), std::move(wrx)};
    auto spawned = spawn_service_client<ServiceBackend>(std::move(rx), ReplySink(std::move(rtx), std::make_shared<WakeHandle>(std::move(wtx))),
                                                        pane.counter, pane.active, pane.focused);
    EXPECT_TRUE(spawned);
    return pane;
  }

  // Takes replies until one satisfies `want`; all of them are kept in `seen`.
  template <class Want>
  bool until(Want want, std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      auto r = replies.recv_until(std::chrono::steady_clock::now() + 50ms);
      if (!r) continue;
      seen.push_back(*r);
      if (want(seen.back())) return true;
    }
    return false;
  }
  // Asks for a new session in "/" and waits for it: its id, or nothing when none came.
  std::optional<std::string> create_session() {
    if (!requests.try_send(request::Create{"/", std::nullopt, std::nullopt, std::nullopt, next_sequence(*counter), 24, 80}))
      return std::nullopt;
    std::string id;
    if (!until([&](auto& r) {
          if (auto* ready = std::get_if<reply::SessionReady>(&r)) id = ready->session.id;
          return !id.empty();
        }))
      return std::nullopt;
    return id;
  }
  std::string statuses() const {
    std::string all;
    for (const auto& r : seen)
      if (auto* s = std::get_if<reply::Status>(&r)) all += s->text + "\n";
    return all;
  }
};

std::string screen_text(const CaptureSnapshot& capture) {
  std::string text;
  for (const auto& row : capture.cells) {
    for (const auto& cell : row) text += cell.c.empty() ? " " : cell.c;
    text += '\n';
  }
  return text;
}

using ServiceTest = PairFixture;

TEST_F(ServiceTest, CreatesSupervisedSessionTypesIntoItAndSurvivesSupervisorRestart) {
  Pane pane = Pane::start();
  ASSERT_TRUE(pane.until([](auto& r) { return std::holds_alternative<reply::SessionList>(r); })) << pane.statuses();
  const auto sequence = next_sequence(*pane.counter);
  ASSERT_TRUE(pane.requests.try_send(request::Create{"/", std::nullopt, std::nullopt, std::nullopt, sequence, 24, 80}));
  std::string session;
  ASSERT_TRUE(pane.until([&](auto& r) {
    if (auto* ready = std::get_if<reply::SessionReady>(&r)) session = ready->session.id;
    return !session.empty();
  })) << pane.statuses();
  auto& ready = std::get<reply::SessionReady>(pane.seen.back());
  EXPECT_EQ(ready.sequence, sequence);
  ASSERT_TRUE(ready.owner);

  // The session belongs to the pane's supervisor task.
  {
    auto supervisor = connect_supervisor(jux_socket());
    ASSERT_TRUE(supervisor);
    const std::string task = fmt::format("halvo-native-{}-glaze-terminal-v1", ::geteuid());
    auto status = supervisor->request("task.status", json::Value::object({{"task_id", task}, {"owner", supervisor->name()}}));
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ(status->find("goal")->as_string(), "Halvo GLAZE terminal sessions");
    auto metadata = supervisor->request("session.metadata", json::Value::object({{"session", session}}));
    ASSERT_TRUE(metadata) << metadata.error().display();
    EXPECT_EQ(metadata->find("execution")->find("task_id")->as_string(), task);
  }

  // A command line is submitted; its output shows on the screen.
  ASSERT_TRUE(pane.requests.try_send(request::Submit{session, "echo hi", current_sequence(*pane.counter)}));
  EXPECT_TRUE(pane.until([&](auto& r) {
    auto* capture = std::get_if<reply::Capture>(&r);
    return capture && screen_text(*capture->capture).find("\nhi") != std::string::npos;
  })) << pane.statuses();

  // Keys typed in a row into a running program all carry the current sequence, so none is
  // dropped as stale.
  ASSERT_TRUE(pane.requests.try_send(request::Submit{session, "cat", current_sequence(*pane.counter)}));
  // A capture of `cat`'s own turn, not a late one of the command before it.
  ASSERT_TRUE(pane.until([&](auto& r) {
    auto* capture = std::get_if<reply::Capture>(&r);
    return capture && capture->capture->command && capture->capture->command->phase == jux::capture::CommandPhase::running &&
           screen_text(*capture->capture).find("$ cat") != std::string::npos;
  })) << pane.statuses();
  for (char c : std::string("echo hi\r"))
    ASSERT_TRUE(pane.requests.try_send(request::Input{session, std::string(1, c), current_sequence(*pane.counter)}));
  std::string last_screen;
  EXPECT_TRUE(pane.until([&](auto& r) {
    auto* capture = std::get_if<reply::Capture>(&r);
    if (!capture) return false;
    const std::string text = screen_text(*capture->capture);
    last_screen = text;
    const auto first = text.find("echo hi");
    return first != std::string::npos && text.find("echo hi", first + 1) != std::string::npos;
  })) << pane.statuses() << "screen:\n" << last_screen;
  EXPECT_EQ(pane.statuses().find("Input"), std::string::npos) << pane.statuses();

  // The supervisor goes away and comes back on the same socket, fronting the same daemon.
  stop(true);
  ASSERT_TRUE(pane.until([](auto& r) {
    auto* s = std::get_if<reply::Status>(&r);
    return s && s->text == kDisconnected;
  })) << pane.statuses();
  ::unlink(jux_socket().c_str());
  ASSERT_TRUE(discover_backend());
  EXPECT_TRUE(pane.until([](auto& r) { return std::holds_alternative<reply::Reconnected>(r); })) << pane.statuses();
  // The same session is shown again, not a new one.
  bool reattached = false;
  for (const auto& r : pane.seen)
    if (auto* again = std::get_if<reply::SessionReady>(&r); again && again->session.id == session && &r != &pane.seen.front())
      reattached = true;
  EXPECT_TRUE(reattached);
}

// While the daemon the pane's session lives in still runs, a supervisor that comes back over
// another daemon is refused as another owner, once, and nothing is looked for in it.
TEST_F(ServiceTest, AnotherOwnerWhileTheFirstRunsIsRefusedOnce) {
  Pane pane = Pane::start();
  ASSERT_TRUE(pane.until([](auto& r) { return std::holds_alternative<reply::SessionList>(r); })) << pane.statuses();
  ASSERT_TRUE(pane.requests.try_send(
      request::Create{"/", std::nullopt, std::nullopt, std::nullopt, next_sequence(*pane.counter), 24, 80}));
  ASSERT_TRUE(pane.until([](auto& r) { return std::holds_alternative<reply::SessionReady>(r); })) << pane.statuses();

  // From now on discovery finds (and starts) a daemon on another socket, and the supervisor
  // the pane reconnects to fronts that one.
  const std::filesystem::path other_dir = dir_ / "run/other";
  ::mkdir(other_dir.c_str(), 0700);
  const auto other = other_dir / "tolv.sock";
  env_.set("TOLV_SOCKET", other.native());
  stop(true);
  const std::string changed =
      "Terminal reconnect refused: background PTY owner changed; retained sessions were not reinterpreted";
  ASSERT_TRUE(pane.until([&](auto& r) {
    auto* s = std::get_if<reply::Status>(&r);
    return s && s->text == changed;
  })) << pane.statuses();
  // Further attempts (one a second) say nothing more.
  pane.until([](auto&) { return false; }, 2500ms);
  int shown = 0;
  for (const auto& r : pane.seen) {
    if (auto* s = std::get_if<reply::Status>(&r); s && s->text == changed) ++shown;
    EXPECT_FALSE(std::holds_alternative<reply::SessionLost>(r));
  }
  EXPECT_EQ(shown, 1);
  stop(true);
  if (auto pid = testing::endpoint_pid(false, other)) ::kill(*pid, SIGKILL);
}

// The daemon is killed under a running pane while its supervisor stays: the pane says why,
// the daemon is started again, and a command runs in the pane's new session, with nothing of
// the old one replayed.
TEST_F(ServiceTest, KilledDaemonIsStartedAgainAndTheNextCommandRuns) {
  Pane pane = Pane::start();
  ASSERT_TRUE(pane.until([](auto& r) { return std::holds_alternative<reply::SessionList>(r); })) << pane.statuses();
  const auto created_before = pane.create_session();
  ASSERT_TRUE(created_before) << pane.statuses();
  const std::string before = *created_before;
  const auto supervisor = testing::endpoint_pid(true, jux_socket());
  const auto daemon = testing::endpoint_pid(false, tolv_socket());
  ASSERT_TRUE(supervisor && daemon);

  ASSERT_EQ(::kill(*daemon, SIGKILL), 0);
  // Left unreaped, as the application leaves the helpers it starts: a zombie still counts as ended.
  ASSERT_TRUE(pane.until([](auto& r) { return std::holds_alternative<reply::SessionLost>(r); })) << pane.statuses();
  EXPECT_NE(pane.statuses().find(kOwnerEnded), std::string::npos) << pane.statuses();
  EXPECT_NE(pane.statuses().find("shared TOLV"), std::string::npos) << pane.statuses();  // the cause
  EXPECT_EQ(pane.statuses().find("closed channel"), std::string::npos) << pane.statuses();
  // The sentence the pane keeps (the last before the lost session) says the owner was started
  // again and still why the old one ended.
  std::string kept;
  for (const auto& r : pane.seen)
    if (auto* s = std::get_if<reply::Status>(&r)) kept = s->text;
  EXPECT_TRUE(kept.starts_with(std::string(kOwnerRestarted) + " Cause: ")) << kept;
  EXPECT_NE(kept.find("shared TOLV"), std::string::npos) << kept;

  // The lost session's pane makes none of its own; a new session is asked for here as a new
  // tab's pane would.
  const auto created_after = pane.create_session();
  ASSERT_TRUE(created_after) << pane.statuses();
  const std::string after = *created_after;
  // (A new daemon numbers its sessions afresh: the id alone does not tell them apart.)
  ASSERT_TRUE(pane.requests.try_send(request::Submit{after, "echo one-$((1+1))", current_sequence(*pane.counter)}));
  EXPECT_TRUE(pane.until([&](auto& r) {
    auto* capture = std::get_if<reply::Capture>(&r);
    return capture && screen_text(*capture->capture).find("\none-2") != std::string::npos;
  })) << pane.statuses();
  // The supervisor that served before serves still, over the new daemon.
  EXPECT_EQ(testing::endpoint_pid(true, jux_socket()), supervisor);
  EXPECT_NE(testing::endpoint_pid(false, tolv_socket()), daemon);
  ::waitpid(*daemon, nullptr, 0);
}

// Output that comes late, with no request to look for it, still reaches the shown pane. While
// nothing else happens, the focused pane counts the running sessions every second; once it loses
// the focus, the idle session wakes neither the pane's thread nor either helper.
TEST_F(ServiceTest, AnIdleFocusedPaneCountsItsSessionsAndLateOutputStillShows) {
  Pane pane = Pane::start();
  ASSERT_TRUE(pane.until([](auto& r) { return std::holds_alternative<reply::SessionList>(r); })) << pane.statuses();
  const auto created_session = pane.create_session();
  ASSERT_TRUE(created_session) << pane.statuses();
  const std::string session = *created_session;
  // Printed well after the quick looks that follow a command line have ended.
  ASSERT_TRUE(pane.requests.try_send(request::Submit{session, "sleep 2; echo late-$((2+3))", current_sequence(*pane.counter)}));
  EXPECT_TRUE(pane.until([&](auto& r) {
    auto* capture = std::get_if<reply::Capture>(&r);
    return capture && screen_text(*capture->capture).find("\nlate-5") != std::string::npos;
  })) << pane.statuses();

  const auto supervisor = testing::endpoint_pid(true, jux_socket());
  const auto daemon = testing::endpoint_pid(false, tolv_socket());
  ASSERT_TRUE(supervisor && daemon);
  auto all = [&] {
    using halvo::testing::context_switches;
    return std::array{context_switches(::getpid(), "halvo-terminal"), context_switches(*supervisor),
                      context_switches(*daemon)};
  };
  // Focused and idle: the count keeps coming with no request, more of them than the reply queue
  // could have held from before.
  for (std::size_t i = 0; i < kEventQueueCapacity + 2; ++i) {
    std::optional<std::uint64_t> count;
    ASSERT_TRUE(pane.until([&](auto& r) {
      auto* running = std::get_if<reply::RunningCount>(&r);
      if (running) count = running->count;
      return running != nullptr;
    })) << pane.statuses();
    EXPECT_EQ(count, std::optional<std::uint64_t>(1));
  }
  // Shown without the focus: once the prompt is drawn, nothing more happens.
  pane.focused->store(false);
  ASSERT_TRUE(pane.requests.try_send(request::Wake{}));
  auto before = all();
  ASSERT_TRUE(wait_for([&] {
    pane.until([](auto&) { return false; }, 1500ms);
    const auto now = all();
    return std::exchange(before, now) == now;
  }, 30s));
  pane.until([](auto&) { return false; }, 3s);
  const auto after = all();
  EXPECT_EQ(after[0], before[0]) << "the pane's service thread woke";
  EXPECT_EQ(after[1], before[1]) << "the supervisor woke";
  EXPECT_EQ(after[2], before[2]) << "the daemon woke";
}

// A command that ends without printing anything, after the quick looks that follow its line are
// over, still shows as ended: its end reaches the shown pane as the session's state event.
TEST_F(ServiceTest, ACommandThatEndsSilentlyShowsAsEnded) {
  Pane pane = Pane::start();
  ASSERT_TRUE(pane.until([](auto& r) { return std::holds_alternative<reply::SessionList>(r); })) << pane.statuses();
  const auto created_session = pane.create_session();
  ASSERT_TRUE(created_session) << pane.statuses();
  const std::string session = *created_session;
  // The command state of a screen the pane was sent, once its shell is ready.
  const auto command_of = [](const ClientEvent& r) -> const jux::capture::CommandSnapshot* {
    auto* capture = std::get_if<reply::Capture>(&r);
    if (!capture || !capture->capture->command || !capture->capture->command->ready) return nullptr;
    return &*capture->capture->command;
  };
  ASSERT_TRUE(pane.until([&](auto& r) { return command_of(r) != nullptr; })) << pane.statuses();
  ASSERT_TRUE(pane.requests.try_send(request::Submit{session, "sleep 1", current_sequence(*pane.counter)}));
  EXPECT_TRUE(pane.until([&](auto& r) {
    auto* command = command_of(r);
    return command && command->phase == jux::capture::CommandPhase::completed;
  }, 10s)) << pane.statuses();
}

// Pumps the pane's replies until one of its events satisfies `want`.
template <class Want>
bool pump_until(PaneClient& pane, Want want, std::chrono::milliseconds deadline = 20s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (pane.wait_for_wake(std::chrono::steady_clock::now() + 50ms)) pane.drain();
    for (auto& event : pane.take_events())
      if (want(event)) return true;
  }
  return false;
}

TEST_F(ServiceTest, PaneSessionSurvivesAnApplicationRestart) {
  std::string id;
  std::optional<RetainedTerminalOwner> owner;
  {
    PaneClient pane({.default_directory = "/"});
    pane.set_activity(true, true);
    ASSERT_TRUE(pump_until(pane, [&](PaneEvent& e) {
      auto* opened = std::get_if<pane_event::SessionOpened>(&e);
      if (!opened) return false;
      id = opened->session.id;
      owner = opened->owner;
      return true;
    })) << pane.status().value_or("");
  }  // the application goes away; its pane's thread detaches and ends
  ASSERT_TRUE(owner);
  PaneClient restored({.default_directory = "/", .retained_session = id, .retained_owner = owner});
  restored.set_activity(true, true);
  ASSERT_TRUE(pump_until(restored, [&](PaneEvent& e) {
    auto* opened = std::get_if<pane_event::SessionOpened>(&e);
    return opened && opened->session.id == id;
  })) << restored.status().value_or("");
  EXPECT_EQ(restored.session_id(), id);
  ASSERT_TRUE(wait_for([&] {
    if (restored.wait_for_wake(std::chrono::steady_clock::now() + 50ms)) restored.drain();
    return restored.latest_capture() != nullptr;
  }, 10s));
  auto supervisor = connect_supervisor(jux_socket());
  ASSERT_TRUE(supervisor);
  auto sessions = supervisor->list_sessions();
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->size(), 1u);  // re-attached, not recreated

  // An owner record from another daemon is refused, and nothing is created for it.
  auto foreign = std::get<retained::SharedTolvOwner>(*owner);
  foreign.daemon_socket_inode += 1;
  PaneClient refused({.default_directory = "/", .retained_session = id, .retained_owner = RetainedTerminalOwner(foreign)});
  // Until the pane's creation that carries the session was answered too: the pane shows no
  // session then (the refused attachment cleared it) and has no creation pending.
  const auto answered = [&](PaneClient& pane, std::string_view text) {
    return wait_for([&] {
      if (pane.wait_for_wake(std::chrono::steady_clock::now() + 50ms)) pane.drain();
      return !pane.session_id() && !pane.creation_pending() && pane.status() &&
             pane.status()->find(text) != std::string::npos;
    }, 20s);
  };
  refused.set_activity(true, true);
  ASSERT_TRUE(answered(refused, "different admission endpoint")) << refused.status().value_or("");
  EXPECT_EQ(supervisor->list_sessions()->size(), 1u);
  EXPECT_EQ(refused.bound_session(), id);

  // A session of the right owner that is gone: the pane says so and makes no shell in its
  // place, nor for a line typed meanwhile, which comes back to its draft.
  PaneClient gone({.default_directory = "/", .retained_session = id + "0", .retained_owner = owner});
  gone.set_activity(true, true);
  gone.submit("echo never");
  ASSERT_TRUE(answered(gone, "is unavailable in its authenticated background owner")) << gone.status().value_or("");
  EXPECT_TRUE(gone.status()->starts_with(
      fmt::format("Retained terminal {}0 is unavailable in its authenticated background owner: ", id)))
      << *gone.status();
  EXPECT_TRUE(gone.status()->ends_with(
      ". Its saved binding and legacy ownership metadata were preserved; no command or replacement session was created."))
      << *gone.status();
  bool handed_back = false;
  for (auto& e : gone.take_events())
    if (auto* r = std::get_if<pane_event::CommandRefused>(&e)) handed_back = handed_back || r->text == "echo never";
  EXPECT_TRUE(handed_back);
  EXPECT_EQ(supervisor->list_sessions()->size(), 1u);
  EXPECT_EQ(gone.bound_session(), id + "0");
}

}  // namespace pair_test
}  // namespace
}  // namespace halvo::terminal
