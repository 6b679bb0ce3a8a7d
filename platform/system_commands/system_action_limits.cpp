/*
 * Maps an action's code to the fixed sentence saying why Linux cannot offer it; codes without a
 * case give none, which means the action is available.
 */
#include "platform/system_commands/system_action_limits.h"

namespace halvo::system_command {

std::optional<std::string_view> linux_system_action_limit(std::uint8_t code) {
  switch (code) {
    case 6: return kNoScreenSaver;
    case 19:
    case 26:
    case 27: return kNoHiding;
    case 20: return kNoAppearanceToggle;
    case 21: return kNoStageManager;
    case 24: return kNoEjectAll;
    case 25: return kHiddenFilesElsewhere;
    case 28: return kNoQuitAll;
    default: return std::nullopt;
  }
}

}  // namespace halvo::system_command
