/*
 * Builds the error texts that the record templates report, and converts UUIDs, digests, integer
 * pairs and 128-bit integers to and from JSON. Each read() peeks to check the JSON type, consumes
 * the value through the Reader, and returns false once an error is recorded there. The array forms
 * store elements as they arrive, so a failed read can leave the output partly filled. The write()
 * functions produce the form that the matching read() accepts.
 */
#include "foundation/json/record.h"

#include <fmt/format.h>

namespace halvo::json {
namespace detail {

// For a number of the right JSON type but outside the target's range: 300 read as u8 gives
// "invalid value: integer `300`, expected u8".
std::string invalid_value(const Number& number, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_number(number), expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

// `n` is the table index of the first field that has no element and is not defaulted. A table of
// three required keys given one element reports "invalid length 1" and "with 3 elements".
std::string record_length(std::size_t n, std::string_view name, std::size_t members) {
  return fmt::format("invalid length {}, expected struct {} with {} {}", n, name, members,
                     members == 1 ? "element" : "elements");
}

std::string unknown_field(std::string_view key, const std::string_view* keys, std::size_t count) {
  if (count == 0) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, one_of(keys, count));
}

std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  if (count == 0) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(names, count));
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

}  // namespace detail

bool UuidText::read(Reader& r, Uuid& out) {
  if (r.peek() != '"') return r.invalid_type("a formatted UUID string");
  std::string_view text;
  if (!r.read_string(text)) return false;
  auto parsed = Uuid::parse(text);
  if (!parsed) return r.fail("UUID parsing failed: " + parsed.error().message);
  // Assigned only after parsing succeeds, so a malformed UUID leaves `out` as it was.
  out = *parsed;
  return true;
}

void UuidText::write(Writer& w, const Uuid& value) {
  // 32 hex digits and 4 hyphens, with no terminator, hence the explicit length below.
  char text[36];
  value.write_hyphenated(text);
  w.string(std::string_view(text, sizeof text));
}

bool DigestBytes::read(Reader& r, Digest& out) {
  static constexpr std::string_view kExpected = "an array of length 32";
  if (r.peek() != '[') return r.invalid_type(kExpected);
  if (!r.begin_array()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    bool done = false;
    if (!r.next_element(done)) return false;
    // The bracket closed early, so `i` equals the number of elements read: "[1,2]" reports length
    // 2.
    if (done) return r.fail(detail::invalid_length(i, kExpected));
    if (!U8::read(r, out[i])) return false;
  }
  return r.end_fixed_array(out.size());
}

void DigestBytes::write(Writer& w, const Digest& value) {
  w.begin_array();
  for (auto byte : value) w.unsigned_integer(byte);
  w.end_array();
}

bool U64Pair::read(Reader& r, std::pair<std::uint64_t, std::uint64_t>& out) {
  static constexpr std::string_view kExpected = "a tuple of size 2";
  if (r.peek() != '[') return r.invalid_type(kExpected);
  if (!r.begin_array()) return false;
  // Lets the loop reach the two members by index, so a short array reports its length as in
  // DigestBytes::read().
  std::uint64_t* slots[2] = {&out.first, &out.second};
  for (std::size_t i = 0; i < 2; ++i) {
    bool done = false;
    if (!r.next_element(done)) return false;
    if (done) return r.fail(detail::invalid_length(i, kExpected));
    if (!U64::read(r, *slots[i])) return false;
  }
  return r.end_fixed_array(2);
}

void U64Pair::write(Writer& w, const std::pair<std::uint64_t, std::uint64_t>& value) {
  w.begin_array();
  w.unsigned_integer(value.first);
  w.unsigned_integer(value.second);
  w.end_array();
}

bool I128::read(Reader& r, __int128& out) {
  if (!detail::starts_number(r.peek())) return r.invalid_type("i128");
  // The peek() above has already skipped whitespace, so the offset and the mark both stand on the
  // number's first byte.
  std::size_t start = r.offset();
  Reader::Mark mark = r.mark();
  Number n;
  if (!r.read_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_integer: out = n.u; return true;
    case Number::Kind::negative_integer: out = n.i; return true;
    case Number::Kind::floating: break;
  }
  // Integers beyond 64 bits come back as floating point; take them from their text.
  std::string_view text(mark.cur, r.offset() - start);
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  bool integral = !text.empty();
  for (char c : text) integral = integral && c >= '0' && c <= '9';
  // A fraction or exponent fails the digit test, so 1e30 is refused even though its value is
  // whole.
  if (!integral) return r.fail("invalid type: " + describe_number(n) + ", expected i128");
  unsigned __int128 magnitude = 0;
  // The negative range reaches one further than the positive: 2^127 against 2^127 - 1.
  const unsigned __int128 limit = negative ? (static_cast<unsigned __int128>(1) << 127)
                                           : (static_cast<unsigned __int128>(1) << 127) - 1;
  for (char c : text) {
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so the magnitude cannot wrap. The positive limit ends in 727:
    // after the digits up to ...72, a 7 still passes and an 8 is refused.
    if (magnitude > (limit - digit) / 10) return r.fail("number out of range");
    magnitude = magnitude * 10 + digit;
  }
  // Negating while unsigned also covers a magnitude of 2^127, which has no positive __int128
  // counterpart.
  out = negative ? static_cast<__int128>(0 - magnitude) : static_cast<__int128>(magnitude);
  return true;
}

void I128::write(Writer& w, const __int128& value) {
  // The longest value takes 39 digits and a sign. Digits come out lowest first, so the buffer
  // fills from its end.
  char buffer[48];
  char* end = buffer + sizeof buffer;
  char* p = end;
  unsigned __int128 magnitude = value < 0 ? 0 - static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  // The body runs at least once, so zero is written as "0".
  do {
    *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  w.raw(std::string_view(p, static_cast<std::size_t>(end - p)));
}

// decode_value() reads this text back through a Reader, so the same kinds serve parsed values and
// input text.
Result<std::string> write_for_decode(const Value& value) { return write(value); }

}  // namespace halvo::json
