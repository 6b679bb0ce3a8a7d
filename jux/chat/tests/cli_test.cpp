// `tolv-daemon chat` against a scripted loopback model, with its terminal in the program's
// own Hub running a real bash.

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "jux/test_support/tolv_fixture.h"
#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace {
namespace cli_test {

using halvo::json::Value;
using halvo::testing::ChatServer;
using namespace std::chrono_literals;

std::string block(const std::string& command) { return "Running it.\n```terminal\n$ " + command + "\n```"; }

// A stub model: the first call of a turn proposes `command`; a call that carries a command
// result (or a rejection) answers with a closing line.
void serve_model(ChatServer& server, std::string command) {
  server.route("POST", "/v1/chat/completions", [command](const halvo::testing::ServerRequest& request) {
    auto body = halvo::json::parse(request.body);
    std::string last;
    if (body)
      if (const Value* messages = body->find("messages"); messages && messages->is_array() && !messages->as_array().empty())
        if (const Value* content = messages->as_array().back().find("content"); content && content->is_string())
          last = content->as_string();
    if (last.starts_with(":Command result from this machine"))
      return ChatServer::sse({ChatServer::delta_event("All done."),
                              ChatServer::event(R"({"choices":[],"usage":{"total_tokens":7}})"), ChatServer::done_event()});
    std::string reply = block(command);
    return ChatServer::sse({ChatServer::delta_event(reply.substr(0, 5)), ChatServer::delta_event(reply.substr(5)),
                            ChatServer::done_event()});
  });
}

class ChatProgram {
 public:
  // `socket`: the daemon backend at that socket; none: the embedded backend.
  ChatProgram(const std::string& state, const std::string& base_url, std::vector<std::string> args,
              std::optional<std::string> socket = std::nullopt, std::vector<std::string> extra_env = {}) {
    halvo::ChildSpec child_spec;
    child_spec.program = halvo::testing::built_program("tolv-daemon");
    child_spec.search_path = false;
    child_spec.args = {"chat", socket ? "--connect" : "--embedded"};
    child_spec.args.insert(child_spec.args.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (!entry.starts_with("HALVO_CHAT_") && !entry.starts_with("XDG_STATE_HOME=") && !entry.starts_with("TOLV_SOCKET=") &&
          !entry.starts_with("HOME="))
        env.emplace_back(entry);
    }
    // The shell reads its home's start-up files: a home of the test's own keeps the machine's
    // (which may take seconds) out of every turn.
    env.push_back("HOME=" + state);
    if (socket) env.push_back("TOLV_SOCKET=" + *socket);
    env.push_back("XDG_STATE_HOME=" + state);
    env.push_back("HALVO_CHAT_BASE_URL=" + base_url + "/v1/");
    env.push_back("HALVO_CHAT_API_KEY=test-key");
    env.push_back("HALVO_CHAT_MODEL=stub-model");
    for (const auto& extra : extra_env) {
      std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name); });
      env.push_back(extra);
    }
    child_spec.environment = env;
    child_spec.stdin_spec = halvo::StdioPipe{};
    child_spec.stdout_spec = halvo::StdioPipe{};
    child_spec.stderr_spec = halvo::StdioNull{};
    auto child = halvo::spawn_child(child_spec);
    EXPECT_TRUE(child) << child.error().message;
    child_ = std::move(*child);
    reader_ = std::thread([this] { read_events(); });
  }
  ~ChatProgram() {
    close_input();
    auto ended = halvo::wait_child(child_.pid, 20s);
    if (!ended || !*ended) {
      ::kill(child_.pid, SIGKILL);
      (void)halvo::wait_child(child_.pid, 5s);
    }
    reader_.join();
  }

  void send(const std::string& frame) {
    std::string line = frame + "\n";
    ASSERT_EQ(::write(child_.stdin_fd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void close_input() { child_.stdin_fd.reset(); }

  std::vector<Value> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits for an event of the kind; returns all events so far.
  std::vector<Value> wait_event(const std::string& kind, std::size_t count = 1, std::chrono::milliseconds deadline = 30s) {
    halvo::testing::wait_for([&] { return this->count(kind) >= count; }, deadline);
    EXPECT_GE(count_of(kind), count) << "waiting for " << kind << " in " << dump();
    return events();
  }
  std::size_t count_of(const std::string& kind) { return count(kind); }
  std::string dump() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int exit_status() {
    auto ended = halvo::wait_child(child_.pid, 20s);
    if (!ended || !*ended || !(*ended)->exit_code) return -1;
    return *(*ended)->exit_code;
  }

 private:
  std::size_t count(const std::string& kind) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_)
      if (const Value* k = e.find("event"); k && k->is_string() && k->as_string() == kind) ++n;
    return n;
  }
  void read_events() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      ssize_t got = ::read(child_.stdout_fd.get(), chunk, sizeof chunk);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
      std::size_t end;
      while ((end = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        lines_ += line + "\n";
        if (auto value = halvo::json::parse(line)) events_.push_back(std::move(*value));
      }
    }
  }

  halvo::Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<Value> events_;
  std::string lines_;
};

