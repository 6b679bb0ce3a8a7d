#pragma once
// The pane's microphone in the product: the voice services' session of one recording directory,
// always under the pane's owner.

#include <filesystem>
#include <memory>

#include "ui/transient_dictation/transient_dictation.h"

namespace halvo::transient_dictation {

// The owner identity: the 16 bytes of the owner tag.
Uuid pane_owner();
std::shared_ptr<PaneMicrophone> voice_pane_microphone(std::filesystem::path recordings);

}  // namespace halvo::transient_dictation
