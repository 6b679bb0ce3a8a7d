#pragma once
// A Foundation frontend: owns no terminal sessions and forwards every "session." request to
// the shared backend daemon, each client over a backend connection of its own.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/unique_fd.h"
#include "jux/daemon/backend_link.h"
#include "jux/tolv/session_service.h"

namespace jux::daemon {

class Frontend final : public tolv::SessionService {
 public:
  // Checks the state directory, the sockets and the backend before the frontend serves.
  static halvo::Result<std::shared_ptr<Frontend>> start(const std::string& state_dir, const std::string& socket_path);

  std::size_t session_count() override;
  std::size_t live_session_count() override { return 0; }
  tolv_records::OpResult dispatch(tolv::Connection& connection, const tolv_records::Request& request) override;
  std::expected<void, tolv_records::ProtocolError> end_all_sessions() override { return {}; }
  void connection_ended(tolv::Connection& connection) override;
  void stop() override;

  // The frontend's identity and capability records (reply data).
  tolv_records::OpResult daemon_info(std::uint64_t uptime_ms);
  tolv_records::OpResult device_capabilities();

 private:
  Frontend() = default;
  // The control link, connected again after a failure.
  halvo::Result<std::shared_ptr<BackendLink>> control();
  halvo::Result<std::shared_ptr<BackendLink>> link_for(tolv::Connection& connection);

  std::string socket_path_;
  std::string backend_path_;
  halvo::UniqueFd state_lock_;
  std::mutex lock_;
  std::shared_ptr<BackendLink> control_;
  std::map<std::string, std::shared_ptr<BackendLink>> links_;  // by connection identity
};

}  // namespace jux::daemon