std::vector<std::string> kinds(const std::vector<Value>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.find("event")->as_string());
  return out;
}

std::string text_of(const Value& event, std::string_view key) {
  const Value* v = event.find(key);
  return v && v->is_string() ? v->as_string() : "";
}

Value last_of(const std::vector<Value>& events, const std::string& kind) {
  for (auto e = events.rbegin(); e != events.rend(); ++e)
    if (e->find("event")->as_string() == kind) return *e;
  return Value();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ChatCommand, RunsAProposedCommandJournalsTheTurnAndResumes) {
  halvo::testing::TempDir state;
  ChatServer server;
  serve_model(server, "echo hi");
  std::string conversation;
  {
    ChatProgram chat(state.path(), server.base_url(), {});
    chat.send(R"({"v":1,"op":"hello"})");
    chat.send(R"({"v":1,"op":"message","id":"m1","text":"say hi"})");
    auto events = chat.wait_event("done");
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"ready", "delta", "delta", "command", "terminal", "delta", "done"}))
        << chat.dump();
    conversation = text_of(events[0], "conversation");
    EXPECT_EQ(text_of(events[0], "model"), "stub-model");
    EXPECT_EQ(text_of(events[3], "command"), "echo hi");
    EXPECT_TRUE(events[3].find("auto")->as_bool());
    EXPECT_EQ(text_of(events[4], "stdout"), "hi");
    EXPECT_EQ(events[4].find("exit_code")->as_unsigned(), 0u);
    EXPECT_EQ(*events[6].find("usage"), Value::object({{"total_tokens", std::uint64_t{7}}}));
    chat.close_input();
    EXPECT_EQ(chat.exit_status(), 0);
  }
  auto first = halvo::json::parse(server.requests().front().body);
  ASSERT_TRUE(first);
  EXPECT_EQ(server.requests().front().path, "/v1/chat/completions");
  EXPECT_EQ(server.requests().front().header("authorization"), "Bearer test-key");
  EXPECT_EQ(first->find("max_tokens")->as_unsigned(), 2048u);
  EXPECT_EQ(first->find("messages")->as_array().front().find("role")->as_string(), "system");

  std::string journal = read_file(state.path() + "/tolv/chat/" + conversation + ".jsonl");
  EXPECT_NE(journal.find(R"({"role":"user","content":"say hi"})"), std::string::npos) << journal;
  EXPECT_NE(journal.find(R"({"role":"tool","content":"$ echo hi\nhi\n[exit 0 in )"), std::string::npos) << journal;
  EXPECT_NE(journal.find(R"({"role":"assistant","content":"All done."})"), std::string::npos) << journal;

  // The same session name continues the same conversation with its history.
  ChatProgram again(state.path(), server.base_url(), {});
  again.send(R"({"v":1,"op":"hello"})");
  auto ready = again.wait_event("ready");
  EXPECT_EQ(text_of(ready[0], "conversation"), conversation);
  again.send(R"({"v":1,"op":"message","text":"once more"})");
  again.wait_event("done");
  auto resumed = halvo::json::parse(server.requests().back().body);
  ASSERT_TRUE(resumed);
  EXPECT_NE(halvo::json::write(*resumed->find("messages"))->find("say hi"), std::string::npos);
}

TEST(ChatCommand, LargeOutputKeepsItsNewestPart) {
  halvo::testing::TempDir state;
  ChatServer server;
  serve_model(server, "head -c 100000 /dev/zero | tr '\\0' a; echo; echo END");
  ChatProgram chat(state.path(), server.base_url(), {});
  chat.send(R"({"op":"hello"})");
  chat.send(R"({"op":"message","text":"flood"})");
  auto events = chat.wait_event("terminal");
  Value terminal = last_of(events, "terminal");
  std::string out = text_of(terminal, "stdout");
  EXPECT_TRUE(terminal.find("truncated")->as_bool());
  EXPECT_GE(out.size(), 32'000u);
  EXPECT_LE(out.size(), 65'536u);
  EXPECT_TRUE(out.ends_with("END")) << out.substr(out.size() > 40 ? out.size() - 40 : 0);
}

TEST(ChatCommand, AskModeWaitsForApprovalOrRejection) {
  halvo::testing::TempDir state;
  ChatServer server;
  serve_model(server, "echo approved");
  ChatProgram chat(state.path(), server.base_url(), {"--consent", "ask", "--session", "ask"});
  chat.send(R"({"op":"hello"})");
  chat.send(R"({"op":"message","text":"go"})");
  auto events = chat.wait_event("propose");
  EXPECT_EQ(text_of(events.back(), "reason"), "this host requires confirmation before running commands");
  chat.send(R"({"op":"approve"})");
  events = chat.wait_event("done");
  EXPECT_EQ(chat.count_of("command"), 0u);
  ASSERT_EQ(chat.count_of("terminal"), 1u);

  chat.send(R"({"op":"message","text":"again"})");
  chat.wait_event("propose", 2);
  chat.send(R"({"op":"reject"})");
  chat.wait_event("done", 2);
  EXPECT_EQ(chat.count_of("terminal"), 1u);
  auto last = halvo::json::parse(server.requests().back().body);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->find("messages")->as_array().back().find("content")->as_string(),
            ":Command result from this machine (not typed by the user):\n$ echo approved\n[user rejected]");
}

TEST(ChatCommand, EndOfInputAnswersAProposalWithInterrupted) {
  halvo::testing::TempDir state;
  ChatServer server;
  serve_model(server, "echo never");
  ChatProgram chat(state.path(), server.base_url(), {"--consent", "ask"});
  chat.send(R"({"op":"hello"})");
  chat.send(R"({"op":"message","text":"go"})");
  chat.wait_event("propose", 1, 10s);
  chat.close_input();
  auto events = chat.wait_event("error", 1, 10s);
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"ready", "delta", "delta", "propose", "error"}));
  EXPECT_EQ(text_of(events.back(), "message"), "interrupted");
  EXPECT_EQ(chat.exit_status(), 0);
}

