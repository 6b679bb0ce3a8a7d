#pragma once
// What a selection made by assistive technology means in the source text, and whether a text
// view may keep its last layout.
//
//   semantic::selection_source_offset(rows, node, 3);   // source byte of the 4th character
//   semantic::expand_to_boundaries(text, 5, 9);        // widened to whole grapheme clusters
//   text::layout_reusable(view);                       // same text, generation, width and bounds

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/platform/geometry.h"
#include "ui/input/text_offsets.h"
#include "ui/semantic/semantic_id.h"
#include "ui/semantic/semantic_tree.h"

namespace halvo::semantic {

inline constexpr std::string_view kSelectionUncaptured = "selection references an uncaptured or offscreen row";
inline constexpr std::string_view kSelectionOutsideRun = "selection index outside captured text run";
inline constexpr std::string_view kSelectionOverflow = "selection source offset overflow";

// One visible text run as the scene captured it: each character's byte offset from `base`.
struct CapturedTextRow {
  std::string node_key;
  std::vector<std::uint64_t> source_offsets;
  std::uint64_t characters = 0;
  std::uint64_t base = 0;
};

// The source byte offset of character `index` of the first row of `node`: how an editor maps a
// selection named in its painted rows (a text field maps its own runs, with its own refusals,
// in `select_from_peer`).
std::expected<std::uint64_t, std::string> selection_source_offset(const std::vector<CapturedTextRow>& rows,
                                                                  SemanticId node, std::uint64_t index);

// [start, end) widened to grapheme cluster starts; a start at or past the end of the text gives
// an empty range at the end, and an empty or reversed range stays empty at the new start.
input::ByteRange expand_to_boundaries(std::string_view text, std::size_t start, std::size_t end);

}  // namespace halvo::semantic

namespace halvo::input {

class TextInput;

inline constexpr std::string_view kSelectionWhileComposing = "The field is composing text; its selection was not changed.";
inline constexpr std::string_view kInputNotBound = "input has no semantic binding";
inline constexpr std::string_view kInputActionUnsupported = "unsupported input accessibility action or payload";
inline constexpr std::string_view kSelectionUncapturedRow = "selection references an uncaptured text row";
inline constexpr std::string_view kSelectionOutsideRow = "selection index outside captured text row";
inline constexpr std::string_view kSelectionEscapesRun = "selection escapes this input text run";
inline constexpr std::string_view kSelectionAnchorOutside = "selection anchor outside input";
inline constexpr std::string_view kSelectionFocusOutside = "selection focus outside input";

// A selection set by an accessibility client, in characters (grapheme clusters) of the text runs
// the field published: mapped back to byte offsets of the text; the reason when it names a run
// or character that was not shown.
std::optional<std::string> select_from_peer(TextInput& field, const semantic::SemanticSelection& selection,
                                            glaze::Context<TextInput>& cx);

}  // namespace halvo::input

namespace halvo::text {

struct LayoutKey {
  std::uint64_t generation = 0;
  std::string text;
};

struct LayoutMeasurement {
  std::int64_t origin_x = 0, origin_y = 0;
  glaze::Bounds<float> bounds;
  std::uint64_t generation = 0;
  float width = 0;
};

// A text view's cached layout beside what it shows now.
struct TextViewLayout {
  std::optional<LayoutKey> cached_key;
  std::optional<LayoutMeasurement> measurement;
  std::string_view text;
  std::uint64_t generation = 0;
  std::int64_t origin_x = 0, origin_y = 0;
  float width = 0;
  std::optional<glaze::Bounds<float>> bounds;
};

// Whether a text view may draw its cached layout again (the note editor's rows ask it).
bool layout_reusable(const TextViewLayout& view);
// The same, laid out at the same origin too. No view places a cached layout by its origin
// (each lays out again where it is drawn), so only the tests ask this one.
bool layout_reusable_at(const TextViewLayout& view);

}  // namespace halvo::text
