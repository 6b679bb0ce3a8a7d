// The music panel drawn in the workspace's music mode: sidebar, player area and tray by the
// panel's bounds, the player arrangement by the area's size, the notice line and the player
// menu. The render reads the panel and never changes it, apart from handing over a focus
// request and recording its own bounds for the next frame.

#include "ui/music/music_render.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "glaze/elements/canvas.h"
#include "glaze/elements/image_element.h"
#include "glaze/elements/text_element.h"
#include "domain/state/shell_geometry.h"
#include "ui/contour_paint/contour_fill.h"
#include "ui/source_shapes/source_contour_cache.h"
#include "ui/workspace_view/compact_reply.h"
#include "ui/actions/actions.h"
#include "ui/music/presentable_message.h"
#include "ui/theme/theme.h"

namespace halvo::ui::music {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

namespace {


// Builds the text block (title, artist and, while no player runs, a button to open the provider)
// and the artwork first, then lets layout.kind decide how they sit with the playback controls.
// Calls such as std::move(text_block).child(...) with the result discarded rely on the builder
// changing the block in place, so it stays usable until the one case that runs finally moves it
// into the arrangement.
glaze::Div player_arrangement(MusicPanel& panel, const WorkspaceLayout& layout, Cx& cx) {
  const auto& p = panel.panel_session.player;
  const bool compact_kind = layout.kind == WorkspaceKind::compact_short || layout.kind == WorkspaceKind::compact_tall;
  // No player, no title and an empty title all end in the same placeholder, so the title line is
  // never blank. The string also labels the semantic node, which keeps what is read aloud equal to
  // what is drawn.
  const std::string title = p && p->title && !p->title->empty() ? *p->title : std::string("Your next soundtrack");
  // Without an artist the line names the current provider instead.
  const std::string artist = p && p->artist && !p->artist->empty()
                                 ? *p->artist
                                 : std::string(hm::provider_display_name(panel.panel_session.provider));
  auto text_block = glaze::div().flex_col().min_w(Length::px(0));
  auto title_line = glaze::div()
                        .id(glaze::ElementId::name("music.title"))
                        .text_size(AbsoluteLength::px(layout.title_size))
                        .child(glaze::text(glaze::SharedString(title)));
  title_line.base_style().text_style().font_weight = compact_kind ? 600 : 400;
  // serif_family is an optional inside an optional: the outer one says the font has been looked
  // up, the inner one whether it was found. Both must be set before the name is read. The compact
  // kinds keep the inherited family.
  if (!compact_kind && panel.serif_family && *panel.serif_family)
    title_line.base_style().text_style().font_family = glaze::SharedString(**panel.serif_family);
  (void)std::move(text_block).child(with_node(panel, glaze::into_any_element(std::move(title_line)),
                                              music_node("music.title", semantic::Role::Label, title)));
  auto artist_line = glaze::div()
                         .id(glaze::ElementId::name("music.artist"))
                         .text_size(AbsoluteLength::px(compact_kind ? 13 : 16))
                         .text_color(white(0x9E))
                         .child(glaze::text(glaze::SharedString(artist)));
  artist_line.base_style().margin.top = Length::px(layout.title_gap);
  (void)std::move(text_block).child(
      with_node(panel, glaze::into_any_element(std::move(artist_line)), music_node("music.artist", semantic::Role::Label, artist)));
  // A session can hold a player that is not running, so both cases are tested. The button's
  // wording follows the provider, while its action is "open" for either.
  if (!p || !p->is_running()) {
    const bool apple = panel.panel_session.provider == hm::PlaybackProvider::appleMusic;
    auto open = wide_control("music.provider.open", "open", apple ? "Connect Apple Music" : "Open Spotify");
    open.width = 160;
    auto holder = glaze::div().child(control_element(panel, open, cx));
    holder.base_style().margin.top = Length::px(16);
    (void)std::move(text_block).child(std::move(holder));
  }
  auto arrangement = glaze::div()
                         .size_full()
                         .items_center()
                         .justify_center()
                         .gap(DefiniteLength::px(layout.player_gap))
                         .p(DefiniteLength::px(layout.player_padding));
  auto artwork = album_ring(panel, layout.artwork, cx);
  // Each case moves the arrangement, artwork and text block out and returns at once, so no case
  // may fall through into another. Wide puts the artwork beside a column of text, transport and
  // volume; medium stacks everything in one column; the compact kinds use a single row.
  switch (layout.kind) {
    case WorkspaceKind::wide:
      return std::move(arrangement)
          .flex_row()
          .child(std::move(artwork))
          .child(glaze::div()
                     .flex_grow(1)
                     .min_w(Length::px(0))
                     .flex_col()
                     .gap(DefiniteLength::px(20))
                     .child(std::move(text_block))
                     .child(transport_row(panel, cx))
                     .child(volume_control(panel, cx)));
    case WorkspaceKind::medium:
      return std::move(arrangement)
          .flex_col()
          .child(std::move(artwork))
          .child(std::move(text_block))
          .child(transport_row(panel, cx))
          .child(volume_control(panel, cx));
    case WorkspaceKind::compact_tall:
      return std::move(arrangement)
          .flex_row()
          .gap(DefiniteLength::px(14))
          .child(std::move(artwork))
          .child(std::move(text_block).flex_grow(1))
          .child(transport_row(panel, cx))
          .child(volume_control(panel, cx));
    // The shortest form has no volume control and places the three playback buttons directly in
    // the row, the play button at 36 between two skip buttons at 28. The text block grows to take
    // the width they leave.
    case WorkspaceKind::compact_short:
      return std::move(arrangement)
          .flex_row()
          .child(std::move(artwork))
          .child(std::move(text_block).flex_grow(1))
          .child(skip_button(panel, false, 28, cx))
          .child(play_button(panel, 36, cx))
          .child(skip_button(panel, true, 28, cx));
  }
  // Reached only when kind holds none of the four enumerators. No case has moved the arrangement
  // by then, so it is still whole, though without children.
  return arrangement;
}

// Lays out the bottom strip as provider buttons, a row of track tiles that takes the spare width,
// and four fixed buttons. Nothing is performed here: each control only carries an action string.
glaze::AnyElement tray(MusicPanel& panel, Cx& cx) {
  const bool busy = panel.is_action_in_flight();
  auto providers = glaze::div().flex_row().gap(DefiniteLength::px(4));
  for (auto [provider, id, action, glyph] :
       {std::tuple{hm::PlaybackProvider::spotify, "music.provider.spotify", "provider.spotify", "♫"},
        std::tuple{hm::PlaybackProvider::appleMusic, "music.provider.apple", "provider.apple", "♪"}}) {
    MusicControl c = control(id, action, std::string(hm::provider_display_name(provider)), glyph);
    c.selected = panel.panel_session.provider == provider;
    // While an action is in flight the provider cannot be switched. The track tiles further down
    // are marked busy instead of disabled.
    c.disabled = busy;
    (void)std::move(providers).child(control_element(panel, c, cx));
  }
  auto tracks = glaze::div().id(glaze::ElementId::name("music.tray.tracks")).flex_grow(1).min_w(Length::px(0)).flex_row().gap(
      DefiniteLength::px(8));
  // The tiles have fixed widths and may exceed the strip: twelve of 140 with eleven gaps of 8 need
  // 1768. The row's minimum width of 0 lets it shrink to the space available, and scrolling
  // reaches the rest.
  tracks.base_style().overflow.x = glaze::Overflow::Scroll;
  const auto& rows = panel.browse_rows();
  // At most twelve rows become tiles, so 30 rows give 12 and 5 give 5. The 12 is typed as size_t
  // because std::min needs both arguments to have one type.
  const std::size_t shown = std::min<std::size_t>(rows.size(), 12);
  for (std::size_t i = 0; i < shown; ++i) {
    // The identity depends on the position alone, while the action also carries the list
    // generation and the track's uri. With generation 3 and uri "u" the first tile has identity
    // "music.tray.track.0" and action "tray.play:3:u", which ties the press to the list it was
    // drawn from.
    MusicControl c = wide_control(fmt::format("music.tray.track.{}", i),
                                  fmt::format("tray.play:{}:{}", panel.list_generation, rows[i].uri),
                                  fmt::format("Play {} by {}", rows[i].title, rows[i].artist));
    c.text = rows[i].title + "\n" + rows[i].artist;
    c.width = 140;
    c.height = 36;
    c.horizontal_padding = 4;
    c.corner_radius = theme::shape_pick(7, 2);
    c.text_size = 11;
    // Selection is matched by index into the browse rows, so a selected row beyond the twelfth
    // highlights no tile.
    c.selected = panel.panel_selection == i;
    c.busy = busy;
    (void)std::move(tracks).child(control_element(panel, c, cx));
  }
  // shown is 0 exactly when there are no rows, and one line of text then takes their place. An
  // error comes before the loading text, so it stays visible during a retry for as long as
  // tracks_error is set; "No recently played tracks" appears only with neither an error nor a
  // request under way.
  if (shown == 0) {
    const auto& s = panel.panel_session;
    std::string text = s.tracks_error ? presentable_message(s.tracks_error->text, panel.mutation_flag())
                       : s.in_flight.contains(RequestKind::tracks) ? std::string("Loading…")
                                                                  : std::string("No recently played tracks");
    (void)std::move(tracks).child(glaze::div().text_size(AbsoluteLength::px(11)).text_color(white(0x9E)).child(
        glaze::text(glaze::SharedString(text))));
  }
  auto row = glaze::div()
                 .id(glaze::ElementId::name("music.tray"))
                 .size_full()
                 .flex_row()
                 .items_center()
                 .gap(DefiniteLength::px(16))
                 .child(std::move(providers))
                 .child(std::move(tracks))
                 .child(control_element(panel, control("music.tray.sidebar", "sidebar", "Toggle music sidebar", "▥"), cx))
                 .child(control_element(panel, control("music.tray.search", "search", "Search music", "⌕"), cx))
                 .child(control_element(panel, control("music.appearance", "appearance", "Music appearance", "◐"), cx))
                 .child(control_element(panel, control("music.tray.home", "home", "Back to Music bar", "←"), cx));
  row.base_style().padding.left = row.base_style().padding.right = DefiniteLength::px(16);
  return glaze::into_any_element(std::move(row));
}

// Builds the player menu as one column of wide controls from a fixed table. It is positioned
// absolutely against the panel's root, so opening it moves nothing else.
glaze::AnyElement portal(MusicPanel& panel, Cx& cx) {
  struct Entry {
    const char *id, *action, *label;
  };
  // Each entry is a control identity, the command it performs and its label, in the order drawn.
  // Several commands, such as "home", "search" and "sidebar", are also on the tray's buttons, so
  // the menu offers them while the tray is hidden.
  static constexpr Entry kEntries[] = {
      {"halvo.portal.home", "home", "Back to Music bar"},     {"music.portal.tools", "library", "More music tools"},
      {"music.portal.search", "search", "Search music"},      {"music.portal.tray", "tray", "Toggle bottom tray"},
      {"music.portal.sidebar", "sidebar", "Toggle sidebar"},  {"music.portal.size", "resize", "Resize player"},
      {"music.portal.appearance", "appearance", "Appearance"}, {"music.portal.connections", "connections", "Connections"}};
  // The bottom offset of 44 matches the menu button when no tray is shown: the frame's margin of
  // 8, the button's own offset of 8 and a default control height of 28 put the button's top edge
  // there, so the menu opens just above it.
  auto menu = glaze::div()
                  .id(glaze::ElementId::name("music.portal"))
                  .absolute()
                  .right(Length::px(12))
                  .bottom(Length::px(44))
                  .w(Length::px(260))
                  .p(DefiniteLength::px(18))
                  .flex_col()
                  .gap(DefiniteLength::px(4))
                  .bg(glaze::to_hsla(glaze::rgba(0x232323FF)));
  for (const auto& e : kEntries) (void)std::move(menu).child(control_element(panel, wide_control(e.id, e.action, e.label), cx));
  return glaze::into_any_element(std::move(menu));
}

}  // namespace

PanelFrame panel_frame(float width, float height, float sidebar_width, float tray_height) {
  // This test must come before the clamps below. With positive finite sizes w and h are at least
  // 0, whereas a negative size would give std::clamp an upper limit below its lower one, which is
  // undefined.
  if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0)) return {};
  // One inset serves both axes, so a panel 10 wide and 600 high is inset by 5 on every side and
  // its inner width is 0, never negative.
  const float inset = std::min({8.0f, width / 2, height / 2});
  const float x = inset, y = inset, w = width - 2 * inset, h = height - 2 * inset;
  // A sidebar wider than the inner width is cut to it, which leaves the player a width of 0. A
  // non-finite or negative request counts as no sidebar; the tray follows the same rule against
  // the height.
  const float side = std::clamp(std::isfinite(sidebar_width) ? sidebar_width : 0.0f, 0.0f, w);
  const float tray = std::clamp(std::isfinite(tray_height) ? tray_height : 0.0f, 0.0f, h);
  // The tray spans the full inner width, and the sidebar and player share the height above it. For
  // 800 by 600 with a sidebar of 176 and a tray of 52, the sidebar is at (8, 8) sized 176 by 532,
  // the tray at (8, 540) sized 784 by 52 and the player at (184, 8) sized 608 by 532.
  return {{x, y, side, h - tray}, {x, y + h - tray, w, tray}, {x + side, y, w - side, h - tray}};
}

