/*
 * Checks how an executable is hashed and how the identity record built around that hash is filled,
 * written, read back and matched. The file tests write small files to a temporary directory and
 * compare hash_executable with a known digest, with sha256sum and with its refusal messages. The
 * record tests start from one complete identity, or from the running test program itself, and
 * change a single field at a time, so a failure points at one rule. They share only two constant
 * strings, so they can run in any order.
 */
#include "platform/display/executable_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/json/value.h"
#include "platform/records/service_identity_record.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::display {
namespace {
namespace executable_identity_test {

namespace fs = std::filesystem;
using testing::TempDir;

// Repeated hex letters in the lengths the completeness check accepts: 64 for the digest, where 63
// is refused below, and 40 for the revision.
const std::string kDigest(64, 'a');
const std::string kRevision(40, 'b');

ExecutableIdentity complete_identity() {
  return ExecutableIdentity{"display-helper", 1,        kDigest,  kRevision, "/opt/halvo/bin/halvo-display",
                            std::string(64, 'c'), "linux", "x86_64", 4242};
}

TEST(ExecutableIdentityRecord, HashesUnderCustody) {
  TempDir dir;
  std::string file = dir.write("tool", "abc");
  auto digest = hash_executable(file);
  ASSERT_TRUE(digest) << digest.error().message;
  // The published SHA-256 of the three bytes "abc", so the expected value does not come from the
  // code under test.
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  fs::create_directory(dir / "folder");
  fs::create_symlink(file, dir / "link");
  // The link points at the file that hashed successfully above, so its refusal concerns the link
  // itself and not its target.
  for (const std::string& refused : {dir.write("empty", ""), dir / "folder", dir / "link"}) {
    auto result = hash_executable(refused);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().message, "Executable custody requires a bounded nonempty regular file");
  }
  // A path that cannot be opened reports the system's error text, which keeps it distinct from a
  // file refused for its kind or size.
  auto missing = hash_executable(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(ExecutableIdentityRecord, CustodyBoundAgainstSha256sum) {
  TempDir dir;
  std::string file = dir / "largest";
  {
    // The inner block closes the stream, so the four bytes are in the file before it is resized
    // and hashed.
    std::ofstream out(file, std::ios::binary);
    out << "head";
  }
  // Growing the file fills the rest with zero bytes. The limit is inclusive: exactly
  // kMaxExecutableBytes is hashed, and one byte more is refused.
  fs::resize_file(file, kMaxExecutableBytes);
  auto digest = hash_executable(file);
  ASSERT_TRUE(digest) << digest.error().message;
  testing::ProgramOptions options;
  options.args = {file};
  auto oracle = testing::run_program("/usr/bin/sha256sum", options);
  ASSERT_TRUE(oracle.out.size() >= 64) << oracle.err;
  // sha256sum prints the 64 hex digits first and the file name after them.
  EXPECT_EQ(*digest, oracle.out.substr(0, 64));
  fs::resize_file(file, kMaxExecutableBytes + 1);
  auto refused = hash_executable(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Executable custody requires a bounded nonempty regular file");
}

TEST(ExecutableIdentityRecord, SameFileIdentity) {
  TempDir dir;
  std::string file = dir.write("tool", "abc");
  struct stat first{}, second{};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  second = first;
  EXPECT_TRUE(same_file_identity(first, second));
  second.st_mtim.tv_nsec += 1;  // modified without a size change
  EXPECT_FALSE(same_file_identity(first, second));
  second = first;
  second.st_ino += 1;
  EXPECT_FALSE(same_file_identity(first, second));
  second = first;
  second.st_size += 1;
  EXPECT_FALSE(same_file_identity(first, second));
  struct stat folder{};
  ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
  // A directory does not match even itself, so equal fields are not enough.
  EXPECT_FALSE(same_file_identity(folder, folder));
}

TEST(ExecutableIdentityRecord, CurrentDescribesThisProcess) {
  auto identity = ExecutableIdentity::current("gui", kDigest, kRevision);
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ(identity->executable_path, fs::canonical("/proc/self/exe"));
  EXPECT_EQ(identity->executable_sha256, *hash_executable(fs::canonical("/proc/self/exe")));
  EXPECT_EQ(identity->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(identity->os, "linux");
  EXPECT_EQ(identity->arch, "x86_64");
  EXPECT_TRUE(identity->is_complete());

  auto refused = ExecutableIdentity::current("gui\t", kDigest, kRevision);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid executable role");
}

TEST(ExecutableIdentityRecord, WritesAndReadsItsNineMembersInOrder) {
  auto identity = complete_identity();
  auto text = identity.serialize();
  ASSERT_TRUE(text);
  // Comparing the whole text fixes the member order and the absence of spaces, which a parsed
  // comparison would miss.
  EXPECT_EQ(*text, "{\"role\":\"display-helper\",\"protocolVersion\":1,\"sourceDigest\":\"" + kDigest +
                       "\",\"sourceRevision\":\"" + kRevision +
                       "\",\"executablePath\":\"/opt/halvo/bin/halvo-display\",\"executableSha256\":\"" +
                       std::string(64, 'c') + "\",\"os\":\"linux\",\"arch\":\"x86_64\",\"pid\":4242}");
  // What the writer wrote, the reader of the helper's identity record reads back unchanged.
  auto envelope = json::parse("{\"serviceIdentity\":" + *text + "}");
  ASSERT_TRUE(envelope);
  auto read = records::read_service_identity(*envelope);
  // The reader returns a result that holds an optional, so both layers are checked before the
  // double dereference.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, identity);

  auto not_utf8 = identity;
  // The byte 0xff never occurs in valid UTF-8, so serialize must fail for this path.
  not_utf8.executable_path = std::string("/bin/\xff");
  EXPECT_FALSE(not_utf8.serialize());
}

TEST(ExecutableIdentityRecord, CompletenessAndCandidateMatch) {
  EXPECT_TRUE(complete_identity().is_complete());
  std::vector<std::function<void(ExecutableIdentity&)>> breaks = {
      [](auto& i) { i.source_revision = "uncommitted"; }, [](auto& i) { i.protocol_version = 2; },
      [](auto& i) { i.source_digest = std::string(63, 'a'); }, [](auto& i) { i.executable_path = "bin/x"; },
      [](auto& i) { i.pid = 0; },                             [](auto& i) { i.os.clear(); },
      [](auto& i) { i.executable_sha256 = std::string(64, 'g'); }};
  for (auto& make_incomplete : breaks) {
    auto identity = complete_identity();
    make_incomplete(identity);
    EXPECT_FALSE(identity.is_complete());
    // The identity is compared with its own values, so only its incompleteness can cause the
    // refusal.
    EXPECT_FALSE(identity.matches_candidate(identity.executable_path, identity.executable_sha256, identity.source_digest));
  }
  auto upper = complete_identity();
  // Uppercase hex still counts as complete.
  upper.source_digest = std::string(64, 'A');
  EXPECT_TRUE(upper.is_complete());

  auto identity = complete_identity();
  // The doubled slash still matches, because paths are compared by their components. The digest
  // below differs only in letter case and is refused.
  EXPECT_TRUE(identity.matches_candidate("/opt/halvo//bin/halvo-display", std::string(64, 'c'), kDigest));
  auto wrong = identity.matches_candidate("/opt/halvo/bin/halvo-display", std::string(64, 'C'), kDigest);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Display helper identity does not match the exact staged candidate");
}

}  // namespace executable_identity_test
}  // namespace
}  // namespace halvo::display
