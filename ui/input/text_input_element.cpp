// The field's render and its two text elements: layout, prepaint, paint, caret, selection and
// composition geometry, scrolling, and the semantic description of what was painted.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "foundation/vector_splice.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/platform/fatal.h"
#include "glaze/window/window_input_view.h"
#include "ui/input/glyph_positions.h"
#include "ui/input/text_change.h"
#include "ui/input/text_input.h"
#include "ui/theme/theme.h"

namespace halvo::input {

namespace {

using glaze::App;
using glaze::Bounds;
using glaze::Context;
using glaze::Hsla;
using glaze::Window;

// Both elements and `render` take their colours from this one set. The single_ and multi_ pairs
// exist because the two elements colour their placeholder and caret by different rules, worked out
// in `colours_of`.
struct Colours {
  Hsla text, single_placeholder, multi_placeholder, single_caret, multi_caret, selection;
};

// With `custom_font` the single-line field gives up the theme's accent and secondary tones for
// plain contrast and the faint grey, which the multi-line field uses in either case. Example:
// palette 0, dark, no custom font gives an accent caret on a single line and a contrast caret on
// several. The selection tint depends on none of the three inputs.
Colours colours_of(bool custom_font, bool dark, std::uint8_t palette) {
  // From palette 2 up the faint tone is the contrast colour at 85% opacity; palettes 0 and 1 use a
  // grey picked by `dark` alone.
  const Hsla faint = palette >= 2 ? glaze::with_opacity(theme::contrast(dark), 0.85f)
                                  : theme::grey(dark ? 1.0f : 0.0f, 0.62f);
  Colours c;
  c.text = custom_font ? theme::contrast(dark) : theme::text(dark);
  c.single_placeholder = custom_font ? faint : theme::secondary_text(dark, palette);
  c.multi_placeholder = faint;
  c.single_caret = custom_font ? theme::contrast(dark) : theme::accent(dark, palette);
  c.multi_caret = theme::contrast(dark);
  c.selection = theme::terracotta_tint();
  return c;
}

// The three empty options are the run's decorations. Prepaint fills in the underline afterwards
// for the stretch an input method is still composing.
glaze::TextRun run_of(std::size_t len, const glaze::Font& font, Hsla color) {
  return glaze::TextRun{len, font, color, std::nullopt, std::nullopt, std::nullopt};
}

// Dropping empty runs lets callers push each segment without checking it: a composition at the
// very start of the text has a first segment of length 0, and an empty line has no run at all.
void push_run(std::vector<glaze::TextRun>& runs, glaze::TextRun run) {
  if (run.len > 0) runs.push_back(std::move(run));
}

// The border takes the fill's colour with alpha 0, so the quad shows no edge of its own.
// Selections and carets of both elements go through here.
void paint_fill(Window& window, Bounds<float> bounds, Hsla color) {
  Hsla border = color;
  border.a = 0;
  window.paint_quad(Window::PaintQuad{bounds, {}, glaze::solid_background(color), {}, border, glaze::BorderStyle::Solid});
}

// A masked field asks the input method to treat its text as a password.
glaze::InputPurpose purpose_of(const TextInput& field) {
  return field.masked() ? glaze::InputPurpose::Password : glaze::InputPurpose::Normal;
}

// The size in effect at the element, with rem units resolved. Shaping and the check for reusable
// lines must both use this value, since reuse compares font sizes for exact equality.
float font_pixels(Window& window) { return window.text_style().font_size_pixels(window.rem_size()); }

}  // namespace

namespace {

// What an edit left of the last frame's lines: lines before `first` and, from `old_kept_from`
// on, the old lines after the change; the `changed` lines between were shaped again.
struct KeptLines {
  // `first` numbers a line the same way in the old and the new list, `changed` counts new lines,
  // and `old_kept_from` is an index into the old list. An old line n at or after `old_kept_from`
  // is therefore new line n - old_kept_from + first + changed.
  std::size_t first = 0;
  std::size_t changed = 0;
  std::size_t old_kept_from = 0;
};

// The index of the first of `rows` (in line order) that belongs to `line` or a later line.
std::size_t first_row_of(const std::vector<InputRow>& rows, std::size_t line) {
  // The binary search needs rows sorted by line. When no row reaches `line` the result is
  // `rows.size()`, so callers check it or use it as an end position.
  return static_cast<std::size_t>(
      std::lower_bound(rows.begin(), rows.end(), line, [](const InputRow& row, std::size_t l) { return row.line < l; }) -
      rows.begin());
}

// The line of `rows` holding `offset`: the last one starting at or before it.
std::size_t line_holding(const std::vector<InputRow>& rows, std::size_t offset) {
  // Rows of one wrapped line share a `line_start`, so the search lands after the last of them and
  // the step back gives their common line. With line starts 0, 3, 3 and 6, offset 4 stops at the
  // row starting at 6 and answers the line that starts at 3.
  const auto after = std::upper_bound(rows.begin(), rows.end(), offset,
                                      [](std::size_t at, const InputRow& row) { return at < row.line_start; });
  return after == rows.begin() ? 0 : std::prev(after)->line;
}

// The last frame's lines brought to `text`: the lines before and after the stretch the edits
// since changed are kept in place when drawn in the same size and colour; the lines between are shaped
// again. The rows of the last frame say where its lines start. None when nothing can be kept.
template <typename Shape>
std::optional<KeptLines> reuse_unchanged_lines(MultilineLayout& previous, std::string_view text, float font_size,
                                               Hsla color, const Shape& shape) {
  // The old text is still needed here: row offsets and the search for a line feed refer to it, not
  // to `text`.
  const std::string_view old = previous.text.view();
  std::vector<glaze::WrappedLine>& old_lines = previous.lines;
  const std::vector<InputRow>& rows = previous.rows;
  if (old_lines.empty() || rows.empty() || rows.front().line != 0 || rows.back().line + 1 != old_lines.size() ||
      rows.back().end != old.size())
    return std::nullopt;
  // The edits since say what they kept: the texts are not compared.
  const std::size_t shortest = std::min(old.size(), text.size());
  // Both lengths are cut to the shorter text, and the suffix to what the prefix leaves, so the two
  // never overlap. Take "ab\ncd\nef" becoming "ab\ncXd\nef" with 4 bytes kept at each end: the
  // prefix is 4 and the suffix min(4, 8 - 4) = 4.
  const std::size_t prefix = std::min(previous.kept_prefix, shortest);
  const std::size_t suffix = std::min(previous.kept_suffix, shortest - prefix);
  // Where the common end begins in each text. In the example that is 4 in the old text and 5 in
  // the new one.
  const std::size_t old_tail = old.size() - suffix, tail = text.size() - suffix;
  // The first line kept after the change starts after the first line feed inside the common end.
  std::size_t old_kept_from = old_lines.size(), kept_from_offset = text.size() + 1;
  if (const std::size_t feed = old.find('\n', old_tail); feed != std::string_view::npos) {
    old_kept_from = line_holding(rows, feed + 1);
    kept_from_offset = feed + 1 - old_tail + tail;
  }
  // The line holding the end of the prefix is shaped again even when the edit touches only its
  // last byte, because its wraps may move. Its start lies inside the prefix, so the old offset
  // holds in the new text as well.
  const std::size_t first_line = line_holding(rows, prefix);
  const std::size_t line_start = rows[first_row_of(rows, first_line)].line_start;
  // The end leaves out the line feed before the first kept line, as shaping it would yield an
  // extra blank line. In the example the range is 3 to 6, which is "cXd". With no line kept after
  // the change it runs to the end of the text.
  const std::size_t changed_end = kept_from_offset > text.size() ? text.size() : kept_from_offset - 1;
  // An inverted range means the recorded edits and the rows do not fit together, so the caller
  // falls back to shaping the whole text.
  if (changed_end < line_start || first_line > old_kept_from) return std::nullopt;
  // The lines of a layout share one look (they were all shaped in it, or kept because they had
  // it): one kept line tells whether they still have the look this frame draws in.
  const auto same_look = [&](const glaze::WrappedLine& line) {
    // A blank line has no decoration run and so no colour to compare; its font size alone decides.
    return line.layout && line.layout->unwrapped->font_size == font_size &&
           (line.decoration_runs.empty() || line.decoration_runs.front().color == color);
  };
  if (first_line > 0 && !same_look(old_lines.front())) return std::nullopt;
  if (old_kept_from < old_lines.size() && !same_look(old_lines.back())) return std::nullopt;
  // The old lines stay untouched until shaping has succeeded. A failure returns before the splice,
  // with the reason already stored by the caller's `shape`.
  auto changed = shape(line_start, changed_end);
  if (!changed) return std::nullopt;
  // The changed lines take the places of the old ones; only a change in their count moves the rest.
  const std::size_t shaped = changed->size();
  halvo::splice(old_lines, first_line, old_kept_from, std::move(*changed));
  return KeptLines{first_line, shaped, old_kept_from};
}

}  // namespace

// --- single-line element

class TextInputElement {
 public:
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;

