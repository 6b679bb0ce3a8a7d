// The pane's request loop against a JSON-lines stand-in for what the real pair never does.

#include <unistd.h>

#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/terminal/service_loop.h"
#include "testing/line_server.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::terminal {
namespace {
namespace loop_test {

using namespace std::chrono_literals;
using halvo::testing::LineServer;
using halvo::testing::TempDir;
using json::Value;

// Gives a string member from the top level of a JSON line. A line that doesn't parse, a missing
// key and a value that is not a string all give an empty result, so callers can compare it without
// checks.
std::string field(const std::string& line, const char* key) {
  auto v = json::parse(line);
  const Value* f = v ? v->find(key) : nullptr;
  return f && f->is_string() ? f->as_string() : "";
}
// Repeats the request's id so that the reply can be matched to it. The data goes in as raw JSON,
// not as a quoted string; its braces need no doubling because they come in as an argument, not in
// the format.
std::string ok(const std::string& line, const std::string& data) {
  return fmt::format(R"({{"v":1,"id":"{}","ok":true,"data":{}}})", field(line, "id"), data);
}
// The code and message are inserted without escaping, so they must not contain quotes or
// backslashes.
std::string err(const std::string& line, const std::string& code, const std::string& message) {
  return fmt::format(R"({{"v":1,"id":"{}","ok":false,"error":{{"code":"{}","message":"{}"}}}})", field(line, "id"), code,
                     message);
}

const std::string kSession = R"({"id":"s1","name":"Shell","agent_type":"Shell","status":"Running","rows":24,"cols":80,"created_at":"t"})";
// Built from kSession, so it has to stay below it: globals of one source file are initialized in
// the order of their definition. Its seq of 3 is the number that later looks name in after_seq.
const std::string kCapture = R"({"rows":1,"cols":1,"seq":3,"cursor":{"row":0,"col":0,"visible":true},"alternate_screen":false,"cells":[],"session":)" +
                             kSession + R"(,"output":[],"replay_truncated":false,"first_available_seq":0,"screen_replay":""})";

// Answers by operation; an operation without an answer gets silence.
struct Script {
  // Guards the table so that a test can change an answer while the server is handling a line.
  std::mutex mutex;
  std::map<std::string, std::function<std::string(const std::string&)>> answers;
  void answer(const std::string& op, std::function<std::string(const std::string&)> f) {
    std::lock_guard lock(mutex);
    answers[op] = std::move(f);
  }
  void silence(const std::string& op) {
    std::lock_guard lock(mutex);
    answers.erase(op);
  }
  std::vector<std::string> handle(const std::string& line) {
    std::lock_guard lock(mutex);
    auto found = answers.find(field(line, "op"));
    if (found == answers.end()) return {};
    // The answer runs with the lock held, so it must not call answer or silence itself. One
    // returned string may hold several lines, as the attachment with an event behind it does.
    return {found->second(line)};
  }
};

// The ids carry the effective user id: for user 1000 the task is
// "halvo-native-1000-glaze-terminal-v1". The metadata answer below has to name the same owner and
// task, or the two would not belong together.
std::string task_reply(const std::string& state) {
  return fmt::format(R"({{"task_id":"halvo-native-{0}-glaze-terminal-v1","owner":"halvo-native-{0}","goal":"Halvo GLAZE terminal sessions","state":"{1}"}})",
                     ::geteuid(), state);
}

// Sets up a whole successful creation. A test then replaces or silences single answers after this
// call, since a later answer for an operation overwrites the earlier one.
void answer_creation(Script& s) {
  s.answer("session.list", [](auto& l) { return ok(l, R"({"sessions":[]})"); });
  s.answer("task.start", [](auto& l) { return ok(l, task_reply("running")); });
  s.answer("session.create", [](auto& l) { return ok(l, kSession); });
  s.answer("session.metadata", [](auto& l) {
    return ok(l, fmt::format(R"({{"execution":{{"owner":"halvo-native-{0}","task_id":"halvo-native-{0}-glaze-terminal-v1","device_id":"d"}}}})",
                             ::geteuid()));
  });
  s.answer("session.select_input", [](auto& l) { return ok(l, R"({"session_id":"s1","token":"0123456789abcdef0123456789abcdef"})"); });
  s.answer("session.viewport", [](auto& l) { return ok(l, kCapture); });
  s.answer("session.detach", [](auto& l) { return ok(l, "{}"); });
  // This owner sends no events: the loop looks at the screen on its own timer.
  s.answer("session.attach", [](auto& l) { return err(l, "unsupported", "no events from this owner"); });
}

class LoopTest : public ::testing::Test {
 protected:
  // The script has to answer session.list before this is called, because the last step waits for
  // the first session list. The flags are best set before it too, so that the loop sees them from
  // its first turn.
  void start() {
    server_ = std::make_unique<LineServer>(dir_ / "s.sock", [this](const std::string& l) { return script_.handle(l); });
    auto socket = connect_authenticated(server_->socket_path());
    ASSERT_TRUE(socket);
    auto client = TolvClient::from_stream(std::move(socket->socket), "");
    ASSERT_TRUE(client);
    auto [tx, rx] = channel::make_channel<ClientRequest>(64);
    auto [rtx, rrx] = channel::make_channel<ClientEvent>(4);
    auto [wtx, wrx] = channel::make_channel<Wake>(1);
    requests_.emplace(std::move(tx));
    replies_.emplace(std::move(rrx));
    // Not read by any test; it is kept so that the receiving end of the wake channel stays open
    // while the loop runs.
    wakes_.emplace(std::move(wrx));
    // The channel ends and the client are moved into the thread, and moved on again from there,
    // which is why the lambda is mutable. The counter and the flags stay shared with the test.
    thread_ = std::thread([this, client = std::move(*client), rx = std::move(rx), rtx = std::move(rtx),
                           wtx = std::move(wtx)]() mutable {
      run_request_loop(std::move(client), std::move(rx), ReplySink(std::move(rtx), std::make_shared<WakeHandle>(std::move(wtx))),
                       counter_, active_, focused_);
    });
    ASSERT_TRUE(next<reply::SessionList>());
  }
  void TearDown() override {
    // Both channel ends are dropped before the join. In the other order the join would wait for a
    // loop that has not been told to end. The joinable check covers a start that failed before it
    // made the thread.
    requests_.reset();
    replies_.reset();
    if (thread_.joinable()) thread_.join();
  }

