/*
 * Reads JSON through a cursor that moves forward over borrowed text, and writes JSON strings into
 * a caller's buffer. Callers drive the reader one token at a time with eat and string, then use
 * at_end to refuse trailing text, which neither of those two checks for. The text given to the
 * reader must outlive it, as only pointers are kept.
 */
#include "platform/settings_account_libraries/strict_json.h"

#include <algorithm>

#include "foundation/utf8.h"

namespace halvo::account_libraries {

void StrictJsonReader::skip_space() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
}

bool StrictJsonReader::eat(char c) {
  // White space stays skipped even when the character does not match, so a caller can go on to try
  // another one.
  skip_space();
  if (p_ < end_ && *p_ == c) {
    ++p_;
    return true;
  }
  return false;
}

bool StrictJsonReader::at_end() {
  skip_space();
  return p_ == end_;
}

bool StrictJsonReader::hex4(std::uint32_t& out) {
  if (end_ - p_ < 4) return false;
  for (int i = 0; i < 4; ++i) {
    const char c = *p_++;
    // Digits are shifted into the value already there, so the caller must start from 0: "00e9"
    // gives 0xE9.
    out <<= 4;
    if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return false;
  }
  return true;
}

bool StrictJsonReader::string(std::string& out) {
  skip_space();
  if (p_ >= end_ || *p_ != '"') return false;
  ++p_;
  // The unescaped text is never longer than the raw one: reserving that once means the buffer
  // never moves, so no copy of a secret is left behind in freed memory.
  const char* scan = p_;
  while (scan < end_ && *scan != '"') scan += *scan == '\\' ? 2 : 1;
  out.reserve(out.size() + static_cast<std::size_t>(std::min(scan, end_) - p_));
  while (p_ < end_) {
    const char c = *p_++;
    if (c == '"') return true;
    // Without the cast, bytes of 0x80 and above would be negative where char is signed and be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (p_ >= end_) return false;
    const char e = *p_++;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
          std::uint32_t low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          return false;
        }
        append_utf8(out, code);
        break;
      }
      default: return false;
    }
  }
  // The text ended before the closing quotation mark; what was read so far stays in out.
  return false;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (u < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Must follow the cases of append_json_string: 2 for the quotation marks, then 2, 6 or 1 per byte.
// The three characters a, quotation mark and newline give 2 + 1 + 2 + 2 = 7.
std::size_t json_string_size(std::string_view text) {
  std::size_t n = 2;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (u < 0x20) n += 6;
    else n += 1;
  }
  return n;
}

}  // namespace halvo::account_libraries
