#pragma once
// The check of a saved terminal workspace before it is rebuilt: bounds, references between tabs,
// groups and panes, pane identities and history, group titles. A snapshot that fails any rule
// is not used at all; the saved bytes are kept as they are.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "ui/retained_state/terminal_records.h"

namespace halvo::workspace {

inline constexpr std::size_t kRestoreMaxTabs = 16;
inline constexpr std::size_t kRestoreMaxGroups = 8;
inline constexpr std::size_t kRestoreMaxPanesPerTab = 8;
inline constexpr std::size_t kRestoreMaxHistory = 1000;
inline constexpr std::size_t kRestoreMaxTitleChars = 32;

inline constexpr std::string_view kTerminalBoundsInvalid = "Terminal workspace tab/group bounds are invalid";
inline constexpr std::string_view kTerminalLayoutInvalid = "Terminal workspace layout references invalid panes/groups";
inline constexpr std::string_view kTerminalOrphans = "Terminal workspace contains orphaned state";
inline constexpr std::string_view kTerminalPanesInvalid = "Terminal workspace pane identities/history are invalid";
inline constexpr std::string_view kTerminalGroupsInvalid = "Terminal workspace groups are invalid";

// None when the snapshot may be restored; else the first failed rule's sentence.
std::optional<std::string_view> validate_terminal_snapshot(const retained::WorkspaceSnapshot& snapshot);

// "Terminal workspace restore failed: {error}. Using a temporary new workspace; saved bytes are unchanged."
std::string terminal_restore_notice(std::string_view error);

}  // namespace halvo::workspace
