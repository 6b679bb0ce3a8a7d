#pragma once
// A pull reader over JSON text in memory, the ground floor of every record decoder.
//
// The reader never throws and never allocates for plain strings: each call returns false once
// an error is recorded, and the first error (with its " at line L column C" position) is kept.
// Positions count bytes, from 1; the column is that of the last byte read, as the record error
// texts expect ("missing field `op` at line 1 column 2" for "{}").
//
//   Reader reader(text);
//   if (!reader.begin_object()) return reader.take_error();
//   std::string_view key;
//   bool done = false;
//   while (reader.next_key(key, done) && !done) { reader.colon(); reader.skip_value(); }
//
// Most code wants json::decode<T>() from "foundation/json/record.h" or json::parse() from
// "foundation/json/value.h" rather than this class.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::json {

// Arrays and objects open at once, at most one less than this.
inline constexpr int kMaxNestingLevels = 128;

// A JSON number as read: integers keep their exact value; anything with a fraction or exponent,
// and integers beyond 64 bits, are floating point.
struct Number {
  enum class Kind : std::uint8_t { unsigned_integer, negative_integer, floating } kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// A decode failure: the message and, when text was read, where the reader stood.
struct DecodeError {
  std::string message;
  std::size_t line = 0;  // 0 when the error has no position
  std::size_t column = 0;

  // "missing field `op` at line 1 column 2"
  std::string text() const;
};

// A key as compact text shows it, quotes and colon included ("\"fg\":"), for Reader::take_key().
// Only keys of at most 13 bytes with nothing that compact text would escape can be probed.
struct KeyProbe {
  std::uint64_t bytes[2] = {};
  std::uint64_t masks[2] = {};
  std::size_t length = 0;  // 0 when the key cannot be probed

  static KeyProbe of(std::string_view key);
};

class Reader {
 public:
  explicit Reader(std::string_view text) : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  // Skips whitespace; the next byte, or -1 at the end. Inline: every token starts with one.
  int peek() {
    while (cur_ != end_ && is_whitespace(*cur_)) ++cur_;
    return cur_ == end_ ? -1 : static_cast<unsigned char>(*cur_);
  }

  // Value reading. Each consumes one value of that JSON type; a value of another type is left
  // unread (containers) or read (scalars) and reported by the caller with invalid_type().
  bool read_string(std::string_view& out);  // view into the input or into scratch space
  bool read_number(Number& out);
  bool read_literal(std::string_view rest);  // after the first letter was peeked: "ull", "rue", "alse"
  bool read_null() { return read_literal_at('n', "ull"); }
  bool read_bool(bool& out);

  // Containers. begin_* consume the opening bracket (checking the nesting budget).
  bool begin_object();
  // The next key, or done=true after the closing brace. Leaves the ':' for colon().
  bool next_key(std::string_view& key, bool& done);
  // When the next bytes are the probe's key and colon exactly (its comma before it unless it
  // is the first), consumes them as next_key() and colon() would and returns true. Otherwise
  // consumes nothing (also when fewer than 16 bytes are left): the caller reads the key with
  // next_key().
  bool take_key(const KeyProbe& probe) {
    const char* p = cur_;
    if (failed_ || probe.length == 0) return false;
    if (!first_[depth_]) {
      if (p == end_ || *p != ',') return false;
      ++p;
    }
    if (end_ - p < 16) return false;
    std::uint64_t word[2];
    std::memcpy(word, p, sizeof word);
    if (((word[0] ^ probe.bytes[0]) & probe.masks[0]) | ((word[1] ^ probe.bytes[1]) & probe.masks[1])) return false;
    first_[depth_] = false;
    cur_ = p + probe.length;
    return true;
  }

  bool colon() {
    if (!failed_ && peek() == ':') [[likely]] {
      ++cur_;
      return true;
    }
    return colon_missing();
  }
  bool begin_array();
  // True with done=false when another element follows; done=true after the closing bracket.
  bool next_element(bool& done);
  // After a value inside an object that must end there: the '}' or `message`.
  bool close_object(std::string_view message);
  // After the last expected element of a fixed-size array: the ']' or "trailing characters".
  bool end_fixed_array(std::size_t read_elements);

  // Reads and validates any value, discarding it.
  bool skip_value();
  // After the top-level value: only whitespace may follow.
  bool finish();

  // Errors. fail() positions at the last byte read; fail_here() at the next byte (as if read).
  bool fail(std::string message);
  bool fail_here(std::string message);
  bool failed() const { return failed_; }
  // Forgets a failure (an untagged enum tries its variants one after another).
  void clear_error() { failed_ = false, error_ = DecodeError(); }
  const DecodeError& error() const { return error_; }
  Error take_error() { return Error(error_.text()); }

  // A value of the wrong JSON type at the reader's position: reads a scalar to name it
  // ("string \"x\"", "integer `5`"), leaves containers unread ("sequence", "map"), then fails
  // with "invalid type: <found>, expected <expected>".
  bool invalid_type(std::string_view expected);

  // For re-reading an object (internally tagged records read the tag first).
  struct Mark {
    const char* cur;
    int depth;
  };
  Mark mark() const { return {cur_, depth_}; }
  void reset(Mark m) { cur_ = m.cur, depth_ = m.depth; }

  // When set, errors carry no position and an over-long fixed array reports its length
  // ("invalid length <n>, expected fewer elements in array"): used when decoding a JSON value.
  void set_value_mode(bool on) { value_mode_ = on; }
  bool value_mode() const { return value_mode_; }

  // When set, type errors name a string without its text ("invalid type: string, expected
  // u8"): for records that carry secrets, whose errors may be logged or shown.
  void set_redact_strings(bool on) { redact_strings_ = on; }

  std::size_t offset() const { return static_cast<std::size_t>(cur_ - begin_); }

 private:
  static bool is_whitespace(char c) { return c <= ' ' && (c == ' ' || c == '\n' || c == '\t' || c == '\r'); }
  bool colon_missing();
  bool read_literal_at(char first, std::string_view rest);
  bool read_escaped_string(const char* start, std::string_view& out);
  bool read_hex4(std::uint32_t& out);
  bool fail_at(const char* position, std::string message);

  const char* begin_;
  const char* cur_;
  const char* end_;
  int depth_ = 0;
  bool first_[kMaxNestingLevels + 1] = {};
  bool failed_ = false;
  bool value_mode_ = false;
  bool redact_strings_ = false;
  DecodeError error_;
  std::string scratch_;
};

// Texts shared by the decoders.
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (and "there are no <what>" for none).
std::string one_of(const std::string_view* names, std::size_t count);
// How a number appears in "invalid type"/"invalid value" texts: "integer `-1`", "floating point `2.5`".
std::string describe_number(const Number& number);
// Shortest round-trip text of a double as the writer produces it: "900.0", "0.1", "1e100".
std::size_t format_double(double value, char* out);  // out must hold 32 bytes
std::size_t format_float(float value, char* out);

}  // namespace halvo::json
