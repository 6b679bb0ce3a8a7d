/*
 * Holds the capture's user-visible wording as constants, so that the code reporting an outcome
 * picks a sentence by name instead of spelling it out. Each constant views a string literal, which
 * lives as long as the program, and being inline it can be included from several source files. A
 * sentence containing {} is a template to be filled with fmt before it is shown; the others can be
 * copied as they stand, as run_save and save_plugin_note do. Some report success, so a sentence
 * from here is not in itself a sign of failure.
 */
#pragma once
// The sentences the capture shows: refusals, what a failure kept, and the quit reasons.

#include <string_view>

namespace halvo::capture {

inline constexpr std::string_view kNoRecoveryOwner = "The capture draft has no recovery owner.";
inline constexpr std::string_view kInvalidRecoveryOwner = "The capture recovery owner is invalid: {}";
// The reasons parse_capture_date gives start in lower case and have no full stop, so they read on
// after the colon, as in "The capture recovery date is invalid: the date or time is out of range".
inline constexpr std::string_view kInvalidCaptureDate = "The capture recovery date is invalid: {}";
inline constexpr std::string_view kRecordingRecoveryUnavailable = "Recording recovery is unavailable. Your draft is retained.";
inline constexpr std::string_view kOwnerUnresolved =
    "The retained recording owner is unresolved. Its files and both drafts remain available.";
inline constexpr std::string_view kStartIdentityExhausted = "Recording start identity is exhausted.";
inline constexpr std::string_view kRecoveryNotSaved = "Recording recovery could not be saved: {}";
inline constexpr std::string_view kStartCancelled = "Recording start was cancelled because the capture changed.";

inline constexpr std::string_view kSettling = "Capture is settling for application shutdown.";
inline constexpr std::string_view kWaitForRecovery = "Wait for recording draft recovery to finish.";
inline constexpr std::string_view kRecoveryAttention =
    "Recording recovery requires attention. Its existing files were preserved.";
inline constexpr std::string_view kWaitForSave = "Wait for capture Save to finish.";
// Unlike kWaitForSave, this speaks of a pair that is already accepted, so the wording has to steer
// the user to cleanup and away from a second Save.
inline constexpr std::string_view kAcceptedCleanupPending =
    "The accepted voice memo still needs draft audio cleanup. Retry cleanup instead of saving the pair again.";

inline constexpr std::string_view kWaitBeforeOwnerChange =
    "Wait for capture recovery, Save, and cleanup before changing its owner.";
inline constexpr std::string_view kSaveBeforeOwnerChange = "Save the current recording before changing its draft owner.";
inline constexpr std::string_view kForeignAcceptedCleanup =
    "An accepted memo receipt still needs cleanup under its original draft owner.";

inline constexpr std::string_view kWaitForSettings = "Wait for your document settings to finish loading before saving.";
inline constexpr std::string_view kSaveOfAnotherDraft = "The capture Save request belongs to another draft.";
inline constexpr std::string_view kCaptureRecoveryUnavailable =
    "Capture recovery is unavailable. Its existing files and draft were retained.";
// kMemoRecoveryFilesDisabled and kPluginNoteFilesDisabled also report disabled file access, but
// each tells the user something different: here that the draft is kept, there that voice recovery
// files are kept or where to turn access on.
inline constexpr std::string_view kDocumentFilesDisabled = "Document files are disabled. Your draft is retained.";
inline constexpr std::string_view kNothingToSave = "Write something or record audio before saving your note.";
// save_plugin_note returns this before writing when the notes folder is empty or does not start
// with "/", so "notes/inbox" is refused. It tests only the notes folder, although the sentence
// names both.
inline constexpr std::string_view kRelativeDestinations = "Choose absolute note and memo destinations before saving.";
inline constexpr std::string_view kSavingDictationRecovery =
    "Saving complete dictation recovery before the memo can be published.";
inline constexpr std::string_view kDictationOfAnotherDraft = "This draft does not own the live dictation session.";
inline constexpr std::string_view kLatestWordsNotInSave =
    "The latest dictated words have not entered this Save submission. Apply them before saving; the complete draft and "
    "recording were retained.";
// run_save returns this after the microphone has stopped but before it publishes anything. It
// applies when the kept dictation belongs to this owner and draft revision and starts from the
// frozen text, yet rebuilds to something else: frozen "Buy milk" against a rebuilt "Buy milk and
// eggs" is refused, because the extra words would be missing from the note.
inline constexpr std::string_view kStopBarrierWords =
    "The stop barrier retained dictated words that are absent from the frozen Save draft. Apply the complete dictation "
    "before publishing; its note and audio were retained.";
// The last resort of run_save, reached when this owner has no recorded segments and the text is
// empty or only whitespace. A failure in the recording status takes precedence, and its own
// message is returned instead.
inline constexpr std::string_view kNoAudioRecorded = "No microphone audio was recorded. The transcript is retained.";
inline constexpr std::string_view kSaveStopped = "Capture Save stopped unexpectedly. Its text and recording drafts were retained.";

inline constexpr std::string_view kAcknowledgementUnstored =
    "The memo was saved, but its private acknowledgement could not be stored. Recording recovery files remain available.";
inline constexpr std::string_view kAcknowledgementRefused = "The accepted capture acknowledgement is unsaved: {}";
// Differs from kAcknowledgementRefused in promising that the recovery files remain, so it fits
// only where that holds. The template supplies the full stop after the reason; a reason ending in
// one would show two.
inline constexpr std::string_view kAcknowledgementFailed =
    "The capture acknowledgement is unsaved: {}. Recording recovery files remain available.";
inline constexpr std::string_view kAcknowledgementNotDurable =
    "The capture acknowledgement has not reached durable storage. Recording recovery files remain available.";
inline constexpr std::string_view kNoAcceptedReceipt = "No accepted capture receipt is available.";
inline constexpr std::string_view kStaleReceipt = "The capture receipt is stale. Its recording draft was retained.";
inline constexpr std::string_view kReceiptMismatch = "The saved audio receipt does not match the current recording draft.";
inline constexpr std::string_view kCleanupOfAnotherOwner = "The accepted memo belongs to another draft owner.";
inline constexpr std::string_view kRecordingStillActive = "The recording is still active. Its source audio was retained.";
inline constexpr std::string_view kAcceptedSetMismatch =
    "The accepted recording set does not match the current draft. Its files were preserved.";
// States that the pair is saved before giving the reason, so the user does not take a cleanup
// failure for a lost memo.
inline constexpr std::string_view kCleanupFailed = "The memo pair was saved, but draft audio cleanup failed: {}";
inline constexpr std::string_view kCleanupLeaseOfAnother = "The cleanup lease belongs to another capture reservation.";
inline constexpr std::string_view kProofOfAnotherMemo = "The completed cleanup proof belongs to another accepted memo.";
inline constexpr std::string_view kRecordingFilesOwned =
    "Another capture still owns the recording files. Its accepted cleanup must finish first.";
inline constexpr std::string_view kWaitBeforeCleanup = "Wait for the recording and capture workers to settle before cleanup.";
inline constexpr std::string_view kNoMatchingReceipt =
    "No accepted memo receipt matches this draft owner. Its recording files were preserved.";

inline constexpr std::string_view kWaitBeforeMemoRecovery = "Wait for capture Save before recovering pending memo pairs.";
inline constexpr std::string_view kMemoRecoveryFilesDisabled =
    "Document files are disabled. Voice recovery files were preserved.";
inline constexpr std::string_view kMemoRecoveryExhausted = "Memo recovery identity is exhausted.";
// Adjacent literals are joined with nothing between them, so the space before the closing quote of
// a continued piece has to stay or two words run together.
inline constexpr std::string_view kMemoPairAlreadySaved =
    "A memo pair was already saved. Reconcile its submitted draft receipt and retry draft audio cleanup before starting "
    "or saving another recording.";
// A success message whose placeholder takes a count, not a reason: 3 gives "Recovered 3 complete
// voice memo pairs."
inline constexpr std::string_view kRecoveredMemoPairs = "Recovered {} complete voice memo pairs.";

// The first check in save_plugin_note, made before a destination is worked out, so nothing has
// been written when this is shown.
inline constexpr std::string_view kPluginNoteFilesDisabled =
    "Workspace filesystem access is disabled. Enable it in Settings > Sources before running a note plugin.";
// From here the note has already been written, and save_plugin_note does not remove it when the
// check fails. The read-back error fills the placeholder through fmt::runtime, since the template
// is passed as a runtime value.
inline constexpr std::string_view kPluginNoteUnverified = "The note was written, but could not be verified: {}";
// Returned when the bytes read back differ at all from the text given; one added newline is
// enough. It asks the user to look at the destination first because a file is already there.
inline constexpr std::string_view kPluginNoteChanged =
    "The saved note changed before verification. Review the destination before retrying.";
// Tested last and about the path, not the contents: the bytes on disk have matched by then, but a
// path that is not valid UTF-8 cannot be returned as a success.
inline constexpr std::string_view kPluginNotePathNotText = "The saved note path is not valid text.";

inline constexpr std::string_view kRecoveredAudioOfAnotherOwner =
    "The recovered audio belongs to a different or missing capture owner. Its recording manifests and current text were "
    "preserved.";

inline constexpr std::string_view kUnresolvedRestoredDictation =
    "Apply or resolve the restored dictation draft before saving or recording. Its full typed baseline, dictated words "
    "and audio were retained.";
inline constexpr std::string_view kDictationNotRetained = "Dictation recovery could not retain the current editor: {}";
inline constexpr std::string_view kJournalOwnerUnresolved =
    "The dictation journal has no matching private draft owner. The journal, recording and both current drafts were "
    "retained.";
// Reports a completed recovery, as kDictationSavedPrivately does, among neighbours that mostly
// describe refusals or failures.
inline constexpr std::string_view kRecoveredDictationDraft =
    "Recovered the complete dictation draft from its recording checkpoint.";
inline constexpr std::string_view kDictationPrivateStorageUnavailable =
    "Private storage is unavailable. The complete dictation journal and typed draft remain available.";
// The reason goes at the end, after the colon, and the template adds no full stop, so the sentence
// ends as the reason does.
inline constexpr std::string_view kDictationNotSavedPrivately = "Dictation recovery could not be saved privately: {}";
inline constexpr std::string_view kDictationAdoptionChanged =
    "The dictation adoption changed before its durable receipt. Its journal and current editor were retained.";
inline constexpr std::string_view kDictationRecordInvalid =
    "The durable dictation record has an invalid owner or token. Its full text was retained.";
inline constexpr std::string_view kNoPendingDictationRecovery = "There is no matching pending dictation recovery.";
inline constexpr std::string_view kDictationAcknowledgementStale =
    "The dictation acknowledgment is stale or conflicts with the restored draft. Its complete bytes were retained.";
inline constexpr std::string_view kDictationSavedPrivately =
    "Recovered dictation and the current typed draft are saved privately.";

}  // namespace halvo::capture
