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

// Builds values from the reader. Children are read into per-level runs of two stacks shared by
// the whole tree, and each container is made once, at its final size, when it closes: no
// vector re-grows or shifts its members while the text is read. Object members are ordered
// through an index sort, so each member moves once, and duplicates are found as neighbours of
// that order rather than by comparing every pair.
class TreeBuilder {
 public:
  explicit TreeBuilder(Reader& reader) : reader_(reader) {}

  bool read(Value& out) {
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
        out.data_.emplace<std::string>(text);
        return true;
      }
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        Number number;
        if (!reader_.read_number(number)) return false;
        switch (number.kind) {
          case Number::Kind::unsigned_integer: out.data_.emplace<std::uint64_t>(number.u); break;
          case Number::Kind::negative_integer: out = Value(number.i); break;
          case Number::Kind::floating: out.data_.emplace<double>(number.f); break;
        }
        return true;
      }
      case 't':
      case 'f': {
        bool b;
        if (!reader_.read_bool(b)) return false;
        out.data_.emplace<bool>(b);
        return true;
      }
      case 'n':
        if (!reader_.read_null()) return false;
        out.data_.emplace<std::monostate>();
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
    out.data_.emplace<Value::Array>(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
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
    auto& members = out.data_.emplace<Value::Object>();
    collect(base, members);
    return true;
  }

  // Moves the members from `base` on into `out` in key order, keeping the last of repeated keys.
  void collect(std::size_t base, Value::Object& out) {
    Member* given = members_.data() + base;
    const std::size_t count = members_.size() - base;
    std::size_t i = 1;
    while (i < count && given[i - 1].key < given[i].key) ++i;
    out.reserve(count);
    if (i >= count) {
      for (std::size_t k = 0; k < count; ++k) out.push_back(std::move(given[k]));
    } else {
      order_.resize(count);
      for (std::size_t k = 0; k < count; ++k) order_[k] = static_cast<std::uint32_t>(k);
      auto by_key = [given](std::uint32_t a, std::uint32_t b) { return given[a].key < given[b].key; };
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
        Member& member = given[order_[k]];
        if (k + 1 < count && given[order_[k + 1]].key == member.key) continue;
        out.push_back(std::move(member));
      }
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
  }

  Reader& reader_;
  Value::Array elements_;
  Value::Object members_;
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
