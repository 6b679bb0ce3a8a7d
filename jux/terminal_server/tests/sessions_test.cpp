// Real shells in sessions of the real daemon.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "foundation/unique_fd.h"
#include "jux/test_support/tolv_fixture.h"
#include "jux/tolv_records/protocol.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace jux::testing {
namespace {
namespace sessions_test {

using halvo::json::Value;
using halvo::testing::TempDir;

// The result carries its own quotation marks and escapes, so it goes straight after a colon in
// hand-built arguments: a"b comes back as "a\"b". Putting further quotes round it would break the
// request.
std::string quoted(const std::string& text) { return halvo::json::write(Value(text)).value(); }

// The encoded bytes come back as a finished JSON string: b64("\n") gives "Cg==" with its quotes,
// so callers write "data": in front and the closing brace behind.
std::string b64(const std::string& bytes) { return quoted(tolv_records::base64_encode(bytes)); }

// Output events of one session gathered until `text` shows up; the exit status when one arrived.
struct Followed {
  std::string output;
  // Stays empty when the exit event carries no status, which is why the event itself is recorded
  // apart in exited.
  std::optional<std::int64_t> exit_status;
  bool exited = false;
};

// Takes events off the client one by one until its goal or 20 seconds, whichever comes first, and
// drops events of other kinds on the way. With until_exit set the text is ignored, so callers pass
// "". Without it an empty text would be found at once and nothing would be read. Running out of
// time is no failure here: the caller has to check what came back.
Followed follow_until(TolvClient& client, const std::string& text, bool until_exit = false) {
  Followed seen;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    // The search runs over the gathered output, not the latest event, so a text split between two
    // events is still found.
    if (!until_exit && seen.output.find(text) != std::string::npos) break;
    if (until_exit && seen.exited) break;
    // A wait of at most a second at a time brings the loop back to its deadline even when the
    // session is silent.
    auto event = client.next_event(1s);
    if (!event) continue;
    std::string kind = event->find("event")->as_string();
    if (kind == "session.output") {
      // Data that does not decode adds nothing, so a bad event shows up as missing output in the
      // caller's check.
      seen.output += tolv_records::base64_decode(event->find("data")->as_string()).value_or("");
    } else if (kind == "session.exit") {
      seen.exited = true;
      // Negative and other integers are different types in the JSON value, so the type picks the
      // accessor: an exit status of 3 is read as unsigned and then widened to the signed field.
      if (const Value* status = event->find("status"))
        seen.exit_status = status->type() == Value::Type::negative_integer ? status->as_negative()
                                                                            : static_cast<std::int64_t>(status->as_unsigned());
    }
  }
  return seen;
}

// A failed creation is recorded with EXPECT, since gtest's ASSERT cannot be used in a function
// that returns a value. The caller then goes on with an empty id, and the arguments are printed
// beside the failure.
std::string create(TolvClient& client, const std::string& args) {
  auto reply = client.request("session.create", args);
  EXPECT_EQ(error_message(reply), "") << args;
  const Value* id = data_of(reply).find("id");
  return id ? id->as_string() : "";
}

// One shell line prints the terminal's size, its type and two variables, then exits with 3, so a
// single run covers the size asked for, the environment and the exit status. A second session
// shows that the request's own env replaces the default TERM.
TEST(TolvSessions, RunsAProgramOnATerminalOfItsSize) {
  TempDir dir;
  // Both variables are set in the daemon's environment. The session must not inherit the one
  // holding the key but must inherit the plain one, hence the expected "[][kept]".
  DaemonProcess daemon(dir, {.env = {{"HALVO_CHAT_API_KEY", "secret-key"}, {"HALVO_PLAIN_SETTING", "kept"}}});
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  // The session waits for its first input, so that attaching cannot miss the output.
  std::string id = create(*client, R"({"name":"size","rows":30,"cols":100,"command":["sh","-c",)"
                                   R"("read go; stty size; echo $TERM; echo [$HALVO_CHAT_API_KEY][$HALVO_PLAIN_SETTING]; exit 3"]})");
  ASSERT_EQ(error_message(client->request("session.attach", R"({"session":")" + id + R"("})")), "");
  ASSERT_EQ(error_message(client->request("session.write", R"({"session":"size","data":)" + b64("\n") + "}")), "");
  auto seen = follow_until(*client, "", true);
  // stty size prints rows before columns, and the terminal turns each line feed into "\r\n", so 30
  // rows of 100 columns read as "30 100\r\n".
  EXPECT_NE(seen.output.find("30 100\r\nxterm-256color\r\n[][kept]\r\n"), std::string::npos) << seen.output;
  EXPECT_TRUE(seen.exited);
  EXPECT_EQ(seen.exit_status, 3);

  // An ended session is not dropped from the list by its exit: it stays there as Terminated, with
  // the same status 3 that the event reported.
  auto list = data_of(client->request("session.list"));
  const auto& sessions = list.find("sessions")->as_array();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].find("status")->as_string(), "Terminated");
  EXPECT_EQ(sessions[0].find("exit_code")->as_unsigned(), 3u);

  // Here the id that create returned addresses the session, while the session before was written
  // to by its name; requests take either.
  std::string vt = create(*client, R"({"name":"vt","env":{"TERM":"vt100"},"command":["sh","-c","read go; echo $TERM"]})");
  client->request("session.attach", R"({"session":")" + vt + R"("})");
  client->request("session.write", R"({"session":")" + vt + R"(","data":)" + b64("\n") + "}");
  EXPECT_NE(follow_until(*client, "vt100\r\n").output.find("vt100\r\n"), std::string::npos);
}

