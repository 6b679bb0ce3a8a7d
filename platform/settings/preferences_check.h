#pragma once
// The check every stored and every saved preferences record passes: the version and control
// values in their ranges, the text lists bounded, and the folder lists absolute.

#include <string_view>

#include "foundation/result.h"
#include "platform/records/preferences_record.h"

namespace halvo::settings {

inline constexpr std::string_view kUnsupportedValue = "Settings contain an unsupported version or control value.";
inline constexpr std::string_view kUnboundedList =
    "Settings lists must contain bounded, nonempty values without control characters.";
inline constexpr std::string_view kDuplicateList = "Settings lists contain duplicate values.";
inline constexpr std::string_view kRelativeFolder = "Choose absolute folder paths with the native folder picker.";

inline constexpr std::size_t kMaxListEntries = 256;
inline constexpr std::size_t kMaxListEntryBytes = 4096;
inline constexpr std::uint32_t kMinScrollbackLines = 256;
inline constexpr std::uint32_t kMaxScrollbackLines = 100'000;

Status validate_source_settings(const records::Preferences& preferences);

}  // namespace halvo::settings
