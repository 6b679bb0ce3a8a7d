#pragma once
// JSON kinds that the retained records need beyond the shared ones: numbers that refuse to be
// written when not finite, panel mode keys (as map keys and as an optional value), value sets
// held as bytes, sorted string sets, and records held in memory in another shape than their
// JSON form.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "domain/state/workspace_mode.h"
#include "foundation/json/record.h"

namespace halvo::retained {

// A non-finite number would be written as null and then refused by the next restore, losing the
// whole document; the save fails instead and the stored document stays.
inline constexpr std::string_view kNonFiniteNumberMessage =
    "The retained state holds a number that is not finite; the stored state was kept.";

template <class T, class Plain>
struct Finite {
  static bool read(json::Reader& r, T& out) { return Plain::read(r, out); }
  static void write(json::Writer& w, const T& value) {
    if (!std::isfinite(value)) w.fail(std::string(kNonFiniteNumberMessage));
    Plain::write(w, value);
  }
};
using FiniteF32 = Finite<float, json::F32>;
using FiniteF64 = Finite<double, json::F64>;

inline constexpr std::string_view kInvalidPathBytes = "invalid file name bytes";

namespace detail {
bool read_mode_key(json::Reader& r, std::string_view key, std::uint8_t& out);
}  // namespace detail

// A mode given by its key text: an unknown key is an unknown variant listing the fourteen.
struct ModeKey {
  static bool read(json::Reader& r, std::optional<WorkspaceMode>& out);
  static void write(json::Writer& w, const std::optional<WorkspaceMode>& value);
};

// A map keyed by mode id, written in mode order; a repeated key keeps the later value.
template <class K>
struct ModeMap {
  template <class V>
  static bool read(json::Reader& r, std::map<std::uint8_t, V>& out) {
    if (r.peek() != '{') return r.invalid_type("a map");
    if (!r.begin_object()) return false;
    out.clear();
    std::string_view key;
    bool done = false;
    while (r.next_key(key, done) && !done) {
      std::uint8_t id = 0;
      if (!detail::read_mode_key(r, key, id) || !r.colon()) return false;
      V value{};
      if (!K::read(r, value)) return false;
      out.insert_or_assign(id, std::move(value));
    }
    return !r.failed();
  }
  template <class V>
  static void write(json::Writer& w, const std::map<std::uint8_t, V>& values) {
    w.begin_object();
    for (const auto& [id, value] : values) {
      auto mode = WorkspaceMode::from_id(id);
      if (!mode) {
        w.fail("The retained state names a panel mode that does not exist.");
        continue;
      }
      w.key(mode->key());
      K::write(w, value);
    }
    w.end_object();
  }
};

// A value set held as its ordinal byte (the domain keeps chrome flags as 0 and 1).
template <class E>
struct ByteEnum {
  static bool read(json::Reader& r, std::uint8_t& out) {
    E value{};
    if (!json::table_of<E>.read(r, value)) return false;
    out = static_cast<std::uint8_t>(value);
    return true;
  }
  static void write(json::Writer& w, std::uint8_t value) { json::table_of<E>.write(w, static_cast<E>(value)); }
};

// A set of texts: a JSON array, written in ascending byte order without repeats.
struct TextSet {
  static bool read(json::Reader& r, std::set<std::string>& out) {
    std::vector<std::string> items;
    if (!json::List<json::Text>::read(r, items)) return false;
    out = std::set<std::string>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return true;
  }
  static void write(json::Writer& w, const std::set<std::string>& values) {
    w.begin_array();
    for (const auto& value : values) w.string(value);
    w.end_array();
  }
};

// File names are bytes while JSON text is UTF-8. A name that is UTF-8 is written as itself, as
// older records hold it; any other is written as a NUL, which no file name can contain,
// followed by its bytes in hexadecimal, so a Latin-1 folder name neither stops a save nor
// comes back altered.
std::string path_to_wire(std::string_view bytes);
// False when `text` holds the hexadecimal form with a digit missing or wrong.
bool path_from_wire(std::string_view text, std::string& out);

struct PathText {
  static bool read(json::Reader& r, std::string& out);
  static void write(json::Writer& w, const std::string& value) { w.string(path_to_wire(value)); }
  static bool read(json::Reader& r, std::filesystem::path& out);
  static void write(json::Writer& w, const std::filesystem::path& value) { w.string(path_to_wire(value.native())); }
};

// A map keyed by file name, the keys in the form of `PathText`.
template <class K>
struct PathKeyMap {
  template <class V>
  static bool read(json::Reader& r, std::map<std::string, V>& out) {
    std::map<std::string, V> wire;
    if (!json::Map<K>::read(r, wire)) return false;
    out.clear();
    for (auto& [key, value] : wire) {
      std::string name;
      if (!path_from_wire(key, name)) return r.fail(std::string(kInvalidPathBytes));
      out.insert_or_assign(std::move(name), std::move(value));
    }
    return true;
  }
  template <class V>
  static void write(json::Writer& w, const std::map<std::string, V>& values) {
    std::map<std::string, V> wire;
    for (const auto& [name, value] : values) wire.emplace(path_to_wire(name), value);
    json::Map<K>::write(w, wire);
  }
};

// A record held in memory as `Domain` whose JSON form is the table of `Wire`.
template <class Domain, class Wire, Domain (*ToDomain)(Wire&&), Wire (*ToWire)(const Domain&)>
struct Converted {
  bool read(json::Reader& r, Domain& out) const {
    Wire wire{};
    if (!json::table_of<Wire>.read(r, wire)) return false;
    out = ToDomain(std::move(wire));
    return true;
  }
  void write(json::Writer& w, const Domain& value) const { json::table_of<Wire>.write(w, ToWire(value)); }
};

}  // namespace halvo::retained
