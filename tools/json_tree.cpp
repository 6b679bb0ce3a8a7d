/*
 * Reads, looks up, compares and writes JSON trees whose objects keep their member order. Reading
 * recurses over one shared reader, and errors stay in that reader until parse_tree or the caller
 * takes them. Compact text goes through a single Writer, while pretty text is laid out here and
 * borrows a Writer for each key and scalar, so both forms share the same escaping and number text.
 */
#include "tools/json_tree.h"

#include <fmt/format.h>

namespace halvo::tools {
namespace {

// One null serves the whole program, so a reference returned by a failed lookup outlives the call.
const Tree& null_tree() {
  static const Tree null;
  return null;
}

// Every case assigns `out` as its last step, so a failed read leaves the caller's tree as it was.
bool read_into(json::Reader& r, Tree& out, bool unique) {
  int c = r.peek();
  switch (c) {
    case '{': {
      if (!r.begin_object()) return false;
      Tree object = Tree::object();
      std::string_view key;
      bool done = false;
      // The loop stops at the closing brace and also on an error; the failed() check after it
      // tells the two apart.
      while (r.next_key(key, done) && !done) {
        // The name is needed again after the nested read has moved the reader on, so it is held in
        // its own string.
        std::string name(key);
        // Without `unique`, `{"a":1,"b":2,"a":3}` reads as `{"a":3,"b":2}`, because set()
        // overwrites in place.
        if (unique && object.has(name)) return r.fail("duplicate field `" + name + "`");
        if (!r.colon()) return false;
        Tree value;
        if (!read_into(r, value, unique)) return false;
        object.set(name, std::move(value));
      }
      if (r.failed()) return false;
      out = std::move(object);
      return true;
    }
    case '[': {
      if (!r.begin_array()) return false;
      Tree::Array items;
      bool done = false;
      while (r.next_element(done) && !done) {
        Tree value;
        if (!read_into(r, value, unique)) return false;
        items.push_back(std::move(value));
      }
      if (r.failed()) return false;
      out = Tree(std::move(items));
      return true;
    }
    case '"': {
      std::string_view text;
      if (!r.read_string(text)) return false;
      out = Tree(text);
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = Tree(b);
      return true;
    }
    case 'n':
      if (!r.read_null()) return false;
      out = Tree();
      return true;
    default: {
      if (c == '-' || (c >= '0' && c <= '9')) {
        json::Number n;
        if (!r.read_number(n)) return false;
        out = Tree(n);
        return true;
      }
      return r.invalid_type("any valid JSON value");
    }
  }
}

// Nothing is returned on failure: the error stays in the writer, so callers must check failed() or
// finish() afterwards.
void write_value(json::Writer& w, const Tree& t) {
  if (t.is_null()) {
    w.null();
  } else if (t.is_bool()) {
    w.boolean(t.as_bool());
  } else if (t.is_number()) {
    const auto& n = t.number();
    switch (n.kind) {
      case json::Number::Kind::unsigned_integer: w.unsigned_integer(n.u); break;
      case json::Number::Kind::negative_integer: w.integer(n.i); break;
      case json::Number::Kind::floating: w.floating(n.f); break;
    }
  } else if (t.is_string()) {
    w.string(t.as_string());
  } else if (t.is_array()) {
    w.begin_array();
    for (const auto& item : t.as_array()) write_value(w, item);
    w.end_array();
  } else {
    w.begin_object();
    for (const auto& member : t.as_object()) {
      w.key(member.key);
      write_value(w, member.value);
    }
    w.end_object();
  }
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// `level` is the depth of the line the value starts on: members are indented one level deeper and
// the closing bracket returns to `level`. For `{"b":[1]}` the 1 gets four spaces and the `]` two.
// On failure `out` holds partial text, which write_pretty drops.
bool write_pretty_into(std::string& out, const Tree& t, int level) {
  if (t.is_array() || t.is_object()) {
    bool is_array = t.is_array();
    std::size_t count = is_array ? t.as_array().size() : t.as_object().size();
    if (count == 0) {
      out += is_array ? "[]" : "{}";
      return true;
    }
    out += is_array ? "[\n" : "{\n";
    for (std::size_t i = 0; i < count; ++i) {
      indent(out, level + 1);
      if (is_array) {
        if (!write_pretty_into(out, t.as_array()[i], level + 1)) return false;
      } else {
        const auto& member = t.as_object()[i];
        json::Writer key;
        key.string(member.key);
        if (key.failed()) return false;
        out += key.text();
        out += ": ";
        if (!write_pretty_into(out, member.value, level + 1)) return false;
      }
      out += i + 1 < count ? ",\n" : "\n";
    }
    indent(out, level);
    out += is_array ? ']' : '}';
    return true;
  }
  json::Writer scalar;
  write_value(scalar, t);
  if (scalar.failed()) return false;
  out += scalar.text();
  return true;
}

}  // namespace

// Integers beyond 2^53 may be rounded: 9007199254740993 gives 9007199254740992.0. Throws
// std::bad_variant_access when the tree is not a number.
double Tree::as_double() const {
  const auto& n = number();
  switch (n.kind) {
    case json::Number::Kind::unsigned_integer: return static_cast<double>(n.u);
    case json::Number::Kind::negative_integer: return static_cast<double>(n.i);
    case json::Number::Kind::floating: break;
  }
  return n.f;
}

// A linear search. The pointer refers into the member vector, so a set() that appends can
// invalidate it.
const Tree* Tree::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& member : as_object())
    if (member.key == key) return &member.value;
  return nullptr;
}

