#pragma once
// A compact JSON writer: no spaces or line breaks, strings escaped minimally (quote, backslash,
// \b \t \n \f \r, other controls as \u00xx), integers exact, floats in their shortest
// round-trip form with a fraction or exponent ("900.0", "0.1", "1e100"), non-finite floats
// as null.
//
//   Writer w;
//   w.begin_object();
//   w.key("name"); w.string("box");
//   w.key("cpus"); w.unsigned_integer(2);
//   w.end_object();
//   std::string text = HALVO_TRY(std::move(w).finish());   // {"name":"box","cpus":2}
//
// Commas are placed by the writer. Text that is not valid UTF-8 cannot be written: the writer
// remembers the first such failure and finish() returns it.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::json {

class Value;

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve_bytes) { out_.reserve(reserve_bytes); }
  // Writes into `buffer`'s storage (its text is dropped, its room kept).
  explicit Writer(std::string&& buffer) : out_(std::move(buffer)) { out_.clear(); }

  void begin_object() { open('{'); }
  void end_object() { out_.push_back('}'), need_comma_ = true; }
  void begin_array() { open('['); }
  void end_array() { out_.push_back(']'), need_comma_ = true; }
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void floating(double value);
  void floating32(float value);
  // Fails the writer with "string contains invalid UTF-8 characters" when `text` is not UTF-8.
  void string(std::string_view text);
  // A file-system path: fails with "path contains invalid UTF-8 characters" when not UTF-8.
  void path_string(std::string_view bytes);
  void value(const Value& value);
  // Text that is already one well-formed compact JSON value.
  void raw(std::string_view json);

  // Records the first failure; later output is still produced but finish() refuses it.
  void fail(std::string message);
  bool failed() const { return failed_; }

  Result<std::string> finish() &&;
  const std::string& text() const { return out_; }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }
  void open(char bracket) {
    if (need_comma_) {
      const char text[2] = {',', bracket};
      out_.append(text, 2);
    } else {
      out_.push_back(bracket);
    }
    need_comma_ = false;
  }
  // Appends at most `most` bytes written by `fill(char*)`, which returns how many it wrote.
  template <typename Fill>
  void emit(std::size_t most, Fill fill) {
    const std::size_t before = out_.size();
    out_.resize_and_overwrite(before + most, [&](char* p, std::size_t) { return before + fill(p + before); });
  }
  // The separator, then `text` quoted and escaped, then `suffix` if not 0; `invalid` names
  // the failure when `text` is not UTF-8 (it is still written).
  void quoted(std::string_view text, char suffix, const char* invalid);

  std::string out_;
  bool need_comma_ = false;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace halvo::json
