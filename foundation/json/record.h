#pragma once
// Declarative JSON records: one table per record gives both its decoder and its encoder.
//
//   struct BoxRecord {
//     std::string name;
//     std::uint8_t cpus = 0;
//     std::filesystem::path kernel;             // a defaulted key keeps the member's initializer
//     std::optional<std::string> error;
//   };
//   // In the record's own namespace (found by argument-dependent lookup); must be constexpr.
//   constexpr auto json_table(std::type_identity<BoxRecord>) {
//     using namespace halvo::json;
//     return record<BoxRecord>("BoxRecord", lenient,
//                              required("name", &BoxRecord::name),
//                              required("cpus", &BoxRecord::cpus),
//                              defaulted("kernel", &BoxRecord::kernel),
//                              optional("error", &BoxRecord::error));
//   }
//
//   auto box = HALVO_TRY(json::decode<BoxRecord>(text));        // errors: "missing field `name` at line 1 column 2"
//   auto list = HALVO_TRY(json::decode<std::vector<BoxRecord>>(text));
//   std::string out = HALVO_TRY(json::encode(box));             // keys in table order
//
// Rules: required (absent: "missing field"), optional (member is std::optional; absent or null
// is none; written as null unless .omit_when_none()), defaulted (absent keeps the member's
// initializer; null is a type error unless the member is std::optional).
// Policies: strict (unknown keys refused, listing the table's keys), lenient (skipped).
// A record also decodes from the array form (values in table order); writers never produce it.
//
// Value kinds follow the member's C++ type: std::string "a string", std::filesystem::path
// "path string", bool, std::uint8_t/16/32/64 "u8".."u64", std::int32_t/64, float "f32",
// double "f64", halvo::Uuid, json::Digest (32 numbers 0..255), std::vector<X> "a sequence",
// std::map<std::string, X> "a map", std::optional<X> (X or null), json::Value (any JSON),
// std::pair<std::uint64_t, std::uint64_t> "a tuple of size 2", and every type with a
// json_table. A different kind is named explicitly: required<Count>("index", &T::index) for a
// machine-word count ("usize"), required<List<Count>>("dependsOn", ...), or With<kTable> for a
// second JSON form of the same C++ type.
//
// Enumerations (written as their names; read from "name" or {"name": null}):
//   constexpr auto json_table(std::type_identity<Cadence>) {
//     return halvo::json::enumeration<Cadence>("Cadence", {{Cadence::hourly, "Hourly"}, {Cadence::daily, "Daily"}});
//   }
// Internally tagged enums over std::variant<A, B> (alternatives in the variant's order; the
// tag may come anywhere in the object, or first in the array form; written first):
//   constexpr auto json_table(std::type_identity<Backend>) {
//     return halvo::json::tagged<Backend>("TerminalBackend", "kind", alternative<Local>("local"), alternative<Daemon>("daemon"));
//   }
// Untagged enums try their alternatives in order:
//   halvo::json::untagged<V>("Name", alternative<A>(), alternative<B>())
//
// More entry points: decode_value<T>(value) (from a parsed json::Value; no positions),
// decode_record<T>(text) (message and line/column kept apart in a DecodeError),
// decode_member<T>(envelope, "key") (none when absent or null), to_value(record).
// DecodeOptions{.redact_strings = true} keeps string values out of the error texts of records
// that carry secrets. Other kinds: json::Given<T> (a defaulted key that remembers whether it
// was given), std::array<T, N> ("an array of length N"), __int128 (full integer text).
// Field options: .omit_when_none() for optional keys, .omit_when_default() (e.g. generation 0).

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/json/reader.h"
#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "foundation/uuid/uuid.h"

