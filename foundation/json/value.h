#pragma once
// A parsed JSON value. Integers keep their exact 64-bit value (non-negative ones as unsigned,
// negative ones as signed); objects keep their members sorted by key in byte order, and a key
// given twice keeps its last value, so writing a Value gives keys in ascending order.
//
//   auto value = HALVO_TRY(json::parse(R"({"b":1,"a":[true,null]})"));
//   value.find("a")->as_array().size();     // 2
//   json::write(value);                      // {"a":[true,null],"b":1}

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"

namespace halvo::json {

class Reader;
struct Member;
class TreeBuilder;

class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;  // sorted by key, keys unique

  Value() = default;
  Value(std::nullptr_t);
  Value(bool b);
  Value(int v);
  Value(std::int64_t v);
  Value(std::uint64_t v);
  Value(unsigned v);
  Value(double v);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  // Sorts the members and keeps the last of repeated keys.
  static Value object(Object members);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_number() const {
    auto t = type();
    return t == Type::unsigned_integer || t == Type::negative_integer || t == Type::floating;
  }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  // Accessors: the caller checks type() first.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  double as_double() const;  // any number
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }

  // Object member lookup (binary search); nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  // Inserts or replaces a member, keeping the order; the value must be an object.
  void set(std::string_view key, Value value);

  friend bool operator==(const Value&, const Value&);

 private:
  // The reader builds objects already sorted and unique, and fills values in place.
  friend class TreeBuilder;

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Defined once Member is complete: the variant's object alternative needs it.
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(int v) : Value(static_cast<std::int64_t>(v)) {}
inline Value::Value(std::int64_t v) {
  if (v < 0)
    data_ = v;
  else
    data_ = static_cast<std::uint64_t>(v);
}
inline Value::Value(std::uint64_t v) : data_(v) {}
inline Value::Value(unsigned v) : data_(static_cast<std::uint64_t>(v)) {}
inline Value::Value(double v) : data_(v) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}

// Exactly one JSON value, only whitespace after it. Errors are the reader's texts with position.
Result<Value> parse(std::string_view text);
// Reads one value at the reader's position (used by record decoders for "any JSON" members).
bool read_value(Reader& reader, Value& out);
// Compact text, object keys in ascending order.
Result<std::string> write(const Value& value);

}  // namespace halvo::json