TEST(ChatCommand, EndOfInputDuringAModelCallStopsTheCall) {
  halvo::testing::TempDir state;
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [](const halvo::testing::ServerRequest&) {
    auto stalled = ChatServer::sse({ChatServer::delta_event("thinking")});
    stalled.ending = halvo::testing::ScriptedResponse::Ending::stall;
    return stalled;
  });
  ChatProgram chat(state.path(), server.base_url(), {});
  chat.send(R"({"op":"hello"})");
  chat.send(R"({"op":"message","text":"go"})");
  chat.wait_event("delta", 1, 10s);
  chat.close_input();
  auto events = chat.wait_event("error", 1, 10s);
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"ready", "delta", "error"}));
  EXPECT_EQ(text_of(events.back(), "message"), "interrupted");
  EXPECT_EQ(chat.exit_status(), 0);
  halvo::testing::wait_for([&] { return server.client_left(); }, 10s);
  EXPECT_TRUE(server.client_left());
  server.release_stalls();
}

TEST(ChatCommand, DestructiveCommandsAreProposedEvenInAutoMode) {
  halvo::testing::TempDir state;
  ChatServer server;
  serve_model(server, "echo reboot later");
  ChatProgram chat(state.path(), server.base_url(), {"--consent", "auto"});
  chat.send(R"({"op":"hello"})");
  chat.send(R"({"op":"message","text":"go"})");
  auto events = chat.wait_event("propose");
  EXPECT_EQ(text_of(events.back(), "reason"), "power management is blocked");
  EXPECT_EQ(chat.count_of("command"), 0u);
  chat.send(R"({"op":"reject"})");
  chat.wait_event("done");
  EXPECT_EQ(chat.count_of("terminal"), 0u);
}

