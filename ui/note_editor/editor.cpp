/*
 * Turns commands, pointer and wheel input and input-method calls into operations on the shared
 * `EditCore`, then tells the framework what to refresh. An edit ends in `after_edit`, which drops
 * the remembered column and continues into `after_move`; that one requests autoscroll, emits the
 * announcement and redraws. Setters that must stay silent call `notify` alone. Vertical and
 * row-edge moves also need the last frame's rows, and those count only while their revision equals
 * the core's, so after an edit they wait for the next layout.
 */
#include "ui/note_editor/editor.h"

#include <algorithm>

#include "glaze/app/app.h"
#include "glaze/platform/clipboard.h"
#include "glaze/platform/platform.h"

namespace halvo::editor {
namespace {

// An absent range stays absent, which leaves the core to pick the marked range or the selection as
// the target.
std::optional<Utf16Span> span_of(std::optional<glaze::Utf16Range> range) {
  if (!range) return std::nullopt;
  return Utf16Span{range->start, range->end};
}

}  // namespace

Editor::Editor(std::string_view text, glaze::FocusHandle handle, bool dark, bool document_mode)
    : core_(text), focus_handle_(std::move(handle)), dark_(dark), palette_(dark ? 1 : 0), document_mode_(document_mode) {}

// The appearance is read once, at construction; later switches have to arrive through
// `set_appearance`.
Editor Editor::build(std::string_view text, bool document_mode, glaze::Context<Editor>& cx) {
  const auto appearance = cx.app().platform().window_appearance();
  const bool dark = appearance == glaze::WindowAppearance::Dark || appearance == glaze::WindowAppearance::VibrantDark;
  return Editor(text, cx.focus_handle(), dark, document_mode);
}

Editor Editor::create(std::string_view text, glaze::Context<Editor>& cx) { return build(text, false, cx); }

Editor Editor::new_document(std::string_view text, glaze::Context<Editor>& cx) { return build(text, true, cx); }

bool Editor::layout_is_current() const {
  // Every change of the text makes a new revision.
  return layout_ && layout_->revision == core_.revision();
}

void Editor::set_appearance(bool dark, std::uint8_t palette, glaze::Context<Editor>& cx) {
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  cx.notify();
}

void Editor::set_document_mode(bool document_mode, glaze::Context<Editor>& cx) {
  if (document_mode == document_mode_) return;
  document_mode_ = document_mode;
  // The rows, spans and painted runs were made under the other metrics and fonts.
  layout_.reset();
  painted_state_.reset();
  painted_runs_.clear();
  autoscroll_pending_ = true;
  cx.notify();
}

std::expected<void, semantic::SceneError> Editor::set_semantic_identity(std::string key, std::string label,
                                                                        semantic::SemanticSceneHandle scene,
                                                                        glaze::Context<Editor>& cx) {
  // On a refusal `scene` goes out of scope here, so the owner handle is released.
  if (auto id = semantic::node_id_from_key(key); !id) return std::unexpected(std::move(id.error()));
  // Text-run nodes use keys derived from the editor's, so a key "a" must also be valid as
  // "a.text.0". Both checks run before any member is written, which is what keeps the earlier
  // binding intact on a refusal.
  if (auto id = semantic::node_id_from_key(key + std::string(kEditorTextNodeSuffix)); !id)
    return std::unexpected(std::move(id.error()));
  binding_ = SemanticBinding{std::move(key), std::move(label), std::move(scene)};
  // These ids and runs belong to the previous key; kept, they would describe nodes under an
  // identity the editor no longer has.
  cached_identity_.reset();
  cached_text_nodes_.clear();
  painted_state_.reset();
  painted_runs_.clear();
  cx.notify();
  return {};
}

// Redraws without emitting `EditorChanged` or requesting autoscroll, unlike a caret move made by a
// command.
void Editor::set_selection(std::size_t anchor, std::size_t head, glaze::Context<Editor>& cx) {
  core_.set_selection(anchor, head);
  cx.notify();
}

void Editor::replace_text(std::string_view text, glaze::Context<Editor>& cx) {
  if (core_.replace_text(text)) cx.notify();
}

void Editor::replace_text_in_range(std::optional<glaze::Utf16Range> range, std::string_view text,
                                   glaze::Context<Editor>& cx) {
  if (core_.replace_text_in_range(span_of(range), text)) after_edit(cx);
}

void Editor::after_edit(glaze::Context<Editor>& cx) {
  core_.clear_preferred_x();
  after_move(cx);
}

// Leaves the preferred x alone because vertical moves end here too and need it for the next step.
// The flag set here stays up until `set_layout` or a wheel step clears it.
void Editor::after_move(glaze::Context<Editor>& cx) {
  autoscroll_pending_ = true;
  cx.emit(core_.announce());
  cx.notify();
}

bool Editor::handle(Command command, glaze::Context<Editor>& cx) {
  using C = Command;
  const ModeMetrics& m = metrics();
  switch (command) {
    case C::Left:
    case C::Right:
    case C::SelectLeft:
    case C::SelectRight:
      core_.move_horizontally(command == C::Right || command == C::SelectRight,
                              command == C::SelectLeft || command == C::SelectRight);
      after_move(cx);
      return true;
    case C::Up:
    case C::Down:
    case C::SelectUp:
    case C::SelectDown:
      // Without current rows the key is still consumed but the caret stays put. The distances aim
      // at the middle of the neighbouring row: for notes with 24 pixel rows, 36 is half a row into
      // the next one and -12 half a row into the previous one.
      if (const RowLayout* rows = current_rows();
          rows && core_.move_vertically(*rows, command == C::Down || command == C::SelectDown,
                                        command == C::SelectUp || command == C::SelectDown, m.move_down, m.move_up))
        after_move(cx);
      return true;
    case C::Home:
    case C::End:
    case C::SelectHome:
    case C::SelectEnd:
      // Cleared before the rows are looked up, so the remembered column is gone even when no
      // current layout allows the move.
      core_.clear_preferred_x();
      if (const RowLayout* rows = current_rows();
          rows && core_.move_to_row_edge(*rows, command == C::End || command == C::SelectEnd,
                                         command == C::SelectHome || command == C::SelectEnd))
        after_move(cx);
      return true;
    case C::DocumentStart:
      core_.move_to(0, false);
      after_move(cx);
      return true;
    case C::DocumentEnd:
      core_.move_to(core_.text().size(), false);
      after_move(cx);
      return true;
    case C::SelectAll:
      core_.select_all();
      after_edit(cx);
      return true;
    case C::Backspace:
    case C::Delete:
      if (core_.delete_grapheme(command == C::Backspace)) after_edit(cx);
      return true;
    case C::Newline:
      replace_text_in_range(std::nullopt, "\n", cx);
      return true;
    case C::Tab:
      replace_text_in_range(std::nullopt, "\t", cx);
      return true;
    case C::Copy:
    case C::Cut: {
      const Selection s = core_.selection();
      // With nothing selected, Copy propagates to other handlers while Cut is consumed; neither
      // touches the clipboard.
      if (s.empty()) return command == C::Cut;
      // Has to come before the clipboard write, or a refused Cut would still overwrite what the
      // user had copied. Copy keeps working in a read-only editor.
      if (command == C::Cut && core_.read_only()) return true;
      glaze::ClipboardItem item;
      // A selection made backwards, anchor 7 and head 3, still copies the 4 bytes from 3, since
      // `lo` and `hi` order the ends.
      item.entries.emplace_back(glaze::ClipboardString{core_.text().substr(s.lo(), s.hi() - s.lo()), std::nullopt});
      cx.app().platform().write_to_clipboard(std::move(item));
      if (command == C::Cut) replace_text_in_range(std::nullopt, "", cx);
      return true;
    }
    case C::Paste: {
      if (core_.read_only()) return true;
      auto item = cx.app().platform().read_from_clipboard();
      if (!item) return true;
      auto text = item->text();
      if (!text) return true;
      // Rows break on LF alone, so pasted CR LF or CR is converted first: "a", CR LF, "b", CR, "c"
      // goes in as 5 bytes instead of 6.
      replace_text_in_range(std::nullopt, normalize_line_breaks(*text), cx);
      return true;
    }
    case C::Undo:
      if (core_.read_only()) return true;
      if (core_.undo()) after_edit(cx);
      return true;
    case C::Redo:
      if (core_.read_only()) return true;
      if (core_.redo()) after_edit(cx);
      return true;
  }
  return true;
}

// A press that hits no text position starts no drag. With `shift` the existing anchor is kept and
// the selection extends to the press.
void Editor::mouse_down(std::optional<std::size_t> index, bool shift, glaze::Context<Editor>& cx) {
  if (!index) return;
  selecting_ = true;
  core_.clear_preferred_x();
  core_.move_to(*index, shift);
  after_move(cx);
}

void Editor::mouse_drag(std::optional<std::size_t> index, glaze::Context<Editor>& cx) {
  // A pointer that leaves the text only pauses the drag; `selecting_` stays set until `mouse_up`.
  if (!selecting_ || !index) return;
  core_.move_to(*index, true);
  after_move(cx);
}

void Editor::scroll_wheel(float delta_y, glaze::Context<Editor>& cx) {
  core_.bump_generation();
  if (layout_ && bounds_) {
    const float h = layout_->rows.line_height;
    // With 50 rows of 24 pixels in a 500 pixel high view the limit is 700, so a delta of -30 at
    // 690 stops at 700. The outer `max` covers text shorter than the view, where a negative upper
    // bound would break the precondition of `std::clamp`.
    const float max_scroll =
        std::max(0.0f, static_cast<float>(layout_->rows.rows.size()) * h - bounds_->height);
    scroll_y_ = std::clamp(scroll_y_ - delta_y, 0.0f, max_scroll);
  }
  // A pending autoscroll would otherwise compete with the position the user has just scrolled to.
  autoscroll_pending_ = false;
  cx.notify();
}

// Input methods want an ordered range plus a direction flag: in ASCII text, anchor 5 and head 2
// become 2 to 5, reversed. Offsets are converted from bytes, so a caret after a lone "é" is at
// byte 2 but UTF-16 offset 1.
glaze::InputSelection Editor::ime_selected_range() const {
  const Selection s = core_.selection();
  return {{core_.utf16_of(s.lo()), core_.utf16_of(s.hi())}, s.head < s.anchor};
}

std::optional<glaze::Utf16Range> Editor::ime_marked_range() const {
  const auto marked = core_.marked_range();
  if (!marked) return std::nullopt;
  return glaze::Utf16Range{core_.utf16_of(marked->first), core_.utf16_of(marked->second)};
}

std::string Editor::ime_text_for_range(glaze::Utf16Range range, glaze::Utf16Range& adjusted) const {
  Utf16Span out;
  std::string text = core_.text_for_range({range.start, range.end}, out);
  adjusted = {out.start, out.end};
  return text;
}

// Each accepted composition step counts as an edit and is announced; a read-only refusal leaves
// the editor without event or redraw.
void Editor::ime_replace_and_mark(std::optional<glaze::Utf16Range> range, std::string_view text,
                                  std::optional<glaze::Utf16Range> new_selection, glaze::Context<Editor>& cx) {
  if (core_.replace_and_mark(span_of(range), text, span_of(new_selection))) after_edit(cx);
}

// Ending the composition only redraws here; no event is emitted and the scroll position is not
// asked to follow the caret.
void Editor::ime_unmark(glaze::Context<Editor>& cx) {
  if (core_.read_only()) return;
  core_.commit_composition();
  cx.notify();
}

}  // namespace halvo::editor