namespace halvo::json {

enum class Policy : std::uint8_t { strict, lenient };
inline constexpr Policy strict = Policy::strict;
inline constexpr Policy lenient = Policy::lenient;

enum class Rule : std::uint8_t { required, optional, defaulted };

// The raw bytes of a SHA-256 digest, written as 32 numbers.
using Digest = std::array<std::uint8_t, 32>;

namespace detail {

template <std::size_t N>
struct FixedName {
  char text[N]{};
  constexpr FixedName(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class>
inline constexpr bool always_false = false;
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_given : std::false_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class T, class C, class A>
struct is_text_map<std::map<std::string, T, C, A>> : std::true_type {};

inline bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

std::string invalid_value(const Number& number, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string record_length(std::size_t n, std::string_view name, std::size_t members);
std::string unknown_field(std::string_view key, const std::string_view* keys, std::size_t count);
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Value kinds. A kind has `static bool read(Reader&, T&)` and `static void write(Writer&, const T&)`.

template <class T, detail::FixedName Expected>
struct Integer {
  static bool read(Reader& r, T& out) {
    if (!detail::starts_number(r.peek())) return r.invalid_type(Expected.view());
    Number n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return r.fail(detail::invalid_value(n, Expected.view()));
        out = static_cast<T>(n.u);
        return true;
      case Number::Kind::negative_integer:
        if constexpr (std::is_unsigned_v<T>) {
          return r.fail(detail::invalid_value(n, Expected.view()));
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            return r.fail(detail::invalid_value(n, Expected.view()));
          out = static_cast<T>(n.i);
          return true;
        }
      case Number::Kind::floating: break;
    }
    return r.fail("invalid type: " + describe_number(n) + ", expected " + std::string(Expected.view()));
  }
  static void write(Writer& w, const T& value) {
    if constexpr (std::is_unsigned_v<T>)
      w.unsigned_integer(value);
    else
      w.integer(value);
  }
};

using U8 = Integer<std::uint8_t, "u8">;
using U16 = Integer<std::uint16_t, "u16">;
using U32 = Integer<std::uint32_t, "u32">;
using U64 = Integer<std::uint64_t, "u64">;
using Count = Integer<std::uint64_t, "usize">;  // a machine-word count or index
using I32 = Integer<std::int32_t, "i32">;
using I64 = Integer<std::int64_t, "i64">;

template <class T, detail::FixedName Expected>
struct Floating {
  static bool read(Reader& r, T& out) {
    if (!detail::starts_number(r.peek())) return r.invalid_type(Expected.view());
    Number n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
      case Number::Kind::unsigned_integer: out = static_cast<T>(n.u); break;
      case Number::Kind::negative_integer: out = static_cast<T>(n.i); break;
      case Number::Kind::floating:
        // Beyond the float range the value is infinite, as a narrowing conversion would give.
        if constexpr (std::is_same_v<T, float>) {
          if (n.f > std::numeric_limits<float>::max()) {
            out = std::numeric_limits<float>::infinity();
            break;
          }
          if (n.f < -std::numeric_limits<float>::max()) {
            out = -std::numeric_limits<float>::infinity();
            break;
          }
        }
        out = static_cast<T>(n.f);
        break;
    }
    return true;
  }
  static void write(Writer& w, const T& value) {
    if constexpr (std::is_same_v<T, float>)
      w.floating32(value);
    else
      w.floating(value);
  }
};
// Signed 128-bit integers (nanosecond time stamps), read from the full integer text.
struct I128 {
  static bool read(Reader& r, __int128& out);
  static void write(Writer& w, const __int128& value);
};

using F32 = Floating<float, "f32">;
using F64 = Floating<double, "f64">;

struct Text {
  static bool read(Reader& r, std::string& out) {
    if (r.peek() != '"') return r.invalid_type("a string");
    std::string_view text;
    if (!r.read_string(text)) return false;
    out.assign(text);
    return true;
  }
  static void write(Writer& w, const std::string& value) { w.string(value); }
};

struct Path {
  static bool read(Reader& r, std::filesystem::path& out) {
    if (r.peek() != '"') return r.invalid_type("path string");
    std::string_view text;
    if (!r.read_string(text)) return false;
    out = std::filesystem::path(std::string(text));
    return true;
  }
  static void write(Writer& w, const std::filesystem::path& value) { w.path_string(value.native()); }
};

struct Flag {
  static bool read(Reader& r, bool& out) {
    int c = r.peek();
    if (c != 't' && c != 'f') return r.invalid_type("a boolean");
    return r.read_bool(out);
  }
  static void write(Writer& w, bool value) { w.boolean(value); }
};

struct UuidText {
  static bool read(Reader& r, Uuid& out);
  static void write(Writer& w, const Uuid& value);
};

struct DigestBytes {
  static bool read(Reader& r, Digest& out);
  static void write(Writer& w, const Digest& value);
};

struct U64Pair {
  static bool read(Reader& r, std::pair<std::uint64_t, std::uint64_t>& out);
  static void write(Writer& w, const std::pair<std::uint64_t, std::uint64_t>& value);
};

struct AnyValue {
  static bool read(Reader& r, Value& out) { return read_value(r, out); }
  static void write(Writer& w, const Value& value) { w.value(value); }
};

template <class K>
struct Nullable {
  template <class T>
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    return K::read(r, out.emplace());
  }
  template <class T>
  static void write(Writer& w, const std::optional<T>& value) {
    if (value)
      K::write(w, *value);
    else
      w.null();
  }
};

template <class K>
struct List {
  template <class T>
  static bool read(Reader& r, std::vector<T>& out) {
    if (r.peek() != '[') return r.invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    bool done = false;
    while (r.next_element(done) && !done)
      if (!K::read(r, out.emplace_back())) return false;
    return !r.failed();
  }
  template <class T>
  static void write(Writer& w, const std::vector<T>& values) {
    w.begin_array();
    for (const auto& value : values) K::write(w, value);
    w.end_array();
  }
};

template <class K>
struct Map {
  template <class M>
  static bool read(Reader& r, M& out) {
    if (r.peek() != '{') return r.invalid_type("a map");
    if (!r.begin_object()) return false;
    out.clear();
    std::string_view key;
    bool done = false;
    while (r.next_key(key, done) && !done) {
      std::string name(key);
      if (!r.colon()) return false;
      typename M::mapped_type value{};
      if (!K::read(r, value)) return false;
      out.insert_or_assign(std::move(name), std::move(value));  // a repeated key keeps the later value
    }
    return !r.failed();
  }
  template <class M>
  static void write(Writer& w, const M& values) {
    w.begin_object();
    for (const auto& [key, value] : values) {
      w.key(key);
      K::write(w, value);
    }
    w.end_object();
  }
};

// A defaulted value whose presence matters (a default computed only when the key is absent).
template <class T>
struct Given {
  T value{};
  bool given = false;
  friend bool operator==(const Given&, const Given&) = default;
};

namespace detail {
template <class T>
struct is_given<Given<T>> : std::true_type {};
}  // namespace detail

template <class K>
struct GivenKind {
  template <class T>
  static bool read(Reader& r, Given<T>& out) {
    out.given = true;
    return K::read(r, out.value);
  }
  template <class T>
  static void write(Writer& w, const Given<T>& value) { K::write(w, value.value); }
};

// std::array<T, N>: exactly N values, "an array of length N".
template <class K, std::size_t N>
struct FixedArray {
  template <class T>
  static bool read(Reader& r, std::array<T, N>& out) {
    const std::string expected = "an array of length " + std::to_string(N);
    if (r.peek() != '[') return r.invalid_type(expected);
    if (!r.begin_array()) return false;
    for (std::size_t i = 0; i < N; ++i) {
      bool done = false;
      if (!r.next_element(done)) return false;
      if (done) return r.fail(detail::invalid_length(i, expected));
      if (!K::read(r, out[i])) return false;
    }
    return r.end_fixed_array(N);
  }
  template <class T>
  static void write(Writer& w, const std::array<T, N>& values) {
    w.begin_array();
    for (const auto& value : values) K::write(w, value);
    w.end_array();
  }
};

// A type's table, found by argument-dependent lookup of json_table(std::type_identity<T>).
template <class T>
concept HasTable = requires { json_table(std::type_identity<T>{}); };

template <class T>
inline constexpr auto table_of = json_table(std::type_identity<T>{});

template <class T>
struct TableKind {
  static bool read(Reader& r, T& out) { return table_of<T>.read(r, out); }
  static void write(Writer& w, const T& value) { table_of<T>.write(w, value); }
};

// A second JSON form for a type: required<With<kSnakeCaseBinding>>("binding", &Task::binding).
template <const auto& Table>
struct With {
  template <class T>
  static bool read(Reader& r, T& out) { return Table.read(r, out); }
  template <class T>
  static void write(Writer& w, const T& value) { Table.write(w, value); }
};

namespace detail {
template <class T>
auto default_kind() {
  if constexpr (HasTable<T>) return std::type_identity<TableKind<T>>{};
  else if constexpr (std::is_same_v<T, std::string>) return std::type_identity<Text>{};
  else if constexpr (std::is_same_v<T, std::filesystem::path>) return std::type_identity<Path>{};
  else if constexpr (std::is_same_v<T, bool>) return std::type_identity<Flag>{};
  else if constexpr (std::is_same_v<T, std::uint8_t>) return std::type_identity<U8>{};
  else if constexpr (std::is_same_v<T, std::uint16_t>) return std::type_identity<U16>{};
  else if constexpr (std::is_same_v<T, std::uint32_t>) return std::type_identity<U32>{};
  else if constexpr (std::is_same_v<T, std::uint64_t>) return std::type_identity<U64>{};
  else if constexpr (std::is_same_v<T, std::int32_t>) return std::type_identity<I32>{};
  else if constexpr (std::is_same_v<T, std::int64_t>) return std::type_identity<I64>{};
  else if constexpr (std::is_same_v<T, __int128>) return std::type_identity<I128>{};
  else if constexpr (std::is_same_v<T, float>) return std::type_identity<F32>{};
  else if constexpr (std::is_same_v<T, double>) return std::type_identity<F64>{};
  else if constexpr (std::is_same_v<T, Uuid>) return std::type_identity<UuidText>{};
  else if constexpr (std::is_same_v<T, Digest>) return std::type_identity<DigestBytes>{};
  else if constexpr (std::is_same_v<T, Value>) return std::type_identity<AnyValue>{};
  else if constexpr (std::is_same_v<T, std::pair<std::uint64_t, std::uint64_t>>) return std::type_identity<U64Pair>{};
  else if constexpr (is_given<T>::value)
    return std::type_identity<GivenKind<typename decltype(default_kind<decltype(T::value)>())::type>>{};
  else if constexpr (is_std_array<T>::value)
    return std::type_identity<
        FixedArray<typename decltype(default_kind<typename T::value_type>())::type, std::tuple_size_v<T>>>{};
  else if constexpr (is_optional<T>::value)
    return std::type_identity<Nullable<typename decltype(default_kind<typename T::value_type>())::type>>{};
  else if constexpr (is_vector<T>::value)
    return std::type_identity<List<typename decltype(default_kind<typename T::value_type>())::type>>{};
  else if constexpr (is_text_map<T>::value)
    return std::type_identity<Map<typename decltype(default_kind<typename T::mapped_type>())::type>>{};
  else
    static_assert(always_false<T>, "no JSON kind for this type: give it a json_table or name the kind");
}
}  // namespace detail

template <class T>
using DefaultKind = typename decltype(detail::default_kind<T>())::type;

// ---------------------------------------------------------------------------------------------
// Record tables.

template <class T, class M, class K, bool OmitDefault = false>
struct Field {
  using Kind = K;
  static constexpr bool kOmitDefault = OmitDefault;
  std::string_view key;
  M T::*member;
  Rule rule;
  bool omit_none = false;

