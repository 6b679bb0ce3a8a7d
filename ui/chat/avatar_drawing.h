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

// The SVG text of the avatar of `seed`.
inline std::string avatar_svg(std::string_view seed) { return avatar::avatar_svg(seed); }
// The avatar rendered to an image; fails when the seed is over its bound or rendering fails.
Result<AvatarImage> draw_avatar(std::string_view seed);

}  // namespace halvo::ui::chat
