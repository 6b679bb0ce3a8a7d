#pragma once
// The music part of the workspace's compact bar. Its tray (the bar's tray button opens it) lists
// "Recently played", the player and the music settings, with a footer that says what plays; the
// window grows upward for it, so it stands above the bar. "Recently played" gives way to the
// quick pick, the recently played tracks below the bar, each row playing its track.
//
//   if (auto part = launcher_part(panel); part != LauncherPart::none) shown = render_launcher(panel, cx);

#include <optional>
#include <string>
#include <string_view>

#include "glaze/window/element.h"
#include "ui/music/music_panel.h"

namespace halvo::ui::music {

enum class LauncherPart : std::uint8_t { none, tray, quick_pick };
// The tray while it is open; else the quick pick while it waits for or shows recent tracks, or
// while the launcher searches; else nothing.
LauncherPart launcher_part(const MusicPanel& panel);
// The footer's text: the panel's notice as the user reads it, else the track that plays
// ("{title} · {artist}"), else the provider's name; the last launcher answer's time follows.
std::string launcher_footer_text(const MusicPanel& panel);
// The launcher's part as `launcher_part` names it ("music.launcher"); an empty box for none.
glaze::AnyElement render_launcher(MusicPanel& panel, Cx& cx);

inline constexpr std::string_view kNoMatchingTracks = "No matching tracks. Try another search.";

// Enter in the compact bar's composer with `text`, not blank. The provider menu's highlighted
// row runs while it is open; a list the launcher's search found for this text plays its
// selected track (`played`); a finished search for it that found nothing says so (`sentence`);
// any other text is searched for in the launcher's own session, the quick pick showing
// "Searching…" until the answer. `sentence` is a refusal or the line to show, as it reads.
struct LauncherSubmission {
  std::optional<std::string> sentence;
  bool played = false;
};
LauncherSubmission submit_launcher_query(MusicPanel& panel, std::string_view text, Cx& cx);

}  // namespace halvo::ui::music
