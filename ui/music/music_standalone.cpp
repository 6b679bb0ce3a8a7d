// The music panel as the whole body of the standalone Music window: a header of four view
// buttons above one body (the player, the search, the library, recently played or the
// appearance sheet), all in the music shell. Like the workspace layout, the geometry comes
// from the bounds of the previous frame, never from measured text.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "domain/state/shell_geometry.h"
#include "glaze/elements/text_element.h"
#include "ui/actions/actions.h"
#include "ui/music/music_render.h"
#include "ui/music_shell/music_shell.h"
#include "ui/theme/theme.h"

namespace halvo::ui::music {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

// Splits the window body into an artwork square and a column of controls. From 664 px wide they
// stand side by side; below that the artwork sits on top. With a notice, its band comes off the
// height here, so callers pass the full height and shift the result down themselves. A height
// smaller than the band counts as 0.
StandaloneLayout standalone_layout(float width, float height, bool notice) {
  StandaloneLayout l;
  const float w = std::max(width, 0.0f);
  const float h = std::max(notice ? height - kNoticeBand : height, 0.0f);
  l.wide = w >= 664;
  // Both sides together: 32 px a side when wide, 20 when narrow, which is why the narrow column
  // starts at x 20.
  l.margin = l.wide ? 64 : 40;
  l.gap = l.wide ? 16 : 8;
  l.title_line = l.wide ? 40 : 32;
  // Title line, artist line of 24, album line of 18 and two gaps of 4: 90 px wide, 82 narrow.
  // `player_body` draws its lines with these same heights, so a change in one place needs the
  // other, or the text is cut.
  l.text_block = l.title_line + 24 + 18 + 8;
  // Text, timeline of 36, transport of 40 and volume of 28, with a gap between neighbours: 242 px
  // wide, 210 narrow.
  l.controls_block = 3 * l.gap + l.text_block + 36 + 40 + 28;
  const float aw = std::max(w - l.margin, 0.0f), ah = std::max(h - l.margin, 0.0f);
  if (!l.wide) {
    // The controls get their height first and the artwork takes what is left, up to the column's
    // width and 320. A 400 by 700 body leaves 660 - 210 - 8 = 442, so the cap gives 320; a very
    // low body shrinks the artwork to 0.
    l.artwork = std::min({std::max(ah - l.controls_block - 8, 0.0f), aw, 320.0f});
    l.artwork_x = (w - l.artwork) * 0.5f;
    // Artwork, the 8 px between and the controls are centred as one stack: in the 400 by 700 body
    // the artwork starts at 81 and the column at 409. The floor of 0 keeps the artwork's top
    // inside a body too low for the stack.
    l.artwork_y = std::max((h - l.artwork - l.controls_block - 8) * 0.5f, 0.0f);
    l.column_x = 20;
    l.column_y = l.artwork_y + l.artwork + 8;
    l.column_width = aw;
  } else {
    // The artwork takes 48% of the width left after the 40 px between the two columns, but no more
    // than the height allows. At 1000 by 600 that is 896 * 0.48 = 430, which the next cap cuts to
    // 400.
    float a = std::min((aw - 40) * 0.48f, ah);
    if (std::isnan(a)) a = ah;
    l.artwork = std::min(a, 400.0f);
    // The column stops growing at 380. In the 1000 by 600 body 496 px are free, so it is 380 wide,
    // and the pair is centred: artwork at x 90, column at 530.
    l.column_width = std::min(std::max(aw - l.artwork - 40, 0.0f), 380.0f);
    l.artwork_x = (w - l.artwork - 40 - l.column_width) * 0.5f;
    l.artwork_y = std::max((h - l.artwork) * 0.5f, 0.0f);
    l.column_x = l.artwork_x + l.artwork + 40;
    // The controls are centred on their own height, not aligned with the artwork's top: at 600
    // high the column starts at 179 and the artwork at 100.
    l.column_y = (h - l.controls_block) * 0.5f;
  }
  return l;
}

namespace {

// An absolutely positioned box in pixels, counted from the parent's corner; the parents here are
// marked `relative()`. A later `w()` on the result replaces the width, which `timeline` uses for
// its bars.
glaze::Div placed(float x, float y, float width, float height) {
  return glaze::div().absolute().left(Length::px(x)).top(Length::px(y)).w(Length::px(width)).h(Length::px(height));
}

// One line of text, cut at its height; its node carries the text.
glaze::AnyElement text_line(const MusicPanel& panel, std::string_view id, std::string text, float size, float line,
                            glaze::Hsla colour) {
  // Built before the element below, which moves `text` away; the other order would give the node
  // an emptied string.
  auto node = music_node(std::string(id), semantic::Role::Label, text);
  return with_node(panel,
                   glaze::into_any_element(glaze::div()
                                               .id(glaze::ElementId::name(glaze::SharedString(std::string(id))))
                                               .h(Length::px(line))
                                               .overflow_hidden()
                                               .text_size(AbsoluteLength::px(size))
                                               .text_color(colour)
                                               .child(glaze::text(glaze::SharedString(std::move(text))))),
                   std::move(node));
}

// Builds the row of view buttons from a small table, one control per entry. A mouse press on the
// row itself moves the window, so each button sits in a wrapper that stops the press from reaching
// the row.
glaze::AnyElement header_row(MusicPanel& panel, glaze::Window& window, Cx& cx) {
  struct Button {
    const char *identity, *action, *label, *icon;
    bool selected;
  };
  // The open sheet covers whichever view lies beneath, so it alone is marked selected. This
  // follows `render_standalone_panel`, which tests the sheet before the other views.
  const bool sheet = panel.appearance_sheet_open;
  const MusicView view = panel.view();
  const Button buttons[] = {
      {"music.header.library", "sidebar", "Music library", "list-music", view == MusicView::library && !sheet},
      {"music.header.recent", "tray", "Recently played", "list-music", view == MusicView::recent && !sheet},
      {"music.header.search", "search", "Search music", "search", panel.search_open && !sheet},
      {"music.header.appearance", "appearance", "Music preferences", "settings", sheet},
  };
  auto row = glaze::div()
                 .id(glaze::ElementId::name("music.header"))
                 .w(Length::full())
                 .h(Length::px(40))
                 .flex_row()
                 .items_center()
                 .gap(DefiniteLength::px(4));
  row.base_style().padding.left = row.base_style().padding.right = DefiniteLength::px(8);
  // The flag lives on the panel, which `control_element` receives, so it is set just for this loop
  // and then put back. Left set, it would carry over to controls built outside the header. An
  // early return added in between must restore it too.
  const bool saved = panel.themed_controls;
  panel.themed_controls = true;
  for (const auto& b : buttons) {
    MusicControl c = control(b.identity, b.action, b.label, b.icon);
    c.width = 28;
    c.height = 26;
    c.text_size = 14;
    c.selected = b.selected;
    // A press on a button is the button's, not the start of a window move.
    (void)std::move(row).child(glaze::div().child(control_element(panel, c, cx)).on_mouse_down(
        glaze::MouseButton::Left, [](const glaze::MouseDownEvent&, glaze::Window&, glaze::App& app) { app.stop_propagation(); }));
  }
  panel.themed_controls = saved;
  // The standalone player is dragged by its header.
  (void)std::move(row).on_mouse_down(glaze::MouseButton::Left, [](const glaze::MouseDownEvent&, glaze::Window& w, glaze::App&) {
    w.platform_window().start_window_move();
  });
  (void)window;
  return glaze::into_any_element(std::move(row));
}

// Draws the seek bar with elapsed and remaining time below it. Drag, arrow keys and the node's
// value actions all carry the key taken here, so a seek names the track that was shown when the
// bar was built.
glaze::AnyElement timeline(MusicPanel& panel, Cx& cx) {
  const auto& p = panel.panel_session.player;
  // Seconds from milliseconds, so 215000 gives 215. A missing, zero, negative or NaN length gives
  // 0, since none of them passes the `> 0` test.
  const double duration = p && p->durationMs && *p->durationMs > 0 ? *p->durationMs / 1000.0 : 0;
  const std::string key = panel.progress_identity();
  double position = panel.estimated_position();
  // After a seek the bar shows the target rather than the estimate, which may still rest on the
  // old position. Track and provider must both match, so a seek left over from the previous track
  // does not move this one's bar.
  if (panel.pending_seek && p && p->spotifyUrl && panel.pending_seek->track == *p->spotifyUrl &&
      panel.pending_seek->provider == panel.panel_session.provider)
    position = panel.pending_seek->target;
  const bool enabled = panel.timeline_enabled();
  const float fraction = static_cast<float>(progress_fraction(position, duration));
  glaze::FocusHandle focus = panel.focus_for("music.timeline", cx);
  // A timeline that cannot seek is skipped by the Tab key; the key handler below tests the same
  // flag.
  focus.set_tab_stop(enabled);
  // The handlers stored in the element hold the panel weakly, so they do not keep it alive.
  auto weak = cx.weak_entity();
  // The control is 18 px high to be easy to hit, while the visible bar is 3 px at y 7. The bright
  // bar is added after the dim full-width one and so lies over it; its width is the played
  // fraction.
  auto control = glaze::div()
                     .id(glaze::ElementId::name("music.timeline.control"))
                     .track_focus(focus)
                     .w(Length::full())
                     .h(Length::px(18))
                     .relative()
                     .child(placed(0, 7, 0, 3).w(Length::full()).rounded(AbsoluteLength::px(2)).bg(white(0x35)))
                     .child(placed(0, 7, 0, 3).w(Length::relative(fraction)).rounded(AbsoluteLength::px(2)).bg(white(0xD9)))
                     .child(slider_probe(weak, {.begin = [key](MusicPanel& p, SliderBounds t, float x, Cx& c) {
                                                  // The key is passed at the start of a drag only;
                                                  // move and end rely on what the panel holds about
                                                  // the drag in progress.
                                                  p.begin_seek_drag(key, t, x, c);
                                                },
                                                .move = [](MusicPanel& p, SliderBounds t, float x, Cx& c) { p.move_seek_drag(t, x, c); },
                                                .end = [](MusicPanel& p, Cx& c) { p.end_seek_drag(c); }}))
                     .on_key_down([weak, key, enabled](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                       glaze::Window& window, glaze::App& app) {
                       // Handling one phase keeps a single key press from seeking twice. When
                       // disabled, the event is left for other handlers.
                       if (phase != glaze::DispatchPhase::Bubble || !enabled) return;
                       const auto& k = event.keystroke.key;
                       // Left and down go back, right and up go forward. Other keys give null and
                       // return before propagation is stopped, so the panel's shortcuts still
                       // receive them.
                       const char* verb = k == "left" || k == "down" ? "seek.back" : k == "right" || k == "up" ? "seek.forward" : nullptr;
                       if (!verb) return;
                       const std::string command = fmt::format("{}:{}", verb, key);
                       (void)weak.update(app, [&](MusicPanel& panel, Cx& pcx) { panel.perform(command, &window, pcx); });
                       // A handled arrow ends here, so handlers further out do not act on it as
                       // well.
                       app.stop_propagation();
                     });
  const std::string elapsed = format_clock(position);
  // Clamped at 0, so an estimate that runs past the end, or an unknown duration, shows no time
  // remaining instead of a negative one.
  const std::string remaining = "\u2212" + format_clock(std::max(duration - position, 0.0));
  auto node = music_node("music.timeline", semantic::Role::Group, "Playback progress");
  node.value = semantic::PaintedValue::of(fmt::format("{} of {}", elapsed, format_clock(duration)));
  // Focus belongs to the inner control, but the node describes the whole timeline, so the two are
  // tied together by this id.
  node.focus_handle = focus.id();
  // The same `seek.forward` and `seek.back` commands the arrow keys send, plus one that sets a
  // position.
  add_value_actions(node, fmt::format("seek.forward:{}", key), fmt::format("seek.back:{}", key), fmt::format("seek.set:{}", key));
  return with_node(panel, glaze::into_any_element(glaze::div()
                                     .id(glaze::ElementId::name("music.timeline"))
                                     .flex_col()
                                     .w(Length::full())
                                     .h(Length::px(36))
                                     .child(std::move(control))
                                     .child(glaze::div()
                                                .flex_row()
                                                .justify_between()
                                                .text_size(AbsoluteLength::px(10))
                                                .text_color(white(0x91))
                                                .child(glaze::text(glaze::SharedString(elapsed)))
                                                .child(glaze::text(glaze::SharedString(remaining))))),
                   std::move(node));
}

// Places artwork, text, timeline, transport and volume from `standalone_layout`, then adds a
// provider hint and, when there is one, the notice above. `height` is the full content height,
// because the layout takes off the notice band itself; reducing it beforehand would subtract the
// band twice.
glaze::AnyElement player_body(MusicPanel& panel, float width, float height, Cx& cx) {
  const bool notice = panel.notice.has_value();
  const StandaloneLayout l = standalone_layout(width, height, notice);
  const auto& p = panel.panel_session.player;
  const auto text_or = [](const std::optional<std::string>& value, std::string fallback) {
    // An empty string counts as missing, so a blank title also shows "Not Playing".
    return value && !value->empty() ? *value : fallback;
  };
  auto text_block = placed(l.column_x, l.column_y, l.column_width, l.text_block)
                        .flex_col()
                        .gap(DefiniteLength::px(4))
                        .overflow_hidden()
                        .child(text_line(panel, "music.title", text_or(p ? p->title : std::nullopt, "Not Playing"), l.wide ? 32 : 24,
                                         l.title_line, white(0xEB)))
                        .child(text_line(panel, "music.artist", text_or(p ? p->artist : std::nullopt, ""), 18, 24, white(0x9E)))
                        .child(text_line(panel, "music.album", text_or(p ? p->album : std::nullopt, ""), 14, 18, white(0x9E)));
  // The rows are stacked with the heights summed in `controls_block`. With a wide column at 179:
  // timeline at 285, transport at 337, volume at 393, ending at 421, which is 179 + 242.
  const float timeline_y = l.column_y + l.text_block + l.gap;
  const float transport_y = timeline_y + 36 + l.gap;
  const float volume_y = transport_y + 40 + l.gap;
  auto volume = placed(l.column_x, volume_y, l.column_width, 28).child(volume_control(panel, cx));
  volume.base_style().padding.left = volume.base_style().padding.right = DefiniteLength::px(24);
  auto body = glaze::div()
                  .id(glaze::ElementId::name("music.immersive.player"))
                  .size_full()
                  .relative()
                  .child(placed(l.artwork_x, l.artwork_y, l.artwork, l.artwork).child(album_ring(panel, l.artwork, cx)))
                  .child(std::move(text_block))
                  .child(placed(l.column_x, timeline_y, l.column_width, 36).child(timeline(panel, cx)))
                  .child(placed(l.column_x, transport_y, l.column_width, 40)
                             .flex_row()
                             .items_center()
                             .justify_center()
                             .gap(DefiniteLength::px(24))
                             .child(skip_button(panel, false, 40, cx))
                             .child(play_button(panel, 40, cx))
                             .child(skip_button(panel, true, 40, cx)))
                  .child(std::move(volume));
  // Spotify gets a button to open it while no player is known or it is not running. For another
  // provider a line of text says that playback is unavailable here.
  if (panel.panel_session.provider == hm::PlaybackProvider::spotify) {
    if (!p || !p->is_running()) {
      // Drawn last, over the artwork's corner, yet read first: the body is one tab group in
      // which this control comes before the rest.
      MusicControl open = wide_control("music.provider.open", "open", "Open Spotify");
      open.tab_index = -1;
      body.interactivity().tab_group = true;
      body.interactivity().tab_index = 0;
      (void)std::move(body).child(
          glaze::div().absolute().top(Length::px(8)).left(Length::px(12)).child(control_element(panel, open, cx)));
    }
  } else {
    (void)std::move(body).child(
        glaze::div()
            .absolute()
            .top(Length::px(12))
            .left(Length::px(16))
            .right(Length::px(16))
            .text_size(AbsoluteLength::px(11))
            .text_color(white(0x9E))
            .child(glaze::text(glaze::SharedString(presentable_message(
                fmt::format("{} playback is unavailable on this platform.", hm::provider_display_name(panel.panel_session.provider)),
                false)))));
  }
  if (!notice) return glaze::into_any_element(std::move(body));
  // The body moves down by the same band the layout removed from its height, so its coordinates
  // stay relative to its own top and the notice has the strip above.
  return glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name("music.immersive.player.feedback"))
          .size_full()
          .relative()
          .child(glaze::div().absolute().top(Length::px(kNoticeBand)).left(Length::px(0)).right(Length::px(0)).bottom(Length::px(0))
                     .child(std::move(body)))
          .child(glaze::div()
                     .absolute()
                     .top(Length::px(8))
                     .left(Length::px(16))
                     .right(Length::px(16))
                     .h(Length::px(32))
                     .overflow_hidden()
                     .text_size(AbsoluteLength::px(12))
                     .child(text_line(panel, "music.feedback", notice_text(panel), 12, 16, white(0xEB)))));
}

}  // namespace

