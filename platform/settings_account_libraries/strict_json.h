#pragma once
// A strict JSON reader and writer for texts made only of arrays, objects and strings, as the
// vault text and the pairing proof are. Strings are unescaped into caller-owned buffers (which
// the caller wipes when they held a secret); nothing is kept in scratch space of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvo::account_libraries {

class StrictJsonReader {
 public:
  explicit StrictJsonReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  // Skips JSON white space; consumes `c` when it is next.
  bool eat(char c);
  // Nothing but white space is left.
  bool at_end();
  // One JSON string, appended to `out` unescaped; false for anything else or a lone surrogate.
  bool string(std::string& out);

 private:
  void skip_space();
  bool hex4(std::uint32_t& out);
  const char* p_;
  const char* end_;
};

// A JSON string with quotation mark, reverse solidus and control characters escaped.
void append_json_string(std::string& out, std::string_view text);
// The size append_json_string adds, so a buffer can be reserved once.
std::size_t json_string_size(std::string_view text);

}  // namespace halvo::account_libraries
