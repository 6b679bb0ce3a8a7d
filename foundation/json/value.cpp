#include "foundation/json/value.h"

#include <algorithm>

#include "foundation/json/reader.h"
#include "foundation/json/writer.h"

namespace halvo::json {
namespace {

constexpr std::size_t kSmallObjectMembers = 16;

void normalize(Value::Object& members) {
  if (members.size() < 2) return;
  auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
  bool sorted_unique = true;
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1].key < members[i].key)) {
      sorted_unique = false;
      break;
    }
  }
  if (sorted_unique) return;
  if (members.size() <= kSmallObjectMembers) {
    // Insertion sort: stable, and no buffer for the small objects that dominate real input.
    for (std::size_t i = 1; i < members.size(); ++i) {
      Member moving = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && moving.key < members[j - 1].key; --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(moving);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), by_key);
  }
  // Keep the last of each run of equal keys.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

}  // namespace

Value Value::object(Object members) {
  normalize(members);
  Value value;
  value.data_ = std::move(members);
  return value;
}

double Value::as_double() const {
  switch (type()) {
    case Type::unsigned_integer: return static_cast<double>(as_unsigned());
    case Type::negative_integer: return static_cast<double>(as_negative());
    case Type::floating: return std::get<double>(data_);
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

void Value::set(std::string_view key, Value value) {
  auto& members = std::get<Object>(data_);
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it != members.end() && it->key == key)
    it->value = std::move(value);
  else
    members.insert(it, Member{std::string(key), std::move(value)});
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

bool read_value(Reader& reader, Value& out) {
  int c = reader.peek();
  switch (c) {
    case '"': {
      std::string_view text;
      if (!reader.read_string(text)) return false;
      out = Value(text);
      return true;
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number number;
      if (!reader.read_number(number)) return false;
      switch (number.kind) {
        case Number::Kind::unsigned_integer: out = Value(number.u); break;
        case Number::Kind::negative_integer: out = Value(number.i); break;
        case Number::Kind::floating: out = Value(number.f); break;
      }
      return true;
    }
    case 't':
    case 'f': {
      bool b;
      if (!reader.read_bool(b)) return false;
      out = Value(b);
      return true;
    }
    case 'n':
      if (!reader.read_null()) return false;
      out = Value();
      return true;
    case '[': {
      if (!reader.begin_array()) return false;
      Value::Array elements;
      elements.reserve(4);
      bool done = false;
      while (reader.next_element(done) && !done) {
        elements.emplace_back();
        if (!read_value(reader, elements.back())) return false;
      }
      if (reader.failed()) return false;
      out = Value(std::move(elements));
      return true;
    }
    case '{': {
      if (!reader.begin_object()) return false;
      Value::Object members;
      members.reserve(8);
      std::string_view key;
      bool done = false;
      while (reader.next_key(key, done) && !done) {
        members.push_back(Member{std::string(key), Value()});
        if (!reader.colon() || !read_value(reader, members.back().value)) return false;
      }
      if (reader.failed()) return false;
      out = Value::object(std::move(members));
      return true;
    }
    default: return reader.skip_value();  // reports EOF or "expected value"
  }
}

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Value value;
  if (!read_value(reader, value) || !reader.finish()) return fail(reader.take_error());
  return value;
}

Result<std::string> write(const Value& value) {
  Writer writer;
  writer.value(value);
  return std::move(writer).finish();
}

}  // namespace halvo::json