// Splits the panel first and then picks the arrangement from the player rectangle that is left,
// not from the panel's own size. Opening the sidebar can therefore change the kind: a panel 700
// wide gives the player 684 and is wide, but with the sidebar 508 and is medium.
WorkspaceLayout workspace_layout(float width, float height, bool sidebar_shown, bool tray_shown, bool compact) {
  WorkspaceLayout l;
  // The compact form has neither sidebar nor tray, whatever the flags say. The renderer tests
  // these two numbers for being above 0 to decide whether to draw the regions.
  l.sidebar_width = sidebar_shown && !compact ? 176 : 0;
  l.tray_height = tray_shown && !compact ? 52 : 0;
  const PanelFrame frame = panel_frame(width, height, l.sidebar_width, l.tray_height);
  l.sidebar = frame.sidebar;
  l.tray = frame.tray;
  l.player = frame.player;
  const float pw = l.player.width, ph = l.player.height;
  if (!compact && pw >= 560) {
    l.kind = WorkspaceKind::wide;
    // The artwork is limited by the height less 32, which is the padding of 16 on both sides, and
    // by 47% of the width, but never goes below 48. A player of 608 by 532 gives min(500, 285.76),
    // so 285.76.
    l.artwork = std::max(std::min(ph - 32, pw * 0.47f), 48.0f);
    l.title_size = 52;
    l.title_gap = 9;
    l.player_padding = 16;
    l.player_gap = 28;
  } else if (!compact) {
    l.kind = WorkspaceKind::medium;
    // The limits swap axes because the column stacks downwards: the width less its padding, and
    // 48% of the height, which leaves the rest for text and controls. A player of 400 by 500 gives
    // min(368, 240), so 240.
    l.artwork = std::max(std::min(pw - 32, ph * 0.48f), 48.0f);
    l.title_size = 34;
    l.title_gap = 9;
    l.player_padding = 16;
    l.player_gap = 16;
  } else if (ph < 230) {
    l.kind = WorkspaceKind::compact_short;
    // The height less 20, the padding of 10 above and below, is held between 28 and 64: a height
    // of 40 gives 28, 60 gives 40 and 100 gives 64.
    l.artwork = std::min(std::max(ph - 20, 28.0f), 64.0f);
    l.title_size = 14;
    l.title_gap = 5;
    l.player_padding = 10;
    l.player_gap = 14;
  } else {
    l.kind = WorkspaceKind::compact_tall;
    l.artwork = 112;
    l.title_size = 14;
    l.title_gap = 6;
    l.player_padding = 16;
    l.player_gap = 12;
  }
  return l;
}

