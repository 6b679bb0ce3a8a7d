#pragma once
// The rows of the music track lists: the panel's own lists and the launcher's quick pick share
// one row callback, told apart by the launcher flag captured when the list is built.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "glaze/elements/div.h"

namespace halvo::workspace_view {

struct MusicTrack {
  std::string id;
  std::string title;
  std::string artist;
};

// What one row shows and does; the panel's row renderer draws it.
struct TrackRowValues {
  std::string command;     // "launcher.play:{list}:{track}" or "play:{list}:{track}"
  std::string element_id;  // "music.track.{track}"
  std::string label;       // "Play {title} by {artist}"
  std::string text;        // the title, a line break, the artist
  float row_height = 0;    // 52 in the launcher, 56 in the panel
  float bottom_padding = 4;
  float artwork_size = 0;  // 48 in the launcher, 52 in the panel
  float artwork_radius = 0;
  std::array<float, 3> metrics{-1.0f, 8.0f, 13.0f};
  bool selected = false;
  friend bool operator==(const TrackRowValues&, const TrackRowValues&) = default;
};
TrackRowValues track_row_values(const MusicTrack& track, std::uint64_t list, bool launcher, bool selected);

// The row callback of a track list: rows for [first, last) that exist, each a container of the
// row's height and padding around what `render_row` draws. `build_flag` holds `value` while
// the rows are built and its own value again afterwards.
using TrackRowRenderer = std::function<glaze::AnyElement(const TrackRowValues&, std::size_t index)>;
std::vector<glaze::AnyElement> music_track_rows(std::size_t first, std::size_t last, const std::vector<MusicTrack>& tracks,
                                                std::uint64_t list, bool launcher, std::optional<std::size_t> selected,
                                                std::uint8_t& build_flag, std::uint8_t value,
                                                const TrackRowRenderer& render_row);

}  // namespace halvo::workspace_view
