/*
 * Formats lengths as text such as 2.5px, 1.5rem, 50% or auto.
 */
#include "glaze/window/length.h"

#include <fmt/format.h>

namespace glaze {

std::string to_string(const AbsoluteLength& l) {
  return fmt::format("{}{}", l.value, l.unit == AbsoluteLength::Unit::Rems ? "rem" : "px");
}

std::string to_string(const DefiniteLength& l) {
  // The cast drops the fractional part: 0.125 gives 12.5, printed as 12%.
  if (l.kind == DefiniteLength::Kind::Fraction) return fmt::format("{}%", static_cast<int>(l.fraction * 100));
  return to_string(l.absolute);
}

std::string to_string(const Length& l) { return l.is_auto ? "auto" : to_string(l.definite); }

}  // namespace glaze
