/*
 * Runs natural-language date queries against a fixed "now" and compares the whole answer text, or
 * checks that there is no answer. The queries go through date_arithmetic, while resolve_local and
 * parse_duration_unit are also tested directly. The time zone is process-wide state, so a test
 * that resolves local times first calls use_zone, then builds its "now" with at, then hands a
 * table of cases to expect_answers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "domain/calculator/date_arithmetic.h"

namespace halvo::calculator {
namespace {
namespace date_arithmetic_test {

using namespace std::chrono;

// The 1 makes setenv overwrite a TZ that is already set, and tzset makes the C library read it
// again. The setting outlives the test that made it.
void use_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

// A wall time that does not resolve is recorded as a failure, but the test goes on with a default
// LocalDateTime, so later mismatches in the same test may only be a consequence.
LocalDateTime at(int y, unsigned m, unsigned d, int h, int min = 0) {
  auto resolved = resolve_local(year_month_day{year{y}, month{m}, day{d}}, hours{h} + minutes{min});
  EXPECT_TRUE(resolved.has_value());
  return resolved.value_or(LocalDateTime{});
}

struct Case {
  std::string_view query;
  std::optional<std::string_view> answer;
};

void expect_answers(const LocalDateTime& now, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    // An empty answer in the table means the query must be refused. The trace names the query,
    // since all cases share these two checks.
    auto answer = date_arithmetic(c.query, now);
    if (c.answer)
      EXPECT_EQ(answer.value_or("<none>"), *c.answer);
    else
      EXPECT_FALSE(answer.has_value()) << *answer;
  }
}

TEST(DateArithmetic, ShiftsSpansAndDifferences) {
  use_zone("UTC");
  auto now = at(2026, 4, 15, 8);
  // A month without a year is taken in the direction asked: from 15 April 2026, "until march" runs
  // to 1 March 2027 (365 - 45 = 320 days) and "since december" goes back to 1 December 2025 (135
  // days). Month shifts clamp to the last day of the target month, so 31 January plus one month is
  // 28 or 29 February. Differences keep their sign, and counts too large to represent are refused
  // instead of wrapping.
  expect_answers(now, {
                          {"today + 3 days", "2026-04-18"},
                          {"Today + 3 Days", "2026-04-18"},
                          {"now + 2 hours", "2026-04-15 10:00:00"},
                          {"now - 90 min", "2026-04-15 06:30:00"},
                          {"tomorrow - 1 week", "2026-04-09"},
                          {"today + 0 days", "2026-04-15"},
                          {"2026-01-31 + 1 month", "2026-02-28"},
                          {"2024-01-31 + 1 month", "2024-02-29"},
                          {"2024-02-29 + 1 year", "2025-02-28"},
                          {"dec 25 + 1 day", "2026-12-26"},
                          {"2026-03-31 - 1 month", "2026-02-28"},
                          {"5 + 3 days", std::nullopt},
                          {"5 - 3", std::nullopt},
                          {"today + 3 fortnights", std::nullopt},
                          {"today + 99999999999 days", std::nullopt},
                          {"today + 4294967296 months", std::nullopt},
                          {"now + 9223372036854776 s", std::nullopt},
                          {"days until march", "320 days"},
                          {"days until 2026-05-15", "30 days"},
                          {"days since 2026-01-01", "104 days"},
                          {"hours since 9 am", "-1 hours"},
                          {"hours until 5 pm", "9 hours"},
                          {"hours until 5:00 pm", "9 hours"},
                          {"minutes until 08:30", "30 minutes"},
                          {"weeks until 2026-04-18", "0.428571428571 weeks"},
                          {"days since march", "45 days"},
                          {"days since december", "135 days"},
                          {"fortnights until friday", std::nullopt},
                          {"hours until 13 pm", std::nullopt},
                          {"hours until 0 am", std::nullopt},
                          {"hours until 5pm", std::nullopt},
                          {"2026-12-25 - 2026-12-24", "1 days"},
                          {"2026-12-24 - 2026-12-25", "-1 days"},
                          {"2026-12-25 - today", "254 days"},
                          {"2026-02-30 - today", std::nullopt},
                      });
}

TEST(DateArithmetic, ResolvesWallTimesAcrossDaylightSaving) {
  use_zone("America/New_York");
  // 2026-03-08 02:00 to 03:00 does not exist; 2026-11-01 01:00 to 02:00 happens twice.
  EXPECT_FALSE(resolve_local(year_month_day{year{2026}, March, day{8}}, hours{2} + minutes{30}));
  // A time that occurs twice is refused just like one that does not exist, because neither names a
  // single instant.
  EXPECT_FALSE(resolve_local(year_month_day{year{2026}, November, day{1}}, hours{1} + minutes{30}));
  auto before = at(2026, 3, 7, 12);
  EXPECT_EQ(before.utc_offset, hours{-5});
  // Days move the calendar date while hours move elapsed time. This night loses an hour, so 24
  // hours after 12:00 is 13:00 on the next day.
  expect_answers(before, {
                             {"now + 1 day", "2026-03-08"},
                             {"now + 24 hours", "2026-03-08 13:00:00"},
                             {"2026-03-09 - 2026-03-08", "1 days"},
                         });
  auto gap_day = at(2026, 3, 8, 1);
  // From 01:00 to 03:30 the clock shows two and a half hours, but the skipped hour leaves 1.5
  // elapsed.
  expect_answers(gap_day, {
                              {"hours until 2:30 am", std::nullopt},
                              {"hours until 3:30 am", "1.5 hours"},
                              {"now + 1 hour", "2026-03-08 03:00:00"},
                          });
  auto overlap_day = at(2026, 11, 1, 0);
  // The repeated hour counts as well: midnight to 03:00 is 4 elapsed hours.
  expect_answers(overlap_day, {
                                  {"hours until 1:30 am", std::nullopt},
                                  {"hours until 3 am", "4 hours"},
                              });
}

// A week is held as 7 of a smaller unit and a year as a number of months. The nominal month is a
// twelfth of 365.25 days: 31,557,600 / 12 = 2,629,800 seconds. Unit words must already be in lower
// case here.
TEST(DateArithmetic, ReadsUnitWords) {
  EXPECT_EQ(parse_duration_unit("weeks")->count_per_unit, 7u);
  EXPECT_EQ(parse_duration_unit("year")->kind, DurationUnit::Kind::months);
  EXPECT_EQ(parse_duration_unit("month")->nominal_seconds, 2'629'800.0);
  EXPECT_FALSE(parse_duration_unit("Days"));
  EXPECT_FALSE(parse_duration_unit("fortnight"));
}

}  // namespace date_arithmetic_test
}  // namespace
}  // namespace halvo::calculator
