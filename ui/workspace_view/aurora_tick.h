#pragma once
// The music panel's periodic tick while it is shown: the provider refresh, the audio meter
// poll, the aurora backdrop's parameters and render decisions, and the playback position
// redraw, each on its own throttle. The tick decides; the panel carries the decisions out.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/platform/dispatcher.h"

namespace halvo::workspace_view {

inline constexpr glaze::Duration kMusicRefreshEvery = std::chrono::seconds(2);
inline constexpr glaze::Duration kMeterPollEvery = std::chrono::milliseconds(33);
inline constexpr glaze::Duration kAuroraRenderEvery = std::chrono::nanoseconds(166666667);
inline constexpr glaze::Duration kPositionRedrawEvery = std::chrono::milliseconds(167);
inline constexpr glaze::Duration kPositionRedrawReducedMotion = std::chrono::seconds(1);
inline constexpr double kAuroraBackingPixels = 2048;
inline constexpr float kAuroraPhaseRate = 0.18f;
inline constexpr float kAuroraMaxStepSeconds = 0.2f;

struct AuroraParameters {
  std::array<std::string, 3> palette;
  std::uint32_t seed = 0;
  float start_phase = 0;
  float speed = 1;
  std::uint32_t backing_width = 1;
  std::uint32_t backing_height = 1;
  friend bool operator==(const AuroraParameters&, const AuroraParameters&) = default;
};

// The track link when there is one, else "{title}|{artist}|{album}".
std::string aurora_track_key(const std::optional<std::string>& link, const std::optional<std::string>& title,
                             const std::optional<std::string>& artist, const std::optional<std::string>& album);
// 32-bit FNV-1a over the key's characters and "||" (a character past U+FFFF counts as its
// UTF-16 high surrogate alone).
std::uint32_t aurora_seed(std::string_view key);
// About 2048 pixels for a large area, an area's own size below that; 1 by 1 without an area.
std::pair<std::uint32_t, std::uint32_t> aurora_backing_size(double width, double height);
AuroraParameters derive_aurora(std::string_view track_key, const std::optional<std::vector<std::string>>& palette,
                               double area_width, double area_height);
// "#rrggbb" as red, green and blue from 0 to 1; anything else is 0x303030.
std::array<float, 3> aurora_colour(std::string_view text);

// What the panel shows and keeps that the tick reads.
struct MusicTickInputs {
  bool visible = false, closing = false, expanded = false, standalone = false, reduced_motion = false;
  bool adapters_loaded = false, spotify = false, busy = false, refresh_pending = false;
  bool search_view = false, search_open = false, sidebar_open = false, tray_open = false;
  std::uint8_t last_side_area = 0;  // 2 the tray, 3 the library sidebar
  bool aurora_backdrop = false;
  bool aurora_moving = false;
  bool playing = false;  // a snapshot exists and plays
  std::string track_key;
  std::optional<std::vector<std::string>> palette;
  double area_width = 0, area_height = 0;
};

// The panel's tick state: the throttles and the aurora.
struct MusicTickState {
  std::optional<glaze::Instant> refresh_at, meter_at, progress_at, render_at;
  bool aurora_dirty = false;
  std::optional<AuroraParameters> aurora;
  std::uint64_t generation = 0;
  float phase = 0;
  bool has_frame = false;
  bool render_pending = false;  // cleared by the panel when a render result arrives
};

struct AuroraRenderRequest {
  std::uint64_t generation = 0;
  std::uint32_t width = 1, height = 1;
  float phase = 0;
  std::array<float, 9> colours{};
};

struct MusicTickPlan {
  bool refresh = false;       // dispatch the provider refresh request
  bool poll_meter = false;    // take the meter's latest reading; redraw when it changed
  std::optional<AuroraRenderRequest> render;
  bool redraw_position = false;
};

// One call of the tick at `now`.
MusicTickPlan music_tick(const MusicTickInputs& in, MusicTickState& state, glaze::Instant now);

}  // namespace halvo::workspace_view
