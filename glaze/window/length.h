/*
 * Nests three value types, each adding one case to the type it contains; the inner two resolve to
 * pixels once given the rem size and, for fractions, a reference length. Smaller kinds convert
 * implicitly into larger ones, and the static builders rely on that.
 */
#pragma once
// Lengths of styles: pixels and rems (`AbsoluteLength`), fractions of a reference length
// (`DefiniteLength`) and auto (`Length`).

#include <string>

#include "glaze/window/geometry.h"

namespace glaze {

struct AbsoluteLength {
  enum class Unit : unsigned char { Pixels, Rems } unit = Unit::Pixels;
  float value = 0;

  static AbsoluteLength px(float v) { return {Unit::Pixels, v}; }
  static AbsoluteLength rems(float v) { return {Unit::Rems, v}; }
  // At a rem size of 16, 1.5 rems give 24 pixels; a pixel value ignores the rem size.
  Pixels to_pixels(Pixels rem_size) const { return unit == Unit::Rems ? value * rem_size : value; }
  // Compares the unit as well as the value, so 0 pixels and 0 rems are unequal.
  friend bool operator==(const AbsoluteLength&, const AbsoluteLength&) = default;
};

struct DefiniteLength {
  enum class Kind : unsigned char { Absolute, Fraction } kind = Kind::Absolute;
  AbsoluteLength absolute;
  float fraction = 0;

  DefiniteLength() = default;
  DefiniteLength(AbsoluteLength a) : absolute(a) {}  // NOLINT: lengths convert upwards
  static DefiniteLength px(float v) { return AbsoluteLength::px(v); }
  static DefiniteLength rems(float v) { return AbsoluteLength::rems(v); }
  static DefiniteLength relative(float f) {
    DefiniteLength d;
    d.kind = Kind::Fraction;
    d.fraction = f;
    return d;
  }
  // A fraction of `reference`, or the absolute length.
  Pixels to_pixels(Pixels reference, Pixels rem_size) const {
    return kind == Kind::Fraction ? fraction * reference : absolute.to_pixels(rem_size);
  }
  friend bool operator==(const DefiniteLength&, const DefiniteLength&) = default;
};

struct Length {
  bool is_auto = false;
  DefiniteLength definite;

  Length() = default;
  Length(DefiniteLength d) : definite(d) {}  // NOLINT
  // Needed beside the constructor above, because C++ allows only one user-defined conversion in an
  // implicit conversion and going through DefiniteLength would take two.
  Length(AbsoluteLength a) : definite(a) {}  // NOLINT
  static Length auto_() {
    Length l;
    // `definite` stays at its default here, so two lengths made by `auto_` compare equal.
    l.is_auto = true;
    return l;
  }
  static Length px(float v) { return AbsoluteLength::px(v); }
  static Length rems(float v) { return AbsoluteLength::rems(v); }
  static Length relative(float f) { return DefiniteLength::relative(f); }
  static Length full() { return relative(1.0f); }
  friend bool operator==(const Length&, const Length&) = default;
};

std::string to_string(const AbsoluteLength& length);
std::string to_string(const DefiniteLength& length);
std::string to_string(const Length& length);

}  // namespace glaze
