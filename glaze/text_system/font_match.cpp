#include "glaze/text_system/font_match.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "glaze/text_system/linux_text_system.h"

namespace glaze {

namespace {

// Keeps the candidates whose value `value_of` equals the preferred one; `rank` orders values
// (lower is better).
template <typename Value, typename Rank>
void keep_best(std::vector<std::size_t>& indices, Value value_of, Rank rank) {
  auto best = std::numeric_limits<double>::infinity();
  for (std::size_t i : indices) best = std::min(best, rank(value_of(i)));
  std::erase_if(indices, [&](std::size_t i) { return rank(value_of(i)) != best; });
}

// Preference rank of a width: the wanted one; then for normal or narrower requests narrower
// widths nearest first and then wider ones; for wider requests the other way round.
double width_rank(float wanted, float width) {
  if (width == wanted) return 0;
  double distance = std::abs(width - wanted);
  bool narrower = width < wanted;
  bool preferred_side = wanted <= 1.0f ? narrower : !narrower;
  return preferred_side ? 1 + distance : 1000 + distance;
}

double style_rank(FontStyle wanted, FontStyle style) {
  static constexpr FontStyle kItalicOrder[] = {FontStyle::Italic, FontStyle::Oblique, FontStyle::Normal};
  static constexpr FontStyle kObliqueOrder[] = {FontStyle::Oblique, FontStyle::Italic, FontStyle::Normal};
  static constexpr FontStyle kNormalOrder[] = {FontStyle::Normal, FontStyle::Oblique, FontStyle::Italic};
  const FontStyle* order = wanted == FontStyle::Italic ? kItalicOrder
                           : wanted == FontStyle::Oblique ? kObliqueOrder
                                                          : kNormalOrder;
  for (int i = 0; i < 3; ++i)
    if (order[i] == style) return i;
  return 3;
}

// Weights between 400 and 500 look upwards to 500 first, then down, then above 500; lighter
// requests look down first, bolder ones up first.
double weight_rank(float wanted, float weight) {
  if (weight == wanted) return 0;
  double distance = std::abs(weight - wanted);
  if (wanted >= 400 && wanted <= 500) {
    if (weight > wanted && weight <= 500) return 1 + distance;
    if (weight < wanted) return 1000 + distance;
    return 2000 + distance;
  }
  if (wanted < 400) return weight < wanted ? 1 + distance : 1000 + distance;
  return weight > wanted ? 1 + distance : 1000 + distance;
}

}  // namespace

std::optional<std::size_t> match_face(const std::vector<FaceProperties>& candidates, const FaceProperties& target) {
  if (candidates.empty()) return std::nullopt;
  std::vector<std::size_t> indices(candidates.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  keep_best(indices, [&](std::size_t i) { return candidates[i].width; },
            [&](float w) { return width_rank(target.width, w); });
  keep_best(indices, [&](std::size_t i) { return candidates[i].style; },
            [&](FontStyle s) { return style_rank(target.style, s); });
  keep_best(indices, [&](std::size_t i) { return candidates[i].weight; },
            [&](float w) { return weight_rank(target.weight, w); });
  return indices.front();
}

std::string resolve_family_alias(std::string_view family) {
  if (family == ".SystemUIFont" || family == ".KivSans" || family == "Kiv Plex Sans") return kSansFamily;
  if (family == ".KivMono" || family == "Kiv Plex Mono") return kMonoFamily;
  // The generic families of the font database.
  if (family == "serif") return "DejaVu Serif";
  if (family == "sans-serif") return "Open Sans";
  if (family == "monospace") return "Noto Sans Mono";
  if (family == "cursive") return "Comic Sans MS";
  if (family == "fantasy") return "Impact";
  return std::string(family);
}

}  // namespace glaze
