// How the editor is drawn: its root element with its style and listeners, and the element that
// lays out the rows, scrolls, shapes the rows near the viewport, paints the selection, text and
// caret, and records what it painted for input methods and accessibility.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/platform/fatal.h"
#include "glaze/window/geometry.h"
#include "glaze/window/window_input_view.h"
#include "ui/actions/actions.h"
#include "ui/note_editor/editor.h"
#include "ui/note_editor/editor_semantics.h"
#include "ui/note_editor/layout_update.h"
#include "ui/theme/resolved_fonts.h"
#include "ui/theme/theme.h"

namespace halvo::editor {

using glaze::App;
using glaze::Bounds;
using glaze::Context;
using glaze::Hsla;
using glaze::Window;

namespace {

// Pixels kept free between the editor's root and its text, the same amount on opposite sides. They
// narrow the space rows wrap in: a note 400 px wide lays its text out in 400 - 2 * 29 = 342 px.
constexpr float kNotePaddingVertical = 16, kNotePaddingHorizontal = 29;
constexpr float kDocumentPaddingVertical = 18, kDocumentPaddingHorizontal = 24;
constexpr glaze::FontWeight kStrongWeight = 700;

// What a run looks like before markdown changes it. Prepaint fills it once per frame, and both the
// wrapping of hard lines and the shaping of rows use it, so that a row is drawn in the font it was
// wrapped for.
struct RunStyle {
  glaze::Font font;
  Hsla color;
  std::string monospace;
  bool dark = false;
  std::uint8_t palette = 0;
};

// Turns the pieces that `run_pieces` cuts from `start`..`end` into text runs in the same order. A
// run's length is in bytes of the text, which is why tabs may later be swapped for spaces without
// touching the runs.
std::vector<glaze::TextRun> runs_for_range(const std::vector<MarkdownSpan>& spans, std::size_t start, std::size_t end,
                                           std::optional<std::pair<std::size_t, std::size_t>> marked,
                                           const RunStyle& style) {
  std::vector<glaze::TextRun> runs;
  for (const RunPiece& piece : run_pieces(spans, start, end, marked)) {
    glaze::TextRun run{piece.end - piece.start, style.font, style.color, std::nullopt, std::nullopt, std::nullopt};
    if (piece.flags.strong) run.font.weight = kStrongWeight;
    if (piece.flags.emphasis) run.font.style = glaze::FontStyle::Italic;
    if (piece.flags.code) {
      run.font.family = glaze::SharedString(style.monospace);
      run.background_color = theme::surface(style.dark, style.palette);
    }
    if (piece.flags.link) run.color = theme::emphasis_color(style.dark, style.palette);
    // Comes after the link colour is chosen, because the underline copies `run.color`: marked text
    // inside a link is underlined in the link's colour.
    if (piece.underline) run.underline = glaze::UnderlineStyle{1, run.color, false};
    runs.push_back(std::move(run));
  }
  return runs;
}

// The row ends inside each hard line, from the glyph at which each soft wrap occurs.
LineWraps wrap_points(const std::vector<glaze::WrappedLine>& lines) {
  LineWraps wraps;
  wraps.first.reserve(lines.size() + 1);
  std::vector<std::size_t> points;
  for (const auto& line : lines) {
    // The buffer is shared by the lines, so it is emptied even for a line without a layout;
    // otherwise that line would inherit the wraps of the one before.
    points.clear();
    if (line.layout) {
      const auto& runs = line.layout->unwrapped->runs;
      for (const auto& boundary : line.layout->wrap_boundaries) {
        // Both indices are checked before use, and a boundary naming a run or glyph that does not
        // exist adds no wrap.
        if (boundary.run_ix >= runs.size() || boundary.glyph_ix >= runs[boundary.run_ix].glyphs.size()) continue;
        // A glyph's index is its byte offset in the hard line. If "hello world" wraps at the glyph
        // of "w", the point added is 6.
        points.push_back(runs[boundary.run_ix].glyphs[boundary.glyph_ix].index);
      }
    }
    // Called for a line without wraps too, with an empty range, so that `wraps` gets one entry per
    // hard line and stays in step with the text.
    wraps.add_line(points.begin(), points.end());
  }
  return wraps;
}

// The quad has to name a border, so it gets the fill's colour with zero alpha and nothing shows
// around the fill.
void paint_fill(Window& window, const Quad& quad, Hsla color) {
  Hsla border = color;
  border.a = 0;
  window.paint_quad(Window::PaintQuad{Bounds<float>{{quad.x, quad.y}, {quad.width, quad.height}},
                                      {},
                                      glaze::solid_background(color),
                                      {},
                                      border,
                                      glaze::BorderStyle::Solid});
}

Quad quad_of(Bounds<float> b) { return Quad{b.origin.x, b.origin.y, b.size.width, b.size.height}; }

// The last frame's rows serve again while the text's revision, the wrap width and the bounds
// are those they were laid out for.
bool rows_reusable(const Editor& ed, std::uint64_t revision, Bounds<float> b) {
  const auto& cached = ed.layout();
  const auto& laid_out = ed.bounds();
  if (!cached || !laid_out || cached->revision != revision) return false;
  // NaN never equals, so a view without a real width always lays out again.
  if (!(cached->wrap_width == b.size.width)) return false;
  // The whole rectangle is compared, so a view that only moved or changed height does not take
  // this shortcut either.
  return *laid_out == Quad{b.origin.x, b.origin.y, b.size.width, b.size.height};
}

inline constexpr float kTabStopSpaces = 4;

// A tab has no glyph of its own (the font would draw a missing-glyph box): it is shaped as a
// space, one byte as the tab is, so every offset stays where it was.
std::string without_tabs(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

// The row shaped with spaces for its tabs, each tab then widened to the next tab stop (every four
// spaces' width); the line keeps the row's own text.
glaze::ShapedLine with_tab_stops(glaze::ShapedLine line, std::string_view row_text) {
  // The loop below carries a growing shift from left to right, which is right only when glyph
  // order is text order. Rows with right-to-left text therefore keep the tab widths they were
  // shaped with.
  if (row_text.find('\t') == std::string_view::npos || !line.layout || !line.layout->glyphs_in_text_order()) return line;
  // The widening is done on a copy: the line holds its layout through a shared pointer, so
  // changing it in place would change it for any other holder.
  auto layout = std::make_shared<glaze::LineLayout>(*line.layout);
  std::vector<glaze::ShapedGlyph*> glyphs;
  for (auto& run : layout->runs)
    for (auto& glyph : run.glyphs) glyphs.push_back(&glyph);
  float shift = 0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    // The next glyph has not been shifted yet, so the difference is the advance as shaped. The
    // last glyph has no neighbour and is measured against the line's original width.
    const float next = i + 1 < glyphs.size() ? glyphs[i + 1]->position.x : line.layout->width;
    const float advance = next - glyphs[i]->position.x;
    glyphs[i]->position.x += shift;
    // Ordinary glyphs only move by what earlier tabs added. A tab without a positive advance is
    // left alone too, since the stop width is derived from it and is divided by below.
    if (glyphs[i]->index >= row_text.size() || row_text[glyphs[i]->index] != '\t' || !(advance > 0)) continue;
    const float stop_width = kTabStopSpaces * advance;
    const float x = glyphs[i]->position.x;
    // With a space of 8 px the stops are 32 px apart. A tab at x = 16 ends at 32 and adds 32 - 16
    // - 8 = 8 to the shift; one exactly at 32 goes on to 64. The small 0.001 makes a position that
    // rounding left just short of a stop count as being on it, so the tab does not shrink to a
    // sliver.
    const float stop = (std::floor(x / stop_width + 0.001f) + 1) * stop_width;
    shift += stop - x - advance;
  }
  layout->width += shift;
  line.layout = std::move(layout);
  // Puts the tabs back in place of the spaces it was shaped with. `RowCapture::capture` compares
  // this text with the document and reports an error when they differ.
  line.text = glaze::SharedString(std::string(row_text));
  return line;
}

// `column` is a byte offset from the row's start, not from the document's. A line without a layout
// answers 0 for any column.
float x_in(const glaze::ShapedLine& line, std::size_t column) {
  return line.layout ? line.layout->x_for_index(column) : 0.0f;
}

// The row queries of `layout` answered from the lines shaped for this frame.
void answer_from(RowLayout& layout, float line_height, std::shared_ptr<const std::vector<PaintedLine>> lines) {
  // The two functions set below share ownership of the lines, so they go on working in the
  // editor's stored layout after the element that shaped them is gone.
  layout.line_height = line_height;
  // Searches by row number because the vector starts at the first shaped row: after scrolling, its
  // entry 0 may be row 40.
  const auto find = [](const std::vector<PaintedLine>& all, std::size_t row) -> const PaintedLine* {
    for (const PaintedLine& l : all)
      if (l.row == row) return &l;
    return nullptr;
  };
  // No value means the row was not shaped for this frame, which callers must tell apart from the 0
  // that a shaped row without a layout gives.
  layout.x_for_column = [lines, find](std::size_t row, std::size_t column) -> std::optional<float> {
    const PaintedLine* l = find(*lines, row);
    if (!l) return std::nullopt;
    return x_in(l->line, column);
  };
  layout.column_for_x = [lines, find](std::size_t row, float x) -> std::optional<std::size_t> {
    const PaintedLine* l = find(*lines, row);
    if (!l) return std::nullopt;
    return l->line.layout ? l->line.layout->closest_index_for_x(x) : 0;
  };
}

}  // namespace

// One frame's drawing of the editor. Prepaint works out the rows, scroll and quads and leaves them
// in the fields; paint draws from those fields and then checks that the editor still matches them.
// This is why the state types passed between the phases are empty.
class EditorElement {
 public:
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;

