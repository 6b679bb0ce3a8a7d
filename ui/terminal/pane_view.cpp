/*
 * Draws one terminal pane and turns its key, mouse and wheel events into bytes for the program, a
 * local selection, or scrolling. render_pane builds the element tree, with TerminalGrid as the
 * canvas: prepaint measures the font and hands the grid's size and bounds to the panel, then paint
 * draws the cells. The pointer handlers later map positions with those stored bounds and the
 * shared cache's metrics, so they depend on an earlier prepaint. The live snapshot decides what
 * the program is sent, while the drawn one decides which cell is selected. With a semantic scene
 * bound, the canvas fills a shared text slot while it paints, and the screen's node reads it
 * afterwards.
 */
#include "ui/terminal/pane_view.h"

#include <cmath>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/platform/fatal.h"
#include "glaze/window/window.h"
#include "glaze/window/window_input_view.h"
#include "ui/input/pane_keys.h"
#include "ui/input/text_offsets.h"
#include "ui/terminal/control_keys.h"
#include "ui/terminal/grid_text.h"
#include "ui/terminal/command_line_keys.h"
#include "ui/terminal/workspace.h"
#include "ui/theme/theme.h"

namespace halvo::terminal {

namespace {

// `element` described as the pane target `target` while the panel is bound to a semantic capture:
// its actions carry the pane's owner text for the target, captured now.
glaze::AnyElement describe_pane_target(glaze::AnyElement element, const TerminalPanel& p, std::string_view target,
                                       std::string_view label, std::shared_ptr<const PaintedGridText> text = nullptr) {
  // With no scene bound the element goes back unwrapped, so an ordinary frame pays nothing for the
  // description.
  if (!p.semantic_scene()) return element;
  const bool grid = target == "grid";
  // The screen's focus handle belongs to the panel itself; a control's is looked up by its target
  // name and may be absent, which ends the program on the next line rather than describing a
  // control that cannot take focus.
  const auto handle = grid ? std::optional<glaze::FocusHandle>(p.grid_focus()) : p.control_focus_handle(target);
  if (!handle) glaze::fatal("rendered terminal control owns focus");
  // This refers to an entry in the panel's own map, which a later drawn_target call may clear, so
  // the key and owner are taken from it here and the reference is not kept in the closure below.
  const auto& drawn = p.drawn_target(target);
  semantic::PaintedSemantics node;
  node.role = grid ? semantic::Role::Grid : semantic::Role::Button;
  node.label = std::string(label);
  node.author_key = drawn.author_key;
  node.focus_handle = handle->id();
  node.actions.reserve(grid ? 3 : 2);
  node.actions.push_back({semantic::ActionKind::Click, drawn.owner});
  node.actions.push_back({semantic::ActionKind::Focus, drawn.owner});
  // Only the screen takes text: the four history controls offer just click and focus, which is why
  // the reserve above is 3 for the grid and 2 otherwise.
  if (grid) node.actions.push_back({semantic::ActionKind::ReplaceSelectedText, drawn.owner});
  // The capture's summary goes with the screen rather than into the header, whose one row of
  // status and controls would overflow a narrow pane.
  if (grid)
    if (std::string metadata = p.metadata_line(); !metadata.empty()) node.description = std::move(metadata);
  // The element is registered under the same author key that the grid holds as text_key, and that
  // is how the row runs find the screen's node as their parent.
  semantic::SemanticElement described(drawn.author_key, p.semantic_scene(), std::move(element));
  // Without a text slot everything about the node is known now, so a fixed snapshot will do. The
  // screen's value exists only once its cells have been painted, so it needs a provider that is
  // asked later.
  if (!text) return glaze::into_any_element(std::move(described).snapshot(std::move(node)));
  // The screen's text is what its grid captured while it painted, just before this node.
  return glaze::into_any_element(std::move(described).provider(
      [node = std::move(node), text](glaze::Window&, glaze::App&) -> std::expected<semantic::PaintedSemantics, semantic::SceneError> {
        // The captured node is const inside this lambda, so each call fills in its own copy.
        semantic::PaintedSemantics painted = node;
        // The flag stays false when the grid had no metrics or snapshot to paint, or when the
        // scene refused the rows; the node then goes out without a value or caret.
        if (text->captured) {
          painted.value = semantic::PaintedValue::of(text->value);
          painted.text_selection = text->caret;
        }
        return painted;
      }));
}

// Lets paint_grid draw into a window through the GridPainter interface. It holds a reference to
// the window, so it is made inside a paint call and must not outlive it.
struct WindowGridPainter final : GridPainter {
  glaze::Window& window;
  glaze::WindowTextPaintTarget target;
  WindowGridPainter(glaze::Window& w, glaze::App& app) : window(w), target(w, glaze::window_text_system(w, app)) {}
  void fill(glaze::Bounds<float> bounds, glaze::Hsla colour) override {
    // The quad needs a border colour; the fill's own colour at zero alpha keeps the border from
    // showing.
    glaze::Hsla border = colour;
    border.a = 0;
    window.paint_quad(
        glaze::Window::PaintQuad{bounds, {}, glaze::solid_background(colour), {}, border, glaze::BorderStyle::Solid});
  }
  Status paint_run(const glaze::ShapedLine& line, glaze::Point<float> origin, float line_height) override {
    return line.paint(origin, line_height, target);
  }
};

// Takes the window's current text font and replaces just the family. Measuring, cell shaping and
// marked text all go through here, so their widths agree; a run shaped with another font would
// drift off the columns.
glaze::Font terminal_font(glaze::Window& window) {
  glaze::Font font = window.text_style().font();
  font.family = glaze::SharedString::from_static(kTerminalFontFamily);
  return font;
}

// The canvas of the terminal screen.
struct TerminalGrid {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;
  glaze::Entity<TerminalPanel> panel;
  // Shared with the panel: prepaint fills it, and the pointer handlers read its metrics between
  // frames.
  std::shared_ptr<GridLayoutCache> cache;
  // What this frame shows; it may be null, and then no cells are painted.
  std::shared_ptr<const CaptureSnapshot> snapshot;
  Presentation presentation;
  // Keyboard focus on the screen in an active window; paint_grid is given this flag, and marked
  // text is drawn only when it is set.
  bool focused = false;
  bool focused_handle = false;  // keyboard focus is on the screen, active window or not
  std::string marked;
  std::optional<GridSelection> selection;
  // Empty until prepaint has measured the font, and paint draws no cells while it is empty. May be
  // narrower than the font's own metrics when the snapshot has more columns than fit.
  std::optional<TerminalMetrics> metrics;
  // While the panel is bound to a semantic capture: the screen's node and what its rows said.
  semantic::SemanticSceneHandle scene;
  std::string text_key;
  // Shared with the provider of the screen's node, which reads it after this canvas has painted.
  // Null unless a scene is bound.
  std::shared_ptr<PaintedGridText> text;

