/*
 * Reads JSON from a byte range in a single forward pass, with the caller asking for each value in
 * turn. For a container it calls a begin method, then next_key or next_element until done is set,
 * reading or skipping one value each time; after a key the colon comes first. The methods share a
 * cursor, a nesting depth with a first-item flag for each level, and an error that keeps only the
 * first failure. A false return therefore means stop, and the message is already stored. Number
 * formatting and the wording of type errors are here too.
 */
#include "foundation/json/reader.h"
#include "foundation/json/plain_text.h"
#include "foundation/utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace halvo::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";

// Every power of ten a double holds exactly.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Bytes that end the plain ASCII run of a string: quote, backslash, controls, and non-ASCII.
constexpr auto kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  for (int c = 0x80; c < 0x100; ++c) table[c] = true;
  table['"'] = table['\\'] = true;
  return table;
}();

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Rust-style debug quoting, as the type errors show strings: string "a\"b".
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Bytes from 0x80 up are copied as they are, so UTF-8 text stays readable in the message.
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// Lays out shortest digits the way the writer shows floats: 900.0, 0.001234, 1e-7, 1.5e300.
// `digits` holds `length` digits d1 d2 ... and the value is 0.d1d2... * 10^kk.
std::size_t layout_digits(bool negative, const char* digits, int length, int kk, int max_decimal_exponent,
                          char* out) {
  std::size_t pos = 0;
  if (negative) out[pos++] = '-';
  // k is the number of zeros missing before the decimal point. For 900.0 the digits are "9" and kk
  // is 3, so k is 2 and two zeros are added before ".0".
  int k = kk - length;
  if (k >= 0 && kk <= max_decimal_exponent) {
    std::memcpy(out + pos, digits, length), pos += length;
    for (int z = 0; z < k; ++z) out[pos++] = '0';
    out[pos++] = '.', out[pos++] = '0';
  } else if (kk > 0 && kk <= max_decimal_exponent) {
    // The point falls inside the digits: "135" with kk 2 becomes 13.5.
    std::memcpy(out + pos, digits, kk), pos += kk;
    out[pos++] = '.';
    std::memcpy(out + pos, digits + kk, length - kk), pos += length - kk;
  } else if (kk > -5 && kk <= 0) {
    // Small values get -kk zeros after the point: "1234" with kk -2 becomes 0.001234. The smallest
    // kk taken here is -4, so 1e-5 is written 0.00001 while 1e-6 falls through to the exponent
    // form.
    out[pos++] = '0', out[pos++] = '.';
    for (int z = 0; z < -kk; ++z) out[pos++] = '0';
    std::memcpy(out + pos, digits, length), pos += length;
  } else {
    // The exponent is kk - 1 because one digit moves in front of the point: "15" with kk 301
    // becomes 1.5e300.
    out[pos++] = digits[0];
    if (length > 1) {
      out[pos++] = '.';
      std::memcpy(out + pos, digits + 1, length - 1), pos += length - 1;
    }
    out[pos++] = 'e';
    pos += std::to_chars(out + pos, out + pos + 8, kk - 1).ptr - (out + pos);
  }
  return pos;
}

// The same from the general conversion's scientific form ("-1.5e+300").
std::size_t layout(const char* sci, std::size_t sci_length, int max_decimal_exponent, char* out) {
  std::size_t i = 0;
  const bool negative = sci[0] == '-';
  if (negative) i = 1;
  char digits[24];
  int length = 0;
  for (; i < sci_length && sci[i] != 'e'; ++i)
    if (sci[i] != '.') digits[length++] = sci[i];
  int exponent = 0;
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over first.
  if (i < sci_length) std::from_chars(sci + i + 1 + (sci[i + 1] == '+'), sci + sci_length, exponent);
  return layout_digits(negative, digits, length, exponent + 1, max_decimal_exponent, out);
}