  explicit EditorElement(glaze::Entity<Editor> editor) : editor_(std::move(editor)) {}

  // Without an id, nothing is tied to this element from one frame to the next; what has to last is
  // stored in the `Editor` through `set_layout`.
  std::optional<glaze::ElementId> id() const { return std::nullopt; }

  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&,
                                                            Window& window, App& app) {
    glaze::Style style;
    // The element fills the room it is given whatever the length of the text. Longer text is
    // reached through the scroll offset, not through a taller element.
    style.size = {glaze::Length::full(), glaze::Length::full()};
    return {window.request_layout(style, {}, app), {}};
  }

  // Takes the editor's last layout, brings it up to date if needed, settles the scroll, shapes the
  // rows near the view and hands the layout back. Leaving between the taking and the handing back
  // would leave the editor without a layout.
  std::monostate prepaint(const std::optional<glaze::GlobalElementId>&, Bounds<float> b, std::monostate&,
                          Window& window, App& app) {
    const Editor& ed = editor_.read(app);
    auto monospace = fonts::system_monospace_font();
    if (!monospace) glaze::fatal("native fonts are prepared before the workspace can open");
    const glaze::TextStyle text_style = window.text_style();
    const float font_size = text_style.font_size_pixels(window.rem_size());
    const RunStyle style{text_style.font(), text_style.color, std::move(*monospace), ed.dark(), ed.palette()};
    // The text is read in place: nothing edits it while the frame is laid out.
    const std::string_view text = ed.text();
    // The revision and selection are noted here so that paint can tell whether the editor changed
    // after its rows were laid out.
    revision_ = ed.core().revision();
    selection_ = ed.selection();
    dark_ = ed.dark();
    palette_ = ed.palette();
    const auto marked = ed.core().marked_range();
    const bool document = ed.document_mode();
    auto& text_system = glaze::window_text_system(window, app);
    // Holds the font choices that can move a soft wrap. Colours are left out, so switching between
    // dark and light keeps the wraps found earlier.
    const std::string style_key = fmt::format("{}|{}|{}|{}", style.font.family.view(), style.font.weight,
                                              style.monospace, font_size);
    // Must be asked before the layout is taken from the editor just below: `rows_reusable` reads
    // `ed.layout()`, and an empty one would make the answer no every time.
    const bool reusable = rows_reusable(ed, revision_, b);
    // The last frame's layout is brought up to date in place: until this frame stores it again
    // the editor has none, so nothing reads rows that are being moved.
    std::optional<EditorLayout> cached;
    editor_.update(app, [&](Editor& e, Context<Editor>&) { cached = std::exchange(e.layout_, std::nullopt); });
    // Moving the layout out does not empty the optional itself. `cached` still tests true
    // afterwards, and from here on it says only that there was an earlier layout.
    EditorLayout layout = cached ? std::move(*cached) : EditorLayout{};
    if (!reusable) {
      // Finds the soft wraps of the text from `start` to `end`. Tabs are shaped as spaces, and the
      // wrap width is raised to at least 1 px so that a view of zero width still gives the shaper
      // a positive one. No value means that shaping failed.
      const ShapeLines shape = [&](std::size_t start, std::size_t end,
                                   const std::vector<MarkdownSpan>& spans) -> std::optional<LineWraps> {
        auto shaped = text_system.shape_text(glaze::SharedString(without_tabs(text.substr(start, end - start))), font_size,
                                             runs_for_range(spans, start, end, marked, style),
                                             std::max(b.size.width, 1.0f), std::nullopt);
        if (!shaped) {
          std::fprintf(stderr, "Halvo note text layout failed: %s\n", shaped.error().message.c_str());
          return std::nullopt;
        }
        return wrap_points(*shaped);
      };
      // `updated` says the cheap update succeeded. `tried` says it was attempted: since it works
      // on `layout` in place, a failed attempt may leave it half changed, so the full layout that
      // follows is then told not to keep the old styles.
      bool tried = false, updated = false;
      // Updating only what was edited needs wraps made with the same fonts and width. When either
      // differs, wraps outside the edit may have moved as well, and the whole text is laid out.
      if (cached && layout.wraps && layout.style_key == style_key && layout.wrap_width == b.size.width) {
        // Needs the edits between the stored layout's revision and now; when the core cannot give
        // them, the full layout takes over.
        if (auto change = ed.core().changes_since(layout.revision)) {
          tried = true;
          updated = lay_out_change(layout, text, document, *change, layout.marked, marked, shape);
        }
      }
      // The styles of the same text are kept (a new width shapes its lines again, nothing more).
      if (!updated) lay_out_text(layout, text, document, !tried && cached && layout.revision == revision_, shape);
    }
    const std::vector<EditorRow>& rows = layout.rows.rows;

    line_height_ = ed.metrics().line_height;
    layout.rows.line_height = line_height_;
    const auto caret_row = layout.rows.row_for_offset(selection_.head);
    // The caret's row is passed along with the pending autoscroll flag, so the row lookup has to
    // come first. The result is stored with the layout further down, and paint later compares it
    // with the editor's scroll.
    scroll_ = frame_scroll(rows.size(), line_height_, b.size.height, ed.scroll_y(), ed.autoscroll_pending(), caret_row);
    // Rows from `first` up to but not including `last` are shaped, so the cost of a frame follows
    // the height of the view and not the length of the document.
    const auto [first, last] = shaped_rows(rows.size(), line_height_, b.size.height, scroll_);

    // A fresh vector for each frame, because the row queries of an earlier layout may still share
    // the old one.
    auto lines = std::make_shared<std::vector<PaintedLine>>();
    quads_.clear();
    caret_.reset();
    rows_.clear();
    for (std::size_t r = first; r < last; ++r) {
      const EditorRow& row = rows[r];
      // Turns a row number into a window position. Row 10 with 20 px lines, scrolled by 150 in a
      // view that starts at y = 100, has its top at 100 + 200 - 150 = 150.
      const float top = b.origin.y + static_cast<float>(r) * line_height_ - scroll_;
      const std::string_view row_text = text.substr(row.start, row.end - row.start);
      // The shaper sees spaces, while `with_tab_stops` gets the real row text, from which it
      // learns which of those spaces were tabs.
      glaze::ShapedLine line = with_tab_stops(
          text_system.shape_line(glaze::SharedString(without_tabs(row_text)), font_size,
                                 runs_for_range(layout.spans, row.start, row.end, marked, style)),
          row_text);
      const auto x_of = [&line](std::size_t column) { return x_in(line, column); };
      // The quad's x counts from the row's left edge and is moved by the view's origin; its y is
      // replaced by the row's top.
      if (auto quad = selection_quad(row, selection_, line_height_, x_of, line.width())) {
        quad->x += b.origin.x;
        quad->y = top;
        quads_.push_back(*quad);
      }
      // A caret exists only for an empty selection whose row was shaped; when the head lies in no
      // row, `caret_row` is empty and equals no `r`. Focus is not asked here but in paint.
      if (selection_.empty() && caret_row == r)
        caret_ = Quad{b.origin.x + x_of(selection_.head - row.start), top, kCaretWidthPixels, line_height_};
      // The line is moved away here, so this has to follow the selection and caret steps, whose
      // `x_of` reads it by reference. The row number goes with it, as its place in the vector is
      // not its place in the document.
      lines->push_back(PaintedLine{std::move(line), r});
      rows_.push_back(row);
    }
    lines_ = lines;
    bounds_ = quad_of(b);

    // Gives the layout back, stamped with the revision, width, font key and marked range it was
    // made for. The next frame compares these stamps to decide how much it can keep.
    editor_.update(app, [&](Editor& e, Context<Editor>&) {
      layout.revision = revision_;
      // Renews the column queries before the layout is stored; the old ones would still answer
      // from the lines of the previous frame.
      answer_from(layout.rows, line_height_, lines);
      layout.lines = lines;
      layout.wrap_width = b.size.width;
      layout.style_key = style_key;
      layout.marked = marked;
      e.set_layout(std::move(layout), scroll_, bounds_);
    });
    return {};
  }