  std::optional<glaze::ElementId> id() const { return std::nullopt; }
  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&,
                                                            glaze::Window& window, glaze::App& app) {
    // The canvas asks for all the room it is given, whatever it shows. The grid's columns and rows
    // are derived from these bounds, so sizing it by its content would make the two depend on each
    // other.
    glaze::Style style;
    style.size = {glaze::Length::full(), glaze::Length::full()};
    return {window.request_layout(style, {}, app), {}};
  }

  std::monostate prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&,
                          glaze::Window& window, glaze::App& app);
  void paint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&,
             std::monostate&, glaze::Window& window, glaze::App& app);

  // Each frame: the font's cell metrics, the grid size they give the panel, and the shaped rows.
  void grid_prepaint(glaze::Bounds<float> bounds, glaze::Window& window, glaze::App& app) {
    // When the font cannot be measured, the panel shows the reason, the cache is emptied and
    // metrics stays unset. The panel's grid size is left as it was, and paint still registers its
    // listeners.
    auto measured = terminal_font_metrics(window, app);
    if (!measured) {
      panel.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>&) { p.set_view_status(measured.error().message); });
      cache->clear();
      return;
    }
    metrics = *measured;
    // This update must come before the fit below: the panel gets the size the pane has at the
    // normal font. Reporting the shrunken metrics instead would let a wide screen change the grid
    // size it is being fitted to.
    panel.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      p.set_grid_size(measure_grid(bounds.size.width, bounds.size.height, *metrics), cx);
      const float scale = window.scale_factor();
      // Cell sizes are handed over in device pixels, rounded and held within 16 bits before the
      // cast. A cell 8.4 wide at scale 2 is 16.8, stored as 17.
      p.set_cell_pixels(static_cast<std::uint16_t>(std::clamp(std::lround(metrics->cell_width * scale), 0L, 65535L)),
                        static_cast<std::uint16_t>(std::clamp(std::lround(metrics->line_height * scale), 0L, 65535L)));
      // Kept so that pointer events and input-method queries arriving between frames can be placed
      // relative to the grid.
      p.set_grid_bounds(bounds);
    });
    // The pane's own grid is measured with the font's metrics; a screen a program made wider
    // than it is drawn smaller.
    if (snapshot) metrics = fit_screen_columns(*metrics, snapshot->cols, bounds.size.width);
    const glaze::Font font = terminal_font(window);
    // The cache is given the means to shape text and not the window itself. Each call shapes one
    // string in a single style, and the run's length is in bytes, so it must equal the whole
    // text's size.
    cache->prepare(snapshot, *metrics, font, presentation, bounds.size.width, bounds.size.height,
                   [&](const std::string& text, const glaze::Font& f, float size, glaze::Hsla colour, bool underline) {
                     glaze::TextRun run;
                     run.len = text.size();
                     run.font = f;
                     run.color = colour;
                     if (underline) run.underline = glaze::UnderlineStyle{1, colour, false};
                     return glaze::window_text_system(window, app).shape_line(glaze::SharedString(text), size, {run});
                   });
  }

  // The listeners of the frame, then the cells, the cursor and any marked text.
  void grid_paint(glaze::Bounds<float> bounds, glaze::Window& window, glaze::App& app) {
    // Registered before the early return, so a pane with nothing to draw yet still takes typed
    // text and still sees the end of a drag.
    register_listeners(bounds, window, app);
    if (!metrics || !snapshot) return;
    std::optional<glaze::ShapedLine> marked_line;
    // Shaped at metrics->font_size, which may be the fitted size, so the composition matches the
    // cells around it. shaped_marked repeats this for position queries; change the two together.
    if (focused && !marked.empty()) {
      glaze::TextRun run;
      run.len = marked.size();
      run.font = terminal_font(window);
      run.color = glaze::to_hsla(glaze::rgb(kCursorColour));
      marked_line = glaze::window_text_system(window, app).shape_line(glaze::SharedString(marked), metrics->font_size, {run});
    }
    // Clips to the grid's bounds, so a partly visible last row or a long marked text does not run
    // over neighbouring elements.
    window.with_content_mask(glaze::ContentMask{bounds}, [&] {
      WindowGridPainter painter(window, app);
      paint_grid(*cache, {bounds.origin, snapshot.get(), &*metrics, selection, focused, marked_line}, painter);
      // Called inside the mask, because capture_text compares the cursor's row with the window's
      // current content mask.
      if (scene && text) capture_text(bounds, window);
    });
  }

  // The rows that lie in the grid's bounds, as text runs under the screen's node. A refusal is
  // the scene's to record; the screen's node then reports no text.
  void capture_text(glaze::Bounds<float> bounds, glaze::Window& window) {
    // Counts a partly visible row or column as visible: a height of 100 with rows of 18 is 5.6
    // rows, so 6. A zero or negative extent or step gives 0 instead of a division by zero.
    const auto visible = [](float extent, float step) {
      return step > 0 && extent > 0 ? static_cast<std::size_t>(std::ceil(extent / step)) : std::size_t{0};
    };
    // Both the snapshot and the metrics are dereferenced without a test here; grid_paint has
    // already returned if either is missing.
    GridText rows = grid_text(*snapshot, metrics->cell_width, visible(bounds.size.height, metrics->line_height),
                              visible(bounds.size.width, metrics->cell_width));
    // A caret on a row the window clips away would name a hidden run.
    if (rows.cursor) {
      const glaze::Bounds<float> cursor_row{
          {bounds.origin.x, bounds.origin.y + static_cast<float>(rows.cursor->first) * metrics->line_height},
          {std::max(metrics->cell_width, bounds.size.width), metrics->line_height}};
      // Only the caret is dropped; the rows' text is still captured.
      if (!glaze::intersects(cursor_row, window.content_mask().bounds)) rows.cursor.reset();
    }
    if (auto captured = capture_grid_text(*scene, text_key, rows, bounds.origin, metrics->cell_width,
                                          metrics->line_height, window))
      *text = std::move(*captured);
  }

  // Every frame: the input handler while the screen has focus, and the release of a drag that
  // ends outside the screen.
  void register_listeners(glaze::Bounds<float> bounds, glaze::Window& window, glaze::App& app) {
    const auto& p = panel.read(app);
    // Tests focused_handle and not focused: the handler stays registered while the window is
    // inactive, even though the marked text is then not drawn.
    if (focused_handle)
      window.register_input_handler(p.grid_focus().id(),
                                    std::make_unique<glaze::ViewInputHandler<TerminalPanel>>(panel, bounds), app);
    // Holds the panel weakly, so a listener does not keep a closed pane alive, and copies this
    // frame's bounds.
    window.on_mouse_event([weak = panel.downgrade(), bounds](const glaze::InputEvent& event, glaze::DispatchPhase phase,
                                                             glaze::Window&, glaze::App& app) {
      const auto* up = std::get_if<glaze::MouseUpEvent>(&event);
      // Releases inside the bounds are left to the screen's own mouse-up handlers; handling them
      // here too would end a drag or report a release twice.
      if (!up || phase != glaze::DispatchPhase::Capture || glaze::contains(bounds, up->position)) return;
      if (auto strong = weak.upgrade())
        strong->update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
          // A program that took the press gets its release wherever the button comes up; a
          // release after no press here (a click on the command line, another pane) is not ours.
          if (p.pointer().selecting || p.pointer().reported_press)
            grid_mouse_up(p, up->button, up->position, up->modifiers, cx);
        });
    });
  }
};