// Spellings the literal table row misses are still proposed, and the directory survives.
TEST(ChatCommand, DeletionsInAnySpellingAreProposedAndNothingIsDeleted) {
  halvo::testing::TempDir victim;
  std::filesystem::create_directories(victim / "keep");
  std::string dir = victim.path();
  for (std::string command : {"rm -fr -- '" + dir + "'", "find " + dir + " -delete"}) {
    halvo::testing::TempDir state;
    ChatServer server;
    serve_model(server, command);
    ChatProgram chat(state.path(), server.base_url(), {"--consent", "auto"});
    chat.send(R"({"op":"hello"})");
    chat.send(R"({"op":"message","text":"go"})");
    auto events = chat.wait_event("propose");
    EXPECT_EQ(text_of(events.back(), "reason"), "recursive force delete at root is blocked") << command;
    chat.send(R"({"op":"reject"})");
    chat.wait_event("done");
    EXPECT_EQ(chat.count_of("command"), 0u) << command;
    EXPECT_TRUE(std::filesystem::exists(victim / "keep")) << command;
  }
}

TEST(ChatCommand, InterruptStopsARunningCommand) {
  halvo::testing::TempDir state;
  ChatServer server;
  serve_model(server, "sleep 100");
  ChatProgram chat(state.path(), server.base_url(), {});
  chat.send(R"({"op":"hello"})");
  chat.send(R"({"op":"message","text":"wait"})");
  chat.wait_event("command");
  std::this_thread::sleep_for(300ms);  // the command is typed into the shell
  auto started = std::chrono::steady_clock::now();
  chat.send(R"({"op":"interrupt"})");
  auto events = chat.wait_event("error", 1, 15s);
  EXPECT_EQ(text_of(events.back(), "message"), "interrupted") << chat.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // Ctrl-C ends the sleep at once: the command completes with the shell's status, and the
  // turn ends instead of asking the model again.
  ASSERT_EQ(chat.count_of("terminal"), 1u) << chat.dump();
  EXPECT_EQ(last_of(events, "terminal").find("exit_code")->as_unsigned(), 130u);
  EXPECT_EQ(chat.count_of("done"), 0u);
  EXPECT_EQ(server.request_count(), 1u);
  // The shell is still there for the next command.
  serve_model(server, "echo after");
  chat.send(R"({"op":"message","text":"next"})");
  events = chat.wait_event("terminal", 2);
  EXPECT_EQ(text_of(last_of(events, "terminal"), "stdout"), "after") << chat.dump();
}

TEST(ChatCommand, RefusedModelCallsAndFrameErrors) {
  halvo::testing::TempDir state;
  ChatServer server;
  std::string body(2'000, 'x');
  server.route("POST", "/v1/chat/completions", [body](const auto&) { return ChatServer::json(429, body); });
  ChatProgram chat(state.path(), server.base_url(), {});
  chat.send(R"({"op":"message","text":"early"})");
  chat.send(R"({"op":"close"})");
  chat.send(R"({"v":2,"op":"hello"})");
  chat.send("   ");
  chat.send("not json");
  chat.send(R"({"op":"hello"})");
  chat.send(R"({"op":"message","text":"hi"})");
  auto events = chat.wait_event("error", 5);
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"error", "error", "error", "error", "ready", "error"})) << chat.dump();
  EXPECT_EQ(text_of(events[0], "message"), "send hello first");
  EXPECT_EQ(text_of(events[1], "message"), "send hello first");
  EXPECT_EQ(text_of(events[2], "message"), "unsupported protocol version 2");
  EXPECT_TRUE(text_of(events[3], "message").starts_with("invalid frame: "));
  EXPECT_EQ(text_of(events[5], "message"), "model refused HTTP 429: " + std::string(400, 'x'));
  chat.send(R"({"op":"close"})");
  EXPECT_EQ(chat.exit_status(), 0);
}

TEST(ChatCommand, EachStreamLineIsTakenByItselfUpToTheEndOfTheBody) {
  halvo::testing::TempDir state;
  ChatServer server;
  // Data lines with no blank line between them, and a last one the body ends without a line feed.
  server.route("POST", "/v1/chat/completions", [](const auto&) {
    return ChatServer::sse({"event: chunk\n: a comment\n", R"(data: {"choices":[{"delta":{"content":"Hel"}}]})" "\n",
                            R"(data: {"choices":[{"delta":{}}]})" "\n" R"(data: {"choices":[{"delta":{"content":"lo"}}]})" "\n",
                            R"(data: {"choices":[],"usage":{"total_tokens":3}})" "\n",
                            R"(data: {"choices":[{"delta":{"content":" there"}}]})"});
  });
  ChatProgram chat(state.path(), server.base_url(), {});
  chat.send(R"({"op":"hello"})");
  chat.send(R"({"op":"message","text":"hi"})");
  auto events = chat.wait_event("done");
  std::string text;
  for (const auto& e : events)
    if (text_of(e, "event") == "delta") text += text_of(e, "text");
  EXPECT_EQ(text, "Hello there") << chat.dump();
  EXPECT_EQ(*last_of(events, "done").find("usage"), Value::object({{"total_tokens", std::uint64_t{3}}}));
}

