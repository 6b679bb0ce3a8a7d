/*
 * Drives the config file functions against real files in a temporary directory. A path goes
 * through accept_path to become a target, which read and export_bytes then use. The identity that
 * read returns is handed to export_bytes as the file last seen, or nullopt when none was, so
 * changing the disk between the two calls shows whether the change is noticed. Refusals are
 * checked by their numeric code.
 */
#include "platform/config_file/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo::config_file {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 255 stands for success because 0 is itself an error code: a refused file name gives 0, and the
// codes end at 12.
std::uint8_t code_of(const Outcome<ConfigTarget>& outcome) { return outcome ? 255 : outcome.error().code; }

TEST(ConfigFile, AcceptsConfigNamesAndRefusesOthersAndLinkedParents) {
  halvo::testing::TempDir dir;
  for (const char* name : {".config", "settings.config", "settings.CONFIG"}) EXPECT_EQ(code_of(accept_path(dir / name)), 255) << name;
  for (const char* name : {"settings.conf", "config", "settings.config.bak"}) EXPECT_EQ(code_of(accept_path(dir / name)), 0) << name;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
  EXPECT_EQ(code_of(accept_path(dir / "linked/a.config")), 1);
  EXPECT_EQ(code_of(accept_path(dir / "real/../real/a.config")), 1);
  EXPECT_EQ(code_of(accept_path(dir / "missing/a.config")), 1);
  EXPECT_EQ(code_of(accept_path("https://example.invalid/a.config")), 1);
  // The explicit length of 15 keeps the NUL and the 8 characters after it in the string; built
  // from the bare literal, it would stop at "/tmp/a".
  EXPECT_EQ(code_of(accept_path(std::string("/tmp/a\0b.config", 15))), 1);
  EXPECT_EQ(error_text(4), "The configuration destination changed. Its newer contents were retained; choose the destination again.");
}

TEST(ConfigFile, ReadsUpTo256000BytesAndRefusesOneMore) {
  halvo::testing::TempDir dir;
  dir.write("at.config", std::string(kMaxConfigFileBytes, 'a'));
  dir.write("over.config", std::string(kMaxConfigFileBytes + 1, 'a'));
  auto at = read(*accept_path(dir / "at.config"));
  ASSERT_TRUE(at && *at);
  EXPECT_EQ((*at)->bytes.size(), kMaxConfigFileBytes);
  auto over = read(*accept_path(dir / "over.config"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, 2);
  // Two layers: the outer dereference says the read succeeded, and the empty optional inside says
  // there is no file. Absence is not an error.
  EXPECT_FALSE(*read(*accept_path(dir / "absent.config")));
}

TEST(ConfigFile, SpecialFilesAndLinksAreRefusedWithoutBlocking) {
  halvo::testing::TempDir dir;
  // The pipe has no writer, so a plain blocking open for reading would hang this test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.config").c_str(), 0600), 0);
  std::string real = dir.write("real.config", "{}");
  std::filesystem::create_symlink(real, dir / "link.config");
  for (const char* name : {"pipe.config", "link.config"}) {
    // accept_path takes both names, since the pipe and the link are refused only once the file
    // itself is read.
    auto outcome = read(*accept_path(dir / name));
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error().code, 3) << name;
  }
}

TEST(ConfigFile, ExportCreatesAPrivateFileAndReportsItsDigest) {
  halvo::testing::TempDir dir;
  auto target = accept_path(dir / "chat.config");
  ASSERT_TRUE(target);
  auto digest = export_bytes(*target, std::nullopt, "abc");
  ASSERT_TRUE(digest) << digest.error().text();
  // The well-known SHA-256 test value for the three bytes "abc".
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(slurp(dir / "chat.config"), "abc");
  struct stat status{};
  ASSERT_EQ(::stat((dir / "chat.config").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no staged file left

  // Over an existing file its permission bits are kept; the bound is the same as for reading.
  ::chmod((dir / "chat.config").c_str(), 0644);
  // Read after the chmod because the mode is part of the identity; one recorded earlier would no
  // longer match.
  auto seen = read(*target);
  ASSERT_TRUE(seen && *seen);
  ASSERT_TRUE(export_bytes(*target, (*seen)->identity, std::string(kMaxConfigFileBytes, 'x')));
  ASSERT_EQ(::stat((dir / "chat.config").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  // The previous export replaced the file, so its identity is read afresh. That leaves the one
  // byte over the bound as the reason for refusal, not a stale identity.
  auto over = export_bytes(*target, (*read(*target))->identity, std::string(kMaxConfigFileBytes + 1, 'x'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, 2);
}

TEST(ConfigFile, ADestinationEditedByAnotherProgramIsNotOverwritten) {
  halvo::testing::TempDir dir;
  dir.write("chat.config", "original");
  auto target = accept_path(dir / "chat.config");
  auto seen = read(*target);
  ASSERT_TRUE(seen && *seen);
  // The text grows from 8 to 30 bytes, so the identity differs by size even if both writes fall on
  // the same timestamp.
  dir.write("chat.config", "the other program's newer text");
  auto exported = export_bytes(*target, (*seen)->identity, "ours");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().code, 4);
  EXPECT_EQ(slurp(dir / "chat.config"), "the other program's newer text");

  // A file that appeared where none was seen is kept too.
  auto fresh = accept_path(dir / "new.config");
  // Written after accept_path, so the target was accepted while the name was free, and nullopt
  // below claims it still is.
  dir.write("new.config", "appeared");
  EXPECT_EQ(export_bytes(*fresh, std::nullopt, "ours").error().code, 4);
  EXPECT_EQ(slurp(dir / "new.config"), "appeared");
}

TEST(ConfigFile, AReplacedParentDirectoryIsAChange) {
  halvo::testing::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  auto target = accept_path(dir / "folder/chat.config");
  ASSERT_TRUE(target);
  // The target's descriptor follows the renamed directory while its path now leads to a new, empty
  // one. Both calls must notice the mismatch, and nothing may be written into the newcomer.
  std::filesystem::rename(dir / "folder", dir / "moved");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read(*target).error().code, 4);
  EXPECT_EQ(export_bytes(*target, std::nullopt, "x").error().code, 4);
  EXPECT_FALSE(std::filesystem::exists(dir / "folder/chat.config"));
}

}  // namespace
}  // namespace halvo::config_file
