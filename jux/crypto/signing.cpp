/*
 * Decides which keys and signature algorithms the relay uses and accepts, and makes and verifies
 * the signatures themselves. One table, bases(), describes the algorithms; an Algorithm refers to
 * a row by its index, and relay_verification_set selects rows for certificates and for handshake
 * schemes. apply_relay_signature_policy installs this on a TLS context: choose_scheme then picks
 * our scheme after a ClientHello through CheckedKey, and verify_peer runs chain_acceptable over
 * the client's certificates. Algorithm identifiers are compared as raw DER bytes throughout, so
 * table entries and certificate data must have the same form.
 */
#include "jux/crypto/signing.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "jux/crypto/tls_library.h"

namespace jux::crypto {
namespace {

using Bytes = std::string;

Bytes bytes(std::initializer_list<unsigned> list) {
  Bytes out;
  for (unsigned b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Lengths below 128 take one byte; longer ones get a count byte and then big-endian digits. 65
// gives 41, and 300, which is 0x012C, gives 82 01 2C.
Bytes der_length(std::size_t length) {
  if (length < 0x80) return bytes({static_cast<unsigned>(length)});
  Bytes digits;
  for (std::size_t rest = length; rest > 0; rest >>= 8) digits.insert(digits.begin(), static_cast<char>(rest & 0xff));
  return static_cast<char>(0x80 | digits.size()) + digits;
}
Bytes der(unsigned tag, const Bytes& content) { return static_cast<char>(tag) + der_length(content.size()) + content; }

// These identifiers are held without their outer SEQUENCE. Algorithm::verify adds it when it
// builds a key, and algorithm_contents strips it from a certificate's identifier, so both sides
// compare byte for byte.
const Bytes kRsaEncryption = bytes({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00});
const Bytes kEcP256 = bytes({0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE,
                             0x3D, 0x03, 0x01, 0x07});
const Bytes kEcP384 = bytes({0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22});
const Bytes kEcP521 = bytes({0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23});
const Bytes kEd25519 = bytes({0x06, 0x03, 0x2B, 0x65, 0x70});
Bytes ecdsa_with(unsigned last) { return bytes({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, last}); }
Bytes rsa_oid(unsigned last) { return bytes({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, last}); }
Bytes pkcs1_with(unsigned last) { return rsa_oid(last) + bytes({0x05, 0x00}); }
// RSASSA-PSS with the hash, MGF1 over the same hash and a salt as long as the hash.
Bytes pss_with(unsigned hash_last, unsigned salt) {
  Bytes hash = der(0x30, bytes({0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, hash_last}) + bytes({0x05, 0x00}));
  Bytes mgf = der(0x30, rsa_oid(0x08) + hash);
  // The salt length is written as a one-byte INTEGER, which holds for values below 128. The
  // largest one in the table is 64.
  Bytes params = der(0x30, der(0xA0, hash) + der(0xA1, mgf) + der(0xA2, bytes({0x02, 0x01, salt})));
  return rsa_oid(0x0A) + params;
}

// Tells Algorithm::verify which padding to configure. The ecdsa and ed25519 kinds need none.
enum class Kind { ecdsa, ed25519, pss, pkcs1 };
// One pairing of an issuer key type with a signature algorithm. A null digest marks an algorithm
// that does its own hashing, as Ed25519 does.
struct Base {
  Bytes public_key_id;
  Bytes signature_id;
  const EVP_MD* (*digest)();
  Kind kind;
};

// The row numbers are part of the contract: relay_verification_set names rows 0 to 13 by number
// and Algorithm::source stores them. Inserting or moving a row silently changes what those numbers
// mean, so new rows belong at the end.
const std::vector<Base>& bases() {
  static const std::vector<Base> table = {
      {kEcP256, ecdsa_with(0x02), EVP_sha256, Kind::ecdsa},
      {kEcP256, ecdsa_with(0x03), EVP_sha384, Kind::ecdsa},
      {kEcP384, ecdsa_with(0x02), EVP_sha256, Kind::ecdsa},
      {kEcP384, ecdsa_with(0x03), EVP_sha384, Kind::ecdsa},
      {kEcP521, ecdsa_with(0x02), EVP_sha256, Kind::ecdsa},
      {kEcP521, ecdsa_with(0x03), EVP_sha384, Kind::ecdsa},
      {kEcP521, ecdsa_with(0x04), EVP_sha512, Kind::ecdsa},
      {kEd25519, kEd25519, nullptr, Kind::ed25519},
      {kRsaEncryption, pss_with(0x03, 64), EVP_sha512, Kind::pss},
      {kRsaEncryption, pss_with(0x02, 48), EVP_sha384, Kind::pss},
      {kRsaEncryption, pss_with(0x01, 32), EVP_sha256, Kind::pss},
      {kRsaEncryption, pkcs1_with(0x0D), EVP_sha512, Kind::pkcs1},
      {kRsaEncryption, pkcs1_with(0x0C), EVP_sha384, Kind::pkcs1},
      {kRsaEncryption, pkcs1_with(0x0B), EVP_sha256, Kind::pkcs1},
  };
  return table;
}

// The RSA PKCS#1 identifiers without the trailing NULL parameter, a form some certificates carry.
// Building a string_view from a literal stops at the first zero byte, which works here because
// these strings contain none.
constexpr std::string_view kBareSha256Rsa = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B";
constexpr std::string_view kBareSha384Rsa = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C";
constexpr std::string_view kBareSha512Rsa = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D";

// Our order for RSA keys: PSS before PKCS#1, and the longer hash first within each. choose_signer
// takes the first entry that the peer also offers.
constexpr std::array<SignatureScheme, 6> kRsaPreference = {
    SignatureScheme::rsa_pss_rsae_sha512, SignatureScheme::rsa_pss_rsae_sha384, SignatureScheme::rsa_pss_rsae_sha256,
    SignatureScheme::rsa_pkcs1_sha512,    SignatureScheme::rsa_pkcs1_sha384,    SignatureScheme::rsa_pkcs1_sha256,
};

// Reading the errors also removes them, so a second call right after this one returns an empty
// text.
std::string openssl_error_text() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    std::array<char, 256> line{};
    ERR_error_string_n(code, line.data(), line.size());
    if (!text.empty()) text += "; ";
    text += line.data();
  }
  return text;
}

std::string hex(std::string_view data) {
  std::string out;
  for (unsigned char c : data) out += fmt::format("{:02x}", c);
  return out;
}

// A minimal DER reader: one element (tag, content) at the front of `in`.
bool read_element(std::string_view& in, unsigned char& tag, std::string_view& content) {
  if (in.size() < 2) return false;
  tag = static_cast<unsigned char>(in[0]);
  std::size_t length = static_cast<unsigned char>(in[1]);
  std::size_t at = 2;
  if (length & 0x80) {
    std::size_t count = length & 0x7f;
    // A count of 0 is the indefinite form, which DER forbids. At most four length bytes are
    // accepted, so the sum below cannot overflow. For 82 01 2C the count is 2 and the length
    // becomes 300.
    if (count == 0 || count > 4 || in.size() < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
    at += count;
  }
  // `at` is at most in.size() here, so the subtraction cannot wrap; comparing at + length with the
  // size could overflow where size_t has 32 bits.
  if (in.size() - at < length) return false;
  content = in.substr(at, length);
  in.remove_prefix(at + length);
  return true;
}

// The key must be one SEQUENCE of exactly two INTEGERs, modulus and exponent, with nothing after
// either level.
bool rsa_precheck(std::string_view public_key, std::optional<std::size_t> signature_length) {
  unsigned char tag = 0;
  std::string_view sequence, modulus, exponent;
  if (!read_element(public_key, tag, sequence) || tag != 0x30 || !public_key.empty()) return false;
  if (!read_element(sequence, tag, modulus) || tag != 0x02) return false;
  if (!read_element(sequence, tag, exponent) || tag != 0x02 || !sequence.empty()) return false;
  // DER puts a zero byte before a number whose top bit is set, so a 2,048-bit modulus arrives as
  // 257 bytes. Without this step its size would not equal the signature length compared below.
  if (!modulus.empty() && modulus[0] == 0) modulus.remove_prefix(1);
  if (modulus.size() < 256 || modulus.size() > 1'024 || (static_cast<unsigned char>(modulus.back()) & 1) == 0)
    return false;
  if (exponent.empty() || exponent.size() > 5) return false;
  if (signature_length && *signature_length != modulus.size()) return false;
  // At most five bytes reach this loop, so 64 bits hold the value. The bytes 01 00 01 give 65,537,
  // which is odd and within 3 to 2^33 - 1 and passes.
  std::uint64_t e = 0;
  for (unsigned char c : exponent) e = (e << 8) | c;
  return (e & 1) == 1 && e >= 3 && e < (std::uint64_t{1} << 33);
}

// Re-encodes the identifier and returns what is inside its SEQUENCE, or an empty string if that
// fails. The content is copied out before the OpenSSL buffer it points into is freed.
Bytes algorithm_contents(const X509_ALGOR* algorithm) {
  unsigned char* encoded = nullptr;
  int length = i2d_X509_ALGOR(algorithm, &encoded);
  if (length <= 0) return {};
  std::string_view whole(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  unsigned char tag = 0;
  std::string_view content;
  Bytes out;
  if (read_element(whole, tag, content) && tag == 0x30) out = Bytes(content);
  OPENSSL_free(encoded);
  return out;
}

struct CertificateFacts {
  Bytes public_key_id;
  Bytes public_key;
  Bytes signature_id;
};

// The getters return pointers owned by the certificate, so what is kept is copied and nothing is
// freed here. A part that cannot be read stays empty.
CertificateFacts facts_of(X509* certificate) {
  CertificateFacts facts;
  X509_ALGOR* key_algorithm = nullptr;
  const unsigned char* key = nullptr;
  int key_length = 0;
  if (X509_PUBKEY_get0_param(nullptr, &key, &key_length, &key_algorithm, X509_get_X509_PUBKEY(certificate)) == 1) {
    facts.public_key_id = algorithm_contents(key_algorithm);
    facts.public_key.assign(reinterpret_cast<const char*>(key), static_cast<std::size_t>(key_length));
  }
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* signature_algorithm = nullptr;
  X509_get0_signature(&signature, &signature_algorithm, certificate);
  if (signature_algorithm) facts.signature_id = algorithm_contents(signature_algorithm);
  return facts;
}

// Every key in the chain passes the pre-checks; every certificate below the anchor carries a
// signature algorithm of the set that matches its issuer's key.
bool chain_acceptable(X509_STORE_CTX* store) {
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
  int count = chain ? sk_X509_num(chain) : 0;
  if (count == 0) return false;
  std::vector<CertificateFacts> facts;
  // OpenSSL orders the chain from the peer's certificate at 0 up to the anchor, so the issuer of
  // entry i is entry i + 1.
  for (int i = 0; i < count; ++i) facts.push_back(facts_of(sk_X509_value(chain, i)));
  for (int i = 0; i < count; ++i) {
    if (!public_key_precheck(facts[i].public_key_id, facts[i].public_key, std::nullopt)) return false;
    // The anchor is trusted by being installed, so its key is checked but not the algorithm of its
    // own signature.
    if (i + 1 == count) break;
    const auto& algorithms = relay_verification_set().algorithms;
    // Signature and issuer key must match in the same entry. With two certificates, the signature
    // algorithm of entry 0 is paired with the key type of entry 1.
    bool known = std::any_of(algorithms.begin(), algorithms.end(), [&](const Algorithm& a) {
      return a.signature_algorithm_id() == facts[i].signature_id &&
             a.public_key_algorithm_id() == facts[i + 1].public_key_id;
    });
    if (!known) return false;
  }
  return true;
}

// OpenSSL calls this while it walks the chain from the anchor down, so depth 0 comes last and the
// whole chain is judged once there. A failure OpenSSL has already found is passed on and cannot be
// overruled here.
int verify_peer(int ok, X509_STORE_CTX* store) {
  if (!ok) return 0;
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  if (chain_acceptable(store)) return 1;
  // Without an error code of its own the refusal would carry no reason. The same code stands for a
  // weak key and for an algorithm outside the set.
  X509_STORE_CTX_set_error(store, X509_V_ERR_CA_KEY_TOO_SMALL);
  return 0;
}

// The slot on an SSL_CTX under which the signing key is kept. The static is initialised once, so
// the writer and the reader of the slot use the same index. The callback deletes the held
// shared_ptr when the context is freed, which ends the context's share in the key.
int key_index() {
  static const int index = CRYPTO_get_ex_new_index(
      CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr,
      [](void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<std::shared_ptr<const CheckedKey>*>(pointer);
      });
  return index;
}

// After the ClientHello: our signer picks the one scheme, and only it is left to sign with.
int choose_scheme(SSL* ssl, void*) {
  auto* key = static_cast<std::shared_ptr<const CheckedKey>*>(tls().SSL_CTX_get_ex_data(tls().SSL_get_SSL_CTX(ssl), key_index()));
  if (!key || !*key) return 0;
  std::vector<SignatureScheme> offered;
  // Index -1 asks just for the number of schemes that the client offered.
  int count = tls().SSL_get_sigalgs(ssl, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < count; ++i) {
    unsigned char first = 0, second = 0;
    // The last two arguments receive the low and the high byte of the code, hence second before
    // first. The bytes 08 and 04 join to 0x0804, the code of rsa_pss_rsae_sha256.
    tls().SSL_get_sigalgs(ssl, i, nullptr, nullptr, nullptr, &second, &first);
    offered.push_back(static_cast<SignatureScheme>((first << 8) | second));
  }
  auto signer = (*key)->choose_signer(offered);
  if (!signer) return 0;
  // SSL_ctrl wants a writable, zero-terminated buffer, which a string_view does not give, so the
  // name is copied. The list is set on this connection and leaves the shared context alone.
  // Returning 0 anywhere in this callback ends the handshake.
  std::string scheme(scheme_name(signer->scheme()));
  return tls().SSL_ctrl(ssl, SSL_CTRL_SET_SIGALGS_LIST, 0, scheme.data()) == 1 ? 1 : 0;
}

}  // namespace

// These are the spellings that OpenSSL's signature lists expect. The names are passed to it as
// they stand, so a changed one makes the policy call or the handshake fail.
std::string_view scheme_name(SignatureScheme scheme) {
  switch (scheme) {
    case SignatureScheme::rsa_pkcs1_sha256: return "rsa_pkcs1_sha256";
    case SignatureScheme::rsa_pkcs1_sha384: return "rsa_pkcs1_sha384";
    case SignatureScheme::rsa_pkcs1_sha512: return "rsa_pkcs1_sha512";
    case SignatureScheme::ecdsa_secp256r1_sha256: return "ecdsa_secp256r1_sha256";
    case SignatureScheme::ecdsa_secp384r1_sha384: return "ecdsa_secp384r1_sha384";
    case SignatureScheme::rsa_pss_rsae_sha256: return "rsa_pss_rsae_sha256";
    case SignatureScheme::rsa_pss_rsae_sha384: return "rsa_pss_rsae_sha384";
    case SignatureScheme::rsa_pss_rsae_sha512: return "rsa_pss_rsae_sha512";
    case SignatureScheme::ed25519: return "ed25519";
  }
  return "unknown";
}

bool public_key_precheck(std::string_view public_key_algorithm_id, std::string_view public_key,
                         std::optional<std::size_t> signature_length) {
  if (public_key_algorithm_id == kRsaEncryption) return rsa_precheck(public_key, signature_length);
  // An uncompressed point is the byte 04 and two coordinates: 1 + 2 * 48 = 97 bytes for P-384 and
  // 1 + 2 * 32 = 65 for P-256. Compressed points are refused, and the size test also guards the
  // access to the first byte.
  if (public_key_algorithm_id == kEcP384) return public_key.size() == 97 && public_key[0] == 0x04;
  if (public_key_algorithm_id == kEcP256) return public_key.size() == 65 && public_key[0] == 0x04;
  // Other key types have no pre-check and pass, so a true result does not mean that the type is
  // supported.
  return true;
}

halvo::Result<std::string> NativeSigner::sign(std::string_view message) const {
  auto failed = [] { return halvo::fail("JUX OpenSSL key operation failed: " + openssl_error_text()); };
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) return failed();
  const EVP_MD* digest = nullptr;
  bool pss = false;
  switch (scheme_) {
    case SignatureScheme::ecdsa_secp256r1_sha256: case SignatureScheme::rsa_pkcs1_sha256: digest = EVP_sha256(); break;
    case SignatureScheme::ecdsa_secp384r1_sha384: case SignatureScheme::rsa_pkcs1_sha384: digest = EVP_sha384(); break;
    case SignatureScheme::rsa_pkcs1_sha512: digest = EVP_sha512(); break;
    case SignatureScheme::rsa_pss_rsae_sha256: digest = EVP_sha256(), pss = true; break;
    case SignatureScheme::rsa_pss_rsae_sha384: digest = EVP_sha384(), pss = true; break;
    case SignatureScheme::rsa_pss_rsae_sha512: digest = EVP_sha512(), pss = true; break;
    case SignatureScheme::ed25519: break;
  }
  EVP_PKEY_CTX* pkey_context = nullptr;
  // The EVP_MD_CTX owns pkey_context, so it is not freed separately. For Ed25519 the digest stays
  // null, as OpenSSL requires for that key type.
  if (EVP_DigestSignInit(context.get(), &pkey_context, digest, nullptr, key_.get()) != 1) return failed();
  // The TLS rsa_pss_rsae schemes fix both values: MGF1 over the same hash and a salt as long as
  // the hash. Other settings would give signatures that peers reject.
  if (pss && (EVP_PKEY_CTX_set_rsa_padding(pkey_context, RSA_PKCS1_PSS_PADDING) != 1 ||
              EVP_PKEY_CTX_set_rsa_mgf1_md(pkey_context, digest) != 1 ||
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_context, RSA_PSS_SALTLEN_DIGEST) != 1))
    return failed();
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  // The first call only asks for the largest possible size. An ECDSA signature is DER and varies
  // in length, so the second call reports the true size and the string is cut to it.
  if (EVP_DigestSign(context.get(), nullptr, &length, data, message.size()) != 1) return failed();
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                     message.size()) != 1)
    return failed();
  signature.resize(length);
  return signature;
}