// The shortest digits of the common doubles with few decimals (0.25, 13.5, 900.0) without the
// general algorithm: the first k for which round(|value| * 10^k) / 10^k gives back the value
// names the shortest decimal, since below 2^50 at most one integer at each scale can do so and
// the rounding of the scaled value cannot miss it. Lays the value out as layout() does; 0
// when the value is not of that kind.
std::size_t short_decimal(double value, int max_decimal_exponent, char* out) {
  constexpr int kMostDecimals = 8;
  constexpr double kLimit = 0x1p50;
  // Adding and taking away 2^52 rounds a smaller non-negative double to an integer as
  // nearbyint() does (every double from 2^52 on is an integer), without a library call.
  constexpr double kRounder = 0x1p52;
  const double magnitude = std::fabs(value);
  // Written as a negated comparison so that NaN, which compares false with everything, is turned
  // away as well.
  if (!(magnitude < kLimit)) return 0;
  for (int k = 0; k <= kMostDecimals; ++k) {
    const double scaled = magnitude * kPowersOfTen[k];
    if (scaled >= kLimit) return 0;
    const double rounded = (scaled + kRounder) - kRounder;
    // For 0.25, k = 0 rounds to 0 and k = 1 rounds 2.5 to 2, and neither divides back to 0.25. At
    // k = 2 the scaled value is 25, and 25 / 100 matches.
    if (rounded / kPowersOfTen[k] != magnitude) continue;
    auto digits = static_cast<std::uint64_t>(rounded);
    // Trailing zeros move into the exponent, because layout_digits expects digits without them:
    // 900 becomes digit 9 with exponent 2. Zero itself skips the loop and keeps its single digit.
    int exponent = -k;
    while (digits >= 10 && digits % 10 == 0) digits /= 10, ++exponent;
    char text[24];
    const int length = static_cast<int>(std::to_chars(text, text + sizeof text, digits).ptr - text);
    // The sign comes from signbit rather than a comparison with zero, so negative zero is written
    // as -0.0.
    return layout_digits(std::signbit(value), text, length, exponent + length, max_decimal_exponent, out);
  }
  return 0;
}

}  // namespace

// Writes no terminator and returns the length. The longest results, such as
// -2.2250738585072014e-308, take 24 bytes, so `out` needs at least that much room. Plain notation
// ends below 1e16, which is itself written 1e16.
std::size_t format_double(double value, char* out) {
  if (std::size_t length = short_decimal(value, 16, out)) return length;
  char sci[40];
  auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  return layout(sci, static_cast<std::size_t>(result.ptr - sci), 16, out);
}

// Stays in float so that to_chars finds the shortest digits that identify the float: 0.1f gives
// 0.1, where widening to double first would give 0.10000000149011612. Exponent form starts at
// 1e13.
std::size_t format_float(float value, char* out) {
  char sci[40];
  auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  return layout(sci, static_cast<std::size_t>(result.ptr - sci), 13, out);
}

// Builds the bytes a key has in compact text, quotes and colon included, with a mask of 0xFF over
// them and zero after. "id" becomes the five bytes "id": with its quotes. A key longer than 13
// bytes does not fit in 16 with its three extra characters, and the probe is returned as
// constructed.
KeyProbe KeyProbe::of(std::string_view key) {
  KeyProbe probe;
  unsigned char text[16] = {};
  unsigned char mask[16] = {};
  if (key.size() + 3 > sizeof text) return probe;
  for (unsigned char c : key)
    if (c < 0x20 || c == '"' || c == '\\') return probe;  // compact text shows these escaped
  text[0] = '"';
  std::memcpy(text + 1, key.data(), key.size());
  text[key.size() + 1] = '"';
  text[key.size() + 2] = ':';
  probe.length = key.size() + 3;
  std::memset(mask, 0xFF, probe.length);
  std::memcpy(probe.bytes, text, sizeof text);
  std::memcpy(probe.masks, mask, sizeof mask);
  return probe;
}

std::string DecodeError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Words the list of accepted names by its size; three names a, b and c give "one of `a`, `b`,
// `c`".
std::string one_of(const std::string_view* names, std::size_t count) {
  if (count == 0) return "there are no fields";
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::unsigned_integer: return fmt::format("integer `{}`", number.u);
    case Number::Kind::negative_integer: return fmt::format("integer `{}`", number.i);
    case Number::Kind::floating: break;
  }
  // Large enough for the longest text format_double writes, which needs 24 bytes.
  char text[32];
  std::size_t length = format_double(number.f, text);
  return fmt::format("floating point `{}`", std::string_view(text, length));
}

