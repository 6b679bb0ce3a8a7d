/*
 * Implements the text tools as functions without shared state: strict Base64, percent encoding,
 * SHA-256 in hex and JSON formatting. Decoders check their input and return no value or an error
 * message instead of a partial result. The two digit helpers return -1 for a foreign character,
 * and the decoders rely on that to refuse it.
 */
#include "tools/text_operations.h"

#include <openssl/evp.h>

#include "foundation/utf8.h"
#include "tools/json_tree.h"

namespace halvo::tools {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. The padding sign also gives -1, which is how padding before the end is
// refused.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns a view into the caller's text, which must outlive it; text of nothing but white space
// gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for every three bytes begun: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to an unsigned byte comes first, because a negative char would spread its sign bits
    // over the whole group.
    std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                      std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left. "hi" becomes 0x686900, whose leading sextets 26, 6 and 36 give
    // "aGk", and one padding sign completes the group.
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Accepts no white space and no missing padding; empty text decodes to an empty string. The bytes
// need not be UTF-8, so a caller that wants text has to check that.
std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is recognized in the last group alone; in an earlier one sextet meets the sign and
    // refuses the text.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    int s[4];
    for (int k = 0; k < 4 - pad; ++k)
      if ((s[k] = sextet(text[i + k])) < 0) return std::nullopt;
    for (int k = 4 - pad; k < 4; ++k) s[k] = 0;
    if (pad == 1 && text[i + 2] == '=') return std::nullopt;
    std::uint32_t v = (std::uint32_t(s[0]) << 18) | (std::uint32_t(s[1]) << 12) | (std::uint32_t(s[2]) << 6) | s[3];
    // Bits beyond the encoded bytes must be zero, or two texts would decode alike.
    if (pad == 1 && (v & 0xff) != 0) return std::nullopt;
    // With two padding signs just the top byte is data. In the one-sign case above, "aGl=" leaves
    // 0x40 in the low byte and is refused, while "aGk=" leaves 0.
    if (pad == 2 && (v & 0xffff) != 0) return std::nullopt;
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  return out;
}

// Encodes byte by byte, so é becomes %C3%A9. Everything but ASCII letters and digits is encoded,
// including - . _ and ~.
std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 as an index for bytes above 127.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::string> url_decode(std::string_view text) {
  // Checks every escape before decoding, so the second loop can read two digits after a % without
  // testing the bounds again. In "abc%4" the % is at 3, and 3 + 2 reaches the size 5, so it fails.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '%' && (i + 2 >= text.size() || hex_digit(text[i + 1]) < 0 || hex_digit(text[i + 2]) < 0))
      return fail("Invalid percent encoding.");
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      // A plus sign stays a plus sign; it is not read as a space.
      out.push_back(text[i]);
    }
  }
  // Checked on the decoded bytes, since one character may span several escapes: %C3%A9 passes, %C3
  // alone does not.
  if (!is_valid_utf8(out)) return fail("Enter a percent-encoded UTF-8 value.");
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  // Sized for the largest digest OpenSSL offers; length then tells how many bytes were written, 32
  // for SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Formats by parsing and writing again, so white space between tokens is lost, and failure of
// either step gives the same message.
Result<std::string> json_format(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return fail("Enter valid JSON.");
  auto pretty = write_pretty(*tree);
  if (!pretty) return fail("Enter valid JSON.");
  return std::move(*pretty);
}

}  // namespace halvo::tools