// Prepaint runs before paint in a frame, and paint relies on the metrics and prepared cache it
// leaves behind.
std::monostate TerminalGrid::prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds,
                                      std::monostate&, glaze::Window& window, glaze::App& app) {
  grid_prepaint(bounds, window, app);
  return {};
}

void TerminalGrid::paint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&,
                         std::monostate&, glaze::Window& window, glaze::App& app) {
  grid_paint(bounds, window, app);
}

// Escape on the screen; every other key passes through untouched.
void on_grid_key_down(const glaze::WeakEntity<TerminalPanel>& weak, const glaze::KeyDownEvent& e,
                      glaze::DispatchPhase phase, glaze::App& app) {
  // Without the binding, a plain or modified Escape still runs the same rule here.
  if (phase != glaze::DispatchPhase::Bubble || e.keystroke.key != "escape") return;
  const auto& m = e.keystroke.modifiers;
  if (auto strong = weak.upgrade())
    strong->update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      // The modifiers are folded into one flag, so Ctrl+Escape and Shift+Escape look the same to
      // the Escape rule. The BareEscape action further down folds the same five.
      p.handle_escape(m.control || m.alt || m.shift || m.platform || m.function, p.monotonic_now(), cx);
    });
}

// Left, middle and right become buttons 0, 1 and 2 of a mouse report. Other buttons have no code,
// so callers send nothing for them.
std::optional<std::uint8_t> button_code(glaze::MouseButton button) {
  switch (button) {
    case glaze::MouseButton::Left: return report_button_code(0);
    case glaze::MouseButton::Middle: return report_button_code(1);
    case glaze::MouseButton::Right: return report_button_code(2);
    default: return std::nullopt;
  }
}

// Finds the cell at a window position, or nothing before the first successful prepaint. It uses
// the drawn snapshot, so a selection lands on the text the user sees.
std::optional<std::size_t> cell_under(const TerminalPanel& panel, glaze::Point<float> at) {
  const auto& bounds = panel.grid_bounds();
  const auto& metrics = panel.grid_cache()->metrics();
  const auto snapshot = panel.drawn_snapshot();
  if (!bounds || !metrics || !snapshot) return std::nullopt;
  // cell_at wants a position relative to the grid: with the origin at (100, 50), a pointer at
  // (140, 90) is passed as (40, 40).
  return cell_at(*snapshot, *metrics, at.x - bounds->origin.x, at.y - bounds->origin.y);
}

// The pane's small link-like controls and status: the light palette's accent smoothed at 11 px
// reads under 4.5:1 on the light card, so they take a deeper terracotta there.
glaze::Hsla pane_link_colour(bool dark, std::uint8_t palette) {
  // Only palettes 0 and 1 of the light theme take the fixed colour; a light palette of 2 or more
  // uses its own accent, as the dark theme does.
  if (!dark && palette < 2) return glaze::to_hsla(glaze::rgb(0x8A3306));
  return theme::accent(dark, palette);
}

}  // namespace

