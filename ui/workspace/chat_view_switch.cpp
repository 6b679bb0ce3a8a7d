/*
 * Decides whether a requested Chat presentation must give way to an open view.
 */
#include "ui/workspace/chat_view_switch.h"

#include "ui/chat/chat_panel.h"

namespace halvo::workspace {

namespace {
constexpr std::uint8_t kChatWorkspacePresentation = 2;
constexpr std::uint8_t kChatExpandedPresentation = 3;
}  // namespace

bool chat_has_open_view(const ui::chat::ChatPanel& panel) {
  return panel.selected_group.has_value() || panel.repl_open || panel.configuration_open || panel.group_form_open;
}

std::uint8_t chat_presentation(std::uint8_t requested, bool open_view) {
  // With a view open, 3 becomes 2, while 0, 1 and 2 pass unchanged; without one, 3 stays 3.
  if (open_view && requested == kChatExpandedPresentation) return kChatWorkspacePresentation;
  return requested;
}

}  // namespace halvo::workspace
