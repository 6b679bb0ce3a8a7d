#pragma once
// Small helpers the catalogue query sources share: column values and path pieces.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/utf8.h"
#include "platform/catalogue/exclusion.h"
#include "platform/catalogue/sqlite.h"

namespace halvo::catalogue::detail {

inline std::string value_text(const SqlValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<Blob>(&v)) return b->bytes;
  return {};
}
inline std::int64_t value_int(const SqlValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return 0;
}

using catalogue::path_components;

// The last component as UTF-8 text; empty for "/", a path ending in ".." or one that is not UTF-8.
inline std::string last_component_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == "." || name == "/" || !is_valid_utf8(name)) return {};
  return std::string(name);
}

}  // namespace halvo::catalogue::detail