// Picks the image and its darkness by the chosen backdrop, then fades it. With any other backdrop,
// or while the chosen image is still null, it returns an empty element and the ground colour shows
// alone.
glaze::AnyElement backdrop(const MusicPanel& panel) {
  const auto& a = panel.appearance;
  std::shared_ptr<glaze::RenderImage> image;
  double x = 0;
  if (a.backdrop == hm::MusicBackdrop::aurora) {
    image = panel.aurora_frame;
    // The aurora is shown 20 points brighter than artwork at the same setting. At a darkness of 60
    // the aurora has opacity 0.6 and the artwork 0.4; below 20 the aurora's result would pass 1,
    // which the clamp prevents.
    x = a.darkness - 20.0;
  } else if (a.backdrop == hm::MusicBackdrop::artwork) {
    image = panel.artwork_image;
    x = a.darkness;
  }
  if (!image) return glaze::into_any_element(glaze::div());
  return glaze::into_any_element(glaze::img(image)
                                     .object_fit(glaze::ObjectFit::Cover)
                                     .absolute()
                                     .left(Length::px(0))
                                     .top(Length::px(0))
                                     .size_full()
                                     .opacity(static_cast<float>(std::clamp(1.0 - x / 100.0, 0.0, 1.0))));
}

void begin_panel_frame(MusicPanel& panel, glaze::Window& window, float top_band) {
  if (panel.wanted_focus) {
    window.focus(*panel.wanted_focus);
    // The request is cleared once served. Left in place, it would pull the focus back to the same
    // target on every frame.
    panel.wanted_focus.reset();
  }
  const auto viewport = window.viewport_size();
  // If either side is missing both are estimated from the window: 1200 by 800 with a band of 34
  // gives 1200 by 766. Once the probe in panel_root has recorded positive sizes, those are kept.
  if (panel.bounds_width <= 0 || panel.bounds_height <= 0) {
    panel.bounds_width = viewport.width;
    panel.bounds_height = std::max(viewport.height - top_band, 0.0f);
  }
}