// Two connections contend for the input of one cat. The steps depend on each other: A selects, B
// takes the lease over, B disconnects, and each stage changes whose writes are accepted.
TEST(TolvSessions, LeasesInputToOneConnection) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto a = TolvClient::connect(daemon.socket_path());
  auto b = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(a && b);
  std::string id = create(*a, R"({"name":"cat","command":["cat"]})");
  a->request("session.attach", R"({"session":"cat"})");

  // Before anyone selects, unleased writes go through.
  EXPECT_EQ(error_message(a->request("session.write", R"({"session":"cat","data":)" + b64("free\n") + "}")), "");
  // From this selection on, input goes through session.input with the token. The token is not
  // enough by itself: it counts together with the connection that was given it.
  auto lease_a = data_of(a->request("session.select_input", R"({"session":"cat"})")).find("token")->as_string();
  EXPECT_EQ(error_message(a->request("session.input", R"({"session":"cat","lease":")" + lease_a + R"(","data":)" + b64("hello\n") + "}")), "");
  EXPECT_NE(follow_until(*a, "hello\r\n").output.find("hello\r\n"), std::string::npos);

  // B copies A's token: refused, the owner must be the presenting connection.
  EXPECT_EQ(error_message(b->request("session.input", R"({"session":"cat","lease":")" + lease_a + R"(","data":)" + b64("x") + "}")),
            "input is locked or belongs to a different selected pane");
  // B's selection needs no consent from A and ends A's lease, so A's token, good a moment ago, is
  // refused in the next request. B names the session by id and A by name, yet both mean the same
  // lease.
  auto lease_b = data_of(b->request("session.select_input", R"({"session":")" + id + R"("})")).find("token")->as_string();
  EXPECT_EQ(error_message(a->request("session.input", R"({"session":"cat","lease":")" + lease_a + R"(","data":)" + b64("x") + "}")),
            "input is locked or belongs to a different selected pane");
  EXPECT_EQ(error_message(b->request("session.input", R"({"session":"cat","lease":")" + lease_b + R"(","data":)" + b64("y\n") + "}")), "");

  // After B's connection ends no lease is held, and unleased writes stay refused.
  b.reset();
  EXPECT_EQ(error_message(a->request("session.write", R"({"session":"cat","data":)" + b64("z") + "}")),
            "input is locked or requires the selected writer lease");
  // Locking the input is accepted although A holds no lease at this point. The refusals that
  // follow therefore start from a state in which nobody may write.
  EXPECT_EQ(error_message(a->request("session.lock_input")), "");

  struct Case {
    std::string op, args, message;
  };
  // The lease "x" is no real token, yet the expected messages are about size, encoding or session:
  // those checks answer before the lease is judged. The sizes stand just outside the range, 0
  // bytes below the minimum of 1 and 16,385 above the maximum of 16,384.
  const std::vector<Case> cases = {
      {"session.input", R"({"session":"cat","lease":"x","data":""})", "input must contain 1..16384 bytes"},
      {"session.input", R"({"session":"cat","lease":"x","data":)" + b64(std::string(16'385, 'a')) + "}",
       "input must contain 1..16384 bytes"},
      {"session.input", R"({"session":"cat","data":)" + b64("a") + "}", "'lease' is required"},
      {"session.input", R"({"session":"cat","lease":"x","data":"***"})", "input data is not base64"},
      {"session.write", R"({"session":"cat","data":"***"})", "'data' is not base64"},
      {"session.input", R"({"session":"nope","lease":"x","data":)" + b64("a") + "}", "no session 'nope'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_message(a->request(c.op, c.args)), c.message) << c.args;

  auto lease = data_of(a->request("session.select_input", R"({"session":"cat"})")).find("token")->as_string();
  // Exactly 16,384 bytes is still within the limit, and the reply reports how many bytes were
  // taken.
  EXPECT_EQ(data_of(a->request("session.input", R"({"session":"cat","lease":")" + lease + R"(","data":)" +
                                                     b64(std::string(16'384, 'q')) + "}"))
                .find("written")
                ->as_unsigned(),
            16'384u);
}

// The program sends the cursor query itself and reads the answer from its own input, so the test
// covers the whole way from the output through the screen model and back to the keyboard side.
TEST(TolvSessions, AnswersTerminalQueriesThroughTheSession) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  // read stops at the R that ends the reply, and ${pos#*[} cuts everything up to the first
  // bracket, so a reply of ESC [ 2 ; 3 R is printed as [2;3]. The reads are silent (-s), which
  // keeps the reply from being echoed into the output.
  create(*client, R"({"name":"cpr","command":["bash","--norc","--noprofile","-c",)"
                  R"("read go; printf 'ab\\033[6n'; IFS= read -rs -d R -t 10 pos; echo \"[${pos#*[}]\""]})");
  client->request("session.attach", R"({"session":"cpr"})");
  client->request("session.write", R"({"session":"cpr","data":)" + b64("\n") + "}");
  // The program asks for the cursor position; the screen model's reply is typed back.
  auto seen = follow_until(*client, "]\r\n");
  // The newline that starts the program is echoed and moves the cursor to row 2; printing "ab"
  // then leaves it in column 3.
  EXPECT_NE(seen.output.find("[2;3]\r\n"), std::string::npos) << seen.output;
}

// The viewport's reply is written once, as text: byte for byte what the daemon wrote when the
// capture went through a JSON tree, for a full capture, the screen alone and "unchanged".
TEST(TolvSessions, WritesViewportRepliesAsATreeWould) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  // The line mixes bold and colour, characters of several UTF-8 bytes and quotation marks that
  // JSON must escape, as these are where text written directly could differ from a written tree.
  // The sleep afterwards keeps the session alive with an unchanging screen.
  create(*client, R"({"name":"v","command":["sh","-c","printf '\\033[1;31mr\\303\\251d\\033[0m \\342\\224\\200 \"q\" end'; sleep 30"]})");
  // Filled in once "end" has been seen in the history, when the program has nothing more to print.
  // The third request sends it back as after_seq and so gets the "unchanged" form of the reply.
  std::uint64_t seq = 0;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto history = data_of(client->request("session.history", R"({"session":"v"})"));
        if (tolv_records::base64_decode(history.find("data")->as_string()).value_or("").find("end") == std::string::npos)
          return false;
        seq = data_of(client->request("session.viewport", R"({"session":"v"})")).find("seq")->as_unsigned();
        return true;
      },
      20s, 20ms));
  for (const std::string& args : {std::string(R"({"session":"v"})"),
                                  std::string(R"({"session":"v","screen_only":true,"prefer_readable":true})"),
                                  fmt::format(R"({{"session":"v","after_seq":{},"if_changed":true}})", seq)}) {
    // The request is sent as a raw line, because the test needs the bytes of the answer and not a
    // parsed value. The id "raw" has to match the one given to encode_response below.
    ASSERT_TRUE(client->send(R"({"v":1,"id":"raw","op":"session.viewport","args":)" + args + "}\n"));
    auto line = client->read_line();
    ASSERT_TRUE(line) << args;
    auto parsed = halvo::json::parse(*line);
    ASSERT_TRUE(parsed && parsed->find("data")) << *line;
    // The data part is parsed out of the reply and encoded again through the tree, and the two
    // lines must be equal byte for byte. A difference in key order, escaping or number format
    // would fail here though both lines mean the same.
    EXPECT_EQ(*line, tolv_records::encode_response(tolv_records::Response::success("raw", *parsed->find("data"))).value())
        << args;
  }
}

// A viewport request with "wait_ms" answers when the screen changes rather than at once with
// "unchanged"; with nothing changing it still ends, unchanged; a bad bound is refused.
TEST(TolvSessions, ViewportWaitsForTheScreenToChange) {
  TempDir dir;
  DaemonProcess daemon(dir);
  // Two connections are needed because the watcher has an unanswered request outstanding while the
  // typist presses the key.
  auto watcher = TolvClient::connect(daemon.socket_path());
  auto typist = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(watcher && typist);
  std::string id = create(*typist, R"({"name":"echo","command":["cat"]})");
  // Every wait is built on the sequence current at that moment. An older one would be answered at
  // once with a screen that had already changed.
  auto seq_now = [&] {
    return data_of(watcher->request("session.viewport", R"({"session":")" + id + R"(","screen_only":true})"))
        .find("seq")
        ->as_unsigned();
  };
  // Doubled braces are fmt's way of writing one brace, so the closing run yields the braces of
  // args and of the request. The final line feed ends the request on the socket.
  auto waiting = [&](std::uint64_t after, unsigned wait_ms) {
    return fmt::format(R"({{"v":1,"id":"wait","op":"session.viewport","args":{{"session":"{}","after_seq":{},)"
                       R"("if_changed":true,"screen_only":true,"wait_ms":{}}}}})",
                       id, after, wait_ms) +
           "\n";
  };
  // A missing or unparsable line becomes a null value, so the lambda itself never dereferences an
  // absent reply and the assertions after it decide.
  auto reply_of = [&]() -> Value {
    auto line = watcher->read_line();
    if (!line) return Value();
    auto parsed = halvo::json::parse(*line);
    return parsed ? *parsed : Value();
  };

  // The cells are searched in their JSON text, so callers pass a whole member such as "c":"p". A
  // bare letter could also match a key name or another value.
  auto screen_has = [&](const std::string& text) {
    auto capture = data_of(watcher->request("session.viewport", R"({"session":")" + id + R"(","screen_only":true})"));
    const Value* cells = capture.find("cells");
    return cells && halvo::json::write(*cells).value().find(text) != std::string::npos;
  };
  // Once cat echoes, nothing else changes the screen on its own.
  ASSERT_EQ(error_message(typist->request("session.write", R"({"session":")" + id + R"(","data":)" + b64("p") + "}")), "");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return screen_has(R"("c":"p")"); }, 20s));

  // Asked before the key is typed: the answer is the screen with the key's echo on it.
  ASSERT_TRUE(watcher->send(waiting(seq_now(), 60'000)));
  // The sequence was read before this key is sent, so the answer holds the q whichever of the two
  // requests the daemon handles first. No line end is typed: the terminal's echo puts the letter
  // on the screen, while cat gets nothing to print back before a line end.
  ASSERT_EQ(error_message(typist->request("session.write", R"({"session":")" + id + R"(","data":)" + b64("q") + "}")), "");
  Value changed = reply_of();
  ASSERT_EQ(error_message(changed), "");
  // The member is absent from a changed reply, not present with the value false, so the test is
  // for a missing pointer.
  EXPECT_FALSE(data_of(changed).find("unchanged"));
  EXPECT_NE(halvo::json::write(*data_of(changed).find("cells")).value().find(R"("c":"q")"), std::string::npos);

  // Nothing typed: the wait ends by its bound, unchanged.
  ASSERT_TRUE(watcher->send(waiting(seq_now(), 30)));
  // Nothing has been typed since the sequence was read, so this reply can come only from the 30 ms
  // bound running out.
  Value unchanged = reply_of();
  ASSERT_EQ(error_message(unchanged), "");
  EXPECT_TRUE(data_of(unchanged).find("unchanged")->as_bool());

  // The bound is checked even though if_changed is not given, so a negative wait_ms is an error
  // here and is not silently ignored.
  EXPECT_EQ(error_message(watcher->request("session.viewport", R"({"session":")" + id + R"(","after_seq":1,"wait_ms":-5})")),
            "wait_ms must be an unsigned integer");
}

// A look waiting for the echo of keys is answered by the session's own thread the moment the
// echo is on the screen: every waiting client gets its answer, and a request sent behind a look
// is answered after it, never before.
TEST(TolvSessions, LooksWaitingForAnEchoAreAnsweredInTheOrderAsked) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto typist = TolvClient::connect(daemon.socket_path());
  auto watcher = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(typist && watcher);
  std::string id = create(*typist, R"({"name":"echo","command":["cat"]})");
  auto token = data_of(typist->request("session.select_input", R"({"session":")" + id + R"("})")).find("token")->as_string();
  // Once cat echoes, nothing else changes the screen on its own.
  ASSERT_EQ(error_message(typist->request("session.input", R"({"session":")" + id + R"(","lease":")" + token +
                                                               R"(","data":)" + b64("y") + "}")),
            "");
  // The y must be on the screen before the sequence is read below. Otherwise its late echo would
  // count as the change and end the looks before z was typed.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto capture = data_of(typist->request("session.viewport", R"({"session":")" + id + R"(","screen_only":true})"));
        const Value* cells = capture.find("cells");
        return cells && halvo::json::write(*cells).value().find(R"("c":"y")") != std::string::npos;
      },
      20s));
  // Both looks share this one sequence, taken before z is sent, so each of them is waiting for the
  // same change.
  auto seq = data_of(typist->request("session.viewport", R"({"session":")" + id + R"(","screen_only":true})"))
                 .find("seq")
                 ->as_unsigned();
  auto look = [&](const std::string& request) {
    return fmt::format(R"({{"v":1,"id":"{}","op":"session.viewport","args":{{"session":"{}","after_seq":{},)"
                       R"("if_changed":true,"screen_only":true,"wait_ms":60000}}}})",
                       request, id, seq) +
           "\n";
  };
  // An answer that says "unchanged" has no cells and counts as not showing the echo, so a look
  // that merely ran out of time fails the check.
  auto shows_echo = [](const Value& reply) {
    const Value* cells = data_of(reply).find("cells");
    return cells && halvo::json::write(*cells).value().find(R"("c":"z")") != std::string::npos;
  };

  // The watcher waits first; then the keys, their look and a ping go out in one write.
  ASSERT_TRUE(watcher->send(look("w1")));
  // The text ends in two braces, one for args and one for the request, and then a line feed, so
  // the next request can be appended directly.
  const std::string keys = R"({"v":1,"id":"k1","op":"session.input","args":{"session":")" + id + R"(","lease":")" +
                           token + R"(","data":)" + b64("z") + "}}\n";
  // With keys, look and ping in a single write, the ping is already behind the look while the look
  // still waits. A daemon that answered the ping early would give k1, p1, v1 in place of k1, v1,
  // p1.
  ASSERT_TRUE(typist->send(keys + look("v1") + R"({"v":1,"id":"p1","op":"ping","args":{}})" + "\n"));
  auto typed = typist->replies_in_order(3);
  ASSERT_EQ(typed.size(), 3u);
  EXPECT_EQ(typed[0].first, "k1");
  EXPECT_EQ(error_message(typed[0].second), "");
  EXPECT_EQ(typed[1].first, "v1");
  EXPECT_TRUE(shows_echo(typed[1].second)) << halvo::json::write(typed[1].second).value();
  EXPECT_EQ(typed[2].first, "p1");
  EXPECT_EQ(error_message(typed[2].second), "");
  // The watcher typed nothing itself; its answer shows that an echo caused by one connection also
  // wakes a look held by another.
  auto watched = watcher->replies_in_order(1);
  ASSERT_EQ(watched.size(), 1u);
  EXPECT_EQ(watched[0].first, "w1");
  EXPECT_TRUE(shows_echo(watched[0].second)) << halvo::json::write(watched[0].second).value();
}