std::string NativeSigner::debug_text() const {
  return fmt::format("NativeSigner {{ key: EVP_PKEY, scheme: {} }}", scheme_name(scheme_));
}

// Takes a reference of its own, so the caller keeps and frees its key independently. An RSA key
// leaves scheme_ unset, because its scheme depends on what the peer offers, while the other types
// have just one.
halvo::Result<std::shared_ptr<CheckedKey>> CheckedKey::load(evp_pkey_st* key) {
  constexpr std::string_view kUnsupported = "JUX private key is unsupported or inconsistent";
  if (!key || EVP_PKEY_up_ref(key) != 1) return halvo::fail(std::string(kUnsupported));
  auto checked = std::make_shared<CheckedKey>();
  // Ownership of the new reference moves here at once, so the failure returns below release it.
  checked->key_ = SharedKey(key, EVP_PKEY_free);
  int type = EVP_PKEY_get_base_id(key);
  if (type == EVP_PKEY_RSA) {
    checked->algorithm_ = SignatureAlgorithm::rsa;
  } else if (type == EVP_PKEY_ED25519) {
    checked->algorithm_ = SignatureAlgorithm::ed25519;
    checked->scheme_ = SignatureScheme::ed25519;
  } else if (type == EVP_PKEY_EC) {
    std::array<char, 64> group{};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(), &length) != 1)
      return halvo::fail(std::string(kUnsupported));
    int nid = OBJ_txt2nid(group.data());
    checked->algorithm_ = SignatureAlgorithm::ecdsa;
    if (nid == NID_X9_62_prime256v1)
      checked->scheme_ = SignatureScheme::ecdsa_secp256r1_sha256;
    else if (nid == NID_secp384r1)
      checked->scheme_ = SignatureScheme::ecdsa_secp384r1_sha384;
    else
      return halvo::fail(std::string(kUnsupported));
  } else {
    return halvo::fail(std::string(kUnsupported));
  }
  unsigned char* encoded = nullptr;
  int length = i2d_PUBKEY(key, &encoded);
  ERR_clear_error();
  if (length <= 0) return halvo::fail(std::string(kUnsupported));
  checked->public_.assign(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  OPENSSL_free(encoded);
  return checked;
}

