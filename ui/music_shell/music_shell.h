#pragma once
// The frame of the standalone Music window: a rounded shell with a header band along its top
// and a raised body below it. The Music panel draws its standalone layout in it, and the Music
// window frames its "Connect Spotify" view with it.

#include <cstdint>

#include "glaze/elements/div.h"
#include "ui/source_shapes/source_contour_cache.h"

namespace halvo::ui::music_shell {

// The shell of `width` × `height` with `header` in the header band and `body` in the body,
// laid out as the frame of a window with a header bar (frame::with_header). The shell lies on a
// rounded outline built through `outline`, which the caller keeps from frame to frame; without
// one it is a plain rounded box.
glaze::AnyElement core_shell(float width, float height, bool dark, std::uint8_t palette, glaze::AnyElement header,
                             glaze::AnyElement body, shapes::SourceContourCacheHandle outline);

}  // namespace halvo::ui::music_shell
