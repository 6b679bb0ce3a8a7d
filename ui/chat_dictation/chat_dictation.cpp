#include "ui/chat_dictation/chat_dictation.h"

#include <cmath>
#include <limits>

#include "platform/voice_records/voice_entries.h"
#include "ui/chat_dictation/composer_binding.h"

namespace halvo::ui::chat_dictation {
namespace {

void bump(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

template <typename T>
bool ready(std::optional<std::future<T>>& task, std::chrono::milliseconds wait) {
  return task && task->wait_for(wait) == std::future_status::ready;
}

}  // namespace

SavedAudio saved_audio(const MicrophoneStatus& status) { return SavedAudio{status.segments, status.segment_identities}; }

bool saved_dictation_matches(const SavedAudio& placed_from, const MicrophoneStatus& now) {
  return placed_from == saved_audio(now);
}

bool ChatDictation::is_active() const {
  if (starting_) return true;
  return owner_ && (start_requested_ || status_.active);
}

std::optional<std::string> ChatDictation::toggle(const std::string& owner_text) {
  if (closing_) return std::string(kDictationClosing);
  if (is_active()) {
    request_stop();
    return std::nullopt;
  }
  if (cleanup_pending_) return std::string(kCleanupRunning);
  if (owner_ && *owner_ == owner_text) {
    if (recovered_ || status_.segments > 0) return std::string(kRetainedUnsaved);
    start_requested_ = true;
    error_.reset();
    return std::nullopt;
  }
  const std::string token = dictation_owner_token(owner_text);
  auto microphone = microphones_(token);
  bump(generation_);
  starting_ = true;
  error_.reset();
  start_task_ = std::async(std::launch::async, [generation = generation_, owner_text, microphone] {
    StartResult result;
    result.generation = generation;
    result.owner_text = owner_text;
    result.microphone = microphone;
    result.recovery = microphone->recover();
    result.status = microphone->status();
    return result;
  });
  return std::nullopt;
}

void ChatDictation::request_stop() {
  bump(generation_);
  starting_ = false;
  if (!owner_ || !microphone_) return;
  start_requested_ = false;
  if (auto refused = microphone_->request_stop()) error_ = std::move(*refused);
  status_ = microphone_->status();
}

void ChatDictation::refresh_status() {
  if (microphone_) status_ = microphone_->status();
}

bool ChatDictation::settled() const {
  return !starting_ && !cleanup_pending_ && !start_requested_ &&
         (!applied_ || applied_->speech_revision >= status_.speech_revision);
}

bool ChatDictation::poll_status() {
  if (!microphone_) return false;
  MicrophoneStatus next = microphone_->status();
  const bool changed = next.state != status_.state || next.speech_revision != status_.speech_revision ||
                       next.notice != status_.notice || next.recording != status_.recording ||
                       std::fabs(next.level - status_.level) > kVisibleLevelChange;
  // A message that changes is shown at once, even when nothing else moved.
  const auto before = error_;
  if (next.failure) error_ = next.failure;
  else if (next.notice) error_ = next.notice;
  const bool message_changed = error_ != before;
  const bool unplaced = applied_ && next.speech_revision > applied_->speech_revision;
  status_ = std::move(next);
  if (unplaced || message_changed) return true;
  if (status_.segments == 0) return changed;
  return changed || !settled();
}

bool ChatDictation::poll_task(std::chrono::milliseconds wait) {
  if (ready(start_task_, wait)) {
    StartResult result = start_task_->get();
    start_task_.reset();
    if (result.generation != generation_ || closing_) return true;
    starting_ = false;
    const std::string token = dictation_owner_token(result.owner_text);
    if (!result.recovery) {
      error_ = result.recovery.error();
    } else if (result.recovery->owner_token && *result.recovery->owner_token != token) {
      error_ = std::string(kForeignRecovery);
    } else {
      owner_ = result.owner_text;
      microphone_ = result.microphone;
      status_ = result.status;
      applied_.reset();
      baseline_.reset();
      baseline_taken_ = false;
      recovered_ = result.recovery->draft;
      start_requested_ = !recovered_;
      if (!recovered_ && result.recovery->segments > 0) {
        start_requested_ = false;
        error_ = std::string(kNoRecoverableTranscript);
      }
    }
    return true;
  }
  if (ready(cleanup_task_, wait)) {
    auto failure = cleanup_task_->get();
    cleanup_task_.reset();
    cleanup_pending_ = false;
    if (failure) {
      error_ = std::move(*failure);
    } else {
      owner_.reset();
      microphone_.reset();
      status_ = {};
      recovered_.reset();
      baseline_.reset();
      baseline_taken_ = false;
      applied_.reset();
    }
    return true;
  }
  return false;
}

bool ChatDictation::sync(const std::string& owner_text, const std::optional<BoundDraft>& draft, const PlaceText& place) {
  if (!draft || draft->composing || closing_ || !owner_ || *owner_ != owner_text || !microphone_) return false;
  const auto message = error_;
  const bool was_active = status_.active;
  bool placed = false;
  std::uint64_t revision = draft->revision;
  std::string text = draft->text;
  if (recovered_ && !baseline_taken_) {
    if (auto conflict = microphone_->check_recovery(draft->revision, draft->text)) {
      error_ = std::move(*conflict);
      return error_ != message;
    }
    baseline_ = std::make_pair(draft->revision, draft->text);
    baseline_taken_ = true;
    // The recovered text is the whole draft, its typed part included (checked just now against
    // this very draft): it takes the draft's place as it is.
    text = *recovered_;
    revision = place(text);
    placed = true;
  }
  if (start_requested_) {
    start_requested_ = false;
    if (auto refused = microphone_->start()) error_ = std::move(*refused);
    // Words spoken from here go after the draft as it is now.
    baseline_ = std::make_pair(revision, text);
    applied_ = Applied{0, revision, text, {}, speech::DictationComposer(text)};
  }
  status_ = microphone_->status();
  if (applied_ && status_.speech_revision > applied_->speech_revision) {
    // Composed onto the draft as it stands: text routed or typed in since the last placement
    // stays, and only whole words past those already delivered follow it.
    std::string merged = speech::merge_live_transcript(applied_->composer, text, status_.transcript);
    applied_->speech_revision = status_.speech_revision;
    applied_->draft_revision = place(merged);
    applied_->text = std::move(merged);
    revision = applied_->draft_revision;
    text = applied_->text;
    placed = true;
  }
  // Every word spoken so far is in the draft: the audio saved until now is what it came from.
  if (applied_ && applied_->speech_revision >= status_.speech_revision) applied_->audio = saved_audio(status_);
  if (applied_ || baseline_taken_)
    if (auto failed = write_recovery(status_.speech_revision, revision, text)) error_ = std::move(*failed);
  return placed || error_ != message || status_.active != was_active;
}

std::optional<std::string> ChatDictation::write_recovery(std::uint64_t speech_revision, std::uint64_t draft_revision,
                                                         const std::string& text) {
  return microphone_->write_recovery(speech_revision, draft_revision, text, applied_ ? &applied_->composer : nullptr);
}

bool ChatDictation::take_routed_placement(const std::string& owner_text, std::uint64_t draft_revision,
                                          const std::string& text) {
  // A start under way resets what is placed; a recovery not yet checked must be checked against
  // the draft as the user left it; a cleanup under way is removing the recovery copy.
  if (!owner_ || *owner_ != owner_text || !microphone_ || starting_ || cleanup_pending_) return false;
  if (!applied_ && !baseline_taken_) return false;
  baseline_ = std::make_pair(draft_revision, text);
  std::uint64_t speech_revision = status_.speech_revision;
  if (applied_) {
    // The composer sees the routed text as a change outside the dictation when it next composes.
    applied_->draft_revision = draft_revision;
    applied_->text = text;
    speech_revision = applied_->speech_revision;
  }
  if (auto failed = write_recovery(speech_revision, draft_revision, text)) error_ = std::move(*failed);
  return true;
}

bool ChatDictation::ready_to_save(const std::string& owner_text) const {
  return !starting_ && !cleanup_pending_ && owner_ && *owner_ == owner_text && !status_.active &&
         !start_requested_ && status_.segments > 0 &&
         (baseline_taken_ || (applied_ && saved_dictation_matches(applied_->audio, status_)));
}

bool ChatDictation::begin_cleanup(const std::string& owner_text, std::uint64_t saved_revision,
                                  const std::string& saved_text) {
  if (!ready_to_save(owner_text)) return false;
  // The saved draft holds the dictated text, or a later edit of it (typed over, cleared or
  // submitted after the stop): either way nothing of the recording is left to recover.
  const bool matches = applied_ ? (applied_->draft_revision == saved_revision && applied_->text == saved_text) ||
                                      applied_->draft_revision < saved_revision
                                : baseline_ && baseline_taken_;
  if (!matches) return false;
  cleanup_pending_ = true;
  cleanup_generation_ = generation_;
  cleanup_task_ = std::async(std::launch::async, [microphone = microphone_] { return microphone->cleanup(); });
  return true;
}

}  // namespace halvo::ui::chat_dictation
