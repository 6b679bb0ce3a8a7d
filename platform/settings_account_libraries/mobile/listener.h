#pragma once
// The pairing listener: one HTTPS route, "POST /pair HTTP/1.1", over TLS 1.3 with the pairing's
// temporary certificate, on its own thread. It checks requests, records a valid proof as the
// pairing candidate, and delivers the reply the pairing owner queues for that connection. It
// never decides anything itself.

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/unique_fd.h"
#include "foundation/uuid/uuid.h"
#include "platform/settings_account_libraries/mobile/pairing.h"

namespace halvo::mobile {

inline constexpr std::size_t kMaxConnections = 8;
inline constexpr std::size_t kMaxRequestBytes = 8'192;
inline constexpr std::size_t kScratchBytes = 2'048;
inline constexpr std::chrono::seconds kRequestTimeout{10};
inline constexpr std::chrono::seconds kClosingTime{2};
inline constexpr int kPollMilliseconds = 100;

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using TlsConfiguration = std::unique_ptr<SSL_CTX, SslCtxFree>;
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// "HTTP/1.1 <status> <reason>\r\nContent-Type: application/json\r\nContent-Length: <n>\r\n
// Connection: close\r\n\r\n<body>"
std::string http_response(std::uint16_t status, std::string_view body);

// What the request head and body say, before anything of the pairing is looked at: the
// status and code of a refusal, "wait" for more bytes, or the proof with the authorization
// header. Exposed for the parser's own tests.
struct ParsedProof {
  std::string name;
  std::string public_key;
  std::string signature;
  SecretBytes authorization;
};
struct ParseOutcome {
  enum class Kind { refuse, wait, proof } kind = Kind::wait;
  std::uint16_t status = 0;
  std::string code;
  ParsedProof proof;
};
ParseOutcome parse_request(std::string_view buffer);

void run_listener(UniqueFd listening, TlsConfiguration tls, std::shared_ptr<SharedPairing> pairing, Uuid identity,
                  LibraryLease lease, account_libraries::BindingCheck binding);

}  // namespace halvo::mobile