  template <class T>
  std::optional<T> next(std::chrono::milliseconds deadline = 30s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      // Waits in slices of 20 ms so that the deadline is checked in between. An empty result, for
      // whatever reason, just leads to another try until then.
      auto r = replies_->recv_until(std::chrono::steady_clock::now() + 20ms);
      if (!r) continue;
      // Replies of other kinds are taken off the channel and kept only here. A later call can't
      // return them, so tests must ask for replies in the order they arrive.
      seen_.push_back(*r);
      if (auto* t = std::get_if<T>(&*r)) return *t;
    }
    return std::nullopt;
  }
  std::optional<std::string> next_status() {
    auto s = next<reply::Status>();
    return s ? std::optional<std::string>(s->text) : std::nullopt;
  }
  // Looks only at replies already read by next and reads none itself, so a test first waits for
  // the status that follows the failure.
  bool saw_unconfirmed() const {
    for (const auto& r : seen_)
      if (std::holds_alternative<reply::CreationUnconfirmed>(r)) return true;
    return false;
  }
  std::size_t sent(const std::string& op) const {
    std::size_t n = 0;
    // Counts what reached the server, answered or not; each comparison adds 0 or 1.
    for (const auto& l : server_->received()) n += field(l, "op") == op;
    return n;
  }
  request::Create create(std::uint16_t rows = 24) {
    // Takes a new sequence number on each call, so a creation is current when it is made and goes
    // stale if the counter moves on before the loop gets to it.
    return request::Create{"/", std::nullopt, std::nullopt, std::nullopt, next_sequence(*counter_), rows, 80};
  }