glaze::Div panel_root(MusicPanel& panel, std::string_view id, glaze::Window& window, float top_band, Cx& cx) {
  const auto viewport = window.viewport_size();
  // The listeners below hold the panel weakly, so they do not keep it alive, and an update on a
  // panel that is gone leaves their work undone.
  auto weak = cx.weak_entity();
  auto root = glaze::div()
                  .id(glaze::ElementId::name(glaze::SharedString(std::string(id))))
                  .track_focus(panel.focus)
                  .key_context("MusicPanel")
                  .w(Length::px(viewport.width))
                  .h(Length::px(viewport.height))
                  .relative();
  // The bounds of this frame size the next one: the geometry never depends on itself.
  (void)std::move(root).child(glaze::canvas<std::monostate>(
      [](glaze::Bounds<float>, glaze::Window&, glaze::App&) { return std::monostate{}; },
      [weak, top_band](glaze::Bounds<float> bounds, std::monostate&, glaze::Window&, glaze::App& app) {
        (void)weak.update(app, [&](MusicPanel& p, Cx& pcx) {
          // The band is subtracted just as in begin_panel_frame, so measured and estimated bounds
          // mean the same area.
          const float height = std::max(bounds.size.height - top_band, 0.0f);
          // Only a change is stored and announced. Notifying on every paint would ask for another
          // frame each time and the panel would redraw without end; an unchanged layout stops
          // here.
          if (p.bounds_width != bounds.size.width || p.bounds_height != height) {
            p.bounds_width = bounds.size.width;
            p.bounds_height = height;
            pcx.notify();
          }
        });
      }).style([] {
        glaze::Style s;
        // Absolute with zero insets, the probe covers the whole root without taking a place in its
        // flow, so measuring does not shift the children.
        s.position = glaze::Position::Absolute;
        s.inset = glaze::Edges<glaze::Length>::all(Length::px(0));
        s.size = {Length::full(), Length::full()};
        return s;
      }()));
  (void)std::move(root).on_key_down(
      [weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& w, glaze::App& app) {
        // Acting in the bubble phase lets the focused element inside the panel see the key first,
        // and keeps one press from being handled once per phase.
        if (phase != glaze::DispatchPhase::Bubble) return;
        bool handled = false;
        (void)weak.update(app, [&](MusicPanel& p, Cx& pcx) { handled = handle_panel_key(p, event.keystroke, event.is_held, &w, pcx); });
        // Propagation stops only for a key the panel used. When the panel is gone handled stays
        // false and the key travels on to the window's other handlers.
        if (handled) app.stop_propagation();
      });
  return root;
}

