// The capture date's stored text and the dated heading of a note saved without audio.

#include "ui/capture/capture_date.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

namespace halvo::capture {
namespace {
namespace capture_date_test {

// 2026-03-04 local at `offset`, `h`:`m`.
audio::CaptureTime at(int h, int m, std::int32_t offset = 3600, int day = 4) {
  auto parsed = parse_capture_date(fmt::format("2026-03-{:02}T{:02}:{:02}:00{}{:02}:{:02}", day, h, m,
                                               offset < 0 ? '-' : '+', std::abs(offset) / 3600, std::abs(offset) % 3600 / 60));
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(audio::CaptureTime{});
}

TEST(CaptureDate, HeadingTable) {
  struct Case {
    audio::CaptureTime time;
    std::string heading;
  };
  const Case cases[] = {
      {at(0, 5), "# March 4, 12:05 AM"},
      {at(12, 30), "# March 4, 12:30 PM"},
      {at(11, 59), "# March 4, 11:59 AM"},
      {at(23, 1, -5 * 3600, 9), "# March 9, 11:01 PM"},
      // The local time decides, not UTC: 00:30 at +05:30 is still the evening before in UTC.
      {at(0, 30, 5 * 3600 + 1800, 1), "# March 1, 12:30 AM"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_heading(c.time), c.heading);
}

TEST(CaptureDate, StoredTextRoundTripsAndRefusesMalformed) {
  const audio::CaptureTime time{1'772'586'300, 0, -7 * 3600};
  const std::string text = format_capture_date(time).value_or("");
  EXPECT_EQ(text, "2026-03-03T18:05:00-07:00");
  auto back = parse_capture_date(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->unix_seconds, time.unix_seconds);
  EXPECT_EQ(back->offset_seconds, time.offset_seconds);

  auto zulu = parse_capture_date("2026-03-03T18:05:00.25Z");
  ASSERT_TRUE(zulu.has_value());
  EXPECT_EQ(zulu->nanos, 250'000'000u);
  EXPECT_EQ(zulu->offset_seconds, 0);

  for (const char* bad : {"", "2026-03-03", "2026-03-03T18:05:00", "2026-02-30T00:00:00Z", "2026-03-03T24:00:00Z",
                          "2026-03-03T18:05:00+0700", "2026-03-03T18:05:00Z trailing", "yesterday"})
    EXPECT_FALSE(parse_capture_date(bad).has_value()) << bad;
}

TEST(CaptureDate, StoredTextTable) {
  const std::int64_t midnight = 1'772'582'400;  // 2026-03-04T00:00:00Z
  struct Case {
    audio::CaptureTime time;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{midnight, 0, 0}, "2026-03-04T00:00:00Z"},
      {{midnight, 0, 2 * 3600}, "2026-03-04T02:00:00+02:00"},
      {{midnight, 0, -(5 * 3600 + 1800)}, "2026-03-03T18:30:00-05:30"},
      {{midnight, 500'000'000, 0}, "2026-03-04T00:00:00.5Z"},
      {{midnight, 123'456'789, 3600}, "2026-03-04T01:00:00.123456789+01:00"},
      {{midnight, 100, 0}, "2026-03-04T00:00:00.0000001Z"},
      // What RFC 3339 cannot carry leaves the stamp unwritten.
      {{midnight, 0, 24 * 3600}, std::nullopt},
      {{midnight, 0, 3600 + 30}, std::nullopt},
      {{253'402'300'800, 0, 0}, std::nullopt},  // the year 10000
      {{-62'167'219'201, 0, 0}, std::nullopt},  // the year -1
  };
  for (const auto& c : cases) EXPECT_EQ(format_capture_date(c.time), c.text) << c.text.value_or("<none>");
  // An offset the local-time conversion should never give is replaced by UTC; one below it stays.
  EXPECT_EQ(capture_time_for_stamp({midnight, 0, 26 * 3600}).offset_seconds, 0);
  EXPECT_EQ(capture_time_for_stamp({midnight, 0, -26 * 3600}).offset_seconds, 0);
  EXPECT_EQ(capture_time_for_stamp({midnight, 0, 25 * 3600}).offset_seconds, 25 * 3600);
}

}  // namespace capture_date_test
}  // namespace
}  // namespace halvo::capture