void Tree::set(std::string_view key, Tree value) {
  auto& members = as_object();
  for (auto& member : members)
    if (member.key == key) {
      member.value = std::move(value);
      return;
    }
  members.push_back({std::string(key), std::move(value)});
}

const Tree& Tree::operator[](std::string_view key) const {
  const Tree* found = find(key);
  return found ? *found : null_tree();
}

const Tree& Tree::at(std::size_t index) const {
  if (!is_array() || index >= as_array().size()) return null_tree();
  return as_array()[index];
}

// Member order and number kind both count: `{"a":1,"b":2}` differs from `{"b":2,"a":1}`, and 1
// differs from 1.0.
bool operator==(const Tree& a, const Tree& b) {
  if (a.data_.index() != b.data_.index()) return false;
  if (a.is_number()) {
    const auto &x = a.number(), &y = b.number();
    return x.kind == y.kind && x.u == y.u && x.i == y.i && (x.f == y.f);
  }
  if (a.is_object()) {
    const auto &x = a.as_object(), &y = b.as_object();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (x[i].key != y[i].key || !(x[i].value == y[i].value)) return false;
    return true;
  }
  if (a.is_array()) return a.as_array() == b.as_array();
  if (a.is_string()) return a.as_string() == b.as_string();
  if (a.is_bool()) return a.as_bool() == b.as_bool();
  return true;  // both null
}

bool read_tree(json::Reader& reader, Tree& out, bool refuse_duplicates) { return read_into(reader, out, refuse_duplicates); }

Result<Tree> parse_tree(std::string_view text) {
  json::Reader reader(text);
  Tree tree;
  // finish() is what refuses text after the first value, such as `1 2`.
  if (!read_into(reader, tree, false) || !reader.finish()) return fail(reader.take_error());
  return tree;
}

Result<std::string> write_compact(const Tree& tree) {
  json::Writer writer;
  write_value(writer, tree);
  return std::move(writer).finish();
}

Result<std::string> write_pretty(const Tree& tree) {
  std::string out;
  if (!write_pretty_into(out, tree, 0)) return fail("string contains invalid UTF-8 characters");
  return out;
}

std::string number_text(const json::Number& number) {
  switch (number.kind) {
    case json::Number::Kind::unsigned_integer: return fmt::format("{}", number.u);
    case json::Number::Kind::negative_integer: return fmt::format("{}", number.i);
    case json::Number::Kind::floating: break;
  }
  char buffer[32];
  // The text is taken by its returned length, not by a terminating zero.
  std::size_t length = json::format_double(number.f, buffer);
  return std::string(buffer, length);
}

void TreeKind::write(json::Writer& w, const Tree& tree) { write_value(w, tree); }

}  // namespace halvo::tools