  TempDir dir_;
  Script script_;
  // Declared after script_ and so destroyed before it, since the server's handler calls into the
  // script.
  std::unique_ptr<LineServer> server_;
  SharedCounter counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedFlag active_ = std::make_shared<std::atomic<bool>>(false);
  SharedFlag focused_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<channel::Sender<ClientRequest>> requests_;
  std::optional<channel::Receiver<ClientEvent>> replies_;
  std::optional<channel::Receiver<Wake>> wakes_;
  std::vector<ClientEvent> seen_;
  std::thread thread_;
};

TEST_F(LoopTest, SilentOwnerTimesOutAndNothingIsReplayed) {
  script_.answer("session.list", [](auto& l) { return ok(l, R"({"sessions":[]})"); });
  start();
  // The answer was needed for start to succeed; from here on the same request gets silence.
  script_.silence("session.list");
  ASSERT_TRUE(requests_->try_send(request::RefreshSessions{}));
  auto timeout = next_status();
  ASSERT_TRUE(timeout);
  EXPECT_NE(*timeout, std::string(kNotReplayed));
  EXPECT_EQ(next_status(), std::string(kDisconnected));
  // The test itself takes no sequence number, so the step from 0 to 1 was made by the loop.
  EXPECT_EQ(counter_->load(), 1u);  // requests issued before the disconnect are stale now
  ASSERT_TRUE(requests_->try_send(request::RefreshSessions{}));
  EXPECT_EQ(next_status(), std::string(kNotReplayed));
  // One from the start and one that got no answer. The refresh after the disconnect was refused
  // without being sent.
  EXPECT_EQ(sent("session.list"), 2u);
}

TEST_F(LoopTest, AnyFailedCreationIsUnconfirmedAndNeverTriedAgain) {
  answer_creation(script_);
  start();
  // Refused by the limits before the owner is asked: still no creation is tried again.
  ASSERT_TRUE(requests_->try_send(create(0)));
  EXPECT_EQ(next_status(), "Session creation was not confirmed: terminal dimensions exceed 100000 cells or are zero. "
                           "No creation or command will be replayed.");
  EXPECT_TRUE(saw_unconfirmed());
  // The size is valid this time (24 by 80 is 1920 cells), so the refusal comes from the earlier
  // unconfirmed creation and not from the limits.
  ASSERT_TRUE(requests_->try_send(create()));
  EXPECT_EQ(next_status(),
            "Session creation was not confirmed; automatic recreation is disabled. Select the actual retained session or "
            "open a new tab.");
  // Zero also for the task: both creations were turned down before the owner heard of either.
  EXPECT_EQ(sent("task.start"), 0u);
  EXPECT_EQ(sent("session.create"), 0u);
}

TEST_F(LoopTest, AnOwnerThatRefusesTheTaskLeavesTheCreationUnconfirmed) {
  answer_creation(script_);
  // Overwrites the successful answer. The error's code and message both turn up in the status
  // text, as "Conflict: task limit reached".
  script_.answer("task.start", [](auto& l) { return err(l, "conflict", "task limit reached"); });
  start();
  ASSERT_TRUE(requests_->try_send(create()));
  EXPECT_EQ(next_status(),
            "Session creation was not confirmed: Conflict: task limit reached. No creation or command will be replayed.");
  EXPECT_TRUE(saw_unconfirmed());
  EXPECT_EQ(sent("session.create"), 0u);
}

TEST_F(LoopTest, CreationWithoutAnswerIsNeverRetried) {
  answer_creation(script_);
  // The task still starts and only the creation itself stays unanswered, so the owner may or may
  // not have made the session. That is why trying again is ruled out.
  script_.silence("session.create");
  start();
  ASSERT_TRUE(requests_->try_send(create()));
  auto status = next_status();
  ASSERT_TRUE(status);
  // The reason in the middle is left open; only the fixed text around it is checked.
  EXPECT_TRUE(status->starts_with("Session creation was not confirmed: ")) << *status;
  EXPECT_TRUE(status->ends_with(". No creation or command will be replayed.")) << *status;
  EXPECT_TRUE(saw_unconfirmed());
  // The unanswered request ends the connection, and a request numbered before that is stale and
  // dropped: the next creation is asked for once the disconnect is known.
  EXPECT_EQ(next_status(), std::string(kDisconnected));
  ASSERT_TRUE(requests_->try_send(create()));
  EXPECT_EQ(next_status(),
            "Session creation was not confirmed; automatic recreation is disabled. Select the actual retained session or "
            "open a new tab.");
  // Both counts stay at 1 from the first attempt, so the second creation was refused without
  // asking the owner anything.
  EXPECT_EQ(sent("session.create"), 1u);
  EXPECT_EQ(sent("task.start"), 1u);
}

TEST_F(LoopTest, ResumeRaceLoserReadsTheTaskAgain) {
  answer_creation(script_);
  // The task is reported interrupted, so the loop tries to resume it. The conflict means that it
  // was no longer interrupted by then, and reading the status again finds it running, so the
  // creation goes on.
  script_.answer("task.start", [](auto& l) { return ok(l, task_reply("interrupted")); });
  script_.answer("task.resume", [](auto& l) { return err(l, "conflict", "only interrupted tasks may resume"); });
  script_.answer("task.status", [](auto& l) { return ok(l, task_reply("running")); });
  start();
  ASSERT_TRUE(requests_->try_send(create()));
  ASSERT_TRUE(next<reply::SessionReady>());
  EXPECT_EQ(sent("task.status"), 1u);
  // A task that stays interrupted is not run under.
  script_.answer("task.status", [](auto& l) { return ok(l, task_reply("interrupted")); });
  // A second creation is allowed here because the first one was confirmed. It takes the same path,
  // but the repeated status read still says interrupted.
  ASSERT_TRUE(requests_->try_send(create()));
  EXPECT_EQ(next_status(),
            "Session creation was not confirmed: JUX terminal task is not running. No creation or command will be replayed.");
}

TEST_F(LoopTest, StaleInputAndForeignKillsSendNothing) {
  answer_creation(script_);
  script_.answer("session.input", [](auto& l) { return ok(l, R"({"written":1})"); });
  start();
  ASSERT_TRUE(requests_->try_send(create()));
  ASSERT_TRUE(next<reply::SessionReady>());
  // The number is taken first and the counter moved on afterwards, so "x" is one behind when it is
  // sent and is dropped without a status. The next status is therefore the one for the kill.
  const auto stale = current_sequence(*counter_);
  next_sequence(*counter_);
  ASSERT_TRUE(requests_->try_send(request::Input{"s1", "x", stale}));
  ASSERT_TRUE(requests_->try_send(request::Kill{"other"}));
  EXPECT_EQ(next_status(), "Retained terminal ownership is not authenticated; no session was killed.");
  // The only input with a current number and the selected session, and so the single one counted
  // below. It is queued ahead of "z", whose rejection shows that the loop has got past it.
  ASSERT_TRUE(requests_->try_send(request::Input{"s1", "y", current_sequence(*counter_)}));
  ASSERT_TRUE(requests_->try_send(request::Input{"s2", "z", current_sequence(*counter_)}));
  EXPECT_EQ(next_status(), "Input rejected: selected session changed.");
  EXPECT_EQ(sent("session.input"), 1u);
  EXPECT_EQ(sent("session.kill"), 0u);
}

// A scroll position is asked for only in the selected session, always preferring the readable
// transcript, and its capture is the pane's answer; another session's position is ignored.
TEST_F(LoopTest, AScrollPositionIsAskedForOnlyInTheSelectedSession) {
  answer_creation(script_);
  start();
  ASSERT_TRUE(requests_->try_send(create()));
  ASSERT_TRUE(next<reply::SessionReady>());
  ASSERT_TRUE(requests_->try_send(request::Viewport{"other", 5}));
  ASSERT_TRUE(requests_->try_send(request::Viewport{"s1", 5}));
  std::optional<reply::Capture> answer;
  // Captures from ordinary looks carry no viewport and are skipped. The loop also ends when next
  // runs into its deadline, which the check below reports.
  while ((answer = next<reply::Capture>()) && !answer->viewport) {}
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->capture->session.id, "s1");
  // The other session's position was neither asked for nor answered.
  for (const auto& r : seen_) {
    if (auto* capture = std::get_if<reply::Capture>(&r)) {
      EXPECT_NE(capture->capture->session.id, "");
    }
  }
  std::vector<Value> scrolled;
  for (const auto& line : server_->received()) {
    if (field(line, "op") != "session.viewport") continue;
    const auto request = json::parse(line);
    const Value* args = request ? request->find("args") : nullptr;
    ASSERT_TRUE(args && args->find("session")) << line;
    EXPECT_EQ(args->find("session")->as_string(), "s1");
    // Looks without an offset, or with another one, are checked for their session but not
    // collected. Both positions asked for were 5, so exactly one match means that only the one for
    // s1 was sent.
    if (const Value* offset = args->find("offset"); offset && offset->as_unsigned() == 5) scrolled.push_back(*args);
  }
  ASSERT_EQ(scrolled.size(), 1u);
  EXPECT_TRUE(scrolled[0].find("prefer_readable")->as_bool());
}

