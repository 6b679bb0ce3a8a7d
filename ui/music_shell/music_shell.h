#pragma once
// The frame of the standalone Music window: a rounded shell with a header band along its top
// and a raised body below it. The Music panel draws its standalone layout in it, and the Music
// window frames its "Connect Spotify" view with it.

#include <cstdint>

#include "glaze/elements/div.h"

namespace halvo::ui::music_shell {

struct Box {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

inline constexpr float kShellInset = 8;
inline constexpr float kHeaderHeight = 40;

struct StandaloneFrame {
  Box header, body;
};
// The area inset by 8 on every side (at most half of each extent), the header 40 high along
// its top (less when the area is lower), the body the rest below it.
StandaloneFrame standalone_frame(float width, float height);

// The shell of `width` × `height` with `header` in the header band and `body` in the body.
glaze::AnyElement core_shell(float width, float height, bool dark, std::uint8_t palette, glaze::AnyElement header,
                             glaze::AnyElement body);

}  // namespace halvo::ui::music_shell
