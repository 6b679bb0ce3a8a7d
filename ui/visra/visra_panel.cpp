// The Visra panel's state and actions: the image prompt, the read and its pages, the review that
// arms an output effect, and the three effects with the checks they repeat just before they
// commit. Long work (recognition, the source re-check, the file write, the insertion wait, the
// process-name lookup) runs on the background executor; its result comes back as a main-thread
// task that applies only while the generation it started under is still current.

#include "ui/visra/visra_panel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "foundation/private_file.h"
#include "foundation/unique_fd.h"
#include "ui/clipboard/copy_verified.h"

namespace halvo::visra {

using Cx = VisraPanel::Cx;

namespace {

// UTF-8 continuation bytes have the top two bits 10. For é, stored as C3 A9, A9 & C0 gives 80 and
// matches, while C3 & C0 gives C0 and does not, so the lead byte counts as a character start.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::string errno_text(int error) { return std::strerror(error); }

// Builds the sentence the user must read before confirming. The size is in bytes, not characters,
// so a lone é counts as 2. The target is used for Insert only; the other kinds ignore it, which is
// why prepare_review may pass an empty one.
std::string review_text(ReviewKind kind, const OcrResult& result, std::size_t pages, const std::string& target) {
  std::string out;
  switch (kind) {
    case ReviewKind::Copy:
      out = fmt::format(
          "Review all {} pages ({} bytes). Confirm replaces the clipboard with exactly this recognized text. Nothing is "
          "pasted or executed.",
          pages, result.text.size());
      break;
    case ReviewKind::Save:
      out = fmt::format(
          "Review all {} pages. Confirm opens a native destination picker, then saves exactly this text to a new UTF-8 "
          "file. Existing files are never overwritten.",
          pages);
      break;
    case ReviewKind::Insert:
      out = fmt::format(
          "Review all {} pages. Confirm sends this text to the frozen external caret in {} using the native insertion "
          "owner. Partial event delivery cannot be undone.",
          pages, target);
      break;
  }
  // Appended for each kind of effect, so a partial result cannot be reviewed without the warning.
  if (result.partial) out += kPartialReview;
  return out;
}

// The source check of copy and insert: expiry first, then the image on disk against the one read.
std::optional<std::string> check_reviewed_source(const OcrResult& result) { return verify_result_source(result); }

}  // namespace

// Cuts greedily at kPageBytes and then steps back to a character start. With 16,385 bytes whose
// last character fills offsets 16383 and 16384, the cut at 16384 lands on a continuation byte and
// moves to 16383, giving pages of 16,383 and 2 bytes. Empty text gives no pages. Joining the pages
// restores the input byte for byte.
std::vector<std::string> split_pages(std::string_view text) {
  std::vector<std::string> pages;
  while (!text.empty()) {
    // The guard keeps text[take] in range: when the rest fits on one page, take equals the size
    // and there is no byte after the cut to look at.
    std::size_t take = std::min(text.size(), kPageBytes);
    if (take < text.size())
      while (take > 0 && is_continuation(static_cast<unsigned char>(text[take]))) --take;
    // Text that is not UTF-8 at all: never an empty page, never a loop without progress.
    if (take == 0) take = std::min(text.size(), kPageBytes);
    pages.emplace_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return pages;
}

// Touches no panel state, which lets it run off the main thread. On failure the error becomes the
// message and the result stays null with no pages, so finish_read can apply both endings the same
// way.
ReadOutput run_recognition(const Recognizer& recognize, const std::string& path, bool fast, const CancelFlag& cancel) {
  ReadOutput out;
  auto read = recognize(path, fast, cancel);
  if (!read) {
    out.outcome.message = read.error();
    return out;
  }
  out.outcome.message = std::move(read->status);
  // Pages must be cut before the next statement moves the text out of the recognition. The result
  // is then shared as const, so a background check or write can keep reading it after the panel
  // has dropped its own reference.
  out.pages = split_pages(read->result.text);
  out.result = std::make_shared<const OcrResult>(std::move(read->result));
  return out;
}

// The age comes from the steady clock, so changing the system time neither extends nor shortens
// it. An age exactly equal to the lifetime already counts as expired.
bool result_expired(const OcrResult& result, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - result.started) >= kResultLifetime;
}

// Turns each way an insertion can end into one status sentence. Even the success form claims only
// that events were posted, since the receiving program does not confirm them.
std::string insertion_outcome_message(const linux_voice::NativeInsertionOutcome& outcome) {
  using namespace linux_voice;
  if (const auto* done = std::get_if<Inserted>(&outcome))
    return fmt::format(
        "Native owner posted {}/{} input events to the reviewed target. Destination consumption is not acknowledged.",
        done->posted, done->total);
  // The reason goes straight before another sentence, so it is expected to carry its own full
  // stop.
  std::string reason;
  if (const auto* refused = std::get_if<Refused>(&outcome)) reason = refused->reason;
  else if (const auto* notice = std::get_if<Notice>(&outcome)) reason = notice->text;
  else if (const auto* failed = std::get_if<Failed>(&outcome)) reason = failed->error;
  return fmt::format("No native insertion completed: {} Nothing was automatically copied or pasted.", reason);
}

// Each ending returns a sentence for the status line, success included, so the caller has no
// separate error path. The steps run from harmless to lasting: both checks come before the file is
// created, and success is reported only after the bytes were read back and compared.
std::string write_reviewed_text(const std::string& path, const OcrResult& result, const CancelFlag& cancel) {
  if (auto stale = verify_result_source(result)) return *stale;
  // The last look at the flag. No file exists yet, so stopping here leaves nothing behind; once
  // the file is created the write runs to its end.
  if (auto stop = check_cancelled(cancel)) return *stop;
  // Create-new without following a link: an existing name or a link there fails here, untouched.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return fmt::format("Nothing saved to {}: {}. Choose a new filename; existing files are never overwritten.", path,
                       errno_text(errno));
  // From here on a failure leaves the new file in place, so the messages name the path and say
  // that a partial file may remain.
  if (auto written = write_all(fd.get(), result.text); !written)
    return fmt::format("Save failed: {}. A partial file may remain at {}; it is not a successful save receipt.",
                       written.error().message, path);
  int synced = 0;
  // A signal can interrupt fsync before it finishes; EINTR is therefore retried, and any other
  // error ends the save.
  do synced = ::fsync(fd.get());
  while (synced != 0 && errno == EINTR);
  if (synced != 0)
    return fmt::format("Save failed: {}. A partial file may remain at {}; it is not a successful save receipt.",
                       errno_text(errno), path);
  fd.reset();
  // The limit is one byte above the expected size so that growth cannot go unnoticed: for 100
  // bytes of text it is 101, whereas a limit of 100 could cut an appended byte off and make the
  // file look equal.
  auto back = read_bounded_file(path, result.text.size() + 1);
  if (!back) return fmt::format("Text was written to {}, but read-back failed: {}", path, back.error().message);
  if (*back != result.text) return fmt::format("The destination {} changed after writing; save could not be verified.", path);
  return fmt::format("Saved {} bytes to {}.{}", result.text.size(), path,
                     result.partial ? " This is the reviewed partial OCR output." : "");
}