std::unique_ptr<NativeSigner> CheckedKey::choose_signer(std::span<const SignatureScheme> offered) const {
  auto has = [&](SignatureScheme s) { return std::find(offered.begin(), offered.end(), s) != offered.end(); };
  if (scheme_) return has(*scheme_) ? std::make_unique<NativeSigner>(key_, *scheme_) : nullptr;
  // Our order decides, not the peer's: an offer of rsa_pss_rsae_sha256 and then
  // rsa_pss_rsae_sha512 yields the SHA-512 scheme. Null means nothing in common, and choose_scheme
  // then ends the handshake.
  for (SignatureScheme s : kRsaPreference)
    if (has(s)) return std::make_unique<NativeSigner>(key_, s);
  return nullptr;
}

// Prints the public key in hex and a fixed word in place of the private one, so the text contains
// no private key material.
std::string CheckedKey::debug_text() const {
  std::string_view algorithm = algorithm_ == SignatureAlgorithm::rsa     ? "RSA"
                               : algorithm_ == SignatureAlgorithm::ecdsa ? "ECDSA"
                                                                         : "ED25519";
  return fmt::format("CheckedKey {{ key: EVP_PKEY, public: {}, algorithm: {}, scheme: {} }}", hex(public_),
                     algorithm, scheme_ ? scheme_name(*scheme_) : "None");
}

