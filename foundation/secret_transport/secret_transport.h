#pragma once
// The Secret Service's encrypted transport, "dh-ietf1024-sha256-aes128-cbc-pkcs7": a
// Diffie-Hellman exchange in the 1024-bit IETF group, the AES key derived from the shared
// secret by HKDF-SHA256 (no salt, no info), and each secret sent as AES-128-CBC with PKCS#7
// padding under a fresh IV. Every intermediate secret is wiped when it goes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/result.h"

namespace halvo::secret_transport {

inline constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

// The Secret Service's bus name, object path and interfaces.
inline constexpr const char* kSecretService = "org.freedesktop.secrets";
inline constexpr const char* kSecretPath = "/org/freedesktop/secrets";
inline constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
inline constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
inline constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
inline constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
inline constexpr std::size_t kGroupBytes = 128;  // the 1024-bit group
inline constexpr std::size_t kKeyBytes = 16;
inline constexpr std::size_t kBlockBytes = 16;

// The AES key of one session; wiped on destruction, and a moved-from key is wiped too.
struct SessionKey {
  std::array<std::uint8_t, kKeyBytes> bytes{};
  SessionKey() = default;
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;
  SessionKey(SessionKey&& other) noexcept;
  SessionKey& operator=(SessionKey&& other) noexcept;
  ~SessionKey();
};

// Our half of the exchange: a fresh private exponent and the public value sent to the service.
class KeyExchange {
 public:
  static Result<KeyExchange> start();
  KeyExchange(KeyExchange&&) noexcept;
  KeyExchange& operator=(KeyExchange&&) noexcept;
  ~KeyExchange();

  // Big-endian, zero-padded to the group's 128 bytes.
  const std::vector<std::uint8_t>& public_value() const { return public_value_; }
  // Checks the service's public value (1 < y < p-1: anything else would make the shared secret
  // guessable) and derives the session key. The shared secret is zero-padded to 128 bytes
  // before the derivation: a shorter number would derive another key about once in 256.
  Status derive(std::span<const std::uint8_t> peer, SessionKey& key) const;

 private:
  struct State;
  explicit KeyExchange(std::unique_ptr<State> state, std::vector<std::uint8_t> public_value);
  std::unique_ptr<State> state_;
  std::vector<std::uint8_t> public_value_;
};

// Encrypts `plain` under a fresh random IV into `out`, which must hold plain.size() + 16 bytes;
// returns the cipher text's length.
Result<std::size_t> encrypt(const SessionKey& key, std::span<const std::uint8_t> plain,
                            std::array<std::uint8_t, kBlockBytes>& iv, std::span<std::uint8_t> out);
// Decrypts into `out`, which must hold cipher.size() + 16 bytes; returns the plain text's
// length. The IV must be one block and the cipher text a non-empty whole number of blocks.
Result<std::size_t> decrypt(const SessionKey& key, std::span<const std::uint8_t> iv, std::span<const std::uint8_t> cipher,
                            std::span<std::uint8_t> out);

}  // namespace halvo::secret_transport
