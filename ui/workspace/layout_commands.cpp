#include "ui/workspace/layout_commands.h"

#include <utility>

namespace halvo::workspace {
namespace {

DomainState holding(ModeLayouts layouts, std::uint8_t presentation, WorkspaceMode mode) {
  DomainState state;
  state.layouts = std::move(layouts);
  state.presentation = presentation;
  state.mode = mode.id();
  // Focus stays in the panel's content: the workspace moves focus itself after a toggle.
  state.focus = kFocusPanelContent;
  return state;
}

}  // namespace

void apply_layout_command(ModeLayouts& layouts, std::uint8_t presentation, WorkspaceMode mode, DomainIntent command) {
  DomainState state = holding(std::move(layouts), presentation, mode);
  // Layout commands produce no effects for the owner to carry out.
  (void)state::route_captured_text(state, std::move(command));
  layouts = std::move(state.layouts);
}

bool current_mode_footer_visible(const DomainState& state) {
  return state.presentation >= 2 && state.mode != WorkspaceMode::settings && !state::current_mode_footer_hidden(state);
}

ChromeShown current_chrome(const ModeLayouts& layouts, std::uint8_t presentation, WorkspaceMode mode) {
  const DomainState state = holding(layouts, presentation, mode);
  const ModeLayoutState stored = state::mode_layout(layouts, mode);
  const bool panel = presentation >= 2;
  return {panel ? !state::current_mode_sidebar_hidden(state) : stored.sidebar == 0,
          panel ? current_mode_footer_visible(state) : stored.footer == 0,
          state::current_mode_size_flag(state) != 0};
}

}  // namespace halvo::workspace
