/*
 * Trims Unicode white space from UTF-8 text, converts between bytes and Base64, and makes SHA-256
 * digests and lowercase hex. The functions keep no state between calls. Trimming measures a
 * character with length_at before decode_at reads it, and decoding ends by calling base64_encode,
 * so a change to the encoder also changes which texts the decoder accepts.
 */
#include "platform/settings_account_libraries/text_rules.h"

#include <openssl/sha.h>

#include <array>
#include <cstdint>

#include "foundation/utf8.h"

namespace halvo::account_libraries {

namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the valid sequence at `p` of `length` bytes.
std::uint32_t decode_at(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  if (length == 2) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if (length == 3) return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

// Requires p < end, since the first byte is read at once. A result of 0 means that no valid
// sequence starts here; callers must test for it before decode_at, which checks nothing itself.
std::size_t length_at(const unsigned char* p, const unsigned char* end) {
  if (*p < 0x80) return 1;
  return utf8_sequence_length(p, end);
}

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const unsigned char* start = begin;
  while (start < end) {
    const std::size_t n = length_at(start, end);
    if (n == 0 || !is_white_space(decode_at(start, n))) break;
    start += n;
  }
  // From the back: step to the start of the last character.
  const unsigned char* stop = end;
  while (stop > start) {
    // Backs over continuation bytes, at most three and not past start. U+3000 is E3 80 80: lead
    // moves from the last 80 to E3, the length of 3 ends exactly at stop, and the character is
    // cut.
    const unsigned char* lead = stop - 1;
    while (lead > start && (*lead & 0xC0) == 0x80 && stop - lead < 4) --lead;
    const std::size_t n = length_at(lead, stop);
    // A sequence that does not end at stop is followed by stray bytes; they are kept and trimming
    // ends.
    if (n == 0 || lead + n != stop || !is_white_space(decode_at(lead, n))) break;
    stop = lead;
  }
  // If the text was all white space, start has reached end and the view is empty. The result
  // points into the caller's text and must not outlive it.
  return text.substr(static_cast<std::size_t>(start - begin), static_cast<std::size_t>(stop - start));
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool padded) {
  const std::string_view table = alphabet == Base64Alphabet::standard ? kStandard : kUrlSafe;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(table[(v >> 6) & 63]);
    out.push_back(table[v & 63]);
  }
  // One byte left over fills two characters with 4 zero bits to spare, two bytes fill three with 2
  // to spare. The decoder insists on these zeros.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    if (padded) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v =
        (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(table[(v >> 6) & 63]);
    if (padded) out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64_decode_canonical(std::string_view text, Base64Alphabet alphabet, bool padded) {
  const std::string_view table = alphabet == Base64Alphabet::standard ? kStandard : kUrlSafe;
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < table.size(); ++i) value[static_cast<unsigned char>(table[i])] = static_cast<int>(i);
  std::string_view body = text;
  if (padded) {
    // At most two '=' are stripped below. Further ones stay in the body and fail the table lookup,
    // as does an '=' when padded is false.
    if (text.size() % 4 != 0) return std::nullopt;
    if (body.ends_with("==")) body.remove_suffix(2);
    else if (body.ends_with('=')) body.remove_suffix(1);
  }
  // A lone last character carries 6 bits, too few for a byte.
  if (body.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(body.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Bits already used drift out at the top of acc, which is harmless because at most 12 low bits
    // are still pending.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // In "+/8AAR==" six characters give 36 bits: four bytes and 4 bits over. R is 17, binary 010001,
  // so those bits are 0001 and the text is refused; Q, 010000, passes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  if (base64_encode(out, alphabet, padded) != text) return std::nullopt;
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned, since a negative char would give a negative index into kDigits.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

}  // namespace halvo::account_libraries