bool Algorithm::verify(std::string_view public_key, std::string_view message, std::string_view signature) const {
  // at() throws on an index outside the table, so a wrong source does not read past its end.
  const Base& base = bases().at(source);
  if (!public_key_precheck(base.public_key_id, public_key,
                           base.public_key_id == kRsaEncryption ? std::optional(signature.size()) : std::nullopt))
    return false;
  // Rebuilds the standard public key structure around the bare key bytes so that OpenSSL can parse
  // it. The zero byte says that the BIT STRING has no unused bits.
  Bytes spki = der(0x30, der(0x30, base.public_key_id) + der(0x03, '\0' + Bytes(public_key)));
  const auto* cursor = reinterpret_cast<const unsigned char*>(spki.data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())),
                                                          &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool valid = false;
  EVP_PKEY_CTX* pkey_context = nullptr;
  const EVP_MD* digest = base.digest ? base.digest() : nullptr;
  if (key && context && EVP_DigestVerifyInit(context.get(), &pkey_context, digest, nullptr, key.get()) == 1) {
    bool configured = true;
    if (base.kind == Kind::pss)
      configured = EVP_PKEY_CTX_set_rsa_padding(pkey_context, RSA_PKCS1_PSS_PADDING) == 1 &&
                   EVP_PKEY_CTX_set_rsa_mgf1_md(pkey_context, digest) == 1 &&
                   EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_context, RSA_PSS_SALTLEN_DIGEST) == 1;
    else if (base.kind == Kind::pkcs1)
      configured = EVP_PKEY_CTX_set_rsa_padding(pkey_context, RSA_PKCS1_PADDING) == 1;
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for an error, so
    // comparing with 1 keeps an error from counting as valid.
    valid = configured && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                           signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                           message.size()) == 1;
  }
  ERR_clear_error();
  return valid;
}

