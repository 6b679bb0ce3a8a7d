#include "jux/daemon/frontend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <algorithm>

#include "foundation/process_ended.h"
#include "jux/daemon/relayed_view.h"
#include "jux/supervisor_records/supervisor_records.h"
#include "jux/tolv/connection.h"
#include "jux/tolv/uuid.h"

namespace jux::daemon {
namespace {

using halvo::json::Value;
using tolv_records::ProtocolError;

constexpr std::string_view kLagLine =
    "{\"v\":1,\"ok\":false,\"error\":{\"code\":\"io\",\"message\":\"output lagged; re-issue session.capture\"}}\n";

ProtocolError link_error(const halvo::Error& error) { return ProtocolError::io(error.message); }

constexpr std::string_view kCommitUnconfirmed = "shared TOLV creation commit unconfirmed; admission retained";

bool reply_ok(const Value& reply) {
  const Value* ok = reply.find("ok");
  return ok && ok->is_bool() && ok->as_bool();
}

const Value* reply_data(const Value& reply) { return reply.find("data"); }

std::string text_at(const Value* object, std::string_view key) {
  const Value* member = object ? object->find(key) : nullptr;
  return member && member->is_string() ? member->as_string() : std::string();
}

// The backend's refusal, passed on with its own code.
ProtocolError backend_failure(const Value& reply) {
  const Value* error = reply.find("error");
  const Value* code = error ? error->find("code") : nullptr;
  const Value* message = error ? error->find("message") : nullptr;
  ProtocolError failure = ProtocolError::io("shared TOLV backend reply is malformed");
  if (code && code->is_string() && message && message->is_string()) {
    for (auto candidate : {tolv_records::ErrorCode::BadRequest, tolv_records::ErrorCode::NotFound,
                           tolv_records::ErrorCode::Conflict, tolv_records::ErrorCode::Unsupported,
                           tolv_records::ErrorCode::Io, tolv_records::ErrorCode::Internal})
      if (tolv_records::error_code_word(candidate) == code->as_string()) failure = {candidate, message->as_string()};
  }
  return failure;
}

// One control exchange about a two-phase creation in the backend.
halvo::Result<Value> creation_control(BackendLink& link, std::string_view verb, const std::string& creation_id,
                                      const Value& session) {
  std::string id = "creation-" + std::string(verb) + "-" + creation_id;
  return link.exchange(id, "session.creation." + std::string(verb),
                       Value::object({{"creation_id", creation_id}, {"session", session}}));
}

}  // namespace

halvo::Result<std::shared_ptr<Frontend>> Frontend::start(const std::string& state_dir, const std::string& socket_path) {
  std::shared_ptr<Frontend> frontend(new Frontend());
  HALVO_TRY_STATUS(check_state_path(socket_path));
  std::filesystem::path parent = std::filesystem::path(socket_path).parent_path();
  ::mkdir(parent.c_str(), 0700);
  struct stat info{};
  if (::lstat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0)
    return halvo::fail("JUX frontend socket parent must be private and owned");
  frontend->socket_path_ = socket_path;
  frontend->backend_path_ = backend_socket_path();
  HALVO_TRY_STATUS(check_distinct_sockets(socket_path, frontend->backend_path_));
  frontend->foundation_ = HALVO_TRY(foundation_supervisor::Foundation::open_state_dir(state_dir));
  frontend->control_ = HALVO_TRY(frontend->connect_link(nullptr));
  frontend->prune_executions(*frontend->control_);
  return frontend;
}

halvo::Result<std::shared_ptr<BackendLink>> Frontend::connect_link(BackendLink::EventSink on_event) {
  std::shared_ptr<BackendLink> link = HALVO_TRY(BackendLink::connect(backend_path_, std::move(on_event)));
  bool restarted = false;
  {
    std::lock_guard lock(lock_);
    if (backend_pid_ == 0) backend_pid_ = link->backend_pid();
    if (link->backend_pid() != backend_pid_) {
      // Another backend on the shared socket is taken only once the one linked before has
      // ended: a backend that crashed and was started again, checked like the first (private
      // socket, same-user peer whose process is the one that answered). Refusing it for good
      // would leave every terminal unusable until this frontend was ended by hand.
      if (!halvo::process_ended(static_cast<pid_t>(backend_pid_))) return halvo::fail(std::string(kNotRichBackend));
      backend_pid_ = link->backend_pid();
      restarted = true;
    }
  }
  if (restarted) forget_ended_backend(*link);
  HALVO_TRY_STATUS(settle_admissions(*link));
  return link;
}

void Frontend::forget_ended_backend(BackendLink& link) {
  // The creations the ended backend held open ended with it; no later backend can settle them.
  for (const auto& [creation_id, execution] : foundation_->list_pending_sessions()) {
    {
      std::lock_guard lock(lock_);
      if (in_flight_.contains(creation_id)) continue;  // its own request settles it
    }
    (void)foundation_->release_pending_session(creation_id);
  }
  // Its sessions, too: the executions recorded for them go unless the new backend runs them.
  prune_executions(link);
}

halvo::Status Frontend::settle_admissions(BackendLink& link) {
  std::lock_guard settling(settle_lock_);
  for (const auto& [creation_id, execution] : foundation_->list_pending_sessions()) {
    {
      std::lock_guard lock(lock_);
      if (in_flight_.contains(creation_id)) continue;  // its own request settles it
    }
    Value reply = HALVO_TRY(creation_control(link, "inspect", creation_id, Value()));
    const Value* data = reply_data(reply);
    if (!reply_ok(reply) || !data || text_at(data, "creation_id") != creation_id) continue;
    std::string status = text_at(data, "status");
    const Value* session = data->find("session");
    if (status == "aborted") {
      auto released = foundation_->release_pending_session(creation_id);
      if (!released) return halvo::fail(released.error().message);
    } else if (status == "pending" && session) {
      auto committed = commit_backend_creation(link, *session, creation_id, execution);
      if (!committed) {
        auto pending = foundation_->list_pending_sessions();
        bool kept = std::any_of(pending.begin(), pending.end(), [&](const auto& entry) { return entry.first == creation_id; });
        if (kept) return halvo::fail(committed.error().message);
      }
    } else if (status == "committed" && session) {
      Value annotated = *session;
      auto marked = foundation_->annotate_session_execution(annotated);
      if (!marked) return halvo::fail(marked.error().message);
      auto recorded = supervisor_records::record_to_json_value(execution);
      const Value* stored = annotated.find("execution");
      if (recorded && stored && *stored == *recorded) {
        auto released = foundation_->release_pending_session(creation_id);
        if (!released) return halvo::fail(released.error().message);
      }
    }
  }
  return {};
}

std::expected<void, ProtocolError> Frontend::commit_backend_creation(BackendLink& link, const Value& created,
                                                                     const std::string& creation_id,
                                                                     const supervisor_records::SessionExecution& execution) {
  const Value* id = created.find("id");
  if (!id || !id->is_string() || id->as_string().empty())
    return std::unexpected(ProtocolError::io("shared TOLV backend omitted session identity"));
  const Value* pid = created.find("pty_pid");
  if (!pid || pid->type() != Value::Type::unsigned_integer || pid->as_unsigned() == 0 || pid->as_unsigned() > 0xffffffffu)
    return std::unexpected(ProtocolError::io("shared TOLV backend omitted valid PTY process identity"));
  std::string session_id = id->as_string();

  auto recorded = foundation_->record_session_execution(session_id, execution, static_cast<std::uint32_t>(pid->as_unsigned()));
  if (!recorded) {
    // Undo the creation in the backend; only a confirmed abort gives the reservation back.
    auto aborted = creation_control(link, "abort", creation_id, Value(session_id));
    if (aborted && reply_ok(*aborted) && text_at(reply_data(*aborted), "status") == "aborted")
      (void)foundation_->release_pending_session(creation_id);
    return recorded;
  }
  auto committed = creation_control(link, "commit", creation_id, Value(session_id));
  if (!committed || !reply_ok(*committed) || text_at(reply_data(*committed), "creation_id") != creation_id ||
      text_at(reply_data(*committed), "status") != "committed")
    return std::unexpected(ProtocolError::io(std::string(kCommitUnconfirmed)));
  return foundation_->release_pending_session(creation_id);
}

halvo::Result<std::shared_ptr<BackendLink>> Frontend::control() {
  {
    std::lock_guard lock(lock_);
    if (control_ && !control_->broken()) return control_;
  }
  // A failed link is replaced by a new connection; the failed request is not repeated.
  std::shared_ptr<BackendLink> link = HALVO_TRY(connect_link(nullptr));
  prune_executions(*link);
  std::lock_guard lock(lock_);
  control_ = link;
  return link;
}

halvo::Result<std::shared_ptr<BackendLink>> Frontend::link_for(tolv::Connection& connection) {
  {
    std::lock_guard lock(lock_);
    auto found = links_.find(connection.identity());
    if (found != links_.end() && !found->second->broken()) return found->second;
  }
  // The backend's events for this client go to this client's queue only.
  std::shared_ptr<BackendLink> link = HALVO_TRY(connect_link(
      [&connection](std::string line) { connection.outgoing().push_event(std::move(line), kLagLine); }));
  std::lock_guard lock(lock_);
  links_[connection.identity()] = link;
  return link;
}

std::size_t Frontend::session_count() {
  auto link = control();
  if (!link) return 0;
  auto reply = (*link)->exchange(std::string("frontend-sessions"), "daemon.info", Value::object({}));
  const Value* sessions = reply ? reply->find("data") ? reply->find("data")->find("sessions") : nullptr : nullptr;
  return sessions && sessions->type() == Value::Type::unsigned_integer ? sessions->as_unsigned() : 0;
}

std::expected<void, ProtocolError> Frontend::annotate(const std::string& op, Value& data) {
  if (op == "session.list") {
    const Value* sessions = data.find("sessions");
    if (!sessions || !sessions->is_array()) return {};
    Value::Array annotated = sessions->as_array();
    for (Value& session : annotated) HALVO_TRY_STATUS(foundation_->annotate_session_execution(session));
    data.set("sessions", Value(std::move(annotated)));
  } else if (op == "session.create" || op == "session.get" || op == "session.metadata") {
    HALVO_TRY_STATUS(foundation_->annotate_session_execution(data));
  } else if (op == "session.viewport") {
    if (const Value* session = data.find("session")) {
      Value annotated = *session;
      HALVO_TRY_STATUS(foundation_->annotate_session_execution(annotated));
      data.set("session", std::move(annotated));
    }
  }
  if (op == "session.metadata" && data.is_object()) {
    data.set("supervisor_pid", Value(static_cast<std::uint64_t>(::getpid())));
    data.set("backend_socket", Value(backend_path_));
    data.set("recovery_scope", Value("supervisor_restart_only"));
    data.set("recovery_requires", Value("backend_lifetime"));
  }
  return {};
}

void Frontend::prune_executions(BackendLink& link) {
  std::set<std::string> examined = foundation_->session_execution_ids();
  if (examined.empty()) return;
  auto reply = link.exchange(std::string("frontend-prune-" + tolv::random_uuid_simple()), "session.list", Value::object({}));
  const Value* data = reply && reply_ok(*reply) ? reply_data(*reply) : nullptr;
  const Value* sessions = data ? data->find("sessions") : nullptr;
  if (!sessions || !sessions->is_array()) return;  // nothing is forgotten on an unclear answer
  std::set<std::string> running;
  for (const Value& session : sessions->as_array())
    if (text_at(&session, "status") == "Running") running.insert(text_at(&session, "id"));
  (void)foundation_->keep_session_executions(running, examined);
}

std::expected<void, ProtocolError> Frontend::shutdown_processes() {
  auto ended = foundation_->shutdown_processes();
  if (!ended) return std::unexpected(ProtocolError::io(ended.error().message));
  return {};
}

tolv_records::OpResult Frontend::dispatch(tolv::Connection& connection, const tolv_records::Request& request) {
  if (request.op.starts_with("session.creation."))
    return std::unexpected(ProtocolError::bad_request("backend creation control is internal"));
  if (request.op == "session.create" && request.args.find("execution") && foundation_->session_executions_full()) {
    // Executions of sessions that ended make room before the limit refuses the creation.
    if (auto link = control()) prune_executions(**link);
  }
  Value args = request.args;
  std::optional<supervisor_records::SessionExecution> managed;
  std::string creation_id;
  if (request.op == "session.create" && args.is_object()) {
    Value::Object kept;
    for (const auto& member : args.as_object())
      if (member.key != "execution" && member.key != "creation_id") kept.push_back(member);
    args = Value::object(std::move(kept));
    managed = HALVO_TRY(foundation_->admit_session_execution(request.args));
    if (managed) {
      auto execution = supervisor_records::record_to_json_value(*managed);
      if (!execution) return std::unexpected(ProtocolError::internal(execution.error().message));
      creation_id = tolv::random_uuid_hyphenated();
      {
        std::lock_guard lock(lock_);
        in_flight_.insert(creation_id);
      }
      auto reserved = foundation_->reserve_pending_session(creation_id, *managed);
      if (!reserved) {
        std::lock_guard lock(lock_);
        in_flight_.erase(creation_id);
        return std::unexpected(reserved.error());
      }
      args.set("creation_id", Value(creation_id));
      args.set("execution", std::move(*execution));
    }
  }
  // Whatever happens below, a later settlement may look at this creation again.
  struct InFlight {
    Frontend& frontend;
    const std::string& id;
    ~InFlight() {
      if (id.empty()) return;
      std::lock_guard lock(frontend.lock_);
      frontend.in_flight_.erase(id);
    }
  } in_flight{*this, creation_id};

  auto link = link_for(connection);
  if (!link) {
    // Nothing was sent, so the creation cannot have happened.
    if (managed) (void)foundation_->release_pending_session(creation_id);
    return std::unexpected(link_error(link.error()));
  }
  auto reply = (*link)->exchange(request.id, request.op, args);
  // A lost reply leaves the creation's outcome open: its reservation stays to be settled.
  if (!reply) return std::unexpected(link_error(reply.error()));
  if (!reply_ok(*reply)) {
    // A refused creation leaves nothing in the backend, so its reservation goes too.
    if (managed) (void)foundation_->release_pending_session(creation_id);
    return std::unexpected(backend_failure(*reply));
  }
  const Value* data = reply_data(*reply);
  // The reply is this request's own: its data moves out rather than being copied (a screen
  // capture holds thousands of cells).
  Value result = data ? std::move(const_cast<Value&>(*data)) : Value();
  if (managed) HALVO_TRY_STATUS(commit_backend_creation(**link, result, creation_id, *managed));
  if (request.op == "session.kill") prune_executions(**link);
  HALVO_TRY_STATUS(annotate(request.op, result));
  return result;
}

tolv_records::OpResult Frontend::forwarded_result(const std::string& op, halvo::Result<Value> reply) {
  if (!reply) return std::unexpected(link_error(reply.error()));
  if (!reply_ok(*reply)) return std::unexpected(backend_failure(*reply));
  const Value* data = reply_data(*reply);
  Value result = data ? std::move(const_cast<Value&>(*data)) : Value();
  HALVO_TRY_STATUS(annotate(op, result));
  return result;
}

std::expected<std::string, ProtocolError> Frontend::relayed_data(const tolv_records::Request& request,
                                                                 halvo::Result<std::string> line) {
  if (!line) return std::unexpected(link_error(line.error()));
  if (request.id) {
    // Only a look's data carries a session record of its own to annotate (as `annotate` does).
    auto relayed = relayed_view_data(*line, *request.id, [&](Value& session) -> std::expected<void, ProtocolError> {
      if (request.op != "session.viewport") return {};
      return foundation_->annotate_session_execution(session);
    });
    if (relayed) return std::move(*relayed);
  }
  // Anything else (a refusal above all) is read whole and answered as `dispatch` answers it.
  auto reply = halvo::json::parse(*line);
  if (!reply) return std::unexpected(ProtocolError::io("shared TOLV backend reply is malformed"));
  Value data = HALVO_TRY(forwarded_result(request.op, std::move(*reply)));
  auto text = halvo::json::write(data);
  if (!text) return std::unexpected(ProtocolError::internal(text.error().message));
  return std::move(*text);
}

std::optional<Frontend::TextResult> Frontend::dispatch_text(tolv::Connection& connection,
                                                           const tolv_records::Request& request,
                                                           std::string_view frame) {
  // A look creates, ends and settles nothing, and its arguments are not the frontend's to change.
  if (request.op != "session.viewport" || frame.empty()) return std::nullopt;
  auto link = link_for(connection);
  if (!link) return TextResult(std::unexpected(link_error(link.error())));
  return relayed_data(request, (*link)->relay({request.id, frame}));
}

std::optional<std::pair<Frontend::TextResult, Frontend::TextResult>> Frontend::dispatch_two(
    tolv::Connection& connection, const tolv_records::Request& first, std::string_view first_line,
    const tolv_records::Request& second, std::string_view second_line) {
  // Neither creates, kills or settles anything, and neither's arguments are the frontend's to
  // change: each line goes on as it came and only a look's reply is annotated, as `dispatch`
  // does. Parsing and writing them again would only cost the key's echo time at this hop.
  if (first.op != "session.input" || second.op != "session.viewport") return std::nullopt;
  auto link = link_for(connection);
  if (!link) return std::pair{TextResult(std::unexpected(link_error(link.error()))),
                              TextResult(std::unexpected(link_error(link.error())))};
  auto [a, b] = (*link)->exchange_two({first.id, first_line}, {second.id, second_line});
  return std::pair{relayed_data(first, std::move(a)), relayed_data(second, std::move(b))};
}

void Frontend::connection_ended(tolv::Connection& connection) {
  std::shared_ptr<BackendLink> link;
  {
    std::lock_guard lock(lock_);
    auto found = links_.find(connection.identity());
    if (found == links_.end()) return;
    link = std::move(found->second);
    links_.erase(found);
  }
  // Closing the client's own backend connection releases its lease and its attachments there.
}

void Frontend::stop() {
  std::map<std::string, std::shared_ptr<BackendLink>> links;
  std::shared_ptr<BackendLink> control;
  {
    std::lock_guard lock(lock_);
    links.swap(links_);
    control.swap(control_);
  }
}

tolv_records::OpResult Frontend::foundation_op(const std::string& op, const Value& args) {
  return foundation_->dispatch_foundation_op(op, args);
}

tolv_records::OpResult Frontend::daemon_info(std::uint64_t uptime_ms) {
  auto link = control();
  if (!link) return std::unexpected(link_error(link.error()));
  auto reply = (*link)->exchange(std::string("frontend-info"), "daemon.info", Value::object({}));
  if (!reply) return std::unexpected(link_error(reply.error()));
  const Value* data = reply->find("data");
  if (!data) return std::unexpected(ProtocolError::io("shared TOLV backend reply is malformed"));
  std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
  Value backend_pid = data->find("pid") ? *data->find("pid") : Value();
  return Value::object({
      {"version", std::uint64_t{1}},
      {"pid", pid},
      {"frontend_pid", pid},
      {"socket", socket_path_},
      {"frontend_socket", socket_path_},
      {"uptime_ms", uptime_ms},
      {"sessions", data->find("sessions") ? *data->find("sessions") : Value()},
      {"capabilities", data->find("capabilities") ? *data->find("capabilities") : Value()},
      {"backend", "shared_tolv"},
      {"role", "jux_supervisor"},
      {"backend_pid", backend_pid},
      {"backend_socket", backend_path_},
      {"supervisor", Value::object({{"foundation", true}, {"session_backend", "shared_tolv"}, {"backend_pid", backend_pid}})},
  });
}

tolv_records::OpResult Frontend::device_capabilities(const Value& args) {
  Value own = HALVO_TRY(foundation_->dispatch_foundation_op("device.capabilities", args));
  auto link = control();
  if (!link) return std::unexpected(link_error(link.error()));
  const Value& backend = (*link)->capabilities();
  std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
  // The supervisor's operations first, then the backend's session operations.
  Value::Array operations = own.find("operations")->as_array();
  if (const Value* theirs = backend.find("operations"); theirs && theirs->is_array())
    for (const Value& name : theirs->as_array())
      if (std::find(operations.begin(), operations.end(), name) == operations.end()) operations.push_back(name);
  own.set("operations", Value(std::move(operations)));
  own.set("capabilities", backend.find("capabilities") ? *backend.find("capabilities") : Value());
  own.set("backend", Value("shared_tolv"));
  own.set("role", Value("jux_supervisor"));
  own.set("frontend_pid", Value(pid));
  own.set("pid", Value(pid));
  own.set("frontend_socket", Value(socket_path_));
  own.set("socket", Value(socket_path_));
  own.set("backend_pid", Value((*link)->backend_pid()));
  own.set("backend_socket", Value(backend_path_));
  own.set("session_recovery", Value(true));
  own.set("session_recovery_scope", Value("supervisor_restart_only"));
  own.set("session_recovery_requires", Value("backend_lifetime"));
  return own;
}

}  // namespace jux::daemon