// Offers one mouse event to the program. The result is the encoder's handled flag and not whether
// bytes were sent; callers read true as the program having taken the event, and then leave out
// their own selection or scrolling.
bool send_mouse_report(TerminalPanel& panel, std::uint8_t code, bool release, bool motion, glaze::Modifiers mods,
                       glaze::Point<float> at, glaze::Context<TerminalPanel>& cx) {
  // The live snapshot is used even while a selection holds an older one on display, since the
  // program's current modes decide what it wants reported.
  const auto snapshot = panel.live_snapshot();
  const auto& bounds = panel.grid_bounds();
  const auto& metrics = panel.grid_cache()->metrics();
  // Column and row start at 0 and stay there when the grid has no usable geometry.
  MouseReport report{code, release, motion, {mods.shift, mods.alt, mods.control}, 0, 0, panel.cols()};
  if (bounds && metrics && metrics->cell_width > 0 && metrics->line_height > 0) {
    // Turns a fraction of cells into an index from 0 to n - 1, so a pointer outside the grid
    // reports its nearest edge. With 80 columns of width 8, x = -3 gives column 0 and x = 700
    // gives 87, held to 79. A count of 0 gives 0.
    auto clamp = [](float v, std::uint16_t n) {
      const double f = std::floor(static_cast<double>(v));
      return static_cast<std::uint16_t>(std::clamp(f, 0.0, static_cast<double>(n > 0 ? n - 1 : 0)));
    };
    report.column = clamp((at.x - bounds->origin.x) / metrics->cell_width, panel.cols());
    report.row = clamp((at.y - bounds->origin.y) / metrics->line_height, panel.rows());
  }
  // last_report lives in the panel's pointer state, so it carries over from one call to the next.
  auto outcome = encode_mouse_report(snapshot.get(), panel.scroll_offset(), bounds && metrics, report,
                                     panel.pointer().last_report);
  if (!outcome.bytes.empty()) panel.send_text(outcome.bytes, cx);
  return outcome.handled;
}

// A press drops any earlier selection, then is offered to the program, and only a left press the
// program did not take starts a local selection.
void grid_mouse_down(TerminalPanel& panel, glaze::MouseButton button, glaze::Point<float> at, glaze::Modifiers mods,
                     glaze::Window& window, glaze::Context<TerminalPanel>& cx) {
  // Done before any early return, so a press with any button that reaches this handler focuses the
  // screen.
  window.focus(panel.grid_focus().id());
  // Must be read before the reset on the next line, which clears it; the copy tells whether the
  // screen was being held when the press came.
  auto hold = panel.selection_hold();
  panel.set_selection_hold(nullptr);
  panel.set_selection(std::nullopt);
  panel.pointer().selecting = false;
  panel.pointer().reported_press = false;
  // A press on a held screen only lets go of it. It is neither reported nor the start of a new
  // selection, because the user was looking at older text than the program now shows.
  if (hold) {
    cx.notify();
    return;
  }
  // The flag is what lets the window-wide listener pass on a release that happens outside the
  // screen.
  if (auto code = button_code(button); code && send_mouse_report(panel, *code, false, false, mods, at, cx)) {
    panel.pointer().reported_press = true;
    return;
  }
  if (button != glaze::MouseButton::Left) return;
  // Holds the screen as it is now, so output arriving during the drag does not change the text
  // under the selection. Set before cell_under, which reads the drawn snapshot.
  panel.set_selection_hold(panel.live_snapshot());
  if (auto cell = cell_under(panel, at)) {
    // Anchor and head start on the same cell; if the drag ends there, grid_mouse_up treats it as a
    // plain click and removes the selection.
    panel.set_selection(GridSelection{*cell, *cell});
    panel.pointer().selecting = true;
  }
  cx.notify();
}

// Ends either a local drag or a press the program may want to hear about. It is called for
// releases on the screen, and by the window-wide listener for those outside it.
void grid_mouse_up(TerminalPanel& panel, glaze::MouseButton button, glaze::Point<float> at, glaze::Modifiers mods,
                   glaze::Context<TerminalPanel>& cx) {
  // A drag that selects belongs to the pane, so its release is not offered to the program.
  if (panel.pointer().selecting) {
    auto selection = panel.selection();
    if (auto cell = cell_under(panel, at); cell && selection) {
      selection->head = *cell;
      // Anchor 12 and head 12 is a click that selected nothing, so the selection goes; anchor 12
      // and head 15 stays. If no cell is found, the last head from a move is kept.
      panel.set_selection(selection->head != selection->anchor ? selection : std::nullopt);
    }
    // With nothing selected there is no reason to keep the old screen, so the hold is let go; a
    // real selection keeps it until the next press or wheel turn, or whatever else clears it.
    if (!panel.selection()) panel.set_selection_hold(nullptr);
    panel.pointer().selecting = false;
    cx.notify();
    return;
  }
  panel.pointer().reported_press = false;
  if (auto code = button_code(button)) send_mouse_report(panel, *code, true, false, mods, at, cx);
}

// While a local selection runs, motion only moves its head; otherwise motion is offered to the
// program.
void grid_mouse_move(TerminalPanel& panel, std::optional<glaze::MouseButton> pressed, glaze::Point<float> at,
                     glaze::Modifiers mods, glaze::Context<TerminalPanel>& cx) {
  if (!panel.pointer().selecting) {
    // Motion with a button down is the button's code plus kMotionCode. It returns whether or not
    // the program took it, so such a drag is not reported a second time as bare motion.
    if (auto code = pressed ? button_code(*pressed) : std::nullopt) {
      send_mouse_report(panel, static_cast<std::uint8_t>(*code + kMotionCode), false, true, mods, at, cx);
      return;
    }
    // Reached with no button down, or one that has no code. Bare motion is passed on only when the
    // program's mouse mode is 4, which keeps plain pointer movement from being encoded for every
    // other program.
    const auto snapshot = panel.live_snapshot();
    if (snapshot && snapshot->modes && snapshot->modes->mouse == 4)
      send_mouse_report(panel, kBareMotionCode, false, true, mods, at, cx);
    return;
  }
  auto selection = panel.selection();
  // Acts only when the pointer enters another cell, so movement within one cell causes no repaint.
  if (auto cell = cell_under(panel, at); cell && selection && *cell != selection->head) {
    selection->head = *cell;
    panel.set_selection(selection);
    cx.notify();
  }
}

