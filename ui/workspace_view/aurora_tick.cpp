/*
 * Decides what the music panel does on each tick and derives the look of its aurora backdrop. A
 * track key is hashed to a seed, which fixes the start phase and speed, while the palette and the
 * area give the colours and the render size. `music_tick` compares these parameters with the ones
 * it kept, advances the phase and returns a plan; its throttle times and the aurora live in the
 * caller's state between calls.
 */
#include "ui/workspace_view/aurora_tick.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>
#include <utf8proc.h>

namespace halvo::workspace_view {

std::string aurora_track_key(const std::optional<std::string>& link, const std::optional<std::string>& title,
                             const std::optional<std::string>& artist, const std::optional<std::string>& album) {
  if (link) return *link;
  // Missing parts stay as empty places: title "A" and album "B" without an artist give "A||B".
  return fmt::format("{}|{}|{}", title.value_or(""), artist.value_or(""), album.value_or(""));
}

std::uint32_t aurora_seed(std::string_view key) {
  std::uint32_t hash = 0x811C9DC5u;
  auto mix = [&hash](std::uint32_t unit) {
    hash ^= unit;
    hash *= 0x01000193u;
  };
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(key.data());
  auto left = static_cast<utf8proc_ssize_t>(key.size());
  while (left > 0) {
    utf8proc_int32_t code = 0;
    auto used = utf8proc_iterate(at, left, &code);
    if (used <= 0) {  // not UTF-8: the byte stands for itself
      code = *at;
      used = 1;
    }
    const auto point = static_cast<std::uint32_t>(code);
    // Units are mixed in whole, not byte by byte. U+1F600 gives 0xF600 / 1024 = 0x3D, so 0xD83D is
    // mixed in, and its neighbours in the same block of 1024 hash alike.
    mix(point < 0x10000 ? point : (point - 0x10000) / 1024 + 0xD800);
    at += used;
    left -= used;
  }
  mix('|');
  mix('|');
  return hash;
}

std::pair<std::uint32_t, std::uint32_t> aurora_backing_size(double w, double h) {
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return {1, 1};
  // One scale for both sides keeps the proportions: 1920 by 1080 scales by about 0.0314 to 60 by
  // 33, while 40 by 20 stays as it is. The lower clamp keeps a very thin area at least one pixel
  // wide.
  const double scale = std::min(std::sqrt(kAuroraBackingPixels / (w * h)), 1.0);
  auto side = [scale](double v) {
    return static_cast<std::uint32_t>(std::clamp(std::floor(v * scale), 1.0, 4294967295.0));
  };
  return {side(w), side(h)};
}

AuroraParameters derive_aurora(std::string_view track_key, const std::optional<std::vector<std::string>>& palette,
                               double area_width, double area_height) {
  AuroraParameters p;
  p.seed = aurora_seed(track_key);
  // The phase runs from 0 to 99.99 and the speed from 0.92 to 1.08. Seed 12345 gives phase 23.45
  // and, with remainder 1138, speed 1.0338.
  p.start_phase = static_cast<float>(p.seed % 10000) / 100.0f;
  p.speed = static_cast<float>(p.seed % 1601) / 10000.0f - 0.08f + 1.0f;
  p.palette = {"#303030", "#505050", "#101010"};
  // A shorter palette leaves the greys in the remaining places; entries past the third are
  // ignored.
  if (palette)
    for (std::size_t n = 0; n < 3 && n < palette->size(); ++n) p.palette[n] = (*palette)[n];
  std::tie(p.backing_width, p.backing_height) = aurora_backing_size(area_width, area_height);
  return p;
}

std::array<float, 3> aurora_colour(std::string_view text) {
  std::uint32_t value = 0x303030;
  const bool hex = text.size() == 7 && text[0] == '#' &&
                   std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  // `std::stoul` throws on text without digits, so it runs only after all six have been checked.
  if (hex) value = static_cast<std::uint32_t>(std::stoul(std::string(text.substr(1)), nullptr, 16));
  return {static_cast<float>((value >> 16) & 0xFF) / 255.0f, static_cast<float>((value >> 8) & 0xFF) / 255.0f,
          static_cast<float>(value & 0xFF) / 255.0f};
}

namespace {

bool due(const std::optional<glaze::Instant>& last, glaze::Instant now, glaze::Duration every) {
  return !last || now - *last >= every;
}

}  // namespace

MusicTickPlan music_tick(const MusicTickInputs& in, MusicTickState& s, glaze::Instant now) {
  MusicTickPlan plan;
  if (!in.visible || in.closing) return plan;
  // The time is stamped only when a refresh goes out, so one held back by `busy` goes out on the
  // first tick after that clears, if it is due.
  if (in.adapters_loaded && due(s.refresh_at, now, kMusicRefreshEvery) && in.spotify && !in.busy && !in.refresh_pending) {
    s.refresh_at = now;
    plan.refresh = true;
  }
  if (!in.expanded) return plan;
  if (due(s.meter_at, now, kMeterPollEvery)) {
    s.meter_at = now;
    plan.poll_meter = true;
  }
  if (in.aurora_backdrop) {
    bool changed = false;
    // New track, palette or area inputs are looked at only when the dirty flag is set or no aurora
    // exists yet. If they derive the same parameters, the phase and generation carry on
    // undisturbed.
    if (s.aurora_dirty || !s.aurora) {
      s.aurora_dirty = false;
      auto next = derive_aurora(in.track_key, in.palette, in.area_width, in.area_height);
      if (!s.aurora || !(*s.aurora == next)) {
        ++s.generation;
        s.phase = next.start_phase;
        s.has_frame = false;
        s.aurora = std::move(next);
        changed = true;
      }
    }
    const bool moving = in.aurora_moving;
    // A change skips the throttle but not a pending render. If one is pending, the cleared
    // `has_frame` keeps a render wanted on later ticks, even for a still backdrop.
    const bool start = !s.render_pending &&
                       (changed || ((moving || !s.has_frame) && due(s.render_at, now, kAuroraRenderEvery)));
    if (start) {
      if (!changed && moving) {
        // The step is capped so that the pattern does not jump after a pause: at speed 1, five
        // seconds away move the phase by 0.2 * 0.18 = 0.036, not 0.9.
        const float seconds = s.render_at ? std::chrono::duration<float>(now - *s.render_at).count() : 0.0f;
        s.phase += s.aurora->speed * std::min(seconds, kAuroraMaxStepSeconds) * kAuroraPhaseRate;
      }
      s.render_at = now;
      s.render_pending = true;
      AuroraRenderRequest r;
      r.generation = s.generation;
      r.width = s.aurora->backing_width;
      r.height = s.aurora->backing_height;
      r.phase = s.phase;
      for (std::size_t n = 0; n < 3; ++n) {
        const auto rgb = aurora_colour(s.aurora->palette[n]);
        std::copy(rgb.begin(), rgb.end(), r.colours.begin() + static_cast<std::ptrdiff_t>(3 * n));
      }
      plan.render = r;
    }
  }
  // An open tray or sidebar covers the position only if it was the last side area used, and that
  // counts only in the standalone panel; the search view suppresses the redraw everywhere.
  const bool covered = (in.tray_open && in.last_side_area == 2) || (in.sidebar_open && in.last_side_area == 3);
  const bool skip = in.search_view || (in.standalone && (in.search_open || covered));
  if (!skip && in.playing &&
      due(s.progress_at, now, in.reduced_motion ? kPositionRedrawReducedMotion : kPositionRedrawEvery)) {
    s.progress_at = now;
    plan.redraw_position = true;
  }
  return plan;
}

}  // namespace halvo::workspace_view
