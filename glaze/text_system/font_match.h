#pragma once
// Face selection by width, style and weight as the CSS Fonts matching rules order them, and the
// framework's family aliases.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/window/style_types.h"

namespace glaze {

struct FaceProperties {
  float weight = 400;
  FontStyle style = FontStyle::Normal;
  float width = 1.0f;  // 1.0 is normal
};

// The index of the candidate the rules pick for `target`, or none when there are no candidates.
std::optional<std::size_t> match_face(const std::vector<FaceProperties>& candidates, const FaceProperties& target);

// ".SystemUIFont", ".KivSans" and "Kiv Plex Sans" name the sans family; ".KivMono" and
// "Kiv Plex Mono" the mono family; the generic families "serif", "sans-serif", "monospace",
// "cursive" and "fantasy" name DejaVu Serif, Open Sans, Noto Sans Mono, Comic Sans MS and Impact;
// other names stay as they are.
std::string resolve_family_alias(std::string_view family);

}  // namespace glaze
