#pragma once
// The text field every panel embeds: one entity owning its text, selection, input-method
// composition, style and the paint snapshots its element fills. Single-line by default; it can
// grow to six lines, mask its text, and be linked to a terminal pane, in which case typing and
// editing keys go to the pane and the field's own draft is parked until the link goes.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/state/draft.h"
#include "glaze/app/action.h"
#include "glaze/app/context.h"
#include "glaze/keymap/focus.h"
#include "glaze/platform/input_handler.h"
#include "glaze/text_system/shaped_line.h"
#include "glaze/window/window.h"
#include "ui/input/kept_listeners.h"
#include "ui/input/terminal_link.h"
#include "ui/input/text_offsets.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::input {

inline constexpr std::string_view kTextInputKeyContext = "TextInput";
inline constexpr std::string_view kDefaultFontFamily = ".SystemUIFont";
inline constexpr float kDefaultLineHeightPixels = 20;
inline constexpr float kDefaultFontSizePixels = 14;
inline constexpr float kInitialContentHeightPixels = 24;
inline constexpr float kMinContentHeightPixels = 24;
inline constexpr std::size_t kMaxVisibleRows = 6;
inline constexpr float kSingleLineCaretWidthPixels = 2;
inline constexpr float kMultilineCaretWidthPixels = 1.5f;
inline constexpr float kSelectionPastBreakPixels = 8;
inline constexpr float kMinSelectionWidthPixels = 1;
inline constexpr float kHeightChangeThresholdPixels = 0.1f;
inline constexpr std::size_t kMaxSemanticTextBytes = 1048576;
inline constexpr std::size_t kMaxExportedGraphemeBytes = 255;
inline constexpr std::string_view kLinkedDraftInvariant = "live input retains its editable command draft";

// Events.
// The text a change hands its subscribers: the field's own buffer, shared until its next edit, so
// telling every subscriber of a long text copies nothing; a subscriber that keeps it copies it.
class ChangedText {
 public:
  ChangedText() = default;
  ChangedText(std::string text) : text_(std::move(text)) {}  // NOLINT
  explicit ChangedText(glaze::SharedString text) : text_(std::move(text)) {}

  std::string_view view() const { return text_.view(); }
  std::string str() const { return text_.to_string(); }
  operator std::string_view() const { return text_.view(); }  // NOLINT
  operator std::string() const { return text_.to_string(); }  // NOLINT
  bool empty() const { return text_.empty(); }
  friend bool operator==(const ChangedText& a, std::string_view b) { return a.view() == b; }

 private:
  glaze::SharedString text_;
};

struct InputChanged {
  ChangedText text;
};
struct InputSubmitted {
  std::string text;
};
struct InputHeightChanged {
  float height = 0;
};

struct ParkedDraft {
  glaze::SharedString text;
  ByteRange selected_range;
  bool selection_reversed = false;
};

struct SemanticIdentity {
  std::string id;
  std::string text_id;
  std::optional<std::string> label;
  semantic::SemanticSceneHandle failure_slot;
};

// The single-line paint snapshot: what was drawn and where.
struct PaintedLine {
  DisplayProjection projection;
  glaze::ShapedLine line;
};

struct PaintedSelection {
  ByteRange selected_range;
  bool selection_reversed = false;
  friend bool operator==(const PaintedSelection&, const PaintedSelection&) = default;
};

// One visual row of a multi-line layout.
struct InputRow {
  std::size_t start = 0;
  std::size_t end = 0;
  bool ends_with_newline = false;
  std::size_t index = 0;
  std::size_t line = 0;        // which "\n"-separated line
  std::size_t line_start = 0;  // byte offset of that line in the text
};

struct MultilineLayout {
  glaze::SharedString text;
  std::vector<InputRow> rows;
  std::vector<glaze::WrappedLine> lines;
  float line_height = 0;
  float scroll_y = 0;
  float width = 0;
  // What the edits since this layout was made kept of `text`: the field's text still begins
  // with its first `kept_prefix` bytes and ends with its last `kept_suffix`.
  std::size_t kept_prefix = std::numeric_limits<std::size_t>::max();
  std::size_t kept_suffix = std::numeric_limits<std::size_t>::max();
  void note_edit(std::size_t start, std::size_t removed, std::size_t size_before);
  // The x of `offset` on `row`, relative to the row's start.
  float x_on_row(const InputRow& row, std::size_t offset) const;
};

struct CapturedInputRow {
  semantic::SemanticId id;
  std::size_t row = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

class TextInput {
 public:
  static constexpr std::string_view kTypeName = "halvo_ui::input::TextInput";

