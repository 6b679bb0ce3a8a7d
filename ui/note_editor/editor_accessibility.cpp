/*
 * Carries out accessibility requests on an editor, answering none on success and a readable reason
 * on refusal. A request must first match the editor's node and a paint that is still current, then
 * bring exactly the payload its action takes. Changes go through the editor's ordinary setters and
 * edit path, and selections given as painted nodes and character indexes are translated to byte
 * offsets through the painted runs.
 */
#include "ui/note_editor/editor_accessibility.h"

#include "ui/input/semantic_selection.h"
#include "ui/semantic/semantic_id.h"

namespace halvo::editor {

std::optional<std::string> check_semantic_target(const Editor& editor, const accessibility::ActionRequest& request) {
  const auto& binding = editor.semantic_binding();
  if (!binding) return "editor has no semantic binding";
  auto node = semantic::node_id_from_key(binding->key);
  if (!node) return node.error().text();
  if (!(*node == request.target)) return "semantic action targets a different editor";
  // The request was built from the painted rows, so after an edit or a scroll its positions could
  // name other text. A changed selection alone does not refuse it.
  if (!editor.paint_is_current()) return "editor changed since its captured paint";
  return std::nullopt;
}

// Takes the same path as typing, so unlike `SetValue` it emits `EditorChanged`.
void replace_selected_text(Editor& editor, const std::string& text, glaze::Context<Editor>& cx) {
  editor.replace_text_in_range(std::nullopt, text, cx);
}

std::expected<std::pair<std::size_t, std::size_t>, std::string> map_captured_selection(
    const Editor& editor, const semantic::SemanticSelection& selection) {
  // Each painted row's characters, by the byte they start at within the row.
  std::vector<semantic::CapturedTextRow> rows;
  for (const auto& run : editor.painted_runs()) {
    semantic::CapturedTextRow row{run.key, {}, 0, run.row_start};
    // The last boundary ends the final character and starts none: boundaries 0, 1, 3 for "aé" give
    // offsets 0 and 1, two characters. A run without boundaries stays in the list with zero
    // characters, and the check keeps `end() - 1` off an empty vector.
    if (!run.boundaries.empty()) {
      row.source_offsets.assign(run.boundaries.begin(), run.boundaries.end() - 1);
      row.characters = row.source_offsets.size();
    }
    rows.push_back(std::move(row));
  }
  auto anchor = semantic::selection_source_offset(rows, selection.anchor_node, selection.anchor_character);
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  auto head = semantic::selection_source_offset(rows, selection.focus_node, selection.focus_character);
  if (!head) return std::unexpected(std::move(head.error()));
  // Anchor and head keep their roles, so a backward selection stays backward.
  return std::pair{static_cast<std::size_t>(*anchor), static_cast<std::size_t>(*head)};
}

std::optional<std::string> perform_editor_accessibility_action(Editor& editor, const accessibility::ActionRequest& request,
                                                               glaze::Window* window, glaze::Context<Editor>& cx) {
  if (auto refused = check_semantic_target(editor, request)) return refused;
  using semantic::ActionKind;
  // Any extra payload field disqualifies a request; every `break` below leads to the shared
  // refusal at the end, with the editor untouched.
  const bool text_payload = request.text.has_value() && !request.number && !request.selection;
  const bool no_payload = !request.text && !request.number && !request.selection;
  const bool editable = !editor.core().read_only();
  switch (request.action) {
    case ActionKind::Click:
    case ActionKind::Focus:
      if (!no_payload) break;
      // Without a window the focus cannot move, yet the request still redraws and succeeds.
      if (window) window->focus(editor.focus_handle().id());
      cx.notify();
      return std::nullopt;
    case ActionKind::SetValue:
      // The limit is in bytes and inclusive: 1048576 passes, one more is refused.
      if (!text_payload || !editable || request.text->size() > kMaxAccessibleEditorBytes) break;
      editor.replace_text(*request.text, cx);
      // As after typing the text: the caret follows it.
      editor.set_selection(request.text->size(), request.text->size(), cx);
      return std::nullopt;
    case ActionKind::ReplaceSelectedText:
      if (!text_payload || !editable || request.text->size() > kMaxAccessibleEditorBytes) break;
      replace_selected_text(editor, *request.text, cx);
      return std::nullopt;
    case ActionKind::SetTextSelection: {
      // Selecting needs no `editable` check, so it also works in a read-only editor.
      if (!request.selection || request.text || request.number) break;
      auto mapped = map_captured_selection(editor, *request.selection);
      if (!mapped) return mapped.error();
      editor.set_selection(mapped->first, mapped->second, cx);
      return std::nullopt;
    }
    default: break;
  }
  return "unsupported editor accessibility action or payload";
}

}  // namespace halvo::editor