  // Leaves the key out when the optional value is none (instead of writing null).
  constexpr Field omit_when_none() const {
    Field f = *this;
    f.omit_none = true;
    return f;
  }
  // Leaves the key out when the value equals a value-initialised one (a generation of 0).
  constexpr Field<T, M, K, true> omit_when_default() const { return {key, member, rule, omit_none}; }
};

namespace detail {
template <class K, class M>
struct KindFor {
  using type = K;
};
template <class M>
struct KindFor<void, M> {
  using type = DefaultKind<M>;
};
}  // namespace detail
template <class K, class M>
using KindFor = typename detail::KindFor<K, M>::type;

template <class K = void, class T, class M>
constexpr auto required(std::string_view key, M T::*member) {
  return Field<T, M, KindFor<K, M>>{key, member, Rule::required};
}

// The member is a std::optional; K (when given) is the kind of the value inside.
template <class K = void, class T, class M>
constexpr auto optional(std::string_view key, M T::*member) {
  static_assert(detail::is_optional<M>::value, "an optional key needs a std::optional member");
  using Inner = KindFor<K, typename M::value_type>;
  return Field<T, M, Nullable<Inner>>{key, member, Rule::optional};
}

// Absent keeps the member's initializer in the record's struct.
template <class K = void, class T, class M>
constexpr auto defaulted(std::string_view key, M T::*member) {
  return Field<T, M, KindFor<K, M>>{key, member, Rule::defaulted};
}

template <class T, class... F>
struct RecordTable {
  static_assert(sizeof...(F) <= 64, "a record has at most 64 keys");
  static constexpr std::size_t kSize = sizeof...(F);

