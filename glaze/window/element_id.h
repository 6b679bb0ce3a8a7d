#pragma once
// The identity an element gives itself (`ElementId`) and the path of ids from the window root
// down to an element (`GlobalElementId`), under which element state is kept between frames.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "glaze/app/entity.h"
#include "glaze/platform/type_id.h"
#include "glaze/window/shared_string.h"

namespace glaze {

struct ElementId;

namespace element_id {
struct View {
  EntityId entity;
  friend bool operator==(const View&, const View&) = default;
};
struct Integer {
  std::uint64_t value;
  friend bool operator==(const Integer&, const Integer&) = default;
};
struct Name {
  SharedString name;
  friend bool operator==(const Name&, const Name&) = default;
};
struct Uuid {
  std::uint64_t high, low;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};
struct Pair32 {
  std::uint32_t first, second;
  friend bool operator==(const Pair32&, const Pair32&) = default;
};
struct NamedInteger {
  SharedString name;
  std::uint64_t value;
  friend bool operator==(const NamedInteger&, const NamedInteger&) = default;
};
struct Path {
  std::shared_ptr<const std::filesystem::path> path;
  friend bool operator==(const Path& a, const Path& b) {
    return a.path == b.path || (a.path && b.path && *a.path == *b.path);
  }
};
struct CodeLocation {
  const char* file;
  std::uint32_t line, column;
  friend bool operator==(const CodeLocation& a, const CodeLocation& b) {
    return a.line == b.line && a.column == b.column && std::string_view(a.file) == std::string_view(b.file);
  }
};
struct Child {
  std::shared_ptr<const ElementId> parent;
  SharedString name;
  friend bool operator==(const Child& a, const Child& b);
};
// Defined once ElementId is complete (a child compares its parent's id).
bool operator==(const Child& a, const Child& b);
}  // namespace element_id

struct ElementId {
  std::variant<element_id::View, element_id::Integer, element_id::Name, element_id::Uuid, element_id::Pair32,
               element_id::NamedInteger, element_id::Path, element_id::CodeLocation, element_id::Child>
      value;

  static ElementId view(EntityId id) { return {element_id::View{id}}; }
  static ElementId integer(std::uint64_t v) { return {element_id::Integer{v}}; }
  static ElementId name(SharedString n) { return {element_id::Name{std::move(n)}}; }
  friend bool operator==(const ElementId&, const ElementId&) = default;
  std::size_t hash() const;
};

inline bool element_id::operator==(const Child& a, const Child& b) {
  return a.name == b.name && (a.parent == b.parent || (a.parent && b.parent && *a.parent == *b.parent));
}

// The ids from the window root down; most paths are short.
struct GlobalElementId {
  std::vector<ElementId> ids;
  // The path's hash once known (0: not yet). Element state looks one id up several times a
  // frame, and the window hands its ids out with the hash it already folded while descending.
  mutable std::size_t known_hash = 0;

  static constexpr std::size_t kEmptyPathHash = 0x9e3779b97f4a7c15ULL;
  // The hash of a path one id longer than the path whose fold is `path`.
  static std::size_t fold(std::size_t path, const ElementId& id) { return (path ^ id.hash()) * 0x100000001b3ULL; }
  // A folded path's hash as `hash` gives it (never 0, which means unknown).
  static std::size_t settled(std::size_t folded) { return folded ? folded : 1; }

  friend bool operator==(const GlobalElementId& a, const GlobalElementId& b) {
    if (a.known_hash && b.known_hash && a.known_hash != b.known_hash) return false;
    return a.ids == b.ids;
  }
  std::size_t hash() const {
    if (!known_hash) {
      std::size_t h = kEmptyPathHash;
      for (const auto& id : ids) h = fold(h, id);
      known_hash = settled(h);
    }
    return known_hash;
  }
};

}  // namespace glaze

template <>
struct std::hash<glaze::GlobalElementId> {
  std::size_t operator()(const glaze::GlobalElementId& id) const noexcept { return id.hash(); }
};
