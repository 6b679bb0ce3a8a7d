#pragma once
// Memo pairs left behind by an interrupted Save: pending and accepted receipts in the recording
// folders, save journals and accepted markers beside the notes, cleanup proofs. One scan finishes
// or verifies each pair it finds and reports what it could not; it never deletes a note, an audio
// file or a draft (only the staging leftovers of a pair it has just verified).
//
//   auto outcomes = recover_memo_pairs(notes_folder, memos_folder, capture_root);  // background

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/voice_records/memo_records.h"

namespace halvo::capture {

// A pair found whole: published, verified and accepted. `warning` says what was left over.
struct RecoveredMemoPair {
  voice::SavedVoiceMemo memo;
  std::optional<std::string> warning;
};
// A cleanup that finished but was never acknowledged, with its proof.
struct VerifiedCleanup {
  voice::SavedVoiceMemo memo;
  std::filesystem::path proof;
};
// A report is the sentence of what could not be recovered.
using PairOutcome = std::variant<std::string, RecoveredMemoPair>;
using CleanupOutcome = std::variant<std::string, VerifiedCleanup>;

struct MemoRecoveryOutcomes {
  // Receipts first, then the journals and the accepted markers beside the notes.
  std::vector<PairOutcome> pairs;
  std::vector<CleanupOutcome> cleanups;
};

// The recordings of each draft owner live in a folder of their own under `recording_root`;
// each such folder holds that owner's receipts and cleanup proofs. A folder that does not exist
// yields nothing; any other failure to list one is one report.
MemoRecoveryOutcomes recover_memo_pairs(const std::filesystem::path& notes, const std::filesystem::path& memos,
                                        const std::filesystem::path& recording_root);

}  // namespace halvo::capture
