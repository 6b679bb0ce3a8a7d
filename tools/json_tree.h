#pragma once
// A JSON value whose objects keep their members in the order they were read or inserted. The
// tool requests' "any JSON" members, the tool answers and every pretty-printed text show
// members in the order the tool or the remote service wrote them, which the sorted
// json::Value cannot. Reading goes through the JSON core's Reader (its nesting budget of 127
// levels included) and scalars are written by its Writer.
//
//   auto tree = HALVO_TRY(tools::parse_tree(R"({"b":1,"a":21.0})"));
//   tools::write_compact(tree);   // {"b":1,"a":21.0}
//   tools::write_pretty(tree);    // "{\n  \"b\": 1,\n  \"a\": 21.0\n}"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/json/reader.h"
#include "foundation/json/writer.h"
#include "foundation/result.h"

namespace halvo::tools {

class Tree;
struct TreeMember;

class Tree {
 public:
  using Array = std::vector<Tree>;
  using Object = std::vector<TreeMember>;

  Tree();
  Tree(std::nullptr_t);
  Tree(bool b);
  Tree(int v);
  Tree(std::int64_t v);
  Tree(std::uint64_t v);
  Tree(double v);
  Tree(json::Number n);
  Tree(std::string s);
  Tree(std::string_view s);
  Tree(const char* s);
  Tree(Array a);
  Tree(const Tree&);
  Tree(Tree&&) noexcept;
  Tree& operator=(const Tree&);
  Tree& operator=(Tree&&) noexcept;
  ~Tree();
  static Tree object();

  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_bool() const { return std::holds_alternative<bool>(data_); }
  bool is_number() const { return std::holds_alternative<json::Number>(data_); }
  // A number read without fraction or exponent (or built from an integer).
  bool is_integer() const { return is_number() && number().kind != json::Number::Kind::floating; }
  bool is_string() const { return std::holds_alternative<std::string>(data_); }
  bool is_array() const { return std::holds_alternative<Array>(data_); }
  bool is_object() const;

  bool as_bool() const { return std::get<bool>(data_); }
  const json::Number& number() const { return std::get<json::Number>(data_); }
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const;
  Object& as_object();

  // The member, or nullptr when absent or this is not an object.
  const Tree* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the member in place when present, else appends it; the value must be an object.
  void set(std::string_view key, Tree value);
  // Lookups that never fail: a missing member, an index past the end or a lookup into a
  // non-container give JSON null.
  const Tree& operator[](std::string_view key) const;
  const Tree& at(std::size_t index) const;

  friend bool operator==(const Tree&, const Tree&);

 private:
  static json::Number number_of(std::int64_t v) {
    if (v < 0) return json::Number{json::Number::Kind::negative_integer, 0, v, 0};
    return json::Number{json::Number::Kind::unsigned_integer, static_cast<std::uint64_t>(v), 0, 0};
  }
  std::variant<std::monostate, bool, json::Number, std::string, Array, Object> data_;
};

struct TreeMember {
  std::string key;
  Tree value;
};

// Defined once TreeMember is complete: the object alternative needs it.
inline Tree::Tree() = default;
inline Tree::Tree(std::nullptr_t) {}
inline Tree::Tree(bool b) : data_(b) {}
inline Tree::Tree(int v) : data_(number_of(static_cast<std::int64_t>(v))) {}
inline Tree::Tree(std::int64_t v) : data_(number_of(v)) {}
inline Tree::Tree(std::uint64_t v) : data_(json::Number{json::Number::Kind::unsigned_integer, v, 0, 0}) {}
inline Tree::Tree(double v) : data_(json::Number{json::Number::Kind::floating, 0, 0, v}) {}
inline Tree::Tree(json::Number n) : data_(n) {}
inline Tree::Tree(std::string s) : data_(std::move(s)) {}
inline Tree::Tree(std::string_view s) : data_(std::string(s)) {}
inline Tree::Tree(const char* s) : data_(std::string(s)) {}
inline Tree::Tree(Array a) : data_(std::move(a)) {}
inline Tree::Tree(const Tree&) = default;
inline Tree::Tree(Tree&&) noexcept = default;
inline Tree& Tree::operator=(const Tree&) = default;
inline Tree& Tree::operator=(Tree&&) noexcept = default;
inline Tree::~Tree() = default;

inline Tree Tree::object() {
  Tree t;
  t.data_ = Object{};
  return t;
}
inline bool Tree::is_object() const { return std::holds_alternative<Object>(data_); }
inline const Tree::Object& Tree::as_object() const { return std::get<Object>(data_); }
inline Tree::Object& Tree::as_object() { return std::get<Object>(data_); }

// Exactly one JSON value with only white space after it. A key given twice keeps its first
// place and its last value. The error is the reader's text.
Result<Tree> parse_tree(std::string_view text);
// One value at the reader's position (for record members of any JSON type). With
// `refuse_duplicates`, a key given twice in one object fails the read.
bool read_tree(json::Reader& reader, Tree& out, bool refuse_duplicates = false);

// Compact text; fails only on strings that are not UTF-8.
Result<std::string> write_compact(const Tree& tree);
// Two spaces per level, one member or element per line, ": " after keys, "[]" and "{}" for
// empty containers, no line feed at the end.
Result<std::string> write_pretty(const Tree& tree);
// The number's text: integers exact, other numbers in their shortest round-trip form (21.0).
std::string number_text(const json::Number& number);

// The record kind of a Tree member ("body", a tool answer's "data").
struct TreeKind {
  static bool read(json::Reader& r, Tree& out) { return read_tree(r, out); }
  static void write(json::Writer& w, const Tree& tree);
};

}  // namespace halvo::tools
