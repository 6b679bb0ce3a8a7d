/*
 * Derives what a track row shows and does from the track and the launcher flag, then wraps each
 * rendered row in a container of fixed height. The caller's build flag is changed for the duration
 * of the loop, so the renderer can read it.
 */
#include "ui/workspace_view/music_rows.h"

#include <fmt/format.h>

#include "ui/theme/theme.h"

namespace halvo::workspace_view {

TrackRowValues track_row_values(const MusicTrack& track, std::uint64_t list, bool launcher, bool selected) {
  TrackRowValues v;
  v.command = fmt::format("{}:{}:{}", launcher ? "launcher.play" : "play", list, track.id);
  v.element_id = "music.track." + track.id;
  v.label = fmt::format("Play {} by {}", track.title, track.artist);
  v.text = track.title + "\n" + track.artist;
  // Each height is the artwork plus the default bottom padding of 4: 48 + 4 = 52 in the launcher,
  // 52 + 4 = 56 in the panel. Change them together.
  v.row_height = launcher ? 52 : 56;
  v.artwork_size = launcher ? 48 : 52;
  v.artwork_radius = theme::shape_pick(8, 2);
  v.selected = selected;
  return v;
}

std::vector<glaze::AnyElement> music_track_rows(std::size_t first, std::size_t last, const std::vector<MusicTrack>& tracks,
                                                std::uint64_t list, bool launcher, std::optional<std::size_t> selected,
                                                std::uint8_t& build_flag, std::uint8_t value,
                                                const TrackRowRenderer& render_row) {
  std::vector<glaze::AnyElement> rows;
  const std::uint8_t saved = build_flag;
  build_flag = value;
  for (std::size_t n = first; n < last && n < tracks.size(); ++n) {
    // An empty selected equals no index, so no row is marked then.
    const auto values = track_row_values(tracks[n], list, launcher, selected == n);
    auto row = glaze::div().h(glaze::Length::px(values.row_height));
    row.base_style().padding.bottom = glaze::DefiniteLength::px(values.bottom_padding);
    if (render_row) (void)std::move(row).child(render_row(values, n));
    rows.push_back(glaze::into_any_element(std::move(row)));
  }
  build_flag = saved;
  return rows;
}

}  // namespace halvo::workspace_view
