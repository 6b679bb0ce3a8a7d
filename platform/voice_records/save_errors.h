#pragma once
// The failure values of the memo records, shared by their source files.

#include "platform/voice_records/memo_records.h"

namespace halvo::voice {

std::unexpected<VoiceSaveError> save_fail(std::string message, IoKind kind, SaveStage stage);
// The system's message for an error number, with its category.
std::unexpected<VoiceSaveError> save_os(int error, SaveStage stage);
// A file helper's failure with its category (a check of ours reads as invalid data).
std::unexpected<VoiceSaveError> save_file(const FileError& error, SaveStage stage);

}  // namespace halvo::voice
