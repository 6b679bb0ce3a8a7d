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

Value Value::ordered_object(Object members) {
  Object kept;
  kept.reserve(members.size());
  for (Member& member : members) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Member& m) { return m.key == member.key; });
    if (same != kept.end())
      same->value = std::move(member.value);
    else
      kept.push_back(std::move(member));
  }
  Value value;
  new (&value.o_) Object(std::move(kept));
  value.type_ = Type::object;
  value.ordered_ = true;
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
  ordered_ = other.ordered_;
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
  if (ordered_) {
    auto found = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; });
    return found == members.end() ? nullptr : &found->value;
  }
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

void Value::set(std::string_view key, Value value) {
  expect(Type::object);
  auto& members = o_;
  if (ordered_) {
    auto found = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; });
    if (found != members.end())
      found->value = std::move(value);
    else
      members.push_back(Member{std::string(key), std::move(value)});
    return;
  }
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
    case Value::Type::object: {
      if (!a.ordered_ && !b.ordered_) return a.o_ == b.o_;
      // The same members whatever order either side keeps them in.
      if (a.o_.size() != b.o_.size()) return false;
      for (const Member& member : a.o_) {
        const Value* other = b.find(member.key);
        if (!other || !(*other == member.value)) return false;
      }
      return true;
    }
  }
  return false;
}

// Builds values from the reader; every value it fills starts out null. Children are read
// straight into their container, which is reserved for as many children as the last container
// of its kind at the same depth had: rows of like records then fill without re-growing. Object
// members are put in key order through an index sort and one permutation in place (nothing
// moves when they came in order, as the writer produces them), and repeated keys are found as
// neighbours of that order rather than by comparing every pair.
//
// What the builder learns (sizes, shapes) and its scratch space outlive one parse: each thread
// keeps them, so the next document of the same kind is read in place from its first object and
// no parse starts by allocating its working lists.
class TreeBuilder {
 public:
  explicit TreeBuilder(Reader& reader) : reader_(reader), state_(claim()) {}
  ~TreeBuilder() {
    if (state_ == &thread_state_) {
      state_->trim();
      thread_state_busy_ = false;
    } else {
      delete state_;
    }
  }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  bool read(Value& out) {
    out.release();
    out.type_ = Value::Type::null;
    return value(out);
  }

