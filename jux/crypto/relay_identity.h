#pragma once
// The relay's identity: its private key and certificate and the device CA, all DER, and
// the TLS 1.3 server configuration built from them.

#include <memory>
#include <optional>
#include <string>

#include "foundation/result.h"

struct evp_pkey_st;
struct x509_st;
struct ssl_ctx_st;

namespace jux::crypto {

inline constexpr std::size_t kMaxRelayFileBytes = 65'536;
inline constexpr std::string_view kAlpnProtocol = "tolv/1";

struct OpenSslDeleter {
  void operator()(evp_pkey_st* key) const;
  void operator()(x509_st* certificate) const;
  void operator()(ssl_ctx_st* context) const;
};
using KeyPtr = std::unique_ptr<evp_pkey_st, OpenSslDeleter>;
using CertificatePtr = std::unique_ptr<x509_st, OpenSslDeleter>;
using TlsContextPtr = std::unique_ptr<ssl_ctx_st, OpenSslDeleter>;

struct RelayPaths {
  std::optional<std::string> key;
  std::optional<std::string> certificate;
  std::optional<std::string> device_ca;
};

struct RelayIdentity {
  KeyPtr key;
  CertificatePtr certificate;
  CertificatePtr device_ca;
};

// Reads and checks the three files. Each must be a regular file owned by this user and
// opened without following a link; the key must be 0600 or 0400, the certificates must
// not be writable by group or others (the CA is the only trust anchor of the relay).
halvo::Result<RelayIdentity> load_relay_identity(const RelayPaths& paths);

halvo::Result<TlsContextPtr> build_relay_tls(const RelayIdentity& identity);

}  // namespace jux::crypto
