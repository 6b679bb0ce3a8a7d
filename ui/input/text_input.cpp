/*
 * Keeps a text field's content, selection and composition as byte offsets into one UTF-8 string,
 * and turns keys, pointer events, pastes and input-method calls into changes of them. Typing,
 * deleting and pasting meet in replace_text_in_range, while text still being composed takes the
 * parallel path of replace_and_mark_range. With a terminal link set, the field's own text waits in
 * a parked draft and committed input goes to the linked pane instead. Pointer hits and vertical
 * caret moves are answered from the layout of an earlier frame, so a change of text or font drops
 * or marks that layout first, and the queries check whether it still fits.
 */
#include "ui/input/text_input.h"

#include <algorithm>
#include <cmath>

#include "foundation/secret_bytes.h"
#include "foundation/utf8.h"
#include "glaze/platform/fatal.h"
#include "ui/input/field_directory.h"
#include "ui/input/multiline_paste.h"
#include "ui/input/text_change.h"

namespace halvo::input {

namespace {

using glaze::Context;

// The range must be ordered and start within the text: an end before the start would wrap the
// unsigned length and take everything up to the end. {2, 5} gives the three bytes 2, 3 and 4.
std::string_view slice(std::string_view text, ByteRange r) { return text.substr(r.start, r.end - r.start); }

glaze::ClipboardItem clipboard_text(std::string text) {
  return glaze::ClipboardItem::new_string(std::move(text));
}

// Runs `reset` but keeps the multi-line layout of the last frame: it no longer describes the
// edited text (so it is not current), but the next frame takes from it the lines the edit (of
// `removed` bytes at `start` of a text `size_before` long) left as they were instead of shaping
// them again.
template <typename Reset>
void keep_shaped_lines(std::optional<MultilineLayout>& layout, std::size_t start, std::size_t removed,
                       std::size_t size_before, Reset reset) {
  // Taken out before `reset` runs, because `reset` empties this same optional; put back afterwards
  // with the edit noted in it.
  auto kept = std::move(layout);
  reset();
  layout = std::move(kept);
  if (layout) layout->note_edit(start, removed, size_before);
}

// A C1 control (U+0080 to U+009F) starts at `i`: its two UTF-8 bytes C2 80 to C2 9F.
bool c1_control_at(std::string_view text, std::size_t i) {
  // The casts matter where char is signed, as 0xC2 would compare as a negative number there. The
  // length test comes before the second byte is read, so a lone C2 at the end of the text is no
  // match.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

// Turns each line break into one space, so "a\r\nb\nc" becomes "a b c". Each step reads at least
// one byte and writes at most one, so the single reservation is enough and the buffer does not
// grow.
std::string single_line_paste_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      // CR LF counts as one break; without this step it would leave two spaces.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(' ');
      continue;
    }
    // Any other control character (ESC, NUL, DEL, C1 as C2 80 to C2 9F) has no place in a line:
    // it is left out and the rest of the text pasted, rather than losing the whole paste.
    if ((c < 0x20 && c != '\t') || c == 0x7F) continue;
    // Both bytes go together: dropping only the C2 would leave a stray continuation byte and make
    // the result invalid UTF-8.
    if (c1_control_at(text, i)) {
      ++i;
      continue;
    }
    // Multi-byte characters pass through byte by byte. All their bytes are 0x80 or above, so the
    // tests for CR, LF, low controls and DEL cannot hit the middle of one.
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Brings CR LF and lone CR to a single LF and keeps LF as it is: "a\r\nb\rc" becomes "a\nb\nc".
// Unlike the single-line version it keeps the line structure.
std::string multiline_paste_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back('\n');
      continue;
    }
    // Line breaks and tabs are text; NUL, ESC, BEL, BS and the other controls are not, and a
    // reader of the field (assistive technology stops at a NUL) would be cut short by them.
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
    if (c1_control_at(text, i)) {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

TextInput TextInput::create(std::string_view placeholder, Context<TextInput>& cx) {
  TextInput field(cx.focus_handle());
  field.placeholder_ = glaze::SharedString(std::string(placeholder));
  // The window's appearance gives only the starting values; set_display_flags replaces both the
  // dark flag and the palette.
  const auto appearance = cx.app().platform().window_appearance();
  const bool dark = appearance == glaze::WindowAppearance::Dark || appearance == glaze::WindowAppearance::VibrantDark;
  field.dark_ = dark;
  field.palette_ = dark ? 1 : 0;
  return field;
}

// A parked draft, when there is one, is what callers get as the field's text; text_ then holds at
// most a composition. The view borrows the stored string, so use it before the next change of the
// field.
std::string_view TextInput::text() const { return parked_draft() ? parked_draft()->text.view() : text_.view(); }

// The head is the end that moves. A range is stored in order with a direction flag, so {2, 5}
// reversed means anchor 5 and head 2.
std::pair<std::size_t, std::size_t> TextInput::selection_anchor_head() const {
  const ByteRange r = parked_draft() ? parked_draft()->selected_range : selected_range_;
  const bool reversed = parked_draft() ? parked_draft()->selection_reversed : selection_reversed_;
  return reversed ? std::pair{r.end, r.start} : std::pair{r.start, r.end};
}

ByteRange TextInput::selection() const { return parked_draft() ? parked_draft()->selected_range : selected_range_; }

// Forgets what was computed from the text for painting and hit testing, and the goal column of
// vertical moves. Text, selection and scroll_y_ stay, and no frame is asked for, so a caller must
// also call cx.notify().
void TextInput::reset_derived_state() {
  painted_line_.reset();
  last_paint_.painted_text.reset();
  last_paint_.painted_placeholder.reset();
  multiline_layout_.reset();
  painted_rows_.clear();
  last_paint_.painted_selection.reset();
  viewport_.reset();
  goal_x_.reset();
  autoscroll_ = true;
}

// The kind of string is picked by the mask at the time of the call, so turning the mask on later
// has to convert the text already held, as set_masked does.
glaze::SharedString TextInput::own_text(std::string&& text) const {
  return masked_ ? glaze::SharedString::secret(std::move(text)) : glaze::SharedString(std::move(text));
}

// Replaces the whole text and puts the caret at its end. It emits no InputChanged, unlike an edit
// by the user: observers are told through notify alone.
void TextInput::set_text(std::string_view text, Context<TextInput>& cx) {
  if (terminal_link_) {
    // The parked draft is out of sight, but those keeping it (the retained composer draft) must
    // still hear that it changed: a line emptied by its submission must not come back.
    const bool changed = !parked_draft_ || parked_draft_->text.view() != text;
    // Only the draft changes. text_ and the marked range are left alone, so a composition under
    // way on the linked field can go on.
    parked_draft_ = ParkedDraft{glaze::SharedString(std::string(text)), {text.size(), text.size()}, false};
    if (changed) cx.notify();
    return;
  }
  // Both flags are set before the equality test, so giving the same text again still lets the next
  // entry click select all of it.
  text_given_ = true;
  entry_click_taken_ = false;
  if (text == text_.view()) return;
  text_ = own_text(std::string(text));
  selected_range_ = {text.size(), text.size()};
  selection_reversed_ = false;
  marked_range_.reset();
  reset_derived_state();
  cx.notify();
}

// True means the field or its parked draft now holds the given text and selection; false means a
// composition in an unlinked field kept it from being replaced.
bool TextInput::restore_draft(const halvo::Draft& draft, Context<TextInput>& cx) {
  // The draft's offsets are brought onto character boundaries before they are compared or stored,
  // so the equality test below works on the values that would really be set.
  const std::size_t anchor = halvo::clamp_to_char_boundary(draft.text, draft.selection.anchor);
  const std::size_t head = halvo::clamp_to_char_boundary(draft.text, draft.selection.head);
  // Tested before the composition check: a draft that already matches succeeds even during a
  // composition, and no frame is asked for.
  if (draft.text == text() && std::pair{anchor, head} == selection_anchor_head()) return true;
  if (!terminal_link_ && marked_range_) return false;
  const ByteRange range{std::min(anchor, head), std::max(anchor, head)};
  // An anchor behind the head is stored as an ordered range plus this flag: anchor 5 and head 2
  // become {2, 5} reversed.
  const bool reversed = anchor > head;
  if (terminal_link_) {
    // set_terminal_link parks a draft when it links and drops it only when it unlinks, so a link
    // without a draft means the field's state is broken.
    if (!parked_draft_) glaze::fatal(kLinkedDraftInvariant);
    if (parked_draft_->text.view() != draft.text) parked_draft_->text = glaze::SharedString(draft.text);
    parked_draft_->selected_range = range;
    parked_draft_->selection_reversed = reversed;
    return true;
  }
  if (text_.view() != draft.text) text_ = own_text(std::string(draft.text));
  // Restored text does not count as given by set_text, so an entry click places the caret instead
  // of selecting everything.
  text_given_ = false;
  selected_range_ = range;
  selection_reversed_ = reversed;
  reset_derived_state();
  cx.notify();
  return true;
}

// Replaces one stretch of the text and leaves the caret behind the insertion; an empty `text`
// deletes. The stretch is the UTF-16 `range` if given, else the marked composition, else the
// selection.
void TextInput::replace_text_in_range(std::optional<glaze::Utf16Range> range, std::string_view text,
                                      Context<TextInput>& cx) {
  if (terminal_link_) {
    // A linked field shows no text of its own: only one that still showed some (a composition
    // that ends here) is drawn again. A key that goes straight to the program draws nothing,
    // so the frame with its echo is not held up behind one of the field's.
    const bool shown = !text_.empty() || marked_range_ || selected_range_.start != 0 || selected_range_.end != 0;
    if (shown) {
      text_ = glaze::SharedString();
      marked_range_.reset();
      selected_range_ = {};
      selection_reversed_ = false;
      reset_derived_state();
    }
    // Whatever reaches a terminal as typed text must not carry its own control bytes: a peer's
    // line feed or escape would run commands the field never showed.
    if (!text.empty() && !text_has_control_character(text)) {
      // The local copy keeps the link alive for the whole call, even if handling the input makes
      // the field drop its own reference.
      auto link = terminal_link_;
      link->submit_input(std::string(text), cx.app());
    }
    if (shown) cx.notify();
    return;
  }
  ByteRange target = range ? utf16_range_to_utf8(text_, range->start, range->end)
                           : marked_range_ ? *marked_range_ : selected_range_;
  // Taken before text_ is replaced, because the kept layout describes the old text and measures
  // its unchanged tail from the old end.
  const std::size_t size_before = text_.size();
  std::string next;
  // The exact final size: "hello" with target {1, 3} and "XY" needs 5 - 2 + 2 = 5 bytes, giving
  // "hXYlo" with the caret at 1 + 2 = 3.
  next.reserve(text_.size() - (target.end - target.start) + text.size());
  next.append(text_.view().substr(0, target.start));
  next.append(text);
  next.append(text_.view().substr(target.end));
  text_ = own_text(std::move(next));
  text_given_ = false;
  const std::size_t caret = target.start + text.size();
  selected_range_ = {caret, caret};
  selection_reversed_ = false;
  marked_range_.reset();
  keep_shaped_lines(multiline_layout_, target.start, target.end - target.start, size_before,
                    [&] { reset_derived_state(); });
  // A masked field reports that it changed but puts no text into the event.
  cx.emit(InputChanged{masked_ ? ChangedText() : ChangedText(text_)});
  cx.notify();
}

// The check covers the whole text before anything is changed, so a refused text leaves the field
// as it was and the caller gets the reason. The linked branch of replace_text_in_range, by
// contrast, drops such a text without a word.
halvo::Status TextInput::replace_text_from_peer(std::optional<glaze::Utf16Range> range, std::string_view text,
                                                Context<TextInput>& cx) {
  if (text_has_control_character(text)) return halvo::fail("The text holds control characters and was not entered.");
  replace_text_in_range(range, text, cx);
  return {};
}

void TextInput::set_placeholder(std::string_view placeholder, Context<TextInput>& cx) {
  if (placeholder == placeholder_.view()) return;
  placeholder_ = glaze::SharedString(std::string(placeholder));
  reset_derived_state();
  cx.notify();
}

// Asks for a new frame but keeps the derived state, unlike a font change, which drops the layout.
void TextInput::set_display_flags(bool dark, std::uint8_t palette, Context<TextInput>& cx) {
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  cx.notify();
}

// Here Enter breaks the line; break_lines_on_shift_enter also makes the field multi-line but
// leaves Enter to submit.
void TextInput::set_multiline_font(glaze::SharedString family, float size, Context<TextInput>& cx) {
  multiline_ = enter_inserts_newline_ = true;
  set_font(std::move(family), size, cx);
}

void TextInput::break_lines_on_shift_enter(Context<TextInput>& cx) {
  multiline_ = true;
  enter_inserts_newline_ = false;
  reset_derived_state();
  cx.notify();
}

void TextInput::set_single_line_font(glaze::SharedString family, float size, Context<TextInput>& cx) {
  set_multiline_font(std::move(family), size, cx);
  // Cleared after the call, because set_multiline_font turns both flags on; the other order would
  // leave the field multi-line.
  multiline_ = enter_inserts_newline_ = false;
}

void TextInput::set_font(glaze::SharedString family, float size, Context<TextInput>& cx) {
  font_family_ = std::move(family);
  font_size_ = size;
  // The stored height went with the previous font, so it must not outlive it.
  line_height_.reset();
  custom_font_ = true;
  reset_derived_state();
  cx.notify();
}

void TextInput::set_masked(bool masked, Context<TextInput>& cx) {
  if (masked == masked_) return;
  masked_ = masked;
  // Turning the mask on converts the held text at once. Turning it off converts nothing: the
  // string stays as it is until the next edit builds a new one through own_text.
  if (masked_ && !text_.is_secret()) text_ = own_text(text_.to_string());
  reset_derived_state();
  cx.notify();
}

// Linking parks text and selection and empties the field, unlinking brings them back, and going
// from one pane straight to another keeps the parked draft and swaps only the link.
void TextInput::set_terminal_link(std::shared_ptr<TerminalPaneLink> link, Context<TextInput>& cx) {
  if (!link && !terminal_link_) return;
  // The link already held stays in use when the new one names the same pane, and nothing is
  // redrawn.
  if (link && terminal_link_ && link->pane_id() == terminal_link_->pane_id()) return;
  if (link && !terminal_link_) {
    parked_draft_ = ParkedDraft{text_, selected_range_, selection_reversed_};
    text_ = glaze::SharedString();
    selected_range_ = {};
    selection_reversed_ = false;
    marked_range_.reset();
  } else if (!link && terminal_link_) {
    if (parked_draft_) {
      // The draft may have been changed by set_text or restore_draft during the link, so this is
      // its latest state and not always the text that was parked. A composition left in text_ is
      // dropped.
      text_ = parked_draft_->text;
      selected_range_ = parked_draft_->selected_range;
      selection_reversed_ = parked_draft_->selection_reversed;
    }
    parked_draft_.reset();
    marked_range_.reset();
  }
  terminal_link_ = std::move(link);
  reset_derived_state();
  cx.notify();
}

// Returns nothing on success. Both keys are checked before anything is stored, so a refused id
// leaves the earlier identity in place. The id "search" also needs "search.text" to be valid.
std::optional<semantic::SceneError> TextInput::set_semantic_id(semantic::SemanticSceneHandle failure_slot,
                                                               std::string id, Context<TextInput>& cx) {
  std::string text_id = id + ".text";
  if (auto refused = semantic::node_id_from_key(text_id); !refused) return refused.error();
  if (auto refused = semantic::node_id_from_key(id); !refused) return refused.error();
  // Assistive technology finds the field again by its id.
  if (failure_slot) FieldDirectory::of(failure_slot.get()).enter(id, cx.weak_entity());
  // The moves come last: `id` and `failure_slot` are still needed for the directory entry above.
  semantic_identity_ = SemanticIdentity{std::move(id), std::move(text_id), std::nullopt, std::move(failure_slot)};
  cx.notify();
  return std::nullopt;
}

void TextInput::set_semantic_label(std::string label, Context<TextInput>& cx) {
  // A label given before set_semantic_id has nowhere to go and is dropped, so set the id first.
  if (!semantic_identity_) return;
  semantic_identity_->label = std::move(label);
  cx.notify();
}

void TextInput::make_tab_stop(Context<TextInput>& cx) {
  glaze::FocusHandle handle = cx.focus_handle();
  handle.set_tab_index(0).set_tab_stop(true);
  focus_handle_ = std::move(handle);
}

// Collapses the selection to a caret. The goal column is forgotten so that the next vertical move
// starts from the new place; vertical_move sets it again after calling this.
void TextInput::move_to(std::size_t offset, Context<TextInput>& cx) {
  autoscroll_ = true;
  goal_x_.reset();
  const std::size_t o = clamp_offset(offset);
  selected_range_ = {o, o};
  selection_reversed_ = false;
  cx.notify();
}

// Moves the head and leaves the anchor where it is. If the head crosses the anchor, the ends are
// swapped and the direction flips: from {4, 6}, select_to(1) first gives {4, 1}, then {1, 4}
// reversed, with the anchor still at 4.
void TextInput::select_to(std::size_t offset, Context<TextInput>& cx) {
  autoscroll_ = true;
  goal_x_.reset();
  const std::size_t o = clamp_offset(offset);
  (selection_reversed_ ? selected_range_.start : selected_range_.end) = o;
  if (selected_range_.end < selected_range_.start) {
    std::swap(selected_range_.start, selected_range_.end);
    selection_reversed_ = !selection_reversed_;
  }
  cx.notify();
}

bool TextInput::wants_interrupt(const glaze::Keystroke& k) const {
  const auto& m = k.modifiers;
  // With a selection, Ctrl+C keeps its copying meaning; with none it interrupts the command.
  return !masked_ && selected_range_.start == selected_range_.end && k.key == "c" && m.control && !m.alt && !m.shift &&
         !m.platform && !m.function;
}

// --- actions

bool TextInput::route_to_terminal(std::string_view key, glaze::Window& window, Context<TextInput>& cx) {
  // During a composition the key is not sent to the pane; false tells the caller that the action
  // was not handled.
  if (marked_range_) return false;
  glaze::Keystroke keystroke;
  keystroke.key = std::string(key);
  auto link = terminal_link_;
  link->send_keystroke(keystroke, window, cx.app());
  return true;
}

// Returns whether the action was handled. On a linked field the actions with a key of their own
// become that key for the pane, and the rest fall through to the field's own handling.
bool TextInput::handle_edit(Edit edit, glaze::Window& window, Context<TextInput>& cx) {
  if (terminal_link_) {
    switch (edit) {
      case Edit::Backspace: return route_to_terminal("backspace", window, cx);
      case Edit::Delete: return route_to_terminal("delete", window, cx);
      case Edit::Left: return route_to_terminal("left", window, cx);
      case Edit::Right: return route_to_terminal("right", window, cx);
      case Edit::Up:
      // The selecting variant is sent as the plain key: the keystroke built for the pane carries
      // no modifiers.
      case Edit::SelectUp: return route_to_terminal("up", window, cx);
      case Edit::Down:
      case Edit::SelectDown: return route_to_terminal("down", window, cx);
      case Edit::Home: return route_to_terminal("home", window, cx);
      case Edit::End: return route_to_terminal("end", window, cx);
      case Edit::Submit:
      case Edit::InsertNewline: return route_to_terminal("enter", window, cx);
      default: break;
    }
  }
  const std::size_t cursor = cursor_offset();
  switch (edit) {
    case Edit::Backspace:
      // With nothing selected, the stretch back to the previous boundary is selected first, and
      // the replacement then deletes it. An existing selection is deleted as it stands.
      if (selected_range_.empty()) select_to(previous_boundary(cursor), cx);
      replace_text_in_range(std::nullopt, "", cx);
      return true;
    case Edit::Delete:
      if (selected_range_.empty()) select_to(next_boundary(cursor), cx);
      replace_text_in_range(std::nullopt, "", cx);
      return true;
    case Edit::Left:
      if (marked_range_) return false;
      // A selection collapses to its near edge without a further step: from {2, 5}, Left puts the
      // caret at 2 and Right at 5.
      move_to(selected_range_.empty() ? previous_boundary(cursor) : selected_range_.start, cx);
      return true;
    case Edit::Right:
      if (marked_range_) return false;
      move_to(selected_range_.empty() ? next_boundary(cursor) : selected_range_.end, cx);
      return true;
    case Edit::SelectLeft:
      if (marked_range_) return false;
      select_to(previous_boundary(cursor), cx);
      return true;
    case Edit::SelectRight:
      if (marked_range_) return false;
      select_to(next_boundary(cursor), cx);
      return true;
    case Edit::Up: return vertical_move(false, false, cx);
    case Edit::Down: return vertical_move(true, false, cx);
    case Edit::SelectUp: return vertical_move(false, true, cx);
    case Edit::SelectDown: return vertical_move(true, true, cx);
    case Edit::Home:
      if (marked_range_) return false;
      // Home and End go to the ends of the whole text, in a multi-line field too, not to those of
      // the current row.
      move_to(0, cx);
      return true;
    case Edit::End:
      if (marked_range_) return false;
      move_to(text_.size(), cx);
      return true;
    case Edit::Submit:
      if (marked_range_) return false;
      if (enter_inserts_newline()) return handle_edit(Edit::InsertNewline, window, cx);
      // Listeners of a masked field learn that it was submitted, but the event carries an empty
      // string.
      cx.emit(InputSubmitted{masked_ ? std::string() : text_.to_string()});
      return true;
    case Edit::InsertNewline:
      if (!multiline_ || masked_ || marked_range_) return false;
      replace_text_in_range(std::nullopt, "\n", cx);
      return true;
    case Edit::SelectAll:
      // The first call sets the anchor to 0, the second carries the head to the end, so the
      // selection is not reversed.
      move_to(0, cx);
      select_to(text_.size(), cx);
      return true;
    case Edit::Copy:
      if (masked_ || selected_range_.empty()) return false;
      cx.app().platform().write_to_clipboard(clipboard_text(std::string(slice(text_, selected_range_))));
      return true;
    case Edit::Cut:
      // Counts as handled even with nothing to cut, whereas Copy returns false in the same case.
      if (masked_ || selected_range_.empty()) return true;
      // Copied before the replacement: afterwards the selection is a caret and the cut bytes are
      // no longer in text_.
      cx.app().platform().write_to_clipboard(clipboard_text(std::string(slice(text_, selected_range_))));
      replace_text_in_range(std::nullopt, "", cx);
      return true;
    case Edit::Paste:
      paste(window, cx);
      return true;
    case Edit::ShowCharacterPalette:
      window.platform_window().show_character_palette();
      return true;
  }
  return false;
}

// Does nothing when the clipboard holds no text. A paste into the field is one replacement, so it
// emits a single InputChanged however many lines it has.
void TextInput::paste(glaze::Window&, Context<TextInput>& cx) {
  auto item = cx.app().platform().read_from_clipboard();
  if (!item) return;
  auto text = item->text();
  if (!text) return;
  if (terminal_link_) {
    auto link = terminal_link_;
    link->paste_text(std::move(*text), cx.app());
    return;
  }
  if (multiline_) {
    auto lines = multiline_paste_text(*text);
    replace_text_in_range(std::nullopt, lines, cx);
    if (masked_) {
      // Wiped only after the replacement has read from `lines`; the clipboard text and its
      // filtered copy both hold the masked content.
      halvo::wipe(*text);
      halvo::wipe(lines);
    }
    return;
  }
  auto line = single_line_paste_text(*text);
  replace_text_in_range(std::nullopt, line, cx);
  // A key pasted into a masked field leaves no copy of its own behind.
  if (masked_) {
    halvo::wipe(*text);
    halvo::wipe(line);
  }
}

bool TextInput::vertical_move(bool down, bool select, Context<TextInput>& cx) {
  // Unhandled, so the caller can use Up and Down for something else in a single-line or masked
  // field.
  if (!multiline_ || masked_ || marked_range_) return false;
  // Without a current layout the key is taken but the caret stays, rather than being moved by rows
  // that no longer match the text.
  if (!layout_is_current()) return true;
  const auto caret = position_for_offset(cursor_offset());
  if (!caret) return true;
  const float line_height = multiline_layout_->line_height;
  // The first vertical move takes the caret's own x and later ones reuse it, so passing a short
  // row does not pull the caret left for good.
  const float x = goal_x_ ? *goal_x_ : caret->x;
  // caret->y is the top of its row, so this aims at the middle of the neighbouring row. With
  // height 20 and the caret at 40 (row 2), down gives 70, row 3, and up gives 30, row 1. On the
  // first row the negative result is clamped to row 0.
  const float y = caret->y + (down ? 1.5f : -0.5f) * line_height;
  const auto target = offset_for_position({x, y});
  if (!target) return true;
  if (select)
    select_to(*target, cx);
  else
    move_to(*target, cx);
  // move_to and select_to clear the goal column, so it is put back after them.
  goal_x_ = x;
  return true;
}

// --- keys and pointer

void TextInput::on_key_down(const glaze::KeyDownEvent& event, glaze::Window& window, Context<TextInput>& cx) {
  // Escape is not forwarded from here, linked or not.
  if (event.keystroke.key == "escape") return;
  if (marked_range_) return;
  if (!terminal_link_) {
    if (!wants_interrupt(event.keystroke) || !interrupt_target()) return;
    auto target = interrupt_target();
    // If either test fails, the function returns without stopping propagation, and the key goes on
    // as an ordinary one.
    if (!target->alive(cx.app()) || !target->foreground_holds_input(cx.app())) return;
    target->send_key_event(event, window, cx.app());
    cx.app().stop_propagation();
    return;
  }
  auto link = terminal_link_;
  // Propagation stops only when the link took the key; otherwise other handlers still get it.
  if (link->send_key_event(event, window, cx.app())) cx.app().stop_propagation();
}

// Forgets text given earlier: only a set_text after this call arms the select-all click.
void TextInput::set_select_all_on_entry_click(bool on) {
  select_all_on_entry_click_ = on;
  text_given_ = false;
  entry_click_taken_ = false;
}

void TextInput::on_mouse_down(const glaze::MouseDownEvent& event, glaze::Window& window, Context<TextInput>& cx) {
  // Read before the next line moves the focus here, else each click would look like one into a
  // focused field.
  const bool focused = window.focus_id() == focus_handle_.id();
  window.focus(focus_handle_.id());
  is_selecting_ = true;
  entry_press_.reset();
  const std::size_t offset = offset_for_mouse(event.position);
  // Only text from set_text that was not edited since is selected whole, on the first click after
  // it was given or on a click that brings the focus back. Later clicks into the focused field
  // place the caret.
  if (select_all_on_entry_click_ && text_given_ && !terminal_link_ && !event.modifiers.shift &&
      (!focused || !entry_click_taken_)) {
    entry_click_taken_ = true;
    // Remembered so that a drag from here can still select from the pressed place.
    entry_press_ = offset;
    move_to(0, cx);
    select_to(text_.size(), cx);
    return;
  }
  entry_click_taken_ = true;
  if (event.modifiers.shift)
    select_to(offset, cx);
  else
    move_to(offset, cx);
}

void TextInput::on_mouse_move(const glaze::MouseMoveEvent& event, glaze::Window&, Context<TextInput>& cx) {
  if (!is_selecting()) return;
  const std::size_t offset = offset_for_mouse(event.position);
  if (entry_press_) {
    // The whole text stays selected until the pointer drags away from where it was pressed.
    if (offset == *entry_press_) return;
    // The drag now replaces the whole-text selection: pressed at 3 and dragged to 7, this sets the
    // anchor to 3 and select_to below makes {3, 7}.
    move_to(*entry_press_, cx);
    entry_press_.reset();
  }
  select_to(offset, cx);
}

bool TextInput::on_scroll_wheel(const glaze::ScrollWheelEvent& event, Context<TextInput>& cx) {
  if (!multiline_ || masked_) return false;
  // The event counts as taken even before there is a layout to scroll.
  if (!multiline_layout_ || !viewport_) return true;
  const auto& layout = *multiline_layout_;
  const float delta = event.delta.kind == glaze::ScrollDelta::Kind::Pixels ? event.delta.delta.y
                                                                            : event.delta.delta.y * layout.line_height;
  const float max_scroll =
      std::max(static_cast<float>(layout.rows.size()) * layout.line_height - viewport_->size.height, 0.0f);
  // Ten rows of 20 in a viewport 120 high leave at most 80 to scroll: from 60, a delta of -30
  // would give 90 and is held at 80. The layout then no longer counts as current until its
  // scroll_y matches again.
  scroll_y_ = std::clamp(scroll_y_ - delta, 0.0f, max_scroll);
  autoscroll_ = false;
  cx.notify();
  return true;
}

// --- layout queries

bool TextInput::layout_is_current() const {
  // An edit can leave an older multi-line layout in place for its unchanged lines, so its presence
  // proves nothing and text and scroll offset are compared. The single painted line is dropped on
  // each reset, so there its presence is enough.
  if (multiline_ && !masked_)
    return multiline_layout_ && same_text(multiline_layout_->text, text_) && multiline_layout_->scroll_y == scroll_y_ &&
           viewport_.has_value();
  return painted_line_.has_value();
}

bool TextInput::selection_changed_since_paint() const {
  // Nothing recorded counts as changed. The direction is compared too, since reversing the same
  // range moves the caret to its other end.
  return !last_paint_.painted_selection || *last_paint_.painted_selection != PaintedSelection{selected_range_, selection_reversed_};
}

// Several edits may come before the next layout, so both lengths can only shrink. Removing 5 bytes
// at 40 from 100 keeps at most the first 40 and the last 55. The inner min stops the unsigned
// subtraction from wrapping.
void MultilineLayout::note_edit(std::size_t start, std::size_t removed, std::size_t size_before) {
  kept_prefix = std::min(kept_prefix, start);
  kept_suffix = std::min(kept_suffix, size_before - std::min(size_before, start + removed));
}

// The line is shaped unwrapped, so its x values run on across all its rows; subtracting the x of
// the row's start gives the place within the row. If the row starts at x 80 and the offset lies at
// 96, the result is 16. The offset must not lie before the line's start.
float MultilineLayout::x_on_row(const InputRow& row, std::size_t offset) const {
  const auto& layout = *lines[row.line].layout->unwrapped;
  return layout.x_for_index(offset - row.line_start) - layout.x_for_index(row.start - row.line_start);
}

// Finds the row that shows the caret for a byte offset. Offsets that no row covers, and a field
// without a layout, give nothing.
std::optional<std::size_t> TextInput::line_for_offset(std::size_t offset) const {
  if (!multiline_layout_) return std::nullopt;
  const auto& rows = multiline_layout_->rows;
  // Rows end in order: those ending before `offset` cannot hold it.
  const auto from =
      std::lower_bound(rows.begin(), rows.end(), offset, [](const InputRow& row, std::size_t at) { return row.end < at; });
  for (std::size_t i = static_cast<std::size_t>(from - rows.begin()); i < rows.size(); ++i) {
    const InputRow& row = rows[i];
    if (row.start > offset) continue;
    if (offset < row.end) return i;
    if (offset == row.end) {
      // At a soft wrap the end of one row is also the start of the next, and the caret belongs to
      // the next: with rows {0, 5} and {5, 9} of one line, offset 5 is on the second. At a real
      // line break it stays on the row that ends there.
      const bool soft_wrapped = !row.ends_with_newline && i + 1 < rows.size() && rows[i + 1].line == row.line;
      if (!soft_wrapped || i + 1 == rows.size()) return i;
    }
  }
  return std::nullopt;
}

// The y is the top of the row measured from the top of the content, so callers working in window
// coordinates must take off scroll_y_ themselves.
std::optional<glaze::Point<float>> TextInput::position_for_offset(std::size_t offset) const {
  const auto row = line_for_offset(offset);
  if (!row) return std::nullopt;
  const auto& layout = *multiline_layout_;
  return glaze::Point<float>{layout.x_on_row(layout.rows[*row], offset),
                             static_cast<float>(*row) * layout.line_height};
}

// Expects a point in content coordinates. Points above the text fall on the first row and points
// below it on the last.
std::optional<std::size_t> TextInput::offset_for_position(glaze::Point<float> point) const {
  if (!multiline_layout_ || multiline_layout_->rows.empty()) return std::nullopt;
  const auto& layout = *multiline_layout_;
  std::size_t r = static_cast<std::size_t>(std::floor(std::max(point.y, 0.0f) / layout.line_height));
  r = std::min(r, layout.rows.size() - 1);
  const InputRow& row = layout.rows[r];
  const auto& line = *layout.lines[row.line].layout->unwrapped;
  // The reverse of x_on_row: the row's own start is added back before the unwrapped line is
  // searched.
  const float row_x = line.x_for_index(row.start - row.line_start);
  std::size_t index = row.line_start + line.closest_index_for_x(point.x + row_x);
  // The nearest index in the whole line may belong to another row when the point lies beside this
  // one, so it is held within the row.
  index = std::clamp(index, row.start, row.end);
  return clamp_to_grapheme(text_, index);
}

std::size_t TextInput::offset_for_mouse(glaze::Point<float> p) const {
  if (text_.empty()) return 0;
  if (!multiline_ || masked_) {
    if (!painted_line_ || !viewport_) return 0;
    // In a single-line or masked field, a pointer above it means the start of the text and one
    // below it the end, so dragging out of the field selects up to that end.
    if (p.y < viewport_->origin.y) return 0;
    if (p.y > viewport_->origin.y + viewport_->size.height) return text_.size();
    const auto& line = *painted_line_;
    const std::size_t display =
        line.line.layout ? line.line.layout->closest_index_for_x(p.x - viewport_->origin.x) : 0;
    // The painted line is indexed by display bytes, which differ from the text when masked: with
    // one three-byte bullet per grapheme, display index 7 lies in the third bullet and maps to the
    // start of the third grapheme.
    return line.projection.to_source(display);
  }
  // With a stale layout the caret's own offset is the answer, so the pointer event does not jump
  // to a place computed from old rows.
  if (!layout_is_current()) return cursor_offset();
  const auto found = offset_for_position({p.x - viewport_->origin.x, p.y - viewport_->origin.y + scroll_y_});
  return found ? *found : cursor_offset();
}

// --- the input-method bridge

std::optional<glaze::InputSelection> TextInput::selected_range(bool, glaze::Window&, Context<TextInput>&) {
  // Offsets are kept in bytes, while the input method counts UTF-16 units. For "a", an emoji
  // outside the BMP and "b", the bytes {1, 5} around the emoji become the units {1, 3}.
  return glaze::InputSelection{{utf8_to_utf16(text_, selected_range_.start), utf8_to_utf16(text_, selected_range_.end)},
                               selection_reversed_};
}

std::optional<glaze::Utf16Range> TextInput::marked_range(glaze::Window&, Context<TextInput>&) {
  if (!marked_range_) return std::nullopt;
  return glaze::Utf16Range{utf8_to_utf16(text_, marked_range_->start), utf8_to_utf16(text_, marked_range_->end)};
}

std::optional<std::string> TextInput::text_in_range(glaze::Utf16Range range, std::optional<glaze::Utf16Range>& adjusted,
                                                    glaze::Window&, Context<TextInput>&) {
  // The input method is another process: a masked field tells it nothing of its text.
  if (masked_) return std::nullopt;
  const ByteRange r = utf16_range_to_utf8(text_, range.start, range.end);
  // Reports the range really returned: a request ending inside a surrogate pair is rounded down,
  // so units {0, 2} of "a" plus such an emoji come back as {0, 1}.
  adjusted = glaze::Utf16Range{utf8_to_utf16(text_, r.start), utf8_to_utf16(text_, r.end)};
  return std::string(slice(text_, r));
}

void TextInput::replace_range(std::optional<glaze::Utf16Range> range, const std::string& text, glaze::Window&,
                              Context<TextInput>& cx) {
  replace_text_in_range(range, text, cx);
}

// Puts unfinished composed text into text_ and marks it, so that the next step or the commit
// replaces just that stretch. A linked field shows it in its own text_ too; the pane gets nothing
// before replace_text_in_range commits.
void TextInput::replace_and_mark_range(std::optional<glaze::Utf16Range> range, const std::string& text,
                                       std::optional<glaze::Utf16Range> new_selection, glaze::Window&,
                                       Context<TextInput>& cx) {
  const ByteRange target = range ? utf16_range_to_utf8(text_, range->start, range->end)
                                 : marked_range_ ? *marked_range_ : selected_range_;
  const std::size_t size_before = text_.size();
  std::string next;
  // One buffer: a growing one would leave copies of a masked text behind in freed memory.
  next.reserve(text_.size() - (target.end - target.start) + text.size());
  next.append(text_.view().substr(0, target.start));
  next.append(text);
  next.append(text_.view().substr(target.end));
  text_ = own_text(std::move(next));
  text_given_ = false;
  if (text.empty())
    marked_range_.reset();
  else
    marked_range_ = ByteRange{target.start, target.start + text.size()};
  if (new_selection) {
    // The new selection counts from the start of the inserted text, not of the field: with
    // target.start 4, units {1, 2} of an ASCII text select bytes {5, 6}.
    const ByteRange inner = utf16_range_to_utf8(text, new_selection->start, new_selection->end);
    selected_range_ = {target.start + inner.start, target.start + inner.end};
  } else {
    selected_range_ = {target.start + text.size(), target.start + text.size()};
  }
  selection_reversed_ = false;
  keep_shaped_lines(multiline_layout_, target.start, target.end - target.start, size_before,
                    [&] { reset_derived_state(); });
  // On a linked field the composition is not part of the draft, so no change of text is announced.
  if (!terminal_link_) cx.emit(InputChanged{masked_ ? ChangedText() : ChangedText(text_)});
  cx.notify();
}

// Ends the composition without replacing anything. An unlinked field keeps the composed text as
// ordinary text; a linked one discards it and sends nothing.
void TextInput::unmark(glaze::Window&, Context<TextInput>& cx) {
  if (!marked_range_) return;
  marked_range_.reset();
  if (terminal_link_) {
    text_ = glaze::SharedString();
    selected_range_ = {};
  }
  reset_derived_state();
  cx.notify();
}

std::optional<glaze::Bounds<float>> TextInput::bounds_of_range(glaze::Utf16Range range, glaze::Bounds<float> element,
                                                               glaze::Window&, Context<TextInput>&) {
  // Widened to whole clusters, since a part of one has no place of its own: after a leading "x",
  // bytes {2, 3} inside an e with a combining accent become {1, 4}.
  const ByteRange r = snap_to_graphemes(text_, utf16_range_to_utf8(text_, range.start, range.end));
  if (!multiline_ || masked_) {
    if (!painted_line_ || !painted_line_->line.layout) return std::nullopt;
    const auto& painted = *painted_line_;
    const std::size_t ds = painted.projection.to_display_start(r.start);
    // An empty range takes the same index for both ends, so its width is zero.
    const std::size_t de = r.empty() ? ds : painted.projection.to_display_end(r.end);
    const auto& layout = *painted.line.layout;
    const float x0 = layout.x_for_index(ds), x1 = layout.x_for_index(de);
    return glaze::Bounds<float>{{element.origin.x + x0, element.origin.y},
                                {x1 - x0, element.size.height}};
  }
  // The scroll offset need not match here, unlike in layout_is_current, because the present
  // scroll_y_ is subtracted below; a different width, however, could mean different rows.
  if (!multiline_layout_ || !same_text(multiline_layout_->text, text_) || multiline_layout_->width != element.size.width)
    return std::nullopt;
  const auto row = line_for_offset(r.start);
  if (!row) return std::nullopt;
  const auto start = position_for_offset(r.start);
  if (!start) return std::nullopt;
  const auto& layout = *multiline_layout_;
  const InputRow& info = layout.rows[*row];
  // A range over several rows is answered with its part on the first row only.
  const std::size_t e = std::min(r.end, info.end);
  // At least one unit wide, so an empty range still gives a visible place for the caret.
  const float width = std::max(layout.x_on_row(info, e) - start->x, 1.0f);
  glaze::Bounds<float> b{{element.origin.x + start->x, element.origin.y + start->y - scroll_y_},
                         {width, layout.line_height}};
  // A row scrolled wholly above or below the element has no bounds to report.
  if (b.origin.y + b.size.height <= element.origin.y) return std::nullopt;
  if (b.origin.y >= element.origin.y + element.size.height) return std::nullopt;
  return b;
}

// Stricter than offset_for_mouse: a point outside the viewport, or a layout that is not current,
// gives no index instead of the nearest or the caret's.
std::optional<std::size_t> TextInput::index_at_point(glaze::Point<float> point, glaze::Window&, Context<TextInput>&) {
  if (!viewport_) return std::nullopt;
  const auto& v = *viewport_;
  if (point.x < v.origin.x || point.y < v.origin.y || point.x > v.origin.x + v.size.width ||
      point.y > v.origin.y + v.size.height)
    return std::nullopt;
  if (multiline_ && !masked_) {
    if (!layout_is_current()) return std::nullopt;
    const auto found = offset_for_position({point.x - v.origin.x, point.y - v.origin.y + scroll_y_});
    if (!found) return std::nullopt;
    return utf8_to_utf16(text_, *found);
  }
  if (!painted_line_ || !painted_line_->line.layout) return std::nullopt;
  const auto display = painted_line_->line.layout->index_for_x(point.x - v.origin.x);
  if (!display) return std::nullopt;
  return utf8_to_utf16(text_, painted_line_->projection.to_source(*display));
}

}  // namespace halvo::input
