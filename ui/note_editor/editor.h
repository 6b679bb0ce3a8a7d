#pragma once
// The note editor entity: the Markdown note editor of the notes panel and, with the plain-text
// presentation flag, the document editor. It owns an `EditCore`, its focus handle, appearance,
// accessibility binding, scroll position and the row layout of the last frame, and turns the
// core's edits into redraws and `EditorChanged` events.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/keymap/focus.h"
#include "glaze/platform/input_handler.h"
#include "glaze/text_system/shaped_line.h"
#include "glaze/window/element.h"
#include "ui/note_editor/edit_core.h"
#include "ui/note_editor/markdown_layout.h"
#include "ui/semantic/semantic_error.h"
#include "ui/semantic/semantic_id.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::editor {

inline constexpr std::string_view kNoteEditorKeyContext = "NoteEditor";
inline constexpr std::string_view kNoteEditorElementId = "notes.editor";
inline constexpr std::string_view kDocumentEditorElementId = "document.editor";
inline constexpr std::string_view kEditorTextNodeSuffix = ".text.0";

// Fixed sizes by presentation.
struct ModeMetrics {
  float line_height;
  float font_size;
  float move_down;  // from the top of the caret row
  float move_up;
};
inline constexpr ModeMetrics kNoteMetrics{24, 15, 36, -12};
inline constexpr ModeMetrics kDocumentMetrics{22, 14, 33, -11};

struct SemanticBinding {
  std::string key;
  std::string label;
  semantic::SemanticSceneHandle scene;
};

// Editors with more text than this describe no node to accessibility.
inline constexpr std::size_t kMaxAccessibleEditorBytes = 1048576;
// The longest piece of one grapheme cluster a text-run node can carry.
inline constexpr std::size_t kMaxRunCharacterBytes = 255;

inline constexpr std::string_view kCodeFontMissingText = "installed code font has not passed GLAZE resolution";
inline constexpr std::string_view kSelectionUnavailableDescription =
    "Selection endpoints outside the current painted rows are unavailable to accessibility.";

// The shaped line of one row laid out in the last frame.
struct PaintedLine {
  glaze::ShapedLine line;
  std::size_t row = 0;
};

// The rows laid out for a frame, with the revision of the text they were computed from. `lines`
// holds only the rows near the viewport; the row queries answer for those rows alone.
struct EditorLayout {
  std::uint64_t revision = 0;
  RowLayout rows;
  std::vector<MarkdownSpan> spans;
  // Per hard line, whether it begins inside a code fence (notes only).
  std::vector<std::uint8_t> fences;
  std::shared_ptr<const std::vector<PaintedLine>> lines;
  float wrap_width = 0;
  // Each hard line's soft-wrap points, with the fonts, size and composition they were shaped
  // under: an edit shapes again only the lines it touched.
  std::optional<LineWraps> wraps;
  std::string style_key;
  std::optional<std::pair<std::size_t, std::size_t>> marked;

  const PaintedLine* line_for_row(std::size_t row) const;
};

// What the last complete paint showed.
struct PaintedState {
  Selection selection;
  Quad bounds;
  std::uint64_t revision = 0;
  float scroll = 0;
};

// One painted row as accessibility knows it: its text-run node and its character boundaries.
struct PaintedTextRun {
  std::string key;
  std::vector<std::size_t> boundaries;
  std::size_t row = 0;
  std::size_t row_start = 0;
};

class Editor {
 public:
  static constexpr std::string_view kTypeName = "halvo_ui::editor::Editor";

  enum class Command : std::uint8_t {
    Left, Right, SelectLeft, SelectRight, Up, Down, SelectUp, SelectDown, Home, End, SelectHome, SelectEnd,
    DocumentStart, DocumentEnd, SelectAll, Backspace, Delete, Newline, Tab, Copy, Cut, Paste, Undo, Redo,
  };

  static Editor create(std::string_view text, glaze::Context<Editor>& cx);
  static Editor new_document(std::string_view text, glaze::Context<Editor>& cx);