// A focused pane counts the running sessions every second, with nothing else happening.
TEST_F(LoopTest, AFocusedIdlePaneCountsTheRunningSessionsEverySecond) {
  // The list holds one session with the status "Running", which makes each count 1.
  script_.answer("session.list", [](auto& l) { return ok(l, "{\"sessions\":[" + kSession + "]}"); });
  focused_->store(true);
  start();
  // Three counts in a row show that the count repeats and is not just a result of starting.
  for (int i = 0; i < 3; ++i) {
    auto count = next<reply::RunningCount>();
    ASSERT_TRUE(count);
    EXPECT_EQ(count->count, std::optional<std::uint64_t>(1));
  }
}

// While the pane's input lock holds for its session the service writes none of its keys or
// command lines; once the lock is lifted the keys go out again.
TEST_F(LoopTest, ALockedSessionTakesNoKeysUntilItsLockIsLifted) {
  answer_creation(script_);
  script_.answer("session.input", [](auto& l) { return ok(l, R"({"written":1})"); });
  start();
  ASSERT_TRUE(requests_->try_send(create()));
  ASSERT_TRUE(next<reply::SessionReady>());
  // The lock travels through the same channel as the keys, so it is in force before the input
  // queued behind it is handled.
  ASSERT_TRUE(requests_->try_send(request::InputLock{"s1", true}));
  ASSERT_TRUE(requests_->try_send(request::Input{"s1", "x", current_sequence(*counter_)}));
  EXPECT_EQ(next_status(), std::string(kServiceInputLocked));
  ASSERT_TRUE(requests_->try_send(request::Submit{"s1", "ls", current_sequence(*counter_)}));
  auto refused = next<reply::SubmitRefused>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, kServiceInputLocked);
  EXPECT_EQ(refused->text, "ls") << "the line comes back to the pane as its draft";
  ASSERT_TRUE(requests_->try_send(request::InputLock{"s1", false}));
  ASSERT_TRUE(requests_->try_send(request::Input{"s1", "y", current_sequence(*counter_)}));
  // One input in total: "y" got through, and neither "x" nor the refused line was written late
  // after the lock was lifted.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return sent("session.input") == 1; }, 30s));
}

