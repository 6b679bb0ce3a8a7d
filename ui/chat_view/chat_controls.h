#pragma once
// Chat controls, the one kind of push button of the chat view: a short visible text, an
// accessible name and a key handed to the panel's action handler on a click or on Enter or
// Space. And the configuration surface, the panel's box for a conversation's setup with its
// ".config" import and export buttons.
//
//   auto send = control_button(panel, ChatControl{"chat.send", "chat.send", "Send", "↑", 28, false}, cx);

#include <functional>
#include <optional>
#include <string>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat_view {

struct ChatControl {
  std::string id;
  std::string key;
  std::string label;
  std::string text;
  float width = -1.0f;  // > 0: a square-ish control of that many pixels; 0: as wide as its text; < 0: full width
  bool disabled = false;
  // When set, activation calls this instead of the action handler, and the accessible node
  // carries no key: for controls whose effect must come from a gesture on the control itself.
  std::function<std::optional<std::string>(chat::ChatPanel&, glaze::Context<chat::ChatPanel>&)> gesture;
};

// The control is a tab stop whose focus handle lives in the panel's `control_focus`, and, while
// the panel has a semantic capture, an accessible button whose default action carries the key.
glaze::AnyElement control_button(chat::ChatPanel& panel, const ChatControl& control,
                                 glaze::Context<chat::ChatPanel>& cx);
// Shorthand with the key equal to the id.
glaze::AnyElement control(chat::ChatPanel& panel, std::string id, std::string label, float width, std::string text,
                          bool disabled, glaze::Context<chat::ChatPanel>& cx);

// The focus handle of the control `id`, made (a tab stop) on its first draw.
glaze::FocusHandle control_focus(chat::ChatPanel& panel, const std::string& id, glaze::Context<chat::ChatPanel>& cx);
// `element` wrapped as the accessible node `node` under the author id `id` while the panel has a
// semantic capture; `element` itself otherwise.
glaze::AnyElement publish(const chat::ChatPanel& panel, const std::string& id, semantic::PaintedSemantics node,
                          glaze::AnyElement element);
semantic::PaintedSemantics button_node(const std::string& label, const std::string& key, bool disabled,
                                       const glaze::FocusHandle& focus);

glaze::AnyElement render_configuration_surface(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx);

}  // namespace halvo::ui::chat_view
