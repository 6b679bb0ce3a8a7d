/*
 * Agrees on a session key with a peer and uses it to encrypt and decrypt secrets through OpenSSL.
 * KeyExchange::start makes the private exponent and public value, derive combines that exponent
 * with the peer's public value into a SessionKey, and encrypt and decrypt take that key. The
 * caller owns the output buffers and must size them with one block to spare. OpenSSL objects sit
 * in owning pointers, so each early return frees them.
 */
#include "foundation/secret_transport/secret_transport.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace halvo::secret_transport {
namespace {

constexpr int kPrivateBits = 1024;

struct BnFree {
  // Zeroes the number before freeing it, which matters for the exponent and the shared secret.
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct KeyExchange::State {
  Bn prime;
  Bn exponent;  // secure memory, cleared when freed
};

// OPENSSL_cleanse is used because a plain memset before destruction could be optimised away.
SessionKey::~SessionKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// Moving a std::array copies its bytes, so the source has to be wiped explicitly.
SessionKey::SessionKey(SessionKey&& other) noexcept : bytes(other.bytes) {
  OPENSSL_cleanse(other.bytes.data(), other.bytes.size());
}

SessionKey& SessionKey::operator=(SessionKey&& other) noexcept {
  if (this != &other) {
    bytes = other.bytes;
    OPENSSL_cleanse(other.bytes.data(), other.bytes.size());
  }
  return *this;
}

KeyExchange::KeyExchange(std::unique_ptr<State> state, std::vector<std::uint8_t> public_value)
    : state_(std::move(state)), public_value_(std::move(public_value)) {}
KeyExchange::KeyExchange(KeyExchange&&) noexcept = default;
KeyExchange& KeyExchange::operator=(KeyExchange&&) noexcept = default;
// The moves and the destructor are defaulted here, where State is complete; unique_ptr needs that
// to delete it.
KeyExchange::~KeyExchange() = default;

Result<KeyExchange> KeyExchange::start() {
  auto state = std::make_unique<State>();
  state->prime.reset(BN_get_rfc2409_prime_1024(nullptr));
  state->exponent.reset(BN_secure_new());
  Bn generator(BN_new());
  Bn mine(BN_new());
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
  // The allocations are tested first, so no BN call below receives a null. The public value is 2
  // raised to the private exponent, modulo the prime.
  if (!state->prime || !state->exponent || !generator || !mine || !ctx || !BN_set_word(generator.get(), 2) ||
      !BN_priv_rand(state->exponent.get(), kPrivateBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_mod_exp(mine.get(), generator.get(), state->exponent.get(), state->prime.get(), ctx.get()))
    return fail("could not make a key pair");
  std::vector<std::uint8_t> public_value(kGroupBytes);
  if (BN_bn2binpad(mine.get(), public_value.data(), static_cast<int>(kGroupBytes)) < 0)
    return fail("could not make a key pair");
  return KeyExchange(std::move(state), std::move(public_value));
}

Status KeyExchange::derive(std::span<const std::uint8_t> peer, SessionKey& key) const {
  if (peer.empty() || peer.size() > kGroupBytes) return fail("the service's public key is out of range");
  Bn theirs(BN_bin2bn(peer.data(), static_cast<int>(peer.size()), nullptr));
  // limit becomes p-1, and a peer value of 1 or less, or of p-1 or more, is refused, leaving 2 to
  // p-2.
  Bn limit(BN_dup(state_->prime.get()));
  Bn shared(BN_secure_new());
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
  if (!theirs || !limit || !shared || !ctx || !BN_sub_word(limit.get(), 1) ||
      BN_cmp(theirs.get(), BN_value_one()) <= 0 || BN_cmp(theirs.get(), limit.get()) >= 0)
    return fail("the service's public key is out of range");
  if (!BN_mod_exp(shared.get(), theirs.get(), state_->exponent.get(), state_->prime.get(), ctx.get()))
    return fail("could not agree on a key");
  std::array<std::uint8_t, kGroupBytes> shared_bytes{};
  // A shared secret of 127 significant bytes gets one leading zero byte. Failure is only noted
  // here, so that the cleanse below runs on every path.
  const bool padded = BN_bn2binpad(shared.get(), shared_bytes.data(), static_cast<int>(kGroupBytes)) >= 0;
  std::unique_ptr<EVP_PKEY_CTX, KdfFree> kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  // Goes in as the room in the key and comes back as the number of bytes derived, which must match
  // exactly.
  std::size_t length = kKeyBytes;
  const bool derived = padded && kdf && EVP_PKEY_derive_init(kdf.get()) > 0 &&
                       EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) > 0 &&
                       EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), shared_bytes.data(), static_cast<int>(kGroupBytes)) > 0 &&
                       EVP_PKEY_derive(kdf.get(), key.bytes.data(), &length) > 0 && length == kKeyBytes;
  OPENSSL_cleanse(shared_bytes.data(), shared_bytes.size());
  if (!derived) return fail("could not derive the session key");
  return {};
}

Result<std::size_t> encrypt(const SessionKey& key, std::span<const std::uint8_t> plain,
                            std::array<std::uint8_t, kBlockBytes>& iv, std::span<std::uint8_t> out) {
  // The 1 GiB cap keeps the casts to int, and the sum of written and tail, within range.
  if (out.size() < plain.size() + kBlockBytes || plain.size() > (1u << 30)) return fail("the secret is too large to send");
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) return fail("could not make an IV");
  int written = 0;
  int tail = 0;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  // Update writes whole blocks and Final adds the padded last one: 5 bytes give 0 and then 16,
  // while 16 bytes give 32 in total.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.bytes.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
    return fail("could not encrypt the secret");
  return static_cast<std::size_t>(written + tail);
}

Result<std::size_t> decrypt(const SessionKey& key, std::span<const std::uint8_t> iv, std::span<const std::uint8_t> cipher,
                            std::span<std::uint8_t> out) {
  if (iv.size() != kBlockBytes || cipher.empty() || cipher.size() % kBlockBytes != 0 || cipher.size() > (1u << 30))
    return fail("the stored secret is not a whole number of cipher blocks");
  // OpenSSL's update may need a block more than its input, so the buffer must exceed the plain
  // text's final length.
  if (out.size() < cipher.size() + kBlockBytes) return fail("the secret's buffer is too small");
  int written = 0;
  int tail = 0;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  // Final checks and strips the padding, so malformed padding is reported as a failure here. By
  // then Update may already have written plain text into out.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.bytes.data(), iv.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &written, cipher.data(), static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
    return fail("could not decrypt the stored secret");
  return static_cast<std::size_t>(written + tail);
}

}  // namespace halvo::secret_transport
