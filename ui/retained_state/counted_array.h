#pragma once
// The array form of a retained record, read as its table reads it except that a short array
// names the count of elements it holds (not the position of the first missing member without
// a default). With `kAllInArray` every member must be in the array; the object form keeps its
// defaults either way.
//
//   template <> struct json::TableKind<MusicState> : retained::CountedArrayKind<MusicState, true> {};

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "foundation/json/record.h"

namespace halvo::retained {

template <class T, bool kAllInArray>
struct CountedArrayKind {
  static constexpr const auto& kTable = json::table_of<T>;
  static constexpr std::size_t kSize = std::tuple_size_v<std::remove_cvref_t<decltype(kTable.fields)>>;

  static bool read(json::Reader& r, T& out) {
    if (r.peek() != '[') return kTable.read(r, out);
    if (!r.begin_array()) return false;
    std::size_t present = 0;
    bool ended = false;
    bool ok = true;
    std::apply([&](const auto&... field) { ((ok = ok && element(r, out, field, present, ended)), ...); }, kTable.fields);
    if (!ok) return false;
    return ended || r.end_fixed_array(kSize);
  }
  static void write(json::Writer& w, const T& value) { kTable.write(w, value); }

 private:
  template <class Fd>
  static bool element(json::Reader& r, T& out, const Fd& field, std::size_t& present, bool& ended) {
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
    return r.fail(json::detail::record_length(present, kTable.name, kSize));
  }
};

}  // namespace halvo::retained
