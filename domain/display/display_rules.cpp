#include "domain/display/display_rules.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace halvo::display {
namespace {

constexpr std::string_view kProjectText = "Project must contain 1\u2013200 characters";
constexpr std::string_view kTtlText = "Display TTL must be positive and at most 86400 seconds";
constexpr std::string_view kMessageText = "Display message exceeds 4096 bytes";
constexpr std::string_view kExpirationText = "Invalid display expiration";
constexpr std::string_view kTtlTextInvalid = "Invalid display TTL";
constexpr std::string_view kFrameText = "Display frame exceeds 64 KiB or contains a line break";

// Decodes the scalar at `i` (valid UTF-8 assumed) and advances; used for counting and trimming.
std::uint32_t decode_at(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  std::uint32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < length && i + k < s.size(); ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += length;
  return code;
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

Status validate_identity(std::size_t length_bytes, std::string_view label) {
  if (length_bytes == 0 || length_bytes > kMaxIdentityBytes) return fail("Invalid " + std::string(label));
  return {};
}

Status validate_project(std::string_view project) {
  std::size_t count = 0;
  std::size_t pending_space = 0;  // white space seen since the last other character
  bool started = false;
  for (std::size_t i = 0; i < project.size();) {
    std::uint32_t c = decode_at(project, i);
    if (is_white_space(c)) {
      if (started) ++pending_space;
      continue;
    }
    started = true;
    count += pending_space + 1;
    pending_space = 0;
  }
  if (count == 0 || count > kMaxProjectCharacters) return fail(std::string(kProjectText));
  return {};
}

Status validate_ttl(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTtlSeconds) return fail(std::string(kTtlText));
  return {};
}

Status validate_message(const std::optional<std::string>& message) {
  if (message && message->size() > kMaxMessageBytes) return fail(std::string(kMessageText));
  return {};
}

Status validate_expiration(double expires_at) {
  if (!std::isfinite(expires_at) || expires_at <= 0) return fail(std::string(kExpirationText));
  return {};
}

Result<double> parse_ttl(std::string_view text) {
  double factor = 1;
  if (text.ends_with('m')) {
    text.remove_suffix(1);
    factor = 60;
  } else if (text.ends_with('h')) {
    text.remove_suffix(1);
    factor = 3600;
  } else if (text.ends_with('s')) {
    text.remove_suffix(1);
  }
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return fail(std::string(kTtlTextInvalid));
  double seconds = value * factor;
  HALVO_TRY_STATUS(validate_ttl(seconds));
  return seconds;
}

Status check_frame(std::string_view bytes) {
  if (bytes.size() > kMaxFrameBytes || bytes.find('\n') != std::string_view::npos) return fail(std::string(kFrameText));
  return {};
}

Result<std::string> encode_frame(std::string_view json_text) {
  HALVO_TRY_STATUS(check_frame(json_text));
  std::string frame;
  frame.reserve(json_text.size() + 1);
  frame.append(json_text);
  frame.push_back('\n');
  return frame;
}

}  // namespace halvo::display
