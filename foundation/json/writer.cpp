#include "foundation/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "foundation/json/reader.h"
#include "foundation/json/value.h"
#include "foundation/utf8.h"

namespace halvo::json {
namespace {

// 0 = written as is; otherwise the escape letter ('u' for \u00xx).
constexpr auto kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b', table['\t'] = 't', table['\n'] = 'n', table['\f'] = 'f', table['\r'] = 'r';
  table['"'] = '"', table['\\'] = '\\';
  return table;
}();

}  // namespace

void Writer::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(message);
}

void Writer::key(std::string_view name) {
  separate();
  if (!is_valid_utf8(name)) fail("string contains invalid UTF-8 characters");
  write_escaped(name);
  out_.push_back(':');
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
  separate();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  need_comma_ = true;
}

void Writer::unsigned_integer(std::uint64_t value) {
  separate();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  need_comma_ = true;
}

void Writer::floating(double value) {
  if (!std::isfinite(value)) return null();
  separate();
  char buffer[32];
  out_.append(buffer, format_double(value, buffer));
  need_comma_ = true;
}

void Writer::floating32(float value) {
  if (!std::isfinite(value)) return null();
  separate();
  char buffer[32];
  out_.append(buffer, format_float(value, buffer));
  need_comma_ = true;
}

void Writer::string(std::string_view text) {
  separate();
  if (!is_valid_utf8(text)) fail("string contains invalid UTF-8 characters");
  write_escaped(text);
  need_comma_ = true;
}

void Writer::path_string(std::string_view bytes) {
  separate();
  if (!is_valid_utf8(bytes)) fail("path contains invalid UTF-8 characters");
  write_escaped(bytes);
  need_comma_ = true;
}

void Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
  need_comma_ = true;
}

void Writer::write_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    char escape = kEscapes[static_cast<unsigned char>(*p)];
    if (escape == 0) continue;
    out_.append(run, p);
    out_.push_back('\\');
    out_.push_back(escape);
    if (escape == 'u') {
      unsigned char c = static_cast<unsigned char>(*p);
      out_.append("00");
      out_.push_back(kHex[c >> 4]);
      out_.push_back(kHex[c & 0xF]);
    }
    run = p + 1;
  }
  out_.append(run, end);
  out_.push_back('"');
}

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

Result<std::string> Writer::finish() && {
  if (failed_) return ::halvo::fail(std::move(failure_));
  return std::move(out_);
}

}  // namespace halvo::json
