/*
 * Keeps an editor's text, selection, undo history and input-method composition in step. Offsets
 * are UTF-8 bytes, while spans from the input method are UTF-16 and are converted on the way in.
 * Typing, composing and deleting pass through replace_range, which edits the text, logs the change
 * under a new revision, moves the selection and records undo. Undo, redo and set_text edit the
 * text themselves but log through the same bump_revision. Views read the log with changes_since,
 * and announce hands out the text when its revision has moved.
 */
#include "ui/note_editor/edit_core.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/utf8.h"
#include "ui/input/text_offsets.h"

namespace halvo::editor {
namespace {

// Stays at the maximum instead of wrapping to 0, so a counter never goes backwards. bump_revision
// detects the stuck value by comparing.
constexpr std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

bool boundary_of_both(std::string_view a, std::string_view b, std::size_t offset_a, std::size_t offset_b) {
  return is_char_boundary(a, offset_a) && is_char_boundary(b, offset_b);
}

}  // namespace

std::size_t clamp_offset(std::string_view text, std::size_t offset) { return floor_char_boundary(text, offset); }

// An offset shared by two rows belongs to the later one unless the earlier has a hard break. With
// soft-wrapped rows 0..5 and 5..9, offset 5 fails the end test on row 0 and lands on row 1. An
// offset that falls in no row gives nullopt.
std::optional<std::size_t> RowLayout::row_for_offset(std::size_t offset) const {
  // Rows end in order: those ending before `offset` cannot hold it, so the walk starts after them.
  const auto from = std::lower_bound(rows.begin(), rows.end(), offset,
                                     [](const EditorRow& row, std::size_t at) { return row.end < at; });
  for (std::size_t i = static_cast<std::size_t>(from - rows.begin()); i < rows.size(); ++i) {
    const EditorRow& row = rows[i];
    if (offset < row.start) continue;
    const bool last = i + 1 == rows.size();
    if (offset < row.end || (offset == row.end && (row.hard_break || last))) return i;
  }
  return std::nullopt;
}

// The column passed on is a byte distance from the row's start, and y is the top of the row.
std::optional<CaretPoint> RowLayout::caret_point(std::size_t offset) const {
  const auto r = row_for_offset(offset);
  if (!r || !x_for_column) return std::nullopt;
  const auto x = x_for_column(*r, offset - rows[*r].start);
  if (!x) return std::nullopt;
  return CaretPoint{*x, static_cast<float>(*r) * line_height};
}

// Points above the text use the first row and points below it the last. With a line height of 20,
// y 45 gives row 2.
std::optional<std::size_t> RowLayout::index_for_point(float x, float y) const {
  if (rows.empty() || line_height <= 0 || !column_for_x) return std::nullopt;
  const double scaled = std::floor(std::max(y, 0.0f) / line_height);
  // Converting a double too large for size_t is undefined, so it is capped before the cast.
  std::size_t r = scaled >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                      ? std::numeric_limits<std::size_t>::max()
                      : static_cast<std::size_t>(scaled);
  r = std::min(r, rows.size() - 1);
  const auto column = column_for_x(r, x);
  if (!column) return std::nullopt;
  return std::min(rows[r].start + *column, rows[r].end);
}

// Finds one replaced stretch by trimming the common prefix, then the common suffix. Both are
// backed off to character boundaries: "é" to "è" shares its first byte, yet p returns to 0 and the
// whole character is recorded.
std::optional<EditRecord> diff_edit(std::string_view before, std::string_view after, Selection selection_before,
                                    Selection selection_after) {
  if (before == after) return std::nullopt;
  std::size_t p = 0;
  const std::size_t shortest = std::min(before.size(), after.size());
  while (p < shortest && before[p] == after[p]) ++p;
  while (p > 0 && !boundary_of_both(before, after, p, p)) --p;
  std::size_t q = 0;
  // The suffix may use only bytes the prefix left over. For "aa" to "aaa", p is 2 and rest is 0,
  // giving an insertion of "a" at 2 rather than overlapping ends.
  const std::size_t rest = std::min(before.size() - p, after.size() - p);
  while (q < rest && before[before.size() - 1 - q] == after[after.size() - 1 - q]) ++q;
  while (q > 0 && !boundary_of_both(before, after, before.size() - q, after.size() - q)) --q;
  EditRecord record;
  record.removed = std::string(before.substr(p, before.size() - q - p));
  record.inserted = std::string(after.substr(p, after.size() - q - p));
  record.start = p;
  record.selection_before = selection_before;
  record.selection_after = selection_after;
  return record;
}

// Turns "\r\n" and a lone "\r" into one "\n", so "a\r\nb\rc" becomes "a\nb\nc".
std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

EditCore::EditCore(std::string_view text) : text_(std::make_shared<std::string>(text)) {
  selection_ = {text_->size(), text_->size()};
}

std::size_t EditCore::utf16_of(std::size_t offset) const {
  return input::utf8_to_utf16(text(), clamp_offset(text(), offset));
}

// Without an explicit range the marked text comes before the selection, so each composition update
// replaces the previous one instead of adding to it.
std::pair<std::size_t, std::size_t> EditCore::resolve_range(std::optional<Utf16Span> range) const {
  if (range) {
    const std::size_t a = input::utf16_to_utf8_offset(text(), range->start);
    const std::size_t b = input::utf16_to_utf8_offset(text(), range->end);
    // An input method may give the ends either way round: the range between them is replaced.
    return {std::min(a, b), std::max(a, b)};
  }
  if (marked_) return *marked_;
  return {selection_.lo(), selection_.hi()};
}

// Changes the bytes only; callers must log the revision and fix the selection themselves.
void EditCore::apply(std::size_t start, std::size_t length, std::string_view replacement) {
  writable_text().replace(start, length, replacement);
}

std::string& EditCore::writable_text() {
  // An announcement still held elsewhere keeps the text it announced.
  if (text_.use_count() > 1) text_ = std::make_shared<std::string>(*text_);
  return *text_;
}

// Call after the text has changed, with the size it had before. Each entry stands for one revision
// step, so revision_ - changes_from_ equals changes_.size(); dropping the oldest entry therefore
// also advances changes_from_.
void EditCore::bump_revision(std::size_t start, std::size_t removed, std::size_t inserted, std::size_t size_before) {
  const std::uint64_t before = revision_;
  revision_ = saturating_increment(revision_);
  if (revision_ == before) {
    // A revision that no longer moves tells no edit apart: views lay out the whole text again.
    changes_.clear();
    changes_from_ = revision_;
    return;
  }
  changes_.push_back(TextChange{start, removed, inserted, size_before});
  if (changes_.size() > kMaxTrackedChanges) {
    changes_.erase(changes_.begin());
    ++changes_from_;
  }
}

// Merges the logged edits into one stretch, or gives nullopt when the log no longer reaches back
// to the revision. Take 6 bytes where 1 byte at 2 becomes 3, then 1 byte at 6 is removed from the
// resulting 8: prefix is min(2, 6) = 2 and suffix is min(3, 1) = 1, so old bytes 2..5 became new
// bytes 2..6.
std::optional<ChangedStretch> EditCore::changes_since(std::uint64_t revision) const {
  if (revision < changes_from_ || revision > revision_ || revision_ - changes_from_ != changes_.size())
    return std::nullopt;
  const std::size_t n = text().size();
  if (revision == revision_) return ChangedStretch{n, 0, n};
  const auto first = changes_.begin() + static_cast<std::ptrdiff_t>(revision - changes_from_);
  ChangedStretch stretch{std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max(),
                         first->size_before};
  // Bytes before every edit's start, and after every edit's end, were never touched.
  for (auto it = first; it != changes_.end(); ++it) {
    stretch.prefix = std::min(stretch.prefix, it->start);
    stretch.suffix = std::min(stretch.suffix, it->size_before - it->start - it->removed);
  }
  stretch.prefix = std::min(stretch.prefix, n);
  // The suffix must fit beside the prefix in both the old and the new text, or the two would
  // overlap.
  stretch.suffix = std::min({stretch.suffix, n - stretch.prefix, stretch.old_size - std::min(stretch.prefix, stretch.old_size)});
  return stretch;
}

void EditCore::replace_range(std::size_t start, std::size_t end, std::string_view new_text,
                             std::optional<Utf16Span> new_selection, bool mark) {
  const std::size_t s = std::min(clamp_offset(text(), start), clamp_offset(text(), end));
  const std::size_t e = std::max(clamp_offset(text(), start), clamp_offset(text(), end));
  // Taken before the first marked edit only, so the later undo record spans the whole composition.
  if (mark && !snapshot_) snapshot_ = CompositionSnapshot{text(), selection_};
  std::string removed = text().substr(s, e - s);
  const Selection old = selection_;
  const bool changed = removed != new_text;
  const std::size_t size_before = text().size();
  apply(s, e - s, new_text);
  if (changed) bump_revision(s, e - s, new_text.size(), size_before);
  if (new_selection) {
    // The new selection counts from the start of new_text, not of the document, hence the added s.
    // An end before its start collapses to a caret at a.
    const std::size_t a = input::utf16_to_utf8_offset(new_text, new_selection->start);
    const std::size_t b = input::utf16_to_utf8_offset(new_text, new_selection->end);
    selection_ = {s + a, s + std::max(a, b)};
  } else {
    selection_ = {s + new_text.size(), s + new_text.size()};
  }
  if (mark) {
    // Empty marked text clears the range but keeps the snapshot, so the composition is still open
    // and no undo record is pushed yet.
    marked_ = new_text.empty() ? std::nullopt : std::optional{std::pair{s, s + new_text.size()}};
    return;
  }
  marked_.reset();
  if (snapshot_) {
    commit_composition();
  } else if (changed) {
    push_undo(EditRecord{std::move(removed), std::string(new_text), s, old, selection_});
  }
}

bool EditCore::replace_text_in_range(std::optional<Utf16Span> range, std::string_view new_text) {
  if (read_only_) return false;
  const auto [s, e] = resolve_range(range);
  replace_range(s, e, new_text, std::nullopt, false);
  return true;
}

bool EditCore::replace_and_mark(std::optional<Utf16Span> range, std::string_view new_text,
                                std::optional<Utf16Span> new_selection) {
  if (read_only_) return false;
  const auto [s, e] = resolve_range(range);
  replace_range(s, e, new_text, new_selection, true);
  return true;
}

// Folds everything since the snapshot into one undo record. A composition that ends with the text
// it began with leaves none.
void EditCore::commit_composition() {
  marked_.reset();
  if (!snapshot_) return;
  CompositionSnapshot snapshot = std::move(*snapshot_);
  snapshot_.reset();
  if (auto record = diff_edit(snapshot.text, text(), snapshot.selection, selection_)) push_undo(std::move(*record));
}

void EditCore::push_undo(EditRecord record) {
  undo_.push_back(std::move(record));
  if (undo_.size() > kMaxUndoRecords) undo_.erase(undo_.begin());
  // Redo records hold offsets into a text that this new edit has just replaced.
  redo_.clear();
}

bool EditCore::set_text(std::string_view new_text) {
  if (new_text == text()) return false;
  // Closes an open composition first, so it gets its own undo record instead of merging with this
  // replacement.
  commit_composition();
  const Selection old = selection_;
  const Selection next{clamp_offset(new_text, old.anchor), clamp_offset(new_text, old.head)};
  auto record = diff_edit(text(), new_text, old, next);
  const std::size_t size_before = text().size();
  // Assigning in place would alter a text that an announcement still holds.
  if (text_.use_count() > 1) text_ = std::make_shared<std::string>(new_text);
  else text_->assign(new_text);
  selection_ = next;
  if (record) {
    bump_revision(record->start, record->removed.size(), record->inserted.size(), size_before);
    push_undo(std::move(*record));
  } else {
    bump_revision(0, size_before, text().size(), size_before);
  }
  return true;
}

bool EditCore::replace_text(std::string_view new_text) {
  if (!set_text(new_text)) return false;
  generation_ = saturating_increment(generation_);
  // Marks the new text as already announced, so the next announce does not send it back unless
  // another edit follows.
  announced_revision_ = revision_;
  return true;
}

void EditCore::set_selection(std::size_t anchor, std::size_t head) {
  selection_ = {clamp_offset(text(), anchor), clamp_offset(text(), head)};
  generation_ = saturating_increment(generation_);
}

// The adjusted span reports what was really returned after rounding to offsets in the text. An end
// before the start gives an empty string.
std::string EditCore::text_for_range(Utf16Span range, Utf16Span& adjusted) const {
  const std::size_t a = input::utf16_to_utf8_offset(text(), range.start);
  const std::size_t b = std::max(a, input::utf16_to_utf8_offset(text(), range.end));
  adjusted = {utf16_of(a), utf16_of(b)};
  return text().substr(a, b - a);
}

// Committing first makes a running composition the newest record, so undo takes that back. The
// record's offsets fit because records are undone in reverse order: with start 2, removed "x" and
// inserted "abc", the 3 bytes at 2 become "x".
bool EditCore::undo() {
  if (read_only_) return false;
  commit_composition();
  if (undo_.empty()) return false;
  EditRecord record = std::move(undo_.back());
  undo_.pop_back();
  const std::size_t size_before = text().size();
  apply(record.start, record.inserted.size(), record.removed);
  selection_ = {clamp_offset(text(), record.selection_before.anchor), clamp_offset(text(), record.selection_before.head)};
  bump_revision(record.start, record.inserted.size(), record.removed.size(), size_before);
  redo_.push_back(std::move(record));
  return true;
}

bool EditCore::redo() {
  if (read_only_) return false;
  // A composition that changed the text clears redo_ here, and redo then returns false.
  commit_composition();
  if (redo_.empty()) return false;
  EditRecord record = std::move(redo_.back());
  redo_.pop_back();
  const std::size_t size_before = text().size();
  apply(record.start, record.removed.size(), record.inserted);
  selection_ = {clamp_offset(text(), record.selection_after.anchor), clamp_offset(text(), record.selection_after.head)};
  bump_revision(record.start, record.removed.size(), record.inserted.size(), size_before);
  // Pushed directly, since push_undo would clear the redo records still waiting.
  undo_.push_back(std::move(record));
  return true;
}

// Deletes the selection, or one grapheme beside the caret when nothing is selected.
bool EditCore::delete_grapheme(bool backward) {
  if (read_only_) return false;
  std::size_t lo = selection_.lo(), hi = selection_.hi();
  if (lo == hi) {
    const std::size_t head = clamp_offset(text(), selection_.head);
    lo = backward ? input::previous_grapheme_boundary(text(), head) : head;
    hi = backward ? head : input::next_grapheme_boundary(text(), head);
  }
  replace_range(lo, hi, "", std::nullopt, false);
  return true;
}

bool EditCore::select_all() {
  commit_composition();
  selection_ = {0, text().size()};
  return true;
}

void EditCore::move_to(std::size_t offset, bool select) {
  commit_composition();
  selection_.head = clamp_offset(text(), offset);
  if (!select) selection_.anchor = selection_.head;
}

// Without select, a selection collapses to its edge on the side of travel rather than moving past
// it.
void EditCore::move_horizontally(bool forward, bool select) {
  preferred_x_.reset();
  std::size_t target;
  if (!selection_.empty() && !select) {
    target = forward ? selection_.hi() : selection_.lo();
  } else {
    const std::size_t head = clamp_offset(text(), selection_.head);
    target = forward ? input::next_grapheme_boundary(text(), head) : input::previous_grapheme_boundary(text(), head);
  }
  move_to(target, select);
}

// Keeps the x where vertical movement began, so crossing a short row does not lose the column. It
// is stored only once a target is found. The targets are signed distances from the caret row's
// top: with rows 20 high and a caret at y 40, 30 reaches row 3 and -10 reaches row 1.
bool EditCore::move_vertically(const RowLayout& layout, bool down, bool select, float target_down, float target_up) {
  const auto c = layout.caret_point(selection_.head);
  if (!c) return false;
  const float x = preferred_x_.value_or(c->x);
  const float y = c->y + (down ? target_down : target_up);
  const auto i = layout.index_for_point(x, y);
  if (!i) return false;
  preferred_x_ = x;
  move_to(*i, select);
  return true;
}

bool EditCore::move_to_row_edge(const RowLayout& layout, bool end, bool select) {
  preferred_x_.reset();
  const auto r = layout.row_for_offset(selection_.head);
  if (!r) return false;
  // Home and End act on the visual row; the end of a soft-wrapped row is the next row's start.
  const EditorRow& row = layout.rows[*r];
  move_to(end ? row.end : row.start, select);
  return true;
}

// Attaches the text only if the revision moved since the last announcement; a pure selection
// change carries just the two offsets.
EditorChanged EditCore::announce() {
  generation_ = saturating_increment(generation_);
  EditorChanged event;
  if (revision_ != announced_revision_) event.text = AnnouncedText(text_);
  announced_revision_ = revision_;
  event.selection_anchor = selection_.anchor;
  event.selection_head = selection_.head;
  return event;
}

void EditCore::bump_generation() { generation_ = saturating_increment(generation_); }

}  // namespace halvo::editor