// Refusals come first, then the arguments that are corrected or defaulted. The sessions left
// running on purpose are counted by the shutdown at the end, so adding or killing one here changes
// the number in that message.
TEST(TolvSessions, RefusesBadCreationsAndNames) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  struct Case {
    std::string args, message;
  };
  // Ordinary sessions are limited to 512 on a side, readable shells to 1000 on a side and 100,000
  // cells. That is why 400 by 300 is refused for a readable shell: both sides are allowed, but 400
  // x 300 = 120,000 cells. The name of 257 characters is likewise tried on a readable shell.
  const std::vector<Case> cases = {
      {R"({"name":"a","rows":70000})", "'rows' must be 0..=65535"},
      {R"({"name":"a","rows":513,"command":["true"]})", "terminal dimensions must be at most 512x512"},
      {R"({"name":"a","readable_shell":true,"rows":0,"command":["bash"]})",
       "terminal dimensions must be 1..1000 and at most 100000 cells"},
      {R"({"name":"a","readable_shell":true,"rows":400,"cols":300,"command":["bash"]})",
       "terminal dimensions must be 1..1000 and at most 100000 cells"},
      {R"({"name":"   ","command":["true"]})", "a session name cannot be blank"},
      {R"({"name":")" + std::string(257, 'n') + R"(","readable_shell":true,"command":["bash"]})", "invalid session name"},
      {R"({"name":"a","agent_type":"Robot"})", "unknown agent_type 'Robot'"},
      {R"({"name":"a","command":[]})", "'command' cannot be empty"},
      {R"({"name":"a","command":"ls"})", "'command' must be an array of strings"},
      {R"({"name":"a","command":[""]})", "invalid command argument array"},
      {R"({"name":"a","readable_shell":"yes"})", "readable_shell must be a boolean"},
      {R"({"name":"a","env":{"A=B":"1"}})", "invalid environment entry"},
      {R"({"name":"a","execution":{"agent":"x"}})", "managed execution requires frontend admission"},
      {R"({"rows":1})", "'name' is required"},
      {R"({"name":"a","cwd":"/tmp\u0000/x","command":["true"]})", "'cwd' must not contain NUL bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_message(client->request("session.create", c.args)), c.message) << c.args;
  EXPECT_EQ(error_message(client->request("session.list")), "");
  // An empty list after the whole table shows that no refused creation left a session behind.
  EXPECT_TRUE(data_of(client->request("session.list")).find("sessions")->as_array().empty());

  // Optional arguments given as null are not given.
  auto nulls_reply = client->request(
      "session.create", R"({"name":"nulls","readable_shell":null,"creation_id":null,"cwd":null,"rows":null,"command":["sleep","30"]})");
  ASSERT_EQ(error_message(nulls_reply), "");
  const Value& nulls = data_of(nulls_reply);
  // A null rows takes the default of 24, whereas a rows of 0 is a given value and is raised to 1,
  // as the session "tiny" shows.
  EXPECT_EQ(nulls.find("rows")->as_unsigned(), 24u) << halvo::json::write(nulls).value();
  EXPECT_EQ(nulls.find("creation_id"), nullptr);
  // Ending this session keeps it out of the count of running sessions that the shutdown reports
  // later.
  EXPECT_EQ(error_message(client->request("session.kill", R"({"session":"nulls"})")), "");

  auto tiny = data_of(client->request("session.create", R"({"name":"tiny","rows":0,"cols":0,"command":["sleep","30"]})"));
  EXPECT_EQ(tiny.find("rows")->as_unsigned(), 1u);
  EXPECT_EQ(tiny.find("cols")->as_unsigned(), 1u);
  // Each dimension is settled by itself: rows is given as 0, while cols is left out and keeps its
  // default of 80.
  auto one_row = data_of(client->request("session.create", R"({"name":"build","rows":0,"command":["sleep","30"]})"));
  EXPECT_EQ(one_row.find("cols")->as_unsigned(), 80u);
  // Names need not be unique, so a second "build" is created without complaint. Looking up by that
  // name is what fails from here on, and the id still works.
  create(*client, R"({"name":"build","command":["sleep","30"]})");
  EXPECT_EQ(error_message(client->request("session.get", R"({"session":"build"})")),
            "'build' names more than one session; use its id");
  EXPECT_EQ(error_message(client->request("session.get", R"({"session":"ghost"})")), "no session 'ghost'");
  EXPECT_EQ(error_message(client->request("session.rename", R"({"session":"tiny","name":"   "})")),
            "a session name cannot be blank");
  EXPECT_EQ(error_message(client->request("session.viewport", R"({"session":"tiny","after_seq":-1})")),
            "after_seq must be an unsigned integer");
  EXPECT_EQ(error_message(client->request("session.resize", R"({"session":"tiny","rows":513,"cols":2})")),
            "terminal dimensions must be at most 512x512");
  auto metadata = data_of(client->request("session.metadata", R"({"session":"tiny"})"));
  EXPECT_EQ(metadata.find("history_limit_bytes")->as_unsigned(), 65'536u);
  EXPECT_EQ(metadata.find("recovery_scope")->as_string(), "runtime_lifetime");

  // Three are running: "tiny" and the two called "build". Without kill_sessions the daemon refuses
  // and stays up, so the next request can still be sent on the same connection.
  auto refused = client->request("daemon.shutdown");
  EXPECT_EQ(error_message(refused), "3 session(s) still running; pass kill_sessions to end them");
  EXPECT_EQ(error_code(refused), "conflict");
  EXPECT_EQ(halvo::json::write(data_of(client->request("daemon.shutdown", R"({"kill_sessions":true})"))).value(),
            R"({"scope":"backend","stopping":true})");
  // The reply says only that the daemon is stopping; waiting for its exit status shows that it
  // really ended, and without an error.
  EXPECT_EQ(daemon.wait_exit(), 0);
}

// Fills the daemon to its limit, checks that one more is refused, then frees a single slot and
// fills it again.
TEST(TolvSessions, HoldsAtMost128Sessions) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  // The sessions share one name, so the limit counts sessions and not names. ASSERT stops at the
  // first failure, and the index tells how far it got.
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(error_message(client->request("session.create", R"({"name":"n","command":["sleep","60"]})")), "") << i;
  EXPECT_EQ(error_message(client->request("session.create", R"({"name":"n","command":["sleep","60"]})")),
            "session limit reached");
  // auto makes a copy of the array, so the id taken from it below does not depend on the reply,
  // which is gone after this statement.
  auto sessions = data_of(client->request("session.list")).find("sessions")->as_array();
  EXPECT_EQ(sessions.size(), 128u);
  // Killing one frees its slot.
  EXPECT_EQ(error_message(client->request("session.kill", R"({"session":")" + sessions[0].find("id")->as_string() + R"("})")), "");
  EXPECT_EQ(error_message(client->request("session.create", R"({"name":"n","command":["sleep","60"]})")), "");
  client->request("daemon.shutdown", R"({"kill_sessions":true})");
  EXPECT_EQ(daemon.wait_exit(), 0);
}

// A creation with a creation_id stays open until it is committed or aborted. The first one is
// committed and the second aborted, and each then refuses the opposite step, so a settlement is
// final.
TEST(TolvSessions, SettlesTwoPhaseCreations) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  // A child that exits at once is not reaped before its creation is settled.
  std::string quick = create(*client, R"({"name":"quick","creation_id":"c1","command":["sh","-c","read go; exit 5"]})");
  client->request("session.attach", R"({"session":"quick"})");
  client->request("session.write", R"({"session":"quick","data":)" + b64("\n") + "}");
  auto unsettled = std::chrono::steady_clock::now() + 1s;
  // The time left is worked out anew before each wait, so events arriving in between do not
  // stretch the second. The loop ends when the wait returns nothing, and an exit event seen before
  // that is the failure.
  while (auto event = client->next_event(std::chrono::duration_cast<std::chrono::milliseconds>(unsettled - std::chrono::steady_clock::now())))
    EXPECT_NE(event->find("event")->as_string(), "session.exit");
  // While the creation is open even an ordinary kill is refused, although the program has already
  // been told to exit; the way out is commit or abort.
  EXPECT_EQ(error_message(client->request("session.kill", R"({"session":"quick"})")),
            "unacknowledged creation requires owned-group abort");
  // The id is taken as long as its record exists, so a repeated request cannot start a second
  // program under the same creation.
  EXPECT_EQ(error_message(client->request("session.create", R"({"name":"again","creation_id":"c1","command":["true"]})")),
            "creation already consumed or capacity reached");
  auto commit = data_of(client->request("session.creation.commit", R"({"creation_id":"c1","session":")" + quick + R"("})"));
  EXPECT_EQ(commit.find("status")->as_string(), "committed");
  // The exit held back until now arrives after the commit, and with the program's own status of 5.
  EXPECT_EQ(follow_until(*client, "", true).exit_status, 5);
  EXPECT_EQ(error_message(client->request("session.creation.abort", R"({"creation_id":"c1","session":")" + quick + R"("})")),
            "acknowledged creation cannot be aborted");
  EXPECT_EQ(error_message(client->request("session.kill", R"({"session":"quick"})")), "");

  std::string slow = create(*client, R"({"name":"slow","creation_id":"c2","command":["sleep","60"]})");
  // The session named must be the one that the creation made. A mismatch changes nothing: the
  // abort with the right id succeeds straight afterwards.
  EXPECT_EQ(error_message(client->request("session.creation.abort", R"({"creation_id":"c2","session":"other"})")),
            "creation session mismatch");
  auto aborted = data_of(client->request("session.creation.abort", R"({"creation_id":"c2","session":")" + slow + R"("})"));
  EXPECT_EQ(aborted.find("status")->as_string(), "aborted");
  EXPECT_EQ(error_message(client->request("session.creation.commit", R"({"creation_id":"c2","session":")" + slow + R"("})")),
            "aborted creation cannot be committed");
  // The aborted session is gone and holds no slot.
  EXPECT_EQ(error_message(client->request("session.get", R"({"session":")" + slow + R"("})")), "no session '" + slow + "'");
  // The record outlives the session it made, so a client that lost the reply can still learn how
  // the creation ended. An id never used is answered with the status "absent" and not with an
  // error.
  auto inspect = data_of(client->request("session.creation.inspect", R"({"creation_id":"c2"})"));
  EXPECT_EQ(inspect.find("status")->as_string(), "aborted");
  EXPECT_EQ(data_of(client->request("session.creation.inspect", R"({"creation_id":"zz"})")).find("status")->as_string(),
            "absent");
}

