#include "jux/chat/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "jux/chat/parse.h"
#include "jux/terminal_server/hub.h"
#include "jux/tolv/connection.h"
#include "jux/tolv/frame.h"
#include "jux/tolv/uuid.h"
#include "jux/tolv_records/protocol.h"

namespace jux::chat {
namespace {

using halvo::json::Value;
using Clock = std::chrono::steady_clock;

int millis_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string refused(const std::string& op, const Value& error) {
  return "the TOLV daemon refused '" + op + "': " + halvo::json::write(error).value_or("null");
}

const std::string* text_member(const Value& data, std::string_view key) {
  const Value* value = data.find(key);
  return value && value->is_string() && !value->as_string().empty() ? &value->as_string() : nullptr;
}

class DaemonTransport final : public Transport {
 public:
  DaemonTransport(std::unique_ptr<TolvLink> link, std::string socket) : link_(std::move(link)), socket_(std::move(socket)) {}
  halvo::Result<Value> runner_request(const std::string& op, const Value& args) override {
    // Only the ending kill may open a new connection: it needs no lease.
    if (!link_ && op == "session.kill") link_ = HALVO_TRY(TolvLink::runner_connect(socket_));
    if (!link_) return halvo::fail(std::string(kDropped));
    auto reply = link_->runner_request(op, args);
    if (link_->broken()) link_.reset();
    return reply;
  }

 private:
  std::unique_ptr<TolvLink> link_;
  std::string socket_;
};

class NullStream final : public tolv::ByteStream {
 public:
  halvo::Result<std::size_t> read_some(char*, std::size_t, tolv::ReadDeadline) override { return std::size_t{0}; }
  halvo::Status write_all(std::string_view) override { return {}; }
  void shutdown() override {}
};

// The Hub of this process, asked the same questions the daemon is asked, as one client.
class HubTransport final : public Transport {
 public:
  explicit HubTransport(terminal_server::Hub& hub)
      : hub_(hub), connection_(std::make_unique<NullStream>(), tolv::ConnectionKind::Local) {}
  ~HubTransport() override { hub_.connection_ended(connection_); }
  halvo::Result<Value> runner_request(const std::string& op, const Value& args) override {
    auto reply = hub_.dispatch(connection_, tolv_records::Request{1, std::nullopt, op, args});
    if (!reply)
      return halvo::fail(refused(op, Value::object({{"code", std::string(tolv_records::error_code_word(reply.error().code))},
                                                     {"message", reply.error().message}})));
    return std::move(*reply);
  }

 private:
  terminal_server::Hub& hub_;
  tolv::Connection connection_;
};

// The daemon's shell is a readable one that tracks each submitted command; the embedded one is
// a plain shell, typed into, whose commands end at the marker they print.
Value create_args(const std::string& name, bool readable) {
  return Value::object({{"name", name},
                        {"rows", std::uint64_t{kTerminalRows}},
                        {"cols", std::uint64_t{kTerminalCols}},
                        {"agent_type", "Shell"},
                        {"readable_shell", readable},
                        {"command", Value(Value::Array{"/bin/bash", "--noprofile", "--norc", "-i"})}});
}

halvo::Status find_or_create(Transport& transport, const std::string& name, bool readable) {
  Value listed = HALVO_TRY(transport.runner_request("session.list", Value::object({})));
  if (const Value* sessions = listed.find("sessions"); sessions && sessions->is_array())
    for (const Value& entry : sessions->as_array())
      if (const Value* n = entry.find("name"); n && n->is_string() && n->as_string() == name) return {};
  HALVO_TRY(transport.runner_request("session.create", create_args(name, readable)));
  return {};
}

}  // namespace

halvo::Result<std::unique_ptr<TolvLink>> TolvLink::runner_connect(const std::string& socket_path) {
  auto refuse = [] { return halvo::fail(std::string(kPrivateSocketRefused)); };
  if (!socket_path.starts_with('/')) return refuse();
  std::filesystem::path path(socket_path);
  struct stat parent{}, socket{};
  if (::stat(path.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode) || parent.st_uid != ::geteuid() ||
      (parent.st_mode & 077) != 0 || ::lstat(socket_path.c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode) ||
      socket.st_uid != ::geteuid() || (socket.st_mode & 077) != 0)
    return refuse();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return refuse();
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);

