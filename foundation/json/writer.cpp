/*
 * Turns values into compact JSON text, appended piece by piece to one output buffer. The scalar
 * calls write a comma first when need_comma_ says a sibling came before, then set that flag for
 * the next one. A key writes its own comma and colon and clears the flag, so a key must be
 * followed by its value. Strings and keys share one routine that escapes and checks UTF-8. Invalid
 * text doesn't stop the writing: the failure is remembered, and finish() returns it in place of
 * the text.
 */
#include "foundation/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/json/plain_text.h"
#include "foundation/json/reader.h"
#include "foundation/json/value.h"
#include "foundation/utf8.h"

namespace halvo::json {
namespace {

// Per byte: 0 = written as is, 1 = a UTF-8 lead or continuation byte (checked), otherwise the
// escape letter ('u' for \u00xx).
constexpr auto kClass = [] {
  std::array<char, 256> table{};
  // Control bytes get 'u' first; the next line then overrides the five that have a short escape.
  // 0x7F stays 0 and is written as is.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b', table['\t'] = 't', table['\n'] = 'n', table['\f'] = 'f', table['\r'] = 'r';
  table['"'] = '"', table['\\'] = '\\';
  for (int c = 0x80; c < 0x100; ++c) table[c] = 1;
  return table;
}();

// Texts up to this long are written in one pass (their worst case, six bytes for each, is
// reserved); longer ones are measured first so the buffer grows only by what they need.
constexpr std::size_t kShortText = 64;

}  // namespace

// The first failure wins, so the message names the earliest problem and later ones are dropped.
void Writer::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(message);
}

// Reads need_comma_ but leaves it unchanged; each caller sets it afterwards, since a key and a
// value need opposite settings. A suffix of 0 writes nothing after the closing quote.
void Writer::quoted(std::string_view text, char suffix, const char* invalid) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  if (text.size() <= kShortText) {
    // Keys and most values are short: one pass into room for the worst case, each byte
    // copied, checked and escaped as it comes.
    bool valid = true;
    const bool comma = need_comma_;
    // The 4 covers the comma, two quotes and the suffix. The lambda returns the bytes really used,
    // which is usually less than the room asked for.
    emit(6 * text.size() + 4, [&](char* out) {
      char* o = out;
      if (comma) *o++ = ',';
      *o++ = '"';
      for (const unsigned char* p = begin; p != end;) {
        const char kind = kClass[*p];
        if (kind == 0) {
          *o++ = static_cast<char>(*p++);
        } else if (kind == 1) {
          std::size_t length = halvo::utf8_sequence_length(p, end);
          // A bad byte counts as length 1 so the loop still advances; it is copied unchanged and
          // the failure is recorded after the write.
          if (length == 0) valid = false, length = 1;
          for (const unsigned char* stop = p + length; p != stop;) *o++ = static_cast<char>(*p++);
        } else {
          *o++ = '\\';
          *o++ = kind;
          if (kind == 'u') {
            *o++ = '0', *o++ = '0';
            *o++ = kHex[*p >> 4];
            *o++ = kHex[*p & 0xF];
          }
          ++p;
        }
      }
      *o++ = '"';
      if (suffix) *o++ = suffix;
      return static_cast<std::size_t>(o - out);
    });
    if (!valid) fail(invalid);
    return;
  }
  // First pass: the escaped length and whether the text is UTF-8.
  std::size_t escaped = text.size();
  // Only escapes clear this; multi-byte UTF-8 needs none, so such text can still be copied whole.
  bool plain = true;
  bool valid = true;
  for (const unsigned char* p = begin; p != end;) {
    // Eight plain ASCII bytes at a time: long texts are mostly that.
    while (end - p >= 8 && detail::is_plain_word(p)) p += 8;
    // The word loop can stop exactly at the end, as with 72 plain bytes, and reading *p there
    // would overrun the text.
    if (p == end) break;
    char kind = kClass[*p];
    if (kind == 0) {
      ++p;
    } else if (kind == 1) {
      std::size_t length = halvo::utf8_sequence_length(p, end);
      if (length == 0) valid = false, length = 1;
      p += length;
    } else {
      plain = false;
      escaped += kind == 'u' ? 5 : 1;
      ++p;
    }
  }
  if (!valid) fail(invalid);
  const bool comma = need_comma_;
  emit(escaped + 4, [&](char* out) {
    char* o = out;
    if (comma) *o++ = ',';
    *o++ = '"';
    if (plain) {
      std::memcpy(o, begin, text.size());
      o += text.size();
    } else {
      for (const unsigned char* p = begin; p != end; ++p) {
        char kind = kClass[*p];
        // Validity was settled in the first pass, so UTF-8 bytes are copied singly here.
        if (kind == 0 || kind == 1) {
          *o++ = static_cast<char>(*p);
          continue;
        }
        *o++ = '\\';
        *o++ = kind;
        if (kind == 'u') {
          *o++ = '0', *o++ = '0';
          *o++ = kHex[*p >> 4];
          *o++ = kHex[*p & 0xF];
        }
      }
    }
    *o++ = '"';
    if (suffix) *o++ = suffix;
    return static_cast<std::size_t>(o - out);
  });
}