std::string Algorithm::public_key_algorithm_id() const { return bases().at(source).public_key_id; }
// An override changes the identifier that certificates are matched by, not the way signatures are
// verified, which still follows the row in source.
std::string Algorithm::signature_algorithm_id() const {
  return absent_parameters ? std::string(*absent_parameters) : bases().at(source).signature_id;
}
std::string Algorithm::debug_text() const {
  return fmt::format("Algorithm {{ source: {}, absent_parameters: {} }}", source,
                     absent_parameters ? hex(*absent_parameters) : "None");
}

const VerificationSet& relay_verification_set() {
  static const VerificationSet set = [] {
    VerificationSet s;
    // Rows 4, 5 and 6 are left out, so a certificate signed by a P-521 key finds no match in
    // chain_acceptable.
    for (std::size_t source : {0, 1, 2, 3, 7, 10, 9, 8, 13, 12, 11}) s.algorithms.push_back({source, std::nullopt});
    // These repeat rows 13, 12 and 11 under the identifiers without parameters. Identifiers are
    // compared byte for byte, so the NULL form alone would not match such certificates.
    s.algorithms.push_back({13, kBareSha256Rsa});
    s.algorithms.push_back({12, kBareSha384Rsa});
    s.algorithms.push_back({11, kBareSha512Rsa});
    auto entry = [](SignatureScheme scheme, std::initializer_list<std::size_t> sources) {
      SchemeEntry e{scheme, {}};
      for (std::size_t source : sources) e.algorithms.push_back({source, std::nullopt});
      return e;
    };
    // The order matters: apply_relay_signature_policy joins the schemes in this sequence. The
    // ECDSA entries list two rows with the same hash, the scheme's own curve first and the other
    // curve second.
    s.scheme_table = {
        entry(SignatureScheme::ecdsa_secp384r1_sha384, {3, 1}), entry(SignatureScheme::ecdsa_secp256r1_sha256, {0, 2}),
        entry(SignatureScheme::ed25519, {7}),                   entry(SignatureScheme::rsa_pss_rsae_sha512, {8}),
        entry(SignatureScheme::rsa_pss_rsae_sha384, {9}),       entry(SignatureScheme::rsa_pss_rsae_sha256, {10}),
        entry(SignatureScheme::rsa_pkcs1_sha512, {11}),         entry(SignatureScheme::rsa_pkcs1_sha384, {12}),
        entry(SignatureScheme::rsa_pkcs1_sha256, {13}),
    };
    return s;
  }();
  return set;
}

