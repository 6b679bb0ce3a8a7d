#pragma once
// The note editor's document model without the framework: the text, the selection, the input
// method's marked text, the undo and redo histories and the caret moves over a row layout. The
// editor entity wraps it and turns its results into redraws and change events.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::editor {

inline constexpr std::size_t kMaxUndoRecords = 256;
// The edits remembered for views that lay out again only what changed since their last frame.
inline constexpr std::size_t kMaxTrackedChanges = 64;

struct Selection {
  std::size_t anchor = 0;
  std::size_t head = 0;
  std::size_t lo() const { return anchor < head ? anchor : head; }
  std::size_t hi() const { return anchor < head ? head : anchor; }
  bool empty() const { return anchor == head; }
  friend bool operator==(const Selection&, const Selection&) = default;
};

// One undoable change: `removed` was replaced by `inserted`, both starting at `start`.
struct EditRecord {
  std::string removed;
  std::string inserted;
  std::size_t start = 0;
  Selection selection_before;
  Selection selection_after;
  friend bool operator==(const EditRecord&, const EditRecord&) = default;
};

// What one edit did: `removed` bytes at `start` of a text `size_before` long became `inserted` bytes.
struct TextChange {
  std::size_t start = 0;
  std::size_t removed = 0;
  std::size_t inserted = 0;
  std::size_t size_before = 0;
};

// Where the text differs from an earlier version of it: its first `prefix` and last `suffix`
// bytes are those of the earlier text, which was `old_size` bytes long.
struct ChangedStretch {
  std::size_t prefix = 0;
  std::size_t suffix = 0;
  std::size_t old_size = 0;
};

struct CompositionSnapshot {
  std::string text;
  Selection selection;
};

// The text an announcement carries: shared with the editor until its next edit, so announcing a
// long note copies nothing.
class AnnouncedText {
 public:
  AnnouncedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  explicit AnnouncedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  const std::string& str() const { return *text_; }
  operator const std::string&() const { return *text_; }
  friend bool operator==(const AnnouncedText& a, std::string_view b) { return *a.text_ == b; }

 private:
  std::shared_ptr<const std::string> text_;
};

// The event the editor emits: the whole text only when it changed since the last announcement.
struct EditorChanged {
  std::optional<AnnouncedText> text;
  std::size_t selection_anchor = 0;
  std::size_t selection_head = 0;
};

// A UTF-16 range as input methods give it (start inclusive, end exclusive).
struct Utf16Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

// A visual row: `end` excludes a trailing "\n"; `hard_break` when "\n" follows the row.
struct EditorRow {
  std::size_t start = 0;
  std::size_t end = 0;
  bool hard_break = false;
  friend bool operator==(const EditorRow&, const EditorRow&) = default;
};

struct CaretPoint {
  float x = 0;
  float y = 0;
};

// The rows of a laid-out document and the horizontal geometry of the rows that were shaped.
// `x_for_column` gives the x of a byte column of a row and `column_for_x` the closest column for
// an x; both answer none for a row that has no shaped line in the last frame.
struct RowLayout {
  std::vector<EditorRow> rows;
  float line_height = 0;
  std::function<std::optional<float>(std::size_t row, std::size_t column)> x_for_column;
  std::function<std::optional<std::size_t>(std::size_t row, float x)> column_for_x;

  // The first row holding `offset`; an offset at a soft-wrap point belongs to the next row, one
  // just before a "\n" to the row the "\n" ends.
  std::optional<std::size_t> row_for_offset(std::size_t offset) const;
  std::optional<CaretPoint> caret_point(std::size_t offset) const;
  // y = 0 at the top of the first row.
  std::optional<std::size_t> index_for_point(float x, float y) const;
};

// Offsets clamped to the text length and moved back to a character boundary.
std::size_t clamp_offset(std::string_view text, std::size_t offset);

// The undo record that turns `before` into `after`; none when they are equal.
std::optional<EditRecord> diff_edit(std::string_view before, std::string_view after, Selection selection_before,
                                    Selection selection_after);

