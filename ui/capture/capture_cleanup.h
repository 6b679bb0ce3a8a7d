#pragma once
// The background half of a saved memo pair's draft audio cleanup: the draft audio goes only
// while the published pair is still the one its receipts name, and the cleanup ends with a proof
// that it completed, checked against the accepted marker beside the note.

#include <optional>
#include <string>

#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/microphone_service.h"

namespace halvo::capture {

// Cleans up the draft audio `receipt` was saved from, in the recording directory of `service`;
// none on success, else why every file was kept. Runs off the interface thread.
std::optional<std::string> run_cleanup(const audio::SharedMicrophoneService& service,
                                       const voice::SavedVoiceMemo& receipt);

}  // namespace halvo::capture
