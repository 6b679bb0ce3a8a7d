/*
 * Resolves ids that arrive from assistive technology to what the chat panel shows at that moment,
 * and answers with a refusal sentence when nothing fits. Attaching stores the scene handle in the
 * panel and binds the search field to it; control requests are later looked up among that scene's
 * painted entries. A press ends in handle_action, so it meets the same checks as any other chat
 * action.
 */
#include "ui/chat/chat_accessibility.h"

#include <cstdio>

namespace halvo::ui::chat {

void attach_chat_semantics(ChatPanel& panel, semantic::SemanticSceneHandle scene, glaze::Context<ChatPanel>& cx) {
  // Stored before the early return, since control requests need the scene even when the rail has
  // no field.
  panel.semantic_scene = std::move(scene);
  if (!panel.rail_input) return;
  panel.rail_input->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
    if (auto refused = field.set_semantic_id(panel.semantic_scene, std::string(kThreadSearchId), fcx))
      std::fprintf(stderr, "Chat search accessibility binding failed: %s\n", refused->text().c_str());
    field.set_semantic_label("Search conversations", fcx);
  });
}

bool is_chat_field_id(std::string_view id) { return id == kThreadSearchId || id.starts_with(kResponseFieldPrefix); }

std::expected<glaze::Entity<input::TextInput>, std::string> accessible_chat_field(const ChatPanel& panel,
                                                                                  std::string_view id,
                                                                                  const glaze::App& app) {
  if (panel.closing) return std::unexpected(std::string(kChatClosing));
  if (id == kThreadSearchId) {
    // The rail's one field is the group name field while a group is being named.
    if (!panel.thread_search_open || !panel.rail_input || panel.group_form_open || panel.renaming_group)
      return std::unexpected(std::string(kThreadSearchClosed));
    return *panel.rail_input;
  }
  // Matched by the id each field carries in its own semantic identity, not by the map key; a field
  // without an identity is passed over.
  for (const auto& [key, field] : panel.answer_fields) {
    const auto& identity = field.read(app).semantic_identity();
    if (identity && identity->id == id) return field;
  }
  return std::unexpected(std::string(kResponseFieldGone));
}

std::optional<std::string> perform_control_accessibility_action(ChatPanel& panel, std::string_view id,
                                                                const accessibility::ActionRequest& request,
                                                                glaze::Window* window, glaze::Context<ChatPanel>& cx) {
  if (panel.closing) return std::string(kChatClosing);
  const semantic::PaintedSemantics* painted = nullptr;
  // The loop does not stop at a match, so among several painted entries with one id the last
  // counts.
  if (panel.semantic_scene)
    for (const auto& entry : panel.semantic_scene->entries())
      if (entry.author_key == id && entry.painted) painted = &*entry.painted;
  if (!painted) return std::string(kControlGone);
  if (painted->disabled) return std::string(kControlDisabled);
  const bool bare = !request.text && !request.number && !request.selection;
  if (request.action == semantic::ActionKind::Focus && bare) {
    if (!painted->focus_handle) return std::string(kControlUnsupported);
    if (window) window->focus(*painted->focus_handle);
    return std::nullopt;
  }
  if (request.action != semantic::ActionKind::Click || !bare) return std::string(kControlUnsupported);
  std::optional<std::string> key;
  // A click payload "chat-control:chat.send" gives the key "chat.send"; the prefix alone gives an
  // empty key, which is refused below. The key is a copy, so it does not depend on the scene while
  // the action runs.
  for (const auto& action : painted->actions)
    if (const auto* text = std::get_if<std::string>(&action.payload);
        action.kind == semantic::ActionKind::Click && text && text->starts_with(kControlAction))
      key = text->substr(kControlAction.size());
  if (!key || key->empty()) return std::string(kControlUnsupported);
  auto refused = handle_action(panel, *key, cx, window);
  cx.notify();
  return refused;
}

}  // namespace halvo::ui::chat
