/*
 * Hashes bytes in memory in one call and descriptors in 64 KiB reads, so a large file is never
 * held whole. Both paths end in the same hex formatter, so their results can be compared as
 * strings. Reading moves the descriptor's offset, so a caller that reads the file again must seek
 * back first.
 */
#include "foundation/file_digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace halvo {
namespace {

constexpr std::size_t kDigestChunkBytes = 64 * 1024;

std::string hex_of(const unsigned char* digest, unsigned length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) {
    // High nibble first: the byte 0xa7 gives "a7".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(digest, length);
}

Result<std::string> sha256_hex_of_descriptor(int fd, std::uint64_t max_bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is unavailable");
  std::vector<unsigned char> buffer(kDigestChunkBytes);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // An interrupted read delivered no bytes, so repeating it loses nothing.
      if (errno == EINTR) continue;
      return fail(fmt::format("The file could not be read for its digest: {}", std::strerror(errno)));
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Checked before the chunk is hashed. A file of exactly `max_bytes` passes, since the read
    // that follows returns 0.
    if (total > max_bytes) return fail(fmt::format("The file is larger than {} bytes.", max_bytes));
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
      return fail("SHA-256 is unavailable");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32) return fail("SHA-256 is unavailable");
  return hex_of(digest, length);
}

}  // namespace halvo
