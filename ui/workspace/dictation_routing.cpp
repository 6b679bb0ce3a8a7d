#include "ui/workspace/dictation_routing.h"

namespace halvo::workspace {

ui::chat_dictation::ComposerBinding composer_target(WorkspaceMode mode, std::string_view chat_namespace,
                                                    std::string_view selected_conversation, std::string_view selected_tab) {
  ui::chat_dictation::ComposerBinding binding;
  binding.mode = mode;
  if (mode == WorkspaceMode::web)
    binding.destination = selected_tab.empty() ? DraftDestination::browser_entry()
                                               : DraftDestination::browser_tab(std::string(selected_tab));
  if (mode != WorkspaceMode::chat) return binding;
  binding.connection_namespace = std::string(chat_namespace);
  binding.destination = selected_conversation.empty()
                            ? DraftDestination::conversation_entry_namespace(std::string(chat_namespace))
                            : DraftDestination::conversation(std::string(selected_conversation));
  return binding;
}

}  // namespace halvo::workspace
