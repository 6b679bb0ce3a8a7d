// The session-harness client against a scripted peer that speaks the harness's line protocol:
// frames in on standard input, one JSON event per line out.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/chat/harness.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::platform::chat {
namespace {
namespace harness_test {

// The script takes the log and flag paths as its two arguments and logs each line it reads before
// answering it, so the log shows what the client sent even when a turn fails. A hello fails while
// the flag file exists, and that failure deletes the file, so the next hello succeeds. The text of
// a message selects the behaviour: "plain" mixes good events with lines the client must skip,
// "big" prints 300 bytes without JSON, "exit" ends the process without an event.
constexpr const char* kPeer = R"SH(
log="$1"; flag="$2"
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$log"
  case "$line" in
    *'"op":"hello"'*)
      if [ -e "$flag" ]; then rm -f "$flag"; printf '{"event":"error","message":"terminal set-up failed","v":1}\n'
      else printf '{"conversation":"c1","event":"ready","model":"m","session":"halvo-computer","v":1}\n'; fi ;;
    *'"op":"close"'*) exit 0 ;;
    *'"text":"plain"'*)
      printf '{"event":"delta","text":"Hi ","v":1}\n'
      printf 'not json\n{"event":"mystery","v":1}\n{"event":"delta","event":"done"}\n'
      printf '{"command":"echo hi","duration_ms":3,"event":"terminal","exit_code":0,"stdout":"a","truncated":true,"v":1}\r\n'
      printf '{"event":"done","usage":null,"v":1}\n' ;;
    *'"text":"propose"'*)
      printf '{"command":"rm -rf x","event":"propose","reason":"it deletes files","v":1}\n'
      IFS= read -r answer; printf '%s\n' "$answer" >> "$log"
      printf '{"event":"delta","text":"ok","v":1}\n{"event":"done","v":1}\n' ;;
    *'"text":"fail"'*) printf '{"event":"error","v":1}\n' ;;
    *'"text":"big"'*) head -c 300 /dev/zero | tr '\0' 'x'; printf '\n' ;;
    *'"text":"slow"'*)
      # Answers only after the next frame (a stop's interrupt), so it is still reading, not
      # sleeping, when the stop comes, however busy the machine is.
      IFS= read -r next; printf '%s\n' "$next" >> "$log"
      printf '{"event":"delta","text":"stale","v":1}\n{"event":"done","v":1}\n'
      case "$next" in *'"op":"close"'*) exit 0 ;; esac ;;
    *'"text":"exit"'*) exit 0 ;;
  esac
done
)SH";

// Holds what a turn's emitter writes to, kept apart from the turn so a test can inspect it after
// the turn has been moved or destroyed.
struct Output {
  std::shared_ptr<GenerationCell> generation = std::make_shared<GenerationCell>(1);
  std::shared_ptr<OutputQueue> queue = std::make_shared<OutputQueue>(1024);
  std::shared_ptr<ReplySnapshot> snapshot = std::make_shared<ReplySnapshot>();
};

