/*
 * Turns three DER files into the TLS server context that the relay accepts connections with.
 * load_relay_identity takes the key, the certificate and the device CA in that order, passes each
 * through read_relay_file for owner, mode and size and then through a parser for its content, and
 * stops at the first failure. build_relay_tls takes the loaded identity, demands the nine cipher
 * suites, pins the protocol version, installs the CA, certificate and key, and hands the signature
 * rules to apply_relay_signature_policy. The parsers empty OpenSSL's per-thread error queue, so a
 * stale entry is not reported later as the cause of another failure.
 */
#include "jux/crypto/relay_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "foundation/unique_fd.h"
#include "jux/crypto/signing.h"
#include "jux/crypto/tls_library.h"

namespace jux::crypto {
namespace {

constexpr std::string_view kKeyUnsupported = "JUX private key is unsupported or inconsistent";
constexpr std::string_view kMissingSuites = "system OpenSSL must support all nine JUX TLS cipher suites";

constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
// The same nine suites as in the two lists above, under their standard names, because
// build_relay_tls compares against SSL_CIPHER_standard_name. A suite added to or dropped from one
// place has to change in the other.
constexpr std::array<std::string_view, 9> kSuiteNames = {
    "TLS_AES_256_GCM_SHA384",
    "TLS_AES_128_GCM_SHA256",
    "TLS_CHACHA20_POLY1305_SHA256",
    "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
    "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
    "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
    "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
    "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
};

// Reports the oldest queued error, which is usually nearest the cause, and drops the rest. With an
// empty queue the caller's fallback text is used instead.
std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

enum class ModeRule { ExactlyPrivate, NotWritableByOthers };

// What read_relay_file demands of one kind of file and the texts it fails with. A link, a wrong
// owner, a wrong type and a wrong mode share the one refused text.
struct FileRule {
  std::string_view refused;    // owner, type or mode wrong
  std::string_view too_large;
  ModeRule mode;
};

constexpr FileRule kKeyRule{"relay key must be owned by the daemon user with mode 0600 or 0400",
                            "relay key too large", ModeRule::ExactlyPrivate};
constexpr FileRule kCertificateRule{
    "relay certificate must be a regular file owned by the daemon user and not writable by group or others",
    "relay certificate too large", ModeRule::NotWritableByOthers};
constexpr FileRule kDeviceCaRule{
    "device CA must be a regular file owned by the daemon user and not writable by group or others",
    "device CA too large", ModeRule::NotWritableByOthers};

halvo::Result<std::vector<unsigned char>> read_relay_file(const std::string& path, const FileRule& rule) {
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP, and O_NONBLOCK keeps the
  // open from hanging on a FIFO before the type check below can refuse it.
  halvo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return halvo::fail(std::string(rule.refused));
    return halvo::fail(path + ": " + std::strerror(errno));
  }
  struct stat info{};
  // The checks look at the opened descriptor, not the path, so the file that is checked is the
  // file that is read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return halvo::fail(path + ": " + std::strerror(errno));
  // The mask keeps the set-id and sticky bits, so a key with mode 04600 is refused. For the
  // certificates 0644 passes, as 0644 & 022 is 0, while 0664 leaves 020 and is refused.
  unsigned mode = info.st_mode & 07777;
  bool mode_ok = rule.mode == ModeRule::ExactlyPrivate ? (mode == 0600 || mode == 0400) : (mode & 022) == 0;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || !mode_ok) return halvo::fail(std::string(rule.refused));

  // One byte more than the limit tells a file of exactly 65,536 bytes, which is accepted, from a
  // longer one, which fills the buffer to 65,537 and is refused without reading the rest.
  std::vector<unsigned char> bytes(kMaxRelayFileBytes + 1);
  std::size_t total = 0;
  while (total < bytes.size()) {
    ssize_t got = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return halvo::fail(path + ": " + std::strerror(errno));
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  if (total > kMaxRelayFileBytes) return halvo::fail(std::string(rule.too_large));
  bytes.resize(total);
  return bytes;
}

// Accepts P-256, P-384, Ed25519 and RSA keys of 2,048 to 4,096 bits. The failures share one text,
// which does not tell which check refused the key.
halvo::Result<KeyPtr> parse_key(const std::vector<unsigned char>& der) {
  const unsigned char* cursor = der.data();
  KeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())));
  ERR_clear_error();
  // The parser moves the cursor past what it consumed. A cursor short of the end means bytes after
  // the key, and the file is refused.
  if (!key || cursor != der.data() + der.size()) return halvo::fail(std::string(kKeyUnsupported));

  int type = EVP_PKEY_get_base_id(key.get());
  if (type == EVP_PKEY_EC) {
    std::array<char, 64> group{};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(), &length) != 1)
      return halvo::fail(std::string(kKeyUnsupported));
    int nid = OBJ_txt2nid(group.data());
    if (nid != NID_X9_62_prime256v1 && nid != NID_secp384r1) return halvo::fail(std::string(kKeyUnsupported));
  } else if (type == EVP_PKEY_ED25519) {
    // Fixed size and curve: nothing further to bound.
  } else if (type == EVP_PKEY_RSA) {
    int bits = EVP_PKEY_get_bits(key.get());
    if (bits < 2048 || bits > 4096) return halvo::fail(std::string(kKeyUnsupported));
  } else {
    return halvo::fail(std::string(kKeyUnsupported));
  }
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
  // Parsing alone does not prove that the private and public parts belong together; this check
  // does, and it also fails when no check context could be allocated.
  bool consistent = check && EVP_PKEY_check(check.get()) == 1;
  ERR_clear_error();
  if (!consistent) return halvo::fail(std::string(kKeyUnsupported));
  return key;
}

