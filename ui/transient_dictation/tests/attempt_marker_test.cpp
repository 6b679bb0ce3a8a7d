/*
 * Checks the attempt marker first as JSON text, encoded and parsed, then as the file
 * Delivery/attempt.json under a temporary folder. Parsing has three outcomes that the tests keep
 * apart: an error sentence, a valid marker without text, and a valid marker with its text. The
 * storage test is one sequence on a single folder, so its later checks depend on the marker that
 * earlier steps left there.
 */
#include "ui/transient_dictation/attempt_marker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "foundation/file_digest.h"
#include "testing/temp_dir.h"

namespace halvo::transient_dictation {
namespace {
namespace attempt_marker_test {

// The marker's text, failing the test when the read or parse failed.
std::optional<std::string> text_of(const std::expected<std::optional<std::string>, std::string>& read) {
  // EXPECT and not ASSERT, because a gtest ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(read) << (read ? "" : read.error());
  // A failed read also comes back as nullopt, like a cleared marker; only the failure recorded
  // above tells them apart.
  return read ? *read : std::nullopt;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AttemptMarker, EncodesInMemberOrderAndReadsItBack) {
  auto attempted = encode_attempt_marker(std::string_view("hello"));
  ASSERT_TRUE(attempted);
  // The whole string is compared, so member order and the lack of spaces are part of what is
  // checked.
  EXPECT_EQ(*attempted, R"({"version":1,"attempted":true,"text_sha256":")" + sha256_hex("hello") + R"(","text":"hello"})");
  EXPECT_EQ(text_of(parse_attempt_marker(*attempted)), std::optional<std::string>("hello"));
  auto cleared = encode_attempt_marker(std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, R"({"version":1,"attempted":false,"text_sha256":null,"text":null})");
  EXPECT_EQ(text_of(parse_attempt_marker(*cleared)), std::optional<std::string>());
}

TEST(AttemptMarker, MarkersThatBreakTheRulesAreRefused) {
  const std::string good = sha256_hex("hello");
  // A well-formed digest, so its case can be refused only because it does not match the text
  // "hello".
  const std::string other = sha256_hex("other");
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"attempted without digest", R"({"version":1,"attempted":true,"text_sha256":null,"text":"hello"})"},
      {"attempted without text", R"({"version":1,"attempted":true,"text_sha256":")" + good + R"(","text":null})"},
      {"digest of another text", R"({"version":1,"attempted":true,"text_sha256":")" + other + R"(","text":"hello"})"},
      {"63 digits", R"({"version":1,"attempted":true,"text_sha256":")" + good.substr(1) + R"(","text":"hello"})"},
      {"upper-case digits", R"({"version":1,"attempted":true,"text_sha256":")" +
                                [&] {
                                  // Changes only the letters a to f, so the digest keeps its value
                                  // and just its spelling is refused.
                                  std::string up = good;
                                  for (char& c : up) c = static_cast<char>(std::toupper(c));
                                  return up;
                                }() +
                                R"(","text":"hello"})"},
      {"version 2", R"({"version":2,"attempted":false,"text_sha256":null,"text":null})"},
      {"not attempted but text", R"({"version":1,"attempted":false,"text_sha256":")" + good + R"(","text":"hello"})"},
      {"member missing", R"({"version":1,"attempted":false,"text":null})"},
      {"not an object", R"([1])"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_attempt_marker(c.json);
    // Stops here on a wrongly accepted marker, since error() may not be called on a result that
    // holds a value.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), kMarkerInvalid) << c.name;
  }
  // Text that is not JSON reports the reader's own error, not the invariant sentence.
  auto broken = parse_attempt_marker("{\"version\":");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error(), kMarkerInvalid);
}

TEST(AttemptMarker, StoredPrivatelyAndOversizedTextLeavesTheOldMarker) {
  testing::TempDir dir;
  EXPECT_EQ(text_of(read_attempt_marker_entry(dir.path())), std::optional<std::string>());  // nothing stored yet
  // The write returns nullopt on success and the error sentence otherwise.
  ASSERT_EQ(write_attempt_marker(dir.path(), std::string_view("first text")), std::nullopt);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "Delivery/attempt.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "Delivery").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The limit is inclusive: exactly this many bytes are stored, one more is refused.
  const std::string limit(kMaxMarkerTextBytes, 'a');
  EXPECT_EQ(write_attempt_marker(dir.path(), std::string_view(limit)), std::nullopt);
  EXPECT_EQ(text_of(read_attempt_marker_entry(dir.path())), std::optional<std::string>(limit));
  // Puts a short text back, so that the read after the refused write can tell an untouched marker
  // from the long one.
  ASSERT_EQ(write_attempt_marker(dir.path(), std::string_view("first text")), std::nullopt);
  const std::string over(kMaxMarkerTextBytes + 1, 'a');
  EXPECT_EQ(write_attempt_marker(dir.path(), std::string_view(over)), std::optional<std::string>(kMarkerTooLarge));
  EXPECT_EQ(text_of(read_attempt_marker_entry(dir.path())), std::optional<std::string>("first text"));

  ASSERT_EQ(write_attempt_marker(dir.path(), std::nullopt), std::nullopt);
  EXPECT_EQ(text_of(read_attempt_marker_entry(dir.path())), std::optional<std::string>());
  // Clearing rewrites the file and does not delete it; the read above gives the same answer for a
  // missing file.
  EXPECT_NE(read_file(dir / "Delivery/attempt.json").find("\"attempted\":false"), std::string::npos);
}

}  // namespace attempt_marker_test
}  // namespace
}  // namespace halvo::transient_dictation
