/*
 * Exercises the key exchange and the cipher together, without a running service. Two KeyExchange
 * objects play both sides, so agreement is checked by comparing their derived keys. The second
 * test feeds in values that must be refused.
 */
#include "foundation/secret_transport/secret_transport.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo::secret_transport {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Two halves of the exchange agree on one key, and a secret sealed under it opens under it.
TEST(SecretTransport, BothSidesAgreeAndASecretRoundTrips) {
  auto ours = KeyExchange::start();
  auto theirs = KeyExchange::start();
  ASSERT_TRUE(ours && theirs);
  EXPECT_EQ(ours->public_value().size(), kGroupBytes);
  SessionKey mine, service;
  ASSERT_TRUE(ours->derive(theirs->public_value(), mine));
  ASSERT_TRUE(theirs->derive(ours->public_value(), service));
  EXPECT_EQ(mine.bytes, service.bytes);

  // The lengths cover the padding cases: 0 and 16 bytes each gain a full block, giving 16 and 32,
  // while 2 bytes fill up to 16 and 1000 to 1008.
  for (const std::string& plain : std::vector<std::string>{"", "[]", std::string(16, 'x'), std::string(1000, 'p')}) {
    std::array<std::uint8_t, kBlockBytes> iv{};
    std::vector<std::uint8_t> cipher(plain.size() + kBlockBytes);
    auto sealed = encrypt(mine, bytes_of(plain), iv, cipher);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed % kBlockBytes, 0u);
    EXPECT_GT(*sealed, plain.size());  // PKCS#7 always pads
    std::vector<std::uint8_t> opened(*sealed + kBlockBytes);
    auto length = decrypt(service, iv, std::span(cipher).first(*sealed), opened);
    ASSERT_TRUE(length);
    EXPECT_EQ(std::string(opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(*length)), plain);
  }
}

TEST(SecretTransport, RefusesGuessablePeersAndBrokenCipherText) {
  auto ours = KeyExchange::start();
  ASSERT_TRUE(ours);
  SessionKey key;
  std::vector<std::uint8_t> zero(kGroupBytes, 0), one(kGroupBytes, 0), too_long(kGroupBytes + 1, 1);
  one.back() = 1;
  // Zero and one fall below the lower bound, 129 bytes fail on length alone, and 128 bytes of 0xff
  // exceed the prime.
  for (const auto& peer : {zero, one, too_long, std::vector<std::uint8_t>(kGroupBytes, 0xff)})
    EXPECT_FALSE(ours->derive(peer, key));

  std::array<std::uint8_t, kBlockBytes> iv{};
  // 64 bytes are ample for these inputs, so the refusals below come from the shape of the IV or
  // cipher text, before the key is used.
  std::vector<std::uint8_t> out(64);
  EXPECT_FALSE(decrypt(key, iv, std::vector<std::uint8_t>(15, 1), out));           // not whole blocks
  EXPECT_FALSE(decrypt(key, std::vector<std::uint8_t>(8, 0), std::vector<std::uint8_t>(16, 1), out));  // short IV
  EXPECT_FALSE(decrypt(key, iv, std::vector<std::uint8_t>(), out));                // empty
}

}  // namespace
}  // namespace halvo::secret_transport