// Always returns false, so callers can return its result directly. Only the first failure is
// stored, because later ones are usually its consequences. Line and column are found by scanning
// again from the start, so successful reads do no counting. `position` lies one past the offending
// byte, which makes the column count from 1.
bool Reader::fail_at(const char* position, std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  // In value mode the error carries the message alone, with no line or column.
  if (value_mode_) return false;
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* p = begin_; p < position; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  error_.line = line;
  error_.column = static_cast<std::size_t>(position - line_start);
  return false;
}

// For errors found after the offending byte was consumed: the cursor is already one past it.
bool Reader::fail(std::string message) { return fail_at(cur_, std::move(message)); }

// For errors on a byte that was only peeked: steps one past it to match fail(), except at the end
// of input, where there is no byte to step over.
bool Reader::fail_here(std::string message) {
  return fail_at(cur_ == end_ ? cur_ : cur_ + 1, std::move(message));
}

bool Reader::read_literal_at(char first, std::string_view rest) {
  if (peek() != static_cast<unsigned char>(first)) return fail_here("expected value");
  ++cur_;
  for (char expected : rest) {
    if (cur_ == end_) return fail(std::string(kEofValue));
    if (*cur_++ != expected) return fail("expected ident");
  }
  return true;
}

// Skips the first letter unchecked, so the caller must have matched it already; read_literal_at
// does that check itself. A cut-off "tr" reports the end of input, while "trx" reports a bad word.
bool Reader::read_literal(std::string_view rest) {
  ++cur_;
  for (char expected : rest) {
    if (cur_ == end_) return fail(std::string(kEofValue));
    if (*cur_++ != expected) return fail("expected ident");
  }
  return true;
}

bool Reader::read_bool(bool& out) {
  int c = peek();
  if (c == 't') {
    out = true;
    return read_literal("rue");
  }
  if (c == 'f') {
    out = false;
    return read_literal("alse");
  }
  if (c < 0) return fail(std::string(kEofValue));
  return fail_here("expected value");
}

bool Reader::read_string(std::string_view& out) {
  // The caller has peeked the opening quote.
  const char* start = ++cur_;
  const char* p = start;
  while (true) {
    // Fast path over plain ASCII, a word at a time in long strings.
    while (end_ - p >= 8 && detail::is_plain_word(reinterpret_cast<const unsigned char*>(p))) p += 8;
    while (p != end_ && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
    if (p == end_) {
      cur_ = end_;
      return fail(std::string(kEofString));
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      // Without escapes the result is a view into the input, with no copy made.
      out = std::string_view(start, static_cast<std::size_t>(p - start));
      cur_ = p + 1;
      return true;
    }
    if (c == '\\') {
      // The cursor must sit on the backslash, since read_escaped_string first copies everything
      // from `start` up to it.
      cur_ = p;
      return read_escaped_string(start, out);
    }
    if (c < 0x20) {
      cur_ = p + 1;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    std::size_t length = halvo::utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                       reinterpret_cast<const unsigned char*>(end_));
    if (length == 0) {
      cur_ = p + 1;
      return fail("invalid unicode code point");
    }
    p += length;
  }
}

bool Reader::read_hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (cur_ == end_) return fail(std::string(kEofString));
    int digit = hex_digit(*cur_++);
    if (digit < 0) return fail("invalid escape");
    // Each digit shifts the earlier ones up by four bits, so "00e9" gives 0xE9.
    out = (out << 4) | static_cast<std::uint32_t>(digit);
  }
  return true;
}

