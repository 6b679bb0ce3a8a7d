/*
 * Chooses, draws and drives the music part of the compact bar. The panel's fields are the shared
 * state: toggle_launcher_tray, close_tray and submit_launcher_query change them, launcher_part
 * derives from them which part is shown, and render_launcher draws that part. A submitted text
 * becomes either a command for route_music_command or a search, which goes out through
 * send_launcher_request or, before the adapters exist, waits as a deadline. The tray and the quick
 * pick are told apart by the times they were asked for.
 */
#include "ui/music/music_launcher.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/music/music_render.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/refine.h"

namespace halvo::ui::music {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

namespace {

constexpr float kRowHeight = 28;

// A line of the launcher in the theme's secondary text, published as a label.
glaze::AnyElement launcher_line(const MusicPanel& panel, std::string id, std::string text) {
  auto line = workspace_view::refine(glaze::div()
                                         .id(glaze::ElementId::name(glaze::SharedString(id)))
                                         .w(Length::full())
                                         .h(Length::px(kRowHeight))
                                         .flex_shrink(0)
                                         .flex_row()
                                         .items_center()
                                         .overflow_hidden()
                                         .text_size(AbsoluteLength::px(12))
                                         .text_color(theme::secondary_text(panel.dark, panel.palette)),
                                     [](glaze::StyleRefinement& s) { s.padding.left = s.padding.right = DefiniteLength::px(8); })
                  .child(glaze::text(glaze::SharedString(text)));
  // The element above took copies of id and text; here both are moved into the node, so the
  // published label has the same id and wording as the drawn line.
  return with_node(panel, glaze::into_any_element(std::move(line)), music_node(std::move(id), semantic::Role::Label, std::move(text)));
}

MusicControl launcher_row(std::string id, std::string action, std::string label, std::string glyph) {
  MusicControl row = wide_control(std::move(id), std::move(action), std::move(label));
  row.glyph = std::move(glyph);
  row.height = kRowHeight;
  return row;
}

}  // namespace

// With the tray asked for at 10 s and the quick pick at 12 s the quick pick wins although
// tray_open is still true. Equal times favour it too, and so does a quick pick time with no tray
// time.
LauncherPart launcher_part(const MusicPanel& panel) {
  // The tray stays open under a quick pick asked for from it: the later of the two is shown.
  const bool quick_pick_later = panel.launcher_quick_pick_at &&
                                (!panel.launcher_tray_at || *panel.launcher_quick_pick_at >= *panel.launcher_tray_at);
  if (panel.tray_open && !quick_pick_later) return LauncherPart::tray;
  // A query of blanks trims to nothing and does not count. If the quick pick was the later one but
  // neither test holds, the result is none even with tray_open set.
  if (panel.launcher_recent_pending || !trim_query(panel.launcher_session.query).empty()) return LauncherPart::quick_pick;
  return LauncherPart::none;
}

// Tries its sources in order for as long as the text is empty. A player that is not ok, or has no
// title, is passed over; a missing or empty artist leaves the title alone, without the separator.
std::string launcher_footer_text(const MusicPanel& panel) {
  std::string text = notice_text(panel);
  const auto& player = panel.panel_session.player;
  if (text.empty() && player && player->ok && player->title && !player->title->empty())
    text = player->artist && !player->artist->empty() ? fmt::format("{} · {}", *player->title, *player->artist) : *player->title;
  if (text.empty()) text = std::string(hm::provider_display_name(panel.launcher_session.provider));
  // Follows whichever text was chosen. duration_cast drops the fraction, so 12.9 ms reads as 12
  // ms.
  if (panel.launcher_latency)
    text += fmt::format(" · {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(*panel.launcher_latency).count());
  return text;
}

bool MusicPanel::close_tray(Cx& cx) {
  // Read before the flags are cleared: the answer tells toggle_launcher_tray whether something was
  // closed. The session's query stays, so launcher_part can still name the quick pick for a
  // search.
  const bool was = tray_open || launcher_recent_pending;
  tray_open = false;
  launcher_recent_pending = false;
  launcher_quick_pick_at.reset();
  launcher_selection.reset();
  if (was) cx.notify();
  return was;
}

void MusicPanel::toggle_launcher_tray(Cx& cx) {
  // close_tray runs before closing is tested, so during shutdown an open tray can be closed but
  // none opened. A pending recent list counts as open: the toggle then closes it and opens
  // nothing.
  if (close_tray(cx) || closing) return;
  provider_menu_open = false;
  tray_open = true;
  launcher_tray_at = now();
  cx.notify();
}

LauncherSubmission submit_launcher_query(MusicPanel& panel, std::string_view text, Cx& cx) {
  if (panel.closing) return {std::string(kClosing)};
  // While the menu is open the text is ignored. No selection counts as row 0, Spotify; any other
  // row means Apple Music.
  if (panel.provider_menu_open) {
    const bool first = panel.launcher_selection.value_or(0) == 0;
    return {panel.route_music_command(first ? "launcher.provider.spotify" : "launcher.provider.apple", nullptr, cx)};
  }
  const std::string query = trim_query(text);
  // The list shown answers this text only when the launcher's last search was for it.
  if (!panel.tray_open && trim_query(panel.launcher_session.query) == query) {
    const auto& rows = panel.launcher_rows();
    if (!rows.empty()) {
      // The selection may exceed the list: 7 with three rows becomes 2. rows is not empty here, so
      // size() - 1 cannot wrap.
      const std::size_t index = std::min(panel.launcher_selection.value_or(0), rows.size() - 1);
      auto refused = panel.route_music_command(fmt::format("launcher.play:{}:{}", panel.list_generation, rows[index].uri),
                                               nullptr, cx);
      // Braces evaluate left to right, and a moved-from optional stays engaged, so !refused still
      // tells whether the command was refused.
      return {std::move(refused), !refused};
    }
    // The same search still running is not sent twice.
    if (panel.is_searching()) return {};
    return {std::string(kNoMatchingTracks)};
  }
  // The quick pick stands for the search from now on: the tray and the recent list give way.
  panel.tray_open = false;
  panel.launcher_recent_pending = false;
  panel.launcher_selection.reset();
  panel.launcher_search_deadline.reset();
  // Cleared before sending, because a notice found after send_launcher_request is returned as this
  // query's refusal.
  panel.notice.reset();
  if (!panel.adapters) {
    // The services are still starting: the search is due at once and runs when they are up.
    hm::MusicState probe;
    // Validated against a throwaway state, so a rejected text leaves the session's query and rows
    // as they were.
    if (auto valid = hm::validate_query(probe, query); !valid) return {valid.error().message};
    panel.launcher_session.query = query;
    panel.launcher_session.search_rows.clear();
    // start_music_services arms the deadlines once it has stored the adapters, and this one is due
    // by then.
    panel.launcher_search_deadline = panel.now();
    cx.notify();
    return {};
  }
  panel.send_launcher_request({.kind = hm::MusicRequest::Kind::search, .text = query}, cx);
  cx.notify();
  if (panel.notice) return {panel.notice->text};
  return {};
}

glaze::AnyElement render_launcher(MusicPanel& panel, Cx& cx) {
  const LauncherPart part = launcher_part(panel);
  auto column = glaze::div().id(glaze::ElementId::name("music.launcher")).size_full().flex_col();
  // Returns before themed_controls is changed, so this path has nothing to restore.
  if (part == LauncherPart::none) return glaze::into_any_element(std::move(column));
  // The launcher lies on the window's own card, not on the player's dark ground: its controls
  // take the theme's colours.
  const bool themed = std::exchange(panel.themed_controls, true);
  column = workspace_view::refine(std::move(column), [](glaze::StyleRefinement& s) {
    s.padding.left = s.padding.right = DefiniteLength::px(12);
  });
  if (part == LauncherPart::tray) {
    (void)std::move(column)
        .child(control_element(panel, launcher_row("music.recent", "launcher.quick-pick", "Recently played", "↶"), cx))
        .child(control_element(panel, launcher_row("music.player", "launcher.open-player", "Open player", "▷"), cx))
        .child(control_element(panel, launcher_row("results.preferences", "launcher.settings", "Settings", ""), cx));
  } else {
    // With no rows, track_rows writes "Searching…" as its own status; this line is for a search
    // that runs while earlier rows are still shown.
    if (panel.is_searching() && !panel.launcher_rows().empty())
      (void)std::move(column).child(launcher_line(panel, "music.launcher.searching", "Searching…"));
    (void)std::move(column).child(glaze::div()
                                      .id(glaze::ElementId::name("music.quickpick"))
                                      .flex_grow(1)
                                      .min_h(Length::px(0))
                                      .flex_col()
                                      .child(track_rows(panel, true, cx)));
  }
  (void)std::move(column).child(launcher_line(panel, "music.launcher.footer", launcher_footer_text(panel)));
  // The flag lives on the panel, beyond this call, so the old value comes back once the last
  // control is built.
  panel.themed_controls = themed;
  return glaze::into_any_element(std::move(column));
}

}  // namespace halvo::ui::music
