#include "jux/daemon/frontend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/private_file.h"
#include "jux/supervisor_records/supervisor_records.h"
#include "jux/tolv/connection.h"

namespace jux::daemon {
namespace {

using halvo::json::Value;
using tolv_records::ProtocolError;

constexpr std::string_view kLagLine =
    "{\"v\":1,\"ok\":false,\"error\":{\"code\":\"io\",\"message\":\"output lagged; re-issue session.capture\"}}\n";

ProtocolError link_error(const halvo::Error& error) { return ProtocolError::io(error.message); }

// The supervisor's state directory: private, locked for this process, its document readable.
halvo::Result<halvo::UniqueFd> open_state_dir(const std::string& state_dir) {
  HALVO_TRY_STATUS(halvo::ensure_private_directory(state_dir));
  std::string lock_path = state_dir + "/runtime.lock";
  halvo::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return halvo::fail("cannot open " + lock_path + ": " + std::strerror(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return halvo::fail("another JUX supervisor owns this state directory");
  std::string document = state_dir + "/runtime.json";
  struct stat info{};
  if (::lstat(document.c_str(), &info) == 0) {
    if (static_cast<std::size_t>(info.st_size) > supervisor_records::kMaxRuntimeStateBytes)
      return halvo::fail(std::string(supervisor_records::kStateExceedsLimit));
    auto text = HALVO_TRY(halvo::read_bounded_file(document, supervisor_records::kMaxRuntimeStateBytes));
    HALVO_TRY(supervisor_records::decode_runtime_state(text));
  }
  return lock;
}

}  // namespace

halvo::Result<std::shared_ptr<Frontend>> Frontend::start(const std::string& state_dir, const std::string& socket_path) {
  std::shared_ptr<Frontend> frontend(new Frontend());
  frontend->state_lock_ = HALVO_TRY(open_state_dir(state_dir));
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
  frontend->control_ = HALVO_TRY(BackendLink::connect(frontend->backend_path_, nullptr));
  return frontend;
}

halvo::Result<std::shared_ptr<BackendLink>> Frontend::control() {
  {
    std::lock_guard lock(lock_);
    if (control_ && !control_->broken()) return control_;
  }
  // A failed link is replaced by a new connection; the failed request is not repeated.
  std::shared_ptr<BackendLink> link = HALVO_TRY(BackendLink::connect(backend_path_, nullptr));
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
  std::shared_ptr<BackendLink> link = HALVO_TRY(BackendLink::connect(
      backend_path_, [&connection](std::string line) { connection.outgoing().push_event(std::move(line), kLagLine); }));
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

tolv_records::OpResult Frontend::dispatch(tolv::Connection& connection, const tolv_records::Request& request) {
  if (request.op.starts_with("session.creation."))
    return std::unexpected(ProtocolError::bad_request("backend creation control is internal"));
  Value args = request.args;
  if (request.op == "session.create" && args.is_object()) {
    bool managed = args.find("execution") && !args.find("execution")->is_null();
    Value::Object kept;
    for (const auto& member : args.as_object())
      if (member.key != "execution" && member.key != "creation_id") kept.push_back(member);
    args = Value::object(std::move(kept));
    if (managed) {
      auto execution = supervisor_records::decode_session_execution(*request.args.find("execution"));
      if (!execution) return std::unexpected(ProtocolError::bad_request("execution requires agent, owner and task_id"));
      return std::unexpected(ProtocolError::unsupported("managed session executions need the Foundation, which this build does not have"));
    }
  }
  auto link = link_for(connection);
  if (!link) return std::unexpected(link_error(link.error()));
  auto reply = (*link)->exchange(request.id, request.op, args);
  if (!reply) return std::unexpected(link_error(reply.error()));
  const Value* ok = reply->find("ok");
  if (!ok || !ok->is_bool() || !ok->as_bool()) {
    const Value* error = reply->find("error");
    const Value* code = error ? error->find("code") : nullptr;
    const Value* message = error ? error->find("message") : nullptr;
    ProtocolError failure = ProtocolError::io("shared TOLV backend reply is malformed");
    if (code && code->is_string() && message && message->is_string()) {
      for (auto candidate : {tolv_records::ErrorCode::BadRequest, tolv_records::ErrorCode::NotFound,
                             tolv_records::ErrorCode::Conflict, tolv_records::ErrorCode::Unsupported,
                             tolv_records::ErrorCode::Io, tolv_records::ErrorCode::Internal})
        if (tolv_records::error_code_word(candidate) == code->as_string()) failure = {candidate, message->as_string()};
    }
    return std::unexpected(failure);
  }
  const Value* data = reply->find("data");
  Value result = data ? *data : Value();
  if (request.op == "session.metadata" && result.is_object()) {
    result.set("supervisor_pid", Value(static_cast<std::uint64_t>(::getpid())));
    result.set("backend_socket", Value(backend_path_));
    result.set("recovery_scope", Value("supervisor_restart_only"));
    result.set("recovery_requires", Value("backend_lifetime"));
  }
  return result;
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

tolv_records::OpResult Frontend::device_capabilities() {
  auto link = control();
  if (!link) return std::unexpected(link_error(link.error()));
  const Value& backend = (*link)->capabilities();
  std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
  Value operations = backend.find("operations") ? *backend.find("operations") : Value(Value::Array{});
  return Value::object({
      {"protocol_versions", Value::Array{Value(std::uint64_t{1})}},
      {"protocol_version", std::uint64_t{1}},
      {"operations", operations},
      {"capabilities", backend.find("capabilities") ? *backend.find("capabilities") : Value()},
      {"backend", "shared_tolv"},
      {"role", "jux_supervisor"},
      {"frontend_pid", pid},
      {"pid", pid},
      {"frontend_socket", socket_path_},
      {"socket", socket_path_},
      {"backend_pid", (*link)->backend_pid()},
      {"backend_socket", backend_path_},
      {"session_recovery", true},
      {"session_recovery_scope", "supervisor_restart_only"},
      {"session_recovery_requires", "backend_lifetime"},
  });
}

}  // namespace jux::daemon
