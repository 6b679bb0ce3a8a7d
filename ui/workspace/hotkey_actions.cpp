/*
 * Turns a delivered shortcut into a workspace action in two steps: shortcut_argument reads the
 * number out of the payload, then hotkey_action_for pairs it with the kind. Quick-launch actions
 * carry only a slot number, which quick_launch_mode resolves against a bar order. No function here
 * keeps state between calls.
 */
#include "ui/workspace/hotkey_actions.h"

#include "platform/launcher_shortcuts/launcher_shortcuts.h"

namespace halvo::workspace {

std::uint32_t shortcut_argument(const std::array<std::uint8_t, 8>& payload) {
  std::uint32_t argument = 0;
  // Going from byte 4 down to byte 1 leaves byte 1 lowest: bytes 2, 1, 0, 0 give 258. Bytes 5 to 7
  // are ignored.
  for (std::size_t i = 4; i >= 1; --i) argument = (argument << 8) | payload[i];
  return argument;
}

std::optional<HotkeyAction> hotkey_action_for(std::uint8_t kind, std::uint32_t argument) {
  // Empty when the index names no identifier: the action then does nothing.
  const auto identifier = [argument] {
    return launcher_shortcuts::identifier_registry().identifier(argument).value_or(std::string());
  };
  const auto with = [](HotkeyKind k, std::uint32_t number) { return HotkeyAction{k, number}; };
  switch (kind) {
    case 2: return HotkeyAction{HotkeyKind::TogglePalette, {}};
    case 3: return HotkeyAction{HotkeyKind::OpenPluginBuilder, {}};
    case 4: return HotkeyAction{HotkeyKind::OpenMultiTool, {}};
    case 5: return with(HotkeyKind::WindowCommand, argument);
    case 6: return with(HotkeyKind::SystemCommand, argument);
    case 13: {
      // The range check comes before the narrowing cast, which would otherwise turn 258 into mode
      // id 2.
      auto mode = argument <= 0xFF ? WorkspaceMode::from_id(static_cast<std::uint8_t>(argument)) : std::nullopt;
      if (!mode) return std::nullopt;
      return HotkeyAction{HotkeyKind::OpenMode, *mode};
    }
    case 14: return HotkeyAction{HotkeyKind::ViewerSettings, {}};
    case 17: return HotkeyAction{HotkeyKind::CalculatorViewer, {}};
    case 18: return HotkeyAction{HotkeyKind::ColorsViewer, {}};
    case 19: return with(HotkeyKind::QuickLaunch, argument);
    case 20: return with(HotkeyKind::MusicCorner, argument);
    case 21: return HotkeyAction{HotkeyKind::HalvoEye, {}};
    case 22: return HotkeyAction{HotkeyKind::ScreenVision, {}};
    case 23: return HotkeyAction{HotkeyKind::LaunchApp, identifier()};
    case 24: return HotkeyAction{HotkeyKind::LocalPlugin, identifier()};
    case 25: return HotkeyAction{HotkeyKind::InsertDictation, {}};
    default: return std::nullopt;
  }
}

std::optional<WorkspaceMode> quick_launch_mode(const std::vector<WorkspaceMode>& bar_order, bool chat_available,
                                               std::uint32_t slot) {
  std::vector<WorkspaceMode> qualifying;
  // Skipping chat closes the gap: with files, chat, system and chat unavailable, slot 2 is system.
  for (WorkspaceMode mode : bar_order)
    if (mode != WorkspaceMode::chat || chat_available) qualifying.push_back(mode);
  if (qualifying.empty()) return slot == 1 ? std::optional<WorkspaceMode>(WorkspaceMode::files) : std::nullopt;
  // Slot 0 must be refused here, since slot - 1 would wrap around in unsigned arithmetic.
  if (slot == 0 || slot > qualifying.size()) return std::nullopt;
  return qualifying[slot - 1];
}

}  // namespace halvo::workspace
