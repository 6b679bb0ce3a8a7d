/*
 * Maps modes to their key texts and back through two constant tables that share one index, the
 * mode's id. Both tables must follow the order of the enum values, or keys and ids would name
 * different modes.
 */
#include "domain/state/workspace_mode.h"

namespace halvo {
namespace {

// Entry 13 is "settings" because `settings` has the value 13; moving a row changes the key of a
// mode already stored by key.
constexpr std::array<std::string_view, WorkspaceMode::kCount> kModeKeys = {
    "files", "terminal", "web",      "chat",     "music",   "notes", "voice",
    "system", "symbols", "sources", "projects", "plugins", "paper", "settings",
};

constexpr std::array<WorkspaceMode, WorkspaceMode::kCount> kAllModes = {
    WorkspaceMode::files,   WorkspaceMode::terminal, WorkspaceMode::web,     WorkspaceMode::chat,
    WorkspaceMode::music,   WorkspaceMode::notes,    WorkspaceMode::voice,   WorkspaceMode::system,
    WorkspaceMode::symbols, WorkspaceMode::sources,  WorkspaceMode::projects, WorkspaceMode::plugins,
    WorkspaceMode::paper,   WorkspaceMode::settings,
};

}  // namespace

std::string_view WorkspaceMode::key() const { return kModeKeys[value_]; }

std::optional<WorkspaceMode> WorkspaceMode::from_key(std::string_view text) {
  for (WorkspaceMode mode : kAllModes)
    if (mode.key() == text) return mode;
  return std::nullopt;
}

std::optional<WorkspaceMode> WorkspaceMode::from_id(std::uint8_t id) {
  // Rejects 14 to 255 before the id is used as an index, which also turns `kNoModeByte` into no
  // mode.
  if (id >= kCount) return std::nullopt;
  return kAllModes[id];
}

const std::array<WorkspaceMode, WorkspaceMode::kCount>& WorkspaceMode::all() { return kAllModes; }

}  // namespace halvo