  static TextInput create(std::string_view placeholder, glaze::Context<TextInput>& cx);

  // --- reading
  std::string_view text() const;
  std::pair<std::size_t, std::size_t> selection_anchor_head() const;
  // The ordered selection of the buffer `text()` reads.
  ByteRange selection() const;
  glaze::FocusHandle focus_handle() const { return focus_handle_; }
  std::optional<ByteRange> marked_range() const { return marked_range_; }
  bool is_composing() const { return marked_range_.has_value(); }
  std::string_view placeholder() const { return placeholder_; }
  std::string_view live_text() const { return text_; }  // kept for tests: the owner reads the member itself
  ByteRange selected_range() const { return selected_range_; }
  bool selection_reversed() const { return selection_reversed_; }
  // A masked field draws bullets, tells no peer its text, sends its events without it and keeps
  // it in secret storage, zeroed when cleared, replaced or dropped.
  bool masked() const { return masked_; }
  bool multiline() const { return multiline_; }
  bool is_linked() const { return terminal_link_ != nullptr; }
  // The field's own draft, put aside while a terminal pane takes its keys.
  const std::optional<ParkedDraft>& parked_draft() const { return parked_draft_; }
  // The pane a bare control-c goes to while the field is not linked.
  const std::shared_ptr<TerminalPaneLink>& interrupt_target() const { return interrupt_target_; }
  // Submit breaks the line instead of submitting.
  bool enter_inserts_newline() const { return enter_inserts_newline_; }
  // Between a left-button press on the field and its release.
  bool is_selecting() const { return is_selecting_; }
  const std::optional<SemanticIdentity>& semantic_identity() const { return semantic_identity_; }
  float content_height() const { return content_height_; }
  float scroll_y() const { return scroll_y_; }
  std::optional<float> goal_x() const { return goal_x_; }
  // Kept for tests (the owner reads these members itself):
  const std::optional<PaintedLine>& painted_line() const { return painted_line_; }
  const std::optional<MultilineLayout>& multiline_layout() const { return multiline_layout_; }
  const std::vector<CapturedInputRow>& painted_rows() const { return painted_rows_; }
  const std::optional<glaze::Bounds<float>>& viewport() const { return viewport_; }
  std::size_t cursor_offset() const { return selection_reversed_ ? selected_range_.start : selected_range_.end; }

  // --- writing
  void set_text(std::string_view text, glaze::Context<TextInput>& cx);
  bool restore_draft(const halvo::Draft& draft, glaze::Context<TextInput>& cx);
  void replace_text_in_range(std::optional<glaze::Utf16Range> range, std::string_view text, glaze::Context<TextInput>& cx);
  // Text from a peer (an accessibility client's set-value): refused when it holds control
  // characters, else the same as `replace_text_in_range`.
  halvo::Status replace_text_from_peer(std::optional<glaze::Utf16Range> range, std::string_view text,
                                       glaze::Context<TextInput>& cx);
  void set_placeholder(std::string_view placeholder, glaze::Context<TextInput>& cx);
  void set_display_flags(bool dark, std::uint8_t palette, glaze::Context<TextInput>& cx);
  // The colour typed text is drawn in, as the display flags and font make it.
  glaze::Hsla text_colour() const;
  void set_multiline_font(glaze::SharedString family, float size, glaze::Context<TextInput>& cx);
  // A field of several lines whose Enter still submits: Shift+Enter breaks the line.
  void break_lines_on_shift_enter(glaze::Context<TextInput>& cx);
  void set_single_line_font(glaze::SharedString family, float size, glaze::Context<TextInput>& cx);
  // Family and size only: the field stays single-line or multi-line as it was.
  void set_font(glaze::SharedString family, float size, glaze::Context<TextInput>& cx);
  void set_masked(bool masked, glaze::Context<TextInput>& cx);
  void set_terminal_link(std::shared_ptr<TerminalPaneLink> link, glaze::Context<TextInput>& cx);
  void set_interrupt_target(std::shared_ptr<TerminalPaneLink> target) { interrupt_target_ = std::move(target); }
  std::optional<semantic::SceneError> set_semantic_id(semantic::SemanticSceneHandle failure_slot, std::string id,
                                                      glaze::Context<TextInput>& cx);
  void set_semantic_label(std::string label, glaze::Context<TextInput>& cx);
  // A focus handle with tab index 0 that is a tab stop.
  void make_tab_stop(glaze::Context<TextInput>& cx);
  // A field that shows text the program put there, such as a page's address: while that text
  // is unedited, a click into the field when it is not focused, or the first click since the
  // text was put there, selects all of it (to be typed over); the next click places the caret.
  // Text already in the field when the option is turned on counts as the user's own.
  void set_select_all_on_entry_click(bool on);
  bool select_all_on_entry_click() const { return select_all_on_entry_click_; }