// The only way to get a usable panel, since the constructor is private. Filling in the recognizer
// and the process-name lookup here lets later code call both without checking for empty functions.
// The desktop has no default, and copy_or_insert_reviewed refuses an insertion without it.
VisraPanel VisraPanel::create(VisraOptions options, bool dark, Cx& cx) {
  VisraPanel panel;
  if (!options.recognize)
    options.recognize = [](const std::string& path, bool fast, const CancelFlag& cancel) {
      return recognize_image(path, fast ? 1 : 0, cancel);
    };
  if (!options.process_name)
    options.process_name = [](const linux_voice::NativeInsertion& caret) { return linux_voice::process_name(caret); };
  panel.options_ = std::move(options);
  panel.cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  panel.focus_handle_ = cx.focus_handle();
  panel.dark_ = dark;
  panel.palette_ = dark ? 1 : 0;
  return panel;
}

// Both pointers are tested because the destructor also runs on a moved-from panel, whose shared
// pointers are null. The flag and the insertion then belong to the panel that was moved to, and
// must not be cancelled.
VisraPanel::~VisraPanel() {
  if (cancel_flag_) cancel_flag_->store(true);
  if (insertion_) insertion_->cancel();
}

// Starts a new generation, which makes completions of earlier work return without effect, and
// disarms the review, which was tied to the old result. Callers capture the returned number for
// their own completion.
std::uint64_t VisraPanel::begin_operation() {
  // Stops at the maximum instead of wrapping to 0, where old numbers would come round again.
  if (generation_ < std::numeric_limits<std::uint64_t>::max()) ++generation_;
  clear_review();
  // A fresh flag rather than a reset one: an earlier worker still holds the old flag, and clearing
  // that would withdraw its cancellation.
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  return generation_;
}