// Turns wheel movement into whole lines, offers them to the program, and scrolls the pane's own
// history if they are not taken. Fractions are carried over, so slow trackpad movement still adds
// up.
void grid_scroll_wheel(TerminalPanel& panel, const glaze::ScrollWheelEvent& event, glaze::Context<TerminalPanel>& cx) {
  // The first wheel event on a held screen only releases it, and its movement is not used for
  // scrolling.
  if (panel.selection_hold()) {
    panel.set_selection_hold(nullptr);
    panel.set_selection(std::nullopt);
    panel.pointer().selecting = false;
    cx.notify();
    return;
  }
  const auto& metrics = panel.grid_cache()->metrics();
  // A stand-by line height for events that arrive before the font has been measured.
  const float h = metrics ? metrics->line_height : 20.0f;
  // Wheel up (a positive delta) goes towards older output.
  const float pixels = event.delta.kind == glaze::ScrollDelta::Kind::Pixels ? event.delta.delta.y : event.delta.delta.y * h;
  const float lines = pixels / h + panel.pointer().wheel_remainder;
  double truncated = std::trunc(static_cast<double>(lines));
  if (std::isnan(truncated)) truncated = 0;
  // Bounded before the cast, since converting a floating value outside the integer's range is
  // undefined in C++.
  const auto whole = static_cast<std::int64_t>(std::clamp(truncated, -2147483648.0, 2147483647.0));
  // Less than one line so far, so it is only stored. A NaN is stored as 0, because otherwise it
  // would spoil each later sum.
  if (whole == 0) {
    panel.pointer().wheel_remainder = std::isnan(lines) ? 0 : lines;
    return;
  }
  // The remainder keeps its sign: -1.5 lines gives whole = -1 and leaves -0.5.
  panel.pointer().wheel_remainder = lines - static_cast<float>(whole);
  const std::uint8_t code = whole > 0 ? kWheelOlderCode : kWheelNewerCode;
  const std::int64_t steps = whole > 0 ? whole : -whole;
  // The first report also asks whether the program takes the wheel. If it does, the loop starts at
  // 1 to send the rest: 3 steps are this report and two more, and kMaxWheelReports caps the total
  // so a fast flick does not flood the program.
  if (send_mouse_report(panel, code, false, false, event.modifiers, event.position, cx)) {
    for (std::int64_t i = 1; i < std::min<std::int64_t>(steps, kMaxWheelReports); ++i)
      send_mouse_report(panel, code, false, false, event.modifiers, event.position, cx);
    return;
  }
  // The offset counts back from the newest output, which is 0. Both directions saturate: 5 lines
  // newer from offset 2 stops at 0 instead of wrapping to a huge unsigned value.
  const std::uint64_t offset = panel.scroll_offset();
  const auto n = static_cast<std::uint64_t>(steps);
  if (whole > 0)
    panel.set_scroll_offset(offset > UINT64_MAX - n ? UINT64_MAX : offset + n, cx);
  else
    panel.set_scroll_offset(offset > n ? offset - n : 0, cx);
}

namespace {

// A key for the program: keypad keys, the copy and paste chords, then the encoder; a plain
// character goes straight to the program.
bool send_key_event(TerminalPanel& panel, const glaze::KeyDownEvent& event, glaze::Window& window,
                    glaze::Context<TerminalPanel>& cx) {
  const auto snapshot = panel.live_snapshot();
  const auto outcome = input::terminal_key_event_outcome(event, key_modes(snapshot.get()));
  using Kind = input::TerminalKeyOutcome::Kind;
  switch (outcome.kind) {
    case Kind::NotHandled: {
      // During a composition the key takes the typed-text path.
      const auto text = typed_key_text(event);
      // Returning false leaves the key untaken, so the caller lets it propagate; sending it here
      // during a composition would give the program a character the input method is still working
      // on.
      if (!text || !panel.marked_text().empty()) return false;
      panel.submit_input(*text, cx);
      return true;
    }
    // The chord is the pane's even with nothing selected to copy.
    case Kind::Copy: (void)panel.copy_selection(cx.app()); return true;
    case Kind::Paste: panel.paste_clipboard(&window, cx); return true;
    case Kind::Submit: panel.submit_input(outcome.bytes, cx); return true;
    // The key has a message for the user and no bytes to send; it still counts as taken.
    case Kind::Status:
      panel.set_view_status(std::string(outcome.status));
      cx.notify();
      return true;
  }
  return false;
}

// Gathers what route_pane_key needs into plain values, so routing does not have to touch the panel
// or the field.
input::PaneKeyState pane_key_state(const TerminalPanel& panel, const glaze::App& app) {
  input::PaneKeyState state;
  state.pane_composing = !panel.marked_text().empty();
  // This says whether the draft takes text now, not whether a field exists. The field values below
  // are read whenever there is a command input, and keep their defaults when there is none.
  state.has_input_field = panel.draft_takes_text(app);
  state.foreground_holds_input = panel.program_owns_input();
  state.has_cell_selection = panel.selection().has_value();
  if (const auto& field = panel.command_input()) {
    const auto& f = field->read(app);
    state.field_masked = f.masked();
    state.field_selection_empty = f.selected_range().start == f.selected_range().end;
    state.field_composing = f.is_composing();
  }
  return state;
}

}  // namespace

// Decides what a key pressed on the screen does. True means it was taken, and the screen's
// listener then stops its propagation. Completion is tested first, ahead of the general routing.
bool encode_key(TerminalPanel& panel, const glaze::KeyDownEvent& event, glaze::Window& window,
                glaze::Context<TerminalPanel>& cx) {
  // At the idle prompt Tab, Shift+Tab and Ctrl+I complete the command line, as the shell's own
  // line would; they never walk the focus away from the terminal.
  if (completes_draft(event.keystroke) && panel.marked_text().empty() && panel.draft_takes_text(cx.app())) {
    panel.clear_escape_record();
    // Focus moves to the field before completing, so typing goes on in the command line. The
    // dereference relies on draft_takes_text having been true.
    window.focus(panel.command_input()->read(cx.app()).focus_handle().id());
    panel.complete_draft(*panel.command_input(), cx);
    return true;
  }
  const auto route = input::route_pane_key(event, pane_key_state(panel, cx.app()));
  // The input method owns an Escape during a composition; the Escape rule sees the flag.
  if (route.composition_escape) panel.set_composition_key(true);
  // The route's flags are applied before the switch, so they take effect even for a key that is
  // then propagated.
  if (route.clear_bare_escape) panel.clear_escape_record();
  const auto& field = panel.command_input();
  if (route.focus_field && field) window.focus(field->read(cx.app()).focus_handle().id());
  using Kind = input::PaneKeyRoute::Kind;
  switch (route.kind) {
    case Kind::Propagate: return false;
    case Kind::ScrollHistory: panel.scroll_history_page(route.scroll_direction, cx); return true;
    case Kind::SendKeyEvent: return send_key_event(panel, event, window, cx);
    case Kind::CopySelection: (void)panel.copy_selection(cx.app()); return true;
    case Kind::FieldEdit:
      // A missing field or edit makes this a no-op, but the key is still taken.
      if (field && route.edit)
        field->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
          (void)f.handle_edit(*route.edit, window, fcx);
        });
      return true;
  }
  return false;
}

