#include "ui/capture/memo_pair_recovery.h"

#include <cerrno>

#include <fmt/format.h>

#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/voice_files.h"
#include "platform/voice_records/wav.h"

namespace halvo::capture {
namespace {

// A folder's entry names in listing order; none for a folder that does not exist (nor for a file
// where it would be: a Save there fails and says so, and no memo pair can be in it).
std::variant<std::vector<std::string>, std::string> listed(const std::filesystem::path& folder) {
  auto names = voice::directory_names(folder);
  if (names) return std::move(*names);
  if (names.error().os_error == ENOENT || names.error().os_error == ENOTDIR) return std::vector<std::string>{};
  return fmt::format("The memo recovery folder {} could not be listed: {}", folder.string(), names.error().message);
}

// Files are looked at, never followed: a failed look is the report.
std::variant<bool, std::string> present(const std::filesystem::path& path) {
  auto seen = voice::look(path);
  if (!seen) return seen.error().message;
  return seen->has_value();
}

// A pair whose draft audio is gone was cleaned up: it is complete, and its note is the user's
// to edit from then on, so nothing about it is reported again.
bool cleaned_up(const std::vector<audio::AudioSegment>& segments) {
  if (segments.empty()) return false;
  for (const auto& segment : segments) {
    auto seen = voice::look(segment.path);
    if (!seen || seen->has_value()) return false;
  }
  return true;
}

// Step 4 of a receipt: the pair's files still hold the captured bytes and the PCM of the
// receipt; then it is accepted and its staging leftovers go.
PairOutcome verify_receipt(const voice::RecordingReceipt& receipt) {
  const auto& j = receipt.journal;
  const voice::MemoDestinations destinations{receipt.notes, receipt.memos};
  const std::string name = voice::memo_name(j);
  const auto audio = receipt.memos / (name + ".wav");
  const auto note = receipt.notes / (name + ".md");
  if (auto same = voice::check_digest(audio, j.audio_sha256); !same) return same.error().message;
  if (auto same = voice::check_digest(note, j.note_sha256); !same) return same.error().message;
  auto wav = audio::read_wav(audio);
  if (!wav) return wav.error().message;
  if (wav->format != j.format || wav->frames != j.frames)
    return std::string("The original saved audio does not match its private complete PCM receipt.");
  if (auto accepted = voice::write_accepted_receipt(destinations, j); !accepted) return accepted.error().message;
  RecoveredMemoPair pair{voice::saved_memo_of(destinations, j), std::nullopt};
  for (const auto& staged : {voice::staged_audio_path(receipt.memos, j.id), voice::staged_note_path(receipt.notes, j.id)})
    if (auto removed = voice::remove_if_present(staged); !removed && !pair.warning) pair.warning = removed.error().message;
  return pair;
}

std::optional<PairOutcome> recover_receipt(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto receipt = voice::read_accepted_receipt(folder, path);
  if (!receipt) return receipt.error().message;
  const auto& j = receipt->journal;
  if (cleaned_up(j.segments)) return std::nullopt;
  // Held to the end of this file, so a capture worker saving this owner's draft cannot race it.
  auto reservation = voice::lock_recording_reservation(folder, j.owner);
  if (!reservation) return reservation.error().message;
  if (path == voice::pending_pointer_path(folder, j.id)) {
    const std::string name = voice::memo_name(j);
    auto audio = present(receipt->memos / (name + ".wav"));
    if (auto* failed = std::get_if<std::string>(&audio)) return *failed;
    auto note = present(receipt->notes / (name + ".md"));
    if (auto* failed = std::get_if<std::string>(&note)) return *failed;
    if (!std::get<bool>(audio) || !std::get<bool>(note)) {
      // Not fully published: its journal (written anew when missing) finishes the publication.
      const voice::MemoDestinations destinations{receipt->notes, receipt->memos};
      const auto journal = voice::pending_journal_path(receipt->notes, j.id);
      auto journaled = present(journal);
      if (auto* failed = std::get_if<std::string>(&journaled)) return *failed;
      if (!std::get<bool>(journaled))
        if (auto written = voice::write_save_journal(destinations, j); !written) return written.error().message;
      auto finished = voice::read_recovery_journal(destinations, journal, &*reservation);
      if (!finished) return finished.error().message;
      auto warning = finished->cleanup_note;
      return RecoveredMemoPair{std::move(*finished), std::move(warning)};
    }
  }
  return verify_receipt(*receipt);
}

}  // namespace

MemoRecoveryOutcomes recover_memo_pairs(const std::filesystem::path& notes, const std::filesystem::path& memos,
                                        const std::filesystem::path& recording_root) {
  MemoRecoveryOutcomes out;
  // The owners' recording folders: one per draft owner, named by its identity.
  std::vector<std::filesystem::path> folders;
  auto owners = listed(recording_root);
  if (auto* failed = std::get_if<std::string>(&owners)) {
    out.pairs.emplace_back(*failed);
    out.cleanups.emplace_back(std::move(*failed));
  } else {
    for (const auto& name : std::get<std::vector<std::string>>(owners))
      if (Uuid::parse(name)) folders.push_back(recording_root / name);
  }
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> contents;
  for (const auto& folder : folders) {
    auto names = listed(folder);
    if (auto* failed = std::get_if<std::string>(&names)) {
      out.pairs.emplace_back(*failed);
      out.cleanups.emplace_back(std::move(*failed));
      continue;
    }
    contents.emplace_back(folder, std::move(std::get<std::vector<std::string>>(names)));
  }

  // 1. Cleanups that finished without their acknowledgement.
  for (const auto& [folder, names] : contents)
    for (const auto& name : names) {
      if (!voice::named_between(name, "halvo-cleaned-voice-", ".json")) continue;
      const auto proof = folder / name;
      auto receipt = voice::read_accepted_receipt(folder, proof);
      if (!receipt) {
        out.cleanups.emplace_back(receipt.error().message);
        continue;
      }
      auto reservation = voice::lock_recording_reservation(folder, receipt->journal.owner);
      if (!reservation) {
        out.cleanups.emplace_back(reservation.error().message);
        continue;
      }
      auto memo = voice::verify_cleanup_completion(folder, proof, *reservation);
      if (!memo) out.cleanups.emplace_back(memo.error().message);
      else out.cleanups.emplace_back(VerifiedCleanup{std::move(*memo), proof});
    }

  // 2. Pending and accepted receipts.
  for (const auto& [folder, names] : contents)
    for (const auto& name : names)
      if (voice::is_voice_receipt_name(name))
        if (auto outcome = recover_receipt(folder, folder / name)) out.pairs.push_back(std::move(*outcome));

  // 3 and 4. Save journals, then accepted markers, beside the notes.
  auto beside = listed(notes);
  if (auto* failed = std::get_if<std::string>(&beside)) {
    out.pairs.emplace_back(std::move(*failed));
    return out;
  }
  const auto& names = std::get<std::vector<std::string>>(beside);
  const voice::MemoDestinations destinations{notes, memos};
  for (const auto& name : names) {
    if (!voice::named_between(name, ".halvo-voice-", ".pending.json")) continue;
    auto finished = voice::read_recovery_journal(destinations, notes / name, nullptr);
    if (!finished) {
      out.pairs.emplace_back(finished.error().message);
      continue;
    }
    auto warning = finished->cleanup_note;
    out.pairs.emplace_back(RecoveredMemoPair{std::move(*finished), std::move(warning)});
  }
  for (const auto& name : names) {
    if (!voice::named_between(name, ".halvo-voice-", ".accepted.json")) continue;
    // The marker stays beside a saved note for good; once its draft audio is cleaned it is done.
    if (auto bytes = voice::read_bounded_record(notes / name, voice::kRecordLimitBytes)) {
      auto marked = json::decode<voice::Journal>(*bytes);
      if (!marked) {
        out.pairs.emplace_back(fmt::format("The accepted voice receipt {} could not be read: {}. Its files were preserved.",
                                           name, marked.error().message));
        continue;
      }
      if (cleaned_up(marked->segments)) continue;
    }
    auto journal = voice::verify_accepted_audio(destinations, notes / name);
    if (!journal) out.pairs.emplace_back(journal.error().message);
    else out.pairs.emplace_back(RecoveredMemoPair{voice::saved_memo_of(destinations, *journal), std::nullopt});
  }
  return out;
}

}  // namespace halvo::capture