void VisraPanel::emit_event(VisraEvent event, Cx& cx) { cx.emit(event); }

// The gates run in a fixed order: the view must be active, then cancel is handled, then a busy
// panel refuses the rest. Cancel has to come before the busy check because it is meaningful only
// while something runs. A refusal returns its sentence without changing the status.
std::optional<std::string> VisraPanel::handle_action(std::string_view action, Cx& cx) {
  if (!active_) return std::string(kNotActive);
  if (action == "cancel") {
    if (!busy_ || !cancellable_) return std::string(kNothingToCancel);
    // Only asks the work to stop. busy_ stays set until the completion arrives, so no new
    // operation can start while the worker is still winding down.
    cancel_flag_->store(true);
    if (insertion_) insertion_->cancel();
    status_ = std::string(kCancelRequested);
    cx.notify();
    return std::nullopt;
  }
  if (busy_) return std::string(kBusy);
  if (action == "back") {
    emit_event(VisraEvent::Back, cx);
  } else if (action == "choose") {
    // The old result, pages and selection stay while the prompt is open, so dismissing it loses
    // nothing but the armed review.
    const std::uint64_t generation = begin_operation();
    glaze::PathPromptOptions prompt;
    prompt.files = true;
    prompt.directories = false;
    prompt.multiple = false;
    prompt.prompt = std::string(kImagePrompt);
    auto answer = cx.app().platform().prompt_for_paths(std::move(prompt));
    busy_ = true;
    // The prompt does not watch the cancel flag, so cancel is refused until it is answered.
    cancellable_ = false;
    status_ = std::string(kChoosing);
    // The coroutine holds the panel weakly and carries the generation. If the panel is gone when
    // the answer comes, the update does nothing; if a newer operation has begun,
    // finish_image_choice ignores the answer.
    auto finish = [answer = std::move(answer), generation](glaze::WeakEntity<VisraPanel> weak,
                                                          glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto reply = co_await std::move(answer);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](VisraPanel& p, Cx& pcx) { p.finish_image_choice(generation, std::move(reply), pcx); });
      });
    };
    operation_task_ = cx.spawn(std::move(finish));
  } else if (action == "read") {
    if (!selected_image_) return std::string(kChooseFirst);
    start_read(*selected_image_, cx);
  } else if (action == "fast") {
    return std::string(kFastRefused);
  } else if (action == "discard") {
    // Called for the new generation and the cleared review; the returned number is not needed as
    // no work follows. selected_image_ is left alone so that "read" can run again on the same
    // image.
    begin_operation();
    result_.reset();
    outcome_.reset();
    pages_.clear();
    page_index_ = 0;
    status_ = std::string(kDiscarded);
  } else if (action == "previous") {
    // Paging stops at both ends instead of wrapping, and turning a page disarms the review even
    // when the index does not move.
    if (page_index_ > 0) --page_index_;
    clear_review();
  } else if (action == "next") {
    // Adding on the left avoids size() - 1, which would wrap to a huge number for an empty list.
    // With 3 pages the index stops at 2; with none, 1 < 0 is false and it stays 0.
    if (page_index_ + 1 < pages_.size()) ++page_index_;
    clear_review();
  } else if (action == "review-copy" || action == "review-save" || action == "review-insert") {
    const ReviewKind kind = action == "review-copy" ? ReviewKind::Copy
                            : action == "review-save" ? ReviewKind::Save
                                                      : ReviewKind::Insert;
    if (auto refused = prepare_review(kind, cx)) return refused;
  } else if (action == "dismiss-review") {
    clear_review();
  } else if (action == "confirm") {
    if (!review_) return std::string(kNoReview);
    // An early refusal only. The result can still expire while the source check runs, so
    // copy_or_insert_reviewed tests the age again.
    if (!result_ || result_expired(*result_)) return std::string(kConfirmExpired);
    confirm(cx);
  } else {
    return std::string(kUnknownAction);
  }
  cx.notify();
  return std::nullopt;
}