// Typed input is followed by one look that asks the owner to wait for the echo; the pane's
// periodic looks never wait, so they never hold up a key behind them.
TEST_F(LoopTest, TypedInputIsFollowedByALookThatWaitsForTheEcho) {
  answer_creation(script_);
  script_.answer("session.input", [](auto& l) { return ok(l, R"({"written":1})"); });
  // A look that names a sequence number gets "unchanged", and one without it, or with 0, gets the
  // full capture. The screen thus stays at 3 throughout, and no look is caused by new content.
  script_.answer("session.viewport", [](auto& l) {
    auto v = json::parse(l);
    const Value* after = v->find("args")->find("after_seq");
    return after && after->as_unsigned() != 0 ? ok(l, R"({"unchanged":true,"seq":3})") : ok(l, kCapture);
  });
  active_->store(true);
  start();
  ASSERT_TRUE(requests_->try_send(create()));
  ASSERT_TRUE(next<reply::SessionReady>());
  // Returns the arguments of the looks received from the given position on, so the looks before
  // and after the typed key can be examined apart.
  auto looks_after = [&](std::size_t from) {
    std::vector<json::Value> looks;
    const auto lines = server_->received();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (field(lines[i], "op") == "session.viewport") looks.push_back(*json::parse(lines[i])->find("args"));
    return looks;
  };
  // A few periodic looks (after the initial capture) before anything is typed.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return looks_after(0).size() >= 4; }, 30s));
  for (const auto& look : looks_after(0)) EXPECT_FALSE(look.find("wait_ms")) << json::write(look).value();
  // Taken before the key is sent, so the key and the looks that follow it lie at or beyond this
  // position.
  const std::size_t typed_at = server_->received().size();
  ASSERT_TRUE(requests_->try_send(request::Input{"s1", "x", current_sequence(*counter_)}));
  ASSERT_TRUE(halvo::testing::wait_for([&] { return looks_after(typed_at).size() >= 2; }, 30s));
  const auto looks = looks_after(typed_at);
  ASSERT_TRUE(looks[0].find("wait_ms"));
  // The first look after the key asks for a wait of 20 and names 3, the number of the last
  // capture, so the owner can answer as soon as there is something newer. The second look is an
  // ordinary one again.
  EXPECT_EQ(looks[0].find("wait_ms")->as_unsigned(), 20u);
  EXPECT_EQ(looks[0].find("after_seq")->as_unsigned(), 3u);
  EXPECT_FALSE(looks[1].find("wait_ms"));
  EXPECT_EQ(sent("session.input"), 1u);
}

