/*
 * Turns text or kernel random bytes into a 16-byte Uuid and writes it back as text. Uuid::parse
 * strips a prefix or braces, picks the simple or hyphenated form by the length left over, and
 * hands the digits to parse_digits with the offset they had in the input, so that character errors
 * point into the caller's text. Text that fits neither length gets an error about its first bad
 * character, or else about its length.
 */
#include "foundation/uuid/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace halvo {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kHyphenatedLength = 36;
constexpr int kGroupLengths[5] = {8, 4, 4, 4, 12};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string invalid_character(char c, std::size_t index) {
  return fmt::format(
      "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
      "found `{}` at {}",
      c, index + 1);
}

// `text` holds hexadecimal digits and possibly hyphens; `offset` is where it began in the input.
Result<Uuid> parse_digits(std::string_view text, std::size_t offset, bool hyphenated) {
  Uuid::Bytes bytes{};
  std::size_t nibble = 0;
  int group = 0;
  int group_length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '-' && hyphenated) {
      // A fifth hyphen would open a sixth group: `group` is 4 here, so the message says 4 + 2 = 6.
      if (group >= 4) return fail(fmt::format("invalid group count: expected 5, found {}", group + 2));
      if (group_length != kGroupLengths[group])
        return fail(fmt::format("invalid group length in group {}: expected {}, found {}", group,
                                kGroupLengths[group], group_length));
      ++group;
      group_length = 0;
      continue;
    }
    int value = hex_value(c);
    if (value < 0) return fail(invalid_character(c, offset + i));
    // Reached by 36 digits without hyphens, which pass the length test; it keeps the write below
    // inside the 16 bytes.
    if (nibble >= 32) return fail(fmt::format("invalid length: expected 32 hexadecimal digits"));
    // The even nibble is the high half: `67` gives 0x60 first, then 0x60 | 7 = 0x67.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 ? value : value << 4));
    ++nibble;
    ++group_length;
  }
  if (hyphenated) {
    if (group != 4) return fail(fmt::format("invalid group count: expected 5, found {}", group + 1));
    if (group_length != kGroupLengths[4])
      return fail(fmt::format("invalid group length in group 4: expected 12, found {}", group_length));
  }
  return Uuid(bytes);
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
  std::size_t offset = 0;
  std::string_view body = text;
  if (body.starts_with(kUrnPrefix)) {
    body.remove_prefix(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else if (body.starts_with('{')) {
    if (!body.ends_with('}') || body.size() < 2)
      return fail("invalid length: expected a closing `}` after the braced form");
    body = body.substr(1, body.size() - 2);
    offset = 1;
  }
  // Bare digits are taken only without a prefix or braces, since `offset` is 0 just then.
  if (body.size() == kSimpleLength && offset == 0) return parse_digits(body, 0, false);
  if (body.size() == kHyphenatedLength) return parse_digits(body, offset, true);
  // Characters come before length: a valid hyphenated identifier with a trailing space is reported
  // as a bad character at 37.
  for (std::size_t i = 0; i < body.size(); ++i)
    if (body[i] != '-' && hex_value(body[i]) < 0) return fail(invalid_character(body[i], offset + i));
  return fail(fmt::format("invalid length: expected length 32 for simple format or 36 for hyphenated "
                          "format, found {}",
                          body.size()));
}

Result<Uuid> Uuid::random_v4() {
  Bytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on from
    // `filled`.
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("could not read the kernel's random source: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  // The high nibble becomes version 4: 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, the variant: 0xFF turns into 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

bool Uuid::is_nil() const {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

// Needs room for 36 characters and adds no terminating zero.
void Uuid::write_hyphenated(char* out) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Bytes 4, 6, 8 and 10 begin the later groups, which puts the hyphens at text positions 8, 13,
    // 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
    out[pos++] = kDigits[bytes_[i] >> 4];
    out[pos++] = kDigits[bytes_[i] & 0x0F];
  }
}

std::string Uuid::to_string() const {
  std::string text(kHyphenatedLength, '\0');
  write_hyphenated(text.data());
  return text;
}

}  // namespace halvo
