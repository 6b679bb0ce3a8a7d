#pragma once
// A parsed JSON value. Integers keep their exact 64-bit value (non-negative ones as unsigned,
// negative ones as signed); objects keep their members sorted by key in byte order, and a key
// given twice keeps its last value, so writing a Value gives keys in ascending order. An
// object made with `ordered_object` keeps its members in the order given instead, for the
// records whose text form must list its keys in a fixed order.
//
//   auto value = HALVO_TRY(json::parse(R"({"b":1,"a":[true,null]})"));
//   value.find("a")->as_array().size();     // 2
//   json::write(value);                      // {"a":[true,null],"b":1}

#include <cstdint>
#include <string>
#include <string_view>
#include <new>
#include <variant>  // std::bad_variant_access, as before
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

  Value() noexcept : u_(0) {}
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();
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
  // Keeps the members in the order given; a repeated key keeps its first place and its last
  // value. Lookups then walk the members; `set` replaces in place or appends.
  static Value ordered_object(Object members);
  // Which form a builder made; the writer reads the flag itself, the record tests ask through this.
  bool keeps_member_order() const { return ordered_; }

  Type type() const { return type_; }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_number() const {
    auto t = type();
    return t == Type::unsigned_integer || t == Type::negative_integer || t == Type::floating;
  }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  // Accessors: the caller checks type() first (another type throws std::bad_variant_access).
  bool as_bool() const { return expect(Type::boolean), b_; }
  std::uint64_t as_unsigned() const { return expect(Type::unsigned_integer), u_; }
  std::int64_t as_negative() const { return expect(Type::negative_integer), i_; }
  double as_double() const;  // any number
  const std::string& as_string() const { return expect(Type::string), s_; }
  const Array& as_array() const { return expect(Type::array), a_; }
  Array& as_array() { return expect(Type::array), a_; }
  const Object& as_object() const { return expect(Type::object), o_; }

  // Object member lookup (binary search); nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  // Inserts or replaces a member, keeping the order; the value must be an object.
  void set(std::string_view key, Value value);

  friend bool operator==(const Value&, const Value&);

 private:
  // The reader builds objects already sorted and unique, and fills values in place.
  friend class TreeBuilder;

  void expect(Type type) const {
    if (type_ != type) [[unlikely]]
      throw std::bad_variant_access();
  }
  // A tagged union rather than std::variant: scalars move as plain words and the common
  // cases of construction, moving and destruction inline without a visit.
  void take(Value&& other) noexcept;  // constructs *this from other; *this holds nothing
  void copy(const Value& other);      // likewise, by copying
  void release() noexcept;            // destroys the member that is alive

  Type type_ = Type::null;
  bool ordered_ = false;  // an object whose members keep their given order
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double f_;
    std::string s_;
    Array a_;
    Object o_;
  };
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Defined once Member is complete: the object alternative needs it.
inline void Value::release() noexcept {
  switch (type_) {
    case Type::string: s_.~basic_string(); break;
    case Type::array: a_.~vector(); break;
    case Type::object: o_.~vector(); break;
    default: break;
  }
}
inline void Value::take(Value&& other) noexcept {
  type_ = other.type_;
  ordered_ = other.ordered_;
  switch (type_) {
    case Type::string: new (&s_) std::string(std::move(other.s_)); break;
    case Type::array: new (&a_) Array(std::move(other.a_)); break;
    case Type::object: new (&o_) Object(std::move(other.o_)); break;
    default: u_ = other.u_; break;  // every scalar lives in the same eight bytes
  }
}
inline Value::Value(Value&& other) noexcept { take(std::move(other)); }
inline Value::Value(const Value& other) {
  if (other.type_ < Type::string)
    type_ = other.type_, ordered_ = false, u_ = other.u_;  // a scalar: one word
  else
    copy(other);
}
inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    take(std::move(other));
  }
  return *this;
}
inline Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copied(other);
    release();
    take(std::move(copied));
  }
  return *this;
}
inline Value::~Value() { release(); }
inline Value::Value(std::nullptr_t) : u_(0) {}
inline Value::Value(bool b) : type_(Type::boolean), u_(0) { b_ = b; }
inline Value::Value(int v) : Value(static_cast<std::int64_t>(v)) {}
inline Value::Value(std::int64_t v) {
  if (v < 0)
    type_ = Type::negative_integer, i_ = v;
  else
    type_ = Type::unsigned_integer, u_ = static_cast<std::uint64_t>(v);
}
inline Value::Value(std::uint64_t v) : type_(Type::unsigned_integer), u_(v) {}
inline Value::Value(unsigned v) : type_(Type::unsigned_integer), u_(v) {}
inline Value::Value(double v) : type_(Type::floating), f_(v) {}
inline Value::Value(std::string s) : type_(Type::string), s_(std::move(s)) {}
inline Value::Value(std::string_view s) : type_(Type::string), s_(s) {}
inline Value::Value(const char* s) : type_(Type::string), s_(s) {}
inline Value::Value(Array a) : type_(Type::array), a_(std::move(a)) {}

// Exactly one JSON value, only whitespace after it. Errors are the reader's texts with position.
Result<Value> parse(std::string_view text);
// Reads one value at the reader's position (used by record decoders for "any JSON" members).
bool read_value(Reader& reader, Value& out);
// Compact text, object keys in ascending order (in their own order for an ordered object).
Result<std::string> write(const Value& value);

}  // namespace halvo::json