glaze::Div player_ground(glaze::Div surface, const MusicPanel& panel) {
  return std::move(surface).bg(rgba_colour(kGroundColour)).text_color(white(0xEB)).child(backdrop(panel));
}

glaze::AnyElement rounded_ground(MusicPanel& panel) {
  // The cache lives on the panel because this element is rebuilt every frame; outlines kept here
  // remain available to later paints.
  if (!panel.ground_outlines) panel.ground_outlines = std::make_shared<shapes::SourceContourCache>();
  // The window's corner: the panel fills the workspace window's card, whose corners a square
  // ground would cover wherever the card is not drawn on its contour.
  const contour_paint::ContourFill ground{shapes::ContinuousTray{shape::radii().corners[0]},
                                          glaze::solid_background(rgba_colour(kGroundColour))};
  // The closure runs at paint time, after this function has returned, so it copies the fill and
  // shares ownership of the cache instead of referring to the panel.
  auto paint = [ground, outlines = panel.ground_outlines](glaze::Bounds<float> bounds, glaze::Window& window,
                                                          glaze::App& app) {
    return contour_paint::paint_contour(window, app, ground, bounds, *outlines);
  };
  return glaze::into_any_element(workspace_view::music_canvas(std::move(paint), kGroundInset).style([] {
    glaze::Style s;
    s.position = glaze::Position::Absolute;
    s.inset = glaze::Edges<glaze::Length>::all(Length::px(0));
    s.size = {Length::full(), Length::full()};
    return s;
  }()));
}