halvo::Result<CertificatePtr> parse_certificate(const std::vector<unsigned char>& der, std::string_view what) {
  const unsigned char* cursor = der.data();
  CertificatePtr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!certificate || cursor != der.data() + der.size())
    return halvo::fail(std::string(what) + " is not one DER certificate");
  return certificate;
}

// Walks the offer one name at a time. The seven bytes 6, "tolv/1" give length 6 at position 0, and
// the next name would start at 7. A length that runs past the end stops the walk, and an offer
// without our name ends the handshake with an alert. The result points into the client's offer, so
// nothing is allocated.
int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                unsigned int offered_length, void*) {
  // The offer is a list of length-prefixed names; only ours is acceptable.
  unsigned int at = 0;
  while (at < offered_length) {
    unsigned int length = offered[at];
    if (at + 1 + length > offered_length) break;
    if (std::string_view(reinterpret_cast<const char*>(offered + at + 1), length) == kAlpnProtocol) {
      *out = offered + at + 1;
      *out_length = static_cast<unsigned char>(length);
      return SSL_TLSEXT_ERR_OK;
    }
    at += 1 + length;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

void OpenSslDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }
void OpenSslDeleter::operator()(x509_st* certificate) const { X509_free(certificate); }
void OpenSslDeleter::operator()(ssl_ctx_st* context) const { tls().SSL_CTX_free(context); }

halvo::Result<RelayIdentity> load_relay_identity(const RelayPaths& paths) {
  if (!paths.key) return halvo::fail("missing relay key");
  auto key_bytes = HALVO_TRY(read_relay_file(*paths.key, kKeyRule));
  RelayIdentity identity;
  identity.key = HALVO_TRY(parse_key(key_bytes));
  if (!paths.certificate) return halvo::fail("missing relay certificate");
  auto certificate_bytes = HALVO_TRY(read_relay_file(*paths.certificate, kCertificateRule));
  identity.certificate = HALVO_TRY(parse_certificate(certificate_bytes, "relay certificate"));
  if (!paths.device_ca) return halvo::fail("missing device CA");
  auto ca_bytes = HALVO_TRY(read_relay_file(*paths.device_ca, kDeviceCaRule));
  identity.device_ca = HALVO_TRY(parse_certificate(ca_bytes, "device CA"));
  return identity;
}

// The context takes its own references to the key and certificates, so the identity may be
// destroyed before it. An early return frees the half-built context through its deleter.
halvo::Result<TlsContextPtr> build_relay_tls(const RelayIdentity& identity) {
  const TlsFunctions& ssl = *HALVO_TRY(tls_library());
  TlsContextPtr context(ssl.SSL_CTX_new(ssl.TLS_server_method()));
  if (!context) return halvo::fail(openssl_error("TLS initialization failed"));
  SSL_CTX* ctx = context.get();

  // SSL_CTX_set_cipher_list succeeds as soon as one name in its list is usable, so success here
  // does not prove that the nine are there. The loop below looks for them one by one.
  if (ssl.SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 || ssl.SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1) {
    ERR_clear_error();
    return halvo::fail(std::string(kMissingSuites));
  }
  STACK_OF(SSL_CIPHER)* offered = ssl.SSL_CTX_get_ciphers(ctx);
  for (std::string_view wanted : kSuiteNames) {
    bool found = false;
    for (int i = 0; offered && i < sk_SSL_CIPHER_num(offered); ++i) {
      const char* name = ssl.SSL_CIPHER_standard_name(sk_SSL_CIPHER_value(offered, i));
      if (name && wanted == name) found = true;
    }
    if (!found) return halvo::fail(std::string(kMissingSuites));
  }

  // With minimum and maximum equal no other version can be negotiated, so the six TLS 1.2 suites
  // are required of the library but stay unused in handshakes.
  if (ssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_3_VERSION, nullptr) != 1 ||
      ssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_3_VERSION, nullptr) != 1)
    return halvo::fail(openssl_error("cannot restrict the relay to TLS 1.3"));

  // The device CA is the only trust anchor: no system roots are loaded.
  X509_STORE* store = X509_STORE_new();
  // Adding the CA takes a reference of the store's own. The store belongs to this function until
  // SSL_CTX_set_cert_store passes it to the context, so it is freed by hand on this path and must
  // not be freed after that call.
  if (!store || X509_STORE_add_cert(store, identity.device_ca.get()) != 1) {
    X509_STORE_free(store);
    return halvo::fail(openssl_error("cannot install the device CA"));
  }
  ssl.SSL_CTX_set_cert_store(ctx, store);

  if (ssl.SSL_CTX_use_certificate(ctx, identity.certificate.get()) != 1 ||
      ssl.SSL_CTX_use_PrivateKey(ctx, identity.key.get()) != 1 || ssl.SSL_CTX_check_private_key(ctx) != 1)
    return halvo::fail(openssl_error("relay certificate and key do not match"));
  auto signing = HALVO_TRY(CheckedKey::load(identity.key.get()));
  HALVO_TRY_STATUS(apply_relay_signature_policy(ctx, std::move(signing)));

  ssl.SSL_CTX_set_alpn_select_cb(ctx, select_alpn, nullptr);
  // Without session tickets a TLS 1.3 client has nothing to resume with, so a reconnecting device
  // presents its certificate again.
  ssl.SSL_CTX_set_num_tickets(ctx, 0);
  // Partial writes let TlsStream::write_all count progress piece by piece, and the second mode
  // lets a retried SSL_write pass the same bytes from another address.
  ssl.SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  return context;
}

}  // namespace jux::crypto
