#pragma once
// Where Settings returns to, kept by the domain's transition rules: a move into Settings from
// another mode records the mode and presentation it left, and leaving Settings takes that
// return and forgets it. The workspace keeps the return with its Settings events; the rules run
// on a domain state that holds it for the step.

#include <cstdint>
#include <optional>

#include "domain/state/workspace_mode.h"

namespace halvo::workspace {

struct ModeReturn;

// The return a move from `from` to (`mode`, `presentation`) records, or nothing when the move
// does not enter Settings.
std::optional<ModeReturn> settings_return_entering(const ModeReturn& from, WorkspaceMode mode,
                                                   std::uint8_t presentation);
// Leaves Settings: the kept return, now forgotten, or nothing when none was kept.
std::optional<ModeReturn> leave_settings(std::optional<ModeReturn>& kept);

}  // namespace halvo::workspace
