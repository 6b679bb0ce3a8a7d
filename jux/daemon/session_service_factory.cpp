#include "jux/daemon/dispatcher.h"

namespace jux::daemon {
namespace {

using tolv_records::OpResult;
using tolv_records::ProtocolError;

class NoSessions final : public tolv::SessionService {
 public:
  std::size_t session_count() override { return 0; }
  std::size_t live_session_count() override { return 0; }
  OpResult dispatch(tolv::Connection&, const tolv_records::Request& request) override {
    if (request.op == "session.list")
      return halvo::json::Value::object({{"sessions", halvo::json::Value::Array{}}});
    return std::unexpected(ProtocolError::unsupported("unknown op '" + request.op + "'"));
  }
  std::expected<void, ProtocolError> end_all_sessions() override { return {}; }
  void connection_ended(tolv::Connection&) override {}
  void stop() override {}
};

}  // namespace

std::shared_ptr<tolv::SessionService> make_session_service() { return std::make_shared<NoSessions>(); }

}  // namespace jux::daemon