class HarnessClient : public ::testing::Test {
 protected:
  // The flag path is only named here. The file does not exist, so the peer greets normally unless
  // a test creates "fail-hello" itself.
  void SetUp() override {
    script = dir.write("peer.sh", kPeer);
    log = dir / "frames.log";
    flag = dir / "fail-hello";
    connection = connect(std::chrono::milliseconds(10'000));
  }

  // An empty command selects the scripted peer. Each call prepares a new connection, so a harness
  // running for an earlier one is not shared with it.
  ChatConnection connect(std::chrono::milliseconds timeout, std::string command = "") {
    ChatTransport transport;
    transport.kind = ProviderKind::halvo_computer;
    transport.base_url = "halvo-computer://local";
    transport.model = "scripted-model";
    // With exec the peer takes the place of the shell that runs this line, so the child process is
    // the peer itself and not a parent waiting for it.
    transport.computer_command = command.empty() ? "exec sh '" + script + "' '" + log + "' '" + flag + "'" : command;
    // Small enough that the peer's 300-byte "big" line exceeds it, while its ordinary events,
    // about 100 bytes at the longest, stay below.
    transport.event_byte_limit = 200;
    transport.request_timeout = timeout;
    auto prepared = prepare_connection(transport);
    EXPECT_TRUE(prepared) << prepared.error().message;
    return *prepared;
  }

  // Builds a turn without running it, so a test can keep the stop signal or replace the discovery
  // callback first.
  ComputerTurn turn(const ChatConnection& on, std::uint64_t number, std::string message, Output& output) {
    ComputerTurn t;
    t.connection = on;
    t.number = number;
    t.message = std::move(message);
    t.emitter.shared_generation = output.generation;
    // Read from the shared cell, so the emitter's own number matches the current generation when
    // the turn starts.
    t.emitter.generation = output.generation->load();
    t.emitter.queue = output.queue;
    t.emitter.snapshot = output.snapshot;
    t.delivered = std::make_shared<DeliveryMark>(false);
    // A new signal for each turn: stopping one turn leaves later turns on the same connection
    // untouched.
    t.stop = std::make_shared<StopSignal>();
    return t;
  }

  // Runs on the calling thread and returns when the turn has ended, using whatever the fixture's
  // connection is at that moment.
  ServiceResult<ChatReply> run(std::uint64_t number, std::string message, Output& output) {
    auto t = turn(connection, number, std::move(message), output);
    return computer_turn_or_stop(t);
  }

  // Reads the whole log again on each call. While the peer has not yet created the file the stream
  // fails to open and the list is empty, which lets tests poll from the start.
  std::vector<std::string> frames() const {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Counts lines that contain the needle, not occurrences: a frame holding it twice adds one.
  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& line : frames()) n += line.find(needle) != std::string::npos;
    return n;
  }

  // Members are destroyed in reverse order, so the connection goes before the directory that holds
  // the peer's script and log.
  testing::TempDir dir;
  std::string script, log, flag;
  ChatConnection connection;
};

// Two turns on one connection must start and greet the harness once, and the lines the client
// cannot use must not disturb the reply.
TEST_F(HarnessClient, TurnsShareOneGreetedHarness) {
  Output first, second;
  auto one = run(1, "plain", first);
  ASSERT_TRUE(one) << one.error().message;
  auto two = run(2, "plain", second);
  ASSERT_TRUE(two) << two.error().message;
  // The delta gives "Hi ", then the terminal event becomes a fenced block with its command,
  // output, truncation mark and exit line. Between them the peer sends text that is not JSON, an
  // unknown event, and an object with a repeated key. Had that last one been taken as "done", the
  // reply would have ended at "Hi ". The terminal line ends in CR LF, so this also covers trimming
  // the CR.
  const std::string expected = "Hi \n```terminal\n$ echo hi\na\n\u2026 [truncated]\n[exit 0 in 3ms]\n```\n";
  EXPECT_EQ(one->text, expected);
  EXPECT_EQ(one->finish_reason, "stop");
  EXPECT_EQ(first.snapshot->read().text, expected);
  auto events = first.queue->drain();
  // The dispatch notice must come before any text, followed by the first delta exactly as it was
  // received.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Dispatched>(events[0].payload));
  EXPECT_EQ(std::get<TextDelta>(events[1].payload).text, "Hi ");

  auto lines = frames();
  // One hello and two messages: a second hello would make four lines. The turn number becomes the
  // frame's id, as a string.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"v":1,"op":"hello","device":"Halvo GLAZE"})");
  EXPECT_EQ(lines[1], R"({"v":1,"op":"message","id":"1","text":"plain"})");
  EXPECT_EQ(lines[2], R"({"v":1,"op":"message","id":"2","text":"plain"})");
}

// The peer waits for an answer to its proposal before it goes on, so a client that sent nothing
// would leave the turn hanging until its timeout.
TEST_F(HarnessClient, ProposalsAreRefusedAndTheTurnGoesOn) {
  Output output;
  auto reply = run(1, "propose", output);
  ASSERT_TRUE(reply) << reply.error().message;
  // The refusal notice opens with a blank line even though no text precedes it, and ends with a
  // newline so the peer's "ok" starts on a line of its own.
  EXPECT_EQ(reply->text, "\n\n*(Halvo refused to run* `$ rm -rf x`*:* it deletes files.*)\nok");
  // The peer logs the answer before it prints "ok" and "done", so the frame is already in the log
  // once the turn has returned.
  EXPECT_EQ(frames().back(), R"({"v":1,"op":"reject"})");
}

TEST_F(HarnessClient, FailedTurnsStopTheHarnessSoItsLateLinesReachNoLaterTurn) {
  // Each row makes the peer fail in a different way. "fail" sends an error event without a
  // message, so the client's general wording is expected. "slow" stays silent until another frame
  // arrives, so its 300 ms timeout runs out first, and its "stale" text can come only after the
  // turn has failed.
  struct Case {
    std::string message;
    std::chrono::milliseconds timeout;
    std::string expected;
    ServiceErrorKind kind;
  } cases[] = {
      {"fail", std::chrono::milliseconds(10'000), "The Halvo session reported an error.", ServiceErrorKind::unexpected},
      {"big", std::chrono::milliseconds(10'000), "The Halvo session sent an oversized event.", ServiceErrorKind::limit},
      {"exit", std::chrono::milliseconds(10'000), "The Halvo session harness closed its output.", ServiceErrorKind::unreachable},
      {"slow", std::chrono::milliseconds(300), "The Halvo session did not answer in time.", ServiceErrorKind::unreachable},
  };
  std::uint64_t number = 0;
  // Every case starts two harnesses, one for the failing turn and one for the turn after it, so
  // the log must show 1, 3, 5 and 7 hellos at the check inside the loop.
  std::size_t hellos = 0;
  for (const auto& c : cases) {
    connection = connect(c.timeout);
    Output failed;
    auto result = run(++number, c.message, failed);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message, c.expected);
    EXPECT_EQ(result.error().kind, c.kind);
    // A failed turn must leave no session behind, or late output could be read as the answer to a
    // later message.
    EXPECT_FALSE(connection.harness->session) << c.message;
    EXPECT_EQ(count("\"op\":\"hello\""), ++hellos);

    // The follow-up gets the long timeout again, so the 300 ms of the "slow" case cannot fail a
    // healthy turn on a busy machine.
    connection = connect(std::chrono::milliseconds(10'000));
    Output next;
    auto after = run(++number, "plain", next);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->text.find("stale"), std::string::npos);
    EXPECT_TRUE(after->text.starts_with("Hi "));
    ++hellos;
  }
}

// The first hello is answered with an error and the second with "ready". If sending a hello were
// enough to count as greeted, the second turn would skip it and the log would show one.
TEST_F(HarnessClient, HelloCountsOnlyOnceTheHarnessIsReady) {
  dir.write("fail-hello", "");
  Output first, second;
  auto one = run(1, "plain", first);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "terminal set-up failed");
  auto two = run(2, "plain", second);
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(count("\"op\":\"hello\""), 2u);
}

// Runs the turn on its own thread so that it can be stopped while the peer is still holding back
// its answer.
TEST_F(HarnessClient, StopEndsTheSessionThatTheTurnOwns) {
  Output output;
  auto t = turn(connection, 7, "slow", output);
  // Taken before the turn is moved into the thread, since afterwards the local turn no longer
  // holds the signal.
  auto stop = t.stop;
  ComputerOutcome outcome;
  // The thread writes the outcome by reference, so it may be read only after the join.
  std::thread thread([&] { outcome = computer_turn_thread(std::move(t)); });
  // Waiting until the peer has logged the message makes sure the stop hits a turn in progress, not
  // one that has yet to send anything.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return count("\"op\":\"message\"") == 1; }));
  stop->request_stop();
  thread.join();
  EXPECT_EQ(outcome.kind, ComputerOutcome::Kind::stopped);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message, "Chat stopped locally.");
  EXPECT_FALSE(connection.harness->session);
  // Polled because the peer writes its log in another process, on its own schedule.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return count("\"op\":\"interrupt\"") == 1; }));
}

TEST_F(HarnessClient, CustomHarnessIgnoringCloseIsKilledAfterOneSecond) {
  // This harness swallows every frame without replying and ignores INT and TERM. When its input
  // closes the loop ends and it sleeps for 30 seconds, so neither a close frame nor the end of
  // input makes it leave promptly.
  auto stubborn = connect(std::chrono::milliseconds(10'000), "trap '' INT TERM; while IFS= read -r line; do :; done; sleep 30");
  Output output;
  auto t = turn(stubborn, 1, "anything", output);
  auto stop = t.stop;
  std::thread stopper([&] {
    halvo::testing::wait_for([&] { return bool(stubborn.harness->session); });
    // Until the shell has run its trap line, INT and TERM would still end it, so the pause gives
    // that line time to take effect.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop->request_stop();
  });
  auto began = std::chrono::steady_clock::now();
  auto result = computer_turn_or_stop(t);
  auto took = std::chrono::steady_clock::now() - began;
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ServiceErrorKind::stopped);
  // The lower bound shows that the harness got its grace period, with some slack for timing. The
  // upper one shows that the stop waited for neither the 10 s request timeout nor the 30 s sleep.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(10'000));
}

TEST_F(HarnessClient, DroppingTheLastConnectionStopsTheHarness) {
  Output output;
  ASSERT_TRUE(run(1, "plain", output));
  pid_t pid = connection.harness->session->child;
  // Signal 0 delivers nothing and only checks that the process exists.
  ASSERT_EQ(::kill(pid, 0), 0);
  // The turn made inside run() is gone by now, so this assignment drops the last reference to the
  // harness.
  connection = ChatConnection{};
  // A child that has exited but has not been waited for still answers signal 0, so a failure here
  // proves that it was reaped as well as ended.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped
  EXPECT_EQ(count("\"op\":\"close\""), 1u);
}

TEST_F(HarnessClient, BuiltInHarnessIsTheDaemonsChatCommandOnItsSocket) {
  // Stands in for `tolv-daemon`: notes how it was started, then speaks the line protocol.
  std::string seen = dir / "started.txt";
  // Prints its arguments one per line, then the two environment variables, and hands over to the
  // scripted peer. It needs the execute bit because it is started as a program, not passed to sh.
  std::string daemon = dir.write("tolv-daemon",
                                 "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$TOLV_SOCKET\" \"$HALVO_CHAT_MODEL\" > '" + seen +
                                     "'\nexec sh '" + script + "' '" + log + "' '" + flag + "'\n",
                                 0755);
  connection = connect(std::chrono::milliseconds(10'000), "");
  ChatTransport built_in = *connection.transport;
  // An empty command is what selects the built-in harness, so the connection is prepared again
  // from a copy that differs in this one field.
  built_in.computer_command.clear();
  connection = *prepare_connection(built_in);
  Output output;
  auto t = turn(connection, 1, "plain", output);
  t.discover_backend = [&]() -> Result<BackendLocation> { return BackendLocation{daemon, dir / "tolv.sock"}; };
  auto reply = computer_turn_or_stop(t);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_TRUE(connection.harness->session->built_in);
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "chat\n--connect\n--session\nhalvo-computer\n" + (dir / "tolv.sock") + "\nscripted-model\n");

  // A new connection has no running harness to reuse, so its turn must look for the backend and
  // meet the failure.
  ChatConnection missing = *prepare_connection(built_in);
  Output failed;
  auto lost = turn(missing, 1, "plain", failed);
  lost.discover_backend = []() -> Result<BackendLocation> { return fail("The Tolv daemon could not be started."); };
  auto refused = computer_turn_or_stop(lost);
  ASSERT_FALSE(refused);
  // The discovery error reaches the caller word for word.
  EXPECT_EQ(refused.error().message, "The Tolv daemon could not be started.");
  EXPECT_EQ(refused.error().kind, ServiceErrorKind::invalid);
}

// The reader alone: bytes written into a pipe, the lines taken from its channel.
std::vector<HarnessLine> read_lines(const std::string& bytes) {
  ::signal(SIGPIPE, SIG_IGN);  // the reader may end before every byte is written
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]);
  auto channel = std::make_shared<LineChannel>();
  // The reader thread takes ownership of the read end, while the channel stays shared with this
  // thread.
  std::thread reader(read_harness_lines, std::move(read_end), channel);
  // Writing needs its own thread: a pipe holds far less than the 9 MiB case, so writing it all
  // before receiving would block for good.
  std::thread writer([fd = ends[1], bytes] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  std::vector<HarnessLine> lines;
  HarnessLine line;
  // The deadline is renewed for each line and keeps a stuck reader from hanging the test. Any
  // result other than a line ends the loop.
  while (channel->receive(line, std::chrono::steady_clock::now() + std::chrono::seconds(10), nullptr) ==
         LineChannel::Wait::line)
    lines.push_back(std::move(line));
  channel->close_receiver();  // a writer still blocked on a full pipe sees it closed
  reader.join();
  writer.join();
  return lines;
}

TEST(HarnessLines, SplitsTrimsAndEndsWhereTheStreamCannotGoOn) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // One CR directly before the newline is removed, so "a\r\r\n" keeps its first CR and a CR at the
  // end of the stream stays. An empty line counts as a line, and a last line without a newline is
  // still delivered. The byte 0xff is not valid UTF-8: its line is dropped and "later" is never
  // reached.
  const Case cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\r", {"a\r"}},
      {"\n", {""}},
      {"one\ntwo", {"one", "two"}},
      {"ok\nbad\xff\nlater\n", {"ok"}},
      {std::string(10'000, 'x') + "\n", {std::string(10'000, 'x')}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (const HarnessLine& line : read_lines(c.bytes)) texts.push_back(line.text);
    EXPECT_EQ(texts, c.lines) << c.bytes.substr(0, 20);
  }
  // A line of 9 MiB ends the stream after the lines before it, reported once as oversized.
  auto lines = read_lines("first\n" + std::string(9 * 1024 * 1024, 'y') + "\nnever\n");
  // The oversized line takes one entry of its own, and "never" is not delivered although it is
  // well formed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "first");
  EXPECT_TRUE(lines[1].oversized);
}

}  // namespace harness_test
}  // namespace
}  // namespace halvo::platform::chat
