/*
 * Answers a typed date question by trying three shapes in order on the lower-cased line: a date
 * shifted by an amount, a span until or since a date, and a difference between two dates. The
 * operands go through one word parser that yields a local date-time with its UTC offset. From
 * there, calendar moves keep the wall clock and look the offset up again, while exact moves and
 * spans work on 128-bit nanosecond counts since the epoch. Both routes use the C library's time
 * zone of the process, and an empty optional at any stage means no answer.
 */
#include "domain/calculator/date_arithmetic.h"

#include <fmt/format.h>
#include <locale.h>
#include <time.h>

#include <array>
#include <limits>

#include "domain/calculator/number_text.h"
#include "domain/calculator/pattern.h"
#include "domain/calculator/text_rules.h"

namespace halvo::calculator {
namespace {

using namespace std::chrono;

// The shift limits apply to the product of amount and unit size, not to the typed number, so the
// later cast to a signed 64-bit value and its negation cannot overflow.
constexpr std::uint64_t kMaxShiftDays = 2'147'483'647;
constexpr std::uint64_t kMaxShiftMonths = 2'147'483'647;
constexpr std::uint64_t kMaxShiftMonthCount = 4'294'967'295;
constexpr std::uint64_t kMaxShiftSeconds = 9'223'372'036'854'775;
// These are the smallest and largest years std::chrono::year can hold.
constexpr int kMinCalendarYear = -32767;
constexpr int kMaxCalendarYear = 32767;

// White space is required around the sign, so the hyphens in "2026-03-10 + 5 days" are not taken
// for a minus. The amount and unit may touch, as in "5days".
const Pattern& shift_pattern() {
  static const Pattern p(R"(^(.+)\s+([+-])\s+([0-9]+)\s*(\w+)$)", "calculator regex");
  return p;
}
const Pattern& span_pattern() {
  static const Pattern p(R"(^(\w+)\s+(until|till|til|since)\s+(.+)$)", "calculator regex");
  return p;
}
// Has to be tried after the shift pattern, because "today - 3 days" fits this one too, and "3
// days" is no date.
const Pattern& difference_pattern() {
  static const Pattern p(R"(^(.+)\s+-\s+(.+)$)", "calculator regex");
  return p;
}
const Pattern& clock_hour_pattern() {
  static const Pattern p(R"(^(\d{1,2})\s+(am|pm)$)", "calculator regex");
  return p;
}

// Created once and kept for the life of the process. It makes month names and am/pm parse in
// English whatever locale the process has set.
locale_t c_locale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// strptime over the whole text; a conversion that leaves characters over is no match.
std::optional<struct tm> parse_whole(const std::string& text, const char* format) {
  // Zeroed first because strptime fills in just the fields its format names; each caller reads
  // only those its own format sets.
  struct tm fields {};
  const char* end = strptime_l(text.c_str(), format, &fields, c_locale());
  if (end == nullptr || *end != '\0') return std::nullopt;
  return fields;
}

std::optional<year_month_day> parse_date(const std::string& text, const char* format) {
  auto fields = parse_whole(text, format);
  if (!fields) return std::nullopt;
  year_month_day date{year{fields->tm_year + 1900}, month{static_cast<unsigned>(fields->tm_mon + 1)},
                      day{static_cast<unsigned>(fields->tm_mday)}};
  // strptime checks the day against 1 to 31 without looking at the month, so "2026-02-30" gets
  // this far and is turned away here.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<nanoseconds> parse_clock(const std::string& text, const char* format) {
  auto fields = parse_whole(text, format);
  if (!fields) return std::nullopt;
  return hours{fields->tm_hour} + minutes{fields->tm_min};
}

bool in_calendar(year_month_day date) {
  int y = static_cast<int>(date.year());
  return date.ok() && y >= kMinCalendarYear && y <= kMaxCalendarYear;
}

// Seconds and nanoseconds since the epoch of a local date-time.
__int128 instant_nanos(const LocalDateTime& t) {
  // 128 bits are needed because 64-bit nanoseconds reach only about 292 years either side of 1970.
  // Subtracting the offset turns wall time into UTC: 1970-01-02 01:00 at +3600 gives 86,400
  // seconds.
  __int128 days = sys_days(t.date).time_since_epoch().count();
  return days * 86'400'000'000'000 + t.time_of_day.count() - static_cast<__int128>(t.utc_offset.count()) * 1'000'000'000;
}

// Leaves the offset out, so two midnights on either side of a clock change are still a whole
// number of days apart.
__int128 wall_nanos(const LocalDateTime& t) {
  __int128 days = sys_days(t.date).time_since_epoch().count();
  return days * 86'400'000'000'000 + t.time_of_day.count();
}

std::optional<LocalDateTime> from_instant(__int128 nanos) {
  __int128 seconds = nanos / 1'000'000'000;
  __int128 remainder = nanos % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow to keep the fraction
  // non-negative: -1 ns becomes second -1 plus 999,999,999 ns.
  if (remainder < 0) {
    remainder += 1'000'000'000;
    seconds -= 1;
  }
  // Checked before the narrowing cast below, which would otherwise lose the high bits of a far-off
  // instant.
  if (seconds > std::numeric_limits<time_t>::max() / 2 || seconds < std::numeric_limits<time_t>::min() / 2)
    return std::nullopt;
  time_t whole = static_cast<time_t>(seconds);
  struct tm fields {};
  if (localtime_r(&whole, &fields) == nullptr) return std::nullopt;
  year_month_day date{year{fields.tm_year + 1900}, month{static_cast<unsigned>(fields.tm_mon + 1)},
                      day{static_cast<unsigned>(fields.tm_mday)}};
  if (!in_calendar(date)) return std::nullopt;
  LocalDateTime result;
  result.date = date;
  result.time_of_day = hours{fields.tm_hour} + minutes{fields.tm_min} + std::chrono::seconds{fields.tm_sec} +
                       nanoseconds{static_cast<std::int64_t>(remainder)};
  // The offset belongs to the new instant, so an hour shift across a clock change comes back with
  // the offset valid there.
  result.utc_offset = std::chrono::seconds{fields.tm_gmtoff};
  return result;
}

// Counts months from January of year 0, adds, and splits the sum again. A day the new month lacks
// is cut to its last: 2026-01-31 plus 1 gives index 24,313, so year 2026, month 2, day 28.
std::optional<year_month_day> add_months(year_month_day date, std::int64_t months) {
  std::int64_t index = static_cast<std::int64_t>(static_cast<int>(date.year())) * 12 +
                       static_cast<std::int64_t>(static_cast<unsigned>(date.month())) - 1 + months;
  // Rounds down for negative indexes too, which keeps the month within 1 to 12: index -1 gives
  // year -1 and month 12.
  std::int64_t y = index >= 0 ? index / 12 : -((-index + 11) / 12);
  std::int64_t m = index - y * 12 + 1;
  if (y < kMinCalendarYear || y > kMaxCalendarYear) return std::nullopt;
  year_month_day_last last{year{static_cast<int>(y)}, month_day_last{month{static_cast<unsigned>(m)}}};
  unsigned d = std::min(static_cast<unsigned>(date.day()), static_cast<unsigned>(last.day()));
  return year_month_day{year{static_cast<int>(y)}, month{static_cast<unsigned>(m)}, day{d}};
}

// Keeps the wall clock time and finds the offset anew, so the result is empty if that time is
// skipped or repeated on the new date.
std::optional<LocalDateTime> move_months(const LocalDateTime& base, std::int64_t months) {
  auto date = add_months(base.date, months);
  if (!date) return std::nullopt;
  return resolve_local(*date, base.time_of_day);
}

std::string format_date(year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string format_date_time(const LocalDateTime& t) {
  auto s = duration_cast<std::chrono::seconds>(t.time_of_day).count();
  return fmt::format("{} {:02}:{:02}:{:02}", format_date(t.date), s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

LocalDateTime LocalDateTime::now() {
  auto since_epoch = system_clock::now().time_since_epoch();
  auto result = from_instant(static_cast<__int128>(duration_cast<nanoseconds>(since_epoch).count()));
  // The fallback keeps the return type plain: if the clock cannot be converted, callers get
  // midnight of 1970-01-01 with no offset.
  return result.value_or(LocalDateTime{year_month_day{year{1970}, January, day{1}}, nanoseconds{0}, std::chrono::seconds{0}});
}

std::optional<LocalDateTime> resolve_local(year_month_day date, nanoseconds time_of_day) {
  if (!in_calendar(date) || time_of_day < nanoseconds{0} || time_of_day >= hours{24}) return std::nullopt;
  auto whole = duration_cast<std::chrono::seconds>(time_of_day).count();
  std::optional<time_t> found;
  // Tries the time as standard and as daylight time, and accepts an instant only if it reads back
  // as the same wall time. With clocks going from 02:00 to 03:00, 02:30 reads back as 03:30 and
  // 01:30, so neither counts. The read-back also sorts out a failed mktime, whose -1 would be a
  // valid instant.
  for (int dst : {0, 1}) {
    struct tm fields {};
    fields.tm_year = static_cast<int>(date.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    fields.tm_hour = static_cast<int>(whole / 3600);
    fields.tm_min = static_cast<int>(whole / 60 % 60);
    fields.tm_sec = static_cast<int>(whole % 60);
    fields.tm_isdst = dst;
    // mktime normalises its argument in place, so the requested values are copied before the call.
    struct tm wanted = fields;
    time_t t = mktime(&fields);
    struct tm back {};
    if (localtime_r(&t, &back) == nullptr) continue;
    if (back.tm_year != wanted.tm_year || back.tm_mon != wanted.tm_mon || back.tm_mday != wanted.tm_mday ||
        back.tm_hour != wanted.tm_hour || back.tm_min != wanted.tm_min || back.tm_sec != wanted.tm_sec)
      continue;
    if (found && *found != t) return std::nullopt;  // two instants: an overlap
    found = t;
  }
  if (!found) return std::nullopt;  // no instant: a gap
  struct tm back {};
  localtime_r(&*found, &back);
  // Returns the caller's time of day, not the one rebuilt from whole seconds, so fractions of a
  // second survive.
  return LocalDateTime{date, time_of_day, std::chrono::seconds{back.tm_gmtoff}};
}

// The match is exact and lower-case, so callers lower the text first. "m" means minutes; months
// have no short form.
std::optional<DurationUnit> parse_duration_unit(std::string_view word) {
  using K = DurationUnit::Kind;
  struct Row {
    std::string_view word;
    DurationUnit unit;
  };
  // The count is in the base of the kind, so 2 weeks shift by 14 days and 2 years by 24 months.
  // The last number is used for spans only, where a year is 365.25 days and a month a twelfth of
  // that.
  static constexpr std::array<Row, 24> kUnits{{
      {"d", {K::days, 1, 86'400}},          {"day", {K::days, 1, 86'400}},
      {"days", {K::days, 1, 86'400}},       {"w", {K::days, 7, 604'800}},
      {"week", {K::days, 7, 604'800}},      {"weeks", {K::days, 7, 604'800}},
      {"h", {K::seconds, 3600, 3600}},      {"hr", {K::seconds, 3600, 3600}},
      {"hrs", {K::seconds, 3600, 3600}},    {"hour", {K::seconds, 3600, 3600}},
      {"hours", {K::seconds, 3600, 3600}},  {"m", {K::seconds, 60, 60}},
      {"min", {K::seconds, 60, 60}},        {"mins", {K::seconds, 60, 60}},
      {"minute", {K::seconds, 60, 60}},     {"minutes", {K::seconds, 60, 60}},
      {"s", {K::seconds, 1, 1}},            {"sec", {K::seconds, 1, 1}},
      {"second", {K::seconds, 1, 1}},       {"seconds", {K::seconds, 1, 1}},
      {"month", {K::months, 1, 2'629'800}}, {"months", {K::months, 1, 2'629'800}},
      {"year", {K::months, 12, 31'557'600}}, {"years", {K::months, 12, 31'557'600}},
  }};
  for (const auto& row : kUnits)
    if (row.word == word) return row.unit;
  return std::nullopt;
}

// The first reading that fits wins, and if its time cannot be resolved the result is empty without
// trying the rest. Bare dates mean midnight.
std::optional<LocalDateTime> parse_date_words(std::string_view raw, const LocalDateTime& now) {
  std::string text(trim_white_space(raw));
  if (text == "now") return now;
  if (text == "today") return resolve_local(now.date, nanoseconds{0});
  if (text == "tomorrow" || text == "yesterday") {
    // Going through a day count carries over month and year ends, so the day after 31 December
    // needs no special case.
    auto date = year_month_day{sys_days(now.date) + days{text == "tomorrow" ? 1 : -1}};
    return resolve_local(date, nanoseconds{0});
  }
  for (const char* format : {"%Y-%m-%d", "%b %e %Y", "%B %e %Y"})
    if (auto date = parse_date(text, format)) return resolve_local(*date, nanoseconds{0});
  // A month and day (or a month alone) take the current year; the appended year must be the one
  // read, or "march 2026" would read as the 20th of March of the year 26.
  int this_year = static_cast<int>(now.date.year());
  std::string with_year = fmt::format("{} {}", text, this_year);
  for (const char* format : {"%b %e %Y", "%B %e %Y"})
    if (auto date = parse_date(with_year, format); date && static_cast<int>(date->year()) == this_year)
      return resolve_local(*date, nanoseconds{0});
  // A month alone means its first day: "march" is read as "march 1 2026" when the current year is
  // 2026.
  if (auto date = parse_date(fmt::format("{} 1 {}", text, this_year), "%B %e %Y");
      date && static_cast<int>(date->year()) == this_year)
    return resolve_local(*date, nanoseconds{0});
  // "2:30 pm" fails the 24-hour format because " pm" is left over, and so reaches the second one.
  for (const char* format : {"%H:%M", "%I:%M %p"})
    if (auto clock = parse_clock(text, format)) return resolve_local(now.date, *clock);
  if (auto groups = clock_hour_pattern().match(text)) {
    // Supplies the minutes the 12-hour format demands: "5 pm" becomes "5:00 pm".
    std::string spelled = fmt::format("{}:00 {}", (*groups)[1], (*groups)[2]);
    if (auto clock = parse_clock(spelled, "%I:%M %p")) return resolve_local(now.date, *clock);
  }
  return std::nullopt;
}

std::optional<std::string> date_arithmetic(std::string_view query, const LocalDateTime& now) {
  std::string q = to_lower(query);

  if (auto groups = shift_pattern().match(q)) {
    auto base = parse_date_words((*groups)[1], now);
    auto unit = parse_duration_unit((*groups)[4]);
    auto n = parse_unsigned((*groups)[3], 10);
    // If an operand is not understood, the line falls through to the other shapes. Once all three
    // are, a failure ends the search.
    if (base && unit && n) {
      bool add = (*groups)[2] == "+";
      std::uint64_t product = 0;
      switch (unit->kind) {
        case DurationUnit::Kind::days: {
          if (__builtin_mul_overflow(*n, unit->count_per_unit, &product) || product > kMaxShiftDays)
            return std::nullopt;
          if (product == 0) return format_date(base->date);
          auto shift = days{static_cast<std::int64_t>(product)};
          auto moved = sys_days(base->date).time_since_epoch() + (add ? shift : -shift);
          if (moved.count() > 20'000'000 || moved.count() < -20'000'000) return std::nullopt;
          auto result = resolve_local(year_month_day{sys_days{moved}}, base->time_of_day);
          if (!result) return std::nullopt;
          return format_date(result->date);
        }
        // Clock units move the instant itself, so 24 hours across a clock change lands on a
        // different wall time, whereas 1 day keeps it. The answer therefore shows the time as
        // well.
        case DurationUnit::Kind::seconds: {
          if (__builtin_mul_overflow(*n, unit->count_per_unit, &product) || product > kMaxShiftSeconds)
            return std::nullopt;
          __int128 shift = static_cast<__int128>(product) * 1'000'000'000;
          auto result = from_instant(instant_nanos(*base) + (add ? shift : -shift));
          if (!result) return std::nullopt;
          return format_date_time(*result);
        }
        case DurationUnit::Kind::months: {
          if (*n > kMaxShiftMonthCount || __builtin_mul_overflow(*n, unit->count_per_unit, &product) ||
              product > kMaxShiftMonths)
            return std::nullopt;
          // Years arrive here as 12 months each, so 2024-02-29 + 1 year ends on 2025-02-28.
          auto months = static_cast<std::int64_t>(product);
          auto result = move_months(*base, add ? months : -months);
          if (!result) return std::nullopt;
          return format_date(result->date);
        }
      }
    }
  }

  if (auto groups = span_pattern().match(q)) {
    std::string_view unit_word = (*groups)[1];
    std::string_view direction = (*groups)[2];
    std::string_view target_text = (*groups)[3];
    auto unit = parse_duration_unit(unit_word);
    if (!unit) return std::nullopt;
    auto target = parse_date_words(target_text, now);
    if (!target) return std::nullopt;
    bool since = direction == "since";
    std::string_view word = trim_white_space(target_text);
    // Without a digit the target is a bare month, which was given the current year and may lie on
    // the wrong side of now. In March 2026, "since december" moves back to 2025-12-01 and "until
    // january" on to 2027-01-01. The four day words are exact and stay put.
    if (!has_numeric_character(target_text) && word != "today" && word != "tomorrow" && word != "yesterday" &&
        word != "now") {
      if (!since && instant_nanos(*target) < instant_nanos(now)) {
        target = move_months(*target, 12);
      } else if (since && instant_nanos(*target) > instant_nanos(now)) {
        target = move_months(*target, -12);
      }
      if (!target) return std::nullopt;
    }
    std::optional<LocalDateTime> reference = now;
    // Units of a day or longer count from midnight: at 15:00, "days until tomorrow" gives 1, while
    // "hours until tomorrow" still counts from now and gives 9.
    if (unit->nominal_seconds >= 86'400) reference = parse_date_words("today", now);
    if (!reference) return std::nullopt;
    __int128 elapsed = since ? instant_nanos(*reference) - instant_nanos(*target)
                             : instant_nanos(*target) - instant_nanos(*reference);
    __int128 millis = elapsed / 1'000'000;  // truncated toward zero
    double value = static_cast<double>(millis) / 1000.0 / unit->nominal_seconds;
    // The unit is repeated as typed, in lower case, and not adjusted to singular or plural.
    return fmt::format("{} {}", format_number(value), unit_word);
  }

  if (auto groups = difference_pattern().match(q)) {
    auto first = parse_date_words((*groups)[1], now);
    auto second = parse_date_words((*groups)[2], now);
    if (!first || !second) return std::nullopt;
    // First minus second, so an earlier first date gives a negative count. Part days are dropped:
    // at 15:00, "now - yesterday" is 39 hours and gives 1.
    __int128 seconds = (wall_nanos(*first) - wall_nanos(*second)) / 1'000'000'000;
    return fmt::format("{} days", static_cast<std::int64_t>(seconds / 86'400));
  }
  return std::nullopt;
}

}  // namespace halvo::calculator