  // An element lives for one render: `prepaint` copies what it needs from the field and measures,
  // `paint` draws from those copies and writes back what was drawn. The strong handle keeps the
  // field alive between the steps.
  explicit TextInputElement(glaze::Entity<TextInput> field) : field_(std::move(field)) {}

  std::optional<glaze::ElementId> id() const { return std::nullopt; }

  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&, Window& window,
                                                            App& app) {
    glaze::Style style;
    // The height comes from the window's line height, which `render` sets on the enclosing div, so
    // the element and its box agree.
    style.size = {glaze::Length::full(), glaze::Length::px(window.line_height())};
    return {window.request_layout(style, {}, app), {}};
  }

  // Shapes the line and works out either a caret or a selection quad. Nothing is written to the
  // field yet; `paint` does that once the line is on screen.
  std::monostate prepaint(const std::optional<glaze::GlobalElementId>&, Bounds<float> bounds, std::monostate&,
                          Window& window, App& app) {
    const TextInput& f = field_.read(app);
    text_ = f.text_;
    selection_ = f.selected_range_;
    reversed_ = f.selection_reversed_;
    masked_ = f.masked_;
    placeholder_ = f.placeholder_;
    // Field offsets count bytes of `text_`, while the shaped line counts bytes of the display
    // text, and masking can make the two differ. Each offset handed to `line_` below therefore
    // goes through the projection first.
    projection_ = display_projection(text_, masked_);
    const Colours colours = colours_of(f.custom_font_, f.dark_, f.palette_);
    const glaze::TextStyle style = window.text_style();
    const glaze::Font font = style.font();
    std::vector<glaze::TextRun> runs;
    glaze::SharedString shown;
    // The placeholder takes its own colour from the palette, while typed text uses the inherited
    // style colour that `render` set on the outer div.
    if (projection_.display_text.empty()) {
      shown = placeholder_;
      push_run(runs, run_of(shown.size(), font, colours.single_placeholder));
    } else {
      shown = glaze::SharedString(projection_.display_text);
      // Text being composed is split into three runs so that only the middle one is underlined.
      // The lengths must add up to the shown text: 10 display bytes with 4 to 7 marked give 4, 3
      // and 3.
      if (f.marked_range_) {
        const std::size_t ms = projection_.to_display_start(f.marked_range_->start);
        const std::size_t me = projection_.to_display_end(f.marked_range_->end);
        push_run(runs, run_of(ms, font, style.color));
        glaze::TextRun marked = run_of(me - ms, font, style.color);
        marked.underline = glaze::UnderlineStyle{1, style.color, false};
        push_run(runs, std::move(marked));
        push_run(runs, run_of(shown.size() - me, font, style.color));
      } else {
        push_run(runs, run_of(shown.size(), font, style.color));
      }
    }
    line_ = glaze::window_text_system(window, app).shape_line(shown, font_pixels(window), runs);
    bounds_ = bounds;
    const bool empty_text = projection_.display_text.empty();
    const auto x = [&](std::size_t display) {
      // With the placeholder shown the line's glyphs are not the field's text, so each offset maps
      // to the left edge and the caret stands before the placeholder.
      return empty_text || !line_.layout ? 0.0f : line_.layout->x_for_index(display);
    };
    const std::size_t cursor = reversed_ ? selection_.start : selection_.end;
    // The line starts at the field's left edge and never scrolls sideways: what passes the
    // right edge is clipped.
    const float caret_x = x(projection_.to_display_start(cursor));
    caret_color_ = colours.single_caret;
    selection_color_ = colours.selection;
    // Each branch clears the other's result, so exactly one of caret and selection quad is set
    // when `paint` runs.
    if (selection_.empty()) {
      caret_ = Bounds<float>{{bounds.origin.x + caret_x, bounds.origin.y},
                             {kSingleLineCaretWidthPixels, bounds.size.height}};
      selection_quad_.reset();
    } else {
      const float x0 = x(projection_.to_display_start(selection_.start));
      const float x1 = x(projection_.to_display_end(selection_.end));
      // The minimum width keeps a selection visible when its two ends measure at the same x.
      selection_quad_ = Bounds<float>{{bounds.origin.x + x0, bounds.origin.y},
                                      {std::max(x1 - x0, kMinSelectionWidthPixels), bounds.size.height}};
      caret_.reset();
    }
    return {};
  }

  void paint(const std::optional<glaze::GlobalElementId>&, Bounds<float> bounds, std::monostate&, std::monostate&,
             Window& window, App& app) {
    const glaze::FocusHandle handle = field_.read(app).focus_handle_;
    const bool focused = window.focus_id() == handle.id();
    // Only the focused field registers to receive input, and it does so anew in each paint with
    // the current bounds. The purpose comes from the field, so a masked one announces itself as a
    // password.
    if (focused)
      window.register_input_handler(handle.id(), std::make_unique<glaze::ViewInputHandler<TextInput>>(field_, bounds, purpose_of(field_.read(app))),
                                    app);
    const float line_height = window.line_height();
    window.with_content_mask(glaze::ContentMask{bounds}, [&] {
      // Drawing order sets the layers: the selection lies under the glyphs and the caret goes on
      // top. The mask around all three clips a line longer than the field.
      if (selection_quad_) paint_fill(window, *selection_quad_, selection_color_);
      glaze::WindowTextPaintTarget target(window, glaze::window_text_system(window, app));
      auto painted = line_.paint({bounds.origin.x, bounds.origin.y}, line_height, target);
      if (!painted) glaze::fatal("failed to paint the text field's line: " + painted.error().message);
      if (focused && caret_) paint_fill(window, *caret_, caret_color_);
    });
    // Done after drawing so that the record matches what is on screen, taken from the copies made
    // in `prepaint` rather than from the field's present values. `text_run_node` reads
    // `painted_line_` and refuses to describe the field while it is unset.
    field_.update(app, [&](TextInput& f, Context<TextInput>&) {
      const bool placeholder_shown = projection_.display_text.empty();
      // This is the display text, so for a masked field the record holds the projected form, not
      // `text_`.
      f.last_paint_.painted_text = glaze::SharedString(projection_.display_text);
      f.last_paint_.painted_placeholder = placeholder_shown ? std::optional(placeholder_) : std::nullopt;
      f.last_paint_.painted_masked = masked_;
      f.last_paint_.painted_selection = PaintedSelection{selection_, reversed_};
      // With the placeholder shown its line is kept: offset 0 still has a place for the input method.
      f.painted_line_ = PaintedLine{projection_, line_};
      f.viewport_ = bounds;
    });
  }