// The parameter is the shell's name, which serves both as the command to run and as the file
// looked for in /usr/bin.
class TolvReadableShell : public ::testing::TestWithParam<std::string> {};

// Returns the last command seen, even when the wanted phase was not reached within 20 seconds, and
// null if there was none, so callers check its fields. It does not look at which command it is;
// where an earlier command could be in the same phase, wait_completed with an id is needed.
Value wait_command(TolvClient& client, const std::string& session, const std::string& phase) {
  Value command;
  halvo::testing::wait_for(
      [&] {
        auto capture = data_of(client.request("session.viewport", R"({"session":")" + session + R"("})"));
        const Value* c = capture.find("command");
        if (!c || c->is_null()) return false;
        command = *c;
        const Value* p = c->find("phase");
        return p && p->is_string() && p->as_string() == phase;
      },
      20s, 20ms);
  return command;
}

// Follows one shell through a finished command and then through a running one with another queued
// behind it. It needs the READY wait first and the lease after it, as both the submissions and the
// raw input carry that token.
TEST_P(TolvReadableShell, RunsStructuredTurns) {
  std::string shell = GetParam();
  // The shells are optional on the machine, so a missing one skips the test and does not fail it.
  if (::access(("/usr/bin/" + shell).c_str(), X_OK) != 0) GTEST_SKIP() << shell << " is not installed";
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  std::string id = create(*client, R"({"name":"rs","readable_shell":true,"command":[")" + shell + R"("],"cwd":")" + dir.path() + R"("})");
  // The hook reports READY once it is set up; no frame error on the way.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto capture = data_of(client->request("session.viewport", R"({"session":")" + id + R"("})"));
        return capture.find("command")->find("ready")->as_bool();
      },
      20s, 20ms));
  auto token = data_of(client->request("session.select_input", R"({"session":")" + id + R"("})")).find("token")->as_string();
  // At the prompt raw keystrokes are refused.
  EXPECT_EQ(error_message(client->request("session.input", R"({"session":")" + id + R"(","lease":")" + token + R"(","data":)" + b64("ls\n") + "}")),
            "native shell is not running a process; edit and submit a command draft");

  // The raw string has the delimiter x because the command itself contains )", which would end a
  // plain one. The subshell (exit 4) sets the status without ending the shell, and cd / must still
  // hold when the turn is over.
  auto receipt = data_of(client->request("session.submit", R"({"session":")" + id + R"(","lease":")" + token +
                                                                R"x(","text":"echo turn-$((40+2)); cd /; (exit 4)"})x"));
  EXPECT_EQ(receipt.find("queue_position")->as_unsigned(), 0u);
  auto done = wait_command(*client, id, "completed");
  EXPECT_EQ(done.find("exit_code")->as_unsigned(), 4u) << halvo::json::write(done).value();
  auto copy = data_of(client->request("session.scroll", R"({"session":")" + id + R"(","prefer_readable":true})"));
  // The command line shows $((40+2)) as typed, so "turn-42" can come only from the shell having
  // run it.
  EXPECT_NE(copy.find("text")->as_string().find("turn-42"), std::string::npos) << copy.find("text")->as_string();
  auto capture = data_of(client->request("session.viewport", R"({"session":")" + id + R"("})"));
  EXPECT_TRUE(capture.find("protocol_error")->is_null());
  EXPECT_EQ(capture.find("session")->find("cwd")->as_string(), "/");

  // While a command runs it holds the terminal's foreground group and takes raw input.
  auto sleeper = data_of(client->request("session.submit", R"({"session":")" + id + R"(","lease":")" + token +
                                                                R"(","text":"sleep 1; read -r line; echo got-$line"})"));
  EXPECT_EQ(sleeper.find("queue_position")->as_unsigned(), 0u);
  // The first command sleeps for a second and then waits for a line, so it cannot have finished:
  // this one goes behind it, at position 1.
  auto queued = data_of(client->request("session.submit", R"({"session":")" + id + R"(","lease":")" + token + R"(","text":"true"})"));
  EXPECT_EQ(queued.find("queue_position")->as_unsigned(), 1u);
  wait_command(*client, id, "running");
  auto shell_pid = data_of(client->request("session.get", R"({"session":")" + id + R"("})")).find("process_id")->as_unsigned();
  // The process id reported for the session is the shell's. A foreground group with another number
  // means that the command now holds the terminal in a group of its own. Raw input is refused at
  // the prompt, so the test waits for this before it types.
  bool foreign_group = halvo::testing::wait_for(
      [&] {
        auto c = data_of(client->request("session.viewport", R"({"session":")" + id + R"("})"));
        const Value* group = c.find("foreground_group");
        return group && !group->is_null() && group->as_unsigned() != shell_pid;
      },
      20s, 20ms);
  EXPECT_TRUE(foreign_group);
  EXPECT_EQ(error_message(client->request("session.input", R"({"session":")" + id + R"(","lease":")" + token + R"(","data":)" + b64("typed\n") + "}")), "");
  // The result of the wait is not used: the transcript is read once more below, and the check
  // there reports what is missing.
  halvo::testing::wait_for(
      [&] {
        auto text = data_of(client->request("session.scroll", R"({"session":")" + id + R"(","prefer_readable":true})"));
        return text.find("text")->as_string().find("got-typed") != std::string::npos;
      },
      20s, 20ms);
  auto after = data_of(client->request("session.scroll", R"({"session":")" + id + R"(","prefer_readable":true})"));
  EXPECT_NE(after.find("text")->as_string().find("got-typed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(TolvShells, TolvReadableShell, ::testing::Values("bash", "zsh"));

// A follower that looks at the screen only when an event comes learns of a command's end that
// printed nothing: the session's state event carries the sequence the end was given.
TEST(TolvReadableShellEvents, ASilentCommandsEndIsAStateEvent) {
  if (::access("/usr/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  std::string id = create(*client, R"({"name":"quiet","readable_shell":true,"command":["bash"],"cwd":")" + dir.path() + R"("})");
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto capture = data_of(client->request("session.viewport", R"({"session":")" + id + R"("})"));
        return capture.find("command")->find("ready")->as_bool();
      },
      20s, 20ms));
  // The follower is attached after READY, and the command it submits prints nothing, so there is
  // no output whose event could stand in for the one being tested.
  ASSERT_EQ(error_message(client->request("session.attach", R"({"session":")" + id + R"("})")), "");
  auto token = data_of(client->request("session.select_input", R"({"session":")" + id + R"("})")).find("token")->as_string();
  ASSERT_EQ(error_message(client->request("session.submit", R"({"session":")" + id + R"(","lease":")" + token +
                                                                 R"(","text":"sleep 0.5"})")),
            "");
  // The last state event, once the viewport says the command completed.
  std::optional<std::uint64_t> state_seq;
  std::string phase;
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The viewport is asked only after a state event has come. If the command's end raised none, the
  // phase would never be read as completed and the loop would run to its deadline.
  while (std::chrono::steady_clock::now() < until && phase != "completed") {
    auto event = client->next_event(1s);
    if (!event) continue;
    const Value* kind = event->find("event");
    if (!kind || kind->as_string() != "session.state") continue;
    EXPECT_EQ(event->find("session")->as_string(), id);
    state_seq = event->find("seq")->as_unsigned();
    auto capture = data_of(client->request("session.viewport", R"({"session":")" + id + R"("})"));
    // A phase that is not a string is taken as empty, which keeps the loop waiting and does not
    // read it as text.
    phase = capture.find("command")->find("phase")->is_string() ? capture.find("command")->find("phase")->as_string() : "";
    // The capture is taken after the event, so its sequence may have moved on but cannot be behind
    // the one announced.
    if (phase == "completed") { EXPECT_LE(*state_seq, capture.find("seq")->as_unsigned()); }
  }
  EXPECT_EQ(phase, "completed");
  EXPECT_TRUE(state_seq.has_value());
}



}  // namespace sessions_test
}  // namespace
}  // namespace jux::testing

