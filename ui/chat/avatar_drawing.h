#pragma once
// A persona's avatar drawn from its key: a disc in a colour chosen by a hash of the key, with two
// eyes, as an SVG rendered to an image. The same key always gives the same picture.
//
//   auto image = chat::draw_avatar("bexa");  // Result<AvatarImage>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "ui/chat/avatar_cache.h"

namespace halvo::ui::chat {

inline constexpr std::int32_t kAvatarPixels = 96;  // drawn at twice the 48 px the header shows
inline constexpr std::size_t kMaxAvatarKeyBytes = 1'024;

// The key trimmed of white space and in lower case; the hash the picture's choices come from.
std::string avatar_seed_key(std::string_view seed);
std::uint32_t avatar_unit_hash(std::uint32_t h, std::string_view bytes);
// A number in [0, 1) for the seed hash and a label.
double avatar_unit(std::uint32_t seed_hash, std::string_view label);
// The SVG text of the avatar of `seed`.
std::string avatar_svg(std::string_view seed);
// The avatar rendered to an image; fails when the seed is over its bound or rendering fails.
Result<AvatarImage> draw_avatar(std::string_view seed);

}  // namespace halvo::ui::chat
