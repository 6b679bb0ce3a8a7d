#pragma once
// The Settings panel joined to the workspace: its events become the workspace's Settings
// events, and the preferences it applies set the appearance, the corner shape and the bar
// order the workspace reports.

#include <optional>
#include <string>
#include <vector>

#include "platform/records/preferences_record.h"
#include "ui/settings/settings_event.h"
#include "ui/workspace/settings_events.h"

namespace halvo::workspace {

// The workspace event a panel event stands for; none for the kinds this build leaves alone.
std::optional<SettingsEvent> workspace_settings_event(const ui::settings::SettingsPanelEvent& event);

// The workspace mode a favourites bar code stands for (files 0, web 1, chat 2, terminal 3,
// music 4, notes 7); none for the other codes.
std::optional<WorkspaceMode> bar_mode(std::uint32_t bar);
// The modes of a bar order, in order, without the codes that have none.
std::vector<WorkspaceMode> bar_modes(const std::vector<std::int32_t>& order);
// The workspace's cycle order of its main modes: the bars the preferences show, in their order
// (the default order while none are loaded).
std::vector<WorkspaceMode> mode_cycle_order(const std::optional<records::Preferences>& preferences);
// The modes the bar shows, in cycle order: Chat only while it is allowed; the files mode alone
// when nothing else is left.
std::vector<WorkspaceMode> bar_cycle_modes(const std::vector<WorkspaceMode>& cycle_order, bool chat_allowed);
// The mode after `current` in a non-empty cycle, wrapping; the first when `current` is not in it.
WorkspaceMode next_bar_mode(const std::vector<WorkspaceMode>& cycle, WorkspaceMode current);
// The mode keys the state receipt lists as the bar cycle.
std::vector<std::string> bar_cycle(const std::optional<records::Preferences>& preferences, bool chat_allowed);

// The receipt's `settings` member: the preferences in force in their stored encoding.
std::optional<std::string> settings_receipt_member(const std::optional<records::Preferences>& preferences);

}  // namespace halvo::workspace
