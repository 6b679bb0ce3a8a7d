#pragma once
// The chrome of each panel mode: sidebar, footer and size, each a 0/1 byte
// (sidebar and footer: 0 shown, 1 tucked; size: 0 thin, 1 wide).

#include <cstdint>
#include <map>

#include "domain/state/workspace_mode.h"

namespace halvo {

struct ModeLayoutState {
  std::uint8_t sidebar = 0;
  std::uint8_t footer = 0;
  std::uint8_t size = 0;

  friend bool operator==(const ModeLayoutState&, const ModeLayoutState&) = default;
};

// Keyed by mode id; holds only the modes whose layout was changed or stored.
using ModeLayouts = std::map<std::uint8_t, ModeLayoutState>;

namespace state {

// The layout a mode has without an entry: the chat sidebar starts tucked, everything else shown.
ModeLayoutState default_mode_layout(WorkspaceMode mode);
ModeLayoutState mode_layout(const ModeLayouts& layouts, WorkspaceMode mode);
// The entry to change, inserting the default first when there is none.
ModeLayoutState& mode_layout_entry(ModeLayouts& layouts, WorkspaceMode mode);

}  // namespace state
}  // namespace halvo
