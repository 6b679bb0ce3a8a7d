#pragma once
// The current mode's layout commands (sidebar, footer, size) and the chrome they leave shown.
// The domain reducer holds their rules: nothing outside a panel presentation or under the layout
// lock, and no footer toggle in Settings. The workspace keeps the layouts in its retained state,
// so each command runs the reducer on a domain state that holds them for the step.

#include <cstdint>

#include "domain/state/intent.h"

namespace halvo::workspace {

// Applies one of the layout intents (ToggleSidebar, ToggleFooter, ToggleLayoutSize,
// SetLayoutSize) to the current mode's entry in `layouts`.
void apply_layout_command(ModeLayouts& layouts, std::uint8_t presentation, WorkspaceMode mode, DomainIntent command);

// The bottom band (footer, capture ribbon) is drawn: a work presentation of a mode other than
// settings whose footer is not tucked.
bool current_mode_footer_visible(const DomainState& state);

struct ChromeShown {
  bool sidebar = true;
  bool footer = true;
  bool tall = false;
};

// What the current mode shows. In the panel presentations the domain's answer holds; the compact
// ones draw no chrome, and their readers (the compact Search footer) take the stored flag as it is.
ChromeShown current_chrome(const ModeLayouts& layouts, std::uint8_t presentation, WorkspaceMode mode);

}  // namespace halvo::workspace