  std::string_view name;
  Policy policy;
  std::tuple<F...> fields;

  bool read(Reader& r, T& out) const {
    int c = r.peek();
    if (c == '{') return r.begin_object() && read_members(r, out, {});
    if (c == '[') return r.begin_array() && read_elements(r, out);
    return r.invalid_type("struct " + std::string(name));
  }

  // After the '{': the members up to the closing brace. `skip_key` (an enclosing tag) is ignored.
  bool read_members(Reader& r, T& out, std::string_view skip_key) const {
    std::uint64_t seen = 0;
    std::size_t hint = 0;
    std::string_view key;
    bool done = false;
    while (r.next_key(key, done) && !done) {
      std::size_t index = find(key, hint);
      if (index == kSize) {
        if (policy == Policy::strict && key != skip_key) {
          auto keys = key_list();
          return r.fail(detail::unknown_field(key, keys.data(), keys.size()));
        }
        if (!r.colon() || !r.skip_value()) return false;
        continue;
      }
      if (seen & (std::uint64_t{1} << index)) return r.fail(detail::duplicate_field(key));
      seen |= std::uint64_t{1} << index;
      hint = index + 1;
      if (!r.colon() || !read_at(r, out, index, std::make_index_sequence<kSize>{})) return false;
    }
    if (r.failed()) return false;
    return finish_members(r, out, seen, std::make_index_sequence<kSize>{});
  }

