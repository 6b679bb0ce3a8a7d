#pragma once
// The relay's own signing key and signature checks: the one TLS 1.3 scheme a key signs with,
// the fixed set of peer signature algorithms it accepts, and the public-key checks made in
// front of OpenSSL's verification.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

struct evp_pkey_st;
struct ssl_ctx_st;

namespace jux::crypto {

// TLS 1.3 SignatureScheme code points.
enum class SignatureScheme : std::uint16_t {
  rsa_pkcs1_sha256 = 0x0401,
  rsa_pkcs1_sha384 = 0x0501,
  rsa_pkcs1_sha512 = 0x0601,
  ecdsa_secp256r1_sha256 = 0x0403,
  ecdsa_secp384r1_sha384 = 0x0503,
  rsa_pss_rsae_sha256 = 0x0804,
  rsa_pss_rsae_sha384 = 0x0805,
  rsa_pss_rsae_sha512 = 0x0806,
  ed25519 = 0x0807,
};
// TLS SignatureAlgorithm values.
enum class SignatureAlgorithm : std::uint8_t { rsa = 1, ecdsa = 3, ed25519 = 7 };

std::string_view scheme_name(SignatureScheme scheme);

using SharedKey = std::shared_ptr<evp_pkey_st>;  // EVP_PKEY reference counting underneath

class NativeSigner {
 public:
  NativeSigner(SharedKey key, SignatureScheme scheme) : key_(std::move(key)), scheme_(scheme) {}
  // OpenSSL failures: "JUX OpenSSL key operation failed: " and OpenSSL's error text.
  halvo::Result<std::string> sign(std::string_view message) const;
  SignatureScheme scheme() const { return scheme_; }
  std::string debug_text() const;

 private:
  SharedKey key_;
  SignatureScheme scheme_;
};

class CheckedKey {
 public:
  // The relay key: RSA (no fixed scheme), EC P-256, EC P-384 or Ed25519; nothing else.
  static halvo::Result<std::shared_ptr<CheckedKey>> load(evp_pkey_st* key);

  // The offered scheme this key signs with; RSA keys walk their own fixed preference list.
  std::unique_ptr<NativeSigner> choose_signer(std::span<const SignatureScheme> offered) const;
  std::string_view public_key() const { return public_; }
  SignatureAlgorithm signature_algorithm() const { return algorithm_; }
  std::optional<SignatureScheme> scheme() const { return scheme_; }
  std::string debug_text() const;

 private:
  SharedKey key_;
  std::string public_;  // SubjectPublicKeyInfo, DER
  SignatureAlgorithm algorithm_ = SignatureAlgorithm::rsa;
  std::optional<SignatureScheme> scheme_;
};

// One verification algorithm: an index into the base algorithms and, optionally, the
// signature identifier announced in its place.
struct Algorithm {
  std::size_t source = 0;
  std::optional<std::string_view> absent_parameters;

  // `public_key` is the subjectPublicKey content (PKCS #1 for RSA, the point for EC).
  bool verify(std::string_view public_key, std::string_view message, std::string_view signature) const;
  std::string public_key_algorithm_id() const;
  std::string signature_algorithm_id() const;
  bool fips() const { return false; }
  std::string debug_text() const;
};

struct SchemeEntry {
  SignatureScheme scheme;
  std::vector<Algorithm> algorithms;
};
struct VerificationSet {
  std::vector<Algorithm> algorithms;  // accepted in certificates
  std::vector<SchemeEntry> scheme_table;  // accepted in handshake signatures
};
const VerificationSet& relay_verification_set();

// The key checks of `verify` alone, by public-key identifier; exposed for the certificate chain.
bool public_key_precheck(std::string_view public_key_algorithm_id, std::string_view public_key,
                         std::optional<std::size_t> signature_length);

// Restricts a server context to these schemes and checks: what it signs with (through
// `choose_signer`), which handshake signatures it accepts, and the keys and signature
// algorithms of the peer's certificate chain.
halvo::Status apply_relay_signature_policy(ssl_ctx_st* context, std::shared_ptr<const CheckedKey> key);

}  // namespace jux::crypto