  void paint(const std::optional<glaze::GlobalElementId>&, Bounds<float> b, std::monostate&, std::monostate&,
             Window& window, App& app) {
    const Editor& ed = editor_.read(app);
    const glaze::FocusHandle handle = ed.focus_handle();
    const bool focused = window.focus_id() == handle.id();
    const std::optional<SemanticBinding> binding = ed.semantic_binding();
    // The handler that input methods talk to is registered during the paint of a focused editor,
    // with the bounds of this frame.
    if (focused)
      window.register_input_handler(handle.id(), std::make_unique<glaze::ViewInputHandler<Editor>>(editor_, b), app);

    std::optional<semantic::SceneError> failure;
    // Reports each failure to the scene but keeps the first for the check at the end. The report
    // comes before the move, which would leave `error` without its content.
    const auto fail = [&](semantic::SceneError error) {
      if (binding && binding->scene) binding->scene->record(error);
      if (!failure) failure = std::move(error);
    };
    std::vector<PaintedTextRun> runs;
    std::optional<RowCapture> capture;
    // Rows are described from the text they were laid out from: an edit since leaves this
    // paint incomplete, so nothing is described from it.
    if (binding && binding->scene && ed.core().revision() == revision_)
      capture.emplace(ed.text(), binding->key, *binding->scene);
    const std::vector<PaintedLine> snapshots = *lines_;

    // Clips rows that are partly scrolled out. `RowCapture::capture` reads the same mask to see
    // whether a row is visible, so the capture has to run inside this block.
    window.with_content_mask(glaze::ContentMask{b}, [&] {
      // Selection first, then text, then the caret: the tint must lie under the glyphs and the
      // caret over them.
      for (const Quad& quad : quads_) paint_fill(window, quad, theme::terracotta_tint());
      glaze::WindowTextPaintTarget target(window, glaze::window_text_system(window, app));
      for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const PaintedLine& painted = snapshots[i];
        // `i` counts shaped rows and pairs the line with its entry in `rows_`; `painted.row`
        // counts rows of the document and gives the position.
        const EditorRow& row = rows_[i];
        const float top = b.origin.y + static_cast<float>(painted.row) * line_height_ - scroll_;
        auto status = painted.line.paint({b.origin.x, top}, line_height_, target);
        // A row that fails to paint is skipped and the others are still drawn, but the recorded
        // failure keeps this paint from counting as complete.
        if (!status) {
          fail(semantic::SceneError::factory("editor text painting failed: " + status.error().message));
          continue;
        }
        if (!capture) continue;
        // Gives an error, nothing, or a run. Nothing is no failure: the row was clipped away or
        // the text is too long to describe.
        auto run = capture->capture(row, painted.row, painted.line, {b.origin.x, top}, line_height_, window);
        if (!run) {
          fail(std::move(run.error()));
        } else if (*run) {
          runs.push_back(std::move(**run));
        }
      }
      if (focused && caret_) paint_fill(window, *caret_, theme::accent(dark_, palette_));
    });