// Reached from the "read" action and from a finished image choice. It clears the previous result
// before the job starts, so a failed or cancelled read leaves no older text that could be reviewed
// by mistake.
void VisraPanel::start_read(std::string path, Cx& cx) {
  const std::uint64_t generation = begin_operation();
  // The path is copied here because the job below takes the original by move. As the parameter is
  // passed by value, it is valid even when the caller passed *selected_image_.
  selected_image_ = path;
  result_.reset();
  outcome_.reset();
  pages_.clear();
  page_index_ = 0;
  busy_ = cancellable_ = true;
  status_ = std::string(kReading);
  // The job captures copies and never the panel, since it runs on another thread and may outlive
  // it. The flag must be the one begin_operation just made, or cancel would not reach this read.
  auto job = cx.app().background_executor().spawn(
      [recognize = options_.recognize, path = std::move(path), fast = fast_requested_, flag = cancel_flag_] {
        return run_recognition(recognize, path, fast, flag);
      });
  auto finish = [job = std::move(job), generation](glaze::WeakEntity<VisraPanel> weak,
                                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto output = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](VisraPanel& p, Cx& pcx) { p.finish_read(generation, std::move(output), pcx); });
    });
  };
  operation_task_ = cx.spawn(std::move(finish));
  cx.notify();
}

void VisraPanel::finish_read(std::uint64_t generation, ReadOutput output, Cx& cx) {
  // An outdated completion must leave everything alone: busy_ and operation_task_ now belong to
  // the newer operation.
  if (generation != generation_) return;
  // The panel's flag decides, whatever the recognizer returned. A cancel that arrives after
  // recognition succeeded but before this runs still discards the text.
  if (cancel_flag_->load()) {
    output.outcome.message = std::string(kReadCancelled);
    output.outcome.state = kOutcomeCancelled;
    output.result.reset();
    output.pages.clear();
  }
  busy_ = cancellable_ = false;
  // Copied before the outcome is moved into outcome_ below; the other order would read a
  // moved-from string.
  status_ = output.outcome.message;
  result_ = std::move(output.result);
  pages_ = std::move(output.pages);
  outcome_ = std::move(output.outcome);
  emit_event(VisraEvent::ReadFinished, cx);
  cx.notify();
  // Last: the task being cleared is the one running this completion.
  auto done = std::move(operation_task_);
  operation_task_.reset();
  if (done) std::move(*done).detach();
}

void VisraPanel::finish_image_choice(std::uint64_t generation,
                                     halvo::Result<std::optional<std::vector<std::filesystem::path>>> reply, Cx& cx) {
  if (generation != generation_) return;
  busy_ = false;
  // Must happen before start_read, which assigns a new task to operation_task_. Detaching first
  // lets the coroutine running this completion finish on its own instead of being dropped in the
  // middle.
  auto done = std::move(operation_task_);
  operation_task_.reset();
  if (done) std::move(*done).detach();
  // The reply has three layers: an error, no answer, or a list. No answer and an empty list both
  // count as cancelled, and only a list of exactly one starts a read.
  if (!reply) {
    status_ = fmt::format("Image selection failed: {}", reply.error().message);
  } else if (!*reply || (*reply)->empty()) {
    status_ = std::string(kChoiceCancelled);
  } else if ((*reply)->size() == 1) {
    // Advances the generation again and sets busy_ back to true, so the choice and the read count
    // as two operations.
    start_read((*reply)->front().string(), cx);
  } else {
    status_ = std::string(kChooseExactlyOne);
  }
  cx.notify();
}

