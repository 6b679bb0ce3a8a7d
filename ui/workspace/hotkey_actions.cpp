#include "ui/workspace/hotkey_actions.h"

namespace halvo::workspace {

std::optional<HotkeyAction> hotkey_action_for(std::uint8_t kind, std::uint8_t argument) {
  const auto with = [](HotkeyKind k, std::uint32_t number) { return HotkeyAction{k, number}; };
  switch (kind) {
    case 2: return HotkeyAction{HotkeyKind::TogglePalette, {}};
    case 3: return HotkeyAction{HotkeyKind::OpenPluginBuilder, {}};
    case 4: return HotkeyAction{HotkeyKind::OpenMultiTool, {}};
    case 5: return with(HotkeyKind::WindowCommand, argument);
    case 6: return with(HotkeyKind::SystemCommand, argument);
    case 13: {
      auto mode = WorkspaceMode::from_id(argument);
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
    // The identifier registry's index does not fit the message's argument byte, so an
    // application or plugin shortcut arrives without its identifier.
    case 23: return HotkeyAction{HotkeyKind::LaunchApp, std::string()};
    case 24: return HotkeyAction{HotkeyKind::LocalPlugin, std::string()};
    case 25: return HotkeyAction{HotkeyKind::InsertDictation, {}};
    default: return std::nullopt;
  }
}

std::optional<WorkspaceMode> quick_launch_mode(const std::vector<WorkspaceMode>& bar_order, bool chat_available,
                                               std::uint32_t slot) {
  std::vector<WorkspaceMode> qualifying;
  for (WorkspaceMode mode : bar_order)
    if (mode != WorkspaceMode::chat || chat_available) qualifying.push_back(mode);
  if (qualifying.empty()) return slot == 1 ? std::optional<WorkspaceMode>(WorkspaceMode::files) : std::nullopt;
  if (slot == 0 || slot > qualifying.size()) return std::nullopt;
  return qualifying[slot - 1];
}

}  // namespace halvo::workspace