 private:
  glaze::Entity<TextInput> field_;
  glaze::SharedString text_;
  glaze::SharedString placeholder_;
  ByteRange selection_;
  bool reversed_ = false;
  bool masked_ = false;
  DisplayProjection projection_;
  glaze::ShapedLine line_;
  Bounds<float> bounds_;
  std::optional<Bounds<float>> caret_;
  std::optional<Bounds<float>> selection_quad_;
  Hsla caret_color_, selection_color_;
};

// --- multi-line element

class MultilineInputElement {
 public:
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;

  // Works in the same steps as the single-line element, but the layout itself travels: `prepaint`
  // takes last frame's lines and rows out of the field, updates them, and `paint` hands them back
  // for the next frame.
  explicit MultilineInputElement(glaze::Entity<TextInput> field) : field_(std::move(field)) {}

  std::optional<glaze::ElementId> id() const { return std::nullopt; }

  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&, Window& window,
                                                            App& app) {
    glaze::Style style;
    // Fills its container. The height comes from the inner div in `render`, which uses the
    // `content_height_` that `paint` computed in an earlier frame.
    style.size = {glaze::Length::full(), glaze::Length::full()};
    return {window.request_layout(style, {}, app), {}};
  }

  std::monostate prepaint(const std::optional<glaze::GlobalElementId>&, Bounds<float> bounds, std::monostate&,
                          Window& window, App& app) {
    // The last frame's lines, taken for reuse: until this frame's paint stores its own the field
    // has no layout, so nothing reads lines that are being moved.
    std::optional<MultilineLayout> previous;
    field_.update(app, [&](TextInput& f, Context<TextInput>&) { previous = std::exchange(f.multiline_layout_, std::nullopt); });
    const TextInput& f = field_.read(app);
    // These copies fix the state this frame is laid out for. `paint` compares them with the field
    // again and throws the layout away if they differ.
    text_ = f.text_;
    selection_ = f.selected_range_;
    reversed_ = f.selection_reversed_;
    identity_ = f.semantic_identity_;
    refused_.reset();
    bounds_ = bounds;
    line_height_ = window.line_height();
    const Colours colours = colours_of(f.custom_font_, f.dark_, f.palette_);
    caret_color_ = colours.multi_caret;
    selection_color_ = colours.selection;
    const glaze::TextStyle style = window.text_style();
    const glaze::Font font = style.font();
    auto& text_system = glaze::window_text_system(window, app);
    // Wrapping uses at least one pixel, while `layout_.width` keeps the real width, because next
    // frame's reuse test compares real widths.
    const float width = std::max(bounds.size.width, 1.0f);
    layout_.text = text_;
    layout_.width = bounds.size.width;
    layout_.line_height = line_height_;
    const float font_size = font_pixels(window);
    std::optional<std::string> shaping_failure;
    // Shapes bytes start to end as one run in the inherited colour. The whole text is passed as
    // the shared string it already is; only a partial range is copied out. An error is left in
    // `shaping_failure`, which also tells the code below not to try again.
    const auto shape = [&](std::size_t start, std::size_t end) -> std::optional<std::vector<glaze::WrappedLine>> {
      std::vector<glaze::TextRun> runs;
      push_run(runs, run_of(end - start, font, style.color));
      auto shaped = text_system.shape_text(start == 0 && end == text_.size() ? text_ : glaze::SharedString(std::string(text_.view().substr(start, end - start))),
                                           font_size, runs, width, std::nullopt);
      if (!shaped) {
        shaping_failure = shaped.error().message;
        return std::nullopt;
      }
      return std::move(*shaped);
    };
    std::optional<KeptLines> kept;
    // Another width can move any wrap, so last frame's lines count only when the width is exactly
    // the same.
    if (previous && previous->width == bounds.size.width)
      kept = reuse_unchanged_lines(*previous, text_.view(), font_size, style.color, shape);
    // The lines already match the new text, but the rows still carry old offsets and line numbers
    // until `respan_rows` corrects them. `previous` must live until then, as its text length gives
    // the shift.
    if (kept) {
      layout_.lines = std::move(previous->lines);
      layout_.rows = std::move(previous->rows);
    } else {
      std::optional<std::vector<glaze::WrappedLine>> lines;
      // If shaping the changed lines has already failed, the whole text is not tried and the first
      // error is reported.
      if (!shaping_failure) lines = shape(0, text_.size());
      if (!lines) {
        // Tells `paint` to draw nothing. The old layout was taken at the top, so after a failed
        // frame the field has none and the next frame shapes from scratch.
        failed_ = true;
        if (identity_ && identity_->failure_slot)
          identity_->failure_slot->record(semantic::SceneError::factory("input shaping failed: " + *shaping_failure));
        return {};
      }
      layout_.lines = std::move(*lines);
    }
    // The placeholder is shaped as a single line and is not wrapped, however narrow the field is.
    if (text_.empty() && !f.placeholder_.empty()) {
      std::vector<glaze::TextRun> placeholder_runs;
      push_run(placeholder_runs, run_of(f.placeholder_.size(), font, colours.multi_placeholder));
      placeholder_line_ = text_system.shape_line(f.placeholder_, font_pixels(window), placeholder_runs);
    }
    if (kept) {
      respan_rows(*kept, text_.size() - previous->text.size());
    } else {
      layout_.rows.clear();
      build_rows(0, layout_.lines.size(), 0, layout_.rows);
    }
    // Guarantees one row: `paint` computes `rows.size() - 1`, which would wrap around on an empty
    // list, and the caret of an empty field needs a row to stand on.
    if (layout_.rows.empty()) layout_.rows.push_back(InputRow{});
    const float rows_height = static_cast<float>(layout_.rows.size()) * line_height_;
    // Ten rows of 20 pixels in a view of 100 give a limit of 100. When the rows fit the limit is
    // 0, and clamping pulls back a scroll position left over from a longer text.
    const float max_scroll = std::max(rows_height - bounds.size.height, 0.0f);
    float scroll = std::clamp(f.scroll_y_, 0.0f, max_scroll);
    // The cursor is the end of the selection that moves: for 2 to 5 it is 5, or 2 when the
    // selection is reversed. Automatic scrolling follows this end.
    const std::size_t cursor = reversed_ ? selection_.start : selection_.end;
    const auto cursor_row = row_of(cursor);
    // Scrolls no further than needed to show the cursor's row. With rows of 20 in a view of 100
    // and scroll 0, row 7 spans 140 to 160 and gives scroll 60; going back to row 1 then gives 20.
    // Without the flag the position the user scrolled to stays.
    if (f.autoscroll_ && cursor_row) {
      const float row_top = static_cast<float>(*cursor_row) * line_height_;
      if (row_top < scroll) scroll = row_top;
      if (row_top + line_height_ > scroll + bounds.size.height)
        scroll = std::clamp(row_top + line_height_ - bounds.size.height, 0.0f, max_scroll);
    }
    layout_.scroll_y = scroll;
    selection_quads_.clear();
    caret_.reset();
    positions_.clear();
    // Only the rows in sight get quads: what lies outside is clipped, and a text of many rows
    // selected whole would otherwise be measured row by row every frame.
    const std::size_t first_visible = static_cast<std::size_t>(std::max(scroll / line_height_, 0.0f));
    // The extra two rows cover those cut off at the top and the bottom. With rows of 20, a height
    // of 50 and scroll 35, pixels 35 to 85 touch rows 1 to 4; the bound is 1 + 2 + 2 = 5,
    // exclusive.
    const std::size_t last_visible = std::min(
        layout_.rows.size(), first_visible + static_cast<std::size_t>(bounds.size.height / line_height_) + 2);
    for (std::size_t r = first_visible; r < last_visible && !selection_.empty(); ++r) {
      const InputRow& row = layout_.rows[r];
      const float y = bounds.origin.y + static_cast<float>(row.index) * line_height_ - scroll;
      // Touching a row's edge isn't enough to mark it. In "hello\nworld" the selection 0 to 6
      // marks row 0 with its break but not row 1, where it merely ends. An empty row is let
      // through, so a selected blank line still shows a mark of minimum width.
      if (selection_.start <= row.end && selection_.end >= row.start &&
          !(selection_.end == row.start && row.start != row.end) && !(selection_.start == row.end && !row.ends_with_newline)) {
        const std::size_t s = std::max(selection_.start, row.start);
        const float x0 = x_at(row, s);
        // A line break has no glyph, so a selection running over it extends a fixed distance past
        // the last glyph. Selecting only the break, 5 to 6 in "hello\nworld", draws just that
        // stub.
        const bool past_break = row.ends_with_newline && selection_.end > row.end;
        const float x1 = past_break ? x_at(row, row.end) + kSelectionPastBreakPixels
                                    : x_at(row, std::min(selection_.end, row.end));
        selection_quads_.push_back(Bounds<float>{{bounds.origin.x + x0, y},
                                                 {std::max(x1 - x0, kMinSelectionWidthPixels), line_height_}});
      }
    }
    // A caret on a row scrolled out of sight still gets a rectangle here; the content mask in
    // `paint` cuts it off.
    if (selection_.empty() && cursor_row) {
      const InputRow& row = layout_.rows[*cursor_row];
      const float y = bounds.origin.y + static_cast<float>(row.index) * line_height_ - scroll;
      caret_ = Bounds<float>{{bounds.origin.x + x_at(row, cursor), y},
                             {kMultilineCaretWidthPixels, line_height_}};
    }
    return {};
  }

  void paint(const std::optional<glaze::GlobalElementId>&, Bounds<float> bounds, std::monostate&, std::monostate&,
             Window& window, App& app) {
    if (failed_) return;
    const glaze::FocusHandle handle = field_.read(app).focus_handle_;
    const bool focused = window.focus_id() == handle.id();
    if (focused)
      window.register_input_handler(handle.id(), std::make_unique<glaze::ViewInputHandler<TextInput>>(field_, bounds, purpose_of(field_.read(app))),
                                    app);
    // A single failure marks the whole frame: the other lines are still drawn, but the field keeps
    // neither the layout nor the described rows.
    bool row_failed = false;
    std::vector<CapturedInputRow> captured;
    const float scroll = layout_.scroll_y;
    window.with_content_mask(glaze::ContentMask{bounds}, [&] {
      for (const auto& quad : selection_quads_) paint_fill(window, quad, selection_color_);
      glaze::WindowTextPaintTarget target(window, glaze::window_text_system(window, app));
      if (text_.empty() && placeholder_line_.layout) {
        (void)placeholder_line_.paint(bounds.origin, line_height_, target);
      }
      // Rows come line by line in order: the walk starts at the line of the first row in sight
      // and finds each line's rows in turn, so a text of many lines costs the rows shown.
      const float visible_top = bounds.origin.y, visible_bottom = bounds.origin.y + bounds.size.height;
      // Clamped to the last row, since the scroll position may point past the rows that exist.
      const std::size_t top_row =
          std::min(static_cast<std::size_t>(std::max(scroll / line_height_, 0.0f)), layout_.rows.size() - 1);
      const std::size_t top_line = layout_.rows[top_row].line;
      std::size_t next_row = first_row_of(layout_.rows, top_line);
      for (std::size_t l = top_line; l < layout_.lines.size(); ++l) {
        const std::size_t first_row = next_row;
        while (next_row < layout_.rows.size() && layout_.rows[next_row].line == l) ++next_row;
        const float top = bounds.origin.y + static_cast<float>(first_row) * line_height_ - scroll;
        const float bottom = top + static_cast<float>(next_row - first_row) * line_height_;
        // `next_row` has already moved past this line, so skipping it keeps the row count right.
        // The break below relies on lines running downwards: once one starts under the view, so do
        // all after it.
        if (bottom <= visible_top) continue;
        if (top >= visible_bottom) break;
        auto painted = layout_.lines[l].paint({bounds.origin.x, top}, line_height_, glaze::TextAlign::Left,
                                              std::nullopt, target);
        if (!painted) {
          row_failed = true;
          record(semantic::SceneError::factory("input text painting failed: " + painted.error().message));
          continue;
        }
        // An empty field shows its placeholder: it has no run of its own text to describe.
        if (!identity_ || text_.empty()) continue;
        for (std::size_t r = first_row; r < next_row; ++r) {
          // Only the rows in sight are described: a long wrapped line's other rows are not painted.
          const float row_top = top + static_cast<float>(r - first_row) * line_height_;
          if (row_top + line_height_ <= visible_top || row_top >= visible_bottom) continue;
          if (!capture_row(layout_.rows[r], row_top, window, captured)) row_failed = true;
        }
      }
      // Drawn last, over the glyphs, and only with focus. An unfocused field still shows its
      // selection.
      if (focused && caret_) paint_fill(window, *caret_, caret_color_);
    });
    field_.update(app, [&](TextInput& f, Context<TextInput>& cx) {
      // The field may have changed since `prepaint` laid it out. Storing this layout would then
      // pair offsets of the old text with the new one, so it is dropped. The early return also
      // leaves `scroll_y_` and `autoscroll_` alone, so a pending scroll to the cursor is still
      // done by the next frame.
      const bool unchanged = same_text(f.text_, text_) && f.selected_range_ == selection_ && f.selection_reversed_ == reversed_;
      if (row_failed || !unchanged) {
        f.multiline_layout_.reset();
        f.painted_rows_.clear();
        f.rows_refused_.reset();
        return;
      }
      // Stores the clamped position, so later wheel movement starts from what was really shown.
      f.scroll_y_ = layout_.scroll_y;
      f.autoscroll_ = false;
      f.viewport_ = bounds;
      f.last_paint_.painted_selection = PaintedSelection{selection_, reversed_};
      // A field left out of the tree has no runs assistive technology could name.
      f.rows_refused_ = refused_;
      // Runs captured before the refusal are dropped too. `field_node` returns the stored reason
      // instead of a node for a multi-line field.
      if (refused_) captured.clear();
      f.painted_rows_ = std::move(captured);
      // Read before the layout is moved out on the next line; the height below also uses the
      // `line_height_` member and not the layout.
      const std::size_t row_count = layout_.rows.size();
      f.multiline_layout_ = std::move(layout_);
      // The field grows with its rows up to `kMaxVisibleRows` and scrolls beyond that. Example: 3
      // rows of 20 pixels ask for 60, provided the row limit and the minimum height allow it.
      const float wanted = std::max(static_cast<float>(std::clamp<std::size_t>(row_count, 1, kMaxVisibleRows)) * line_height_,
                                    kMinContentHeightPixels);
      // Differences within the threshold are ignored, so rounding doesn't cause an event and
      // another frame.
      if (std::abs(wanted - f.content_height_) > kHeightChangeThresholdPixels) {
        f.content_height_ = wanted;
        // Set again after being cleared above: the next frame has a different height, and the
        // cursor's row must be brought into view for that one.
        f.autoscroll_ = true;
        cx.emit(InputHeightChanged{wanted});
        cx.notify();
      }
    });
  }

 private:
  // Errors are dropped without a sound when the field has no semantic identity or no slot to
  // report to.
  void record(semantic::SceneError error) {
    if (identity_ && identity_->failure_slot) identity_->failure_slot->record(std::move(error));
  }

  // Finds the row where the cursor at `offset` is drawn. An offset past all rows falls to the last
  // one, and only an empty list gives none.
  std::optional<std::size_t> row_of(std::size_t offset) const {
    const auto& rows = layout_.rows;
    // Rows end in order: those ending before `offset` cannot hold it.
    const auto from =
        std::lower_bound(rows.begin(), rows.end(), offset, [](const InputRow& row, std::size_t at) { return row.end < at; });
    for (std::size_t i = static_cast<std::size_t>(from - rows.begin()); i < rows.size(); ++i) {
      if (rows[i].start > offset) continue;
      if (offset < rows[i].end) return i;
      if (offset == rows[i].end) {
        // The end of a softly wrapped row is also the start of the next, and the cursor belongs to
        // the latter. With rows 0 to 5 and 5 to 9 of one line, offset 5 answers the second; if a
        // line feed ends the first row, 5 stays there and 6 starts the next.
        const bool soft = !rows[i].ends_with_newline && i + 1 < rows.size() && rows[i + 1].line == rows[i].line;
        if (!soft) return i;
      }
    }
    return rows.empty() ? std::nullopt : std::optional<std::size_t>(rows.size() - 1);
  }

  // The rows of lines [from, to), the first starting at `line_start`, appended to `out`.
  void build_rows(std::size_t from, std::size_t to, std::size_t line_start, std::vector<InputRow>& out) const {
    // Turns wrap boundaries, given as run and glyph indexes, into byte ranges of the whole text.
    // Line numbers index `layout_.lines`, but row indexes count from the start of `out`, so a
    // caller starting later must shift them.
    const std::string_view text = text_.view();
    for (std::size_t l = from; l < to; ++l) {
      const auto& wrapped = layout_.lines[l];
      const std::size_t line_len = wrapped.len();
      const std::size_t line_end = line_start + line_len;
      std::size_t row_start = line_start;
      for (const auto& boundary : wrapped.layout->wrap_boundaries) {
        const auto& runs = wrapped.layout->unwrapped->runs;
        if (boundary.run_ix >= runs.size() || boundary.glyph_ix >= runs[boundary.run_ix].glyphs.size()) continue;
        // Glyph indexes count bytes from the line's start: a line at 10 whose wrap glyph has index
        // 7 breaks at 17.
        const std::size_t at = line_start + runs[boundary.run_ix].glyphs[boundary.glyph_ix].index;
        // A break at or before the current row start, or at the line's end, would make an empty
        // row.
        if (at <= row_start || at >= line_end) continue;
        // Asked where the wrap falls only: the whole text's clusters are not needed for it.
        if (clamp_to_grapheme(text, at) != at) continue;
        out.push_back(InputRow{row_start, at, false, out.size(), l, line_start});
        row_start = at;
      }
      // Bytes after a line's end mean a line feed follows, since that is what separated the lines.
      // "hello\nyo" gives row 0 to 5 with a break, then 6 to 8 without one; the feed itself lies
      // in neither range.
      const bool ends_with_newline = line_end < text.size();
      out.push_back(InputRow{row_start, line_end, ends_with_newline, out.size(), l, line_start});
      line_start = line_end + 1;
    }
  }

  // The last frame's rows (in `layout_.rows`) brought to the kept lines: those of the lines
  // shaped again are made anew, those after them move by the text's change in length.
  void respan_rows(const KeptLines& kept, std::size_t grown_by) {
    std::vector<InputRow>& rows = layout_.rows;
    // Must run after the lines were spliced and while the rows still have their old numbering:
    // `kept.first` is the same in both, and `old_kept_from` is looked up among old line numbers.
    const std::size_t from = first_row_of(rows, kept.first), to = first_row_of(rows, kept.old_kept_from);
    const std::size_t line_start = from < rows.size() ? rows[from].line_start : text_.size();
    std::vector<InputRow> fresh;
    build_rows(kept.first, kept.first + kept.changed, line_start, fresh);
    // `build_rows` counted from 0 in the empty `fresh`; here the rows get their place in the full
    // list.
    for (std::size_t k = 0; k < fresh.size(); ++k) fresh[k].index = from + k;
    // Written over in place: the rows after move only when the count changes.
    halvo::splice(rows, from, to, fresh);
    // Sizes wrap around as the text's change in length does: adding `grown_by` moves an offset
    // back when the text got shorter.
    for (std::size_t i = from + fresh.size(); i < rows.size(); ++i) {
      InputRow& row = rows[i];
      row.index = i;
      row.start += grown_by;
      row.end += grown_by;
      row.line_start += grown_by;
      row.line = row.line - kept.old_kept_from + kept.first + kept.changed;
    }
  }

  const LinePositions& positions_of(std::size_t line) {
    for (const auto& [measured, positions] : positions_)
      if (measured == line) return *positions;
    // Positions are held by pointer so that a returned reference stays valid when the vector
    // grows. The list holds only lines asked for in this frame, so a plain walk through it is
    // enough.
    positions_.emplace_back(line, std::make_unique<const LinePositions>(*layout_.lines[line].layout->unwrapped));
    return *positions_.back().second;
  }

  // The x of `offset` on `row` from the row's start, as `MultilineLayout::x_on_row` gives it.
  float x_at(const InputRow& row, std::size_t offset) {
    if (row.line >= layout_.lines.size()) return 0;
    const LinePositions& p = positions_of(row.line);
    // Positions are measured along the unwrapped line, so the row's own start is subtracted. For a
    // line at 10 and a row at 17, offset 20 gives x(10) - x(7).
    return p.x_for_index(offset - row.line_start) - p.x_for_index(row.start - row.line_start);
  }

  // Describes one painted row as a text run. False means the frame's record can't be used and
  // `paint` drops the layout; true also covers a refusal, where the layout is kept and only the
  // description is given up.
  bool capture_row(const InputRow& row, float row_top, Window& window, std::vector<CapturedInputRow>& out) {
    const std::string_view text = text_.view();
    // The bounds check includes the line feed, so a row claiming a break past the end of the text
    // is caught before `substr`.
    const std::size_t end_with_break = row.end + (row.ends_with_newline ? 1 : 0);
    const auto fail = [&](std::string message) {
      record(semantic::SceneError::factory(std::move(message)));
      return false;
    };
    // A row its run cannot carry costs the field's own node (its provider refuses it), not the
    // window's tree; the rows after it are not described either.
    const auto refuse = [&](semantic::SceneError error) {
      if (!refused_) refused_ = std::move(error);
      return true;
    };
    if (refused_) return true;
    if (row.start > row.end || end_with_break > text.size()) return fail("input row escapes source");
    const std::string_view row_text = text.substr(row.start, row.end - row.start);
    auto bounds = grapheme_boundaries(row_text);
    semantic::SemanticTextRun run;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      const std::size_t length = bounds[i + 1] - bounds[i];
      // Checked before the cast below, since each length is stored in a single byte.
      if (length > kMaxExportedGraphemeBytes) return refuse(semantic::SceneError::factory("input grapheme exceeds native encoding"));
      run.character_lengths.push_back(static_cast<std::uint8_t>(length));
    }
    // Right-to-left rows are described too: each grapheme where its glyphs were painted.
    for (std::size_t& b : bounds) b += row.start - row.line_start;
    auto geometry = grapheme_geometry(*layout_.lines[row.line].layout->unwrapped, positions_of(row.line), bounds);
    if (!geometry) return refuse(semantic::SceneError::factory("unsupported input character geometry"));
    // The right edge of the furthest grapheme. A maximum over all is needed because in
    // right-to-left text the last grapheme isn't the rightmost.
    float measured = 0;
    for (std::size_t i = 0; i < geometry->positions.size(); ++i)
      measured = std::max(measured, geometry->positions[i] + geometry->widths[i]);
    run.character_positions = std::move(geometry->positions);
    run.character_widths = std::move(geometry->widths);
    run.text_direction = geometry->direction;
    // Row 2 of a field whose text id is "note" gets the key "note.2". The key depends on the
    // position and not on the content, so it stays the same while the row's text is edited.
    const std::string key = fmt::format("{}.{}", identity_->text_id, row.index);
    auto id = semantic::node_id_from_key(key);
    if (!id) {
      record(id.error());
      return false;
    }
    semantic::PaintedSemantics node;
    node.author_key = key;
    node.role = semantic::Role::TextRun;
    node.value = semantic::PaintedValue::of(std::string(row_text));
    node.text_run = std::move(run);
    const float y = row_top;
    // An empty row (a blank line, the line a Shift+Enter just opened) has no glyph to measure:
    // it is as wide as the caret drawn on it, so it stays a visible place a selection can name.
    const float width = std::isfinite(measured) ? std::max(measured, kMultilineCaretWidthPixels)
                                                : kMultilineCaretWidthPixels;
    auto added = identity_->failure_slot
                     ? identity_->failure_slot->capture_painted_text(identity_->id, std::move(node),
                                                                     Bounds<float>{{bounds_.origin.x, y}, {width, line_height_}},
                                                                     window)
                     : std::expected<void, semantic::SceneError>{};
    // Running over the payload limit gives up only this field's description. Any other error fails
    // the row, and with it the stored layout.
    if (!added) return added.error().kind == semantic::SceneErrorKind::PayloadLimit ? refuse(added.error()) : false;
    // The row's text is kept with its offsets so that `field_node` can later tell whether the row
    // still matches the field.
    out.push_back(CapturedInputRow{*id, row.index, row.start, row.end, std::string(row_text)});
    return true;
  }

  glaze::Entity<TextInput> field_;
  glaze::SharedString text_;
  ByteRange selection_;
  bool reversed_ = false;
  std::optional<SemanticIdentity> identity_;
  // Why a painted row could not be described this frame.
  std::optional<semantic::SceneError> refused_;
  Bounds<float> bounds_;
  float line_height_ = 0;
  // Built in `prepaint` and moved into the field at the end of `paint`, where it becomes the next
  // frame's `previous`.
  MultilineLayout layout_;
  // The lines measured this frame (those in sight), each when a row of it is first measured.
  std::vector<std::pair<std::size_t, std::unique_ptr<const LinePositions>>> positions_;
  glaze::ShapedLine placeholder_line_;
  std::vector<Bounds<float>> selection_quads_;
  std::optional<Bounds<float>> caret_;
  Hsla caret_color_, selection_color_;
  bool failed_ = false;
};