  // After the '[' (and, for a tagged variant, its tag element): the values in table order.
  bool read_elements(Reader& r, T& out) const {
    std::size_t missing_from = kSize;
    bool ok = read_elements_at(r, out, missing_from, std::make_index_sequence<kSize>{});
    if (!ok) return false;
    if (missing_from < kSize) return true;  // the array already closed
    return r.end_fixed_array(kSize);
  }

  void write(Writer& w, const T& value) const {
    w.begin_object();
    write_members(w, value);
    w.end_object();
  }

  void write_members(Writer& w, const T& value) const {
    std::apply([&](const auto&... field) { (write_field(w, value, field), ...); }, fields);
  }

  std::array<std::string_view, kSize> key_list() const {
    return std::apply([](const auto&... field) { return std::array<std::string_view, kSize>{field.key...}; }, fields);
  }

 private:
  std::size_t find(std::string_view key, std::size_t hint) const {
    auto keys = key_list();
    for (std::size_t i = hint; i < kSize; ++i)
      if (keys[i] == key) return i;
    for (std::size_t i = 0; i < hint && i < kSize; ++i)
      if (keys[i] == key) return i;
    return kSize;
  }

  template <std::size_t... I>
  bool read_at(Reader& r, T& out, std::size_t index, std::index_sequence<I...>) const {
    bool ok = false;
    (void)((index == I ? (ok = read_field(r, out, std::get<I>(fields)), true) : false) || ...);
    return ok;
  }

  template <class Fd>
  static bool read_field(Reader& r, T& out, const Fd& field) {
    return Fd::Kind::read(r, out.*(field.member));
  }

  template <std::size_t... I>
  bool finish_members(Reader& r, T& out, std::uint64_t seen, std::index_sequence<I...>) const {
    (void)seen, (void)out, (void)r;
    bool ok = true;
    (void)((ok = finish_field(r, out, seen, I, std::get<I>(fields))) && ...);
    return ok;
  }

