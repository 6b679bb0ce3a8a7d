// The Tolv client, its session operations and the compatibility checks, against a JSON-lines
// server that misbehaves in ways the real daemon never does.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/terminal/compatibility.h"
#include "platform/terminal/endpoints.h"
#include "platform/terminal/tests/pair_fixture.h"
#include "testing/line_server.h"
#include "testing/temp_dir.h"

namespace halvo::terminal {
namespace {
namespace client_test {

using halvo::testing::LineServer;
using halvo::testing::TempDir;
using json::Value;

// Runs the client against scripted servers on sockets in a temporary directory: a handler receives
// one request line and returns the lines to send back, possibly none. The small helpers read the
// id, operation and arguments from that line, and `ok` echoes the id so that the client accepts
// the reply as its own. Tests then check both the client's result and the lines the server
// received, which shows what was sent and what was not sent twice. The compatibility tests use a
// fake endpoint whose description of itself can be edited, the last one in front of a real daemon.
std::string id_of(const std::string& line) {
  auto v = json::parse(line);
  return v && v->find("id") ? v->find("id")->as_string() : "";
}
std::string op_of(const std::string& line) {
  auto v = json::parse(line);
  return v && v->find("op") ? v->find("op")->as_string() : "";
}
// Has no fallback, so the line must be a valid request with arguments. The value is returned by
// copy because the parsed document ends with this statement.
Value args_of(const std::string& line) { return *json::parse(line)->find("args"); }
// `data` is inserted as raw JSON, so a string needs its own quotes and a test can pass broken JSON
// on purpose. For request 3 and data {} the line is {"v":1,"id":"3","ok":true,"data":{}}.
std::string ok(const std::string& line, const std::string& data) {
  return fmt::format(R"({{"v":1,"id":"{}","ok":true,"data":{}}})", id_of(line), data);
}

// Uses EXPECT because the ASSERT macros work only in functions that return void.
TolvClient connect(const LineServer& server) {
  auto socket = connect_authenticated(server.socket_path());
  EXPECT_TRUE(socket) << socket.error().display();
  auto client = TolvClient::from_stream(std::move(socket->socket), "");
  EXPECT_TRUE(client);
  return std::move(*client);
}

// Every reply comes behind an event of an unknown kind and an error without an id, and the third
// also behind 200 valid events. The client has to read past all of them to find its own answer.
TEST(TolvClientTest, CorrelatesRequestsAndSetsEventsAside) {
  TempDir dir;
  LineServer server(dir / "s.sock", [](const std::string& line) -> std::vector<std::string> {
    std::vector<std::string> out;
    if (op_of(line) == "events")
      for (int i = 0; i < 200; ++i)
        out.push_back(fmt::format(R"({{"v":1,"event":"session.output","session":"s","seq":{},"data":"aGk="}})", i));
    out.push_back(R"({"v":1,"event":"session.unknown","session":"s"})");  // dropped
    out.push_back(R"({"v":1,"ok":false,"error":{"code":"internal","message":"stray"}})");  // no id: skipped
    // The data repeats the request's id, so the loop below can tell that each call got its own
    // reply and not a neighbour's.
    out.push_back(ok(line, fmt::format(R"({{"id":"{}"}})", id_of(line))));
    return out;
  });
  TolvClient client = connect(server);
  EXPECT_EQ(client.name(), fmt::format("halvo-native-{}", ::geteuid()));
  for (int i = 1; i <= 10; ++i) {
    auto reply = client.request(i == 3 ? "events" : "noop", Value::object({}));
    ASSERT_TRUE(reply) << reply.error().display();
    // The client numbers its requests from 1, so the loop counter is also the expected id.
    EXPECT_EQ(reply->find("id")->as_string(), std::to_string(i));
  }
  auto queue = client.event_queue();
  // Of the 200 events 128 are kept and 72 counted as dropped. The sum is exactly 200, so the ten
  // unknown events appear in neither number.
  EXPECT_EQ(queue.events, 128u);
  EXPECT_EQ(queue.dropped, 72u);
  std::uint64_t dropped = 0;
  auto events = client.take_events(&dropped);
  ASSERT_EQ(events.size(), 128u);
  // The oldest events give way: 0 to 71 are gone and the first one left is 72.
  EXPECT_EQ(std::get<jux::tolv_records::OutputEvent>(events.front()).seq, 72u);
}

// Ten events of 2 MiB each stay far below the limit of 128 events, so only the byte limit can push
// any out.
TEST(TolvClientTest, LargeEventsAreBoundedByBytesAsWell) {
  TempDir dir;
  // The length is a multiple of four, so the text is also valid base64 for an event's data.
  const std::string big(2 * 1024 * 1024, 'A');
  LineServer server(dir / "s.sock", [&](const std::string& line) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (int i = 0; i < 10; ++i)
      out.push_back(fmt::format(R"({{"v":1,"event":"session.output","session":"s","seq":{},"data":"{}"}})", i, big));
    out.push_back(ok(line, "{}"));
    return out;
  });
  TolvClient client = connect(server);
  ASSERT_TRUE(client.request("noop", Value::object({})));
  auto queue = client.event_queue();
  EXPECT_LE(queue.bytes, kSetAsideByteLimit);
  EXPECT_LT(queue.events, 10u);
  // Kept and dropped add up to the ten sent: an event pushed out for its size is still counted.
  EXPECT_EQ(queue.events + queue.dropped, 10u);
}

// One scripted answer, the error text it must produce and whether the client gives up the
// connection over it.
struct BadReply {
  std::string name;
  std::string reply;  // {id} is the request's id
  std::string display;
  bool disconnects;
};

// The first four replies break the envelope, after which the stream can no longer be relied on, so
// the client disconnects. The last is a well-formed refusal that belongs to this request, and the
// connection stays usable.
TEST(TolvClientTest, UnusableRepliesDisconnectAndRemoteErrorsDoNot) {
  const std::vector<BadReply> cases = {
      {"ok without data", R"({"v":1,"id":"{id}","ok":true})",
       "Invalid TOLV frame: inconsistent response success/error envelope", true},
      {"null data", R"({"v":1,"id":"{id}","ok":true,"data":null})",
       "Invalid TOLV frame: inconsistent response success/error envelope", true},
      {"event version", R"({"v":2,"event":"session.output","session":"s","seq":1,"data":""})",
       "Invalid TOLV frame: event version mismatch", true},
      {"other id", R"({"v":1,"id":"99","ok":true,"data":{}})",
       "Invalid TOLV frame: response version/correlation mismatch", true},
      {"remote", R"({"v":1,"id":"{id}","ok":false,"error":{"code":"not_found","message":"M"}})", "NotFound: M", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LineServer server(dir / "s.sock", [&](const std::string& line) -> std::vector<std::string> {
      std::string reply = c.reply;
      // Rows without the placeholder go out as written. The id 99 cannot match, since a new
      // client's first request has id 1.
      if (auto at = reply.find("{id}"); at != std::string::npos) reply.replace(at, 4, id_of(line));
      return {reply};
    });
    TolvClient client = connect(server);
    auto reply = client.request("noop", Value::object({}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), c.display);
    EXPECT_EQ(client.is_disconnected(), c.disconnects);
    if (c.disconnects) {
      // The second call must fail on the client's side: the server still has one line on record.
      auto next = client.request("noop", Value::object({}));
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().display(), kNotReplayed);
      EXPECT_EQ(server.received().size(), 1u);  // nothing sent twice
    }
  }
}

// Covers a reply one byte over the line limit and a server that reads the request but answers
// nothing.
TEST(TolvClientTest, OversizedLineAndSilenceFailTheRequest) {
  TempDir dir;
  LineServer server(dir / "s.sock", [](const std::string& line) -> std::vector<std::string> {
    if (op_of(line) == "big") return {std::string(kLineLimitBytes + 1, 'x')};
    return {};
  });
  {
    TolvClient client = connect(server);
    auto reply = client.request("big", Value::object({}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display(), "TOLV frame exceeds 8 MiB");
  }
  // A fresh connection, so the oversized reply cannot influence the timeout measured next.
  TolvClient client = connect(server);
  const auto start = std::chrono::steady_clock::now();
  auto reply = client.request("silence", Value::object({}));
  ASSERT_FALSE(reply);
  // Either error kind is accepted: a socket's own receive timeout reports EAGAIN, a timed wait
  // ETIMEDOUT.
  EXPECT_TRUE(reply.error().is_io(ETIMEDOUT) || reply.error().is_io(EAGAIN)) << reply.error().display();
  // Shows that the client really waited and did not fail at once. It also means this test takes
  // about five seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
  // After a timeout the late reply could still arrive and be taken for the next one, so the client
  // refuses further requests.
  EXPECT_EQ(client.request("noop", Value::object({})).error().display(), kNotReplayed);
}

// Checks the encoder alone, without a socket: a frame that is too long is refused before anything
// could be sent.
TEST(TolvClientTest, OutgoingFrameIsBounded) {
  jux::tolv_records::Request request;
  request.id = "1";
  request.op = "x";
  // The data alone fills the limit, so the envelope around it is what takes the frame over.
  request.args = Value::object({{"data", std::string(kLineLimitBytes, 'a')}});
  auto frame = terminal::encode_request(request);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().display(), "outgoing TOLV frame exceeds 8 MiB");
  request.args = Value::object({});
  // Compares the exact bytes, including the key order and the newline that ends a frame.
  EXPECT_EQ(*terminal::encode_request(request), R"({"v":1,"id":"1","op":"x","args":{}})" "\n");
}

// --- Session operations ---

TEST(SessionOperationsTest, InputIsChunkedAndNeverResent) {
  TempDir dir;
  std::vector<std::size_t> sizes;
  // A negative value makes the server confirm the true size; any other value is reported as it
  // stands.
  int reply_written = -1;
  LineServer server(dir / "s.sock", [&](const std::string& line) -> std::vector<std::string> {
    // Decoded first, so the sizes recorded are terminal bytes and not base64 characters.
    auto data = *jux::tolv_records::base64_decode(args_of(line).find("data")->as_string());
    sizes.push_back(data.size());
    return {ok(line, fmt::format(R"({{"written":{}}})", reply_written < 0 ? data.size() : std::size_t(reply_written)))};
  });
  TolvClient client = connect(server);
  InputLease lease{"s", std::string(32, 'a')};
  ASSERT_TRUE(client.send_input(lease, std::string(40'000, 'x')));
  // 40,000 is twice 16,384 plus 7,232.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{16'384, 16'384, 7'232}));
  sizes.clear();
  ASSERT_TRUE(client.send_input(lease, ""));
  EXPECT_TRUE(sizes.empty());
  // From here the owner claims 100 bytes whatever it receives. The first chunk then fails, and the
  // remaining 23,616 bytes must not be sent.
  reply_written = 100;
  auto sent = client.send_input(lease, std::string(40'000, 'x'));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Terminal accepted 100/16384 bytes; delivery is uncertain. Do not replay automatically.");
  EXPECT_EQ(sizes.size(), 1u);
}

TEST(SessionOperationsTest, LeasesCapturesAndSubmitWithoutCommandTurns) {
  TempDir dir;
  // Changed between calls, so one server can hand out both bad and good leases.
  std::string lease_reply;
  LineServer server(dir / "s.sock", [&](const std::string& line) -> std::vector<std::string> {
    const std::string op = op_of(line);
    if (op == "session.select_input") return {ok(line, lease_reply)};
    // Only a view after 7 is "unchanged"; other views get the capture below. That capture has no
    // capabilities, which is what leads submit to type its lines.
    if (op == "session.viewport" && args_of(line).find("after_seq")->as_unsigned() == 7) return {ok(line, R"({"unchanged":true})")};
    if (op == "session.viewport")
      return {ok(line, R"({"rows":1,"cols":1,"seq":3,"cursor":{"row":0,"col":0,"visible":true},"alternate_screen":false,"cells":[],"session":{"id":"s","name":"Shell","agent_type":"Shell","status":"Running","rows":1,"cols":1,"created_at":"t"},"output":[],"replay_truncated":false,"first_available_seq":0,"screen_replay":""})")};
    if (op == "session.input") return {ok(line, fmt::format(R"({{"written":{}}})", jux::tolv_records::base64_decode(args_of(line).find("data")->as_string())->size()))};
    return {ok(line, "{}")};
  });
  TolvClient client = connect(server);
  // The first token is one character short. The second has the right length but ends in "g", which
  // is not a hexadecimal digit.
  for (std::string token : {std::string(31, 'a'), std::string(31, 'a') + "g"}) {
    lease_reply = fmt::format(R"({{"session_id":"s","token":"{}"}})", token);
    auto lease = client.select_input("s");
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().display(), "Invalid TOLV frame: terminal owner returned an invalid input lease");
  }
  // Thirty-two hexadecimal digits in mixed case are accepted.
  lease_reply = fmt::format(R"({{"session_id":"s","token":"{}"}})", std::string(16, 'A') + std::string(16, 'f'));
  ASSERT_TRUE(client.select_input("s"));

  auto unchanged = client.capture_view("s", 7, 0);
  ASSERT_TRUE(unchanged);
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*unchanged));
  auto first = client.capture_view("s", 0, 0);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(std::get<CaptureSnapshot>(*first).seq, 3u);
  auto sent = server.received();
  // The last two requests are the view after 7 and then the view after 0, so the flag must be true
  // in the first and false in the second.
  EXPECT_TRUE(args_of(sent[sent.size() - 2]).find("if_changed")->as_bool());
  EXPECT_FALSE(args_of(sent.back()).find("if_changed")->as_bool());
  // A view scrolled back still asks for the readable transcript.
  ASSERT_TRUE(client.capture_view("s", 0, 40));
  EXPECT_TRUE(args_of(server.received().back()).find("prefer_readable")->as_bool());
  EXPECT_EQ(args_of(server.received().back()).find("offset")->as_unsigned(), 40u);

  // With nothing known yet, submit first takes a capture, learns that there are no command turns
  // and types the line. The empty receipt and the changed `knowledge` show that path.
  StructuredSubmit knowledge = StructuredSubmit::unknown;
  auto receipt = client.submit(InputLease{"s", std::string(32, 'a')}, "ls", knowledge);
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_FALSE(*receipt);
  EXPECT_EQ(knowledge, StructuredSubmit::no);
  const auto before = server.received().size();
  ASSERT_TRUE(client.submit(InputLease{"s", std::string(32, 'a')}, "ls", knowledge));
  // The second submit relies on the remembered answer, so it adds a single request: the keys.
  ASSERT_EQ(server.received().size(), before + 1);  // no capture again
  EXPECT_EQ(*jux::tolv_records::base64_decode(args_of(server.received().back()).find("data")->as_string()), "ls\r");
}

// The keys and the look at their echo travel together: the owner below answers the keys only
// once the look has arrived too, which a client waiting out the keys' reply first never sends.
TEST(SessionOperationsTest, InputAndItsViewShareOneRoundTrip) {
  TempDir dir;
  // The reply to the keys is parked here until the view request arrives, both for this owner and
  // for those in the loop at the end.
  std::string held;
  LineServer server(dir / "s.sock", [&](const std::string& line) -> std::vector<std::string> {
    const auto data = args_of(line).find("data");
    if (op_of(line) == "session.input") {
      const auto bytes = *jux::tolv_records::base64_decode(data->as_string());
      held = bytes == "refused" ? fmt::format(R"({{"v":1,"id":"{}","ok":false,"error":{{"code":"conflict","message":"native shell is not running a process"}}}})", id_of(line))
                                : ok(line, fmt::format(R"({{"written":{}}})", bytes.size()));
      // No lines means no answer yet. A client that waited for one before asking for the view
      // would time out here.
      return {};
    }
    const bool waits = args_of(line).find("wait_ms") != nullptr;
    // Both replies go out together, the keys' first, in the order of the requests. The view's
    // answer depends on the wait: with wait_ms it is "unchanged", without it a capture at 9.
    return {held, ok(line, waits ? R"({"unchanged":true})" : R"({"rows":1,"cols":1,"seq":9,"cursor":{"row":0,"col":0,"visible":true},"alternate_screen":false,"cells":[],"session":{"id":"s","name":"Shell","agent_type":"Shell","status":"Running","rows":1,"cols":1,"created_at":"t"},"output":[],"replay_truncated":false,"first_available_seq":0,"screen_replay":""})")};
  });
  TolvClient client = connect(server);
  InputLease lease{"s", std::string(32, 'a')};
  // A wait of zero sends no wait_ms, so this call gets the capture.
  auto changed = client.send_input_and_view(lease, "a", 3, 0, std::chrono::milliseconds(0));
  ASSERT_TRUE(changed.sent) << changed.sent.error();
  ASSERT_TRUE(changed.view) << changed.view.error().display();
  ASSERT_TRUE(std::holds_alternative<CaptureSnapshot>(*changed.view));
  EXPECT_EQ(std::get<CaptureSnapshot>(*changed.view).seq, 9u);
  auto sent = server.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(op_of(sent[1]), "session.viewport");
  EXPECT_EQ(args_of(sent[1]).find("after_seq")->as_unsigned(), 3u);

  // A refusal of the keys is the keys' own: the look still comes, and the client stays connected.
  auto refused = client.send_input_and_view(lease, "refused", 9, 0, std::chrono::milliseconds(20));
  ASSERT_FALSE(refused.sent);
  EXPECT_NE(refused.sent.error().find("native shell is not running a process"), std::string::npos);
  ASSERT_TRUE(refused.view);
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*refused.view));
  // The view after 9 is a known one, so the wait of 20 ms is passed on to the owner.
  EXPECT_EQ(args_of(server.received().back()).find("wait_ms")->as_unsigned(), 20u);
  EXPECT_FALSE(client.is_disconnected());

  // However the owner writes its count, the keys are taken only when it is theirs.
  const struct {
    // Placed in the reply as it stands. The last row therefore breaks the JSON of the whole line
    // and not just its count.
    const char* written;
    // Judged for the single byte "a": only a numeric count of 1 confirms it, whatever the spacing
    // or extra keys.
    bool taken;
  } counts[] = {{R"({"written":1})", true},    {R"({ "written" : 1 })", true}, {R"({"written":1,"more":0})", true},
                {R"({"written":2})", false},   {R"({"written":10})", false},   {R"({"written":-1})", false},
                {R"({"written":"1"})", false}, {R"({"written":})", false}};
  for (const auto& count : counts) {
    // Each row gets its own server and socket, named by its index from count0.sock to count7.sock.
    LineServer owner(dir / fmt::format("count{}.sock", &count - counts), [&](const std::string& line) -> std::vector<std::string> {
      if (op_of(line) == "session.input") {
        held = ok(line, count.written);
        return {};
      }
      return {held, ok(line, R"({"unchanged":true})")};
    });
    TolvClient counted = connect(owner);
    // Only the result for the keys is checked; what becomes of the view after a broken reply is
    // left open here.
    EXPECT_EQ(bool(counted.send_input_and_view(lease, "a", 3, 0, std::chrono::milliseconds(0)).sent), count.taken)
        << count.written;
  }
}

// --- Compatibility checks ---

// A fake Tolv daemon or supervisor (this process is its peer) with a reply to edit.
struct FakeEndpoint {
  // Read anew for each request, so a test can change the description between two connections
  // without a new server.
  Value info;
  std::vector<std::string> operations;
  std::unique_ptr<LineServer> server;
  // The handler keeps a pointer to this object, so it must stay where it was built. `server` is
  // declared last and therefore destroyed first, while the fields its handler reads still exist.
  FakeEndpoint(const std::string& path, Value info_value, std::vector<std::string> ops)
      : info(std::move(info_value)), operations(std::move(ops)) {
    server = std::make_unique<LineServer>(path, [this](const std::string& line) -> std::vector<std::string> {
      const std::string op = op_of(line);
      if (op == "ping") return {ok(line, R"({"pong":true})")};
      if (op == "daemon.info") return {ok(line, *json::write(info))};
      Value::Array names;
      for (const auto& o : operations) names.emplace_back(o);
      // Any operation other than the two above is answered with the list of supported operations.
      return {ok(line, *json::write(Value::object({{"operations", Value(names)}})))};
    });
  }
};

// The order matters to one test, which removes session.kill by dropping the last entry.
const std::vector<std::string> kDaemonOps = {
    "session.create", "session.list",   "session.get",    "session.attach",   "session.detach",
    "session.select_input", "session.lock_input", "session.input", "session.write", "session.submit",
    "session.viewport", "session.scroll", "session.resize", "session.history", "session.kill"};

// A daemon is its own backend, so both pids are the same and the backend socket is the one it
// listens on.
Value daemon_info(const std::string& socket, std::uint64_t pid) {
  return Value::object({{"pid", pid},
                        {"role", "tolv_daemon"},
                        {"backend", "retained_pty"},
                        {"backend_pid", pid},
                        {"backend_socket", socket},
                        {"capabilities", Value::object({{"gui_terminal_v1", true}})}});
}

TEST(CompatibilityTest, DaemonChecks) {
  TempDir dir;
  const std::string socket = dir / "tolv.sock";
  // Server and client share this process, so the peer the client sees on the socket has this pid.
  const std::uint64_t me = static_cast<std::uint64_t>(::getpid());
  {
    // One above the real peer pid, so the description contradicts the process at the other end.
    // The block closes this fake before the next one takes the same path.
    FakeEndpoint fake(socket, daemon_info(socket, me + 1), kDaemonOps);
    EXPECT_EQ(connect_tolv_owner(socket).error().display(),
              "Invalid TOLV frame: terminal backend is not a compatible authenticated TOLV PTY owner");
  }
  {
    auto ops = kDaemonOps;
    ops.pop_back();
    // With session.kill already removed, this leaves a daemon that lacks two of the listed
    // operations, although its identity is right.
    ops.erase(std::find(ops.begin(), ops.end(), "session.history"));
    FakeEndpoint fake(socket, daemon_info(socket, me), ops);
    EXPECT_EQ(connect_tolv_owner(socket).error().display(),
              "Invalid TOLV frame: TOLV backend lacks required rich terminal operations");
  }
  FakeEndpoint fake(socket, daemon_info(socket, me), kDaemonOps);
  // The same description with the full list is accepted, so the refusals above came from the edits
  // alone.
  EXPECT_TRUE(connect_tolv_owner(socket));
}

TEST(CompatibilityTest, RetainedOwnerChecks) {
  OwnerIdentity owner{"/run/jux.sock", "/run/tolv.sock", 10, 1, 2, 1000};
  EXPECT_TRUE(check_retained_owner(owner, "s1", owner));
  auto restarted = owner;
  // None of the values above is 3, so only the socket's inode differs. That is enough for another
  // owner, even with the same paths and pid.
  restarted.daemon_socket_inode = 3;
  EXPECT_FALSE(owner_matches(owner, restarted));
  EXPECT_EQ(check_retained_owner(owner, "s1", restarted).error().display(),
            "Invalid TOLV frame: retained terminal belongs to a different admission endpoint or PTY owner; its binding "
            "was preserved and no command was replayed");
  // No recorded owner is an error of its own and not a match: the text names the session and asks
  // for an explicit choice.
  EXPECT_EQ(check_retained_owner(owner, "s1", std::nullopt).error().display(),
            "Invalid TOLV frame: Retained terminal s1 has unknown legacy ownership. Its ID, draft and history were "
            "preserved; select its original owner explicitly. No replacement or command was created.");
}

using SupervisorCheckTest = testing::PairFixture;

// A fake supervisor in front of the real daemon.
TEST_F(SupervisorCheckTest, SupervisorChecks) {
  // Has to come first, as the next step asks for the pid of the daemon behind the real socket.
  ASSERT_TRUE(discover_backend());
  const std::string socket = dir_ / "run/halvo-tolv/fake.sock";
  auto daemon_pid = testing::endpoint_pid(false, tolv_socket());
  ASSERT_TRUE(daemon_pid);
  const std::uint64_t me = static_cast<std::uint64_t>(::getpid());
  // Two things vary: the backend socket that is claimed, and whether the nested supervisor part
  // names the daemon's pid too.
  auto info = [&](std::string backend_socket, bool nested_pid) {
    Value supervisor = Value::object({{"foundation", true}, {"session_backend", "shared_tolv"}});
    if (nested_pid) supervisor.set("backend_pid", std::uint64_t(*daemon_pid));
    // The fake listens in this process, so the supervisor's own pids are this one, while the
    // backend pid is the real daemon's.
    return Value::object({{"pid", me},
                          {"frontend_pid", me},
                          {"role", "jux_supervisor"},
                          {"backend", "shared_tolv"},
                          {"frontend_socket", socket},
                          {"backend_socket", backend_socket},
                          {"backend_pid", std::uint64_t(*daemon_pid)},
                          {"supervisor", supervisor},
                          {"capabilities", Value::object({{"gui_terminal_v1", true}})}});
  };
  // A supervisor offers its own three operations besides those of the daemon.
  std::vector<std::string> ops = {"task.start", "task.resume", "session.metadata"};
  ops.insert(ops.end(), kDaemonOps.begin(), kDaemonOps.end());
  // Claims its own socket as the backend, so supervisor and owner would be one endpoint.
  FakeEndpoint fake(socket, info(socket, true), ops);
  EXPECT_EQ(connect_supervisor(socket).error().display(),
            "Invalid TOLV frame: supervisor and PTY owner must be distinct endpoints");
  // The socket is now right and the outer pid too, but without the pid in the nested part the
  // owner counts as a different one.
  fake.info = info(tolv_socket(), false);
  EXPECT_EQ(connect_supervisor(socket).error().display(), "Invalid TOLV frame: supervisor reported a different PTY owner");
  fake.info = info(tolv_socket(), true);
  auto client = connect_supervisor(socket);
  ASSERT_TRUE(client) << client.error().display();
  ASSERT_TRUE(client->owner_identity());
  // The identity describes the real daemon behind the supervisor, whereas the endpoint checked
  // below is the fake's own socket.
  EXPECT_EQ(client->owner_identity()->daemon_pid, std::uint32_t(*daemon_pid));
  EXPECT_EQ(client->owner_identity()->daemon_socket, tolv_socket());
  EXPECT_EQ(client->supervisor_endpoint(), std::filesystem::path(socket));
}

}  // namespace client_test
}  // namespace
}  // namespace halvo::terminal