// The daemon's sessions named like the chat's, with their status.
std::vector<std::pair<std::string, std::string>> daemon_sessions(const std::string& socket, const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  auto client = jux::testing::TolvClient::connect(socket);
  if (!client) return out;
  auto reply = client->request("session.list");
  const Value* sessions = jux::testing::data_of(reply).find("sessions");
  if (!sessions || !sessions->is_array()) return out;
  for (const auto& entry : sessions->as_array()) {
    std::string name = text_of(entry, "name");
    if (name.starts_with(prefix)) out.emplace_back(name, text_of(entry, "status"));
  }
  return out;
}

TEST(ChatCommand, DaemonBackendGivesEachChatItsOwnSessionAndEndsIt) {
  halvo::testing::TempDir state;
  halvo::testing::TempDir daemon_dir;
  jux::testing::DaemonProcess daemon(daemon_dir);
  ChatServer server;
  serve_model(server, "echo hi");
  std::string first_name;
  {
    ChatProgram chat(state.path(), server.base_url(), {"--session", "dchat"}, daemon.socket_path());
    chat.send(R"({"op":"hello"})");
    chat.send(R"({"op":"hello"})");
    chat.send(R"({"op":"message","text":"say hi"})");
    auto events = chat.wait_event("done");
    EXPECT_EQ(kinds(events), (std::vector<std::string>{"ready", "delta", "delta", "command", "terminal", "delta", "done"}))
        << chat.dump();
    EXPECT_EQ(text_of(last_of(events, "terminal"), "stdout"), "hi") << chat.dump();
    auto sessions = daemon_sessions(daemon.socket_path(), "dchat-");
    ASSERT_EQ(sessions.size(), 1u);  // a second hello makes no second session
    first_name = sessions[0].first;
    EXPECT_EQ(first_name.size(), std::string("dchat-").size() + 32);
    EXPECT_EQ(sessions[0].second, "Running");
    chat.send(R"({"op":"close"})");
    EXPECT_EQ(chat.exit_status(), 0);
  }
  // The chat's shell ends with the chat.
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    for (const auto& [name, status] : daemon_sessions(daemon.socket_path(), "dchat-"))
      if (name == first_name && status == "Running") return false;
    return true;
  }));
  ChatProgram second(state.path(), server.base_url(), {"--session", "dchat"}, daemon.socket_path());
  second.send(R"({"op":"hello"})");
  second.wait_event("ready");
  bool other = false;
  for (const auto& [name, status] : daemon_sessions(daemon.socket_path(), "dchat-"))
    if (name != first_name && status == "Running") other = true;
  EXPECT_TRUE(other);
  // "ready" comes once the new shell's hook is in: its start-up prompt can no longer land in
  // the first command's output.
  auto client = jux::testing::TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  std::string session_id;
  auto listed = client->request("session.list");
  if (const Value* sessions = jux::testing::data_of(listed).find("sessions"); sessions && sessions->is_array())
    for (const auto& entry : sessions->as_array())
      if (text_of(entry, "name").starts_with("dchat-") && text_of(entry, "name") != first_name)
        session_id = text_of(entry, "id");
  ASSERT_FALSE(session_id.empty());
  auto view = client->request("session.viewport",
                              R"({"session":")" + session_id + R"(","after_seq":0,"screen_only":true})");
  const Value* command = jux::testing::data_of(view).find("command");
  const Value* ready = command ? command->find("ready") : nullptr;
  ASSERT_TRUE(ready && ready->is_bool()) << halvo::json::write(view).value_or("");
  EXPECT_TRUE(ready->as_bool());
}