  template <class Fd>
  static bool finish_field(Reader& r, T& out, std::uint64_t seen, std::size_t index, const Fd& field) {
    if (seen & (std::uint64_t{1} << index)) return true;
    switch (field.rule) {
      case Rule::required: return r.fail(detail::missing_field(field.key));
      case Rule::optional:
        if constexpr (detail::is_optional<std::remove_cvref_t<decltype(out.*(field.member))>>::value)
          (out.*(field.member)).reset();
        return true;
      case Rule::defaulted: return true;
    }
    return true;
  }

  template <std::size_t... I>
  bool read_elements_at(Reader& r, T& out, std::size_t& missing_from, std::index_sequence<I...>) const {
    (void)r, (void)out, (void)missing_from;
    bool ok = true;
    (void)((ok = read_element(r, out, missing_from, I, std::get<I>(fields))) && ...);
    return ok;
  }

  template <class Fd>
  bool read_element(Reader& r, T& out, std::size_t& missing_from, std::size_t index, const Fd& field) const {
    if (missing_from == kSize) {
      bool done = false;
      if (!r.next_element(done)) return false;
      if (!done) return Fd::Kind::read(r, out.*(field.member));
      missing_from = index;
    }
    if (field.rule == Rule::defaulted) return true;
    return r.fail(detail::record_length(index, name, kSize));
  }

  template <class Fd>
  static void write_field(Writer& w, const T& value, const Fd& field) {
    const auto& member = value.*(field.member);
    if constexpr (detail::is_optional<std::remove_cvref_t<decltype(member)>>::value) {
      if (field.omit_none && !member) return;
    }
    if constexpr (Fd::kOmitDefault) {
      if (member == std::remove_cvref_t<decltype(member)>{}) return;
    }
    w.key(field.key);
    Fd::Kind::write(w, member);
  }
};

template <class T, class... F>
constexpr auto record(std::string_view name, Policy policy, F... fields) {
  return RecordTable<T, F...>{name, policy, std::tuple<F...>{fields...}};
}

// ---------------------------------------------------------------------------------------------
// Enumerations of plain names.

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

template <class E, std::size_t N>
struct EnumTable {
  std::string_view name;
  std::array<EnumName<E>, N> names;

  bool read(Reader& r, E& out) const {
    int c = r.peek();
    std::string_view text;
    if (c == '"') {
      if (!r.read_string(text)) return false;
      return match(r, text, out);
    }
    if (c != '{') {
      if (c < 0) return r.fail("EOF while parsing a value");
      return r.fail_here("expected value");
    }
    if (!r.begin_object()) return false;
    if (r.peek() != '"') {
      if (r.peek() < 0) return r.fail("EOF while parsing a value");
      return r.fail_here("expected value");
    }
    if (!r.read_string(text) || !match(r, text, out) || !r.colon()) return false;
    if (r.peek() != 'n') return r.invalid_type("unit");
    return r.read_null() && r.close_object("expected value");
  }

  void write(Writer& w, const E& value) const { w.string(name_of(value)); }

  std::string_view name_of(E value) const {
    for (const auto& entry : names)
      if (entry.value == value) return entry.name;
    return {};
  }

 private:
  bool match(Reader& r, std::string_view text, E& out) const {
    for (const auto& entry : names) {
      if (entry.name == text) {
        out = entry.value;
        return true;
      }
    }
    std::array<std::string_view, N> list;
    for (std::size_t i = 0; i < N; ++i) list[i] = names[i].name;
    return r.fail(detail::unknown_variant(text, list.data(), N));
  }
};

template <class E, std::size_t N>
constexpr auto enumeration(std::string_view name, const EnumName<E> (&names)[N]) {
  EnumTable<E, N> table{name, {}};
  for (std::size_t i = 0; i < N; ++i) table.names[i] = names[i];
  return table;
}

// ---------------------------------------------------------------------------------------------
// Enumerations whose variants carry data, over std::variant.

template <class A>
struct Alternative {
  using Type = A;
  std::string_view name;
};

template <class A>
constexpr Alternative<A> alternative(std::string_view name = {}) {
  return {name};
}

template <class V, class... A>
struct TaggedTable {
  std::string_view name;
  std::string_view tag;
  std::tuple<A...> alternatives;
  static constexpr std::size_t kCount = sizeof...(A);