// Decodes into scratch_ and returns a view of it, so the text lasts only until the next string
// with an escape is read. A caller that needs a key or value beyond that must copy it.
bool Reader::read_escaped_string(const char* start, std::string_view& out) {
  scratch_.assign(start, cur_);
  while (true) {
    // The run up to the next quote, escape or control character is copied in one piece.
    const char* run = cur_;
    while (cur_ != end_) {
      unsigned char c = static_cast<unsigned char>(*cur_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++cur_;
        continue;
      }
      std::size_t length = halvo::utf8_sequence_length(reinterpret_cast<const unsigned char*>(cur_),
                                         reinterpret_cast<const unsigned char*>(end_));
      if (length == 0) {
        ++cur_;
        return fail("invalid unicode code point");
      }
      cur_ += length;
    }
    scratch_.append(run, cur_);
    if (cur_ == end_) return fail(std::string(kEofString));
    unsigned char c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      ++cur_;
      out = scratch_;
      return true;
    }
    if (c < 0x20) {
      ++cur_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++cur_;
    if (cur_ == end_) return fail(std::string(kEofString));
    char e = *cur_++;
    switch (e) {
      case '"': scratch_.push_back('"'); break;
      case '\\': scratch_.push_back('\\'); break;
      case '/': scratch_.push_back('/'); break;
      case 'b': scratch_.push_back('\b'); break;
      case 'f': scratch_.push_back('\f'); break;
      case 'n': scratch_.push_back('\n'); break;
      case 'r': scratch_.push_back('\r'); break;
      case 't': scratch_.push_back('\t'); break;
      case 'u': {
        std::uint32_t code;
        if (!read_hex4(code)) return false;
        // A low surrogate is valid only as the second half of a pair, which is read below, so one
        // met here has no partner.
        if (code >= 0xDC00 && code <= 0xDFFF) return fail("invalid unicode code point");
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (cur_ == end_) return fail(std::string(kEofString));
          if (*cur_ != '\\') {
            ++cur_;
            return fail("lone leading surrogate in hex escape");
          }
          ++cur_;
          if (cur_ == end_) return fail(std::string(kEofString));
          if (*cur_++ != 'u') return fail("unexpected end of hex escape");
          std::uint32_t low;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          // Each half gives ten bits: D83D and DE00 become 0x10000 + 0xF400 + 0x200, which is
          // 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch_, code);
        break;
      }
      default: return fail("invalid escape");
    }
  }
}

// Scans by the JSON grammar and gathers the value on the way. Whole numbers become integers if
// they fit in 64 bits; those that do not, and numbers with a fraction or exponent, become
// floating. Floating values take a direct route when the digits and power of ten are exact, and
// std::from_chars otherwise.
bool Reader::read_number(Number& out) {
  // The caller has peeked '-' or a digit.
  const char* start = cur_;
  bool negative = false;
  if (*cur_ == '-') {
    negative = true;
    ++cur_;
  }
  if (cur_ == end_) return fail(std::string(kEofValue));
  if (!is_digit(*cur_)) return fail_here("invalid number");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  const char* int_start = cur_;
  if (*cur_ == '0') {
    ++cur_;
    // A leading zero must stand alone, so 01 is refused while 0, 0.5 and 0e1 go on.
    if (cur_ != end_ && is_digit(*cur_)) return fail_here("invalid number");
  } else {
    while (cur_ != end_ && is_digit(*cur_)) {
      unsigned digit = static_cast<unsigned>(*cur_ - '0');
      // Tested before multiplying, since the product would wrap unnoticed. After an overflow the
      // magnitude is no longer used, and the value is converted from the text.
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++cur_;
    }
  }
  const char* int_end = cur_;
  bool fractional = false;
  // The digits as one integer while it stays exact in a double, for the direct conversion below.
  constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;
  std::uint64_t mantissa = magnitude;
  bool exact = !overflow && magnitude <= kExactMantissa;
  long decimals = 0;
  if (cur_ != end_ && *cur_ == '.') {
    fractional = true;
    ++cur_;
    if (cur_ == end_) return fail(std::string(kEofValue));
    if (!is_digit(*cur_)) return fail_here("invalid number");
    while (cur_ != end_ && is_digit(*cur_)) {
      if (exact) {
        // Cannot overflow: an exact mantissa is at most 2^53 before this step. Once `exact` turns
        // false it stays false and the count stops. 1.25 leaves mantissa 125 and two decimals.
        mantissa = mantissa * 10 + static_cast<unsigned>(*cur_ - '0');
        ++decimals;
        exact = mantissa <= kExactMantissa && decimals <= 22;
      }
      ++cur_;
    }
  }
  const char* fraction_end = cur_;
  long exponent_value = 0;
  if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    fractional = true;
    ++cur_;
    bool exponent_negative = false;
    if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) exponent_negative = *cur_++ == '-';
    if (cur_ == end_) return fail(std::string(kEofValue));
    if (!is_digit(*cur_)) return fail_here("invalid number");
    while (cur_ != end_ && is_digit(*cur_)) {
      // The cap keeps a long run of exponent digits from overflowing. A capped exponent is far
      // outside the direct range below, so std::from_chars reads the real one from the text.
      if (exponent_value < 100000) exponent_value = exponent_value * 10 + (*cur_ - '0');
      ++cur_;
    }
    if (exponent_negative) exponent_value = -exponent_value;
  }
  if (!fractional && !overflow) {
    if (!negative) {
      out.kind = Number::Kind::unsigned_integer;
      out.u = magnitude;
      return true;
    }
    // The negative range reaches one further than the positive, so -9223372036854775808 is still
    // an integer; anything below it becomes floating.
    if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out.kind = Number::Kind::negative_integer;
      // Subtracting in unsigned arithmetic avoids negating the lowest value as a signed number,
      // which would overflow.
      out.i = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
      if (magnitude == 0) {  // "-0" is the integer 0
        out.kind = Number::Kind::unsigned_integer;
        out.u = 0;
      }
      return true;
    }
  }
  out.kind = Number::Kind::floating;
  // Both the digits and the power of ten are exact doubles, so one IEEE multiplication or
  // division rounds the decimal correctly, as the general conversion would.
  const long scale = exponent_value - decimals;
  // The bounds match the table of exact powers. 13.5 has mantissa 135 and scale -1, so the result
  // is 135 / 10.
  if (exact && scale >= -22 && scale <= 22) {
    double value = static_cast<double>(mantissa);
    value = scale < 0 ? value / kPowersOfTen[-scale] : value * kPowersOfTen[scale];
    out.f = negative ? -value : value;
    return true;
  }
  double value = 0;
  auto result = std::from_chars(start, cur_, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Tell overflow (refused) from underflow (zero) by the decimal order of magnitude.
    long order = exponent_value;
    const char* p = int_start;
    while (p < int_end && *p == '0') ++p;
    if (p < int_end) {
      order += int_end - p;
    } else {
      // With a zero integer part, each zero after the point lowers the order by one: 0.001e-400
      // gives -402 and becomes zero, while 1e400 gives 401 and is refused.
      const char* q = int_end < fraction_end ? int_end + 1 : fraction_end;
      while (q < fraction_end && *q == '0') --order, ++q;
    }
    if (order > 0) return fail("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || !std::isfinite(value)) {
    return fail("number out of range");
  }
  out.f = value;
  return true;
}

