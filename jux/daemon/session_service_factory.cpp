#include "jux/daemon/dispatcher.h"
#include "jux/terminal_server/hub.h"

namespace jux::daemon {

std::shared_ptr<tolv::SessionService> make_session_service() { return std::make_shared<terminal_server::Hub>(); }

}  // namespace jux::daemon