// --- render

float TextInput::resolved_line_height(Window& window, App& app) const {
  // An explicit line height wins over the font's own metrics.
  if (line_height_) return *line_height_;
  auto& text_system = glaze::window_text_system(window, app).text_system();
  const glaze::FontId id = text_system.resolve_font(glaze::Font{font_family_});
  const glaze::FontMetrics m = text_system.font_metrics(id);
  // Avoids the division by zero in the scale below.
  if (m.units_per_em == 0) return 1;
  // Metrics come in font units. At size 14 with 1000 units per em, a sum of 1200 gives 16.8,
  // rounded up to 17. The floor of 1 keeps the derived height usable as a divisor when rows are
  // counted.
  const float scale = font_size_ / static_cast<float>(m.units_per_em);
  return std::max(std::ceil((m.ascent + m.descent + m.line_gap) * scale), 1.0f);
}

// Goes through `colours_of` like `render` does, so the two give the same colour for the same
// settings.
glaze::Hsla TextInput::text_colour() const { return colours_of(custom_font_, dark_, palette_).text; }

glaze::AnyElement TextInput::render(Window& window, Context<TextInput>& cx) {
  const float line_height = resolved_line_height(window, cx.app());
  // Masking overrides the multi-line setting: a masked field is drawn by the single-line element,
  // which applies the display projection.
  const bool multi = multiline_ && !masked_;
  const Colours colours = colours_of(custom_font_, dark_, palette_);
  glaze::Entity<TextInput> self = cx.entity();
  // Listeners and providers capture the weak handle and upgrade it on use, so a listener that
  // outlives the frame doesn't keep the field alive.
  glaze::WeakEntity<TextInput> weak = cx.weak_entity();

  glaze::AnyElement element = multi ? glaze::into_any_element(MultilineInputElement(self))
                                    : glaze::into_any_element(TextInputElement(self));
  // Only an unmasked single line gets its text run from a wrapper here. The multi-line element
  // captures its rows itself while painting, and masked text gets no run at all.
  if (semantic_identity_ && !multi && !masked_ && semantic_identity_->failure_slot) {
    element = glaze::into_any_element(
        semantic::SemanticElement(semantic_identity_->text_id, semantic_identity_->failure_slot, std::move(element))
            .provider([weak](Window&, App& app) -> std::expected<semantic::PaintedSemantics, semantic::SceneError> {
              auto field = weak.upgrade();
              if (!field) return std::unexpected(semantic::SceneError(semantic::SceneErrorKind::StaleFrame));
              return field->read(app).text_run_node();
            }));
  }

  auto inner = glaze::div().w(glaze::Length::full()).overflow_hidden().h(
      glaze::Length::px(multi ? content_height_ : line_height));
  auto outer = glaze::div().w(glaze::Length::full()).key_context(kTextInputKeyContext).track_focus(focus_handle_)
                   .cursor(glaze::CursorStyle::IBeam);
  // The style is set on the outer div so that the text elements inside inherit it: they read font,
  // size, line height and colour back from the window.
  auto& text_style = outer.base_style().text_style();
  text_style.font_family = font_family_;
  text_style.line_height = glaze::DefiniteLength::px(line_height);
  text_style.font_size = glaze::AbsoluteLength::px(font_size_);
  text_style.color = colours.text;

  // Runs `f` on the field if it still exists. If not, the result is a default value, so for the
  // handlers returning bool a vanished field counts as "not handled".
  const auto with_field = [weak](App& app, auto&& f) {
    if (auto field = weak.upgrade()) return field->update(app, f);
    using R = std::invoke_result_t<decltype(f), TextInput&, Context<TextInput>&>;
    if constexpr (std::is_void_v<R>) return;
    else return R{};
  };
  // The editing actions and the key listener capture only the field's weak handle: made once.
  kept_listeners(kept_listeners_, cx.entity_id(), [&](glaze::Div scratch) {
    // The tag is there only to carry the action's type. `scratch` is filled in place, which is why
    // it can be used again for the next action and returned at the end.
    const auto action = [&](auto tag, Edit edit) {
      using A = decltype(tag);
      (void)std::move(scratch).template on_action<A>([with_field, edit](const A&, Window& window, App& app) {
        const bool acted = with_field(app, [&](TextInput& f, Context<TextInput>& cx) { return f.handle_edit(edit, window, cx); });
        // An edit the field didn't act on is passed on, so that a handler further out can use the
        // key.
        if (!acted) app.propagate();
      });
    };
    action(text_input::Backspace{}, Edit::Backspace);
    action(text_input::Delete{}, Edit::Delete);
    action(text_input::Left{}, Edit::Left);
    action(text_input::Right{}, Edit::Right);
    action(text_input::SelectLeft{}, Edit::SelectLeft);
    action(text_input::SelectRight{}, Edit::SelectRight);
    action(text_input::Up{}, Edit::Up);
    action(text_input::Down{}, Edit::Down);
    action(text_input::SelectUp{}, Edit::SelectUp);
    action(text_input::SelectDown{}, Edit::SelectDown);
    action(text_input::Home{}, Edit::Home);
    action(text_input::End{}, Edit::End);
    action(text_input::Submit{}, Edit::Submit);
    action(text_input::InsertNewline{}, Edit::InsertNewline);
    action(text_input::SelectAll{}, Edit::SelectAll);
    action(text_input::Copy{}, Edit::Copy);
    action(text_input::Cut{}, Edit::Cut);
    action(text_input::Paste{}, Edit::Paste);
    action(text_input::ShowCharacterPalette{}, Edit::ShowCharacterPalette);
    return std::move(scratch).on_key_down([with_field](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                       Window& window, App& app) {
      // Acting in one phase only keeps a key press from being handled twice on its way through the
      // tree.
      if (phase != glaze::DispatchPhase::Bubble) return;
      with_field(app, [&](TextInput& f, Context<TextInput>& cx) { f.on_key_down(event, window, cx); });
    });
  }).apply(outer);

  (void)std::move(outer)
              .on_mouse_down(glaze::MouseButton::Left,
                             [with_field](const glaze::MouseDownEvent& event, Window& window, App& app) {
                               with_field(app, [&](TextInput& f, Context<TextInput>& cx) {
                                 f.on_mouse_down(event, window, cx);
                               });
                             })
              .on_mouse_up(glaze::MouseButton::Left,
                           [with_field](const glaze::MouseUpEvent&, Window&, App& app) {
                             with_field(app, [&](TextInput& f, Context<TextInput>& cx) { f.on_mouse_up(cx); });
                           })
              .on_mouse_move([with_field](const glaze::MouseMoveEvent& event, Window& window, App& app) {
                with_field(app, [&](TextInput& f, Context<TextInput>& cx) { f.on_mouse_move(event, window, cx); });
              })
              .on_scroll_wheel([with_field](const glaze::ScrollWheelEvent& event, Window&, App& app) {
                const bool used =
                    with_field(app, [&](TextInput& f, Context<TextInput>& cx) { return f.on_scroll_wheel(event, cx); });
                // Stops a wheel movement the field has used from also scrolling something around
                // it. An unused one goes on.
                if (used) app.stop_propagation();
              });
  // Catches a left button released outside the field, so that a drag begun inside still ends. It
  // listens in the capture phase and returns when the pointer is over the field, because the
  // listener above handles that case.
  outer.interactivity().mouse_up_listeners.push_back(
      [with_field](const glaze::InputEvent& event, glaze::DispatchPhase phase, const glaze::Hitbox& hitbox,
                   Window& window, App& app) {
        const auto* up = std::get_if<glaze::MouseUpEvent>(&event);
        if (!up || phase != glaze::DispatchPhase::Capture || up->button != glaze::MouseButton::Left) return;
        if (hitbox.id.is_hovered(window)) return;
        with_field(app, [&](TextInput& f, Context<TextInput>& cx) { f.on_mouse_up(cx); });
      });

  glaze::AnyElement tree = glaze::into_any_element(std::move(outer).child(std::move(inner).child(std::move(element))));
  // This wrapper describes the whole field under `id`, while the inner one describes its text
  // under `text_id`. It applies to masked and multi-line fields too.
  if (semantic_identity_ && semantic_identity_->failure_slot) {
    tree = glaze::into_any_element(
        semantic::SemanticElement(semantic_identity_->id, semantic_identity_->failure_slot, std::move(tree))
            .provider([weak](Window&, App& app) -> std::expected<semantic::PaintedSemantics, semantic::SceneError> {
              auto field = weak.upgrade();
              if (!field) return std::unexpected(semantic::SceneError(semantic::SceneErrorKind::StaleFrame));
              return field->read(app).field_node();
            }));
  }
  return tree;
}