  bool read(Reader& r, V& out) const {
    int c = r.peek();
    if (c == '{') {
      Reader::Mark start = r.mark();
      if (!r.begin_object()) return false;
      std::string variant;
      bool found = false;
      std::string_view key;
      bool done = false;
      while (r.next_key(key, done) && !done) {
        if (key == tag) {
          if (found) return r.fail(detail::duplicate_field(tag));
          found = true;
          if (!r.colon()) return false;
          if (r.peek() != '"') return r.invalid_type("variant identifier");
          std::string_view text;
          if (!r.read_string(text)) return false;
          variant.assign(text);
          continue;
        }
        if (!r.colon() || !r.skip_value()) return false;
      }
      if (r.failed()) return false;
      if (!found) return r.fail(detail::missing_field(tag));
      std::size_t index = find(variant);
      if (index == kCount) return unknown(r, variant);
      Reader::Mark end = r.mark();
      r.reset(start);
      if (!r.begin_object()) return false;
      bool ok = read_variant(r, out, index, false, std::make_index_sequence<kCount>{});
      if (ok) r.reset(end);
      return ok;
    }
    if (c == '[') {
      if (!r.begin_array()) return false;
      bool done = false;
      if (!r.next_element(done)) return false;
      if (done) return r.fail(detail::missing_field(tag));  // an empty array has no tag
      if (r.peek() != '"') return r.invalid_type("variant identifier");
      std::string_view text;
      if (!r.read_string(text)) return false;
      std::string variant(text);
      std::size_t index = find(variant);
      if (index == kCount) return unknown(r, variant);
      return read_variant(r, out, index, true, std::make_index_sequence<kCount>{});
    }
    return r.invalid_type("internally tagged enum " + std::string(name));
  }

  void write(Writer& w, const V& value) const {
    write_at(w, value, std::make_index_sequence<kCount>{});
  }

 private:
  std::array<std::string_view, kCount> names() const {
    return std::apply([](const auto&... a) { return std::array<std::string_view, kCount>{a.name...}; }, alternatives);
  }
  std::size_t find(std::string_view variant) const {
    auto list = names();
    for (std::size_t i = 0; i < kCount; ++i)
      if (list[i] == variant) return i;
    return kCount;
  }
  bool unknown(Reader& r, std::string_view variant) const {
    auto list = names();
    return r.fail(detail::unknown_variant(variant, list.data(), kCount));
  }

  template <std::size_t... I>
  bool read_variant(Reader& r, V& out, std::size_t index, bool array_form, std::index_sequence<I...>) const {
    bool ok = false;
    (void)((index == I ? (ok = read_one<I>(r, out, array_form), true) : false) || ...);
    return ok;
  }

  template <std::size_t I>
  bool read_one(Reader& r, V& out, bool array_form) const {
    using Alt = typename std::tuple_element_t<I, std::tuple<A...>>::Type;
    static_assert(std::is_same_v<Alt, std::variant_alternative_t<I, V>>,
                  "list the alternatives in the order of the variant's types");
    Alt value{};
    const auto& table = table_of<Alt>;
    bool ok = array_form ? table.read_elements(r, value) : table.read_members(r, value, tag);
    if (ok) out.template emplace<I>(std::move(value));
    return ok;
  }

  template <std::size_t... I>
  void write_at(Writer& w, const V& value, std::index_sequence<I...>) const {
    (void)((value.index() == I ? (write_one<I>(w, value), true) : false) || ...);
  }

  template <std::size_t I>
  void write_one(Writer& w, const V& value) const {
    using Alt = std::variant_alternative_t<I, V>;
    w.begin_object();
    w.key(tag);
    w.string(std::get<I>(alternatives).name);
    table_of<Alt>.write_members(w, std::get<I>(value));
    w.end_object();
  }
};

template <class V, class... A>
constexpr auto tagged(std::string_view name, std::string_view tag, A... alternatives) {
  return TaggedTable<V, A...>{name, tag, std::tuple<A...>{alternatives...}};
}

template <class V, class... A>
struct UntaggedTable {
  std::string_view name;
  std::tuple<A...> alternatives;
  static constexpr std::size_t kCount = sizeof...(A);

