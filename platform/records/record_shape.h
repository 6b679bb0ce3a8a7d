#pragma once
// Retained records that say in their own fixed words why a stored value of the wrong shape is
// refused. The restore notice quotes the decoder's text, so each record states its texts in full
// beside its table, and the compiler holds them to the table: a member added or removed must
// change them knowingly.
//
//   return shaped<Draft>(record<Draft>("Draft", lenient, ...), "struct Draft", "struct Draft with 3 elements");
//   return shaped_tagged(tagged<LoadWire>("LoadState", ...), "internally tagged enum LoadState");
//
// A short array form names how many values it holds (not where the first one without a
// default sits). Its defaulted members may end it, unless the record is shaped with
// kAllInArray, whose array form holds every value; the object form keeps its defaults either way.

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "foundation/json/record.h"

namespace halvo::retained {

namespace shape_detail {

constexpr bool decimal_prefix(std::string_view& text, std::size_t n) {
  char digits[24]{};
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (i >= text.size() || text[i] != digits[count - 1 - i]) return false;
  }
  text.remove_prefix(count);
  return true;
}

constexpr bool eat(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// "struct {name}" and "struct {name} with {members} element(s)".
constexpr bool record_texts_fit(std::string_view type, std::string_view elements, std::string_view name,
                                std::size_t members) {
  std::string_view rest = type;
  if (!eat(rest, "struct ") || rest != name) return false;
  rest = elements;
  if (!eat(rest, type) || !eat(rest, " with ") || !decimal_prefix(rest, members)) return false;
  return rest == (members == 1 ? " element" : " elements");
}

// Not constexpr: reaching it while the tables are built stops the compilation here.
inline void refusal_text_does_not_fit_its_table() {}

}  // namespace shape_detail

template <class T, class Table, bool kAllInArray>
struct ShapedRecord {
  static constexpr std::size_t kSize = Table::kSize;

  Table table;
  std::string_view type_text;
  std::string_view elements_text;

  bool read(json::Reader& r, T& out) const {
    const int c = r.peek();
    if (c == '{') return r.begin_object() && table.read_members(r, out, {});
    if (c == '[') return r.begin_array() && read_elements(r, out);
    return r.invalid_type(type_text);
  }

  bool read_members(json::Reader& r, T& out, std::string_view skip_key) const {
    return table.read_members(r, out, skip_key);
  }

  // After the '[' (and, for a tagged variant, its tag element): the values in table order.
  bool read_elements(json::Reader& r, T& out) const {
    std::size_t present = 0;
    bool ended = false;
    bool ok = true;
    std::apply([&](const auto&... field) { ((ok = ok && element(r, out, field, present, ended)), ...); },
               table.fields);
    if (!ok) return false;
    return ended || r.end_fixed_array(kSize);
  }

  void write(json::Writer& w, const T& value) const { table.write(w, value); }
  void write_members(json::Writer& w, const T& value) const { table.write_members(w, value); }

 private:
  template <class Fd>
  bool element(json::Reader& r, T& out, const Fd& field, std::size_t& present, bool& ended) const {
    if (!ended) {
      bool done = false;
      if (!r.next_element(done)) return false;
      if (!done) {
        ++present;
        return Fd::Kind::read(r, out.*(field.member));
      }
      ended = true;  // the array closed: the later members take their defaults, if they may
    }
    if (!kAllInArray && field.rule == json::Rule::defaulted) return true;
    return r.fail(json::detail::invalid_length(present, elements_text));
  }
};

template <class T, bool kAllInArray = false, class Table>
consteval ShapedRecord<T, Table, kAllInArray> shaped(Table table, std::string_view type_text,
                                                     std::string_view elements_text) {
  if (!shape_detail::record_texts_fit(type_text, elements_text, table.name, Table::kSize))
    shape_detail::refusal_text_does_not_fit_its_table();
  return {table, type_text, elements_text};
}

template <class Table>
struct ShapedTagged {
  Table table;
  std::string_view type_text;

  template <class V>
  bool read(json::Reader& r, V& out) const {
    const int c = r.peek();
    if (c == '{' || c == '[') return table.read(r, out);
    return r.invalid_type(type_text);
  }
  template <class V>
  void write(json::Writer& w, const V& value) const {
    table.write(w, value);
  }
};

template <class Table>
consteval ShapedTagged<Table> shaped_tagged(Table table, std::string_view type_text) {
  std::string_view rest = type_text;
  if (!shape_detail::eat(rest, "internally tagged enum ") || rest != table.name)
    shape_detail::refusal_text_does_not_fit_its_table();
  return {table, type_text};
}

}  // namespace halvo::retained