  // --- caret primitives
  void move_to(std::size_t offset, glaze::Context<TextInput>& cx);
  void select_to(std::size_t offset, glaze::Context<TextInput>& cx);
  std::size_t clamp_offset(std::size_t offset) const { return clamp_to_grapheme(text_, offset); }
  std::size_t previous_boundary(std::size_t offset) const { return previous_grapheme_boundary(text_, offset); }
  std::size_t next_boundary(std::size_t offset) const { return next_grapheme_boundary(text_, offset); }
  void reset_derived_state();
  DisplayProjection display_projection() const { return input::display_projection(text_, masked_); }
  bool wants_interrupt(const glaze::Keystroke& keystroke) const;

  // --- layout queries
  bool layout_is_current() const;
  bool selection_changed_since_paint() const;
  std::optional<std::size_t> line_for_offset(std::size_t offset) const;
  std::optional<glaze::Point<float>> position_for_offset(std::size_t offset) const;
  std::optional<std::size_t> offset_for_position(glaze::Point<float> point) const;
  std::size_t offset_for_mouse(glaze::Point<float> point) const;

  // --- actions, keys and pointer (each returns whether it acted; a decline propagates)
  enum class Edit : std::uint8_t {
    Backspace, Delete, Left, Right, SelectLeft, SelectRight, Up, Down, SelectUp, SelectDown, Home, End,
    Submit, InsertNewline, SelectAll, Copy, Cut, Paste, ShowCharacterPalette,
  };
  bool handle_edit(Edit edit, glaze::Window& window, glaze::Context<TextInput>& cx);
  void on_key_down(const glaze::KeyDownEvent& event, glaze::Window& window, glaze::Context<TextInput>& cx);
  void on_mouse_down(const glaze::MouseDownEvent& event, glaze::Window& window, glaze::Context<TextInput>& cx);
  void on_mouse_move(const glaze::MouseMoveEvent& event, glaze::Window& window, glaze::Context<TextInput>& cx);
  void on_mouse_up(glaze::Context<TextInput>&) {
    is_selecting_ = false;
    entry_press_.reset();
  }
  bool on_scroll_wheel(const glaze::ScrollWheelEvent& event, glaze::Context<TextInput>& cx);

  // --- the input-method bridge (UTF-16 code units at the edge)
  std::optional<glaze::InputSelection> selected_range(bool ignore_disabled_input, glaze::Window& window,
                                                      glaze::Context<TextInput>& cx);
  std::optional<glaze::Utf16Range> marked_range(glaze::Window& window, glaze::Context<TextInput>& cx);
  std::optional<std::string> text_in_range(glaze::Utf16Range range, std::optional<glaze::Utf16Range>& adjusted,
                                           glaze::Window& window, glaze::Context<TextInput>& cx);
  void replace_range(std::optional<glaze::Utf16Range> range, const std::string& text, glaze::Window& window,
                     glaze::Context<TextInput>& cx);
  void replace_and_mark_range(std::optional<glaze::Utf16Range> range, const std::string& text,
                              std::optional<glaze::Utf16Range> new_selection, glaze::Window& window,
                              glaze::Context<TextInput>& cx);
  void unmark(glaze::Window& window, glaze::Context<TextInput>& cx);
  std::optional<glaze::Bounds<float>> bounds_of_range(glaze::Utf16Range range, glaze::Bounds<float> element_bounds,
                                                      glaze::Window& window, glaze::Context<TextInput>& cx);
  std::optional<std::size_t> index_at_point(glaze::Point<float> point, glaze::Window& window,
                                            glaze::Context<TextInput>& cx);

  // --- semantics
  std::expected<semantic::PaintedSemantics, semantic::SceneError> field_node() const;
  std::expected<semantic::PaintedSemantics, semantic::SceneError> text_run_node() const;

  glaze::AnyElement render(glaze::Window& window, glaze::Context<TextInput>& cx);

 private:
  friend class TextInputElement;
  friend class MultilineInputElement;

  void finish_edit(glaze::Context<TextInput>& cx);
  // The field's storage for `text`: a masked field's is zeroed when it is let go.
  glaze::SharedString own_text(std::string&& text) const;
  bool route_to_terminal(std::string_view key, glaze::Window& window, glaze::Context<TextInput>& cx);
  bool vertical_move(bool down, bool select, glaze::Context<TextInput>& cx);
  void paste(glaze::Window& window, glaze::Context<TextInput>& cx);
  float resolved_line_height(glaze::Window& window, glaze::App& app) const;

