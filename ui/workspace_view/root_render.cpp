/*
 * Builds the element tree for one frame of the window from a ViewState, a set of ViewHooks and a
 * ViewContent holding panels and composers made beforehand. render_root picks the body in a fixed
 * order: an auxiliary surface, the mode chooser, the compact launcher, or the expanded view of the
 * current mode; frame_window then adds the window controls, the dictation strips, the card and the
 * semantics around it. Elements in ViewContent are moved into the tree, so each can be placed
 * once. content_fits holds panels back until the window has reached the size meant for them. The
 * title, label and rectangle functions answer from the state alone, and several repeat decisions
 * of the drawing code, so the two must change together.
 */
#include "ui/workspace_view/root_render.h"
#include "ui/workspace_view/mode_chooser.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "domain/state/shell_geometry.h"
#include "glaze/elements/canvas.h"
#include "glaze/elements/text_element.h"
#include "ui/contour_paint/contour_element.h"
#include "ui/workspace_view/capture_ribbon.h"
#include "ui/workspace_view/settings_nav.h"
#include "ui/workspace_view/chrome.h"
#include "ui/workspace_view/icons.h"
#include "ui/workspace_view/mode_pods.h"
#include "ui/workspace_view/refine.h"

namespace halvo::workspace_view {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

namespace {

// Sizes in pixels. shell_rects passes the first two to the shell layout; the third is both the
// height composer_bar gives itself and the room compact_launcher sets aside for that bar when it
// places a panel or a notice.
constexpr double kSidebarWidth = 128;
constexpr double kFooterHeight = 52;
constexpr float kComposerBarHeight = 64;

// The view is copied into a string of its own, so callers may pass temporaries such as the result
// of fmt::format.
glaze::ElementId eid(std::string_view id) { return glaze::ElementId::name(glaze::SharedString(std::string(id))); }
glaze::StyledText label_text(std::string text) { return glaze::text(glaze::SharedString(std::move(text))); }

// Turns a measurement into one that arithmetic can rely on: NaN, either infinity and anything
// below zero become 0, while 12.5 stays 12.5. The sums below subtract margins from such values,
// and one NaN would otherwise spread into every width and height.
double sane(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

// The current mode's sidebar test: shown, in a presentation of Expanded or above.
bool sidebar_test(const ViewState& state) { return expanded(state.presentation) && state.sidebar_shown; }

// The usual base of a view: an element as large as its container, to which the caller adds its
// direction and children.
glaze::Div fill() { return glaze::div().size_full(); }

// A bare element for the places where an AnyElement must be returned but there is nothing to draw.
glaze::AnyElement empty() { return glaze::into_any_element(glaze::div()); }

// A clear stand-in where a panel that could not be started would be drawn.
glaze::AnyElement placeholder(const ViewState& state, std::string_view what) {
  // The name passed in opens the sentence, so callers give it a capital and any article it needs:
  // "The terminal" reads "The terminal could not be started."
  return glaze::into_any_element(
      glaze::div()
          .id(eid("workspace.placeholder"))
          .size_full()
          .flex()
          .items_center()
          .justify_center()
          .text_size(AbsoluteLength::px(13))
          .text_color(theme::secondary_text(state.appearance.dark, state.appearance.palette))
          .child(label_text(fmt::format("{} could not be started.", what))));
}

// The panel view when the window has grown to fit it, else nothing this frame.
glaze::AnyElement panel_or_empty(const ViewState& state, ViewContent& content, std::string_view what) {
  // The size test comes before the panel test, so a panel that is absent shows its placeholder
  // only once the window fits, not while it is still growing. The panel is moved out but the
  // optional stays engaged, so this may be called just once for a given content.
  if (!content_fits(state, state.viewport_width, state.viewport_height)) return empty();
  if (content.panel) return std::move(*content.panel);
  return placeholder(state, what);
}

// The mode's id is used directly as an index, so titles must hold an entry for every mode that can
// be drawn.
std::string_view mode_title(const ViewState& state, WorkspaceMode mode) { return state.titles[mode.id()]; }

// The notice as one row of a column, kept whole: the view below it gives way instead.
glaze::AnyElement notice_row(const ViewState& state, const ViewHooks& hooks) {
  return glaze::into_any_element(glaze::div().w(Length::relative(1.0f)).flex_shrink(0).child(feedback_strip(state, hooks)));
}

// A view that leaves no room of its own for the notice, with the notice above it while there is
// one: a refused quit or a refused action says why in every view, not only in some.
glaze::AnyElement with_notice(const ViewState& state, const ViewHooks& hooks, glaze::AnyElement view) {
  // Without a notice the view goes back unwrapped. With one, the view takes the remaining height,
  // and its minimum height of 0 lets it shrink below its natural size; otherwise a tall view would
  // push past the bottom of the window by the height of the notice.
  if (!state.notice) return view;
  return glaze::into_any_element(fill().flex_col().child(notice_row(state, hooks)).child(
      glaze::div().w(Length::relative(1.0f)).flex_grow(1).min_h(Length::px(0)).child(std::move(view))));
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new presentation here. The return after it catches a value outside the enumeration.
std::string_view presentation_name(ShellPresentation p) {
  switch (p) {
    case ShellPresentation::CommandBar: return "CommandBar";
    case ShellPresentation::Results: return "Results";
    case ShellPresentation::Workspace: return "Workspace";
    case ShellPresentation::Expanded: return "Expanded";
    case ShellPresentation::Fullsize: return "Fullsize";
    case ShellPresentation::Focus: return "Focus";
  }
  return "CommandBar";
}

namespace {
// Indexed by the numeric value of BuiltinTool, without a range check, so the order must follow
// that enumeration and match kToolNames below entry by entry. Of the two "Account" entries the
// first is for AccountLibrary, which surface_title answers earlier from its own table.
constexpr std::array<std::string_view, 19> kToolTitles = {
    "Plugin Builder", "Personal Apps", "Diagnose", "Scheduled Tasks", "Favorites", "Halvo Voice", "Cubbo",
    "Visra", "Preferences", "Mirel", "Calculator", "Colors", "Symbols", "System", "Multi Tool",
    "Window Commands", "System Commands", "Account", "Account"};
// The same nineteen tools in the same order as kToolTitles, by identifier instead of display
// title. A tool inserted in one table must be inserted at the same place in the other.
constexpr std::array<std::string_view, 19> kToolNames = {
    "PluginBuilder", "UserGen", "Diagnose", "ScheduledTasks", "Favorites", "HalvoVoice", "Cubbo", "Visra",
    "Preferences", "Mirel", "Calculator", "Colors", "Symbols", "SystemCheck", "MultiTool", "WindowCommands",
    "SystemCommands", "AccountLibrary", "AccountSettings"};
// Indexed by the surface's kind once Builtin has been ruled out, so the seven other kinds need the
// values 0 to 6 in this order. kSurfaceNames below runs parallel to it.
constexpr std::array<std::string_view, 7> kSurfaceTitles = {"Dictation", "Multi Tool", "Commands", "Calculator",
                                                            "Notes Library", "Colors", "Quicklink arguments"};
constexpr std::array<std::string_view, 7> kSurfaceNames = {"Dictation", "MultiTool", "NativeCommands", "Calculator",
                                                           "NotesGallery", "Colors", "Quicklink"};
}  // namespace

// Every result points at a string literal, so it stays valid after the surface it was asked about
// is gone.
std::string_view surface_title(const AuxiliarySurface& s) {
  if (s.kind != AuxiliarySurface::Kind::Builtin) return kSurfaceTitles[std::size_t(s.kind)];
  if (s.tool == BuiltinTool::AccountLibrary) {
    constexpr std::array<std::string_view, 3> kLibraries = {"Halvo Connect", "Bookmarks", "Password Manager"};
    // A library_kind above 2 falls to the last entry instead of reading past the table: 1 gives
    // "Bookmarks", 2 and 7 both give "Password Manager".
    return kLibraries[std::min<std::size_t>(s.library_kind, 2)];
  }
  return kToolTitles[std::size_t(s.tool)];
}

// Builds a structured name instead of a title: a Calculator surface gives "Calculator", the
// Calculator tool gives "Builtin(Calculator)", and the account library with library_kind 1 gives
// "Builtin(AccountLibrary(Bookmarks))". The nesting keeps a surface and a tool of the same name
// apart.
std::string surface_export_name(const AuxiliarySurface& s) {
  if (s.kind != AuxiliarySurface::Kind::Builtin) return std::string(kSurfaceNames[std::size_t(s.kind)]);
  if (s.tool == BuiltinTool::AccountLibrary) {
    constexpr std::array<std::string_view, 3> kKinds = {"Mobile", "Bookmarks", "Passwords"};
    return fmt::format("Builtin(AccountLibrary({}))", kKinds[std::min<std::size_t>(s.library_kind, 2)]);
  }
  return fmt::format("Builtin({})", kToolNames[std::size_t(s.tool)]);
}

// render_root asks this before it draws a built-in tool. For a tool answered false it adds nothing
// to the root, neither panel nor notice, and a tool not listed here is answered false by default.
bool builtin_owns_panel(BuiltinTool tool) {
  switch (tool) {
    case BuiltinTool::UserGen:
    case BuiltinTool::Diagnose:
    case BuiltinTool::ScheduledTasks:
    case BuiltinTool::Favorites:
    case BuiltinTool::HalvoVoice:
    case BuiltinTool::Cubbo:
    case BuiltinTool::Visra:
    case BuiltinTool::AccountLibrary: return true;
    default: return false;
  }
}

// Layouts come in pairs: layout / 2 is the kind of list, and an odd layout is one that opens below
// the bar. Layouts 8 and 9, "Playlists" and "Recent songs", are both kind 4, which preview_area
// treats as music. From 12 on there is no title.
std::optional<std::string_view> launcher_list_title(std::uint8_t layout) {
  constexpr std::array<std::string_view, 12> kTitles = {
      "Recent applications", "Favorite folders", "Terminal sessions", "Command history",
      "Conversation profiles", "Recent conversations", "Bookmarks", "Recent pages",
      "Playlists", "Recent songs", "Note templates", "Recent notes"};
  if (layout >= kTitles.size()) return std::nullopt;
  return kTitles[layout];
}

// Tells whether a panel may be drawn yet. The viewport is a parameter, so the question can be
// asked about a size other than the one stored in the state.
bool content_fits(const ViewState& state, double viewport_width, double viewport_height) {
  // The target size counts only if it was committed for exactly the presentation and mode being
  // drawn. Right after a change of mode the stored target may still belong to the previous one,
  // and a panel laid out against it would have the wrong size.
  if (!state.geometry.committed || *state.geometry.committed != std::pair{state.presentation, state.mode}) return false;
  const double m = sane(state.margin);
  // The margin is taken off on both sides: a viewport 800 wide with a margin of 12 offers 776. The
  // floor of 0 covers a viewport narrower than its two margins.
  const geometry::Size available{std::max(sane(viewport_width) - 2 * m, 0.0), std::max(sane(viewport_height) - 2 * m, 0.0)};
  return size::fits(available, {sane(state.geometry.target_width), sane(state.geometry.target_height)});
}

// The part of the viewport inside the margin, which is also the size root_box gives the root. A
// viewport 20 wide with a margin of 12 yields 0, not -4, so callers get no negative size from
// here.
geometry::Size content_area(const ViewState& state) {
  const double m = sane(state.margin);
  return {std::max(sane(state.viewport_width) - 2 * m, 0.0), std::max(sane(state.viewport_height) - 2 * m, 0.0)};
}

// An open surface outweighs the presentation. The Colors and MultiTool surfaces get a lone close
// button and other surfaces get no controls here; without a surface, the compact presentations go
// without and the larger ones get all three buttons.
ControlsKind controls_kind(const ViewState& state) {
  if (!state.surface) return compact(state.presentation) ? ControlsKind::None : ControlsKind::Full;
  if (state.surface->kind == AuxiliarySurface::Kind::Colors || state.surface->kind == AuxiliarySurface::Kind::MultiTool)
    return ControlsKind::Tool;
  return ControlsKind::None;
}

// Names the size the switch leads to, not the one in use: a tall window reads "Work size".
std::string_view zoom_label(const ViewState& state) { return state.tall ? "Work size" : "Tall workspace"; }

// The order matters when both compositor flags are set: restoring a held window wins over filling
// the split pane. window_controls compares the verb with "restore-presentation" to choose the
// glyph, so that string must stay the same in both places.
ZoomControl zoom_control(const ViewState& state) {
  if (state.compositor_holds) return {"Restore previous presentation", "restore-presentation"};
  if (state.compositor_placement) return {"Fill compositor split pane", "fullsize"};
  return {zoom_label(state), "size"};
}

// An open surface hides the mode beneath it, so its title comes first. frame_window gives this
// text to the semantic tree as the description of the window.
std::string window_description(const ViewState& state) {
  if (state.surface) return std::string(surface_title(*state.surface));
  return std::string(mode_title(state, state.mode));
}

// Works out where the main area, the sidebar and the footer go. A bar that is not wanted is
// entered with size 0, and shell_frame skips drawing a rectangle that has no area. composer_drawn
// calls this too, to learn whether there is a footer for the composer to stand in.
ShellRects shell_rects(const ViewState& state) {
  auto area = content_area(state);
  const bool document_files = state.mode == WorkspaceMode::files && state.search_document;
  shell_layout::Input input;
  input.width = area.width;
  input.height = area.height;
  // An open document in Files has no sidebar, even when the sidebar is switched on.
  input.sidebar_width = sidebar_test(state) && !document_files ? kSidebarWidth : 0;
  // Plugins never gets a footer, whatever the footer switch says.
  input.footer_height = state.footer_shown && state.mode != WorkspaceMode::plugins ? kFooterHeight : 0;
  auto frames = shell_layout::compute(input);
  return {frames.content, frames.sidebar, frames.footer};
}

// bottom_band makes the same test to choose between the verbs "document-settings" and "collapse",
// so a change to one condition must be made in the other or the label would announce a different
// action.
std::string_view menu_label(const ViewState& state) {
  return state.mode == WorkspaceMode::files && state.document_shown ? "Document settings" : "Collapse workspace";
}

// Limits the measured height so that the 64-pixel composer bar and 40 pixels more remain in the
// window. A preview measured at 300 in a window 320 high gets 216; in a window of 104 or less it
// gets 0. The height given is that of the whole viewport, margin included.
double launcher_preview_height(double measured, double window_height) {
  return std::min(sane(measured), std::max(sane(window_height) - 64 - 40, 0.0));
}

// The element that everything else hangs from, set in from the viewport by the margin and clipped
// to content_area. It has no background, corners or outline of its own: content_card adds those at
// the end, when the children are in place.
glaze::Div root_box(const ViewState& state) {
  const double m = sane(state.margin);
  auto area = content_area(state);
  return glaze::div()
      .id(eid("halvo-workspace"))
      .key_context("Halvo")
      .absolute()
      .left(Length::px(float(m)))
      .top(Length::px(float(m)))
      .w(Length::px(float(area.width)))
      .h(Length::px(float(area.height)))
      .overflow_hidden()
      .text_color(theme::text(state.appearance.dark));
}

// ---- window frame

namespace {

glaze::AnyElement window_controls(const ViewState& state, const ViewHooks& hooks, ControlsKind kind) {
  // The music panel draws its own dark backdrop in every appearance: the controls over it take
  // the light ink, or they vanish into it.
  const bool music_backdrop = state.mode == WorkspaceMode::music && !compact(state.presentation) && !state.surface;
  const bool dark = state.appearance.dark || music_backdrop;
  const auto ink = theme::text(dark);
  // The border is there from the start, but transparent, and only its colour changes on hover and
  // press. A border added on hover would alter the button's layout under the pointer.
  const auto edge = theme::with_alpha(ink, 0.38f);
  // The glyph's own 14-pixel box, centred in the button.
  glaze::Style glyph_box;
  glyph_box.size = {Length::px(14), Length::px(14)};
  // Makes one button from a glyph and a control identity. The paint callback runs after this
  // function has returned, so it captures the glyph and the ink by value; a reference capture
  // would dangle.
  auto button = [&](ControlGlyph glyph, ControlIdentity control) {
    auto look = glaze::div()
                    .id(glaze::ElementId::name(glaze::SharedString(control.id)))
                    .w(Length::px(24))
                    .h(Length::px(24))
                    .flex()
                    .items_center()
                    .justify_center()
                    .rounded(AbsoluteLength::px(theme::shape_pick(4, 2)))
                    .border_1()
                    .border_color(glaze::transparent_black())
                    .hover([edge](glaze::StyleRefinement& s) { s.border_color = edge; })
                    .active([edge](glaze::StyleRefinement& s) { s.border_color = edge; })
                    .child(glaze::canvas<std::monostate>(
                               [](glaze::Bounds<float>, glaze::Window&, glaze::App&) { return std::monostate{}; },
                               [glyph, ink](glaze::Bounds<float> bounds, std::monostate&, glaze::Window& window, glaze::App&) {
                                 paint_control_glyph(window, bounds, glyph, ink);
                               })
                               .style(glyph_box));
    return text_control(state, hooks, control, std::move(look));
  };
  // Three buttons of 24 pixels, two gaps of 2 and the offset of 13 reach 89 pixels in from the
  // right edge. The terminal and web toolbars keep a right padding of 94 so that their own
  // controls end before this group.
  auto group = glaze::div()
                   .absolute()
                   .top(Length::px(9))
                   .right(Length::px(13))
                   .flex_row()
                   .items_center()
                   .gap(DefiniteLength::px(2));
  // Drawn before the window's content yet read after it: a tab group that follows the rest.
  group.interactivity().tab_group = true;
  group.interactivity().tab_index = 1;
  // Builder calls such as child() change the object in place, so here and throughout the result is
  // dropped with (void) and the variable is used again afterwards. The full set and the single
  // button share the id and verb of the close button, but a surface is closed as a tool and the
  // shell as a workspace.
  if (kind == ControlsKind::Full) {
    auto zoom = zoom_control(state);
    // The zoom button restoring a compositor-held window shows two squares, the others one.
    const auto zoom_glyph = zoom.verb == "restore-presentation" ? ControlGlyph::Overlap : ControlGlyph::Square;
    (void)std::move(group)
                .child(button(ControlGlyph::Bar, {"window.traffic_light.minimize", "Minimize window", "window-minimize"}))
                .child(button(zoom_glyph, {"window.traffic_light.zoom", std::string(zoom.label), std::string(zoom.verb)}))
                .child(button(ControlGlyph::Cross, {"window.traffic_light.close", "Close workspace", "window-close"}));
  } else {
    (void)std::move(group).child(button(ControlGlyph::Cross, {"window.traffic_light.close", "Close tool", "window-close"}));
  }
  // Placed in the window's top strip by itself: the strip needs no element of its own.
  return glaze::into_any_element(std::move(group));
}

// The content card's look: the palette's fill, its corner radius and, outside compact bars, an
// outline inset by half its width.
struct CardLook {
  glaze::Hsla fill;
  // Zero means square corners; content_card then sets no rounding and uses the rectangular form of
  // the outline.
  float radius = 0;
  // Empty means that no outline is drawn. The colour below is filled in either way, so test this
  // field and not the colour.
  std::optional<float> outline_width;
  glaze::Hsla outline;
};

// Decides the look once, so that the plain and the contour form of the card in content_card agree.
CardLook card_look(const ViewState& state) {
  const bool dark = state.appearance.dark;
  CardLook look{theme::palette_colour(state.appearance.palette), 0, std::nullopt, theme::grey(dark ? 1.0f : 0.0f, 0.22f)};
  // A window held by the compositor keeps the starting values: square corners and no outline, just
  // the palette's fill.
  if (state.compositor_holds) return look;
  // Browsing files in an expanded presentation has a corner radius of its own. An open document or
  // a surface goes back to the shell's common radius.
  const bool files_card =
      state.mode == WorkspaceMode::files && expanded(state.presentation) && !state.surface && !state.document_shown;
  if (!state.square_corners) look.radius = files_card ? theme::shape_pick(10, 2) : float(shape::radii().corners[0]);
  // The bare compact bar is the one case here that goes without an outline; a surface shown in a
  // compact presentation still has one. The stroke is 0.75 wide on dark and 0.5 on light.
  if (!(compact(state.presentation) && !state.surface)) look.outline_width = dark ? 0.75f : 0.5f;
  return look;
}

// Consumes the root, so whatever belongs inside the card must have been added before. Without
// contours the look is written onto the root's own style; with them the root becomes the content
// of a ContourElement that draws the fill and the outline.
glaze::AnyElement content_card(const ViewState& state, const ViewHooks& hooks, glaze::Div root) {
  const CardLook look = card_look(state);
  if (!hooks.contours) {
    (void)std::move(root).bg(look.fill);
    if (look.radius > 0) (void)std::move(root).rounded(AbsoluteLength::px(look.radius));
    // The width is a fraction of a pixel, so each of the four sides is set on the style directly.
    if (look.outline_width)
      root = refine(std::move(root), [width = *look.outline_width](glaze::StyleRefinement& s) {
               s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left =
                   AbsoluteLength::px(width);
             }).border_color(look.outline);
    return glaze::into_any_element(std::move(root));
  }
  // A copy for the shape callback below, which outlives both this call and the local look.
  const double radius = look.radius;
  auto card = contour_paint::ContourElement(
                  [radius](glaze::Bounds<float>, glaze::Window&, glaze::App&) -> Result<shapes::SourceShape> {
                    return shapes::SourceShape(shapes::ContinuousTray{radius});
                  },
                  hooks.contours, glaze::into_any_element(std::move(root)))
                  .fill(glaze::solid_background(look.fill))
                  // Until the renderer's contour stages are built the card is the rounded box it is
                  // without contours, so the window's first frame does not wait seconds for them.
                  .stand_in({look.radius, look.outline_width.value_or(0), look.outline});
  // The outline is drawn as a rim of its own shape, not as a border on the root.
  if (look.outline_width) {
    // A sheet of the card's own corner, inset by half the outline's width, so that the whole
    // stroke lies on the card; a square card's inset outline is a plain rectangle.
    const double half = *look.outline_width / 2;
    // A dark card with radius 10 has a stroke of 0.75, so half is 0.375 and the sheet is {10, 0,
    // 0.375}. A square card uses {0.375, 0, 0.375}: its first value is half the stroke, not 0.
    const shapes::SourceShape outline = radius > 0 ? shapes::SourceShape(shapes::StackedSheet{radius, 0, half})
                                                   : shapes::SourceShape(shapes::StackedSheet{half, 0, half});
    (void)std::move(card).rim(outline, glaze::solid_background(look.outline), *look.outline_width);
  }
  // Without a handler in the hooks none is installed on the element.
  if (hooks.contour_failed) (void)std::move(card).on_error(hooks.contour_failed);
  return glaze::into_any_element(std::move(card));
}

}  // namespace

// Takes a root that already holds the view and finishes it. The controls and dictation strips are
// absolutely positioned children, so they take no room from the view; then the root is closed into
// its card, named for the semantic tree and set in an element that fills the viewport.
glaze::AnyElement frame_window(const ViewState& state, const ViewHooks& hooks, glaze::Div root) {
  const bool dark = state.appearance.dark;
  const std::uint8_t palette = state.appearance.palette;
  // Field dictation into this mode's composer (chat has its own control).
  const bool field_dictation = state.field_dictation_here && !state.surface && state.mode != WorkspaceMode::chat;
  // chat_dictation_active also stands for dictation into a field; field_dictation tells which of
  // the two it is.
  const bool dictating = field_dictation && state.chat_dictation_active;
  const auto kind = controls_kind(state);
  if (kind != ControlsKind::None) (void)std::move(root).child(window_controls(state, hooks, kind));
  // In a compact presentation the stop control sits in composer_bar, so this badge is for the
  // larger ones.
  if (dictating && !compact(state.presentation)) {
    auto stop = text_control(state, hooks, {"field.dictation.stop", "Stop dictation", "field-dictation-stop"},
                             glaze::div().child(label_text("Stop")));
    (void)std::move(root).child(refine(glaze::div()
                                     .absolute()
                                     .top(Length::px(8))
                                     .right(Length::px(12))
                                     .flex_row()
                                     .items_center()
                                     .gap(DefiniteLength::px(8))
                                     , [](glaze::StyleRefinement& s) {
                                       s.padding.top = s.padding.bottom = DefiniteLength::px(4);
                                       s.padding.left = s.padding.right = DefiniteLength::px(8);
                                     })
                                     .bg(theme::surface(dark, palette))
                                     .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                                     .text_size(AbsoluteLength::px(12))
                                     .child(label_text("Dictating"))
                                     .child(std::move(stop)));
  }
  // The words heard so far, shown whenever there are some, whether or not the active flag is still
  // set. The strip is 48 high with 8 of padding on each side, which leaves 32 pixels for its two
  // lines of 12-pixel text. It stands 40 pixels down in a large window and along the bottom edge
  // of a compact one.
  if (field_dictation && state.dictation_live_text) {
    auto box = glaze::div().absolute().left(Length::px(8)).right(Length::px(8)).h(Length::px(48));
    if (!compact(state.presentation)) (void)std::move(box).top(Length::px(40));
    else (void)std::move(box).bottom(Length::px(0));
    (void)std::move(root).child(refine(std::move(box)
                                     .p(DefiniteLength::px(8))
                                     .overflow_hidden()
                                     .bg(theme::surface(dark, palette))
                                     .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                                     .text_size(AbsoluteLength::px(12))
                                     , [](glaze::StyleRefinement& s) { s.text_style().line_clamp = 2; })
                                     .child(label_text(*state.dictation_live_text)));
  }
  // The root is moved into the card here, so any further overlay has to be added above this call.
  auto card = content_card(state, hooks, std::move(root));
  // Without a scene to report to, the card is used as it is and no semantic node is made for the
  // window.
  if (hooks.scene) {
    semantic::PaintedSemantics painted;
    painted.author_key = "halvo.window";
    painted.role = semantic::Role::Window;
    painted.label = "Halvo";
    painted.description = window_description(state);
    // The preview actions are offered in every compact presentation without a surface, whether or
    // not a preview is open at the moment.
    if (compact(state.presentation) && !state.surface)
      for (std::string_view action : {"preview:upper", "preview:lower", "preview:previous", "preview:next", "preview:modes"})
        painted.actions.push_back(semantic::PaintedAction{semantic::ActionKind::CustomAction, std::string(action)});
    card = glaze::into_any_element(
        semantic::SemanticElement("halvo.window", hooks.scene, std::move(card)).root().snapshot(std::move(painted)));
  }
  // The outer element covers the whole viewport and adds no padding: the clear margin comes from
  // the offsets of the root itself.
  return glaze::into_any_element(
      glaze::div().id(eid("halvo-transparent-window-margin")).size_full().child(std::move(card)));
}

// ---- compact launcher and mode chooser

namespace {

// The bar of the compact launcher, with or without a preview, and of the expanded file catalogue.
// It takes the composer out of content, so within one frame just one bar or row can show it.
// beside_preview affects nothing but the glyph of the web submit button.
glaze::AnyElement composer_bar(const ViewState& state, const ViewHooks& hooks, ViewContent& content, bool beside_preview) {
  const bool dark = state.appearance.dark;
  // In chat mode the bar is the compact chat's composer row, with the chat's send or stop.
  auto bar = refine(glaze::div()
                 .id(eid(state.mode == WorkspaceMode::chat ? "chat.compact.composer" : "workspace.composer-bar"))
                 .w(Length::relative(1.0f))
                 .h(Length::px(kComposerBarHeight))
                 .flex_shrink(0)
                 , [](glaze::StyleRefinement& s) { s.padding.left = s.padding.right = DefiniteLength::px(20); })
                 .flex_row()
                 .items_center()
                 .gap(DefiniteLength::px(8))
                 .child(mode_tray_button(state, hooks));
  // The "Catalogue" key context is set only while Files searches everything and no preview is
  // open. In folder scope or beside a preview, bindings that ask for this context find none on the
  // bar.
  if (state.mode == WorkspaceMode::files && !state.search_folder_scope && !state.preview)
    (void)std::move(bar).key_context("Catalogue");
  // The composer's box takes the width the buttons leave over. Its minimum width of 0 lets it
  // shrink with long text instead of pushing the buttons out of the bar.
  auto box = glaze::div().flex_grow(1).min_w(Length::px(0)).flex_row().items_center().text_size(AbsoluteLength::px(16));
  if (state.mode != WorkspaceMode::chat) box = refine(std::move(box), [](glaze::StyleRefinement& s) { s.margin.top = Length::px(-2); });
  if (content.composer) (void)std::move(box).child(std::move(*content.composer));
  // Moving the element out leaves the optional engaged, and later code asks only whether it holds
  // something. Without the reset an emptied composer could be placed a second time.
  content.composer.reset();
  (void)std::move(bar).child(std::move(box));
  // Finds out whether anything but white space was typed without making a trimmed copy: both ""
  // and "  " give npos and count as empty. The web submit button appears only when there is
  // something to submit.
  auto trimmed_empty = state.composer_text.find_first_not_of(" \t\r\n") == std::string::npos;
  if (state.mode == WorkspaceMode::web && !trimmed_empty)
    (void)std::move(bar).child(chrome_button(state, hooks, {"web.submit", "Submit Web query or address", "browser:submit"},
                                             beside_preview ? "↵" : "corner-down-left", true));
  if (state.field_dictation_here && state.chat_dictation_active)
    (void)std::move(bar).child(text_control(state, hooks, {"bar.dictation.stop", "Stop dictation", "field-dictation-stop"},
                                            refine(glaze::div()
                                                , [](glaze::StyleRefinement& s) {
                                                  s.padding.left = s.padding.right = DefiniteLength::px(6);
                                                  s.padding.top = s.padding.bottom = DefiniteLength::px(4);
                                                })
                                                .text_size(AbsoluteLength::px(12))
                                                .child(label_text("Stop"))));
  // Chat ends its bar with two controls, one to expand the chat and one for its dictation.
  if (state.mode == WorkspaceMode::chat) {
    const auto ink = theme::text(dark);
    (void)std::move(bar).child(text_control(state, hooks, {"chat.expand", "Expand Messenger", "chat-expand"},
                                            glaze::div().flex().items_center().justify_center().child(
                                                expand_icon(ink).w(Length::px(14)).h(Length::px(14)))));
    auto voice = glaze::div().w(Length::px(32)).h(Length::px(32)).flex().items_center().justify_center().rounded(
        AbsoluteLength::px(16));
    // The dictation button is a square on a tinted disc while dictation runs and a microphone
    // otherwise. The verb is the same in both states; only the label from dictation_label changes.
    if (state.chat_dictation_active) {
      const float v = std::clamp(state.chat_dictation_level, 0.0f, 1.0f);
      // The tint follows the input level: 0 gives an alpha of 0.12, 0.5 gives 0.22 and 1 gives
      // 0.32. A level of 1.7 is clamped to 1 first and so also gives 0.32. The disc therefore
      // stays faintly visible in silence.
      const float alpha = std::clamp(0.12f + 0.2f * v, 0.0f, 1.0f);
      (void)std::move(voice).bg(theme::with_alpha(theme::terracotta_on_dark(), alpha)).child(label_text("■"));
    } else {
      (void)std::move(voice).child(microphone_icon(ink));
    }
    (void)std::move(bar).child(text_control(
        state, hooks,
        {"chat.voice", std::string(dictation_label(state.chat_dictation_preparing, state.chat_dictation_active)),
         "chat-dictation"},
        std::move(voice)));
  }
  return glaze::into_any_element(std::move(bar));
}

// Reads state.preview without testing it, so call this only while a preview is open, as
// compact_launcher does. Depending on the layout the items appear as a vertical list or as a paged
// row of cards, and an empty preview shows one sentence.
glaze::AnyElement preview_area(const ViewState& state, const ViewHooks& hooks) {
  const auto& preview = *state.preview;
  const double h = launcher_preview_height(preview.measured_height, state.viewport_height);
  // A layout outside the title table falls back to "Launcher". The title names the semantic node
  // as well and is the base of the sentence for an empty preview.
  const std::string title(launcher_list_title(preview.layout).value_or("Launcher"));
  auto area = refine(glaze::div()
                  .id(eid("launcher.preview"))
                  .w(Length::relative(1.0f))
                  .h(Length::px(float(h)))
                  .flex_shrink(0)
                  , [](glaze::StyleRefinement& s) {
                    s.padding.left = s.padding.right = DefiniteLength::px(12);
                    s.padding.top = s.padding.bottom = DefiniteLength::px(8);
                  })
                  .flex_col()
                  .overflow_hidden();
  // The same parity test as in compact_launcher, which puts the bar above the preview for these
  // layouts; here it selects the list form.
  const bool downward = preview.layout % 2 == 1;
  // Layouts 8 and 9. The even one opens above the bar like other even layouts, yet is drawn as a
  // list.
  const bool music = preview.layout / 2 == 4;
  if (preview.items.empty()) {
    std::string lower = title;
    // The parameter is an unsigned char because std::tolower has undefined behaviour for a
    // negative value, which a plain char can hold for text beyond ASCII. "Playlists" ends up as
    // "No playlists".
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    (void)std::move(area).child(glaze::div()
                                     .size_full()
                                     .flex()
                                     .items_center()
                                     .justify_center()
                                     .text_size(AbsoluteLength::px(13))
                                     .text_color(theme::secondary_text(state.appearance.dark, state.appearance.palette))
                                     .child(label_text(fmt::format("No {}", lower))));
  } else if (downward || music) {
    // The list holds every item and has no pages. Rows beyond the height of the preview are
    // clipped by the area around it.
    auto list = glaze::div().id(eid("launcher.preview.list")).size_full().flex_col();
    for (std::size_t n = 0; n < preview.items.size(); ++n)
      (void)std::move(list).child(item_element(state, hooks, preview.items[n], n, n == preview.selected, std::nullopt));
    (void)std::move(area).child(std::move(list));
  } else {
    const std::size_t kind = preview.layout / 2;
    // Cards per page by kind: layouts 0 and 10 show 4, layout 4 shows 5, and the others that reach
    // this branch show 3.
    const std::size_t page_size = kind == 0 || kind == 5 ? 4 : kind == 2 ? 5 : 3;
    // Division rounded up: 9 items at 4 to a page make (9 + 3) / 4 = 3 pages, the last with one
    // card.
    const std::size_t pages = (preview.items.size() + page_size - 1) / page_size;
    const bool pager = preview.items.size() > page_size;
    const double cap = kind == 0 ? 60 : 30;
    // The card gets what the preview's height leaves after a fixed allowance, which is larger with
    // a pager, and never more than the cap. For layout 0 with a pager, a height of 120 gives
    // min(60, 70) = 60 and a height of 70 gives 20; below 50 the result is 0.
    const double card_h = std::min(cap, std::max(h - (pager ? 50 : 34), 0.0));
    auto row = glaze::div().w(Length::relative(1.0f)).flex_row().gap(DefiniteLength::px(8));
    // The stored page can lie past the end once the list has become shorter, so it is limited to
    // the last page: page 7 of 3 pages with 4 cards each starts at item 8.
    const std::size_t first = std::min(preview.page, pages ? pages - 1 : 0) * page_size;
    // n counts through the whole list, not within the page, because preview.selected counts the
    // same way. When the selected item is on another page, no card here is marked.
    for (std::size_t n = first; n < std::min(first + page_size, preview.items.size()); ++n) {
      (void)std::move(row).child(item_element(state, hooks, preview.items[n], n, n == preview.selected, card_h));
    }
    (void)std::move(area).child(std::move(row));
    // A single page needs no pager. The arrows stay in place at either end but are disabled there,
    // and the counter starts at 1.
    if (pager) {
      // A pager means at least two pages, so the subtraction cannot wrap around. The limit is the
      // one used for the first card, which keeps the counter in step with the cards shown.
      const std::size_t page = std::min(preview.page, pages - 1);
      (void)std::move(area).child(
          glaze::div()
              .w(Length::relative(1.0f))
              .h(Length::px(28))
              .flex_row()
              .items_center()
              .justify_center()
              .gap(DefiniteLength::px(8))
              .child(chrome_button(state, hooks, {"launcher.preview.previous", "Previous preview page", "preview:previous"},
                                   "chevron-left", page > 0))
              .child(glaze::div().text_size(AbsoluteLength::px(10)).child(label_text(fmt::format("{} / {}", page + 1, pages))))
              .child(chrome_button(state, hooks, {"launcher.preview.next", "Next preview page", "preview:next"},
                                   "chevron-right", page + 1 < pages)));
    }
  }
  return semantic_node(glaze::into_any_element(std::move(area)), "launcher.preview", semantic::Role::Group, title, hooks);
}

}  // namespace

// Lays out the compact window as one column. An open preview shares it with the bar and takes the
// place of the mode's panel; without a preview the bar stands with whatever compact panel the mode
// supplied, and the notice joins the column as a row.
glaze::AnyElement compact_launcher(const ViewState& state, const ViewHooks& hooks, ViewContent& content) {
  auto column = fill().flex_col();
  if (state.preview) {
    const bool downward = state.preview->layout % 2 == 1;
    auto bar = composer_bar(state, hooks, content, true);
    auto preview = preview_area(state, hooks);
    // An odd layout keeps the bar on top and opens downward; an even one puts the preview first,
    // so the bar ends up at the bottom.
    if (downward) (void)std::move(column).child(std::move(bar)).child(std::move(preview));
    else (void)std::move(column).child(std::move(preview)).child(std::move(bar));
  } else {
    const auto area = content_area(state);
    // Below the bar (or above it, where the window grew upward for it): the panel's compact
    // part where the mode has one.
    std::optional<glaze::AnyElement> panel;
    // The panel needs a window taller than the bar alone and a size already committed for this
    // mode. If a condition fails the bar stands by itself: unlike panel_or_empty, this shows no
    // placeholder for a missing panel.
    if (content.panel && area.height > kComposerBarHeight && content_fits(state, state.viewport_width, state.viewport_height))
      panel = glaze::into_any_element(glaze::div().flex_grow(1).min_h(Length::px(0)).child(std::move(*content.panel)));
    // Chat's bar, its notice and its reply make one shared bar.
    const bool chat = state.mode == WorkspaceMode::chat;
    // Chat gets a column of its own inside the outer one, so that its parts share one element id.
    // In other modes the outer column itself is moved into flow and must not be touched again.
    auto flow = chat ? glaze::div().id(eid("chat.shared-bar")).w(Length::relative(1.0f)).flex_grow(1).min_h(Length::px(0)).flex_col()
                     : std::move(column);
    // A panel goes on one side of the bar only: this test and its opposite further down divide the
    // two cases.
    if (panel && content.panel_above_bar) (void)std::move(flow).child(std::move(*panel));
    (void)std::move(flow).child(composer_bar(state, hooks, content, false));
    // The notice follows the bar in the flow: the results or the reply below it move down
    // instead of being written over, and the notice is never pushed past the window's bottom.
    if (state.notice)
      (void)std::move(flow).child(
          refine(glaze::div().flex_shrink(0), [](glaze::StyleRefinement& s) {
            s.padding.left = s.padding.right = DefiniteLength::px(8);
          }).child(feedback_strip(state, hooks)));
    if (panel && !content.panel_above_bar) (void)std::move(flow).child(std::move(*panel));
    // Leaves here because column was moved into flow for these modes. What follows uses column and
    // is reached by chat and by the preview branch, where it is still whole.
    if (!chat) return glaze::into_any_element(std::move(flow));
    (void)std::move(column).child(std::move(flow));
  }
  // Without a preview the notice is already a row in the flow, so the test for a preview keeps
  // chat from showing it twice. With a preview 200 high the strip begins at 200 + 64 = 264, with 8
  // pixels free on either side.
  if (state.notice && state.preview) {
    const auto area = content_area(state);
    // Beside an open preview the strip takes the rows its height leaves below the preview and
    // the bar, so it never covers the page controls or the composer.
    const double top = launcher_preview_height(state.preview->measured_height, state.viewport_height) + kComposerBarHeight;
    (void)std::move(column).child(positioned_feedback_strip(state, hooks, 8, top, area.width - 16, area.height - top));
  }
  return glaze::into_any_element(std::move(column));
}

// Draws one page of the mode pods as a centred row. The page is worked out afresh for each frame
// from the highlighted mode and the width, so no page number is kept in the state.
glaze::AnyElement mode_chooser(const ViewState& state, const ViewHooks& hooks) {
  auto row = refine(glaze::div()
                 .w(Length::relative(1.0f))
                 .max_w(Length::px(400))
                 .flex_row()
                 .gap(DefiniteLength::px(8))
                 , [](glaze::StyleRefinement& s) { s.padding.left = s.padding.right = DefiniteLength::px(12); });
  // Only the page of pods that holds the highlighted mode: the keys walk every mode, and the
  // row turns to the next page as the selection leaves this one.
  std::vector<std::string> titles;
  // Stays 0 when nothing is highlighted or the highlighted mode is not among those offered, which
  // makes the first page the one shown.
  std::size_t selected = 0;
  for (std::size_t i = 0; i < state.chooser_modes.size(); ++i) {
    // One title for each offered mode, in the same order, so that the indexes chooser_page returns
    // for the titles also fit chooser_modes.
    titles.push_back(state.titles[state.chooser_modes[i].id()]);
    if (state.chooser_highlight && *state.chooser_highlight == state.chooser_modes[i]) selected = i;
  }
  // The width the pods can really use: the row's width, limited to its maximum, less the padding
  // at both ends.
  const double width =
      std::min<double>(content_area(state).width, kChooserRowMaxWidth) - 2 * kChooserRowPadding;
  // The range is half open: the pod at last belongs to the next page.
  const auto [first, last] = chooser_page(titles, selected, width);
  for (std::size_t i = first; i < last; ++i) {
    const WorkspaceMode mode = state.chooser_modes[i];
    (void)std::move(row).child(
        mode_pod_element(state, hooks, mode, state.chooser_highlight && *state.chooser_highlight == mode));
  }
  return glaze::into_any_element(fill().flex().items_center().child(std::move(row)));
}

// ---- expanded views

namespace {

// Draws the column at the left of a shell frame: four fixed destinations on top, and below them a
// scrolling part that depends on the mode. A list supplied in content takes precedence over the
// parts built here.
glaze::AnyElement sidebar(const ViewState& state, const ViewHooks& hooks, ViewContent& content, const geometry::Rect& r) {
  const bool dark = state.appearance.dark;
  const std::uint8_t palette = state.appearance.palette;
  auto column = positioned_box(r.x, r.y, r.width, r.height).id(eid("sidebar")).flex_col().gap(DefiniteLength::px(8));
  auto destinations = glaze::div().flex_row().gap(DefiniteLength::px(4));
  for (WorkspaceMode mode : {WorkspaceMode::files, WorkspaceMode::terminal, WorkspaceMode::web, WorkspaceMode::chat}) {
    // The mode's key ends both the element id and the verb "mode:" plus key, so the same text
    // identifies the button and the destination.
    const std::string key(mode.key());
    auto look = glaze::div()
                    .w(Length::px(25))
                    .h(Length::px(25))
                    .flex()
                    .items_center()
                    .justify_center()
                    .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                    .bg(mode == state.mode ? theme::terracotta_tint() : theme::surface(dark, palette))
                    .text_size(AbsoluteLength::px(11))
                    .child(mode_glyph(mode, dark, 2, 18));
    (void)std::move(destinations)
                       .child(text_control(state, hooks,
                                           {"workspace.destination." + key, std::string(mode_title(state, mode)), "mode:" + key},
                                           std::move(look)));
  }
  (void)std::move(column).child(std::move(destinations));
  // A basis and minimum height of 0 together with growth make this part take exactly the height
  // left under the destinations. A long list then scrolls inside it instead of stretching the
  // sidebar past its rectangle.
  auto hierarchy = refine(glaze::div()
                       .id(eid("sidebar-local-hierarchy"))
                       .flex_grow(1)
                       .flex_shrink(1)
                       .flex_basis(Length::px(0))
                       .min_h(Length::px(0))
                       .flex_col()
                       , [](glaze::StyleRefinement& s) { s.overflow.y = glaze::Overflow::Scroll; })
                       .text_size(AbsoluteLength::px(11));
  if (content.sidebar_list) {
    (void)std::move(hierarchy).child(std::move(*content.sidebar_list));
    content.sidebar_list.reset();
  } else if (state.mode == WorkspaceMode::files) {
    (void)std::move(hierarchy).gap(DefiniteLength::px(4));
    // The four entries of each tuple are the element id, the text on screen, the accessible label
    // and the verb, in that order.
    for (auto [id, text, label, verb] :
         {std::tuple{"search.scope.all.rail", "All files", "Search all files", "search-all"},
          std::tuple{"search.scope.folder.rail", "Current folder", "Browse current folder", "search-folder"}})
      (void)std::move(hierarchy).child(
          text_control(state, hooks, {id, label, verb}, glaze::div().p(DefiniteLength::px(8)).child(label_text(text))));
  } else if ((state.mode == WorkspaceMode::notes || state.mode == WorkspaceMode::voice) && state.capture) {
    // The note being written, by the file name its Save gives it.
    auto card = glaze::div()
                    .id(eid("notes.filename-card"))
                    .p(DefiniteLength::px(8))
                    .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                    .bg(theme::surface(dark, palette))
                    .text_size(AbsoluteLength::px(11))
                    .text_color(theme::secondary_text(dark, palette))
                    .overflow_hidden()
                    .child(glaze::text(glaze::SharedString(capture_title(state.capture->date))));
    card.base_style().text_style().font_weight = glaze::FontWeight(600);
    (void)std::move(hierarchy).child(std::move(card));
  } else if (state.mode == WorkspaceMode::web) {
    (void)std::move(hierarchy).child(label_text("Tabs"));
    for (const auto& tab : state.tabs) (void)std::move(hierarchy).child(tab_element(state, hooks, tab));
  } else if (state.mode != WorkspaceMode::chat && state.mode != WorkspaceMode::notes && state.mode != WorkspaceMode::voice) {
    // The nine tools listed for modes that have nothing of their own to show here. Chat without a
    // supplied list, and Notes or Voice with no capture, match no branch and leave this part
    // blank.
    for (WorkspaceMode mode : {WorkspaceMode::music, WorkspaceMode::symbols, WorkspaceMode::notes, WorkspaceMode::voice,
                               WorkspaceMode::sources, WorkspaceMode::projects, WorkspaceMode::system,
                               WorkspaceMode::plugins, WorkspaceMode::paper}) {
      // System is opened straight into the expanded presentation; the other tools start as a
      // command bar.
      const ShellPresentation to = mode == WorkspaceMode::system ? ShellPresentation::Expanded : ShellPresentation::CommandBar;
      // The click comes after this function has returned, so the handler keeps its own copy of the
      // hook and not a reference into hooks. If the hook is empty the row is drawn but a click
      // does nothing.
      auto set_mode = hooks.set_mode;
      (void)std::move(hierarchy).child(
          refine(glaze::div()
              .id(eid("workspace.tool." + std::string(mode.key())))
              .h(Length::px(28))
              .flex_shrink(0)
              .flex()
              .items_center()
              , [](glaze::StyleRefinement& s) { s.padding.left = s.padding.right = DefiniteLength::px(4); })
              .cursor(glaze::CursorStyle::PointingHand)
              .on_click([set_mode, mode, to](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                if (set_mode) set_mode(mode, to, app);
              })
              .child(label_text(std::string(mode_title(state, mode)))));
    }
  }
  return glaze::into_any_element(std::move(column).child(std::move(hierarchy)));
}

// Shortens a path under the home folder: with home "/home/user", "/home/user/a/b.txt" becomes
// "~/a/b.txt". The slash is part of the comparison, so "/home/user2/b.txt" is left alone, as is
// the home folder itself. The test for an empty home matters because a bare "/" would match every
// absolute path.
std::string home_relative(const std::string& path, const std::string& home) {
  if (!home.empty() && path.starts_with(home + "/")) return "~/" + path.substr(home.size() + 1);
  return path;
}

// Fills the footer rectangle. The left part is the document's path and controls, the folder path
// with its scope chips, or the composer; the size, settings and menu controls follow at the right
// in every mode.
glaze::AnyElement bottom_band(const ViewState& state, const ViewHooks& hooks, ViewContent& content, const geometry::Rect& r) {
  const bool dark = state.appearance.dark;
  auto band = positioned_box(r.x, r.y, r.width, r.height)
                  .id(eid("composer-ribbon"))
                  .flex_row()
                  .items_center()
                  .gap(DefiniteLength::px(4));
  // search_document selects the shell frame for Files, while document_shown selects this content.
  // With only the first set, the band shows the folder path and the scope chips instead.
  if (state.mode == WorkspaceMode::files && state.document_shown) {
    (void)std::move(band)
               .child(refine(glaze::div()
                          .id(eid("document.path"))
                          .flex_grow(1)
                          .min_w(Length::px(0))
                          .overflow_hidden()
                          , [](glaze::StyleRefinement& s) {
                            // One line that ends in an ellipsis; with the minimum width of 0 a
                            // long path gives way to the controls beside it.
                            s.text_style().white_space = glaze::WhiteSpace::Nowrap;
                            s.text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
                          })
                          .child(label_text(home_relative(state.document_path, state.home))))
               .child(panel_frame(dark)
                          .id(eid("document.footer"))
                          .rounded(AbsoluteLength::px(panel_corner_radius(state)))
                          .child(chrome_button(state, hooks, {"document.copyContent", "Copy document", "document:copy"}, "copy", true))
                          .child(chrome_button(state, hooks, {"document.chat", "Ask about document", "document:chat"},
                                               "message-square", true))
                          .child(chrome_button(state, hooks, {"document.save", "Save document", "save"}, "save", true)));
    if (state.document_footer_message) {
      // One line beside the controls: the lines of a message run on, a long message is cut
      // short rather than pushing the controls out of the band, and assistive technology reads
      // the whole text.
      std::string line = *state.document_footer_message;
      // Each break character becomes one space, so the number of characters stays the same and
      // "\r\n" leaves two spaces.
      std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
      auto message = refine(glaze::div()
                                .id(eid("document.footer.message"))
                                .flex_shrink(1)
                                .min_w(Length::px(0))
                                .max_w(Length::relative(0.45f))
                                .overflow_hidden(),
                            [](glaze::StyleRefinement& s) {
                              s.text_style().white_space = glaze::WhiteSpace::Nowrap;
                              s.text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
                            })
                         .text_size(AbsoluteLength::px(12))
                         .text_color(theme::emphasis_color(dark, state.appearance.palette))
                         .child(label_text(std::move(line)));
      (void)std::move(band).child(semantic_node(glaze::into_any_element(std::move(message)), "document.footer.message",
                                                semantic::Role::Label, *state.document_footer_message, hooks));
    }
  } else if (state.mode == WorkspaceMode::files) {
    // The Files view draws its own path, each folder of it a crumb that opens it.
    auto crumbs = glaze::div().flex_grow(1).min_w(Length::px(0)).flex_row().items_center();
    // Without breadcrumbs from the Files view, a plain "Home Folder" text holds their place and
    // cannot be clicked.
    if (content.files_breadcrumbs)
      (void)std::move(crumbs).child(std::move(*content.files_breadcrumbs));
    else
      (void)std::move(crumbs).id(eid("files-footer-breadcrumbs")).gap(DefiniteLength::px(4)).child(label_text("Home Folder"));
    (void)std::move(band)
               .child(std::move(crumbs))
               .child(chrome_chip(state, hooks, {"search.scope.all", "All files", "search-all"}, !state.search_folder_scope))
               .child(chrome_chip(state, hooks, {"search.scope.folder", "Current folder", "search-folder"},
                                  state.search_folder_scope));
  } else {
    // In the other modes the band is the composer's place, which is why composer_drawn asks
    // shell_rects whether there is a footer. The box is drawn even when no composer was supplied.
    auto box = refine(glaze::div()
                   .flex_grow(1)
                   .min_w(Length::px(0))
                   .h(Length::px(36))
                   .flex_row()
                   .items_center()
                   , [](glaze::StyleRefinement& s) { s.padding.left = s.padding.right = DefiniteLength::px(14); })
                   .rounded(AbsoluteLength::px(theme::shape_pick(18, 2)))
                   .bg(theme::surface(dark, state.appearance.palette));
    if (content.composer) (void)std::move(box).child(std::move(*content.composer));
    content.composer.reset();
    (void)std::move(band).child(std::move(box));
  }
  // These three controls stand in the same order whatever came before them. The last one changes
  // its verb together with the label from menu_label.
  const auto ink = theme::text(dark);
  (void)std::move(band)
             .child(text_control(state, hooks, {"surface-size", std::string(zoom_label(state)), "size"},
                                 glaze::div().child(size_toggle_icon(state.tall, ink))))
             .child(text_control(state, hooks, {"surface-settings", "Settings", "surface-settings"},
                                 glaze::div().w(Length::px(24)).h(Length::px(24)).flex().items_center().justify_center().child(
                                     label_text("⚙"))))
             .child(text_control(state, hooks, {"halvo-menu", std::string(menu_label(state)),
                                                  state.mode == WorkspaceMode::files && state.document_shown ? "document-settings" : "collapse"},
                                 glaze::div().w(Length::px(24)).h(Length::px(24)).flex().items_center().justify_center().child(
                                     icons::svg("layout-grid", ink))));
  return glaze::into_any_element(std::move(band));
}

// The common frame of an open document, Projects, Sources, Plugins and Paper: the panel in the
// middle, with a sidebar and a footer where shell_rects leaves room for them. The second name
// passed along is used when the panel is absent.
glaze::AnyElement shell_frame(const ViewState& state, const ViewHooks& hooks, ViewContent& content, std::string_view what) {
  const auto rects = shell_rects(state);
  // Being positioned, the frame is the origin from which the boxes placed inside it are measured.
  auto frame = fill().relative();
  // An open document keeps its save line and its text clear of the notice: the notice is the
  // line below the document rather than a strip floating over it.
  const bool document_notice = state.mode == WorkspaceMode::files && state.search_document && state.notice;
  auto main = positioned_box(rects.main.x, rects.main.y, rects.main.width, rects.main.height).overflow_hidden();
  // The document takes what the notice leaves: it grows, but may shrink to 0, while the notice
  // follows it in the column.
  if (document_notice)
    (void)std::move(main).flex_col().child(glaze::div().flex_grow(1).min_h(Length::px(0)).child(panel_or_empty(state, content, what)))
        .child(feedback_strip(state, hooks));
  else
    (void)std::move(main).child(panel_or_empty(state, content, what));
  (void)std::move(frame).child(std::move(main));
  // An unwanted bar was entered into the layout with size 0, so its rectangle is empty and neither
  // the element nor its contents are built.
  if (rects.sidebar.width > 0 && rects.sidebar.height > 0) (void)std::move(frame).child(sidebar(state, hooks, content, rects.sidebar));
  if (rects.footer.width > 0 && rects.footer.height > 0) (void)std::move(frame).child(bottom_band(state, hooks, content, rects.footer));
  // A document has its notice already, so this strip is for the other views. It floats over the
  // panel 64 pixels down and takes no room from it: in an area of 600 by 400 it may use 584 by
  // 336.
  if (state.notice && !document_notice) {
    const auto area = content_area(state);
    (void)std::move(frame).child(positioned_feedback_strip(state, hooks, 8, 64, area.width - 16, area.height - 64));
  }
  return glaze::into_any_element(std::move(frame));
}

// The current mode's composer in its rounded box, where a surface keeps it below its panel.
glaze::AnyElement composer_row(const ViewState& state, ViewContent& content, std::string_view id) {
  auto box = refine(glaze::div()
                        .flex_grow(1)
                        .min_w(Length::px(0))
                        .h(Length::px(36))
                        .flex_row()
                        .items_center()
                        .rounded(AbsoluteLength::px(theme::shape_pick(18, 2)))
                        .bg(theme::surface(state.appearance.dark, state.appearance.palette)),
                    [](glaze::StyleRefinement& s) { s.padding.left = s.padding.right = DefiniteLength::px(14); });
  // The box is drawn even when it stays empty, so a caller that wants no row without a composer
  // must test for one first, as terminal_surface does.
  if (content.composer) (void)std::move(box).child(std::move(*content.composer));
  content.composer.reset();
  return glaze::into_any_element(glaze::div()
                                     .id(eid(id))
                                     .w(Length::relative(1.0f))
                                     .flex_shrink(0)
                                     .flex_row()
                                     .items_center()
                                     .p(DefiniteLength::px(8))
                                     .child(std::move(box)));
}

// A card on a darker or lighter ground: the tab bar, the notice if there is one, then the panes,
// which take the height that remains.
glaze::AnyElement terminal_surface(const ViewState& state, const ViewHooks& hooks, ViewContent& content) {
  const bool dark = state.appearance.dark;
  const auto area = content_area(state);
  auto bar = refine(glaze::div()
                 .id(eid("terminal.workspace.bar"))
                 .w(Length::relative(1.0f))
                 .h(Length::px(42))
                 .flex_shrink(0)
                 .flex_row()
                 .items_center()
                 , [](glaze::StyleRefinement& s) {
                   s.padding.left = DefiniteLength::px(12);
                   // Leaves the right end of the bar to the window controls, which reach 89 pixels
                   // in from the window's edge.
                   s.padding.right = DefiniteLength::px(94);
                 });
  // A bar supplied by the terminal replaces everything below, including the new-tab button, so it
  // has to bring its own.
  if (content.terminal_bar) {
    (void)std::move(bar).child(std::move(*content.terminal_bar));
    content.terminal_bar.reset();
  } else {
    (void)std::move(bar).child(glaze::div().id(eid("terminal.workspace.tabs")).flex_row()).child(
        glaze::div()
            .id(eid("terminal.workspace.navigation"))
            .w(Length::relative(1.0f))
            .flex_row()
            .items_center()
            .gap(DefiniteLength::px(10))
            .child(chrome_button(state, hooks, {"terminal.workspace.new-tab", "New terminal tab", "terminal:new-tab"}, "plus", true)));
  }
  // The card is 3 pixels smaller than the area in both directions and centred, so 1.5 pixels of
  // ground show on each side. Taking the same 1.5 off the corner keeps the two curves parallel: an
  // outer radius of 12 becomes 10.5. A radius below 1.5 becomes 0.
  const float radius = float(std::max(shape::radii().corners[0] - 1.5, 0.0));
  auto card = glaze::div()
                  .id(eid("terminal.card"))
                  .w(Length::px(float(std::max(area.width - 3, 0.0))))
                  .h(Length::px(float(std::max(area.height - 3, 0.0))))
                  .bg(glaze::rgb(dark ? 0x141416 : 0xF6F6F6))
                  .rounded(AbsoluteLength::px(theme::shape_radius(radius)))
                  .overflow_hidden()
                  .flex_col()
                  .child(std::move(bar));
  if (state.notice) (void)std::move(card).child(notice_row(state, hooks));
  (void)std::move(card).child(glaze::div().flex_grow(1).min_h(Length::px(0)).child(panel_or_empty(state, content, "The terminal")));
  // The terminal's panes bring their own command line; the mode's composer stands below them only
  // when one is given.
  if (content.composer) (void)std::move(card).child(composer_row(state, content, "terminal.composer"));
  return glaze::into_any_element(
      fill().bg(glaze::rgb(dark ? 0x0E0E0E : 0xDBDBDB)).flex().items_center().justify_center().child(std::move(card)));
}

// The address bar is the mode's composer, placed in the toolbar. Below it stands either the list
// of results or the browser panel, and the open tab menu lies over both.
glaze::AnyElement web_surface(const ViewState& state, const ViewHooks& hooks, ViewContent& content) {
  const bool dark = state.appearance.dark;
  const std::uint8_t palette = state.appearance.palette;
  auto toolbar = refine(glaze::div()
                     .w(Length::relative(1.0f))
                     .h(Length::px(42))
                     .flex_shrink(0)
                     .flex_row()
                     .items_center()
                     .gap(DefiniteLength::px(6))
                     , [](glaze::StyleRefinement& s) {
                       s.padding.left = DefiniteLength::px(12);
                       // The same reserve for the window controls as in the terminal's bar.
                       s.padding.right = DefiniteLength::px(94);
                     })
                     .child(glaze::div().flex_grow(1).min_w(Length::px(0)).child(
                         content.composer ? std::move(*content.composer) : empty()))
                     .child(chrome_button(state, hooks, {"web.submit", "Submit Web query or address", "browser:submit"},
                                          "corner-down-left", true))
                     .child(chrome_button(state, hooks, {"web.results.return", "Return to results", "browser:return-results"},
                                          "search", true))
                     .child(chrome_button(state, hooks, {"browser.tabs", "Browser tabs", "browser:tabs"}, "app-window", true));
  // Buttons described by the state follow the fixed ones, in the order given; their availability
  // comes from the state as well.
  for (const auto& control : state.browser_controls)
    (void)std::move(toolbar).child(
        chrome_button(state, hooks, {control.id, control.label, control.verb}, control.icon, control.enabled));
  // The toolbar has moved the composer out by now; clearing the optional marks it as used.
  content.composer.reset();
  auto column = fill().flex_col().relative().child(std::move(toolbar));
  // Above the browser area, so the page's own surface never covers it.
  if (state.notice) (void)std::move(column).child(notice_row(state, hooks));
  // While results are shown the browser panel is not placed at all, so it is absent from this
  // frame's tree and not merely covered.
  if (state.web.shown) {
    auto list = glaze::div().id(eid("web.results.list")).flex_grow(1).min_h(Length::px(0)).flex_col().p(DefiniteLength::px(8));
    (void)std::move(list).child(glaze::div().text_size(AbsoluteLength::px(13)).child(label_text("Web results")));
    for (std::size_t n = 0; n < state.web.rows.size(); ++n) {
      auto overlay = theme::overlay(dark);
      auto row = glaze::div()
                     .id(eid(fmt::format("web.result.{}", n)))
                     .p(DefiniteLength::px(6))
                     .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                     .hover([overlay](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(overlay)}; })
                     .child(label_text(state.web.rows[n]));
      const bool selected = state.web.selected == n;
      if (selected) (void)std::move(row).bg(theme::terracotta_tint());
      // "web.result." plus the row number is the element id, the key into the focus handles and
      // the id of the semantic node, so the three must keep the same form. A row without a
      // registered handle is drawn but tracks no focus.
      if (auto f = hooks.focus.find(fmt::format("web.result.{}", n)); f != hooks.focus.end())
        (void)std::move(row).track_focus(f->second);
      // The keys must go onto the row here, since the next statement moves it into the semantic
      // node.
      attach_web_result_keys(row, state, hooks, n);
      (void)std::move(list).child(semantic_node(glaze::into_any_element(std::move(row)), fmt::format("web.result.{}", n),
                                                 semantic::Role::Button, state.web.rows[n], hooks,
                                                 selected ? std::optional<std::string>("Selected result") : std::nullopt));
    }
    // One closing line at most, by priority. A search still running outweighs an incomplete one,
    // and an incomplete search without rows says so instead of claiming that nothing was found.
    // Rows that have already arrived stay above the line.
    if (state.web.searching) (void)std::move(list).child(label_text("Searching…"));
    else if (state.web.incomplete) (void)std::move(list).child(label_text("Search incomplete"));
    else if (state.web.rows.empty()) (void)std::move(list).child(label_text("No results found."));
    (void)std::move(column).child(std::move(list));
  } else {
    (void)std::move(column).child(
        glaze::div().id(eid("browser.area")).flex_grow(1).min_h(Length::px(0)).child(panel_or_empty(state, content, "The browser")));
  }
  // Added last and positioned absolutely, so it lies over the page area without moving it. Its top
  // at 44 is 2 pixels below the 42-pixel toolbar, and its right edge keeps clear of the window
  // controls.
  if (state.tab_list_open) {
    auto menu = refine(glaze::div()
                    .id(eid("browser.tabs.menu"))
                    .absolute()
                    .top(Length::px(44))
                    .right(Length::px(94))
                    .w(Length::px(252))
                    .max_w(Length::relative(0.6f))
                    .max_h(Length::px(276))
                    , [](glaze::StyleRefinement& s) { s.overflow.y = glaze::Overflow::Scroll; })
                    .p(DefiniteLength::px(5))
                    .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                    .bg(theme::palette_colour(palette))
                    .border_1()
                    .border_color(theme::overlay(dark))
                    .text_size(AbsoluteLength::px(12))
                    .flex_col();
    for (const auto& tab : state.tabs) (void)std::move(menu).child(tab_element(state, hooks, tab));
    (void)std::move(menu).child(chrome_chip(state, hooks, {"browser.new-tab", "New tab", "browser:new-tab"}, false));
    // The Browser application menu's one item: the Linux back ends show no application menus, so
    // the browser's own menu carries it.
    (void)std::move(menu).child(chrome_chip(
        state, hooks, {"browser.import-cookies", "Import cookies from clipboard", "browser:import-cookies"}, false));
    (void)std::move(column).child(std::move(menu));
  }
  return glaze::into_any_element(std::move(column));
}

// The provider profile chip names the model Chat talks to.
std::string chat_profile_label(const ViewState& state) {
  // Without a model name the label stops at the general words, so it never ends in a bare colon.
  if (state.chat_profile_model.empty()) return "Chat provider";
  return "Chat provider: " + state.chat_profile_model;
}

// From top to bottom: toolbar, notice, conversation, refusal, composer. Only the conversation's
// row grows and may shrink to 0, so the composer stays in sight however long the thread is or
// however many lines stand around it.
glaze::AnyElement chat_surface(const ViewState& state, const ViewHooks& hooks, ViewContent& content) {
  const bool dark = state.appearance.dark;
  const auto ink = theme::text(dark);
  // Gives every toolbar glyph the same 28-pixel target, whether the glyph is an icon or text.
  auto tool = [&](ControlIdentity control, glaze::AnyElement glyph) {
    return text_control(state, hooks, control,
                        glaze::div().w(Length::px(28)).h(Length::px(28)).flex().items_center().justify_center().text_size(
                            AbsoluteLength::px(13)).child(std::move(glyph)));
  };
  // The conversation list is the chat's way to another thread: it follows the sidebar switch
  // in every presentation that draws the chat, not only the expanded ones.
  const bool sidebar_on = state.sidebar_shown;
  auto toolbar = refine(glaze::div()
                     .w(Length::relative(1.0f))
                     .h(Length::px(40))
                     .flex_shrink(0)
                     .flex_row()
                     .items_center()
                     .gap(DefiniteLength::px(4))
                     , [](glaze::StyleRefinement& s) { s.padding.left = DefiniteLength::px(10); })
                     // The sidebar switch always shows the sidebar: its label says which way it goes,
                     // and it never takes the size control's arrows.
                     .child(tool({"chat.sidebar-toggle", sidebar_on ? "Hide sidebar" : "Show sidebar", "sidebar-toggle"},
                                 sidebar_toggle_icon(false, ink)))
                     .child(tool({"surface-size", std::string(zoom_label(state)), "size"}, size_toggle_icon(state.tall, ink)))
                     .child(tool({"chat.collapse", "Compress Messenger", "collapse"}, glaze::into_any_element(label_text("↘↖"))))
                     .child(chrome_chip(state, hooks, {"chat.profile.current", chat_profile_label(state), "chat.profile.current"},
                                        false));
  // The conversation list has a fixed width and the thread takes the rest. The thread's minimum
  // width of 0 keeps long lines from widening the row beyond the window.
  auto body = glaze::div().flex_grow(1).min_h(Length::px(0)).flex_row();
  if (sidebar_on) {
    auto side = glaze::div().id(eid("chat.sidebar")).w(Length::px(180)).flex_shrink(0).flex_col().gap(DefiniteLength::px(6)).p(
        DefiniteLength::px(8));
    // Connectors by the Settings glyph of its group; "Connectors" is its accessible label.
    (void)std::move(side).child(text_control(
        state, hooks, {"chat.connectors", "Connectors", "chat:connectors"},
        glaze::div().child(settings_glyph(SettingsGroup::Extensions, state.appearance.dark, false, 16))));
    (void)std::move(side).child(glaze::div().text_size(AbsoluteLength::px(11)).child(label_text("Chats")));
    // Chat is not drawn through shell_frame, so it places the supplied list itself; sidebar() does
    // that for the shell views.
    if (content.sidebar_list) (void)std::move(side).child(std::move(*content.sidebar_list));
    content.sidebar_list.reset();
    (void)std::move(body).child(std::move(side));
  }
  (void)std::move(body).child(glaze::div().flex_grow(1).min_w(Length::px(0)).child(panel_or_empty(state, content, "The chat")));
  auto column = fill().flex_col().child(std::move(toolbar));
  if (state.notice) (void)std::move(column).child(notice_row(state, hooks));
  (void)std::move(column).child(std::move(body));
  // What Enter was refused with stands just above the composer that still holds the text.
  if (state.chat_composer_error) {
    auto line = refine(glaze::div().id(eid("chat.composer.error")).w(Length::relative(1.0f)).flex_shrink(0),
                       [](glaze::StyleRefinement& s) { s.padding.left = s.padding.right = DefiniteLength::px(16); })
                    .text_size(AbsoluteLength::px(12))
                    .text_color(theme::emphasis_color(state.appearance.dark, state.appearance.palette))
                    .child(label_text(*state.chat_composer_error));
    (void)std::move(column).child(semantic_node(glaze::into_any_element(std::move(line)), "chat.composer.error",
                                                semantic::Role::Label, *state.chat_composer_error, hooks));
  }
  // Called without testing for a composer, so the chat keeps its rounded box at the bottom even
  // when none was supplied.
  return glaze::into_any_element(std::move(column).child(composer_row(state, content, "chat.surface.composer")));
}

// Notes and Voice share this column and differ only in the name used for a missing panel. The
// capture ribbon needs both the footer switch and a note being written; without it the notice gets
// a row of its own above the panel.
glaze::AnyElement notes_column(const ViewState& state, const ViewHooks& hooks, ViewContent& content) {
  auto inner = glaze::div().flex_grow(1).min_h(Length::px(0)).p(DefiniteLength::px(8)).flex_col();
  // The ribbon's status line shows the notice when the ribbon is drawn: once, not twice.
  const bool ribbon = state.footer_shown && state.capture;
  if (state.notice && !ribbon) (void)std::move(inner).child(feedback_strip(state, hooks));
  (void)std::move(inner).child(
      glaze::div().flex_grow(1).min_h(Length::px(0)).child(panel_or_empty(state, content, state.mode == WorkspaceMode::notes ? "Notes" : "Voice")));
  if (ribbon) (void)std::move(inner).child(render_capture_ribbon(state, hooks, *state.capture));
  // The window controls start 9 pixels down and are 24 high, so they end at 33; the padding of 34
  // starts the content just below them.
  return glaze::into_any_element(
      refine(fill().flex_col(), [](glaze::StyleRefinement& s) { s.padding.top = DefiniteLength::px(34); }).child(std::move(inner)));
}

}  // namespace

// Chooses the view for every presentation that is not compact. Each branch is responsible for
// showing the notice: the shell frame, the terminal, web, chat and notes views place it
// themselves, and bare panels go through with_notice. A new mode has to do one or the other, and
// composer_drawn must learn about it too.
glaze::AnyElement expanded_view(const ViewState& state, const ViewHooks& hooks, ViewContent& content) {
  switch (state.mode) {
    case WorkspaceMode::files:
      if (state.search_document) return shell_frame(state, hooks, content, "The document view");
      // Over the whole catalogue the Search bar stands above its results, where the keys are
      // typed; the folders browsed bring their own filter.
      // Below them the scope controls, through which the user turns to browsing folders.
      if (!state.search_folder_scope && content.composer) {
        auto bar = composer_bar(state, hooks, content, false);
        auto results = glaze::div().w(Length::relative(1.0f)).flex_grow(1).min_h(Length::px(0)).child(
            panel_or_empty(state, content, "The files panel"));
        // This branch is reached only while the whole catalogue is searched, so the chips are
        // marked with constants: the first is on, the second off. The growing empty element in
        // front pushes both to the right.
        auto scopes = glaze::div()
                          .w(Length::relative(1.0f))
                          .flex_shrink(0)
                          .flex_row()
                          .p(DefiniteLength::px(8))
                          .gap(DefiniteLength::px(4))
                          .child(glaze::div().flex_grow(1))
                          .child(chrome_chip(state, hooks, {"search.scope.all", "Search all files", "search-all"}, true,
                                             std::string("All files")))
                          .child(chrome_chip(state, hooks, {"search.scope.folder", "Browse current folder", "search-folder"},
                                             false, std::string("Current folder")));
        return with_notice(state, hooks,
                           glaze::into_any_element(
                               fill().flex_col().child(std::move(bar)).child(std::move(results)).child(std::move(scopes))));
      }
      // Reached while folders are browsed, and also over the whole catalogue when no composer was
      // supplied; the panel then has the view to itself.
      return with_notice(state, hooks, panel_or_empty(state, content, "The files panel"));
    case WorkspaceMode::music: return with_notice(state, hooks, panel_or_empty(state, content, "Music"));
    case WorkspaceMode::system: return with_notice(state, hooks, panel_or_empty(state, content, "The System panel"));
    case WorkspaceMode::symbols: return with_notice(state, hooks, panel_or_empty(state, content, "Symbols"));
    case WorkspaceMode::notes:
    case WorkspaceMode::voice: return notes_column(state, hooks, content);
    case WorkspaceMode::settings: return with_notice(state, hooks, panel_or_empty(state, content, "Settings"));
    case WorkspaceMode::terminal: return terminal_surface(state, hooks, content);
    case WorkspaceMode::web: return web_surface(state, hooks, content);
    case WorkspaceMode::chat: return chat_surface(state, hooks, content);
    case WorkspaceMode::projects: {
      auto frame = shell_frame(state, hooks, content, "Projects");
      if (!state.published_project_view) return frame;
      // The button lies over the frame without changing its layout. Its left offset of 140 puts it
      // 12 pixels past a sidebar 128 wide.
      return glaze::into_any_element(
          fill().relative().child(std::move(frame)).child(
              glaze::div().absolute().top(Length::px(8)).left(Length::px(140)).child(text_control(
                  state, hooks, {"projects.published", "Open published project view", "project-open"},
                  glaze::div().p(DefiniteLength::px(6)).child(label_text("Published view"))))));
    }
    case WorkspaceMode::sources: return shell_frame(state, hooks, content, "Sources");
    case WorkspaceMode::plugins: return shell_frame(state, hooks, content, "Plugins");
    case WorkspaceMode::paper: return shell_frame(state, hooks, content, "The paper reader");
  }
  // A mode that no case handles draws an empty view.
  return empty();
}

// Tells from the state alone whether render_root will give the composer a place. It mirrors the
// drawing code: a surface and the mode chooser never show it, every compact presentation does, and
// the expanded views differ by mode. If a view starts or stops placing content.composer, this has
// to follow.
bool composer_drawn(const ViewState& state) {
  if (state.surface || state.choose_mode) return false;
  if (compact(state.presentation)) return true;
  switch (state.mode) {
    case WorkspaceMode::terminal:
    case WorkspaceMode::web:
    case WorkspaceMode::chat: return true;
    case WorkspaceMode::files:
      // The document's shell frame has the document footer in its band, not the composer, and
      // the folders browsed have their filter; the catalogue's results have the Search bar.
      return !state.search_document && !state.search_folder_scope;
    // In these modes the composer lives in the footer band, so the answer is whether shell_rects
    // gives the footer any area. That covers a footer switched off as well as Plugins, for which
    // no footer is requested.
    case WorkspaceMode::sources:
    case WorkspaceMode::projects:
    case WorkspaceMode::plugins:
    case WorkspaceMode::paper: {
      const auto rects = shell_rects(state);
      return rects.footer.width > 0 && rects.footer.height > 0;
    }
    // Music, System, Symbols, Notes, Voice and Settings place a panel and leave content.composer
    // unused.
    default: return false;
  }
}

// Builds the standard root, lets the caller add to it and passes it on. attach runs while the root
// is still without children, and the element it returns replaces the one it was given; an empty
// function leaves the root as it is.
glaze::AnyElement render_root(const ViewState& state, const ViewHooks& hooks, ViewContent content,
                              const std::function<glaze::Div(glaze::Div)>& attach) {
  auto root = root_box(state);
  if (attach) root = attach(std::move(root));
  return render_root(state, hooks, std::move(content), std::move(root));
}

// Assembles the frame around a root the caller has prepared, normally one from root_box, since
// nothing here sets its position or size. Exactly one branch applies: an open surface hides the
// chooser, the chooser hides the mode's view, and content is consumed along the way.
glaze::AnyElement render_root(const ViewState& state, const ViewHooks& hooks, ViewContent content, glaze::Div root) {
  // The workspace's sentence over a surface (a refused quit above all): the panels clear the
  // notices that only repeat their own status, so what is left must be read.
  const auto root_status = [&](glaze::Div column) {
    if (!state.notice) return column;
    auto status = refine(glaze::div()
                      .id(eid("builtin.root-status"))
                      .p(DefiniteLength::px(8))
                      .text_size(AbsoluteLength::px(12))
                      , [](glaze::StyleRefinement& s) { s.text_style().line_clamp = 3; })
                      .child(label_text(*state.notice));
    // The visible sentence is cut after three lines, but the semantic node carries the whole
    // notice.
    return std::move(column).child(semantic_node(glaze::into_any_element(std::move(status)), "builtin.root-status",
                                                 semantic::Role::Label, *state.notice, hooks));
  };
  if (state.surface) {
    const auto& surface = *state.surface;
    const bool fits = content_fits(state, state.viewport_width, state.viewport_height);
    if (surface.kind == AuxiliarySurface::Kind::Builtin) {
      if (builtin_owns_panel(surface.tool)) {
        auto column = root_status(fill().flex_col());
        // The way back to the list of apps is a row above the panel. It does not wait for the
        // panel to fit, so it is there as soon as the surface is.
        if (surface.tool == BuiltinTool::UserGen && state.personal_apps_portal)
          (void)std::move(column).child(glaze::div().flex_row().p(DefiniteLength::px(6)).child(
              text_control(state, hooks, {"personal-apps.portal.back", "Return to Personal Apps", "personal-apps:portal-back"},
                           glaze::div().p(DefiniteLength::px(6)).child(label_text("Back to Personal Apps")))));
        // The panel waits until the window has its size, while the notice above is drawn at once.
        // A basis and minimum height of 0 make the panel take just the height left over.
        if (fits)
          (void)std::move(column).child(glaze::div().flex_grow(1).flex_shrink(1).flex_basis(Length::px(0)).min_h(Length::px(0)).child(
              content.panel ? std::move(*content.panel) : placeholder(state, surface_title(surface))));
        (void)std::move(root).child(std::move(column));
      }
    } else if (state.notice) {
      // The column is needed only to stack the notice on the panel. Without a notice the branch
      // below hangs the panel directly on the root.
      auto column = root_status(fill().flex_col());
      if (fits)
        (void)std::move(column).child(glaze::div().flex_grow(1).flex_shrink(1).flex_basis(Length::px(0)).min_h(Length::px(0)).child(
            content.panel ? std::move(*content.panel) : placeholder(state, surface_title(surface))));
      (void)std::move(root).child(std::move(column));
    } else if (fits) {
      (void)std::move(root).child(content.panel ? std::move(*content.panel) : placeholder(state, surface_title(surface)));
    }
  } else if (state.choose_mode) {
    (void)std::move(root).child(mode_chooser(state, hooks));
  } else if (compact(state.presentation)) {
    (void)std::move(root).child(compact_launcher(state, hooks, content));
  } else {
    (void)std::move(root).child(expanded_view(state, hooks, content));
  }
  // Comes last because it moves the root into the card: the view must be in place by then, and the
  // window controls are added after it.
  return frame_window(state, hooks, std::move(root));
}

}  // namespace halvo::workspace_view