  auto link = std::unique_ptr<TolvLink>(new TolvLink());
  link->fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!link->fd_) return refuse();
  if (::connect(link->fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return refuse();
    pollfd waiting{link->fd_.get(), POLLOUT, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kConnectTimeout).count()));
    if (ready == 0) return halvo::fail("TOLV connection timed out");
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || ::getsockopt(link->fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return refuse();
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  struct stat again{};
  if (::getsockopt(link->fd_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid() ||
      ::lstat(socket_path.c_str(), &again) != 0 || again.st_dev != socket.st_dev || again.st_ino != socket.st_ino)
    return refuse();
  return link;
}

halvo::Status TolvLink::write_line(const std::string& line, std::size_t& done) {
  auto deadline = Clock::now() + kRequestTimeout;
  done = 0;
  while (done < line.size()) {
    ssize_t sent = ::send(fd_.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd_.get(), POLLOUT, 0};
      if (::poll(&waiting, 1, millis_left(deadline)) == 0) return halvo::fail("TOLV request write timed out");
      continue;
    }
    return halvo::fail(std::string("TOLV request write failed: ") + std::strerror(errno));
  }
  return {};
}

halvo::Result<std::string> TolvLink::read_line(bool& lost) {
  auto deadline = Clock::now() + kRequestTimeout;
  lost = false;
  for (;;) {
    if (std::size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (buffer_.size() >= tolv::kFrameLimitBytes) {
      lost = true;
      return halvo::fail("TOLV reply is incomplete or oversized");
    }
    pollfd waiting{fd_.get(), POLLIN, 0};
    int ready = ::poll(&waiting, 1, millis_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return halvo::fail("TOLV reply timed out");
    char chunk[65'536];
    std::size_t room = std::min(sizeof chunk, tolv::kFrameLimitBytes - buffer_.size());
    ssize_t got = ::recv(fd_.get(), chunk, room, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      lost = true;
      return halvo::fail("TOLV reply is incomplete or oversized");
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

halvo::Result<Value> TolvLink::runner_request(const std::string& op, const Value& args) {
  if (broken_) return halvo::fail(std::string(kDropped));
  std::string id = "chat-" + std::to_string(next_id_++);
  Value request = Value::object({{"args", args}, {"id", id}, {"op", op}, {"v", std::uint64_t{1}}});
  std::size_t written = 0;
  if (auto sent = write_line(halvo::json::write(request).value_or("{}") + "\n", written); !sent) {
    // Nothing of the line went out: the stream is as it was, and the next request may use it.
    if (written > 0) {
      broken_ = true;
      fd_.reset();
    }
    return std::unexpected(sent.error());
  }
  for (;;) {
    bool lost = false;
    auto read = read_line(lost);
    if (!read) {
      // A reply that timed out may still come: its id is this request's, which no later request
      // reuses, so it is skipped then.
      if (lost) {
        broken_ = true;
        fd_.reset();
      }
      return std::unexpected(read.error());
    }
    std::string line = std::move(*read);
    if (tolv::is_blank_frame(line)) continue;
    auto reply = halvo::json::parse(line);
    if (!reply) return halvo::fail("TOLV reply is not JSON: " + reply.error().message);
    const Value* reply_id = reply->find("id");
    if (!reply_id || !reply_id->is_string() || reply_id->as_string() != id) continue;  // an event or another reply
    const Value* v = reply->find("v");
    const Value* ok = reply->find("ok");
    bool good = v && v->type() == Value::Type::unsigned_integer && v->as_unsigned() == 1 && ok && ok->is_bool() &&
                ok->as_bool();
    if (!good) {
      const Value* error = reply->find("error");
      return halvo::fail(refused(op, error ? *error : Value()));
    }
    const Value* data = reply->find("data");
    if (!data) return halvo::fail("TOLV reply omitted its data");
    return *data;
  }
}

halvo::Result<std::unique_ptr<TerminalRunner>> setup_terminal(const ChatConfig& config, terminal_server::Hub* hub) {
  auto runner = std::make_unique<TerminalRunner>();
  if (config.daemon_socket) {
    runner->session = config.session + "-" + tolv::random_uuid_simple();
    auto link = HALVO_TRY(TolvLink::runner_connect(*config.daemon_socket));
    runner->transport = std::make_unique<DaemonTransport>(std::move(link), *config.daemon_socket);
  } else {
    if (!hub) return halvo::fail("explicit embedded terminal owner is unavailable");
    runner->session = config.session;
    runner->transport = std::make_unique<HubTransport>(*hub);
    runner->embedded = true;
  }
  HALVO_TRY_STATUS(find_or_create(*runner->transport, runner->session, !runner->embedded));
  Value selected = HALVO_TRY(runner->transport->runner_request("session.select_input", Value::object({{"session", runner->session}})));
  const std::string* id = text_member(selected, "session_id");
  if (!id) return halvo::fail("TOLV omitted the selected session");
  const std::string* token = text_member(selected, "token");
  if (!token) return halvo::fail("TOLV omitted the input lease");
  runner->session_id = *id;
  runner->lease = *token;
  // A new shell prints its start-up prompts while its hook is installed; the first command
  // waits for the hook, so those prompts are not taken for the command's output.
  auto deadline = std::chrono::steady_clock::now() + kShellReadyWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto view = runner->transport->runner_request(
        "session.viewport", Value::object({{"session", runner->session_id}, {"after_seq", 0}, {"screen_only", true}}));
    if (!view) break;
    const Value* command = view->find("command");
    const Value* ready = command ? command->find("ready") : nullptr;
    if (!ready || !ready->is_bool() || ready->as_bool()) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  return runner;
}

void close_terminal(TerminalRunner& runner) {
  if (runner.transport && !runner.session_id.empty())
    (void)runner.transport->runner_request("session.kill", Value::object({{"session", runner.session_id}}));
}

namespace {

struct Capture {
  std::string bytes;
  bool truncated = false;
  void append(std::string_view more, std::size_t limit) {
    bytes.append(more);
    keep_within(limit);
  }
  void keep_within(std::size_t limit) {
    std::size_t bound = std::max<std::size_t>(limit, 256);
    if (bytes.size() > bound) {
      bytes.erase(0, bytes.size() - bound / 2);
      truncated = true;
    }
  }
};

RunError session_error(std::string text) { return RunError{false, "session error: " + std::move(text)}; }

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

halvo::Result<Value> request_viewport(Transport& transport, const std::string& session, std::uint64_t after) {
  return transport.runner_request("session.viewport",
                           Value::object({{"session", session}, {"after_seq", after}, {"screen_only", false}}));
}

// The session's output sequence now: only what it prints after this belongs to the command.
std::expected<std::uint64_t, RunError> output_sequence(Transport& transport, const std::string& session) {
  auto first = request_viewport(transport, session, 0);
  if (!first) return std::unexpected(session_error(first.error().message));
  const Value* seq = first->find("seq");
  if (!seq || seq->type() != Value::Type::unsigned_integer)
    return std::unexpected(session_error("TOLV omitted the output sequence"));
  return seq->as_unsigned();
}

// The output chunks after `last_seq`, appended to `sink` in order; `last_seq` follows them.
std::expected<void, RunError> take_output(const Value& data, std::uint64_t& last_seq,
                                          const std::function<void(std::string_view)>& sink) {
  const Value* output = data.find("output");
  if (!output || !output->is_array()) return {};
  for (const Value& chunk : output->as_array()) {
    const Value* chunk_seq = chunk.find("seq");
    if (!chunk_seq || chunk_seq->type() != Value::Type::unsigned_integer)
      return std::unexpected(session_error("TOLV output omitted its sequence"));
    if (chunk_seq->as_unsigned() <= last_seq) continue;
    const Value* bytes = chunk.find("data");
    if (!bytes || !bytes->is_string()) return std::unexpected(session_error("TOLV output omitted its bytes"));
    auto decoded = tolv_records::base64_decode(bytes->as_string());
    if (!decoded) return std::unexpected(session_error("TOLV output is not valid base64"));
    sink(*decoded);
    last_seq = chunk_seq->as_unsigned();
  }
  return {};
}

bool session_ended(const Value& data) {
  const Value* session = data.find("session");
  const Value* status = session && session->is_object() ? session->find("status") : nullptr;
  return status && status->is_string() && status->as_string() != "Running";
}

// The embedded Hub: the command's lines are typed, then a marker command whose output carries
// the exit status; the run ends when that status appears in the output.
std::expected<RunResult, RunError> run_marker_turn(TerminalRunner& runner, const std::string& command,
                                                   const std::atomic<bool>& interrupt,
                                                   const std::function<void(std::chrono::milliseconds)>& idle) {
  Transport& transport = *runner.transport;
  auto start = Clock::now();
  auto viewport = [&](std::uint64_t after) { return request_viewport(transport, runner.session_id, after); };
  auto sequence = output_sequence(transport, runner.session_id);
  if (!sequence) return std::unexpected(sequence.error());
  std::uint64_t last_seq = *sequence;

  const std::string marker = "__HALVO_CHAT_" + tolv::random_uuid_simple() + "__";
  auto type = [&](std::string_view bytes) -> std::expected<void, RunError> {
    auto sent = transport.runner_request("session.input", Value::object({{"session", runner.session_id},
                                                                  {"lease", runner.lease},
                                                                  {"data", tolv_records::base64_encode(bytes)}}));
    if (!sent) return std::unexpected(session_error(sent.error().message));
    return {};
  };
  std::string lines;
  for (std::string_view rest = command; !rest.empty();) {
    std::size_t end = rest.find('\n');
    lines += trim_unicode(rest.substr(0, end));
    lines += '\n';
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (auto typed = type(lines); !typed) return std::unexpected(typed.error());
  if (auto typed = type(marker_command(marker)); !typed) return std::unexpected(typed.error());

  Capture capture;
  std::optional<Clock::time_point> stop_start;
  for (;;) {
    if (interrupt.load() || Clock::now() - start >= runner.command_timeout) {
      if (!stop_start) {
        // The terminal discards typed-ahead input at Ctrl-C, the marker command with it: it is
        // typed again, so a command that stops on Ctrl-C still reports the shell's status.
        if (auto sent = type("\x03"); !sent) return std::unexpected(sent.error());
        if (auto typed = type(marker_command(marker)); !typed) return std::unexpected(typed.error());
        stop_start = Clock::now();
      } else if (Clock::now() - *stop_start >= kStopGrace) {
        (void)transport.runner_request("session.kill", Value::object({{"session", runner.session_id}}));
        if (interrupt.load()) return std::unexpected(RunError{true, "interrupted"});
        return std::unexpected(
            RunError{false, "command timed out after " + std::to_string(runner.command_timeout.count()) + "s"});
      }
    }
    auto data = viewport(last_seq);
    if (!data) return std::unexpected(session_error(data.error().message));
    std::optional<std::int32_t> code;
    auto taken = take_output(*data, last_seq, [&](std::string_view bytes) {
      if (code) return;
      capture.bytes.append(bytes);
      code = find_exit_code(capture.bytes, marker);
      if (!code) capture.keep_within(runner.capture_limit);
    });
    if (!taken) return std::unexpected(taken.error());
    if (code) {
      ShapedOutput shaped = shape_command_output(capture.bytes, command, marker, *code);
      return RunResult{.stdout_text = std::move(shaped.text),
                       .exit_code = *code,
                       .duration_ms = elapsed_ms(start),
                       .truncated = capture.truncated || shaped.truncated};
    }
    if (session_ended(*data)) return std::unexpected(RunError{false, "session closed before the command finished"});
    idle(kPollInterval);
  }
}

}  // namespace

std::expected<RunResult, RunError> run_terminal_turn(TerminalRunner& runner, const std::string& command,
                                                     const std::atomic<bool>& interrupt,
                                                     const std::function<void(std::chrono::milliseconds)>& idle) {
  if (runner.embedded) return run_marker_turn(runner, command, interrupt, idle);
  Transport& transport = *runner.transport;
  if (runner.lease.empty()) return std::unexpected(session_error("TOLV writer is not selected"));
  auto start = Clock::now();
  auto viewport = [&](std::uint64_t after) { return request_viewport(transport, runner.session_id, after); };
  auto sequence = output_sequence(transport, runner.session_id);
  if (!sequence) return std::unexpected(sequence.error());
  std::uint64_t last_seq = *sequence;
  if (interrupt.load()) return std::unexpected(RunError{true, "interrupted"});

  auto receipt_reply = transport.runner_request(
      "session.submit", Value::object({{"session", runner.session_id}, {"lease", runner.lease}, {"text", command}}));
  if (!receipt_reply)
    return std::unexpected(
        session_error(receipt_reply.error().message + "; command admission is uncertain and will not be retried"));
  const std::string* receipt = text_member(*receipt_reply, "id");
  if (!receipt) return std::unexpected(session_error("TOLV omitted the command receipt; command will not be retried"));
  std::string receipt_id = *receipt;

  Capture capture;
  std::optional<Clock::time_point> stop_start;
  bool ctrl_c_sent = false;
  auto stopped_result = [&] {
    if (interrupt.load()) return RunError{true, "interrupted"};
    return RunError{false, "command timed out after " + std::to_string(runner.command_timeout.count()) + "s"};
  };
  for (;;) {
    bool interrupted = interrupt.load();
    bool timed_out = Clock::now() - start >= runner.command_timeout;
    auto data = viewport(last_seq);
    if (!data) return std::unexpected(session_error(data.error().message));
    auto taken = take_output(*data, last_seq, [&](std::string_view bytes) { capture.append(bytes, runner.capture_limit); });
    if (!taken) return std::unexpected(taken.error());
    if (const Value* lost = data->find("replay_truncated"); lost && lost->is_bool() && lost->as_bool())
      capture.truncated = true;
    const Value* record = data->find("command");
    bool ours = false;
    if (record && record->is_object()) {
      const Value* id = record->find("id");
      ours = id && id->is_string() && id->as_string() == receipt_id;
      const Value* phase = record->find("phase");
      const Value* code = record->find("exit_code");
      bool finished = phase && phase->is_string() && (phase->as_string() == "completed" || phase->as_string() == "interrupted");
      if (ours && finished && code && code->is_number()) {
        RunResult result;
        std::int64_t value = code->type() == Value::Type::unsigned_integer
                                 ? (code->as_unsigned() > 0x7fffffffu ? INT64_MAX : static_cast<std::int64_t>(code->as_unsigned()))
                                 : code->type() == Value::Type::negative_integer ? code->as_negative() : INT64_MAX;
        if (value > INT32_MAX || value < INT32_MIN)
          return std::unexpected(RunError{false, "marker never returned an exit code"});
        result.stdout_text = clean_terminal_output(capture.bytes);
        result.exit_code = static_cast<std::int32_t>(value);
        result.duration_ms = elapsed_ms(start);
        result.truncated = capture.truncated;
        return result;
      }
      if (const Value* error = record->find("error"); error && error->is_string())
        return std::unexpected(session_error(error->as_string()));
    }
    if (const Value* error = data->find("protocol_error"); error && error->is_string())
      return std::unexpected(session_error(error->as_string()));
    if (session_ended(*data)) return std::unexpected(RunError{false, "session closed before the command finished"});
    if (!stop_start) {
      if (!interrupted && !timed_out) {
        idle(kPollInterval);
        continue;
      }
      (void)transport.runner_request("session.lock_input", Value::object({}));
      auto selected = transport.runner_request("session.select_input", Value::object({{"session", runner.session_id}}));
      if (!selected) return std::unexpected(session_error(selected.error().message));
      const std::string* token = text_member(*selected, "token");
      if (!token) return std::unexpected(session_error("TOLV omitted its replacement input lease"));
      runner.lease = *token;
      stop_start = Clock::now();
      continue;
    }
    if (!ours) return std::unexpected(stopped_result());
    const Value* phase = record->find("phase");
    if (phase && phase->is_string() && phase->as_string() == "running" && !ctrl_c_sent) {
      auto sent = transport.runner_request("session.input",
                                    Value::object({{"session", runner.session_id}, {"lease", runner.lease}, {"data", "Aw=="}}));
      if (!sent) return std::unexpected(session_error("TOLV interrupt was not acknowledged: " + sent.error().message));
      ctrl_c_sent = true;
    }
    if (Clock::now() - *stop_start >= kStopGrace) {
      auto killed = transport.runner_request("session.kill", Value::object({{"session", runner.session_id}}));
      if (!killed) return std::unexpected(session_error("TOLV command could not be stopped: " + killed.error().message));
      return std::unexpected(stopped_result());
    }
    idle(kPollInterval);
  }
}

}  // namespace jux::chat