// Arms an effect without performing it; "confirm" is what starts it. Insert also needs a caret
// with a target and a resolved process name, because the sentence has to tell the user where the
// text will go.
std::optional<std::string> VisraPanel::prepare_review(ReviewKind kind, Cx& cx) {
  if (!result_) return std::string(kReadFirst);
  if (result_expired(*result_)) return std::string(kResultExpired);
  if (kind == ReviewKind::Insert) {
    if (!remembered_caret_ || !remembered_caret_->target()) return std::string(kNoCaret);
    if (!target_name_) return std::string(kTargetUnresolved);
  }
  // Records the generation without advancing it, so the review is valid for the current result
  // only. Insert also keeps the caret itself, which ties the effect to the destination that was
  // reviewed.
  review_ = VisraReview{generation_, kind == ReviewKind::Insert ? remembered_caret_ : nullptr, kind};
  status_ = review_text(kind, *result_, pages_.size(), target_name_.value_or(""));
  cx.notify();
  return std::nullopt;
}

void VisraPanel::set_display(bool dark, std::uint8_t palette, Cx& cx) {
  if (dark_ == dark && palette_ == palette) return;
  dark_ = dark;
  palette_ = palette;
  cx.notify();
}

// Hiding disarms the review but does not stop running work. Effects already confirmed look at
// active_ again before they commit.
void VisraPanel::set_active(bool active, Cx& cx) {
  if (active_ == active) return;
  active_ = active;
  if (!active) clear_review();
  cx.notify();
}

void VisraPanel::set_remembered_caret(Caret caret, Cx& cx) {
  remembered_caret_ = std::move(caret);
  // The old name goes first, so Insert is refused until the new lookup answers and never shows the
  // previous program's name beside the new caret. A null caret simply leaves no target.
  target_name_.reset();
  clear_review();
  target_lookup_task_.reset();
  if (remembered_caret_) {
    auto job = cx.app().background_executor().spawn(
        [lookup = options_.process_name, caret = remembered_caret_] { return lookup(*caret); });
    auto finish = [job = std::move(job), caret = remembered_caret_](glaze::WeakEntity<VisraPanel> weak,
                                                                     glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto name = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](VisraPanel& p, Cx& pcx) { p.store_target_name(caret, std::move(name), pcx); });
      });
    };
    target_lookup_task_ = cx.spawn(std::move(finish));
  }
  cx.notify();
}

// Carets are compared by pointer, not by content. A lookup that found no name stores an empty one,
// and prepare_review goes on refusing Insert.
void VisraPanel::store_target_name(const Caret& looked_up, std::optional<std::string> name, Cx& cx) {
  // A caret handed over since the lookup began keeps its own lookup.
  if (looked_up != remembered_caret_) return;
  target_name_ = std::move(name);
  auto done = std::move(target_lookup_task_);
  target_lookup_task_.reset();
  if (done) std::move(*done).detach();
  cx.notify();
}

// Sets the panel busy and starts the asynchronous half of the effect. Copy and Insert check the
// source image first; Save asks for a destination first and leaves that check to
// write_reviewed_text, as the picker may stay open for a long time.
void VisraPanel::confirm(Cx& cx) {
  busy_ = true;
  cancellable_ = false;
  status_ = std::string(kChecking);
  // A copy, because hiding the view or handing over another caret clears review_ while the check
  // is still running.
  const VisraReview review = *review_;
  if (review.kind == ReviewKind::Save) {
    // The picker opens beside the source image: /pics/a.png suggests /pics. A bare a.png has an
    // empty parent, so the root is used instead.
    std::filesystem::path directory = std::filesystem::path(result_->source_path).parent_path();
    if (directory.empty()) directory = "/";
    auto answer = cx.app().platform().prompt_for_new_path(directory, std::string(kSuggestedName));
    const std::uint64_t generation = review.generation;
    auto finish = [answer = std::move(answer), generation](glaze::WeakEntity<VisraPanel> weak,
                                                          glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto reply = co_await std::move(answer);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](VisraPanel& p, Cx& pcx) { p.save_reviewed_text(generation, std::move(reply), pcx); });
      });
    };
    operation_task_ = cx.spawn(std::move(finish));
    return;
  }
  auto job = cx.app().background_executor().spawn([result = result_] { return check_reviewed_source(*result); });
  auto finish = [job = std::move(job), review](glaze::WeakEntity<VisraPanel> weak,
                                              glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto refused = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](VisraPanel& p, Cx& pcx) { p.copy_or_insert_reviewed(review, std::move(refused), pcx); });
    });
  };
  operation_task_ = cx.spawn(std::move(finish));
}