namespace jux::testing {
namespace {
namespace sessions_test {

// A program that switches the screen to 132 columns and back (DECCOLM, allowed by mode 40) gets
// a terminal of that width, its SIGWINCH, and followers are told of each new size.
TEST(TolvSessions, AColumnSwitchResizesTheTerminal) {
  if (::access("/usr/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  // Each round reads two lines: the first lets the program send the switch, the second lets it
  // print the size. The test can therefore wait for the resize in between. The loop runs with 3h
  // for 132 columns and then 3l for 80, and echo is off so that the typed newlines leave no trace.
  create(*client, R"({"name":"wide","rows":30,"cols":80,"command":["bash","--norc","-c",)"
                  R"("trap 'echo winched' WINCH; stty -echo; echo started; )"
                  R"(for width in 3h 3l; do read -r go; printf '\\033[?40h\\033[?'$width; read -r go; )"
                  R"(echo size-$(stty size | tr ' ' x); done; sleep 30"]})");
  // With replay the attachment also delivers what was printed before it, so "started" is found
  // even if the program was quicker than this request.
  ASSERT_EQ(error_message(client->request("session.attach", R"({"session":"wide","replay":true})")), "");
  follow_until(*client, "started");
  for (auto [expected, cols] : {std::pair{"size-30x132", 132u}, std::pair{"size-30x80", 80u}}) {
    ASSERT_EQ(error_message(client->request("session.write", R"({"session":"wide","data":)" + b64("\n") + "}")), "");
    // The resize event comes once the daemon has read the switch and resized the terminal.
    std::optional<std::uint64_t> resized;
    const auto until = std::chrono::steady_clock::now() + 20s;
    // Output events are passed over here, which loses nothing: the size is printed after the
    // second newline, and that has not been sent yet.
    while (!resized && std::chrono::steady_clock::now() < until) {
      auto event = client->next_event(1s);
      if (event && event->find("event")->as_string() == "session.resize") {
        EXPECT_EQ(event->find("rows")->as_unsigned(), 30u);
        resized = event->find("cols")->as_unsigned();
      }
    }
    ASSERT_EQ(resized, cols);
    EXPECT_EQ(data_of(client->request("session.get", R"({"session":"wide"})")).find("cols")->as_unsigned(), cols);
    // The program asks for its size only now, after the resize was announced. "30 132" from stty
    // becomes size-30x132 once the blank is replaced by x.
    ASSERT_EQ(error_message(client->request("session.write", R"({"session":"wide","data":)" + b64("\n") + "}")), "");
    auto seen = follow_until(*client, expected);
    EXPECT_NE(seen.output.find(expected), std::string::npos) << seen.output;
  }
  // Both switches reached the program as a window change (its trap runs after the read).
  auto history = data_of(client->request("session.history", R"({"session":"wide"})"));
  auto text = tolv_records::base64_decode(history.find("data")->as_string()).value_or("");
  std::size_t winches = 0;
  // Searching on from one past the last hit counts each "winched" once. The program prints little,
  // so the retained history still holds the start of its output.
  for (auto at = text.find("winched"); at != std::string::npos; at = text.find("winched", at + 1)) ++winches;
  EXPECT_EQ(winches, 2u) << text;
}

// The first client attaches and then stops reading while 20 million bytes are produced. A second
// connection watches the progress, because reading on the first would drain the queue that has to
// overflow.
TEST(TolvSessions, TellsASlowFollowerThatItLagged) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  std::string id = create(*client, R"({"name":"flood","command":["sh","-c","read go; head -c 20000000 /dev/zero | tr '\\0' x; echo; echo done-flooding; sleep 30"]})");
  client->request("session.attach", R"({"session":"flood"})");
  client->request("session.write", R"({"session":"flood","data":)" + b64("\n") + "}");
  // The client reads nothing while the session floods its queue.
  auto other = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(other);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto history = data_of(other->request("session.history", R"({"session":"flood"})"));
        // end_offset counts the bytes the session has ever printed, not those retained, so passing
        // 20,000,000 means that the flood is over.
        return history.find("end_offset")->as_unsigned() > 20'000'000;
      },
      60s, 50ms));
  bool lag_line = false;
  bool later_output = false;
  auto until = std::chrono::steady_clock::now() + 30s;
  // Both signs are required and in this order: the notice of the loss, then output again, which
  // shows that the follower is still attached after it.
  while (std::chrono::steady_clock::now() < until && !(lag_line && later_output)) {
    auto line = client->read_line(5s);
    if (!line) break;
    // The notice is compared as a whole line. It has no id, since it answers no request. Output
    // lines before it are left over in the queue and do not count, hence the check of lag_line in
    // the other branch.
    if (*line == R"({"v":1,"ok":false,"error":{"code":"io","message":"output lagged; re-issue session.capture"}})") lag_line = true;
    else if (lag_line && line->find("\"session.output\"") != std::string::npos) later_output = true;
  }
  EXPECT_TRUE(lag_line);
  EXPECT_TRUE(later_output);
}

}  // namespace sessions_test
}  // namespace
}  // namespace jux::testing

namespace jux::testing {
namespace {
namespace sessions_test {

// A single session is taken through history, resize, capture, rename and detach. Later steps build
// on earlier ones: the size printed by the program is the resized one, and the last requests use
// the new name.
TEST(TolvSessions, ResizesCapturesAndReportsHistory) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  // 100,000 bytes are more than the 65,536 that the history keeps, so the start must have been cut
  // off. The two reads hold the program back until the test has attached and, later, until it has
  // resized.
  std::string id = create(*client, R"({"name":"hist","rows":10,"cols":40,"command":["sh","-c","read go; head -c 100000 /dev/zero | tr '\\0' y; printf '\\nend\\n'; read again; stty size; sleep 30"]})");
  client->request("session.attach", R"({"session":"hist"})");
  client->request("session.write", R"({"session":"hist","data":)" + b64("\n") + "}");
  follow_until(*client, "end\r\n");

