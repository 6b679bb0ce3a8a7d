#pragma once
// How tall the feedback strip stands when its notice wraps at a given width, so the compact
// window can grow to show a long notice whole instead of cutting its last lines off.

#include <string_view>

namespace glaze {
class TextSystem;
}

namespace halvo::workspace_view {

// The strip's height for `notice` wrapped within `width` (its padding included).
double feedback_strip_height(glaze::TextSystem& text_system, std::string_view notice, double width);

}  // namespace halvo::workspace_view