namespace {
// The marked text shaped as the grid draws it.
std::optional<glaze::ShapedLine> shaped_marked(const TerminalPanel& panel, glaze::Window& window, glaze::App& app) {
  // Uses the cache's metrics, so the font size is the one the cells were last prepared with. A
  // returned line therefore also means those metrics exist, which both callers below rely on.
  const auto& metrics = panel.grid_cache()->metrics();
  if (!metrics || !panel.live_snapshot()) return std::nullopt;
  glaze::TextRun run;
  run.len = panel.marked_text().size();
  run.font = terminal_font(window);
  run.color = glaze::to_hsla(glaze::rgb(kCursorColour));
  return glaze::window_text_system(window, app).shape_line(glaze::SharedString(panel.marked_text()), metrics->font_size,
                                                           {run});
}
}  // namespace

// Answers where a range of the text being composed lies on screen. When the command line takes the
// text its field answers; otherwise the place is worked out from the cursor's cell and the shaped
// marked text.
std::optional<glaze::Bounds<float>> TerminalPanel::bounds_of_range(glaze::Utf16Range range, glaze::Bounds<float> element_bounds,
                                                                   glaze::Window& window, glaze::Context<TerminalPanel>& cx) {
  if (draft_takes_text(cx.app()))
    return command_input_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      return f.bounds_of_range(range, element_bounds, window, fcx);
    });
  auto line = shaped_marked(*this, window, cx.app());
  const auto snapshot = live_snapshot();
  if (!line || !snapshot) return std::nullopt;
  const auto& m = *grid_cache_->metrics();
  const auto origin = grid_bounds_ ? grid_bounds_->origin : element_bounds.origin;
  // The range counts UTF-16 units while the shaped line is indexed by UTF-8 bytes. In a marked
  // text "éa", range 1 to 2 becomes bytes 2 to 3. An end before the start is raised to the start,
  // giving an empty range.
  const auto start = input::utf16_to_utf8_offset(marked_text_, range.start);
  const auto end = input::utf16_to_utf8_offset(marked_text_, std::max(range.start, range.end));
  const float x0 = line->layout ? line->layout->x_for_index(start) : 0;
  const float x1 = line->layout ? line->layout->x_for_index(end) : 0;
  // Marked text begins at the cursor's cell: at column 5 with cells 8 wide and x0 = 16, the left
  // edge is 56 from the grid's. The width is at least one cell, so an empty range still has an
  // area.
  return glaze::Bounds<float>{{origin.x + snapshot->cursor.col * m.cell_width + x0, origin.y + snapshot->cursor.row * m.line_height},
                              {std::max(x1 - x0, m.cell_width), m.line_height}};
}

// The reverse of bounds_of_range: a window position becomes a UTF-16 index into the composed text,
// or nothing for a point outside the grid.
std::optional<std::size_t> TerminalPanel::index_at_point(glaze::Point<float> point, glaze::Window& window,
                                                         glaze::Context<TerminalPanel>& cx) {
  if (draft_takes_text(cx.app()))
    return command_input_->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      return f.index_at_point(point, window, fcx);
    });
  auto line = shaped_marked(*this, window, cx.app());
  const auto snapshot = live_snapshot();
  if (!line || !line->layout || !snapshot || !grid_bounds_ || !glaze::contains(*grid_bounds_, point)) return std::nullopt;
  const auto& m = *grid_cache_->metrics();
  // Measured from the cursor's cell, where the marked text starts. The height is not compared with
  // the cursor's row, so a point on any row is matched by its x alone.
  const float x = point.x - grid_bounds_->origin.x - snapshot->cursor.col * m.cell_width;
  return input::utf8_to_utf16(marked_text_, line->layout->closest_index_for_x(x));
}

// Measures the grid's cell by shaping a single "M", whose width becomes that of every column; the
// font must therefore be monospaced for text to line up.
Result<TerminalMetrics> terminal_font_metrics(glaze::Window& window, glaze::App& app) {
  glaze::TextRun run;
  run.len = 1;
  run.font = terminal_font(window);
  run.color = glaze::black();
  auto line = glaze::window_text_system(window, app).shape_line(glaze::SharedString::from_static("M"), kTerminalFontSize, {run});
  // Written as a negated comparison so that a NaN width is refused along with zero and negative
  // ones; pointer positions are later divided by this width.
  if (!line.layout || !(line.layout->width > 0)) return fail("terminal font metrics have not passed GLAZE resolution");
  TerminalMetrics m;
  m.family = glaze::SharedString::from_static(kTerminalFontFamily);
  m.font_size = kTerminalFontSize;
  m.cell_width = line.layout->width;
  const float ascent = line.layout->ascent, descent = line.layout->descent;
  m.line_height = std::ceil(ascent + descent);
  // Rounding the height up leaves a little spare room, and half of it goes above the text. Ascent
  // 11.6 and descent 3.2 make 14.8, a height of 15 and a baseline at 11.7.
  m.baseline = ascent + (m.line_height - ascent - descent) * 0.5f;
  return m;
}

// For callers that have only the entity. render_pane already holds the panel and calls
// terminal_grid_of directly, with a slot for the text.
glaze::AnyElement terminal_grid(glaze::Entity<TerminalPanel> panel, glaze::Window& window, glaze::App& app) {
  const auto& p = panel.read(app);
  return terminal_grid_of(panel, p, window, app);
}