  // --- reading
  const EditCore& core() const { return core_; }
  std::string_view text() const { return core_.text(); }
  Selection selection() const { return core_.selection(); }
  glaze::FocusHandle focus_handle() const { return focus_handle_; }
  bool dark() const { return dark_; }
  std::uint8_t palette() const { return palette_; }
  bool document_mode() const { return document_mode_; }
  std::string_view element_id() const { return document_mode_ ? kDocumentEditorElementId : kNoteEditorElementId; }
  const ModeMetrics& metrics() const { return document_mode_ ? kDocumentMetrics : kNoteMetrics; }
  const std::optional<SemanticBinding>& semantic_binding() const { return binding_; }
  const std::optional<semantic::SemanticId>& cached_identity() const { return cached_identity_; }
  const std::vector<semantic::SemanticId>& cached_text_nodes() const { return cached_text_nodes_; }
  float scroll_y() const { return scroll_y_; }
  bool autoscroll_pending() const { return autoscroll_pending_; }
  bool selecting() const { return selecting_; }
  const std::optional<EditorLayout>& layout() const { return layout_; }
  bool layout_is_current() const;

  // --- setters
  void set_appearance(bool dark, std::uint8_t palette, glaze::Context<Editor>& cx);
  // The plain-text (document) presentation or the note one, for an editor reused for the
  // other kind of text: its metrics and element id follow, and its rows are laid out again.
  void set_document_mode(bool document_mode, glaze::Context<Editor>& cx);
  // Refuses (and keeps the earlier binding) a key whose node identities cannot be derived.
  std::expected<void, semantic::SceneError> set_semantic_identity(std::string key, std::string label,
                                                                  semantic::SemanticSceneHandle scene,
                                                                  glaze::Context<Editor>& cx);
  void set_selection(std::size_t anchor, std::size_t head, glaze::Context<Editor>& cx);
  bool set_text(std::string_view text) { return core_.set_text(text); }
  // Routed, dictated, captured and restored text: recorded for undo, never announced.
  void replace_text(std::string_view text, glaze::Context<Editor>& cx);
  void replace_text_in_range(std::optional<glaze::Utf16Range> range, std::string_view text,
                             glaze::Context<Editor>& cx);
  void set_read_only(bool read_only) { core_.set_read_only(read_only); }
  // The rows of the frame being laid out (the layout step of the element writes it).
  void set_layout(EditorLayout layout, float scroll_y, Quad bounds) {
    layout_ = std::move(layout);
    scroll_y_ = scroll_y;
    bounds_ = bounds;
    autoscroll_pending_ = false;
  }
  const std::optional<Quad>& bounds() const { return bounds_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<PaintedState>& painted_state() const { return painted_state_; }
  const std::vector<PaintedTextRun>& painted_runs() const { return painted_runs_; }
  // The last paint still describes the editor (text, revision, scroll and bounds).
  bool paint_is_current() const;
  // ... and its selection too.
  bool paint_matches_selection() const;

  // --- drawing (the element and the semantics of what was painted)
  glaze::AnyElement render(glaze::Window& window, glaze::Context<Editor>& cx);
  // The caret position under a window point, from the last painted frame only.
  std::optional<std::size_t> index_for_position(glaze::Point<float> point) const;
  // Input-method geometry: a range's rectangle and the character under a point, both from the
  // last painted frame; none when that frame no longer describes the editor.
  std::optional<glaze::Bounds<float>> ime_bounds_for_range(glaze::Utf16Range range) const;
  std::optional<std::size_t> ime_index_for_point(glaze::Point<float> point) const;
  // The editor's own accessibility node, asked when its semantic element paints.
  std::expected<semantic::PaintedSemantics, semantic::SceneError> semantic_node() const;
  // Where a text offset lies among the painted text-run nodes (node id, character index).
  std::expected<std::pair<semantic::SemanticId, std::size_t>, std::string> selection_endpoint(std::size_t offset) const;

  // --- the framework's input handler (operations reach the editor inside its update)
  std::optional<glaze::InputSelection> selected_range(bool, glaze::Window&, glaze::Context<Editor>&) {
    return ime_selected_range();
  }
  std::optional<glaze::Utf16Range> marked_range(glaze::Window&, glaze::Context<Editor>&) { return ime_marked_range(); }
  std::optional<std::string> text_in_range(glaze::Utf16Range range, std::optional<glaze::Utf16Range>& adjusted,
                                           glaze::Window&, glaze::Context<Editor>&) {
    glaze::Utf16Range out;
    std::string text = ime_text_for_range(range, out);
    adjusted = out;
    return text;
  }
  void replace_range(std::optional<glaze::Utf16Range> range, const std::string& text, glaze::Window&,
                     glaze::Context<Editor>& cx) {
    replace_text_in_range(range, text, cx);
  }
  void replace_and_mark_range(std::optional<glaze::Utf16Range> range, const std::string& text,
                              std::optional<glaze::Utf16Range> new_selection, glaze::Window&,
                              glaze::Context<Editor>& cx) {
    ime_replace_and_mark(range, text, new_selection, cx);
  }
  void unmark(glaze::Window&, glaze::Context<Editor>& cx) { ime_unmark(cx); }
  std::optional<glaze::Bounds<float>> bounds_of_range(glaze::Utf16Range range, glaze::Bounds<float>, glaze::Window&,
                                                      glaze::Context<Editor>&) {
    return ime_bounds_for_range(range);
  }
  std::optional<std::size_t> index_at_point(glaze::Point<float> point, glaze::Window&, glaze::Context<Editor>&) {
    return ime_index_for_point(point);
  }

  // --- commands; false when the command propagates (Copy over an empty selection)
  bool handle(Command command, glaze::Context<Editor>& cx);

  // --- pointer
  void mouse_down(std::optional<std::size_t> index, bool shift, glaze::Context<Editor>& cx);
  void mouse_drag(std::optional<std::size_t> index, glaze::Context<Editor>& cx);
  void mouse_up() { selecting_ = false; }
  // A wheel step of `delta_y` pixels (line deltas already multiplied by the line height).
  void scroll_wheel(float delta_y, glaze::Context<Editor>& cx);

  // --- input-method operations (UTF-16 at the edge)
  glaze::InputSelection ime_selected_range() const;
  std::optional<glaze::Utf16Range> ime_marked_range() const;
  std::string ime_text_for_range(glaze::Utf16Range range, glaze::Utf16Range& adjusted) const;
  void ime_replace_and_mark(std::optional<glaze::Utf16Range> range, std::string_view text,
                            std::optional<glaze::Utf16Range> new_selection, glaze::Context<Editor>& cx);
  void ime_unmark(glaze::Context<Editor>& cx);

 private:
  friend class EditorElement;

  Editor(std::string_view text, glaze::FocusHandle handle, bool dark, bool document_mode);
  static Editor build(std::string_view text, bool document_mode, glaze::Context<Editor>& cx);
  void after_edit(glaze::Context<Editor>& cx);
  void after_move(glaze::Context<Editor>& cx);
  const RowLayout* current_rows() const { return layout_is_current() ? &layout_->rows : nullptr; }

  EditCore core_;
  glaze::FocusHandle focus_handle_;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  bool document_mode_ = false;
  std::optional<SemanticBinding> binding_;
  std::optional<semantic::SemanticId> cached_identity_;
  std::vector<semantic::SemanticId> cached_text_nodes_;
  std::optional<EditorLayout> layout_;
  float scroll_y_ = 0;
  std::optional<Quad> bounds_;
  std::optional<PaintedState> painted_state_;
  std::vector<PaintedTextRun> painted_runs_;
  bool selecting_ = false;
  bool autoscroll_pending_ = false;
};

}  // namespace halvo::editor
