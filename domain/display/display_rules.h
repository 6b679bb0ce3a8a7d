#pragma once
// Field rules and line framing shared by both ends of the display protocol. Each rule returns
// success or its one fixed failure text and never changes its input.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::display {

inline constexpr std::size_t kMaxFrameBytes = 65536;
inline constexpr std::size_t kMaxIdentityBytes = 200;
inline constexpr std::size_t kMaxProjectCharacters = 200;
inline constexpr double kMaxTtlSeconds = 86400;
inline constexpr std::size_t kMaxMessageBytes = 4096;
inline constexpr double kDefaultTtlSeconds = 900;

inline constexpr std::string_view kViewIdLabel = "View ID";
inline constexpr std::string_view kRequestIdLabel = "Request ID";

// "Invalid View ID" / "Invalid Request ID" unless 1 to 200 bytes.
Status validate_identity(std::size_t length_bytes, std::string_view label);
// 1 to 200 characters once Unicode white space is trimmed from both ends.
Status validate_project(std::string_view project);
Status validate_ttl(double seconds);
Status validate_message(const std::optional<std::string>& message);
Status validate_expiration(double expires_at);
// "15m" = 900, "2h" = 7200, "90s" = "90" = 90.
Result<double> parse_ttl(std::string_view text);

// A frame without its line feed: at most 64 KiB and no line-feed byte.
Status check_frame(std::string_view bytes);
// The JSON text checked and followed by one line feed.
Result<std::string> encode_frame(std::string_view json_text);

}  // namespace halvo::display
