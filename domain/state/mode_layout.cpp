#include "domain/state/mode_layout.h"

namespace halvo::state {

ModeLayoutState default_mode_layout(WorkspaceMode mode) {
  ModeLayoutState layout;
  layout.sidebar = mode == WorkspaceMode::chat ? 1 : 0;
  return layout;
}

ModeLayoutState mode_layout(const ModeLayouts& layouts, WorkspaceMode mode) {
  auto found = layouts.find(mode.id());
  return found == layouts.end() ? default_mode_layout(mode) : found->second;
}

ModeLayoutState& mode_layout_entry(ModeLayouts& layouts, WorkspaceMode mode) {
  auto [entry, inserted] = layouts.try_emplace(mode.id(), default_mode_layout(mode));
  return entry->second;
}

}  // namespace halvo::state
