/*
 * Runs the pane as a chain of background jobs whose results are applied by tick on the caller's
 * thread. Each job works on copied values and returns a continuation, which updates the pane and
 * may start the next job. A Commit stops the microphone, cleans the text, writes the attempt
 * marker and emits Insert; the owner then calls deliver_pending, and on_insertion_outcome settles
 * the result. While busy_ is set, a submitted action waits in queued_action_, where a later one
 * replaces it. attempted_ and recovery_failed_ both block a Commit until the text is cleared or a
 * new recording starts.
 */
#include "ui/transient_dictation/transient_dictation.h"

#include <fmt/format.h>

#include <thread>

#include "ui/transient_dictation/attempt_marker.h"

namespace halvo::transient_dictation {
namespace {

// Strips spaces, tabs, carriage returns and newlines at both ends; text made of nothing else
// becomes empty, which callers treat as no words.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string chat_question(std::string_view transcript, const ScreenAttachment& attachment) {
  std::string question = trimmed(transcript);
  // A blank transcript still yields a question built from the label: "Editor" gives "What is on my
  // screen in Editor?".
  if (question.empty()) question = fmt::format("What is on my screen in {}?", attachment.label);
  return question;
}

// Both requests go out before the members are destroyed. A future from std::async blocks in its
// destructor until its task ends, so a running job should already have been told to wind down.
TransientDictation::~TransientDictation() {
  // A moved-from pane holds neither.
  if (insertion_) insertion_->cancel();
  if (context_.microphone) context_.microphone->request_stop();
}

TransientDictation::TransientDictation(PaneContext context, bool reduce_motion)
    : context_(std::move(context)), reduce_motion_(reduce_motion) {}

// The work runs on another thread and must not touch the pane, which may be moved meanwhile;
// capture copies and leave pane changes to the continuation. Start a job when none is pending,
// since replacing an unfinished std::async future blocks. The continuation has to clear busy_.
void TransientDictation::run_job(std::function<Continuation()> work) {
  busy_ = true;
  job_ = std::async(std::launch::async, std::move(work));
}

bool TransientDictation::tick(std::chrono::milliseconds wait) {
  bool changed = false;
  if (job_ && job_->wait_for(wait) == std::future_status::ready) {
    Continuation then = job_->get();
    // The finished job is cleared before its continuation runs, because that continuation may
    // store a new job in job_, which a later reset would throw away.
    job_.reset();
    then(*this);
    changed = true;
  }
  if (polling_) {
    // Polling switches itself off once the pane closes, a job runs or the recording ends.
    // start_recording turns it on again.
    if (!open_ || busy_ || !status_.active()) {
      polling_ = false;
      return changed;
    }
    const PaneStatus before = status_;
    const std::optional<std::string> shown = message_;
    refresh_status();
    changed = changed || before.revision != status_.revision || before.state != status_.state ||
              before.level != status_.level || shown != message_;
  }
  return changed;
}

void TransientDictation::refresh_status() {
  status_ = context_.microphone->status();
  // Live text counts when the session belongs to the pane, carries the pane's draft and is newer
  // than the last revision taken. With last_revision_ at 1, a repeated revision 1 is skipped, so
  // the same speech is not composed twice.
  if (status_.live_is_pane && draft_id_ && status_.draft == draft_id_ && status_.revision > last_revision_) {
    transcript_ = live_.update(transcript_, status_.speech_text);
    last_revision_ = status_.revision;
    if (auto failed = context_.microphone->retain(*draft_id_, last_revision_, transcript_)) {
      // Text that could not be retained blocks a later Commit, so nothing is typed that a restart
      // could not recover.
      recovery_failed_ = true;
      set_message(std::move(*failed));
    }
  }
  if (status_.error) set_message(*status_.error);
  // The notice is applied after the error, so it is the message that stays when both are present.
  if (status_.notice) set_message(*status_.notice);
}

void TransientDictation::set_message(std::string text) {
  message_ = std::move(text);
  // The message is stored in either case, but a hidden or closing pane does not ask to be seen.
  if (open_ && !shutting_down_) emit(Attention{});
}

std::optional<std::string> TransientDictation::open(
    const std::function<std::shared_ptr<linux_voice::NativeInsertion>()>& bind_target, bool other_recording) {
  // One microphone: the pane's recording must not start beside a memo or a chat dictation.
  if (other_recording) return std::string(kStopRecordingFirst);
  // Both refusals return before anything changes, so a failed open leaves the pane as it was.
  if (busy_ || shutting_down_) return std::string(kStillSettling);
  open_ = true;
  last_copy_chord_.reset();
  pending_text_.reset();
  // Recovery and a new target are for an empty pane. With text or audio still held, the pane
  // reopens as it stands and keeps the insertion it already has.
  if (transcript_.empty() && status_.segments == 0) {
    insertion_ = bind_target ? bind_target() : nullptr;
    // The startup recovery: unfinished drafts of the microphone, then the attempt marker.
    run_job([microphone = context_.microphone, directory = context_.directory]() -> Continuation {
      // Three results share this value: an error, no earlier attempt, or the text of an attempt. A
      // failed recover uses the error slot too, and the marker is then not read.
      std::expected<std::optional<std::string>, std::string> marker = std::optional<std::string>();
      if (auto failed = microphone->recover()) marker = std::unexpected(*failed);
      else marker = read_attempt_marker_entry(directory);
      return [marker = std::move(marker)](TransientDictation& pane) {
        pane.busy_ = false;
        if (!marker) return pane.set_message(marker.error());
        // Set before the early returns below, so a Commit is refused even if recovery stops at the
        // foreign-owner message.
        if (*marker) pane.attempted_ = true;
        pane.refresh_status();
        if (pane.status_.foreign_retained) return pane.set_message(std::string(kForeignOwner));
        // The marker's text takes precedence over a recovered draft, because it is the text that
        // may already have been typed.
        if (*marker) {
          pane.transcript_ = **marker;
        } else if (pane.status_.recovered) {
          if (!*pane.status_.recovered) return pane.set_message(pane.status_.recovered->error());
          pane.transcript_ = **pane.status_.recovered;
        }
        // An action pressed during recovery runs now on the recovered text, instead of a new
        // recording being started.
        if (pane.take_queued()) return;
        if (pane.open_ && !pane.shutting_down_) {
          if (pane.attempted_) pane.set_message(std::string(kEarlierAttempt));
          else if (pane.status_.segments > 0 || !pane.transcript_.empty()) pane.set_message(std::string(kRecovered));
          else pane.start_recording();
        } else {
          pane.context_.microphone->request_stop();
        }
      };
    });
  } else if (!message_) {
    set_message(std::string(kRetainedReady));
  }
  return std::nullopt;
}

bool TransientDictation::take_queued() {
  if (!queued_action_) return false;
  const FinishAction action = *queued_action_;
  // Cleared before it runs, since the stop job started by run_action looks at the queue again and
  // would otherwise repeat the action. A true result means the pane may be busy again, so callers
  // must return.
  queued_action_.reset();
  run_action(action);
  return true;
}

void TransientDictation::submit(FinishAction action) {
  // Drops a text that was announced but not yet delivered; a later deliver_pending then does
  // nothing.
  pending_text_.reset();
  // Another mode has the window now: what the pane reports while it stops (the standing error of
  // a speech service that is not set up) waits for the next opening instead of calling it back.
  if (action == FinishAction::Hide) open_ = false;
  // Asked for before the busy check, so the recording begins to end even when the action itself
  // has to wait.
  context_.microphone->request_stop();
  if (insertion_pending_ && insertion_) insertion_->cancel();
  if (busy_) {
    queued_action_ = action;
    return;
  }
  run_action(action);
}

void TransientDictation::run_action(FinishAction action) {
  pending_text_.reset();
  refresh_status();
  if (action == FinishAction::Commit) {
    // Both refusals come before the stop job, so a blocked Commit shows its reason at once and
    // clears nothing.
    if (recovery_failed_) return set_message(std::string(kRecoveryNotRetained));
    if (attempted_) return set_message(std::string(kAlreadySubmitted));
  }
  run_job([microphone = context_.microphone, action]() -> Continuation {
    auto stopped = microphone->stop(Clock::now() + kStopDeadline);
    return [stopped, action](TransientDictation& pane) {
      pane.busy_ = false;
      FinishAction next = action;
      // The queue is emptied before the stop result is checked, so an action queued behind a
      // failed stop does not fire later by surprise.
      if (pane.queued_action_) next = *std::exchange(pane.queued_action_, std::nullopt);
      if (stopped) return pane.set_message(*stopped);
      pane.refresh_status();
      if (pane.shutting_down_) return;
      switch (next) {
        case FinishAction::Discard: return pane.finish(false);
        case FinishAction::Erase: return pane.finish(true);
        case FinishAction::Hide:
          pane.open_ = false;
          return;
        case FinishAction::Commit:
          // A second Commit queued during the stop merges with this one; an attempt made
          // meanwhile still refuses it.
          if (pane.attempted_) return pane.set_message(std::string(kAlreadySubmitted));
          return pane.commit_delivery();
      }
    };
  });
}

void TransientDictation::commit_delivery() {
  const std::string text = trimmed(transcript_);
  if (text.empty()) {
    // Audio without words is kept and reported. With neither there is nothing to lose, and the
    // pane closes.
    if (status_.segments > 0) return set_message(std::string(kNoTranscript));
    return finish(false);
  }
  std::optional<ScreenAttachment> attachment = std::exchange(screen_attachment_, std::nullopt);
  // No other capture can be attached from here until a new recording starts, so the one sent to
  // Chat stays the one held here.
  attachment_fresh_ = false;
  if (attachment) {
    // Chat decides whether it takes the capture; the dictation is cleared only once it has
    // (`chat_answered`), so a refusal leaves transcript and audio here.
    chat_request_ = AskChat{chat_question(text, *attachment), *attachment};
    screen_attachment_ = std::move(attachment);
    emit(*chat_request_);
    return;
  }
  std::optional<std::string> destination;
  if (insertion_) destination = linux_voice::destination_identity(*insertion_);
  run_job([pipeline = context_.pipeline, text, destination]() -> Continuation {
    // Without a pipeline the trimmed transcript is used unchanged.
    std::string cleaned = pipeline ? pipeline(text, destination) : text;
    return [cleaned = std::move(cleaned)](TransientDictation& pane) {
      pane.busy_ = false;
      // A queued action wins over the cleaned text, which is dropped.
      if (pane.take_queued()) return;
      // Replaced after the queue check, so a Commit queued during cleaning starts again from the
      // raw transcript and does not clean the text twice.
      pane.transcript_ = cleaned;
      if (pane.recovery_failed_) return pane.set_message(std::string(kRecoveryNotRetained));
      // The marker must be written before Insert is emitted. If the process ended between typing
      // and recording the attempt, the next start would not know that the text may already be in
      // place.
      pane.run_job([directory = pane.context_.directory, cleaned]() -> Continuation {
        auto failed = write_attempt_marker(directory, std::string_view(cleaned));
        return [failed, cleaned](TransientDictation& pane) {
          pane.busy_ = false;
          if (failed) return pane.set_message(*failed);
          if (pane.take_queued()) return;
          if (pane.open_ && !pane.shutting_down_) {
            // The pane is not busy while this text waits for deliver_pending, which is why
            // handle_named_action checks pending_text_ as well.
            pane.pending_text_ = cleaned;
            pane.emit(Insert{});
          }
        };
      });
    };
  });
}

// Clears the dictation, then either records again (erase) or closes. The pane's own fields change
// after both the audio and the marker were cleared, so a failure leaves the transcript available
// for another try.
void TransientDictation::finish(bool erase) {
  run_job([microphone = context_.microphone, directory = context_.directory, erase]() -> Continuation {
    std::optional<std::string> failed = microphone->clear_audio();
    // The marker is reset after the audio is gone. If clearing the audio fails, the record of an
    // earlier attempt remains.
    if (!failed) failed = write_attempt_marker(directory, std::nullopt);
    return [failed, erase](TransientDictation& pane) {
      pane.busy_ = false;
      if (failed) return pane.set_message(*failed);
      pane.transcript_.clear();
      pane.draft_id_.reset();
      pane.last_revision_ = 0;
      pane.pending_text_.reset();
      pane.attempted_ = false;
      pane.recovery_failed_ = false;
      pane.message_.reset();
      // Read directly instead of through refresh_status, which could put an old error or notice
      // back into the message just cleared.
      pane.status_ = pane.context_.microphone->status();
      // Checked before recording restarts, so a Discard pressed during an erase closes the pane
      // without starting the microphone again.
      if (pane.take_queued()) return;
      if (pane.shutting_down_) return;
      if (pane.open_ && erase) return pane.start_recording();
      pane.open_ = false;
      pane.screen_attachment_.reset();
      pane.chat_request_.reset();
      pane.emit(Closed{});
    };
  });
}

void TransientDictation::start_recording() {
  // A closed or quitting pane must not open the microphone, and a waiting action takes precedence
  // over a new recording.
  if (!open_ || shutting_down_ || queued_action_) return;
  message_.reset();
  attempted_ = false;
  recovery_failed_ = false;
  live_ = speech::DictationComposer(transcript_);
  last_revision_ = 0;
  screen_attachment_.reset();
  attachment_fresh_ = true;
  chat_request_.reset();
  auto started = context_.microphone->start();
  if (!started) {
    set_message(started.error());
  } else {
    draft_id_ = *started;
    // The starting text is retained at revision 0, before any speech arrives. If that fails, the
    // microphone is asked to stop and Commit stays blocked.
    if (auto failed = context_.microphone->retain(*draft_id_, 0, transcript_)) {
      context_.microphone->request_stop();
      recovery_failed_ = true;
      set_message(std::move(*failed));
    }
  }
  refresh_status();
  if (!polling_ && !busy_ && status_.active()) polling_ = true;
}

// An empty result means the action was accepted, not finished; its outcome shows later in the
// message and events. Unlike keys, which queue while a job runs, a named action is refused then.
std::optional<std::string> TransientDictation::handle_named_action(std::string_view name) {
  if (!open_ || busy_ || pending_text_) return std::string(kNotReady);
  if (name == "commit") return submit(FinishAction::Commit), std::nullopt;
  if (name == "discard") return submit(FinishAction::Discard), std::nullopt;
  if (name == "erase") return submit(FinishAction::Erase), std::nullopt;
  if (name != "copy" || transcript_.empty()) return std::string(kUnavailable);
  if (!context_.copy || !context_.copy(transcript_)) return std::string(kNotCopied);
  set_message(std::string(kCopied));
  return std::nullopt;
}

// Returns whether the key was consumed. Enter and Escape count without modifiers, so Shift+Enter
// falls through and returns false.
bool TransientDictation::handle_key(const glaze::Keystroke& k, Clock::time_point now) {
  const auto& m = k.modifiers;
  const bool bare = !m.control && !m.alt && !m.shift && !m.platform && !m.function;
  if (k.key == "enter" && bare) return submit(FinishAction::Commit), true;
  if (k.key == "escape" && bare) return submit(FinishAction::Discard), true;
  if (k.key == "v" && m.alt) return submit(FinishAction::Discard), true;
  if (k.key == "z" && m.platform && !m.control && !m.alt && !m.shift) return submit(FinishAction::Erase), true;
  if (k.key == "c" && m.control) {
    // A second press inside the window discards, and the remembered time is cleared so that a
    // third press counts as a first one again. A later press erases and restarts the window from
    // its own time.
    if (last_copy_chord_ && now - *last_copy_chord_ < kDoubleCopyWindow) {
      last_copy_chord_.reset();
      submit(FinishAction::Discard);
    } else {
      last_copy_chord_ = now;
      submit(FinishAction::Erase);
    }
    return true;
  }
  return false;
}

void TransientDictation::deliver_pending(linux_voice::DesktopIdentity& desktop) {
  if (busy_ || shutting_down_ || !pending_text_) return;
  // The text is moved out before the insertion begins, so a repeated call finds nothing and cannot
  // send it twice.
  std::string text = *std::exchange(pending_text_, std::nullopt);
  busy_ = true;
  insertion_pending_ = true;
  if (!insertion_) insertion_ = linux_voice::NativeInsertion::create(std::nullopt);
  auto begun = linux_voice::begin_insertion(insertion_, text, text.find('\n') != std::string::npos, desktop);
  // An outcome known at once is handled here without a job; otherwise a worker waits for it and
  // the next ticks apply it.
  if (auto* settled = std::get_if<linux_voice::NativeInsertionOutcome>(&begun))
    return on_insertion_outcome(*settled, text);
  job_ = std::async(std::launch::async,
                    [pending = std::get<linux_voice::PendingInsertion>(std::move(begun)), text]() mutable -> Continuation {
                      auto outcome = linux_voice::await_insertion(std::move(pending));
                      return [outcome, text](TransientDictation& pane) { pane.on_insertion_outcome(outcome, text); };
                    });
}

void TransientDictation::on_insertion_outcome(const linux_voice::NativeInsertionOutcome& outcome, const std::string& text) {
  busy_ = false;
  insertion_pending_ = false;
  // The attempt is recorded before a queued action runs, so a Commit pressed during typing is
  // refused once characters have been sent. A failure counts as an attempt because the amount
  // typed is unknown.
  if (const auto* inserted = std::get_if<linux_voice::Inserted>(&outcome)) {
    if (inserted->posted > 0) attempted_ = true;
  } else if (std::holds_alternative<linux_voice::Failed>(outcome)) {
    attempted_ = true;
  }
  if (take_queued()) return;
  if (const auto* inserted = std::get_if<linux_voice::Inserted>(&outcome)) {
    // Zero of zero does not count as complete. A full insertion closes the pane but clears neither
    // transcript, audio nor marker; that is left to Discard or Erase.
    if (inserted->posted == inserted->total && inserted->total != 0) {
      set_message(std::string(kSubmitted));
      open_ = false;
      emit(Closed{});
    } else {
      set_message(std::string(kIncomplete));
    }
  } else if (const auto* refused = std::get_if<linux_voice::Refused>(&outcome)) {
    const bool copied = context_.copy && context_.copy(text);
    set_message(copied ? fmt::format("Copied transcript to clipboard. {} Audio and text remain retained.", refused->reason)
                       : fmt::format("The transcript could not be copied. {} Audio and text remain retained.",
                                     refused->reason));
  } else if (const auto* notice = std::get_if<linux_voice::Notice>(&outcome)) {
    set_message(notice->text);
  } else {
    set_message(fmt::format(
        "{} Some text may already be inserted. Review the destination; no automatic retry occurred. Audio and text "
        "remain retained.",
        std::get<linux_voice::Failed>(outcome).error));
  }
}

bool TransientDictation::attach_screen(ScreenAttachment attachment) {
  // Needs an open pane, a draft from a started recording, and no Commit with text since then. A
  // second capture before that Commit replaces the first.
  if (!open_ || !draft_id_ || !attachment_fresh_) return false;
  screen_attachment_ = std::move(attachment);
  set_message(std::string(kScreenAttached));
  return true;
}

void TransientDictation::chat_answered(const std::optional<std::string>& refusal) {
  // An answer with no request outstanding is ignored, so a late or repeated one cannot clear a
  // newer dictation.
  if (!chat_request_) return;
  chat_request_.reset();
  if (refusal) {
    // Transcript, audio and capture stay; Return asks again.
    attachment_fresh_ = false;
    return set_message(*refusal);
  }
  screen_attachment_.reset();
  // Chat has the question, so the dictation can go. If a job is running, the Discard waits in the
  // queue and replaces any action already there.
  if (busy_) queued_action_ = FinishAction::Discard;
  else finish(false);
}

void TransientDictation::set_shutting_down(bool value) {
  shutting_down_ = value;
  // When a quit is called off, actions queued during it are dropped instead of running
  // unexpectedly.
  if (!value) queued_action_.reset();
}

// Stops are requested right away; the returned step does the blocking wait and may run on another
// thread. It holds its own shared pointers and does not touch the pane. An empty result means the
// pane has no unfinished work.
std::function<std::optional<std::string>()> TransientDictation::begin_shutdown() {
  set_shutting_down(true);
  cancel_insertion();
  context_.microphone->request_stop();
  return [microphone = context_.microphone, insertion = insertion_,
          deadline = Clock::now() + kStopDeadline]() mutable -> std::optional<std::string> {
    auto handle = microphone->hold();
    std::optional<std::string> outcome = microphone->stop(deadline);
    // The insertion is waited for after a successful stop, and both share one deadline: with 4
    // seconds in total, a stop that takes 3 leaves 1 for the typing to settle.
    while (!outcome && insertion && insertion->in_flight()) {
      if (Clock::now() >= deadline) outcome = std::string(kInsertionSettling);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The microphone handle is held through the whole wait and released before the result is
    // returned.
    handle.reset();
    return outcome;
  };
}

}  // namespace halvo::transient_dictation
