#include "jux/daemon/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "jux/daemon/frontend.h"
#include "jux/tolv/frame.h"

namespace jux::daemon {
namespace {

using halvo::json::Member;
using halvo::json::Value;
using tolv_records::OpResult;
using tolv_records::ProtocolError;
using tolv_records::Request;
using tolv_records::Response;

constexpr std::chrono::milliseconds kShutdownReplyDeadline{2'000};

constexpr std::string_view kBackendOperations[] = {
    "ping",           "daemon.info",     "daemon.shutdown", "device.capabilities", "session.create",
    "session.list",   "session.get",     "session.rename",  "session.write",       "session.resize",
    "session.capture", "session.history", "session.metadata", "session.attach",    "session.detach",
    "session.kill",   "session.select_input", "session.lock_input", "session.input", "session.submit",
    "session.viewport", "session.scroll",
};

Value capability_flags() {
  return Value::object({{"gui_terminal_v1", true}, {"session_creation_v1", true}});
}

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value daemon_info(DaemonState& state) {
  auto socket = state.socket_path();
  std::uint64_t pid = static_cast<std::uint64_t>(state.pid);
  return Value::object({
      {"version", std::uint64_t{tolv_records::kProtocolVersion}},
      {"pid", pid},
      {"backend_pid", pid},
      {"socket", optional_text(socket)},
      {"backend_socket", optional_text(socket)},
      {"uptime_ms", state.uptime_ms()},
      {"sessions", static_cast<std::uint64_t>(state.sessions->session_count())},
      {"capabilities", capability_flags()},
      {"backend", "retained_pty"},
      {"role", "tolv_daemon"},
      {"supervisor", Value::object({{"foundation", false}})},
  });
}

Value device_capabilities(DaemonState& state) {
  Value::Array operations;
  for (auto name : kBackendOperations) operations.emplace_back(name);
  return Value::object({
      {"protocol_versions", Value::Array{Value(std::uint64_t{1})}},
      {"protocol_version", std::uint64_t{tolv_records::kProtocolVersion}},
      {"capabilities", capability_flags()},
      {"backend", "retained_pty"},
      {"role", "tolv_daemon"},
      {"backend_pid", static_cast<std::uint64_t>(state.pid)},
      {"backend_socket", optional_text(state.socket_path())},
      {"operations", std::move(operations)},
  });
}

bool switch_on(const Value& args, std::string_view name) {
  const Value* member = args.find(name);
  return member && member->is_bool() && member->as_bool();
}

OpResult shutdown(DaemonState& state, const Request& request) {
  if (state.frontend_link) {
    HALVO_TRY_STATUS(state.frontend_link->shutdown_processes());
    return Value::object({{"state", "stopping"}, {"stopping", true}, {"scope", "frontend_only"}});
  }
  bool kill_sessions = switch_on(request.args, "kill_sessions");
  std::size_t live = state.sessions->live_session_count();
  if (live > 0 && !kill_sessions)
    return std::unexpected(
        ProtocolError::conflict(fmt::format("{} session(s) still running; pass kill_sessions to end them", live)));
  if (kill_sessions) {
    auto ended = state.sessions->end_all_sessions();
    if (!ended) return std::unexpected(ended.error());
  }
  return Value::object({{"stopping", true}, {"scope", "backend"}});
}

}  // namespace

OpResult dispatch_request(DaemonState& state, tolv::Connection& connection, const Request& request) {
  const std::string& op = request.op;
  if (op == "ping") return Value::object({{"pong", true}});
  if (state.frontend_link) {
    if (op == "daemon.info") return state.frontend_link->daemon_info(state.uptime_ms());
    if (op == "device.capabilities") return state.frontend_link->device_capabilities(request.args);
    if (foundation_supervisor::is_foundation_op(op)) return state.frontend_link->foundation_op(op, request.args);
  }
  if (op == "daemon.info") return daemon_info(state);
  if (op == "device.capabilities") return device_capabilities(state);
  if (op == "daemon.shutdown") return shutdown(state, request);
  if (op.starts_with("session.")) return state.sessions->dispatch(connection, request);
  return std::unexpected(ProtocolError::unsupported("unknown op '" + op + "'"));
}

std::string encode_response_line(const Response& response) {
  auto text = tolv_records::encode_response(response);
  if (!text) return std::string(kFallbackEncodingFailed);
  if (text->size() < tolv::kFrameLimitBytes) return std::move(*text) + "\n";
  auto replacement = tolv_records::encode_response(
      Response::failure(response.id, ProtocolError::internal("response exceeds TOLV frame limit")));
  if (!replacement || replacement->size() >= tolv::kFrameLimitBytes) return std::string(kFallbackTooLarge);
  return std::move(*replacement) + "\n";
}

namespace {

// The reply line of an op whose data the service wrote as JSON text itself.
std::string text_response_line(const std::optional<std::string>& id,
                               std::expected<std::string, ProtocolError> text) {
  if (!text) return encode_response_line(Response::failure(id, std::move(text.error())));
  auto line = tolv_records::encode_success_text(id, *text);
  if (line && line->size() < tolv::kFrameLimitBytes) return std::move(*line) + "\n";
  return encode_response_line(
      Response::failure(id, ProtocolError::internal(line ? "response exceeds TOLV frame limit" : line.error().message)));
}

// Keys followed, already read, by the look at their echo: the frontend sends both to the backend
// in one write, so the look is there waiting when the echo comes rather than a round trip later.
// Both reply lines, in order; none when the next frame is not such a look.
std::optional<std::string> dispatch_pipelined(DaemonState& state, tolv::Connection& connection, const Request& first,
                                              std::string_view first_frame) {
  auto peeked = connection.peek_next_frame();
  if (!peeked) return std::nullopt;
  auto second = tolv_records::parse_request(*peeked);
  if (!second || second->op != "session.viewport" || second->v != tolv_records::kProtocolVersion) return std::nullopt;
  auto answered = state.sessions->dispatch_two(connection, first, first_frame, *second, *peeked);
  if (!answered) return std::nullopt;
  auto second_id = std::move(second->id);
  (void)connection.next_frame();
  auto& [keys, look] = *answered;
  return text_response_line(first.id, std::move(keys)) + text_response_line(second_id, std::move(look));
}

}  // namespace

std::optional<std::string> handle_frame(DaemonState& state, tolv::Connection& connection, std::string& frame) {
  if (tolv::is_blank_frame(frame)) return std::nullopt;
  auto request = tolv_records::parse_request(frame);
  // Keys and looks are forwarded as the lines they came in (see `Frontend`); any other frame's
  // bytes go now, a large one's above all.
  const bool relayed = request && state.frontend_link && (request->op == "session.input" || request->op == "session.viewport");
  if (!relayed) {
    frame.clear();
    frame.shrink_to_fit();
  }
  if (!request)
    return encode_response_line(
        Response::failure(std::nullopt, ProtocolError::bad_request("malformed frame: " + request.error().message)));

  if (connection.kind() == tolv::ConnectionKind::Relay && request->op == "daemon.shutdown")
    return encode_response_line(
        Response::failure(request->id, ProtocolError::bad_request("daemon shutdown is local-only")));

  if (request->v != tolv_records::kProtocolVersion)
    return encode_response_line(Response::failure(
        request->id, ProtocolError::unsupported(fmt::format("this daemon speaks TOLV v{}, not v{}",
                                                            tolv_records::kProtocolVersion, request->v))));

  if (state.frontend_link && request->op == "session.input")
    if (auto both = dispatch_pipelined(state, connection, *request, frame)) return both;

  if (request->op.starts_with("session.") &&
      !(state.frontend_link && foundation_supervisor::is_foundation_op(request->op))) {
    if (auto text = state.sessions->dispatch_text(connection, *request, frame)) {
      if (*text && (*text)->empty()) return std::nullopt;  // answered already
      return text_response_line(request->id, std::move(*text));
    }
  }
  auto result = dispatch_request(state, connection, *request);
  Response response = result ? Response::success(request->id, std::move(*result))
                             : Response::failure(request->id, std::move(result.error()));
  std::string line = encode_response_line(response);
  if (request->op == "daemon.shutdown" && response.ok) {
    // The reply must reach the client before the accept loop ends and closes connections.
    connection.outgoing().push(std::move(line));
    connection.outgoing().wait_written(kShutdownReplyDeadline);
    state.shutdown.raise();
    return std::nullopt;
  }
  return line;
}

void end_connection(DaemonState& state, tolv::Connection& connection) { state.sessions->connection_ended(connection); }

}  // namespace jux::daemon