    editor_.update(app, [&](Editor& e, Context<Editor>&) {
      // Compares the editor with what prepaint noted. An edit, a scroll or a new selection in
      // between means that the pixels no longer show the editor as it is.
      const bool complete = !failure && e.layout_is_current() && e.selection() == selection_ &&
                            e.core().revision() == revision_ && e.scroll_y() == scroll_ && e.bounds() == bounds_;
      if (complete) {
        e.painted_state_ = PaintedState{selection_, bounds_, revision_, scroll_};
        e.painted_runs_ = std::move(runs);
        return;
      }
      // Without a painted state, `paint_is_current` is false, so pointer positions and input
      // method queries get no answer until a later paint completes.
      e.painted_state_.reset();
      e.painted_runs_.clear();
      if (binding && binding->scene)
        binding->scene->record(failure ? *failure : semantic::SceneError::factory("editor changed during paint"));
    });
  }

 private:
  glaze::Entity<Editor> editor_;
  std::uint64_t revision_ = 0;
  Selection selection_;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  float line_height_ = 0;
  float scroll_ = 0;
  // The element's rectangle in window coordinates. Paint checks it against the editor's own before
  // it records the frame.
  Quad bounds_;
  // The rows of `lines_`, in its order.
  std::vector<EditorRow> rows_;
  // Shared with the layout stored in the editor, and constant, since both read it after prepaint.
  std::shared_ptr<const std::vector<PaintedLine>> lines_;
  // Window coordinates, at most one for a shaped row, in order from top to bottom.
  std::vector<Quad> quads_;
  std::optional<Quad> caret_;
};

