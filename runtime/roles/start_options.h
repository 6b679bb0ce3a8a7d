#pragma once
// What role 0 hands to the programs it starts: the interface, the standalone music window.

#include <optional>
#include <string>

#include "domain/state/workspace_mode.h"
#include "runtime/roles/build_provenance.h"

namespace halvo::runtime {

// The start options of the main application, built from its parsed command line.
struct StartOptions {
  std::optional<WorkspaceMode> initial_mode;  // stored as 255 where one byte holds it
  std::optional<std::string> files_root;
  std::optional<std::string> catalogue_session;
  std::optional<std::string> state_directory;
  std::optional<std::string> startup_receipt;
  BuildProvenance provenance;
  bool workspace = false;
  bool wide = false;
};

// What the standalone music window is started with.
struct MusicWindowOptions {
  std::optional<std::string> state_directory;
  std::optional<std::string> startup_receipt;
  BuildProvenance provenance;
  bool wide_layout = false;  // --wide or --workspace
};

}  // namespace halvo::runtime
