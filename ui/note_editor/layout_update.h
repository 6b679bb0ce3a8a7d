#pragma once
// The rows, Markdown spans and soft-wrap points of an editor's text, laid out whole or brought up
// to date after edits: then only the hard lines an edit touched (with those a composition
// underlines, and those after a code fence it opened or closed) are styled and shaped again,
// and the lines before and after keep theirs, moved by the edit's change in length.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/note_editor/editor.h"

namespace halvo::editor {

// The soft-wrap points of the hard lines of text[start, end) styled by `spans`; none when the
// text system failed.
using ShapeLines =
    std::function<std::optional<LineWraps>(std::size_t start, std::size_t end, const std::vector<MarkdownSpan>& spans)>;

using MarkedRange = std::optional<std::pair<std::size_t, std::size_t>>;

// Lays out the whole text into `layout` (rows, spans, fences and wraps); a document's text is
// one unstyled span. `keep_spans` keeps the spans and fences already there (the text is the one
// they were made for).
void lay_out_text(EditorLayout& layout, std::string_view text, bool document, bool keep_spans, const ShapeLines& shape);

// Brings `layout`, made for the text before `change`, up to date with `text`. `old_marked` is
// the composition it was shaped with, `marked` the current one. False when it cannot be (the
// layout is then to be made whole).
bool lay_out_change(EditorLayout& layout, std::string_view text, bool document, ChangedStretch change,
                    MarkedRange old_marked, MarkedRange marked, const ShapeLines& shape);

}  // namespace halvo::editor