  auto history = data_of(client->request("session.history", R"({"session":"hist"})"));
  std::uint64_t end = history.find("end_offset")->as_unsigned();
  std::string retained = tolv_records::base64_decode(history.find("data")->as_string()).value();
  EXPECT_GE(end, 100'000u);
  // Offsets count from the session's first byte. If the end were 100,010 and 65,536 bytes were
  // kept, the start would be 34,474.
  EXPECT_EQ(history.find("start_offset")->as_unsigned(), end - retained.size());
  EXPECT_TRUE(history.find("truncated")->as_bool());
  EXPECT_EQ(history.find("limit_bytes")->as_unsigned(), 65'536u);
  EXPECT_EQ(history.find("retention")->as_string(), "active_session_lifetime");

  auto resized = data_of(client->request("session.resize", R"({"session":"hist","rows":12,"cols":50})"));
  EXPECT_EQ(halvo::json::write(resized).value(), R"({"cols":50,"rows":12})");
  bool resize_event = false;
  // Output events still queued come before the resize event, so up to 50 events are looked through
  // for the one with the new size.
  for (int i = 0; i < 50 && !resize_event; ++i) {
    auto event = client->next_event(1s);
    if (event && event->find("event")->as_string() == "session.resize")
      resize_event = event->find("rows")->as_unsigned() == 12 && event->find("cols")->as_unsigned() == 50;
  }
  EXPECT_TRUE(resize_event);
  // The reply and the event tell what the daemon says; the program's own stty size, run after this
  // newline, tells what the terminal really is.
  client->request("session.write", R"({"session":"hist","data":)" + b64("\n") + "}");
  EXPECT_NE(follow_until(*client, "12 50\r\n").output.find("12 50\r\n"), std::string::npos);

  auto capture = data_of(client->request("session.capture", R"({"session":"hist"})"));
  std::vector<std::string> keys;
  for (const auto& member : capture.as_object()) keys.push_back(member.key);
  // Comparing the complete list fixes both the members and their order, so a member added to a
  // capture fails here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"alternate_screen", "cells", "cols", "cursor", "rows", "seq"}));
  EXPECT_EQ(capture.find("rows")->as_unsigned(), 12u);

  EXPECT_EQ(halvo::json::write(data_of(client->request("session.rename", R"({"session":"hist","name":"renamed"})"))).value(),
            R"({"name":"renamed","renamed":true})");
  EXPECT_EQ(data_of(client->request("session.get", R"({"session":")" + id + R"("})")).find("name")->as_string(), "renamed");
  EXPECT_EQ(halvo::json::write(data_of(client->request("session.detach", R"({"session":"renamed"})"))).value(),
            R"({"detached":true})");
  // A sequence 1000 ahead of the session's own is no error: nothing newer than it exists, so the
  // answer is "unchanged".
  auto unchanged = data_of(client->request("session.viewport", R"({"session":"renamed","if_changed":true,"after_seq":)" +
                                                                  std::to_string(capture.find("seq")->as_unsigned() + 1000) + "}"));
  EXPECT_TRUE(unchanged.find("unchanged")->as_bool());
}

}  // namespace sessions_test
}  // namespace
}  // namespace jux::testing

namespace jux::testing {
namespace {
namespace sessions_test {

// A readable shell that has reported READY, with this client's input lease.
struct ReadyShell {
  std::string id;
  // Good only on the connection that selected the input, so the helpers below must be called with
  // the same client that ready_shell was given.
  std::string lease;
};

// The order matters: the shell is created, has to report READY, and only then is the input
// selected. The strings go into the request as they are, so the shell and directory must not
// contain characters that JSON escapes.
ReadyShell ready_shell(TolvClient& client, const std::string& shell, const std::string& cwd) {
  ReadyShell ready;
  ready.id = create(client, R"({"name":"rs","readable_shell":true,"command":[")" + shell + R"("],"cwd":")" + cwd + R"("})");
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        auto capture = data_of(client.request("session.viewport", R"({"session":")" + ready.id + R"("})"));
        return capture.find("command")->find("ready")->as_bool();
      },
      20s, 20ms));
  ready.lease = data_of(client.request("session.select_input", R"({"session":")" + ready.id + R"("})")).find("token")->as_string();
  return ready;
}

// Gives back the command's id, which wait_completed needs to tell this command from the others of
// the same shell. The text goes through quoted, so it may contain quotation marks; a refusal is
// recorded and gives an empty id.
std::string submit(TolvClient& client, const ReadyShell& shell, const std::string& text) {
  auto reply = client.request("session.submit", R"({"session":")" + shell.id + R"(","lease":")" + shell.lease +
                                                    R"(","text":)" + quoted(text) + "}");
  EXPECT_EQ(error_message(reply), "") << text;
  const Value* id = data_of(reply).find("id");
  return id ? id->as_string() : "";
}

// Returns the error message and leaves the judgement to the caller: an empty string means that the
// bytes were accepted.
std::string raw_input(TolvClient& client, const ReadyShell& shell, const std::string& bytes) {
  return error_message(client.request(
      "session.input", R"({"session":")" + shell.id + R"(","lease":")" + shell.lease + R"(","data":)" + b64(bytes) + "}"));
}

// Waits until the command with this id has completed; its snapshot (null at the deadline).
Value wait_completed(TolvClient& client, const std::string& session, const std::string& command_id) {
  Value command;
  bool done = halvo::testing::wait_for(
      [&] {
        auto capture = data_of(client.request("session.viewport", R"({"session":")" + session + R"("})"));
        const Value* c = capture.find("command");
        // Until the wanted command is the one shown, an earlier one may stand there already
        // completed. Comparing the id keeps its result from being taken for this one's.
        if (!c || c->is_null() || !c->find("id")->is_string() || c->find("id")->as_string() != command_id) return false;
        command = *c;
        return c->find("phase")->as_string() == "completed";
      },
      20s, 20ms);
  // At the deadline the snapshot may be of the right command but still unfinished; it is dropped,
  // so a value that is not null means completed.
  return done ? command : Value();
}

std::string transcript(TolvClient& client, const std::string& session) {
  return data_of(client.request("session.scroll", R"({"session":")" + session + R"(","prefer_readable":true})"))
      .find("text")
      ->as_string();
}

bool has_shell(const std::string& shell) { return ::access(("/usr/bin/" + shell).c_str(), X_OK) == 0; }

// The second parameter chooses when the next command is submitted: true while the first still
// runs, false after it has ended.
class TolvShellTypeAhead : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