  // Content.
  glaze::SharedString text_;
  glaze::SharedString placeholder_;
  ByteRange selected_range_;
  bool selection_reversed_ = false;
  std::optional<ByteRange> marked_range_;
  std::optional<ParkedDraft> parked_draft_;
  std::shared_ptr<TerminalPaneLink> terminal_link_;
  std::shared_ptr<TerminalPaneLink> interrupt_target_;
  // Style.
  glaze::SharedString font_family_ = glaze::SharedString::from_static(kDefaultFontFamily);
  std::optional<float> line_height_ = kDefaultLineHeightPixels;
  float font_size_ = kDefaultFontSizePixels;
  bool custom_font_ = false;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  bool multiline_ = false;
  bool enter_inserts_newline_ = false;
  bool masked_ = false;
  // Interaction.
  glaze::FocusHandle focus_handle_;
  bool is_selecting_ = false;
  // The option above; whether the text is the program's, unedited; whether a click has come
  // since it was put there; and where the press that selected it all began (a drag from there
  // selects as any drag does).
  bool select_all_on_entry_click_ = false;
  bool text_given_ = false;
  bool entry_click_taken_ = false;
  std::optional<std::size_t> entry_press_;
  std::optional<float> goal_x_;
  bool autoscroll_ = true;
  float scroll_y_ = 0;
  float content_height_ = kInitialContentHeightPixels;
  std::optional<SemanticIdentity> semantic_identity_;
  // The editing actions and key listener of the field's root, made at its first frame.
  std::shared_ptr<const KeptListeners> kept_listeners_;
  // Paint snapshots.
  std::optional<PaintedLine> painted_line_;
  std::optional<MultilineLayout> multiline_layout_;
  std::vector<CapturedInputRow> painted_rows_;
  // The last paint's reason a multi-line row could not be described: the field's node is then
  // left out of the window's tree.
  std::optional<semantic::SceneError> rows_refused_;
  std::optional<glaze::Bounds<float>> viewport_;
  // What the last paint showed: its display text or placeholder, the selection it drew and
  // whether the text was masked; a selection that differs asks for a new frame.
  struct LastPaint {
    std::optional<glaze::SharedString> painted_text;
    std::optional<glaze::SharedString> painted_placeholder;
    std::optional<PaintedSelection> painted_selection;
    bool painted_masked = false;
  };
  LastPaint last_paint_;

  explicit TextInput(glaze::FocusHandle handle) : focus_handle_(std::move(handle)) {}
};

// The actions of the "TextInput" key context.
namespace text_input {
struct Backspace final : glaze::UnitAction<Backspace, "text_input::Backspace"> {};
struct Delete final : glaze::UnitAction<Delete, "text_input::Delete"> {};
struct Left final : glaze::UnitAction<Left, "text_input::Left"> {};
struct Right final : glaze::UnitAction<Right, "text_input::Right"> {};
struct SelectLeft final : glaze::UnitAction<SelectLeft, "text_input::SelectLeft"> {};
struct SelectRight final : glaze::UnitAction<SelectRight, "text_input::SelectRight"> {};
struct Up final : glaze::UnitAction<Up, "text_input::Up"> {};
struct Down final : glaze::UnitAction<Down, "text_input::Down"> {};
struct SelectUp final : glaze::UnitAction<SelectUp, "text_input::SelectUp"> {};
struct SelectDown final : glaze::UnitAction<SelectDown, "text_input::SelectDown"> {};
struct Home final : glaze::UnitAction<Home, "text_input::Home"> {};
struct End final : glaze::UnitAction<End, "text_input::End"> {};
struct Submit final : glaze::UnitAction<Submit, "text_input::Submit"> {};
struct InsertNewline final : glaze::UnitAction<InsertNewline, "text_input::InsertNewline"> {};
struct SelectAll final : glaze::UnitAction<SelectAll, "text_input::SelectAll"> {};
struct Copy final : glaze::UnitAction<Copy, "text_input::Copy"> {};
struct Cut final : glaze::UnitAction<Cut, "text_input::Cut"> {};
struct Paste final : glaze::UnitAction<Paste, "text_input::Paste"> {};
struct ShowCharacterPalette final : glaze::UnitAction<ShowCharacterPalette, "text_input::ShowCharacterPalette"> {};
}  // namespace text_input

// The default bindings of the "TextInput" context; "secondary" is control on Linux.
std::vector<glaze::KeyBinding> text_input_key_bindings();

// Single-line paste: CR LF, CR and LF become one space each; other control characters but tab
// are left out.
std::string single_line_paste_text(std::string_view text);

}  // namespace halvo::input