bool Reader::begin_object() {
  ++cur_;
  // The limit is tested before first_ is written, because depth_ is its index. It also bounds the
  // recursion in skip_value.
  if (++depth_ >= kMaxNestingLevels) return fail("recursion limit exceeded");
  first_[depth_] = true;
  return true;
}

bool Reader::begin_array() {
  ++cur_;
  if (++depth_ >= kMaxNestingLevels) return fail("recursion limit exceeded");
  first_[depth_] = true;
  return true;
}

// Steps to the next member: either `key` is set and the cursor is past its closing quote, or
// `done` is set and the object has been closed. The key view follows the lifetime rule of
// read_string, so reading the value may overwrite it.
bool Reader::next_key(std::string_view& key, bool& done) {
  if (failed_) return false;
  int c = peek();
  if (first_[depth_]) {
    first_[depth_] = false;
    if (c == '}') {
      ++cur_, --depth_;
      done = true;
      return true;
    }
  } else {
    if (c == '}') {
      ++cur_, --depth_;
      done = true;
      return true;
    }
    if (c < 0) return fail(std::string(kEofObject));
    if (c != ',') return fail_here("expected `,` or `}`");
    ++cur_;
    c = peek();
    // Caught here so that {"a":1,} reports the extra comma rather than a key that is not a string.
    if (c == '}') return fail_here("trailing comma");
  }
  if (c < 0) return fail(std::string(kEofObject));
  if (c != '"') return fail_here("key must be a string");
  done = false;
  return read_string(key);
}

// Chooses the message when a key has no colon after it; it never succeeds.
bool Reader::colon_missing() {
  if (failed_) return false;
  int c = peek();
  if (c < 0) return fail(std::string(kEofObject));
  return fail_here("expected `:`");
}

