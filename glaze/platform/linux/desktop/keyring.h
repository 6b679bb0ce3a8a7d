#pragma once
// Credentials per URL in the desktop keyring, through the Secret Service on the session bus.
// Every operation opens its own connection and session. Secrets travel encrypted
// (dh-ietf1024-sha256-aes128-cbc-pkcs7) whenever the service offers it, "plain" only when it
// does not; every buffer that held a secret is wiped before it is released, and no secret is
// ever written to a message or log.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/platform.h"

namespace glaze {
class BackgroundExecutor;
template <typename T>
class Task;
}  // namespace glaze

namespace glaze::desktop {

inline constexpr const char* kCredentialLabel = "hnp-qrwqya-gfxgmpc";
inline constexpr const char* kMissingUsername = "Cannot find username in stored credentials";
inline constexpr const char* kEncryptedTransport = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
inline constexpr const char* kPlainTransport = "plain";

// Overwrites the bytes before the memory is given back.
void wipe(std::vector<std::uint8_t>& bytes);
void wipe(std::string& bytes);

// The blocking operations, run on a worker thread.
halvo::Status write_credentials_now(const std::string& url, const std::string& username,
                                    const std::vector<std::uint8_t>& password);
halvo::Result<std::optional<Credentials>> read_credentials_now(const std::string& url);
halvo::Status delete_credentials_now(const std::string& url);

// The transport the service agreed to for a new session; kept for the tests, which check that
// secrets travel encrypted.
halvo::Result<std::string> negotiated_transport();

// The platform operations: the arguments are copied, the work runs on a worker thread.
Task<halvo::Status> write_credentials(const BackgroundExecutor& background, std::string url,
                                      std::string username, std::vector<std::uint8_t> password);
Task<halvo::Result<std::optional<Credentials>>> read_credentials(const BackgroundExecutor& background,
                                                                  std::string url);
Task<halvo::Status> delete_credentials(const BackgroundExecutor& background, std::string url);

}  // namespace glaze::desktop