// Draws one frame: settles the focus, picks a single body, then wraps it and the header in the
// music shell under the keyboard root.
glaze::AnyElement render_standalone_panel(MusicPanel& panel, glaze::Window& window, Cx& cx) {
  // A load-more control that goes once its list has no more never keeps the keyboard focus.
  const auto& s = panel.panel_session;
  for (const auto& [identity, exhausted] : {std::pair{"music.playlists.more", !s.playlists_page.has_next},
                                            std::pair{"music.tracks.more", !s.playlist_has_more}}) {
    // `find` rather than indexing, so a control that has no focus handle yet does not get one just
    // by being checked.
    const auto kept = panel.control_focus.find(identity);
    // Focus moves to the panel only if the vanished control holds it now; otherwise it would be
    // taken from whatever the user is on.
    if (exhausted && kept != panel.control_focus.end() && window.focus_id() == kept->second.id())
      window.focus(panel.focus.id());
  }
  begin_panel_frame(panel, window, 0);
  const auto frame = halvo::frame::with_header(panel.bounds_width, panel.bounds_height);
  glaze::AnyElement body = glaze::into_any_element(glaze::div());
  const MusicView view = panel.view();
  // The order sets the precedence: sheet, search, library, recently played, player. The library
  // and recent views also need their own open flag, and without it the player is drawn.
  if (panel.appearance_sheet_open) {
    body = appearance_popover(panel, cx);
  } else if (panel.search_open) {
    body = search_view(panel, cx);
  } else if (view == MusicView::library && panel.sidebar_open) {
    body = glaze::into_any_element(glaze::div().size_full().p(DefiniteLength::px(16)).child(sidebar(panel, cx)));
  } else if (view == MusicView::recent && panel.tray_open) {
    body = glaze::into_any_element(glaze::div()
                                       .id(glaze::ElementId::name("music.history"))
                                       .size_full()
                                       .p(DefiniteLength::px(16))
                                       .flex_col()
                                       .child(track_rows(panel, false, cx)));
  } else {
    body = player_body(panel, static_cast<float>(frame.content.width), static_cast<float>(frame.content.height), cx);
  }
  auto player = player_ground(glaze::div().id(glaze::ElementId::name("music.player")).size_full().relative(), panel)
                    .child(std::move(body));
  auto header = header_row(panel, window, cx);
  // Made on the first frame and kept on the panel, so later frames pass the same outline cache to
  // the shell instead of starting with an empty one.
  if (!panel.shell_outlines) panel.shell_outlines = std::make_shared<shapes::SourceContourCache>();
  auto root = panel_root(panel, "music.standalone.keyboard", window, 0, cx);
  (void)std::move(root).child(music_shell::core_shell(panel.bounds_width, panel.bounds_height, panel.dark, panel.palette,
                                                      std::move(header), glaze::into_any_element(std::move(player)),
                                                      panel.shell_outlines));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::music