void Writer::key(std::string_view name) {
  quoted(name, ':', "string contains invalid UTF-8 characters");
  // The value after the colon must not start with a comma.
  need_comma_ = false;
}

void Writer::null() {
  separate();
  out_.append("null");
  need_comma_ = true;
}

void Writer::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  need_comma_ = true;
}

void Writer::integer(std::int64_t value) {
  const bool comma = need_comma_;
  // The longest result is 21 bytes: a comma and the 20 characters of -9223372036854775808. So
  // to_chars always has room.
  emit(24, [&](char* out) {
    char* o = out;
    if (comma) *o++ = ',';
    return static_cast<std::size_t>(std::to_chars(o, out + 24, value).ptr - out);
  });
  need_comma_ = true;
}

void Writer::unsigned_integer(std::uint64_t value) {
  const bool comma = need_comma_;
  emit(24, [&](char* out) {
    char* o = out;
    if (comma) *o++ = ',';
    return static_cast<std::size_t>(std::to_chars(o, out + 24, value).ptr - out);
  });
  need_comma_ = true;
}

void Writer::floating(double value) {
  // JSON has no NaN or infinity, so both become null, which also handles the comma.
  if (!std::isfinite(value)) return null();
  const bool comma = need_comma_;
  // One byte for the comma, leaving 32 for the number.
  emit(33, [&](char* out) {
    char* o = out;
    if (comma) *o++ = ',';
    return static_cast<std::size_t>(o - out) + format_double(value, o);
  });
  need_comma_ = true;
}

void Writer::floating32(float value) {
  if (!std::isfinite(value)) return null();
  const bool comma = need_comma_;
  emit(33, [&](char* out) {
    char* o = out;
    if (comma) *o++ = ',';
    return static_cast<std::size_t>(o - out) + format_float(value, o);
  });
  need_comma_ = true;
}

void Writer::string(std::string_view text) {
  quoted(text, 0, "string contains invalid UTF-8 characters");
  need_comma_ = true;
}

void Writer::path_string(std::string_view bytes) {
  quoted(bytes, 0, "path contains invalid UTF-8 characters");
  need_comma_ = true;
}

// The text is neither checked nor escaped, so the caller must pass one complete JSON value.
void Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
  need_comma_ = true;
}

// Recurses through arrays and objects, writing members in their stored order. Value keeps 5 as
// unsigned and -5 as negative, so each integer type has its own call.
void Writer::value(const Value& value) {
  switch (value.type()) {
    case Value::Type::null: return null();
    case Value::Type::boolean: return boolean(value.as_bool());
    case Value::Type::unsigned_integer: return unsigned_integer(value.as_unsigned());
    case Value::Type::negative_integer: return integer(value.as_negative());
    case Value::Type::floating: return floating(value.as_double());
    case Value::Type::string: return string(value.as_string());
    case Value::Type::array:
      begin_array();
      for (const auto& element : value.as_array()) this->value(element);
      return end_array();
    case Value::Type::object:
      begin_object();
      for (const auto& member : value.as_object()) {
        key(member.key);
        this->value(member.value);
      }
      return end_object();
  }
}

// Uses up the writer, moving out its text or message. The qualified name is needed because the
// member fail would otherwise be found first.
Result<std::string> Writer::finish() && {
  if (failed_) return ::halvo::fail(std::move(failure_));
  return std::move(out_);
}

}  // namespace halvo::json
