/*
 * Hashes an element id by scattering the number of the variant's alternative with a multiplier and
 * combining it, by exclusive or, with a hash of that alternative's own fields. A child id mixes in
 * its parent's hash, so the call recurses up the chain until it reaches an id that has no parent.
 */
#include "glaze/window/element_id.h"

#include <functional>

namespace glaze {

std::size_t ElementId::hash() const {
  // Keeps equal payloads of different kinds apart: an Integer 5 and a Uuid with high 5 and low 0
  // both hash the number 5, but their indices 1 and 3 give different multiples.
  std::size_t kind = value.index() * 0x9e3779b97f4a7c15ULL;
  return kind ^ std::visit(
                    [](const auto& v) -> std::size_t {
                      using V = std::decay_t<decltype(v)>;
                      if constexpr (std::is_same_v<V, element_id::View>)
                        return std::hash<std::uint64_t>()((std::uint64_t(v.entity.version) << 32) | v.entity.index);
                      else if constexpr (std::is_same_v<V, element_id::Integer>)
                        return std::hash<std::uint64_t>()(v.value);
                      else if constexpr (std::is_same_v<V, element_id::Name>)
                        return std::hash<SharedString>()(v.name);
                      else if constexpr (std::is_same_v<V, element_id::Uuid>)
                        return std::hash<std::uint64_t>()(v.high ^ (v.low * 31));
                      else if constexpr (std::is_same_v<V, element_id::Pair32>)
                        return std::hash<std::uint64_t>()((std::uint64_t(v.first) << 32) | v.second);
                      else if constexpr (std::is_same_v<V, element_id::NamedInteger>)
                        return std::hash<SharedString>()(v.name) ^ std::hash<std::uint64_t>()(v.value);
                      else if constexpr (std::is_same_v<V, element_id::Path>)
                        return v.path ? std::hash<std::string>()(v.path->string()) : 0;
                      else if constexpr (std::is_same_v<V, element_id::CodeLocation>)
                        return std::hash<std::string_view>()(v.file) ^ (std::size_t(v.line) << 16) ^ v.column;
                      else
                        return std::hash<SharedString>()(v.name) ^ (v.parent ? v.parent->hash() * 31 : 0);
                    },
                    value);
}

}  // namespace glaze
