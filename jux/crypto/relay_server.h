#pragma once
// The TLS relay: a TCP listener whose connections must complete TLS 1.3 with a device
// certificate, negotiate "tolv/1" and exchange the preface before they carry Tolv lines.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "jux/crypto/relay_identity.h"
#include "jux/tolv/connection.h"

namespace jux::crypto {

inline constexpr std::chrono::seconds kRelayHandshakeDeadline{5};
inline constexpr std::chrono::seconds kRelayWriteDeadline{10};
// After accept ran out of descriptors the relay listener rests this long.
inline constexpr std::chrono::milliseconds kRelayAcceptPause{100};
inline constexpr std::string_view kRelayPreface = "TOLV/1\n";

class RelayServer {
 public:
  // Binds the listener; `address_text` is used in messages.
  static halvo::Result<std::unique_ptr<RelayServer>> bind(const sockaddr_storage& address, socklen_t length,
                                                          std::uint64_t max_connections, TlsContextPtr tls);
  ~RelayServer();

  std::string local_address() const;

  // Serves until `stop_fd` becomes readable; every authenticated connection is handed to
  // `serve` on its own thread. Returns an error only when accepting fails.
  halvo::Status run(int stop_fd, const std::function<void(const std::shared_ptr<tolv::Connection>&)>& serve);

 private:
  RelayServer() = default;
  halvo::UniqueFd listener_;
  std::uint64_t max_connections_ = 0;
  TlsContextPtr tls_;
};

}  // namespace jux::crypto