// --- semantic providers

std::expected<semantic::PaintedSemantics, semantic::SceneError> TextInput::field_node() const {
  using semantic::SceneError;
  // Refuses to describe anything but the last painted state, so that the selection isn't expressed
  // in runs that no longer match. The `semantic_identity_` used below is expected to be set:
  // `render` installs this provider only when it is.
  if (!layout_is_current()) return std::unexpected(SceneError::factory("text layout is stale"));
  if (selection_changed_since_paint()) return std::unexpected(SceneError::factory("selection changed since text paint"));
  if (text_.size() > kMaxSemanticTextBytes) return std::unexpected(SceneError(semantic::SceneErrorKind::PayloadLimit));
  if (multiline_ && rows_refused_) return std::unexpected(*rows_refused_);
  semantic::PaintedSemantics node;
  node.author_key = semantic_identity_->id;
  // Masking is tested first, so a masked field is reported as a password input even when
  // `multiline_` is set.
  node.role = masked_ ? semantic::Role::PasswordInput
                      : multiline_ ? semantic::Role::MultilineTextInput : semantic::Role::TextInput;
  node.label = semantic_identity_->label ? *semantic_identity_->label : placeholder_.to_string();
  node.focus_handle = focus_handle_.id();
  node.actions = {{semantic::ActionKind::Click, {}}, {semantic::ActionKind::SetValue, {}},
                  {semantic::ActionKind::ReplaceSelectedText, {}}};
  node.value = masked_ ? semantic::PaintedValue::masked() : semantic::PaintedValue::of(text_.to_string());
  // A masked field leaves here with its value withheld, and without selection offsets, which would
  // refer to a text run it doesn't have.
  if (masked_) return node;
  const ByteRange snapped = snap_to_graphemes(text_, selected_range_);
  // Converts a byte offset into a grapheme index, and only for an exact boundary. With boundaries
  // 0, 1, 3 and 4, offset 3 gives index 2, while offset 2, inside a two-byte grapheme, gives none.
  const auto index_in = [](const std::vector<std::size_t>& b, std::size_t offset) -> std::optional<std::size_t> {
    auto it = std::lower_bound(b.begin(), b.end(), offset);
    if (it == b.end() || *it != offset) return std::nullopt;
    return static_cast<std::size_t>(it - b.begin());
  };
  if (!multiline_) {
    const auto boundaries = grapheme_boundaries(text_);
    const auto s = index_in(boundaries, snapped.start), e = index_in(boundaries, snapped.end);
    if (!s || !e) return std::unexpected(SceneError::factory("selection splits a selectable grapheme"));
    const auto run = *semantic::node_id_from_key(semantic_identity_->text_id);
    node.actions.push_back({semantic::ActionKind::SetTextSelection, {}});
    // The fixed end comes first and the moving end second, so a reversed selection is written from
    // its end to its start.
    node.text_selection = selection_reversed_ ? semantic::SemanticSelection{run, *e, run, *s}
                                              : semantic::SemanticSelection{run, *s, run, *e};
    return node;
  }
  const auto locate = [&](std::size_t offset) -> std::optional<std::pair<semantic::SemanticId, std::size_t>> {
    for (const auto& row : painted_rows_) {
      // Both row ends are included, so an offset at a soft wrap is named at the end of the upper
      // row if that row was painted and still matches.
      if (offset < row.start || offset > row.end) continue;
      // Rows of the last paint that no longer hold the text (an edit since, a save that
      // emptied the field) are not this frame's runs: no selection is named in them.
      if (row.end > text_.size() || text_.view().substr(row.start, row.end - row.start) != row.text) continue;
      const auto b = grapheme_boundaries(row.text);
      if (auto i = index_in(b, offset - row.start)) return std::pair{row.id, *i};
    }
    return std::nullopt;
  };
  // An empty field paints its placeholder, not a run of its own text: there is nothing to select.
  const auto s = locate(snapped.start), e = locate(snapped.end);
  // Only rows in sight were captured, so a selection reaching out of view may have an end that
  // can't be located. The node is then returned without a selection instead of failing.
  if (s && e && !text_.empty()) {
    node.actions.push_back({semantic::ActionKind::SetTextSelection, {}});
    node.text_selection = selection_reversed_ ? semantic::SemanticSelection{e->first, e->second, s->first, s->second}
                                              : semantic::SemanticSelection{s->first, s->second, e->first, e->second};
  }
  return node;
}

