#pragma once
// The capture date of a draft: the moment its capture began, kept in the retained state as an
// RFC 3339 text with its UTC offset ("2026-03-04T00:05:00+01:00"), and the dated heading a note
// saved without audio may get ("# March 4, 12:05 AM").

#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/voice_records/segments.h"

namespace halvo::capture {

// "YYYY-MM-DDThh:mm:ss±hh:mm" of the local time (fractions are not kept).
std::string format_capture_date(const audio::CaptureTime& time);
// The reverse, accepting "Z", fractions and a lower-case "t"; the error is the parser's reason.
Result<audio::CaptureTime> parse_capture_date(std::string_view text);

// "# {Month} {day}, {h}:{mm} AM|PM" of the local time, 0 and 12 both written 12.
std::string capture_heading(const audio::CaptureTime& time);

}  // namespace halvo::capture