// Leaves the cursor on the first byte of the next element, or sets `done` after closing the array.
// A bracket is checked before the first-item flag, so an empty array ends at once.
bool Reader::next_element(bool& done) {
  if (failed_) return false;
  int c = peek();
  if (c == ']') {
    ++cur_, --depth_;
    done = true;
    // depth_ has already gone down, so the index plus one is the array just closed.
    first_[depth_ + 1] = false;
    return true;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
    if (c < 0) return fail(std::string(kEofList));
    done = false;
    return true;
  }
  if (c < 0) return fail(std::string(kEofList));
  if (c != ',') return fail_here("expected `,` or `]`");
  ++cur_;
  if (peek() == ']') return fail_here("trailing comma");
  done = false;
  return true;
}

// Ends an array whose expected elements have all been read, so anything but a closing bracket is
// an error.
bool Reader::end_fixed_array(std::size_t read_elements) {
  if (failed_) return false;
  int c = peek();
  if (c == ']') {
    ++cur_, --depth_;
    return true;
  }
  if (c < 0) return fail(std::string(kEofList));
  if (c != ',') return fail_here("expected `,` or `]`");
  if (value_mode_) {
    std::size_t total = read_elements;
    bool done = false;
    // Value mode reports the full length, so the surplus is read and counted: after two elements
    // of [1,2,3,4] the total reaches 4. Text mode stops at the first surplus element instead.
    while (next_element(done) && !done) {
      if (!skip_value()) return false;
      ++total;
    }
    if (failed_) return false;
    return fail(fmt::format("invalid length {}, expected fewer elements in array", total));
  }
  ++cur_;
  if (peek() == ']') return fail_here("trailing comma");
  return fail_here("trailing characters");
}

bool Reader::close_object(std::string_view message) {
  if (failed_) return false;
  int c = peek();
  if (c == '}') {
    ++cur_, --depth_;
    return true;
  }
  if (c < 0) return fail(std::string(kEofObject));
  return fail_here(std::string(message));
}

// Reads the value completely and drops it, so malformed text fails here just as it would in a
// wanted value. An escaped string inside it replaces scratch_, and with it any view still held
// from there.
bool Reader::skip_value() {
  if (failed_) return false;
  int c = peek();
  switch (c) {
    case '"': {
      std::string_view ignored;
      return read_string(ignored);
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number ignored;
      return read_number(ignored);
    }
    case 't': return read_literal("rue");
    case 'f': return read_literal("alse");
    case 'n': return read_literal("ull");
    case '[': {
      if (!begin_array()) return false;
      bool done = false;
      while (next_element(done) && !done)
        if (!skip_value()) return false;
      // The loop ends on `done` or on a failure, and failed_ tells the two apart.
      return !failed_;
    }
    case '{': {
      if (!begin_object()) return false;
      std::string_view key;
      bool done = false;
      while (next_key(key, done) && !done)
        if (!colon() || !skip_value()) return false;
      return !failed_;
    }
    case -1: return fail(std::string(kEofValue));
    default: return fail_here("expected value");
  }
}

// Call after the top-level value; whatever still follows it is an error.
bool Reader::finish() {
  if (failed_) return false;
  if (peek() >= 0) return fail_here("trailing characters");
  return true;
}

// Reports a well-formed value of the wrong type, and always returns false. Scalars are read so the
// message can show them, and one that is malformed gives its own syntax error instead. Arrays and
// objects are named from their first byte without being read.
bool Reader::invalid_type(std::string_view expected) {
  if (failed_) return false;
  std::string found;
  int c = peek();
  switch (c) {
    case '"': {
      std::string_view text;
      if (!read_string(text)) return false;
      // With redaction on, the message says only that a string was found, which keeps its content
      // out of the error text.
      found = redact_strings_ ? std::string("string") : "string " + debug_quote(text);
      break;
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number number;
      if (!read_number(number)) return false;
      found = describe_number(number);
      break;
    }
    case 't':
    case 'f': {
      bool value;
      if (!read_bool(value)) return false;
      found = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case 'n':
      if (!read_null()) return false;
      found = "null";
      break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    case -1: return fail(std::string(kEofValue));
    default: return fail_here("expected value");
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

}  // namespace halvo::json
