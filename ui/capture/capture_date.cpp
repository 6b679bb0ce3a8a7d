/*
 * Converts a capture time, held as UTC seconds with a UTC offset, to and from date text, and words
 * the dated heading. Output goes through local_civil, which adds the offset and splits the sum
 * into calendar fields, so the text, the heading and the plain fields agree on the local day.
 * Parsing runs the other way: digits reads the fields, days_from_civil counts the days, and the
 * offset is subtracted last. No state is kept between calls.
 */
#include "ui/capture/capture_date.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace halvo::capture {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to the proleptic Gregorian date, and back (Howard Hinnant's algorithms).
Civil civil_from_seconds(std::int64_t local) {
  std::int64_t days = local / 86'400;
  std::int64_t rest = local % 86'400;
  // Division truncates toward zero, so a time before 1970 can leave a negative rest: -1 becomes
  // day -1 with 86,399 seconds, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86'400;
    --days;
  }
  // Day 0 becomes 0000-03-01, so a leap day falls at the end of its counted year. The subtraction
  // of 146,096 below rounds negative days down to the earlier 400-year cycle.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  // The terms take out leap days before the division by 365. On the last day of a cycle, 146,096,
  // they leave 145,999, giving year 399; without the final term it would be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, five of them spanning 153 days. Values 10 and 11 are January and
  // February, which is why the year gains one below.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
          static_cast<unsigned>(rest % 60)};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned month_days(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must be 1 to 12; the parser tests it before calling.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

Civil local_civil(const audio::CaptureTime& time) { return civil_from_seconds(time.unix_seconds + time.offset_seconds); }

// Reads exactly `width` digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t width, unsigned& out) {
  if (at + width > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::string> format_capture_date(const audio::CaptureTime& time) {
  const std::int32_t offset = time.offset_seconds;
  const unsigned magnitude = static_cast<unsigned>(offset < 0 ? -offset : offset);
  // The text holds whole minutes only, so an offset of 5,400 passes and 5,430 does not.
  if (magnitude / 3600 > 23 || magnitude % 60 != 0 || time.nanos >= 1'000'000'000) return std::nullopt;
  const Civil c = local_civil(time);
  if (c.year < 0 || c.year > 9999) return std::nullopt;
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (time.nanos != 0) {
    std::string fraction = fmt::format("{:09}", time.nanos);
    // 5,000,000 nanoseconds is padded to "005000000" and cut to "005". Being nonzero, it keeps at
    // least one digit after the point.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  if (offset == 0)
    text += "Z";
  else
    text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return text;
}

audio::CaptureTime capture_time_for_stamp(audio::CaptureTime now) {
  // An offset the local-time conversion could not sensibly give is not trusted: UTC instead.
  if (now.offset_seconds >= 26 * 3600 || now.offset_seconds <= -26 * 3600) now.offset_seconds = 0;
  return now;
}

LocalFields capture_local_fields(const audio::CaptureTime& time) {
  const Civil c = local_civil(time);
  return {c.year, c.month, c.day, c.hour, c.minute, c.second};
}

Result<audio::CaptureTime> parse_capture_date(std::string_view text) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test comes before the direct indexing, so a short text is refused without being
  // read past its end.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
    return fail("expected a date and time as YYYY-MM-DDThh:mm:ss with an offset");
  // Second 60 is let through for leap seconds and stored as 59 below.
  if (month < 1 || month > 12 || day < 1 || day > month_days(year, month) || hour > 23 || minute > 59 || second > 60)
    return fail("the date or time is out of range");
  std::size_t at = 19;
  std::uint32_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t first = ++at;
    std::uint32_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // ".25" adds 200,000,000 and 50,000,000. From the tenth digit on the scale is 0, so further
      // digits are accepted but dropped, and the sum stays below one second.
      nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return fail("a fraction of a second needs digits");
  }
  std::int32_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    unsigned oh = 0, om = 0;
    if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(text, at + 4, 2, om) ||
        oh > 23 || om > 59)
      return fail("the UTC offset must be written ±hh:mm");
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return fail("the date and time need a UTC offset");
  }
  if (at != text.size()) return fail("unexpected text after the UTC offset");
  // "2026-03-04T00:05:00+01:00" is day 20,516, so the local count is 1,772,582,700 and the UTC
  // seconds returned are 1,772,579,100.
  const std::int64_t local = days_from_civil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + std::min(second, 59u);
  return audio::CaptureTime{local - offset, nanos, offset};
}

std::string capture_heading(const audio::CaptureTime& time) {
  const Civil c = local_civil(time);
  // Hour 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
  const unsigned twelve = c.hour % 12 == 0 ? 12 : c.hour % 12;
  return fmt::format("# {} {}, {}:{:02} {}", kMonths[c.month - 1], c.day, twelve, c.minute, c.hour < 12 ? "AM" : "PM");
}

}  // namespace halvo::capture