std::expected<semantic::PaintedSemantics, semantic::SceneError> TextInput::text_run_node() const {
  using semantic::SceneError;
  // A second barrier besides `render`, which installs no text run provider for masked fields:
  // should this be called for one, it answers with an error and not with the text.
  if (masked_) return std::unexpected(SceneError(semantic::SceneErrorKind::SecretExposure));
  if (!painted_line_) return std::unexpected(SceneError::factory("text layout is stale"));
  if (text_.size() > kMaxSemanticTextBytes) return std::unexpected(SceneError(semantic::SceneErrorKind::PayloadLimit));
  const auto& line = painted_line_->line;
  semantic::PaintedSemantics node;
  node.author_key = semantic_identity_->text_id;
  node.role = semantic::Role::TextRun;
  node.value = semantic::PaintedValue::of(text_.to_string());
  semantic::SemanticTextRun run;
  const auto boundaries = grapheme_boundaries(text_);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::size_t length = boundaries[i + 1] - boundaries[i];
    // Tested before the narrowing to one byte, so an overlong grapheme is an error and not a
    // truncated length.
    if (length > kMaxExportedGraphemeBytes)
      return std::unexpected(SceneError::factory("selectable grapheme exceeds native run encoding"));
    run.character_lengths.push_back(static_cast<std::uint8_t>(length));
  }
  // Geometry is taken from the line as painted, while the boundaries come from `text_`. The two
  // fit because an unmasked field is the only kind that gets this far.
  if (line.layout) {
    // Right-to-left text is described too: each grapheme where its glyphs were painted.
    const LinePositions positions(*line.layout);
    auto geometry = grapheme_geometry(*line.layout, positions, boundaries);
    if (!geometry) return std::unexpected(SceneError::factory("unsupported shaped character geometry"));
    run.character_positions = std::move(geometry->positions);
    run.character_widths = std::move(geometry->widths);
    run.text_direction = geometry->direction;
  } else {
    // Without a layout each grapheme still gets an entry, at position and width 0, so the lists
    // stay as long as `character_lengths`.
    run.character_positions.emplace(run.character_lengths.size(), 0.0f);
    run.character_widths.emplace(run.character_lengths.size(), 0.0f);
  }
  node.text_run = std::move(run);
  return node;
}

