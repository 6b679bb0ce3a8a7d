#pragma once
// AT-SPI role and state numbers, and the mapping of our semantic roles onto them.

#include <cstdint>

namespace halvo::accessibility {

inline constexpr std::uint32_t kRoleFrame = 23;
inline constexpr std::uint32_t kRoleLabel = 29;
inline constexpr std::uint32_t kRolePageTab = 37;
inline constexpr std::uint32_t kRolePanel = 39;
inline constexpr std::uint32_t kRolePasswordText = 40;
inline constexpr std::uint32_t kRolePushButton = 43;
inline constexpr std::uint32_t kRoleTable = 55;
inline constexpr std::uint32_t kRoleUnknown = 67;
inline constexpr std::uint32_t kRoleApplication = 75;
inline constexpr std::uint32_t kRoleEntry = 79;
inline constexpr std::uint32_t kRoleStatic = 116;

inline constexpr int kStateActive = 1;
inline constexpr int kStateChecked = 4;
inline constexpr int kStateCollapsed = 5;
inline constexpr int kStateDefunct = 6;
inline constexpr int kStateEditable = 7;
inline constexpr int kStateEnabled = 8;
inline constexpr int kStateExpandable = 9;
inline constexpr int kStateExpanded = 10;
inline constexpr int kStateFocusable = 11;
inline constexpr int kStateFocused = 12;
inline constexpr int kStateMultiLine = 17;
inline constexpr int kStateSelectable = 22;
inline constexpr int kStateSelected = 23;
inline constexpr int kStateSensitive = 24;
inline constexpr int kStateShowing = 25;
inline constexpr int kStateSingleLine = 26;
inline constexpr int kStateVisible = 30;
inline constexpr int kStateIndeterminate = 32;
inline constexpr int kStateSelectableText = 38;
inline constexpr int kStateCheckable = 41;
inline constexpr int kStateReadOnly = 43;

// The AT-SPI role of a semantic role number (see semantic::Role); unknown numbers map to unknown.
std::uint32_t atspi_role(std::uint8_t semantic_role);
// The role's name as AT-SPI clients print it ("push button").
const char* atspi_role_name(std::uint32_t role);

}  // namespace halvo::accessibility