// Copies what the canvas needs out of the panel, so prepaint and paint work on one consistent
// state. The cache is the exception: it is shared, not copied.
glaze::AnyElement terminal_grid_of(glaze::Entity<TerminalPanel> panel, const TerminalPanel& p, glaze::Window& window,
                                   glaze::App& app, std::shared_ptr<PaintedGridText> text) {
  TerminalGrid grid;
  // Scene, key and slot are set together or not at all, and grid_paint captures text only when
  // they are present.
  if (text && p.semantic_scene()) {
    grid.scene = p.semantic_scene();
    grid.text_key = p.drawn_target("grid").author_key;
    grid.text = std::move(text);
  }
  grid.cache = p.grid_cache();
  grid.snapshot = p.drawn_snapshot();
  grid.presentation = {p.dark(), p.palette()};
  const auto focused = window.focused(app);
  grid.focused_handle = focused && *focused == p.grid_focus();
  // Both flags come from the same focus test; this one also requires the window to be active.
  grid.focused = window.is_active() && grid.focused_handle;
  grid.marked = p.marked_text();
  grid.selection = p.selection();
  grid.panel = std::move(panel);
  return glaze::into_any_element(std::move(grid));
}

// Builds the pane from top to bottom: an optional status message, the header with its controls, an
// optional metadata line, and the screen in the remaining room.
glaze::AnyElement render_pane(glaze::Entity<TerminalPanel> panel, const TerminalPanel& p, glaze::Window& window,
                              glaze::App& app) {
  auto root = glaze::div().id(glaze::ElementId::name("terminal-panel")).size_full().flex_col();
  if (const auto& status = p.status_message())
    (void)std::move(root).child(glaze::div().text_size(glaze::AbsoluteLength::px(11)).text_color(pane_link_colour(p.dark(), p.palette())).child(glaze::SharedString(*status)));
  // Header: the status line, the hold notice, and the four history controls.
  // Spaced apart, so the status and each control read as words of their own.
  auto header = glaze::div().flex_row().gap(glaze::DefiniteLength::px(12)).text_size(glaze::AbsoluteLength::px(11)).text_color(
      theme::secondary_text(p.dark(), p.palette()));
  (void)std::move(header).child(glaze::div().flex_shrink(0).child(glaze::SharedString(p.status_line())));
  // A message of the view or the command field ("No completions.", the candidates) takes the
  // header's free room on its one line: a row of its own would take a row from the program.
  if (const auto& message = p.view_status()) {
    // Shrinking with a minimum width of 0 lets a long message be cut with an ellipsis instead of
    // pushing the history controls out of the pane.
    auto line = glaze::div()
                    .id(glaze::ElementId::name("terminal.view-status"))
                    .flex_grow(1)
                    .flex_shrink(1)
                    .min_w(glaze::Length::px(0))
                    .overflow_hidden()
                    .text_color(pane_link_colour(p.dark(), p.palette()));
    line.base_style().text_style().white_space = glaze::WhiteSpace::Nowrap;
    line.base_style().text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
    (void)std::move(header).child(std::move(line).child(glaze::text(glaze::SharedString(*message))));
  }

  if (p.selection_hold()) (void)std::move(header).child(glaze::SharedString(std::string(kSelectionHeld)));
  // Each entry is the verb, the element id and the label. The verb is also the target name for the
  // focus handle and the semantic node, so a new entry needs a handle in the panel or rendering
  // ends in the fatal call below.
  constexpr std::array<std::array<std::string_view, 3>, 4> kControls = {{{"older", "terminal.scroll.older", "Older"},
                                                                         {"newer", "terminal.scroll.newer", "Newer"},
                                                                         {"latest", "terminal.scroll.latest", "Latest"},
                                                                         {"copy-history", "terminal.copy-history", "Copy history"}}};
  for (const auto& [key, id, label] : kControls) {
    const auto handle = p.control_focus_handle(key);
    if (!handle) glaze::fatal("rendered terminal control owns focus");
    const auto weak = panel.downgrade();
    (void)std::move(header).child(describe_pane_target(glaze::into_any_element(
        glaze::div()
            .id(glaze::ElementId::name(std::string(id)))
            .track_focus(*handle)
            .text_color(pane_link_colour(p.dark(), p.palette()))
            .child(glaze::SharedString(std::string(label)))
            .on_click([weak, verb = std::string(key)](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
              if (auto strong = weak.upgrade())
                strong->update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { (void)p.run_grid_verb(verb, cx); });
            })
            .on_key_down([weak, verb = std::string(key)](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase,
                                                         glaze::Window& w, glaze::App& app) {
              if (phase != glaze::DispatchPhase::Bubble) return;
              // control_key gets the activation as a callback, so a key runs the same verb as a
              // click. Stopping a taken key keeps it from also acting on an enclosing element.
              const bool taken = control_key(e, w, [&] {
                if (auto strong = weak.upgrade())
                  strong->update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { (void)p.run_grid_verb(verb, cx); });
              });
              if (taken) app.stop_propagation();
            })), p, key, label));
  }
  (void)std::move(root).child(std::move(header));
  // What the latest capture says of the session's command and history: one line of its own
  // under the header, cut with an ellipsis where the pane is too narrow for it. A command status
  // the status text above already says (the shell's set-up failed) is not said twice.
  std::string metadata = p.metadata_line();
  // If the status is "Set-up failed" and the line "Set-up failed · 3 lines", only "3 lines"
  // remains. When both are equal nothing remains and the row is left out. The test for an empty
  // status matters because every string starts with an empty one.
  if (const auto& status = p.status_message(); status && !status->empty() && metadata.starts_with(*status)) {
    metadata.erase(0, status->size());
    if (metadata.starts_with(" · ")) metadata.erase(0, std::string_view(" · ").size());
  }
  if (!metadata.empty()) {
    auto line = glaze::div()
                    .id(glaze::ElementId::name("terminal.metadata"))
                    .overflow_hidden()
                    .text_size(glaze::AbsoluteLength::px(10))
                    .text_color(theme::secondary_text(p.dark(), p.palette()));
    line.base_style().text_style().white_space = glaze::WhiteSpace::Nowrap;
    line.base_style().text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
    (void)std::move(root).child(std::move(line).child(glaze::text(glaze::SharedString(std::move(metadata)))));
  }
  // A new slot for each render, so text captured in an earlier frame is not reported as this
  // frame's. The canvas writes it and the screen's node reads it.
  auto grid_text_slot = p.semantic_scene() ? std::make_shared<PaintedGridText>() : nullptr;
  auto screen = glaze::div()
                    .id(glaze::ElementId::name("terminal.screen"))
                    .key_context("Terminal")
                    .track_focus(p.grid_focus())
                    .size_full()
                    .child(terminal_grid_of(panel, p, window, app, grid_text_slot));
  const auto weak = panel.downgrade();
  // The handlers below outlive this call, so they hold the panel weakly; once it is gone, an event
  // does nothing.
  auto in_panel = [weak](glaze::App& app, auto&& f) {
    if (auto strong = weak.upgrade()) strong->update(app, f);
  };
  (void)std::move(screen).on_key_down(
      [in_panel](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase, glaze::Window& w, glaze::App& app) {
        if (phase != glaze::DispatchPhase::Bubble) return;
        // Stays false if the panel is gone, and the key then propagates as untaken.
        bool taken = false;
        in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { taken = encode_key(p, e, w, cx); });
        if (taken) app.stop_propagation();
      });
  (void)std::move(screen)
      .on_action<actions::terminal::PasteTerminal>([in_panel](const auto&, glaze::Window& w, glaze::App& app) {
        in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { p.paste_clipboard(&w, cx); });
      })
      .on_action<actions::terminal::CopyTerminal>([in_panel](const auto&, glaze::Window&, glaze::App& app) {
        in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>&) { (void)p.copy_selection(app); });
      })
      .on_action<actions::terminal::CopyHistory>([in_panel](const auto&, glaze::Window&, glaze::App& app) {
        in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { (void)p.run_grid_verb("copy-history", cx); });
      })
      .on_action<actions::terminal::ScrollOlder>([in_panel](const auto&, glaze::Window&, glaze::App& app) {
        in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { (void)p.run_grid_verb("older", cx); });
      })
      .on_action<actions::terminal::ScrollNewer>([in_panel](const auto&, glaze::Window&, glaze::App& app) {
        in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { (void)p.run_grid_verb("newer", cx); });
      })
      .on_action<actions::terminal::ScrollBottom>([in_panel](const auto&, glaze::Window&, glaze::App& app) {
        // Offset 0 is the newest output.
        in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { p.set_scroll_offset(0, cx); });
      });
  // The same three buttons that button_code knows.
  for (auto button : {glaze::MouseButton::Left, glaze::MouseButton::Middle, glaze::MouseButton::Right}) {
    (void)std::move(screen)
                 .on_mouse_down(button,
                                [in_panel](const glaze::MouseDownEvent& e, glaze::Window& w, glaze::App& app) {
                                  in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
                                    grid_mouse_down(p, e.button, e.position, e.modifiers, w, cx);
                                  });
                                })
                 .on_mouse_up(button, [in_panel](const glaze::MouseUpEvent& e, glaze::Window&, glaze::App& app) {
                   in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
                     grid_mouse_up(p, e.button, e.position, e.modifiers, cx);
                   });
                 });
  }
  (void)std::move(screen)
               .on_mouse_move([in_panel](const glaze::MouseMoveEvent& e, glaze::Window&, glaze::App& app) {
                 in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
                   grid_mouse_move(p, e.pressed_button, e.position, e.modifiers, cx);
                 });
               })
               .on_action<BareEscape>([in_panel](const BareEscape&, glaze::Window& w, glaze::App& app) {
                 // The action carries no modifiers of its own, so they are read from the window
                 // and folded as in on_grid_key_down.
                 const auto& mods = w.modifiers();
                 const bool modified = mods.control || mods.alt || mods.shift || mods.platform || mods.function;
                 in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
                   p.handle_escape(modified, p.monotonic_now(), cx);
                 });
               })
               .on_key_down([weak](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase, glaze::Window&,
                                   glaze::App& app) { on_grid_key_down(weak, e, phase, app); })
               .on_scroll_wheel([in_panel](const glaze::ScrollWheelEvent& e, glaze::Window&, glaze::App& app) {
                 in_panel(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) { grid_scroll_wheel(p, e, cx); });
               });
  return glaze::into_any_element(std::move(root).child(
      describe_pane_target(glaze::into_any_element(std::move(screen)), p, "grid", "Terminal grid", grid_text_slot)));
}

}  // namespace halvo::terminal

