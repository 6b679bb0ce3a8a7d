#include "domain/display/display_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvo::display {
namespace {
namespace display_rules_test {

std::string text_of(const Status& status) { return status ? "ok" : status.error().message; }

constexpr std::string_view kProjectText = "Project must contain 1\u2013200 characters";
constexpr std::string_view kTtlText = "Display TTL must be positive and at most 86400 seconds";

TEST(DisplayRules, IdentitiesCountBytes) {
  EXPECT_EQ(text_of(validate_identity(200, kViewIdLabel)), "ok");
  EXPECT_EQ(text_of(validate_identity(201, kViewIdLabel)), "Invalid View ID");
  EXPECT_EQ(text_of(validate_identity(std::string(67 * 3, 'x').size(), kViewIdLabel)), "Invalid View ID");
  EXPECT_EQ(text_of(validate_identity(0, kRequestIdLabel)), "Invalid Request ID");
}

TEST(DisplayRules, ProjectsCountCharactersInsideTrimmedWhiteSpace) {
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    std::string_view result;
  };
  const Case cases[] = {
      {"  ", kProjectText},      {" a ", "ok"},       {emoji, "ok"},
      {emoji + "x", kProjectText}, {"\u3000a b\u00a0", "ok"}, {"", kProjectText},
      {std::string(200, 'p'), "ok"}, {" " + std::string(200, 'p') + "\t", "ok"}, {std::string(201, 'p'), kProjectText},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(validate_project(c.text)), c.result) << c.text;
}

TEST(DisplayRules, TtlsAndTheirTextForm) {
  EXPECT_EQ(text_of(validate_ttl(86400)), "ok");
  for (double bad : {86400.5, 0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(text_of(validate_ttl(bad)), kTtlText) << bad;
  struct Case {
    std::string_view text;
    double seconds;
    std::string_view error;
  };
  const Case cases[] = {
      {"15m", 900, ""}, {"2h", 7200, ""}, {"90s", 90, ""}, {"90", 90, ""}, {"1.5h", 5400, ""}, {"1e2", 100, ""},
      {"25h", 0, kTtlText}, {"15 m", 0, "Invalid display TTL"}, {"m", 0, "Invalid display TTL"},
      {"10ms", 0, "Invalid display TTL"}, {"", 0, "Invalid display TTL"},
  };
  for (const auto& c : cases) {
    auto ttl = parse_ttl(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(ttl.has_value()) << c.text;
      EXPECT_EQ(*ttl, c.seconds) << c.text;
    } else {
      ASSERT_FALSE(ttl.has_value()) << c.text;
      EXPECT_EQ(ttl.error().message, c.error) << c.text;
    }
  }
}

TEST(DisplayRules, MessagesExpirationsAndFrames) {
  EXPECT_EQ(text_of(validate_message(std::string(4096, 'm'))), "ok");
  EXPECT_EQ(text_of(validate_message(std::string(4097, 'm'))), "Display message exceeds 4096 bytes");
  EXPECT_EQ(text_of(validate_message(std::nullopt)), "ok");
  EXPECT_EQ(text_of(validate_expiration(0)), "Invalid display expiration");
  EXPECT_EQ(text_of(validate_expiration(1.5)), "ok");

  const std::string frame_text = "Display frame exceeds 64 KiB or contains a line break";
  std::string exact = "\"" + std::string(65534, 'x') + "\"";
  auto framed = encode_frame(exact);
  ASSERT_TRUE(framed.has_value());
  EXPECT_EQ(framed->size(), 65537u);
  EXPECT_EQ(framed->back(), '\n');
  EXPECT_EQ(encode_frame(exact + " ").error().message, frame_text);
  EXPECT_EQ(text_of(check_frame("{\n}")), frame_text);
}

}  // namespace display_rules_test
}  // namespace
}  // namespace halvo::display