// The common end of the three effects. It disarms the review, so repeating an effect needs a new
// one, but keeps the result and the generation: after a copy, the same text can be reviewed for
// saving without another read.
void VisraPanel::finish_effect(std::uint64_t generation, std::string message, Cx& cx) {
  if (generation != generation_) return;
  busy_ = cancellable_ = false;
  clear_review();
  insertion_.reset();
  status_ = std::move(message);
  cx.notify();
  auto done = std::move(operation_task_);
  operation_task_.reset();
  if (done) std::move(*done).detach();
}

// Runs on the main thread once the source check is back. Visibility and age are tested again
// because both may have changed meanwhile, and nothing has left the panel before these tests pass.
void VisraPanel::copy_or_insert_reviewed(VisraReview review, std::optional<std::string> refused, Cx& cx) {
  if (review.generation != generation_ || !result_) return;
  if (refused) return finish_effect(review.generation, std::move(*refused), cx);
  if (!active_) return finish_effect(review.generation, std::string(kHiddenBeforeEffect), cx);
  if (result_expired(*result_)) return finish_effect(review.generation, std::string(kReviewedExpired), cx);
  if (review.kind == ReviewKind::Copy) {
    const bool copied = clipboard::copy_verified(cx.app().platform(), result_->text);
    return finish_effect(review.generation, std::string(copied ? kCopied : kCopyMismatch), cx);
  }
  if (!review.target || !options_.desktop)
    return finish_effect(review.generation,
                         insertion_outcome_message(linux_voice::Refused{std::string(linux_voice::kNoCaret)}), cx);
  // Answers with either a final outcome, reported at once, or a pending insertion that has to be
  // waited for in the background.
  auto begun = linux_voice::begin_insertion(review.target, result_->text, true, *options_.desktop);
  if (auto* settled = std::get_if<linux_voice::NativeInsertionOutcome>(&begun))
    return finish_effect(review.generation, insertion_outcome_message(*settled), cx);
  auto& pending = std::get<linux_voice::PendingInsertion>(begun);
  cancellable_ = true;
  // Kept before the pending value is moved into the job, so that "cancel" and the destructor can
  // reach the insertion. Only from this point is the effect cancellable.
  insertion_ = pending.handle;
  auto job = cx.app().background_executor().spawn(
      [pending = std::move(pending)]() mutable { return linux_voice::wait_for_insertion(std::move(pending)); });
  const std::uint64_t generation = review.generation;
  auto finish = [job = std::move(job), generation](glaze::WeakEntity<VisraPanel> weak,
                                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](VisraPanel& p, Cx& pcx) { p.finish_effect(generation, insertion_outcome_message(outcome), pcx); });
    });
  };
  // This completion replaces the one now running; the running one is let go, not cancelled.
  auto running = std::move(operation_task_);
  operation_task_ = cx.spawn(std::move(finish));
  if (running) std::move(*running).detach();
  cx.notify();
}

// Handles a failed prompt, a dismissed one and a view hidden in the meantime before starting the
// write; in each of these cases no file has been created.
void VisraPanel::save_reviewed_text(std::uint64_t generation, halvo::Result<std::optional<std::filesystem::path>> reply,
                                    Cx& cx) {
  if (generation != generation_) return;
  if (!reply) return finish_effect(generation, fmt::format("Choose save destination: {}", reply.error().message), cx);
  if (!*reply) return finish_effect(generation, std::string(kSaveCancelled), cx);
  if (!active_ || !result_) return finish_effect(generation, std::string(kHiddenBeforeSave), cx);
  // The job owns a reference to the result and to the flag, so the panel may change or go away
  // during the write.
  auto job = cx.app().background_executor().spawn(
      [path = (*reply)->string(), result = result_, flag = cancel_flag_] { return write_reviewed_text(path, *result, flag); });
  auto finish = [job = std::move(job), generation](glaze::WeakEntity<VisraPanel> weak,
                                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto sentence = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](VisraPanel& p, Cx& pcx) { p.finish_effect(generation, std::move(sentence), pcx); });
    });
  };
  // The old task is moved aside before the new one is stored, since it is the one executing this
  // function.
  auto running = std::move(operation_task_);
  operation_task_ = cx.spawn(std::move(finish));
  if (running) std::move(*running).detach();
}

}  // namespace halvo::visra
