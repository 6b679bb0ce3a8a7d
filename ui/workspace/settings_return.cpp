#include "ui/workspace/settings_return.h"

#include "domain/state/intent.h"
#include "ui/workspace/joins/settings.h"

namespace halvo::workspace {
namespace {

DomainState shown(const ModeReturn& at) {
  DomainState state;
  state.presentation = at.chrome;
  state.mode = at.mode.id();
  return state;
}

// The window's size is the geometry's to choose; the transition it would start is not used.
constexpr double kSizeUnused = 0;

}  // namespace

std::optional<ModeReturn> settings_return_entering(const ModeReturn& from, WorkspaceMode mode,
                                                   std::uint8_t presentation) {
  DomainState state = shown(from);
  (void)state::route_captured_text(state, intent::RequestTransition{kSizeUnused, kSizeUnused, presentation, mode.id()});
  if (!state.settings_return) return std::nullopt;
  auto back = WorkspaceMode::from_id(state.settings_return->mode);
  if (!back) return std::nullopt;
  return ModeReturn{*back, state.settings_return->presentation};
}

std::optional<ModeReturn> leave_settings(std::optional<ModeReturn>& kept) {
  DomainState state = shown(ModeReturn{WorkspaceMode::settings, 0});
  if (kept) state.settings_return = PresentationMode{kept->chrome, kept->mode.id()};
  (void)state::route_captured_text(state, intent::LeaveSettings{kSizeUnused, kSizeUnused});
  kept.reset();
  if (state.mode == WorkspaceMode::settings) return std::nullopt;
  auto back = WorkspaceMode::from_id(state.mode);
  if (!back) return std::nullopt;
  return ModeReturn{*back, state.presentation};
}

}  // namespace halvo::workspace