halvo::Status apply_relay_signature_policy(ssl_ctx_st* context, std::shared_ptr<const CheckedKey> key) {
  std::string schemes;
  for (const auto& entry : relay_verification_set().scheme_table) {
    if (!schemes.empty()) schemes += ":";
    schemes += scheme_name(entry.scheme);
  }
  // Handshake signatures of peers are accepted for these schemes only.
  const TlsFunctions& ssl = *HALVO_TRY(tls_library());
  // The first list limits what the relay may sign with, and choose_scheme narrows it further per
  // connection. The second is what clients are asked to sign with.
  if (ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_SIGALGS_LIST, 0, schemes.data()) != 1 ||
      ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_CLIENT_SIGALGS_LIST, 0, schemes.data()) != 1) {
    ERR_clear_error();
    return halvo::fail("cannot restrict the relay's signature schemes");
  }
  // The slot stores a plain pointer, so the shared_ptr itself goes on the heap. Once stored, it
  // belongs to the context and is deleted by the key_index callback; if storing fails, it is still
  // ours to delete.
  auto* held = new std::shared_ptr<const CheckedKey>(std::move(key));
  if (ssl.SSL_CTX_set_ex_data(context, key_index(), held) != 1) {
    delete held;
    return halvo::fail("cannot attach the relay signing key");
  }
  // The relay's order decides, not the peer's: OpenSSL takes the server's list first with this.
  ssl.SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  ssl.SSL_CTX_set_cert_cb(context, choose_scheme, nullptr);
  // SSL_VERIFY_PEER alone would let a client without a certificate through; the second flag makes
  // that fail. verify_peer adds its chain rules to OpenSSL's normal verification and does not
  // replace it.
  ssl.SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_peer);
  return {};
}

}  // namespace jux::crypto