TEST(ChatCommand, DaemonSocketMustBePrivate) {
  halvo::testing::TempDir state;
  halvo::testing::TempDir open_dir;
  ASSERT_EQ(::chmod(open_dir.path().c_str(), 0755), 0);
  ChatServer server;
  ChatProgram chat(state.path(), server.base_url(), {}, open_dir / "tolv.sock");
  chat.send(R"({"op":"hello"})");
  auto events = chat.wait_event("error");
  EXPECT_EQ(text_of(events.back(), "message"),
            "TOLV requires a private user-owned socket and authenticated local peer");
}

TEST(ChatCommand, TheKeyGoesOnlyOverHttpsOrToLoopbackAndNoRedirectIsFollowed) {
  halvo::testing::TempDir state;
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [&](const auto&) {
    return ChatServer::redirect(307, "http://192.0.2.1:9/v1/chat/completions");
  });
  {
    ChatProgram chat(state.path(), server.base_url(), {});
    chat.send(R"({"op":"hello"})");
    chat.send(R"({"op":"message","text":"hi"})");
    auto events = chat.wait_event("error");
    EXPECT_TRUE(text_of(events.back(), "message").starts_with("model refused HTTP 307: ")) << chat.dump();
  }
  EXPECT_EQ(server.request_count(), 1u);
  ChatProgram remote(state.path(), "http://192.0.2.1:9", {});
  remote.send(R"({"op":"hello"})");
  remote.send(R"({"op":"message","text":"hi"})");
  auto events = remote.wait_event("error");
  std::string message = text_of(events.back(), "message");
  EXPECT_EQ(message, "model unreachable: the model URL must use https unless its host is a loopback address");
  EXPECT_EQ(message.find("test-key"), std::string::npos);
}

TEST(ChatCommand, EnvironmentSettings) {
  struct Case {
    std::string max_tokens;
    std::uint64_t sent;
  } cases[] = {{"abc", 2048}, {"+77", 77}, {"4294967296", 2048}};
  std::string long_model(70, 'q');
  for (const auto& c : cases) {
    halvo::testing::TempDir state;
    ChatServer server;
    server.route("POST", "/v1/chat/completions",
                 [](const auto&) { return ChatServer::sse({ChatServer::delta_event("ok"), ChatServer::done_event()}); });
    ChatProgram chat(state.path(), server.base_url(), {}, std::nullopt,
                     {"HALVO_CHAT_MAX_TOKENS=" + c.max_tokens, "HALVO_CHAT_MODEL=" + long_model});
    chat.send(R"({"op":"hello"})");
    chat.send(R"({"op":"message","text":"hi"})");
    auto events = chat.wait_event("done");
    EXPECT_EQ(text_of(events[0], "model"), std::string(64, 'q'));
    auto body = halvo::json::parse(server.requests().front().body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->find("max_tokens")->as_unsigned(), c.sent) << c.max_tokens;
    EXPECT_EQ(body->find("model")->as_string(), long_model);
  }
}

TEST(ChatCommand, BadArgumentsEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"chat", "--consent", "maybe"}, "tolv-daemon chat: unknown consent mode 'maybe'\n"},
      {{"chat", "--session"}, "tolv-daemon chat: missing value for --session\n"},
      {{"chat", "--bogus"}, "tolv-daemon chat: unknown argument '--bogus'\n"},
  };
  for (const auto& c : cases) {
    halvo::testing::ProgramOptions options;
    options.args = c.args;
    auto run = halvo::testing::run_program(halvo::testing::built_program("tolv-daemon"), options);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, c.message);
  }
}

// A state folder that cannot be made: the pointer's failure is told and the session would go
// on, but without its journal the runner ends at once, before any event.
TEST(ChatCommand, AJournalThatCannotBeOpenedEndsTheSessionBeforeAnyEvent) {
  halvo::testing::TempDir dir;
  const std::string blocked = dir.path() + "/not-a-folder";
  { std::ofstream(blocked) << "x"; }
  halvo::testing::ProgramOptions options;
  options.args = {"chat", "--embedded"};
  options.input = "{\"op\":\"hello\"}\n";
  options.env = {{"XDG_STATE_HOME", blocked}, {"HOME", dir.path()}, {"HALVO_CHAT_API_KEY", "test-key"},
                 {"HALVO_CHAT_BASE_URL", "http://127.0.0.1:9/v1/"}};
  auto run = halvo::testing::run_program(halvo::testing::built_program("tolv-daemon"), options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("tolv-daemon chat: pointer: ")) << run.err;
  EXPECT_NE(run.err.find("\ntolv-daemon chat: journal: "), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
}

}  // namespace cli_test
}  // namespace
