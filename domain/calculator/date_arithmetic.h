#pragma once
// The calendar side of the calculator: date plus or minus units, durations until or since a
// date, and days between two dates. Pure: "now" is always the caller's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::calculator {

// A local date and time with the zone's UTC offset at that instant.
struct LocalDateTime {
  std::chrono::year_month_day date;
  std::chrono::nanoseconds time_of_day{0};  // 0 <= time_of_day < 24 h
  std::chrono::seconds utc_offset{0};

  // The current local date and time of the process's time zone.
  static LocalDateTime now();

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

struct DurationUnit {
  enum class Kind { days, seconds, months };
  Kind kind;
  std::uint64_t count_per_unit;
  double nominal_seconds;
};

std::optional<DurationUnit> parse_duration_unit(std::string_view word);

std::optional<LocalDateTime> parse_date_words(std::string_view text, const LocalDateTime& now);

std::optional<std::string> date_arithmetic(std::string_view query, const LocalDateTime& now);

// The wall-clock date and time resolved in the process's time zone; a time in a daylight-saving
// gap or overlap resolves to nothing.
std::optional<LocalDateTime> resolve_local(std::chrono::year_month_day date, std::chrono::nanoseconds time_of_day);

}  // namespace halvo::calculator