// Keys typed while a command runs, and never submitted, are not part of the next command,
// whether it starts from an idle shell or from the queue.
TEST_P(TolvShellTypeAhead, DiscardsWhatTheShellHasNotRead) {
  auto [shell, queued] = GetParam();
  if (!has_shell(shell)) GTEST_SKIP() << shell << " is not installed";
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  auto rs = ready_shell(*client, shell, dir.path());
  std::string go = dir / "go";
  // The command runs until the file "go" exists, so the test decides when it ends and the keys are
  // sure to be typed while it runs.
  std::string first = submit(*client, rs, "echo A; while [ ! -e " + go + " ]; do sleep 0.02; done");
  std::string second;
  if (queued) second = submit(*client, rs, "echo B-$((40+2))");
  // Typing has to wait for the running phase, because at the prompt raw input is refused.
  wait_command(*client, rs.id, "running");
  // Typed apart, so that the terminal's echo of the keys never reads as their output.
  EXPECT_EQ(raw_input(*client, rs, "echo TYP''ED"), "");
  // Creating the file is all that is wanted; the temporary owner closes the descriptor at the end
  // of the statement. This must come after the typing, or the first command could end before the
  // keys reach the terminal.
  halvo::UniqueFd(::open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!queued) {
    ASSERT_FALSE(wait_completed(*client, rs.id, first).is_null());
    second = submit(*client, rs, "echo B-$((40+2))");
  }
  auto done = wait_completed(*client, rs.id, second);
  ASSERT_FALSE(done.is_null()) << transcript(*client, rs.id);
  EXPECT_EQ(done.find("exit_code")->as_unsigned(), 0u);
  std::string text = transcript(*client, rs.id);
  EXPECT_NE(text.find("B-42"), std::string::npos) << text;
  // No line end was typed, so leftover keys would join the next command as echo TYP''EDecho
  // B-$((40+2)) and print "TYPEDecho B-42". That contains B-42 as well, so this check is the one
  // that tells the cases apart.
  EXPECT_EQ(text.find("TYPED"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(TolvShells, TolvShellTypeAhead,
                         ::testing::Combine(::testing::Values("bash", "zsh"), ::testing::Bool()));

class TolvShellEcho : public ::testing::TestWithParam<std::string> {};

// A command gets the terminal with echo, as in any terminal: the answer to a prompt shows as it
// is typed, and an `stty -echo` of the user's lasts into the next command until `stty echo`.
TEST_P(TolvShellEcho, ShowsWhatAPromptReads) {
  std::string shell = GetParam();
  if (!has_shell(shell)) GTEST_SKIP() << shell << " is not installed";
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  auto rs = ready_shell(*client, shell, dir.path());
  struct Case {
    std::string before;  // a command run first, if any
    bool echoed;
  };
  // The cases share one shell and build on each other, so their order matters. The first shows the
  // starting state; "true" after "stty -echo" shows that the setting outlives a further command,
  // and the last case brings the echo back.
  const Case cases[] = {
      {"", true},
      {"stty -echo", false},
      {"true", false},
      {"stty echo", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own answer, bob0 to bob3, because the history searched below still holds
    // what the earlier cases printed.
    const std::string answer = fmt::format("bob{}", n++);
    SCOPED_TRACE(answer + " after '" + c.before + "'");
    if (!c.before.empty()) { ASSERT_FALSE(wait_completed(*client, rs.id, submit(*client, rs, c.before)).is_null()); }
    std::string id = submit(*client, rs, "IFS= read -r x; echo \"got-$x\"");
    wait_command(*client, rs.id, "running");
    ASSERT_EQ(raw_input(*client, rs, answer + "\n"), "");
    ASSERT_FALSE(wait_completed(*client, rs.id, id).is_null()) << transcript(*client, rs.id);
    auto history = data_of(client->request("session.history", R"({"session":")" + rs.id + R"("})"));
    std::string bytes = tolv_records::base64_decode(history.find("data")->as_string()).value_or("");
    EXPECT_NE(bytes.find("got-" + answer), std::string::npos) << bytes;
    // With echo the typed answer and its line end stand directly before the output, as in
    // "bob0\r\ngot-bob0". Without it "got-bob1" is there but no typed line before it. The search
    // must agree with the case in both directions.
    EXPECT_EQ(bytes.find(answer + "\r\ngot-" + answer) != std::string::npos, c.echoed) << bytes;
  }
}

INSTANTIATE_TEST_SUITE_P(TolvShells, TolvShellEcho, ::testing::Values("bash", "zsh"));

class TolvShellFailure : public ::testing::TestWithParam<std::string> {};

// A frame the daemon refuses ends the structured commands, not the terminal: keys still reach
// the shell, and submissions name what went wrong.
TEST_P(TolvShellFailure, GoesOnAsAPlainTerminalAfterARefusedFrame) {
  std::string shell = GetParam();
  if (!has_shell(shell)) GTEST_SKIP() << shell << " is not installed";
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  auto rs = ready_shell(*client, shell, dir.path());
  // The command prints an end frame of its own with a status that no command can have.
  submit(*client, rs, "__halvo_finish 300");
  // The error appears in the command's state once the daemon has read the frame. Until then a
  // submission might still be accepted, so the test waits for it before going on.
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto capture = data_of(client->request("session.viewport", R"({"session":")" + rs.id + R"("})"));
        const Value* error = capture.find("command")->find("error");
        return error && error->is_string();
      },
      20s, 20ms));
  auto refused = client->request("session.submit", R"({"session":")" + rs.id + R"(","lease":")" + rs.lease +
                                                       R"(","text":"true"})");
  EXPECT_EQ(error_message(refused), "invalid exit status or cwd in shell END frame");
  // Typing at the prompt was refused while structured commands worked; the same request now has to
  // be accepted. As the shell computes 6*7, "plain-42" shows that it ran the line and did not
  // merely echo it.
  ASSERT_EQ(raw_input(*client, rs, "echo plain-$((6*7))\n"), "");
  bool shown = halvo::testing::wait_for(
      [&] {
        auto history = data_of(client->request("session.history", R"({"session":")" + rs.id + R"("})"));
        return tolv_records::base64_decode(history.find("data")->as_string()).value_or("").find("plain-42") !=
               std::string::npos;
      },
      20s, 20ms);
  EXPECT_TRUE(shown);
}

INSTANTIATE_TEST_SUITE_P(TolvShells, TolvShellFailure, ::testing::Values("bash", "zsh"));

class TolvShellTranscript : public ::testing::TestWithParam<std::string> {};

// Output without a final line feed reads as itself, without blanks padded to the margin.
TEST_P(TolvShellTranscript, KeepsNoTrailingBlanks) {
  std::string shell = GetParam();
  if (!has_shell(shell)) GTEST_SKIP() << shell << " is not installed";
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  auto rs = ready_shell(*client, shell, dir.path());
  // Without a line feed the cursor is left behind "abc", which is where anything printed before
  // the next prompt would land.
  ASSERT_FALSE(wait_completed(*client, rs.id, submit(*client, rs, "printf abc")).is_null());
  // What the shell prints before its next prompt lands on the turn's screen: once the shell
  // waits in read(2) on its terminal again it has printed all of it, and the daemon shows it
  // within moments.
  auto pid = data_of(client->request("session.get", R"({"session":")" + rs.id + R"("})")).find("process_id")->as_unsigned();
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        std::string call;
        std::getline(in, call);
        // The line starts with the call's number and its first argument. On x86-64 number 0 is
        // read, and 0x0 is descriptor 0, the shell's standard input.
        return call.starts_with("0 0x0 ");
      },
      20s, 10ms));
  // True while the output is missing or has a blank behind it. "\nabc" is four characters long, so
  // at + 4 is the position right after the c, and text that ends there is not padded.
  auto padded = [&] {
    std::string text = transcript(*client, rs.id);
    auto at = text.find("\nabc");  // the output, not the command line above it
    return at == std::string::npos || (at + 4 < text.size() && text[at + 4] == ' ');
  };
  // The wait is expected to fail: it looks every 20 ms for two seconds, and one sight of padding
  // ends the test badly. A single look could miss blanks that arrive a little later.
  EXPECT_FALSE(halvo::testing::wait_for(padded, 2s, 20ms)) << "[" << transcript(*client, rs.id) << "]";
}

INSTANTIATE_TEST_SUITE_P(TolvShells, TolvShellTranscript, ::testing::Values("bash", "zsh"));

}  // namespace sessions_test
}  // namespace
}  // namespace jux::testing

namespace jux::testing {
namespace {
namespace sessions_test {

// Gone, or a zombie that only its new parent can reap.
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. Of the errors, ESRCH alone
  // means that it is gone; one such as EPERM means that it is there but not ours.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name may itself contain a parenthesis, so the last one is taken. In "123 (yes) Z
  // 1" it stands at index 8 and the state two further on, at 10.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

pid_t stray_of(TolvClient& client, const std::string& session) {
  // The typed line may be echoed first: the process id is the one followed by a line end.
  static const std::regex printed("stray=([0-9]+)\r\n");
  std::string output;
  std::smatch match;
  auto until = std::chrono::steady_clock::now() + 20s;
  // The search comes before the look at the clock, so the last event received is still examined.
  // The match points into output, which is added to only after a search has failed, so it stays
  // valid after the loop.
  while (!std::regex_search(output, match, printed) && std::chrono::steady_clock::now() < until) {
    auto event = client.next_event(1s);
    if (event && event->find("event")->as_string() == "session.output")
      output += tolv_records::base64_decode(event->find("data")->as_string()).value_or("");
  }
  EXPECT_FALSE(match.empty()) << session << ": " << output;
  // Failure gives -1, and callers must stop on it before using the number: kill with -1 addresses
  // every process that the caller may signal.
  return match.empty() ? -1 : static_cast<pid_t>(std::stol(match[1].str()));
}

// True only for a session that is known and still running; one that has ended but is still listed
// gives false.
bool still_listed(TolvClient& client, const std::string& id) {
  auto reply = data_of(client.request("session.get", R"({"session":")" + id + R"("})"));
  const Value* status = reply.find("status");
  return status && status->as_string() == "Running";
}

// A background process that ignores the hang-up, in the shell's own process group or in one
// of its own (job control), ends with its session, and the session's thread and terminal go.
TEST(TolvSessions, KillEndsEveryProcessOfTheSession) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  // This session is not touched by the kills, so it shows that they reach no further than the
  // session they name.
  std::string bystander = create(*client, R"({"name":"bystander","command":["sleep","600"]})");
  ASSERT_TRUE(answers_ping(daemon.socket_path()));
  // Taken with the bystander already running, so its terminal and thread are part of the baseline
  // and the sessions killed later are not.
  auto baseline = holdings_of(daemon.pid());

  struct Case {
    std::string name, command, typed;
  };
  // An ignored signal stays ignored in the programs started afterwards, so yes survives a hang-up
  // in both cases. A plain sh leaves it in the shell's own process group, while the interactive
  // bash gives the job another; the kill has to find both.
  const std::vector<Case> cases = {
      {"group", R"(["sh","-c","trap '' HUP; yes > /dev/null & echo stray=$!; wait"])", ""},
      {"job", R"(["bash","--norc","--noprofile","-i"])", "trap '' HUP; yes > /dev/null & echo stray=$!\n"},
  };
  for (const auto& c : cases) {
    std::string id = create(*client, R"({"name":")" + c.name + R"(","command":)" + c.command + "}");
    client->request("session.attach", R"({"session":")" + id + R"(","replay":true})");
    if (!c.typed.empty()) {
      ASSERT_EQ(error_message(client->request("session.write", R"({"session":")" + id + R"(","data":)" + b64(c.typed) + "}")), "");
    }
    pid_t stray = stray_of(*client, id);
    ASSERT_GT(stray, 0);
    EXPECT_EQ(error_message(client->request("session.kill", R"({"session":")" + id + R"("})")), "") << c.name;
    EXPECT_TRUE(halvo::testing::wait_for([&] { return process_gone(stray); }, 20s, 10ms)) << c.name;
    // Cleans up after a failure, so that a program that keeps a processor busy does not outlive
    // the test.
    if (!process_gone(stray)) ::kill(stray, SIGKILL);
    EXPECT_TRUE(returns_to(daemon.pid(), baseline)) << c.name << ": " << holdings_of(daemon.pid()).descriptors << " fds, "
                                                   << holdings_of(daemon.pid()).threads << " threads";
    EXPECT_TRUE(answers_ping(daemon.socket_path()));
    EXPECT_TRUE(still_listed(*client, bystander));
  }

