/*
 * Writes each sample to an unnamed temporary file and compares its digest, or the error text, with
 * one expected string. The bound is inclusive: three bytes pass with a limit of 3, and four are
 * refused.
 */
#include "foundation/file_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace halvo {
namespace {
namespace file_digest_test {

// Known SHA-256 answers (the empty text, "abc", a text longer than one read) and the bound.
TEST(FileDigest, HashesWhatTheDescriptorReadsAndStopsAtItsBound) {
  struct Case {
    std::string bytes;
    std::uint64_t max_bytes;
    std::string_view digest_or_error;
  } cases[] = {
      {"", 16, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(200'000, 'a'), 200'000, "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
      {"abcd", 3, "The file is larger than 3 bytes."},
  };
  for (const auto& c : cases) {
    char path[] = "/tmp/halvo-digest-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // The write left the offset at the end of the file, where a read finds nothing.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    auto digest = sha256_hex_of_descriptor(fd, c.max_bytes);
    // A failure shows the sample's size, since one of the samples is 200000 bytes long.
    EXPECT_EQ(digest ? *digest : digest.error().message, c.digest_or_error) << c.bytes.size();
    ::close(fd);
  }
}

}  // namespace file_digest_test
}  // namespace
}  // namespace halvo