  bool read(Reader& r, V& out) const {
    Reader::Mark start = r.mark();
    bool ok = false;
    try_at(r, out, start, ok, std::make_index_sequence<kCount>{});
    if (ok) return true;
    r.clear_error();
    r.reset(start);
    if (!r.skip_value()) return false;
    return r.fail("data did not match any variant of untagged enum " + std::string(name));
  }

  void write(Writer& w, const V& value) const {
    std::visit([&](const auto& alt) { DefaultKind<std::remove_cvref_t<decltype(alt)>>::write(w, alt); }, value);
  }

 private:
  template <std::size_t... I>
  void try_at(Reader& r, V& out, Reader::Mark start, bool& ok, std::index_sequence<I...>) const {
    (void)((ok = try_one<I>(r, out, start)) || ...);
  }
  template <std::size_t I>
  bool try_one(Reader& r, V& out, Reader::Mark start) const {
    using Alt = std::variant_alternative_t<I, V>;
    r.clear_error();
    r.reset(start);
    Alt value{};
    if (!DefaultKind<Alt>::read(r, value)) return false;
    out.template emplace<I>(std::move(value));
    return true;
  }
};

template <class V, class... A>
constexpr auto untagged(std::string_view name, A... alternatives) {
  return UntaggedTable<V, A...>{name, std::tuple<A...>{alternatives...}};
}

// ---------------------------------------------------------------------------------------------
// Entry points.

struct DecodeOptions {
  bool redact_strings = false;  // see Reader::set_redact_strings
};

// Exactly one value of T (through kind K), only whitespace after it.
template <class T, class K = DefaultKind<T>>
Result<T> decode(std::string_view text, DecodeOptions options = {}) {
  Reader reader(text);
  reader.set_redact_strings(options.redact_strings);
  T value{};
  if (!K::read(reader, value) || !reader.finish()) return fail(reader.take_error());
  return value;
}

// The same with the error's message and position kept apart (for "malformed frame: ..." texts
// that place the position themselves, or callers that point at the failing byte).
template <class T, class K = DefaultKind<T>>
std::expected<T, DecodeError> decode_record(std::string_view text, DecodeOptions options = {}) {
  Reader reader(text);
  reader.set_redact_strings(options.redact_strings);
  T value{};
  if (!K::read(reader, value) || !reader.finish()) return std::unexpected(reader.error());
  return value;
}

// The same from an already parsed value; errors carry no position.
Result<std::string> write_for_decode(const Value& value);
template <class T, class K = DefaultKind<T>>
Result<T> decode_value(const Value& value, DecodeOptions options = {}) {
  std::string text = HALVO_TRY(write_for_decode(value));
  Reader reader(text);
  reader.set_value_mode(true);
  reader.set_redact_strings(options.redact_strings);
  T out{};
  if (!K::read(reader, out) || !reader.finish()) return fail(reader.take_error());
  return out;
}

// A record held in one member of an envelope: none when the member is absent or null.
template <class T, class K = DefaultKind<T>>
Result<std::optional<T>> decode_member(const Value& envelope, std::string_view key) {
  const Value* member = envelope.find(key);
  if (!member || member->is_null()) return std::optional<T>();
  T value = HALVO_TRY((decode_value<T, K>(*member)));
  return std::optional<T>(std::move(value));
}

// Compact text, keys in table order. Fails only on text or paths that are not UTF-8.
template <class T, class K = DefaultKind<T>>
Result<std::string> encode(const T& value) {
  Writer writer;
  K::write(writer, value);
  return std::move(writer).finish();
}

// The record as a JSON value (object keys then sort in byte order when written).
template <class T, class K = DefaultKind<T>>
Result<Value> to_value(const T& value) {
  std::string text = HALVO_TRY((encode<T, K>(value)));
  return parse(text);
}

}  // namespace halvo::json