std::string notice_text(const MusicPanel& panel) {
  const auto error = panel.current_error();
  if (!error) return {};
  // Only a refused command may have taken effect at the service before it failed.
  return presentable_message(*error, panel.mutation_flag());
}

semantic::PaintedSemantics music_node(std::string identity, semantic::Role role, std::string label) {
  semantic::PaintedSemantics node;
  node.author_key = std::move(identity);
  node.role = role;
  node.label = std::move(label);
  return node;
}

// Completes the node's actions and wraps the element in it. Callers pass plain panel commands as
// payloads, and a node should go through here once, since a second pass would add the prefix
// again.
glaze::AnyElement with_node(const MusicPanel& panel, glaze::AnyElement element, semantic::PaintedSemantics node) {
  if (!panel.semantic_scene) return element;
  // A control that takes the keyboard's focus can be given it by assistive technology too.
  const bool focusable = std::any_of(node.actions.begin(), node.actions.end(),
                                     [](const semantic::PaintedAction& a) { return a.kind == semantic::ActionKind::Focus; });
  // Focus is offered only when there is a handle to focus, the control is enabled and the caller
  // has not listed it already. It is added before the loop so that it is marked like the others.
  if (node.focus_handle && !focusable && !node.disabled) node.actions.push_back({semantic::ActionKind::Focus, {}});
  // Every action is marked as the music panel's, so that a window routes it back to the panel.
  for (auto& action : node.actions) {
    // A text payload gets the marker in front of its command and an empty payload becomes the
    // marker alone. Payloads of any other type are left as they are.
    if (auto* text = std::get_if<std::string>(&action.payload)) *text = std::string(kControlAction) + *text;
    else if (std::holds_alternative<std::monostate>(action.payload)) action.payload = std::string(kControlAction);
  }
  // The key is copied out first because the node itself is moved into the snapshot in the same
  // expression.
  std::string key = node.author_key;
  return glaze::into_any_element(
      semantic::SemanticElement(std::move(key), panel.semantic_scene, std::move(element)).snapshot(std::move(node)));
}

