#pragma once
// A Foundation frontend: owns no terminal sessions and forwards every "session." request to
// the shared backend daemon, each client over a backend connection of its own.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "jux/daemon/backend_link.h"
#include "jux/foundation_supervisor/foundation.h"
#include "jux/tolv/session_service.h"

namespace jux::daemon {

class Frontend final : public tolv::SessionService {
 public:
  // Checks the state directory, the sockets and the backend before the frontend serves.
  static halvo::Result<std::shared_ptr<Frontend>> start(const std::string& state_dir, const std::string& socket_path);

  std::size_t session_count() override;
  std::size_t live_session_count() override { return 0; }
  tolv_records::OpResult dispatch(tolv::Connection& connection, const tolv_records::Request& request) override;
  // Keys and a look at the screen go to the backend in one write, as their client wrote them;
  // other pairs are not taken.
  std::optional<std::pair<TextResult, TextResult>> dispatch_two(tolv::Connection& connection,
                                                                const tolv_records::Request& first,
                                                                std::string_view first_line,
                                                                const tolv_records::Request& second,
                                                                std::string_view second_line) override;
  // A look at a screen goes to the backend as its client wrote it, and its reply comes back with
  // only its session record annotated; none for every other op.
  std::optional<TextResult> dispatch_text(tolv::Connection& connection, const tolv_records::Request& request,
                                          std::string_view frame) override;
  std::expected<void, tolv_records::ProtocolError> end_all_sessions() override { return {}; }
  void connection_ended(tolv::Connection& connection) override;
  void stop() override;

  // The frontend's identity and capability records (reply data).
  tolv_records::OpResult daemon_info(std::uint64_t uptime_ms);
  // The supervisor's own operations merged with the backend's.
  tolv_records::OpResult device_capabilities(const halvo::json::Value& args);
  // Task and device operations of the Foundation.
  tolv_records::OpResult foundation_op(const std::string& op, const halvo::json::Value& args);
  // Ends and records the supervised processes ("daemon.shutdown" of the supervisor).
  std::expected<void, tolv_records::ProtocolError> shutdown_processes();

 private:
  Frontend() = default;
  // The control link, connected again after a failure.
  halvo::Result<std::shared_ptr<BackendLink>> control();
  halvo::Result<std::shared_ptr<BackendLink>> link_for(tolv::Connection& connection);
  // Connects, authenticates, and settles the creations an earlier exchange left open.
  halvo::Result<std::shared_ptr<BackendLink>> connect_link(BackendLink::EventSink on_event);
  halvo::Status settle_admissions(BackendLink& link);
  // After the backend restarted: what the frontend kept about the ended one's sessions.
  void forget_ended_backend(BackendLink& link);
  // Records the execution of a pending backend creation and commits (or aborts) it there.
  std::expected<void, tolv_records::ProtocolError> commit_backend_creation(
      BackendLink& link, const halvo::json::Value& created, const std::string& creation_id,
      const supervisor_records::SessionExecution& execution);
  std::expected<void, tolv_records::ProtocolError> annotate(const std::string& op, halvo::json::Value& data);
  // The answer to a forwarded op that creates and ends nothing, from the backend's reply.
  tolv_records::OpResult forwarded_result(const std::string& op, halvo::Result<halvo::json::Value> reply);
  // The same as JSON text, from the backend's reply line: a plain success's data is cut out of
  // the line without building a tree (a look at a screen holds thousands of cells), only a
  // look's session record annotated.
  std::expected<std::string, tolv_records::ProtocolError> relayed_data(const tolv_records::Request& request,
                                                                      halvo::Result<std::string> line);
  // Forgets the executions of sessions that the backend no longer runs.
  void prune_executions(BackendLink& link);

  std::string socket_path_;
  std::string backend_path_;
  std::unique_ptr<foundation_supervisor::Foundation> foundation_;
  std::uint64_t backend_pid_ = 0;  // of the backend linked to; another is taken once this one ended
  std::mutex settle_lock_;     // one settlement at a time
  std::set<std::string> in_flight_;  // creations that their own request is still settling; under lock_
  std::mutex lock_;
  std::shared_ptr<BackendLink> control_;
  std::map<std::string, std::shared_ptr<BackendLink>> links_;  // by connection identity
};

}  // namespace jux::daemon
