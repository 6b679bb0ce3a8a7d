#pragma once
// Reads the bank's daily reference-rate document into a checked snapshot. The document is the
// bank's XML: the first "Cube" element with a "time" gives the date, and the "Cube" elements
// inside it with a "currency" and a "rate" give the rates per euro.

#include <cstdint>
#include <string_view>

#include "foundation/result.h"
#include "platform/calculator_rates/rate_snapshot.h"

namespace halvo::calculator {

inline constexpr std::string_view kInvalidEncoding = "Invalid exchange-rate encoding.";
inline constexpr std::string_view kInvalidResponse = "Invalid exchange-rate response.";
inline constexpr std::string_view kNoReferenceDate = "Exchange rates have no reference date.";
inline constexpr std::string_view kInvalidRate = "Invalid exchange rate.";
inline constexpr std::string_view kInvalidOrDuplicatedRate = "Invalid or duplicated exchange rate.";
inline constexpr std::string_view kIncompleteResponse = "Exchange-rate response is incomplete.";

// The snapshot of a whole received body, stamped with `fetched_at` (Unix seconds).
Result<RateSnapshot> read_rate_document(std::string_view body, std::int64_t fetched_at);

}  // namespace halvo::calculator
