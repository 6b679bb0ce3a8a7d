#pragma once
// An assistive technology's action on an editor: focus, a new whole text, a replaced selection
// or a new one, checked against the node the editor last painted so an action on a stale tree
// changes nothing.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "glaze/app/context.h"
#include "glaze/window/window.h"
#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/note_editor/editor.h"

namespace halvo::editor {

// The request is for this editor's node, painted as the editor is now; else why not.
std::optional<std::string> check_semantic_target(const Editor& editor, const accessibility::ActionRequest& request);
// The selection (or the marked range) becomes `text`; the edit revision moves on.
void replace_selected_text(Editor& editor, const std::string& text, glaze::Context<Editor>& cx);
// A selection named in characters of the text runs the editor last painted, as byte offsets of
// its text (anchor, head); why not when it names a row or character that was not painted.
std::expected<std::pair<std::size_t, std::size_t>, std::string> map_captured_selection(
    const Editor& editor, const semantic::SemanticSelection& selection);

// None when applied, else why not. `window` takes the focus for Focus and Click.
std::optional<std::string> perform_editor_accessibility_action(Editor& editor, const accessibility::ActionRequest& request,
                                                               glaze::Window* window, glaze::Context<Editor>& cx);

}  // namespace halvo::editor