// The three strings are bare commands. Call this before with_node, which puts the panel's marker
// on them.
void add_value_actions(semantic::PaintedSemantics& node, std::string increment, std::string decrement, std::string set) {
  node.actions.push_back({semantic::ActionKind::Increment, std::move(increment)});
  node.actions.push_back({semantic::ActionKind::Decrement, std::move(decrement)});
  node.actions.push_back({semantic::ActionKind::SetValue, std::move(set)});
}

glaze::AnyElement render_music_panel(MusicPanel& panel, glaze::Window& window, Cx& cx) {
  if (panel.window_layout) return render_standalone_panel(panel, window, cx);
  // This has to precede workspace_layout, which reads the bounds it fills in on the first frame.
  begin_panel_frame(panel, window, kWindowControlsBand);
  const WorkspaceLayout layout =
      workspace_layout(panel.bounds_width, panel.bounds_height, panel.sidebar_open, panel.tray_open, panel.compact);
  glaze::AnyElement body = glaze::into_any_element(glaze::div());
  // Exactly one body fills the player area, in this order: the appearance sheet, the search view,
  // the missing font message, the player. An open sheet therefore hides an open search. The font
  // test also fills serif_family, which player_arrangement reads for its title; the compact form
  // skips it because it does not use that face.
  if (panel.appearance_sheet_open) body = appearance_popover(panel, cx);
  else if (panel.search_open) body = search_view(panel, cx);
  else if (!panel.compact && !panel.native_serif_font(cx.app())) {
    // Without its serif face the player would be drawn half-styled: the area says so instead.
    const std::string wording = presentable_message(kSerifNotReady, false);
    body = with_node(panel,
                     glaze::into_any_element(glaze::div()
                                                 .id(glaze::ElementId::name("music.font.error"))
                                                 .size_full()
                                                 .p(DefiniteLength::px(16))
                                                 .text_size(AbsoluteLength::px(12))
                                                 .child(glaze::text(glaze::SharedString(wording)))),
                     music_node("music.font.error", semantic::Role::Label, wording));
  } else {
    const MusicControl menu = control("music.tray.toggle", "portal", "Music player menu", "⋯");
    // The box is the button's size: left to fit its content it took the player's whole width and
    // put the button at the left edge, over the notice line's first letter.
    body = glaze::into_any_element(glaze::div()
                                       .size_full()
                                       .relative()
                                       .child(player_arrangement(panel, layout, cx))
                                       .child(glaze::div()
                                                  .absolute()
                                                  .bottom(Length::px(8))
                                                  .right(Length::px(8))
                                                  .w(Length::px(menu.width))
                                                  .h(Length::px(menu.height))
                                                  .child(control_element(panel, menu, cx))));
  }

  // The action handlers at the end capture this. They turn the workspace's search, sidebar and
  // footer actions into the commands "search", "sidebar" and "tray", so those actions take the
  // same path through perform as a command given by name.
  auto weak = cx.weak_entity();
  auto root = panel_root(panel, "music.player", window, kWindowControlsBand, cx).overflow_hidden().text_color(white(0xEB));
  (void)std::move(root).child(rounded_ground(panel)).child(backdrop(panel));
  // The layout's rectangles count from below the window controls, so this box starts at the band
  // and everything placed by the layout goes inside it. Attached straight to the root, the regions
  // would sit 34 too high.
  auto area = glaze::div().absolute().left(Length::px(0)).top(Length::px(kWindowControlsBand)).w(Length::px(panel.bounds_width))
                  .h(Length::px(panel.bounds_height));
  (void)std::move(area).child(glaze::div()
                                   .absolute()
                                   .left(Length::px(layout.player.x))
                                   .top(Length::px(layout.player.y))
                                   .w(Length::px(layout.player.width))
                                   .h(Length::px(layout.player.height))
                                   .child(std::move(body)));
  if (layout.sidebar_width > 0)
    (void)std::move(area).child(glaze::div()
                                     .absolute()
                                     .left(Length::px(layout.sidebar.x))
                                     .top(Length::px(layout.sidebar.y))
                                     .w(Length::px(layout.sidebar.width))
                                     .h(Length::px(layout.sidebar.height))
                                     .child(sidebar(panel, cx)));
  if (layout.tray_height > 0)
    (void)std::move(area).child(glaze::div()
                                     .absolute()
                                     .left(Length::px(layout.tray.x))
                                     .top(Length::px(layout.tray.y))
                                     .w(Length::px(layout.tray.width))
                                     .h(Length::px(layout.tray.height))
                                     .child(tray(panel, cx)));
  (void)std::move(root).child(std::move(area));
  // The notice is attached to the root after the area, so it is drawn over the player's body and
  // shows whichever body is open.
  if (panel.current_error()) {
    // The offset is measured up from the bottom: the space below the player plus 12. With bounds
    // 600 high and the tray shown the player ends at 540, so the notice sits 600 - 540 + 12 = 72
    // up. Its width leaves 12 on the left and 40 on the right, which clears a menu button of 28 at
    // an offset of 8.
    const float bottom = panel.bounds_height - (layout.player.y + layout.player.height) + 12;
    (void)std::move(root).child(glaze::div()
                                     .id(glaze::ElementId::name("music.error"))
                                     .absolute()
                                     .left(Length::px(layout.player.x + 12))
                                     .bottom(Length::px(bottom))
                                     .max_w(Length::px(std::max(layout.player.width - 52, 0.0f)))
                                     .text_size(AbsoluteLength::px(11))
                                     .child(glaze::text(glaze::SharedString(notice_text(panel)))));
  }
  // The menu is added after the area and the notice so that it lies over both.
  if (panel.portal_open) (void)std::move(root).child(portal(panel, cx));
  (void)std::move(root).on_action<::halvo::actions::workspace::Search>([weak](const ::halvo::actions::workspace::Search&, glaze::Window& w, glaze::App& app) {
    (void)weak.update(app, [&](MusicPanel& p, Cx& pcx) { p.perform("search", &w, pcx); });
  });
  (void)std::move(root).on_action<::halvo::actions::workspace::ToggleSidebar>(
      [weak](const ::halvo::actions::workspace::ToggleSidebar&, glaze::Window& w, glaze::App& app) {
        (void)weak.update(app, [&](MusicPanel& p, Cx& pcx) { p.perform("sidebar", &w, pcx); });
      });
  (void)std::move(root).on_action<::halvo::actions::workspace::ToggleFooter>(
      [weak](const ::halvo::actions::workspace::ToggleFooter&, glaze::Window& w, glaze::App& app) {
        (void)weak.update(app, [&](MusicPanel& p, Cx& pcx) { p.perform("tray", &w, pcx); });
      });
  return glaze::into_any_element(std::move(root));
}

// Looks the serif face up once and remembers the answer, found or not. Later calls return the
// stored result without asking the text system again.
std::optional<std::string> MusicPanel::native_serif_font(glaze::App& app) {
  if (!serif_family) {
    const auto& text_system = app.text_system();
    if (!text_system) return std::nullopt;  // asked again once there is one
    glaze::Font font;
    font.family = glaze::SharedString(std::string(kSerifFamily));
    // emplace() marks the lookup as done with an empty inner value, meaning not found; the next
    // line fills in the name only if the text system knows the font. The early return above leaves
    // the outer optional empty, which is what allows another attempt.
    serif_family.emplace();
    if (text_system->font_id(font)) *serif_family = std::string(kSerifFamily);
  }
  return *serif_family;
}

}  // namespace halvo::ui::music