// The bindings apply only within the key context that `render` puts on the outer div, so these
// keys keep their other meanings elsewhere. A binding merely produces an action; it takes effect
// through the matching `action` entry in `render`.
std::vector<glaze::KeyBinding> text_input_key_bindings() {
  const std::optional<std::string_view> context = kTextInputKeyContext;
  std::vector<glaze::KeyBinding> b;
  const auto bind = [&](std::string_view keys, std::unique_ptr<glaze::Action> action) {
    b.push_back(glaze::KeyBinding::make(keys, std::move(action), context));
  };
  bind("backspace", std::make_unique<text_input::Backspace>());
  bind("delete", std::make_unique<text_input::Delete>());
  bind("left", std::make_unique<text_input::Left>());
  bind("right", std::make_unique<text_input::Right>());
  bind("shift-left", std::make_unique<text_input::SelectLeft>());
  bind("shift-right", std::make_unique<text_input::SelectRight>());
  bind("home", std::make_unique<text_input::Home>());
  bind("end", std::make_unique<text_input::End>());
  // Enter and Shift+Enter give separate actions in every kind of field. What each one does there
  // is left to `handle_edit`.
  bind("enter", std::make_unique<text_input::Submit>());
  bind("shift-enter", std::make_unique<text_input::InsertNewline>());
  bind("up", std::make_unique<text_input::Up>());
  bind("down", std::make_unique<text_input::Down>());
  bind("shift-up", std::make_unique<text_input::SelectUp>());
  bind("shift-down", std::make_unique<text_input::SelectDown>());
  bind("secondary-a", std::make_unique<text_input::SelectAll>());
  bind("secondary-v", std::make_unique<text_input::Paste>());
  bind("secondary-c", std::make_unique<text_input::Copy>());
  bind("secondary-x", std::make_unique<text_input::Cut>());
  return b;
}

// The text field's actions are registered with the program's other actions, in one fixed order
// (ui/actions).

}  // namespace halvo::input
