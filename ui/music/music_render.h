#pragma once
// The music panel's view in the workspace: its geometry rules, the controls every region is
// built from, the sections that show lists and choices, and the panel's key handler.

#include <string>

#include "glaze/elements/div.h"
#include "ui/music/music_panel.h"

#include "ui/music/presentable_message.h"

namespace halvo::ui::music {

using hm::format_clock;
using hm::presentable_message;
using hm::progress_fraction;

inline glaze::Hsla rgba_colour(std::uint32_t value) { return glaze::to_hsla(glaze::rgba(value)); }
inline glaze::Hsla white(std::uint8_t alpha) { return rgba_colour(0xFFFFFF00u | alpha); }

// The band along the window's top that the window controls keep.
inline constexpr float kWindowControlsBand = 34;

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
};

// The sidebar, tray and player rectangles inside a panel of `width` × `height`, each inset from
// the bounds by min(8, half the width, half the height): the panel's frame keeps a margin round
// its regions. A zero or non-finite size gives empty rectangles.
struct PanelFrame {
  Rect sidebar, tray, player;
};
PanelFrame panel_frame(float width, float height, float sidebar_width, float tray_height);

enum class WorkspaceKind : std::uint8_t { wide = 0, medium = 1, compact_short = 2, compact_tall = 3 };

struct WorkspaceLayout {
  float sidebar_width = 0, tray_height = 0;
  Rect sidebar, tray, player;
  WorkspaceKind kind = WorkspaceKind::wide;
  float artwork = 0, title_size = 0, title_gap = 0, player_padding = 0, player_gap = 0;
};
// The sidebar on the left, the tray along the bottom, the player in what is left.
WorkspaceLayout workspace_layout(float width, float height, bool sidebar, bool tray, bool compact);

// One control of the panel, built per frame.
struct MusicControl {
  std::string identity, action, label, glyph;
  float width = 28, height = 28, horizontal_padding = 0, corner_radius = 6, text_size = 14;
  bool selected = false, disabled = false, busy = false, centred = true;
  std::string text;  // shown instead of the glyph when set (rows, wide controls)
  std::string image;  // an interface asset drawn 20 x 20 before the text (the provider symbols)
  // Its place in the tab order among the controls of its tab group (drawing order for equals).
  std::intptr_t tab_index = 0;
};
MusicControl control(std::string identity, std::string action, std::string label, std::string glyph);
MusicControl wide_control(std::string identity, std::string action, std::string label);

glaze::AnyElement control_element(MusicPanel& panel, const MusicControl& control, Cx& cx);
glaze::AnyElement transport_row(MusicPanel& panel, Cx& cx);
glaze::AnyElement play_button(MusicPanel& panel, float size, Cx& cx);
glaze::AnyElement skip_button(MusicPanel& panel, bool next, float size, Cx& cx);
glaze::AnyElement volume_control(MusicPanel& panel, Cx& cx);
// The pointer side of a slider, laid over its track: the track as painted goes to the listeners
// of the same frame; a left press over it starts a drag, a move over it with the left button
// down follows it, and a left release anywhere in the window ends it.
struct SliderDrag {
  std::function<void(MusicPanel&, SliderBounds, float, Cx&)> begin, move;
  std::function<void(MusicPanel&, Cx&)> end;
};
glaze::AnyElement slider_probe(glaze::WeakEntity<MusicPanel> weak, SliderDrag drag);
glaze::AnyElement album_ring(MusicPanel& panel, float side, Cx& cx);
glaze::AnyElement sidebar(MusicPanel& panel, Cx& cx);
glaze::AnyElement search_view(MusicPanel& panel, Cx& cx);
glaze::AnyElement track_rows(MusicPanel& panel, bool quick_pick, Cx& cx);
glaze::AnyElement appearance_popover(MusicPanel& panel, Cx& cx);
// The appearance sheet, as the window's settings event asks: the compact form and the menus
// close, the sheet opens (it stays open when it already is) and the panel takes the keys.
void open_appearance(MusicPanel& panel, Cx& cx);

// The panel key handler's decision for one key: the command it performs, if any; selection
// moves are applied to the panel directly. True when the key was handled.
bool handle_panel_key(MusicPanel& panel, const glaze::Keystroke& key, bool is_held, glaze::Window* window, Cx& cx);

// The standalone player's geometry in a body of `width` × `height`; a notice takes a band of
// 44 off the top.
inline constexpr float kNoticeBand = 44;
struct StandaloneLayout {
  bool wide = false;
  float margin = 0, gap = 0, title_line = 0, text_block = 0, controls_block = 0;
  float artwork = 0, artwork_x = 0, artwork_y = 0;
  float column_x = 0, column_y = 0, column_width = 0;
};
StandaloneLayout standalone_layout(float width, float height, bool notice);

// The backdrop layer: the aurora or the artwork by the appearance, faded by the darkness.
glaze::AnyElement backdrop(const MusicPanel& panel);

// What both layouts share. A frame starts by handing over a pending focus request and, until
// the panel has been laid out once, takes the window's size less `top_band` as its bounds.
void begin_panel_frame(MusicPanel& panel, glaze::Window& window, float top_band);
// The panel's root, filling the window: the panel's focus and key context, the panel key
// handler, and a probe that records this frame's bounds (less `top_band`) for the next frame.
glaze::Div panel_root(MusicPanel& panel, std::string_view id, glaze::Window& window, float top_band, Cx& cx);
// The player's ground on `surface`: #10131A, light text, and the backdrop as its first layer.
glaze::Div player_ground(glaze::Div surface, const MusicPanel& panel);
// The workspace player's ground: a canvas filling its parent that paints a #10131A shape of the
// window's corner radius, inset by kGroundInset, through the contour paint.
inline constexpr std::uint32_t kGroundColour = 0x10131AFF;
inline constexpr float kGroundInset = 0;
glaze::AnyElement rounded_ground(MusicPanel& panel);
// The panel's notice as the user reads it.
std::string notice_text(const MusicPanel& panel);

// A node of the music views for assistive technology.
semantic::PaintedSemantics music_node(std::string identity, semantic::Role role, std::string label);
// `element` under its node while the panel has a semantic capture; as it is without one.
glaze::AnyElement with_node(const MusicPanel& panel, glaze::AnyElement element, semantic::PaintedSemantics node);
// The value actions of a slider node: increment, decrement and set, each a panel command.
void add_value_actions(semantic::PaintedSemantics& node, std::string increment, std::string decrement, std::string set);

// The whole panel: the standalone layout in the Music window, else the workspace layout.
glaze::AnyElement render_music_panel(MusicPanel& panel, glaze::Window& window, Cx& cx);
// The standalone layout: header of view buttons and one body, in the music shell.
glaze::AnyElement render_standalone_panel(MusicPanel& panel, glaze::Window& window, Cx& cx);

}  // namespace halvo::ui::music