 private:
  bool value(Value& out) {
    int c = reader_.peek();
    if (c == '[') return array(out);
    if (c == '{') return object(out);
    return scalar(c, out);
  }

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
    Value::Array& elements = *new (&out.a_) Value::Array();
    out.type_ = Value::Type::array;
    std::uint32_t& hint = array_sizes_[depth_++];
    if (hint) elements.reserve(hint);
    bool done = false;
    while (reader_.next_element(done) && !done)
      if (!value(elements.emplace_back())) return false;
    if (reader_.failed()) return false;
    --depth_;
    hint = static_cast<std::uint32_t>(std::min<std::size_t>(elements.size(), kMostReserved));
    if (elements.capacity() > 2 * elements.size() + 8) elements.shrink_to_fit();  // the hint was far off
    return true;
  }

  bool object(Value& out) {
    if (!reader_.begin_object()) return false;
    Value::Object& members = *new (&out.o_) Value::Object();
    out.type_ = Value::Type::object;
    const std::size_t level = static_cast<std::size_t>(depth_);
    if (shapes_.size() <= level) shapes_.resize(level + 1);
    // Deeper objects may grow shapes_: the shape is looked up again after each value.
    auto shape = [this, level]() -> Shape& { return shapes_[level]; };
    std::uint32_t& hint = object_sizes_[depth_++];
    const std::size_t base = prefixes_.size();
    // While the keys come as in the last object at this depth, each member is read straight
    // into its place in key order. The members start as copies of that object's keys with
    // null values, so a member read as predicted only needs its value.
    std::size_t predicted = shape().count;
    // Held across the values read: deeper objects that grow shapes_ move this shape, and a
    // moved vector keeps its elements where they are.
    const KeyProbe* probes = nullptr;
    const std::uint32_t* slots = nullptr;
    if (predicted) {
      members = shape().blank;
      probes = shape().probes.data();
      slots = shape().slots.data();
    } else if (hint) {
      members.reserve(hint);
    }
    std::size_t read = 0;
    std::string_view key;
    bool done = false;
    while (true) {
      // The expected key is first looked for as bytes: compact text of like records matches.
      if (read < predicted && reader_.take_key(probes[read])) {
        Member& member = members[slots[read++]];
        if (!value(member.value)) return false;
        continue;
      }
      if (!reader_.next_key(key, done) || done) break;
      const std::uint64_t key_prefix = prefix(key);
      if (predicted) {
        if (read < predicted && shape().matches(read, key, key_prefix)) {
          Member& member = members[shape().slots[read++]];
          if (!reader_.colon() || !value(member.value)) return false;
          continue;
        }
        unpredict(members, shape(), read);
        predicted = 0;
      }
      ++read;
      Member& member = members.emplace_back();
      member.key.assign(key.data(), key.size());
      prefixes_.push_back(key_prefix);
      if (!reader_.colon() || !value(member.value)) return false;
    }
    if (reader_.failed()) return false;
    --depth_;
    if (predicted && read != predicted) {
      unpredict(members, shape(), read);
      predicted = 0;
    }
    hint = static_cast<std::uint32_t>(std::min<std::size_t>(members.size(), kMostReserved));
    if (!predicted) {
      if (members.capacity() > 2 * members.size() + 8) members.shrink_to_fit();  // the hint was far off
      order(members, base, shape());
    }
    prefixes_.resize(base);
    return true;
  }

  // The keys of the last object read at one depth, for reading the next one in place.
  struct Shape {
    std::size_t count = 0;  // 0 when there is nothing to follow
    std::vector<std::uint64_t> prefixes;
    std::vector<std::string> keys;
    std::vector<std::uint32_t> slots;  // where each key, in reading order, goes in key order
    Value::Object blank;               // the keys in key order, each with a null value
    std::vector<KeyProbe> probes;      // the keys in reading order, as compact text shows them

    bool matches(std::size_t i, std::string_view key, std::uint64_t key_prefix) const {
      return prefixes[i] == key_prefix && keys[i].size() == key.size() && (key.size() <= 8 || keys[i] == key);
    }
  };

  // The object did not follow its shape after `read` members: puts those back in reading order
  // (with their prefixes) for the general path.
  void unpredict(Value::Object& members, Shape& shape, std::size_t read) {
    Value::Object given;
    given.reserve(std::max<std::size_t>(members.size(), read + 1));
    for (std::size_t k = 0; k < read; ++k) {
      given.push_back(std::move(members[shape.slots[k]]));
      prefixes_.push_back(shape.prefixes[k]);
    }
    members = std::move(given);
    shape.count = 0;
  }

  // Puts the members in key order, keeping the last of repeated keys. prefixes_ from `base` on
  // holds prefix() of each member's key.
  void order(Value::Object& members, std::size_t base, Shape& shape) {
    Member* given = members.data();
    const std::uint64_t* prefixes = prefixes_.data() + base;
    const std::size_t count = members.size();
    auto less = [given, prefixes](std::size_t a, std::size_t b) {
      if (prefixes[a] != prefixes[b]) return prefixes[a] < prefixes[b];
      return given[a].key < given[b].key;
    };
    std::size_t i = 1;
    while (i < count && less(i - 1, i)) ++i;
    order_.resize(count);
    for (std::size_t k = 0; k < count; ++k) order_[k] = static_cast<std::uint32_t>(k);
    if (i >= count) return learn(shape, given, prefixes, count);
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
      // Equal keys keep their given order through the index, without stable_sort's buffer.
      std::sort(order_.begin(), order_.end(),
                [&less](std::uint32_t a, std::uint32_t b) { return less(a, b) || (a < b && !less(b, a)); });
    }
    // Sorted, so "not less" between neighbours means equal: the earlier one is dropped.
    bool repeated = false;
    for (std::size_t k = 0; k + 1 < count && !repeated; ++k) repeated = !less(order_[k], order_[k + 1]);
    if (repeated) {
      dropped_.assign(count, false);
      for (std::size_t k = 0; k + 1 < count; ++k) dropped_[k] = !less(order_[k], order_[k + 1]);
    } else {
      learn(shape, given, prefixes, count);
    }
    // Position k takes the member at order_[k], following each cycle once.
    for (std::size_t start = 0; start < count; ++start) {
      if (order_[start] == start) continue;
      Member held = std::move(given[start]);
      std::size_t at = start;
      while (order_[at] != start) {
        const std::size_t from = order_[at];
        given[at] = std::move(given[from]);
        order_[at] = static_cast<std::uint32_t>(at);
        at = from;
      }
      given[at] = std::move(held);
      order_[at] = static_cast<std::uint32_t>(at);
    }
    if (repeated) {
      std::size_t kept = 0;
      for (std::size_t k = 0; k < count; ++k) {
        if (dropped_[k]) continue;
        if (kept != k) given[kept] = std::move(given[k]);
        ++kept;
      }
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
    }
  }

  // Remembers the keys of an object without repeated keys whose order_ is known.
  void learn(Shape& shape, const Member* given, const std::uint64_t* prefixes, std::size_t count) {
    shape.count = 0;
    if (count < 2 || count > kMostShapeMembers) return;
    std::size_t key_bytes = 0;
    for (std::size_t k = 0; k < count; ++k) key_bytes += given[k].key.size();
    if (key_bytes > kMostShapeKeyBytes) return;
    shape.prefixes.assign(prefixes, prefixes + count);
    shape.keys.resize(count);
    shape.slots.resize(count);
    shape.blank.resize(count);
    shape.probes.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      shape.keys[k] = given[k].key;
      shape.probes[k] = KeyProbe::of(given[k].key);
      shape.slots[order_[k]] = static_cast<std::uint32_t>(k);
      shape.blank[k].key = given[order_[k]].key;
    }
    shape.count = count;
  }

  // The first eight bytes of a key as a number that orders as the bytes do (zero-padded), so
  // most key comparisons are one integer comparison.
  static std::uint64_t prefix(std::string_view key) {
    if (key.size() >= 8) {
      std::uint64_t word;
      std::memcpy(&word, key.data(), sizeof word);
      return __builtin_bswap64(word);
    }
    // Short keys are gathered in a register: partial stores to memory then one wide load
    // would stall on store forwarding.
    std::uint64_t word = 0;
    for (char c : key) word = (word << 8) | static_cast<unsigned char>(c);
    return key.empty() ? 0 : word << (8 * (8 - key.size()));
  }

  // A hint is never larger than this, so one huge container does not make every later one at
  // its depth reserve as much.
  static constexpr std::size_t kMostReserved = 4096;
  // Objects with more members than this are not followed.
  static constexpr std::size_t kMostShapeMembers = 64;

  // Scratch lists longer than this are given back after a parse rather than kept.
  static constexpr std::size_t kMostKeptEntries = 4096;
  // Objects whose keys together are longer than this are not followed.
  static constexpr std::size_t kMostShapeKeyBytes = 1024;

  struct State {
    std::uint32_t array_sizes[kMaxNestingLevels + 1] = {};
    std::uint32_t object_sizes[kMaxNestingLevels + 1] = {};
    std::vector<std::uint64_t> prefixes;  // prefix() of the keys of the objects being read
    std::vector<std::uint32_t> order;
    std::vector<bool> dropped;
    std::vector<Shape> shapes;  // by depth

    void trim() {
      prefixes.clear();
      if (prefixes.capacity() > kMostKeptEntries) std::vector<std::uint64_t>().swap(prefixes);
      if (order.capacity() > kMostKeptEntries) std::vector<std::uint32_t>().swap(order);
      if (dropped.capacity() > kMostKeptEntries) std::vector<bool>().swap(dropped);
    }
  };

  // The thread's state, or a fresh one should a parse ever run inside another on this thread.
  static State* claim() {
    if (thread_state_busy_) return new State();
    thread_state_busy_ = true;
    return &thread_state_;
  }

  static thread_local State thread_state_;
  static thread_local bool thread_state_busy_;

  Reader& reader_;
  State* state_;
  int depth_ = 0;
  std::uint32_t* array_sizes_ = state_->array_sizes;
  std::uint32_t* object_sizes_ = state_->object_sizes;
  std::vector<std::uint64_t>& prefixes_ = state_->prefixes;
  std::vector<std::uint32_t>& order_ = state_->order;
  std::vector<bool>& dropped_ = state_->dropped;
  std::vector<Shape>& shapes_ = state_->shapes;
};

thread_local TreeBuilder::State TreeBuilder::thread_state_;
thread_local bool TreeBuilder::thread_state_busy_ = false;

bool read_value(Reader& reader, Value& out) { return TreeBuilder(reader).read(out); }

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Value value;
  if (!TreeBuilder(reader).read(value) || !reader.finish()) return fail(reader.take_error());
  return value;
}

Result<std::string> write(const Value& value) {
  // Each thread writes into a buffer it keeps, then hands out an exact copy: the text is not
  // grown by doubling (every step a fresh block, copied and touched anew), and the buffer of a
  // few ordinary documents costs the thread little.
  constexpr std::size_t kMostKeptBytes = 16 * 1024 * 1024;
  thread_local std::string buffer;
  Writer writer(std::move(buffer));
  writer.value(value);
  auto written = std::move(writer).finish();
  if (!written) return written;
  std::string text(*written);
  if (written->capacity() <= kMostKeptBytes) buffer = std::move(*written);
  return text;
}

}  // namespace halvo::json