  // Ending the daemon by SIGTERM ends the sessions' processes the same way.
  create(*client, R"({"name":"last","command":["sh","-c","trap '' HUP; yes > /dev/null & echo stray=$!; wait"]})");
  client->request("session.attach", R"({"session":"last","replay":true})");
  pid_t stray = stray_of(*client, "last");
  ASSERT_GT(stray, 0);
  ::kill(daemon.pid(), SIGTERM);
  // Being ended by the signal counts as an orderly end: the daemon exits with 0 and is not killed
  // by SIGTERM.
  EXPECT_EQ(daemon.wait_exit(), 0);
  EXPECT_TRUE(halvo::testing::wait_for([&] { return process_gone(stray); }, 20s, 10ms));
  if (!process_gone(stray)) ::kill(stray, SIGKILL);
}

// Input to a program that does not read waits in a bounded queue; the daemon never waits with
// it, so killing the session and shutting down complete.
TEST(TolvSessions, QueuesInputForAProgramThatDoesNotRead) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  std::string bystander = create(*client, R"({"name":"bystander","command":["sleep","600"]})");
  ASSERT_TRUE(answers_ping(daemon.socket_path()));
  auto baseline = holdings_of(daemon.pid());

  // A raw terminal: in the canonical mode a line of more than 4 KiB without a newline is
  // discarded by the kernel as it comes, at the pace of its own worker, so the queue would fill
  // only on some runs.
  std::string deaf = create(*client, R"({"name":"deaf","command":["sh","-c","stty raw -echo; echo deaf; exec sleep 600"]})");
  client->request("session.attach", R"({"session":"deaf","replay":true})");
  // The word is printed after stty has run, so seeing it means that the terminal is already raw
  // when the first paste is sent.
  follow_until(*client, "deaf");
  auto lease = data_of(client->request("session.select_input", R"({"session":"deaf"})")).find("token")->as_string();
  const std::string paste = R"({"session":"deaf","lease":")" + lease + R"(","data":)" + b64(std::string(16'384, 'q')) + "}";
  std::string refusal;
  int accepted = 0;
  // 200 pastes of 16,384 bytes make 3,276,800, about three times the bound, so the refusal has to
  // come well before the loop ends. The first one stops it.
  for (int i = 0; i < 200 && refusal.empty(); ++i) {
    auto reply = client->request("session.input", paste);
    refusal = error_message(reply);
    if (refusal.empty()) ++accepted;
    else EXPECT_EQ(error_code(reply), "conflict");
  }
  EXPECT_EQ(refusal, "terminal input queue is full: at most 1048576 bytes may wait for the program to read them");
  // 1,048,576 / 16,384 = 64 pastes fill the queue exactly. A few more may fit, because the
  // kernel's own terminal buffer takes some bytes first, so the number is a lower bound.
  EXPECT_GE(accepted, 64);
  EXPECT_TRUE(answers_ping(daemon.socket_path()));
  EXPECT_EQ(error_message(client->request("session.kill", R"({"session":"deaf"})")), "");
  EXPECT_TRUE(returns_to(daemon.pid(), baseline));
  EXPECT_TRUE(still_listed(*client, bystander));

  // A program that reads gets every queued byte, in order.
  std::string out = dir / "out";
  std::string reader = create(*client, R"({"name":"reader","command":["sh","-c","stty raw -echo; echo ready; head -c 200000 > )" + out + R"(; echo finished; sleep 600"]})");
  client->request("session.attach", R"({"session":"reader","replay":true})");
  follow_until(*client, "ready");
  auto reader_lease = data_of(client->request("session.select_input", R"({"session":"reader"})")).find("token")->as_string();
  std::string sent;
  // Twelve pieces are 196,608 bytes, so it takes thirteen, 212,992 in all, which is far below the
  // queue's bound. Each has its own letter, a to m, so pieces swapped or lost would show in the
  // file.
  for (int i = 0; sent.size() < 200'000; ++i) {
    std::string piece(16'384, static_cast<char>('a' + i % 26));
    ASSERT_EQ(error_message(client->request("session.input", R"({"session":"reader","lease":")" + reader_lease +
                                                                 R"(","data":)" + b64(piece) + "}")),
              "");
    sent += piece;
  }
  // The word is printed after head has ended, so the file is complete when it is read below.
  EXPECT_NE(follow_until(*client, "finished").output.find("finished"), std::string::npos);
  std::ifstream written(out, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  // head takes the first 200,000 bytes, so the comparison is with that part of what was sent.
  // Compared inside EXPECT_TRUE, a failure prints the size and not both long strings.
  EXPECT_TRUE(got == sent.substr(0, 200'000)) << got.size();

  // Shutting down completes while input still waits for a program that never reads it.
  create(*client, R"({"name":"deaf-again","command":["sleep","600"]})");
  auto again = data_of(client->request("session.select_input", R"({"session":"deaf-again"})")).find("token")->as_string();
  // Eight pastes are 131,072 bytes, an eighth of the bound: each is accepted, and the input is
  // still waiting when the shutdown is asked for.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(error_message(client->request("session.input", R"({"session":"deaf-again","lease":")" + again +
                                                                 R"(","data":)" + b64(std::string(16'384, 'q')) + "}")),
              "");
  EXPECT_EQ(halvo::json::write(data_of(client->request("daemon.shutdown", R"({"kill_sessions":true})"))).value(),
            R"({"scope":"backend","stopping":true})");
  EXPECT_EQ(daemon.wait_exit(), 0);
}

}  // namespace sessions_test
}  // namespace
}  // namespace jux::testing

namespace jux::testing {
namespace {
namespace sessions_test {

// Settled creations whose sessions have ended hold no terminal and no slot: more rounds than
// the bound of open records all succeed, and the daemon holds what it held before.
TEST(TolvSessions, SettledCreationsLetGoOfTheirSessions) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  std::string bystander = create(*client, R"({"name":"bystander","command":["sleep","600"]})");
  ASSERT_TRUE(answers_ping(daemon.socket_path()));
  auto baseline = holdings_of(daemon.pid());

  // Committed and killed, or aborted, in turn: 4,200 rounds pass the 4,096 open records.
  for (int round = 0; round < 4'200; ++round) {
    std::string creation = "c" + std::to_string(round);
    // ASSERT is used in this loop, so the first round that fails stops the test and names its
    // number, which tells whether a limit was reached and which.
    auto created = client->request("session.create", R"({"name":"round","creation_id":")" + creation + R"(","command":["sleep","60"]})");
    ASSERT_EQ(error_message(created), "") << round;
    std::string id = data_of(created).find("id")->as_string();
    std::string settle = R"({"creation_id":")" + creation + R"(","session":")" + id + R"("})";
    // Even rounds commit and then have to kill the session themselves; in odd rounds the abort
    // ends it. Both ways of settling are thus tried 2,100 times.
    if (round % 2 == 0) {
      ASSERT_EQ(error_message(client->request("session.creation.commit", settle)), "") << round;
      ASSERT_EQ(error_message(client->request("session.kill", R"({"session":")" + id + R"("})")), "") << round;
    } else {
      ASSERT_EQ(error_message(client->request("session.creation.abort", settle)), "") << round;
    }
  }
  // A terminal or thread kept by each settled creation would add up to thousands here, so the
  // comparison with the baseline shows even a small loss per round.
  EXPECT_TRUE(returns_to(daemon.pid(), baseline))
      << holdings_of(daemon.pid()).descriptors << " fds, " << holdings_of(daemon.pid()).threads << " threads (baseline "
      << baseline.descriptors << " fds, " << baseline.threads << " threads)";
  EXPECT_TRUE(answers_ping(daemon.socket_path()));
  EXPECT_TRUE(still_listed(*client, bystander));
  // Recent settlements still answer for themselves.
  EXPECT_EQ(data_of(client->request("session.creation.inspect", R"({"creation_id":"c4199"})")).find("status")->as_string(),
            "aborted");
  // Round 4198 was even and so committed. Its session has been killed, but its id still counts as
  // used and cannot start another program.
  EXPECT_EQ(error_message(client->request("session.create", R"({"name":"again","creation_id":"c4198","command":["true"]})")),
            "creation already consumed or capacity reached");
}

}  // namespace sessions_test
}  // namespace
}  // namespace jux::testing
