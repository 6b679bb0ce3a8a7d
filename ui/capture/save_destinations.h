#pragma once
// Where a capture Save writes: the note folder and the "Memos" folder beside it, both taken from
// the workspace settings (`documents_directory` with "workspace" standing for the home folder,
// `notes_directory` joined to it unless it is absolute).

#include <string>
#include <string_view>

#include "platform/settings/settings.h"

namespace halvo::capture {

struct SaveDestinations {
  std::string notes;
  std::string memos;
  friend bool operator==(const SaveDestinations&, const SaveDestinations&) = default;
};

SaveDestinations save_destinations(const settings::WorkspaceYamlSettings& settings, std::string_view home);
// Both begin with "/".
bool destinations_absolute(const SaveDestinations& destinations);

}  // namespace halvo::capture