class EditCore {
 public:
  explicit EditCore(std::string_view text = {});

  // --- reading
  const std::string& text() const { return *text_; }
  Selection selection() const { return selection_; }
  std::optional<std::pair<std::size_t, std::size_t>> marked_range() const { return marked_; }
  const std::optional<CompositionSnapshot>& composition_snapshot() const { return snapshot_; }
  std::uint64_t revision() const { return revision_; }
  std::uint64_t announced_revision() const { return announced_revision_; }
  std::uint64_t generation() const { return generation_; }
  // Kept for tests (the owner reads these members itself):
  const std::vector<EditRecord>& undo_stack() const { return undo_; }
  const std::vector<EditRecord>& redo_stack() const { return redo_; }
  std::optional<float> preferred_x() const { return preferred_x_; }
  bool read_only() const { return read_only_; }
  void set_read_only(bool read_only) { read_only_ = read_only; }
  std::size_t utf16_of(std::size_t offset) const;
  // How the text changed since it was at `revision`; none when that is too long ago to tell.
  std::optional<ChangedStretch> changes_since(std::uint64_t revision) const;

  // --- the primitives
  // The byte range a typed or composed text replaces: the given UTF-16 range in order, else the
  // marked range, else the ordered selection.
  std::pair<std::size_t, std::size_t> resolve_range(std::optional<Utf16Span> range) const;
  void replace_range(std::size_t start, std::size_t end, std::string_view new_text,
                     std::optional<Utf16Span> new_selection, bool mark);
  // Returns false (and changes nothing) when read-only.
  bool replace_text_in_range(std::optional<Utf16Span> range, std::string_view new_text);
  bool replace_and_mark(std::optional<Utf16Span> range, std::string_view new_text,
                        std::optional<Utf16Span> new_selection);
  void commit_composition();
  // Returns whether the text changed.
  bool set_text(std::string_view new_text);
  // `set_text` for text that must not be announced again.
  bool replace_text(std::string_view new_text);
  void set_selection(std::size_t anchor, std::size_t head);
  // The text of a UTF-16 range read as (a, max(a, b)); `adjusted` receives that range.
  std::string text_for_range(Utf16Span range, Utf16Span& adjusted) const;

  // --- editing commands (each returns whether it applied; read-only refuses them)
  bool undo();
  bool redo();
  bool delete_grapheme(bool backward);
  bool select_all();

  // --- caret moves
  void move_to(std::size_t offset, bool select);
  void move_horizontally(bool forward, bool select);
  // `target_down` and `target_up` are the mode's vertical distances from the caret row's top.
  bool move_vertically(const RowLayout& layout, bool down, bool select, float target_down, float target_up);
  bool move_to_row_edge(const RowLayout& layout, bool end, bool select);

  // --- announcements
  EditorChanged announce();
  void bump_generation();
  void clear_preferred_x() { preferred_x_.reset(); }

 private:
  void push_undo(EditRecord record);
  void apply(std::size_t start, std::size_t length, std::string_view replacement);
  std::string& writable_text();
  // Counts a new revision made by replacing `removed` bytes at `start` with `inserted` bytes.
  void bump_revision(std::size_t start, std::size_t removed, std::size_t inserted, std::size_t size_before);

  // Shared with the announcements not yet let go; an edit then writes to a copy of its own.
  std::shared_ptr<std::string> text_;
  Selection selection_;
  std::optional<std::pair<std::size_t, std::size_t>> marked_;
  std::optional<CompositionSnapshot> snapshot_;
  std::uint64_t revision_ = 0;
  // The last edits, the first of which turned the text of `changes_from_` into the next revision.
  std::vector<TextChange> changes_;
  std::uint64_t changes_from_ = 0;
  std::uint64_t announced_revision_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<EditRecord> undo_;
  std::vector<EditRecord> redo_;
  std::optional<float> preferred_x_;
  bool read_only_ = false;
};

// Clipboard text for pasting: CR LF and lone CR become LF.
std::string normalize_line_breaks(std::string_view text);

}  // namespace halvo::editor
