/*
 * Builds a type's identity at compile time by cutting its name out of the compiler's printed
 * function signature and hashing that text twice, so ids follow the printed name and need no
 * registration.
 */
#pragma once
// The 128-bit identity and full name of a concrete type, stable for the process lifetime.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace glaze {

struct TypeId {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const TypeId&, const TypeId&) = default;
  friend auto operator<=>(const TypeId&, const TypeId&) = default;
};

namespace detail {

template <typename T>
constexpr std::string_view pretty_function() {
  return __PRETTY_FUNCTION__;
}

constexpr std::uint64_t fnv1a(std::string_view text, std::uint64_t basis) {
  std::uint64_t hash = basis;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace detail

// The type's full name, for example "glaze::app::SystemWindowTabController".
template <typename T>
constexpr std::string_view type_name() {
  constexpr std::string_view text = detail::pretty_function<T>();
  constexpr std::string_view marker = "T = ";
  constexpr auto start = text.find(marker) + marker.size();
  // GCC prints `[with T = int; ...]` and Clang `[T = int]`; stopping at the first `;` or `]` after
  // the marker yields `int` from both.
  constexpr auto end = text.find_first_of(";]", start);
  return text.substr(start, end - start);
}

template <typename T>
constexpr TypeId type_id() {
  constexpr std::string_view name = type_name<T>();
  // The second basis is the first with its 32-bit halves swapped, so the two passes over one name
  // give different words.
  return TypeId{detail::fnv1a(name, 0xcbf29ce484222325ULL), detail::fnv1a(name, 0x84222325cbf29ce4ULL)};
}

}  // namespace glaze

template <>
struct std::hash<glaze::TypeId> {
  std::size_t operator()(const glaze::TypeId& id) const noexcept { return id.high ^ (id.low * 31); }
};