// An owner that sends the followed session's events: the loop looks at the shown screen after
// an event, and not at all while none comes.
TEST_F(LoopTest, AFollowedSessionIsLookedAtWhenItsOwnerSendsAnEventAndOnlyThen) {
  answer_creation(script_);
  // The attachment's reply comes with an output event right behind it, as a busy shell's would.
  script_.answer("session.attach", [](auto& l) {
    // Reply and event go out as two lines in one string. The event's seq of 4 is one past the 3
    // the attachment reports, so it stands for output that the last capture doesn't cover.
    return ok(l, R"({"attached":true,"seq":3})") + "\n" +
           R"({"v":1,"event":"session.output","session":"s1","seq":4,"data":"eA=="})";
  });
  active_->store(true);
  start();
  ASSERT_TRUE(requests_->try_send(create()));
  ASSERT_TRUE(next<reply::SessionReady>());
  ASSERT_TRUE(halvo::testing::wait_for([&] { return sent("session.attach") == 1; }, 30s));
  // The event is answered by a look once it was read...
  const auto looks_at_attach = [&] {
    std::size_t n = 0, attach = 0;
    const auto lines = server_->received();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Position 0 also means that no attachment was found yet. That works because the first line
      // received is the session list asked for at the start, so an attachment is at 1 or later.
      if (field(lines[i], "op") == "session.attach") attach = i;
      if (attach && i > attach && field(lines[i], "op") == "session.viewport") ++n;
    }
    return n;
  };
  ASSERT_TRUE(halvo::testing::wait_for([&] { return looks_at_attach() >= 2; }, 30s));
  // ...and then nothing more is asked while nothing comes.
  std::size_t settled = server_->received().size();
  // Stores the new count and compares it with the one before. This holds once two readings at
  // least 300 ms apart are equal, which lets looks still under way finish first.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    std::this_thread::sleep_for(300ms);
    const std::size_t now = server_->received().size();
    return std::exchange(settled, now) == now;
  }, 30s));
  std::this_thread::sleep_for(500ms);
  // After the count has settled, a further 500 ms must add no request at all; a loop that still
  // looked on a timer would be caught here.
  EXPECT_EQ(server_->received().size(), settled);
  EXPECT_EQ(sent("session.attach"), 1u);
}

}  // namespace loop_test
}  // namespace
}  // namespace halvo::terminal
