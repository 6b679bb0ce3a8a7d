#pragma once
// A seed text as a small SVG creature: a coloured body of one of ten shapes, maybe ornaments,
// and two eyes. The picture is fully determined by the seed (byte-identical SVG for the same
// seed), and every choice is drawn from a keyed 32-bit hash of the seed under its own label, so
// changing one feature's rule leaves the others alone. Pure; no state.
//
//   std::string svg = avatar::avatar_svg("Bexa");

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::avatar {

// The seed normalised to NFC, trimmed of white space and in lower case.
std::string seed_key(std::string_view seed);
// avatar_hash(number of UTF-16 code units of the key ^ 0x6a09e667, key bytes).
std::uint32_t seed_hash(std::string_view seed);

std::uint32_t avatar_hash(std::uint32_t h, std::string_view bytes);
double avatar_unit(std::uint32_t seed_hash, std::string_view label);
double avatar_signed(std::uint32_t seed_hash, std::string_view label, double a);
std::int64_t avatar_int(std::uint32_t seed_hash, std::string_view label, std::int64_t lo, std::int64_t hi);

struct Oklch {
  double l = 0, c = 0, h = 0;
};
double contrast_ratio(const Oklch& a, const Oklch& b);
Oklch ensure_contrast(const Oklch& colour, const Oklch& reference, double target);
std::string hex_colour(const Oklch& colour);

struct Eye {
  double cx = 0, cy = 0, rx = 0, ry = 0, exponent = 0, rotation = 0;
};

// Everything the picture is drawn from.
struct AvatarModel {
  int shape = 0;
  double cx = 0, cy = 0, r = 0, ry = 0;
  double eye_box_x = 0, eye_box_y = 0, eye_y = 0;
  Oklch body, c1, eye_colour;
  // The eye layout before the fit scale: half-sizes and offsets the fit measure reads.
  double eye_w = 0, eye_h = 0, eye_offset = 0, gaze_x = 0, gaze_y = 0, eye_dy = 0, fit_scale = 1;
  Eye first, second;
};
// Kept for the tests, which check the drawing's choices without reading them back from the SVG.
AvatarModel avatar_model(std::string_view seed);

// Two decimals, halves up; zero as "0", otherwise the shortest form that reads back exactly.
std::string format_number(double value);

std::string avatar_svg(std::string_view seed);

}  // namespace halvo::avatar