glaze::AnyElement Editor::render(Window&, Context<Editor>& cx) {
  // Asked in both modes, although only document mode draws its text in this font. The message
  // replaces the whole editor, so no listener is attached and nothing can be typed.
  if (!fonts::installed_code_font())
    return glaze::into_any_element(glaze::div().size_full().child(glaze::SharedString(std::string(kCodeFontMissingText))));

  const bool document = document_mode_;
  const float vertical = document ? kDocumentPaddingVertical : kNotePaddingVertical;
  const float horizontal = document ? kDocumentPaddingHorizontal : kNotePaddingHorizontal;
  auto root = glaze::div()
                  .id(glaze::ElementId::name(std::string(element_id())))
                  .size_full()
                  .overflow_hidden()
                  .key_context(kNoteEditorKeyContext)
                  .track_focus(focus_handle_)
                  .cursor(glaze::CursorStyle::IBeam);
  auto& style = root.base_style();
  style.padding.top = style.padding.bottom = glaze::DefiniteLength::px(vertical);
  style.padding.left = style.padding.right = glaze::DefiniteLength::px(horizontal);
  auto& text = style.text_style();
  if (document) {
    if (auto code = fonts::installed_code_font()) text.font_family = glaze::SharedString(std::move(*code));
  }
  // `EditorElement::prepaint` gets the font size back through `window.text_style()`, which is how
  // this value reaches the shaping. The line height for the rows it reads from `metrics()`
  // directly.
  text.font_size = glaze::AbsoluteLength::px(metrics().font_size);
  text.line_height = glaze::DefiniteLength::px(metrics().line_height);
  text.color = theme::grey(dark_ ? 0.94f : 0.07f, 1);

  glaze::WeakEntity<Editor> weak = cx.weak_entity();
  // Runs `f` on the editor if it still exists. The listeners hold a weak handle, so a listener
  // that outlives the editor does not keep it alive.
  const auto with_editor = [weak](App& app, auto&& f) {
    if (auto e = weak.upgrade()) return e->update(app, f);
    using R = std::invoke_result_t<decltype(f), Editor&, Context<Editor>&>;
    // For a vanished editor the result is a default value. For a command that is `false`, so the
    // action counts as not handled and travels on.
    if constexpr (std::is_void_v<R>) return;
    else return R{};
  };
  // Ties one action type to one command. The tag serves only to name the type; its value is not
  // used.
  const auto action = [&](auto tag, Command command) {
    using A = decltype(tag);
    (void)std::move(root).template on_action<A>([with_editor, command](const A&, Window&, App& app) {
      const bool handled =
          with_editor(app, [&](Editor& e, Context<Editor>& cx) { return e.handle(command, cx); });
      // A command the editor did not take is passed on, so that an outer element can still act on
      // the same key.
      if (!handled) app.propagate();
    });
  };
  namespace n = actions::note_editor;
  action(n::Left{}, Command::Left);
  action(n::Right{}, Command::Right);
  action(n::SelectLeft{}, Command::SelectLeft);
  action(n::SelectRight{}, Command::SelectRight);
  action(n::Up{}, Command::Up);
  action(n::Down{}, Command::Down);
  action(n::SelectUp{}, Command::SelectUp);
  action(n::SelectDown{}, Command::SelectDown);
  action(n::Home{}, Command::Home);
  action(n::End{}, Command::End);
  action(n::SelectHome{}, Command::SelectHome);
  action(n::SelectEnd{}, Command::SelectEnd);
  action(n::DocumentStart{}, Command::DocumentStart);
  action(n::DocumentEnd{}, Command::DocumentEnd);
  action(n::SelectAll{}, Command::SelectAll);
  action(n::Backspace{}, Command::Backspace);
  action(n::Delete{}, Command::Delete);
  action(n::Newline{}, Command::Newline);
  action(n::Tab{}, Command::Tab);
  action(n::Copy{}, Command::Copy);
  action(n::Cut{}, Command::Cut);
  action(n::Paste{}, Command::Paste);
  action(n::Undo{}, Command::Undo);
  action(n::Redo{}, Command::Redo);

  const glaze::FocusHandle handle = focus_handle_;
  (void)std::move(root)
      .on_mouse_down(glaze::MouseButton::Left,
                     [with_editor, handle](const glaze::MouseDownEvent& event, Window& window, App& app) {
                       // Focus moves before the caret does, so the keys that follow a click reach
                       // this editor.
                       window.focus(handle.id());
                       with_editor(app, [&](Editor& e, Context<Editor>& cx) {
                         e.mouse_down(e.index_for_position(event.position), event.modifiers.shift, cx);
                       });
                     })
      .on_mouse_up(glaze::MouseButton::Left,
                   [with_editor](const glaze::MouseUpEvent&, Window&, App& app) {
                     with_editor(app, [](Editor& e, Context<Editor>&) { e.mouse_up(); });
                   })
      .on_mouse_move([with_editor](const glaze::MouseMoveEvent& event, Window&, App& app) {
        // No button is checked here: moves without a press are passed on as well, with no index
        // when the last paint is out of date.
        with_editor(app, [&](Editor& e, Context<Editor>& cx) { e.mouse_drag(e.index_for_position(event.position), cx); });
      })
      .on_scroll_wheel([with_editor](const glaze::ScrollWheelEvent& event, Window&, App& app) {
        with_editor(app, [&](Editor& e, Context<Editor>& cx) {
          // A wheel that reports lines is converted to pixels: 3 lines at a line height of 20
          // scroll by 60.
          const float delta = event.delta.kind == glaze::ScrollDelta::Kind::Pixels
                                  ? event.delta.delta.y
                                  : event.delta.delta.y * e.metrics().line_height;
          e.scroll_wheel(delta, cx);
        });
      });
  // The listener above serves releases over the editor. This one listens in the capture phase for
  // a left release elsewhere in the window, so that a selection dragged out of the editor ends
  // when the button is let go.
  root.interactivity().mouse_up_listeners.push_back(
      [with_editor](const glaze::InputEvent& event, glaze::DispatchPhase phase, const glaze::Hitbox& hitbox,
                    Window& window, App& app) {
        const auto* up = std::get_if<glaze::MouseUpEvent>(&event);
        if (!up || phase != glaze::DispatchPhase::Capture || up->button != glaze::MouseButton::Left) return;
        // A release over the editor is left to the other listener; otherwise `mouse_up` would run
        // twice for it.
        if (hitbox.id.is_hovered(window)) return;
        with_editor(app, [](Editor& e, Context<Editor>&) { e.mouse_up(); });
      });

  // The wrapper for accessibility is added only when there is a scene to describe the editor to;
  // without one the plain element is used.
  glaze::AnyElement element = glaze::into_any_element(EditorElement(cx.entity()));
  if (binding_ && binding_->scene) {
    element = glaze::into_any_element(
        semantic::SemanticElement(binding_->key, binding_->scene, std::move(element))
            .provider([weak](Window&, App& app) -> std::expected<semantic::PaintedSemantics, semantic::SceneError> {
              // The provider runs after render has returned, when the editor may be gone; that is
              // answered as a stale frame. An editor that changed since its paint is turned down
              // inside `semantic_node`.
              auto e = weak.upgrade();
              if (!e) return std::unexpected(semantic::SceneError(semantic::SceneErrorKind::StaleFrame));
              return e->read(app).semantic_node();
            }));
  }
  return glaze::into_any_element(std::move(root).child(std::move(element)));
}

}  // namespace halvo::editor
