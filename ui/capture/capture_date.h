#pragma once
// The capture date of a draft: the moment its capture began, kept in the retained state as an
// RFC 3339 text with its UTC offset ("2026-03-04T00:05:00+01:00"), and the dated heading a note
// saved without audio may get ("# March 4, 12:05 AM").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/voice_records/segments.h"

namespace halvo::capture {

// "YYYY-MM-DDThh:mm:ss" of the local time, "." and the fraction of the second without its
// trailing zeros when there is one, then "Z" at offset zero or "±hh:mm". None for a year outside
// 0 to 9999, or an offset of 24 hours or more or with a seconds part.
std::optional<std::string> format_capture_date(const audio::CaptureTime& time);
// `now` with an offset of 26 hours or more either way replaced by UTC.
audio::CaptureTime capture_time_for_stamp(audio::CaptureTime now);

// The local civil date and time of `time`.
struct LocalFields {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};
LocalFields capture_local_fields(const audio::CaptureTime& time);
// The reverse, accepting "Z", fractions and a lower-case "t"; the error is the parser's reason.
Result<audio::CaptureTime> parse_capture_date(std::string_view text);

// "# {Month} {day}, {h}:{mm} AM|PM" of the local time, 0 and 12 both written 12.
std::string capture_heading(const audio::CaptureTime& time);

}  // namespace halvo::capture
