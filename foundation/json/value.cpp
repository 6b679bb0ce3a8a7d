#include "foundation/json/value.h"

#include <algorithm>
#include <cstring>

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
  new (&value.o_) Object(std::move(members));
  value.type_ = Type::object;
  return value;
}

void Value::copy(const Value& other) {
  switch (other.type_) {
    case Type::string: new (&s_) std::string(other.s_); break;
    case Type::array: new (&a_) Array(other.a_); break;
    case Type::object: new (&o_) Object(other.o_); break;
    default: u_ = other.u_; break;
  }
  type_ = other.type_;
}

double Value::as_double() const {
  switch (type()) {
    case Type::unsigned_integer: return static_cast<double>(u_);
    case Type::negative_integer: return static_cast<double>(i_);
    case Type::floating: return f_;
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
  expect(Type::object);
  auto& members = o_;
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it != members.end() && it->key == key)
    it->value = std::move(value);
  else
    members.insert(it, Member{std::string(key), std::move(value)});
}

bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::null: return true;
    case Value::Type::boolean: return a.b_ == b.b_;
    case Value::Type::unsigned_integer: return a.u_ == b.u_;
    case Value::Type::negative_integer: return a.i_ == b.i_;
    case Value::Type::floating: return a.f_ == b.f_;
    case Value::Type::string: return a.s_ == b.s_;
    case Value::Type::array: return a.a_ == b.a_;
    case Value::Type::object: return a.o_ == b.o_;
  }
  return false;
}

// Builds values from the reader; every value it fills starts out null. Children are read into per-level runs of two stacks shared by
// the whole tree, and each container is made once, at its final size, when it closes: no
// vector re-grows or shifts its members while the text is read. Object members are ordered
// through an index sort, so each member moves once, and duplicates are found as neighbours of
// that order rather than by comparing every pair.
class TreeBuilder {
 public:
  explicit TreeBuilder(Reader& reader) : reader_(reader) {}

  bool read(Value& out) {
    out.release();
    out.type_ = Value::Type::null;
    int c = reader_.peek();
    if (c == '[') return array(out);
    if (c == '{') return object(out);
    return scalar(c, out);
  }

 private:
  bool scalar(int c, Value& out) {
    switch (c) {
      case '"': {
        std::string_view text;
        if (!reader_.read_string(text)) return false;
        new (&out.s_) std::string(text);
        out.type_ = Value::Type::string;
        return true;
      }
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        Number number;
        if (!reader_.read_number(number)) return false;
        switch (number.kind) {
          case Number::Kind::unsigned_integer: out.type_ = Value::Type::unsigned_integer, out.u_ = number.u; break;
          case Number::Kind::negative_integer: out.type_ = Value::Type::negative_integer, out.i_ = number.i; break;
          case Number::Kind::floating: out.type_ = Value::Type::floating, out.f_ = number.f; break;
        }
        return true;
      }
      case 't':
      case 'f': {
        bool b;
        if (!reader_.read_bool(b)) return false;
        out.type_ = Value::Type::boolean, out.b_ = b;
        return true;
      }
      case 'n':
        if (!reader_.read_null()) return false;
        return true;
      default: return reader_.skip_value();  // reports EOF or "expected value"
    }
  }

  bool array(Value& out) {
    if (!reader_.begin_array()) return false;
    const std::size_t base = elements_.size();
    bool done = false;
    while (reader_.next_element(done) && !done) {
      int c = reader_.peek();
      if (c == '[' || c == '{') {
        Value child;
        if (!(c == '[' ? array(child) : object(child))) return false;
        elements_.push_back(std::move(child));
      } else {
        elements_.emplace_back();
        if (!scalar(c, elements_.back())) return false;
      }
    }
    if (reader_.failed()) return false;
    auto first = elements_.begin() + static_cast<std::ptrdiff_t>(base);
    new (&out.a_) Value::Array(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    out.type_ = Value::Type::array;
    elements_.erase(first, elements_.end());
    return true;
  }

  bool object(Value& out) {
    if (!reader_.begin_object()) return false;
    const std::size_t base = members_.size();
    std::string_view key;
    bool done = false;
    while (reader_.next_key(key, done) && !done) {
      const std::size_t index = members_.size();
      members_.emplace_back().key.assign(key.data(), key.size());
      prefixes_.push_back(prefix(key));
      if (!reader_.colon()) return false;
      int c = reader_.peek();
      if (c == '[' || c == '{') {
        Value child;
        if (!(c == '[' ? array(child) : object(child))) return false;
        members_[index].value = std::move(child);
      } else if (!scalar(c, members_.back().value)) {
        return false;
      }
    }
    if (reader_.failed()) return false;
    new (&out.o_) Value::Object();
    out.type_ = Value::Type::object;
    collect(base, out.o_);
    return true;
  }

  // Moves the members from `base` on into `out` in key order, keeping the last of repeated keys.
  void collect(std::size_t base, Value::Object& out) {
    Member* given = members_.data() + base;
    const std::uint64_t* prefixes = prefixes_.data() + base;
    const std::size_t count = members_.size() - base;
    auto less = [given, prefixes](std::size_t a, std::size_t b) {
      if (prefixes[a] != prefixes[b]) return prefixes[a] < prefixes[b];
      return given[a].key < given[b].key;
    };
    std::size_t i = 1;
    while (i < count && less(i - 1, i)) ++i;
    out.reserve(count);
    if (i >= count) {
      for (std::size_t k = 0; k < count; ++k) out.push_back(std::move(given[k]));
    } else {
      order_.resize(count);
      for (std::size_t k = 0; k < count; ++k) order_[k] = static_cast<std::uint32_t>(k);
      auto by_key = [&less](std::uint32_t a, std::uint32_t b) { return less(a, b); };
      if (count <= kSmallObjectMembers) {
        // Insertion sort of indices from the first unordered one: stable, and no buffer.
        for (; i < count; ++i) {
          std::uint32_t moving = order_[i];
          std::size_t j = i;
          for (; j > 0 && by_key(moving, order_[j - 1]); --j) order_[j] = order_[j - 1];
          order_[j] = moving;
        }
      } else {
        std::stable_sort(order_.begin(), order_.end(), by_key);
      }
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t at = order_[k];
        if (k + 1 < count && !less(at, order_[k + 1])) continue;  // sorted, so not less is equal
        Member& member = given[at];
        out.push_back(std::move(member));
      }
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
    prefixes_.resize(base);
  }

  // The first eight bytes of a key as a number that orders as the bytes do (zero-padded), so
  // most key comparisons are one integer comparison.
  static std::uint64_t prefix(std::string_view key) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data(), std::min<std::size_t>(key.size(), sizeof word));
    return __builtin_bswap64(word);
  }

  Reader& reader_;
  Value::Array elements_;
  Value::Object members_;
  std::vector<std::uint64_t> prefixes_;  // prefix() of each key in members_
  std::vector<std::uint32_t> order_;
};

bool read_value(Reader& reader, Value& out) { return TreeBuilder(reader).read(out); }

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Value value;
  if (!TreeBuilder(reader).read(value) || !reader.finish()) return fail(reader.take_error());
  return value;
}

Result<std::string> write(const Value& value) {
  Writer writer;
  writer.value(value);
  return std::move(writer).finish();
}

}  // namespace halvo::json