namespace halvo::terminal {

// Keeps each target's owner and key from one render to the next, and makes them anew when the
// session or its generation changes, so an owner does not outlast the session it was made for. The
// returned reference is good only until a later call clears the map.
const TerminalPanel::DrawnTarget& TerminalPanel::drawn_target(std::string_view target) const {
  const std::uint64_t generation = session_generation();
  auto session = selected_session();
  auto& drawn = drawn_targets_;
  // The targets are the screen and the four history controls; the bound only guards the map.
  constexpr std::size_t kMaxDrawnTargets = 16;
  // The size is tested before the lookup, so a full map is emptied even if it already holds this
  // target.
  if (!drawn.made || drawn.generation != generation || drawn.session != session ||
      drawn.by_target.size() >= kMaxDrawnTargets) {
    drawn.by_target.clear();
    drawn.generation = generation;
    // From here on the local session has been moved from; the owner below must be built from
    // drawn.session.
    drawn.session = std::move(session);
    drawn.made = true;
  }
  auto it = drawn.by_target.find(target);
  // Made on first use: for pane "p1" and target "older" the key is "terminal.pane.p1.older". The
  // key has no generation in it, so it stays the same across sessions while the owner changes.
  if (it == drawn.by_target.end())
    it = drawn.by_target
             .emplace(std::string(target),
                      DrawnTarget{workspace::pane_owner(pane_id_, generation, drawn.session, target),
                                  fmt::format("terminal.pane.{}.{}", pane_id_, target)})
             .first;
  return it->second;
}

glaze::AnyElement TerminalPanel::render(glaze::Window& window, glaze::Context<TerminalPanel>& cx) {
  return render_pane(cx.entity(), *this, window, cx.app());
}

}  // namespace halvo::terminal
