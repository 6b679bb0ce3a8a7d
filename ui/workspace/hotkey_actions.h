#pragma once
// The actions global hotkeys and the workspace's own bindings hand the workspace, and how a
// shortcut the global-shortcut service delivered (its action kind and argument byte) becomes one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/state/workspace_mode.h"

namespace halvo::workspace {

enum class HotkeyKind : std::uint8_t {
  Activate,
  Summon,
  TogglePalette,
  OpenPluginBuilder,
  OpenMultiTool,
  WindowCommand,
  SystemCommand,
  Dismiss,
  Dictate,
  DictationPane,
  SettingsExpanded,
  PluginSettings,
  DockTerminal,
  OpenMode,
  ViewerSettings,
  AppSettings,
  ChatWorkspace,
  CalculatorViewer,
  ColorsViewer,
  QuickLaunch,
  MusicCorner,
  HalvoEye,
  ScreenVision,
  LaunchApp,
  LocalPlugin,
  InsertDictation,
};

struct HotkeyAction {
  HotkeyKind kind = HotkeyKind::Activate;
  // OpenMode: the mode; WindowCommand, SystemCommand, QuickLaunch, MusicCorner: the number;
  // LaunchApp, LocalPlugin: the identifier (empty when it did not resolve).
  std::variant<std::monostate, WorkspaceMode, std::uint32_t, std::string> payload;
};

// The shortcut kinds of the launcher table (their tags), the dictation shortcut (25) and the
// Halvo Eye shortcut (21) as hotkey actions. The matcher's own right-hand modifier gestures
// (kinds 1, 7, 9, 10, 11, 12, 15 and 16) have no hotkey action: none.
// A delivered shortcut's argument: the four bytes after its kind byte, lowest first.
std::uint32_t shortcut_argument(const std::array<std::uint8_t, 8>& payload);

// An application or plugin shortcut's argument is its index in the identifier registry.
std::optional<HotkeyAction> hotkey_action_for(std::uint8_t kind, std::uint32_t argument);

// The mode at a quick-launch slot (from 1) of the bar order, chat counted only when available;
// none past the end; slot 1 is files when no mode of the order qualifies.
std::optional<WorkspaceMode> quick_launch_mode(const std::vector<WorkspaceMode>& bar_order, bool chat_available,
                                               std::uint32_t slot);

}  // namespace halvo::workspace
