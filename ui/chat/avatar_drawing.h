#pragma once
// A persona's avatar drawn from its key: the platform's seeded creature (avatar_svg), rendered
// to an image. The same key always gives the same picture.
//
//   auto image = chat::draw_avatar("bexa");  // Result<AvatarImage>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/avatar/avatar.h"
#include "ui/chat/avatar_cache.h"

namespace halvo::ui::chat {

inline constexpr std::int32_t kAvatarPixels = 96;  // drawn at twice the 48 px the header shows
inline constexpr std::size_t kMaxAvatarKeyBytes = 1'024;

// The key in NFC, trimmed of white space and in lower case; the hash the picture's choices come
// from; a number in [0, 1) for the seed hash and a label; the SVG text of the avatar of `seed`.
inline std::string avatar_seed_key(std::string_view seed) { return avatar::seed_key(seed); }
inline std::uint32_t avatar_unit_hash(std::uint32_t h, std::string_view bytes) { return avatar::avatar_hash(h, bytes); }
inline double avatar_unit(std::uint32_t seed_hash, std::string_view label) { return avatar::avatar_unit(seed_hash, label); }
inline std::string avatar_svg(std::string_view seed) { return avatar::avatar_svg(seed); }
// The avatar rendered to an image; fails when the seed is over its bound or rendering fails.
Result<AvatarImage> draw_avatar(std::string_view seed);

}  // namespace halvo::ui::chat
