/*
 * Keeps the panel's state: checks action strings, starts background jobs and applies their
 * results. handle_action tests visibility, form and generation, then run_verb carries out the
 * verb, with check_idle in front of work that must not overlap. A started job sets a busy flag and
 * notes storage_epoch_, and its finish_ method compares that epoch before it writes anything. The
 * two counters differ: generation_ outdates drawn controls, storage_epoch_ outdates running jobs.
 * Whatever changes the report, the question or the path choice also calls drop_review and
 * advance_generation, so a review covers only the content it was given for.
 */
#include "ui/diagnose/diagnose_panel.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "platform/diagnostics/report.h"
#include "platform/diagnostics/saved_review.h"
#include "ui/clipboard/copy_verified.h"

namespace halvo::diagnose {

using glaze::Context;
using Field = input::TextInput;

namespace {

constexpr std::string_view kCollecting = "Collecting one bounded local observation. Nothing sent.";
constexpr std::string_view kCancelling = "Cancelling collection\u2026";
constexpr std::string_view kReviewedStatus =
    "This exact report is marked reviewed. Copy/export stay local; sending requires separate consent.";
constexpr std::string_view kDraftRequested = "Chat draft handoff requested; not sent.";
constexpr std::string_view kSendRequested = "Report submission requested from Chat. Awaiting owner receipt.";
constexpr std::string_view kCollected = "Collected locally. Saving privately; review before sharing.";
constexpr std::string_view kCancelled = "Collection cancelled. Previous report retained.";

// Stops at the largest value instead of wrapping to 0, where numbers already handed out would come
// round again.
void saturating_advance(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// Accepts decimal digits only, over the whole text: "12" gives 12, while "", "-1", "12x" and a
// number beyond 64 bits give nothing. The end check is what refuses "12x", since from_chars alone
// would stop after the 12 and report success.
std::optional<std::uint64_t> parse_generation(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Unicode white space at either end of the question (the ASCII set, NEL, NBSP and the
// general-punctuation spaces), removed before it becomes the prompt.
bool space_at(std::string_view text, std::size_t at, std::size_t& length) {
  // UTF-8 sequences of two or three bytes. trim_unicode_space looks back at most three bytes
  // because of this, so a longer entry here needs a wider search there.
  static constexpr std::string_view kSpaces[] = {
      "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
      "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
      "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  const char c = text[at];
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    length = 1;
    return true;
  }
  // length is written only when a space is found, so callers read it only after a true result.
  for (std::string_view space : kSpaces)
    if (text.substr(at).starts_with(space)) {
      length = space.size();
      return true;
    }
  return false;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && space_at(text, 0, length)) text.remove_prefix(length);
  // From the end: the longest space sequence that ends the text.
  bool trimmed = true;
  while (!text.empty() && trimmed) {
    trimmed = false;
    // The match must reach exactly to the end of the text. In "x y" a look back of 2 finds the
    // blank, but its length is 1, so nothing is cut; in a text ending in NBSP a look back of 2
    // finds a sequence of length 2, which is removed.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back)
      if (space_at(text, text.size() - back, length) && length == back) {
        text.remove_suffix(back);
        trimmed = true;
        break;
      }
  }
  return text;
}

}  // namespace

DiagnosePanel DiagnosePanel::create(DiagnoseOptions options, Cx& cx) {
  DiagnosePanel panel;
  if (!options.copy)
    options.copy = [](glaze::App& app, std::string_view text) { return clipboard::copy_verified(app.platform(), text); };
  // The context and the key are taken before options is moved from. open_storage comes last in
  // this method because it reads both options_ and ownership_key_.
  panel.context_ = options.context;
  panel.ownership_key_ = diagnostics::ownership_key(panel.context_.owner, panel.context_.workspace_root);
  panel.options_ = std::move(options);
  panel.question_field_ = cx.app().new_entity<Field>([&](Context<Field>& fcx) {
    auto field = Field::create("Question for the agent (optional)", fcx);
    field.make_tab_stop(fcx);
    return field;
  });
  cx.subscribe<input::InputChanged>(panel.question_field_, [](DiagnosePanel& p, const auto&, const input::InputChanged& changed,
                                                              Cx& pcx) { p.question_changed(changed.text, pcx); })
      .detach();
  panel.root_focus_ = cx.focus_handle();
  panel.open_storage(true, cx);
  return panel;
}

void DiagnosePanel::set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx) {
  scene_ = std::move(scene);
  if (!scene_) return;
  question_field_.update(cx.app(), [&](Field& f, Context<Field>& fcx) {
    if (auto refused = f.set_semantic_id(scene_, "diagnose.question", fcx))
      fmt::print(stderr, "Diagnose input binding failed: {}\n", refused->message);
    f.set_semantic_label("Diagnose question for the agent", fcx);
  });
}

void DiagnosePanel::set_display(bool dark, std::uint8_t palette, Cx& cx) {
  // An unchanged theme returns early, so repeated calls cause no redraw.
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  question_field_.update(cx.app(), [&](Field& f, Context<Field>& fcx) { f.set_display_flags(dark, palette, fcx); });
  cx.notify();
}

std::string DiagnosePanel::store_directory() const {
  return options_.state_root + "/" + kDiagnoseFolder + "/" + ownership_key_;
}

void DiagnosePanel::advance_generation() { saturating_advance(generation_); }

// Consent falls with the review. Since consent can only be granted on a reviewed report, a set
// sharing_consent_ implies a set reviewed_.
void DiagnosePanel::drop_review() {
  reviewed_ = false;
  sharing_consent_ = false;
}

std::string DiagnosePanel::action_for(std::string_view verb) const { return fmt::format("{}:{}", verb, generation_); }

// Refuses while storage is opening or an operation runs, and while the question is too long. The
// limit counts bytes, so a non-ASCII letter uses more than one. Verbs that merely touch the
// report, such as "paths" and "review", are held to the question limit too.
Status DiagnosePanel::check_idle() const {
  if (busy()) return fail(std::string(kBusy));
  if (question_.size() > diagnostics::kMaxQuestionBytes) return fail(std::string(kQuestionTooLong));
  return {};
}

// Renders anew from the snapshot and the path choice on each call. No text is stored, which works
// because both inputs reset reviewed_ when they change.
std::optional<std::string> DiagnosePanel::reviewed_report() const {
  if (!reviewed_ || !snapshot_) return std::nullopt;
  return diagnostics::render_report(*snapshot_, include_paths_);
}

// Builds prompt, evidence notice and report, separated by blank lines. A question of "  why slow?
// " contributes "why slow?", and one of white space alone is replaced by the default prompt. The
// stored question_ itself stays untrimmed.
Result<std::string> DiagnosePanel::share_text() const {
  HALVO_TRY_STATUS(check_idle());
  auto report = reviewed_report();
  if (!report) return fail("Review this exact report before sharing.");
  const std::string_view trimmed = trim_unicode_space(question_);
  const std::string_view prompt = trimmed.empty() ? kDefaultPrompt : trimmed;
  return fmt::format("{}\n\n{}\n\n{}", prompt, kEvidenceNotice, *report);
}

// Splits at the first colon, so "collect:5" is verb "collect" with generation 5, while "a:b:3"
// fails because "b:3" is no number. The checks before run_verb return without touching the status
// or asking for a redraw; a refusal from run_verb becomes the status line.
std::optional<std::string> DiagnosePanel::handle_action(std::string_view action, Cx& cx) {
  if (!visible_) return std::string(kNotVisible);
  const auto colon = action.find(':');
  if (colon == std::string_view::npos) return std::string(kInvalidAction);
  const auto generation = parse_generation(action.substr(colon + 1));
  if (!generation || *generation != generation_) return std::string(kReviewChanged);
  auto refused = run_verb(action.substr(0, colon), cx);
  if (refused) status_ = *refused;
  cx.notify();
  return refused;
}

std::optional<std::string> DiagnosePanel::run_verb(std::string_view verb, Cx& cx) {
  // Asked verb by verb, because "back", the page verbs and "cancel" have to work while a job is
  // running.
  const auto idle_refusal = [&]() -> std::optional<std::string> {
    if (auto idle = check_idle(); !idle) return idle.error().message;
    return std::nullopt;
  };
  if (verb == "back") {
    cx.emit(DiagnoseEvent{DiagnoseEvent::Kind::back, {}});
    return std::nullopt;
  }
  if (verb == "report" || verb == "resources") {
    // Switching pages changes nothing in the report, so the review and the generation stay as they
    // are.
    page_ = verb == "report" ? DiagnosePage::report : DiagnosePage::resources;
    return std::nullopt;
  }
  if (verb == "collect") {
    if (auto refused = idle_refusal()) return refused;
    return start_collection(cx);
  }
  if (verb == "cancel") {
    if (!cancel_flag_) return std::string("No cancellable collection is running.");
    // Only asks the worker to stop. The flag stays in place until finish_collection, so the panel
    // remains busy and a second cancel is harmless.
    cancel_flag_->store(true);
    status_ = std::string(kCancelling);
    return std::nullopt;
  }
  if (verb == "save") {
    if (auto refused = idle_refusal()) return refused;
    return start_save(cx);
  }
  if (verb == "retry-storage") {
    if (auto refused = idle_refusal()) return refused;
    // A retry opens without restore, so the report and question held in memory are not replaced by
    // stored ones.
    open_storage(false, cx);
    return std::nullopt;
  }
  if (verb == "paths") {
    if (auto refused = idle_refusal()) return refused;
    include_paths_ = !include_paths_;
    // The path choice alters the rendered text, so an earlier review no longer describes it.
    drop_review();
    advance_generation();
    return std::nullopt;
  }
  if (verb == "review") {
    if (auto refused = idle_refusal()) return refused;
    // Only the report page shows the text being approved, so a review cannot be given from the
    // resources page.
    if (!snapshot_ || page_ != DiagnosePage::report) return std::string("Open the report preview before reviewing.");
    reviewed_ = true;
    status_ = std::string(kReviewedStatus);
    return std::nullopt;
  }
  if (verb == "copy") {
    if (auto refused = idle_refusal()) return refused;
    auto report = reviewed_report();
    if (!report) return std::string("Review this exact report before copying.");
    // Only a clipboard that reads back exactly the report counts as copied.
    if (!options_.copy(cx.app(), *report)) return std::string(kCopyNotConfirmed);
    status_ = std::string(kCopied);
    return std::nullopt;
  }
  if (verb == "export") {
    if (auto refused = idle_refusal()) return refused;
    // start_export dereferences both the report and the store, so these two checks are its
    // preconditions.
    if (!reviewed_report()) return std::string("Review this exact report before export.");
    if (!review_store_) return std::string("Private evidence storage is unavailable.");
    return start_export(cx);
  }
  if (verb == "draft" || verb == "consent") {
    // Consent passes the same checks as a draft: idle, question within the limit, report reviewed.
    // For "consent" the built text is then discarded and only the flag flips.
    auto text = share_text();
    if (!text) return text.error().message;
    if (verb == "consent") {
      sharing_consent_ = !sharing_consent_;
      return std::nullopt;
    }
    status_ = std::string(kDraftRequested);
    cx.emit(DiagnoseEvent{DiagnoseEvent::Kind::draft, std::move(*text)});
    return std::nullopt;
  }
  if (verb == "send") {
    if (!sharing_consent_) return std::string("Explicit report-sharing consent is required.");
    auto text = share_text();
    if (!text) return text.error().message;
    // Consent is spent and the generation moved before the event goes out. After "send:7" the
    // generation is 8, so a second press of the same drawn button is refused. The review stands,
    // so consent can be granted again for another send.
    sharing_consent_ = false;
    advance_generation();
    status_ = std::string(kSendRequested);
    cx.emit(DiagnoseEvent{DiagnoseEvent::Kind::send, std::move(*text)});
    return std::nullopt;
  }
  return std::string(kUnavailable);
}

// Touches neither the review nor the generation, so controls already drawn keep working.
void DiagnosePanel::set_handoff_status(std::string status, Cx& cx) {
  status_ = std::move(status);
  cx.notify();
}

void DiagnosePanel::set_report_status(bool submitted, Cx& cx) {
  set_handoff_status(submitted ? "Report submitted by the Chat owner." : "Report drafted in Chat; not sent.", cx);
}

void DiagnosePanel::set_visible(bool visible, Cx& cx) {
  if (visible == visible_) return;
  visible_ = visible;
  // Showing and hiding both withdraw consent and outdate the drawn controls, but the review itself
  // survives.
  sharing_consent_ = false;
  advance_generation();
  cx.notify();
}

void DiagnosePanel::set_context(DiagnoseContext context, Cx& cx) {
  context_ = std::move(context);
  std::string key = diagnostics::ownership_key(context_.owner, context_.workspace_root);
  // The same owner and workspace root give the same key; the new context is kept for the next
  // collection and everything else stays.
  if (key == ownership_key_) return;
  // The worker holds its own reference to the flag, so it can still see the request after the
  // member is reset.
  if (cancel_flag_) cancel_flag_->store(true);
  cancel_flag_.reset();
  ownership_key_ = std::move(key);
  // From here the old owner's completions are dropped: a job started under epoch 3 no longer
  // matches 4. Its finish method then returns before clearing operation_busy_, so the flag must be
  // cleared here or the panel would stay busy.
  saturating_advance(storage_epoch_);
  operation_busy_ = false;
  snapshot_.reset();
  review_store_.reset();
  question_.clear();
  // question_ is cleared first, so the field's change event finds equal text and stops in
  // question_changed.
  set_question_field("", cx);
  include_paths_ = false;
  drop_review();
  advance_generation();
  status_.reset();
  // Must follow the new key and epoch, because the job reads the one and is later checked against
  // the other.
  open_storage(true, cx);
  cx.notify();
}

void DiagnosePanel::set_question_field(std::string_view text, Cx& cx) {
  // The field's change event then carries the question already held, which changes nothing.
  question_field_.update(cx.app(), [&](Field& f, Context<Field>& fcx) { f.set_text(text, fcx); });
}

void DiagnosePanel::question_changed(std::string text, Cx& cx) {
  // Equal text is ignored, so writing the held question into the field does not cost the user the
  // review.
  if (text == question_) return;
  question_ = std::move(text);
  drop_review();
  advance_generation();
  cx.notify();
}

// ---- background work

void DiagnosePanel::open_storage(bool restore, Cx& cx) {
  // Keeps the panel busy until finish_open_storage, so no collection or save can start before the
  // store is known.
  storage_busy_ = true;
  const std::uint64_t epoch = storage_epoch_;
  auto job = cx.app().background_executor().spawn(
      [root = options_.state_root, key = ownership_key_] { return open_review_store(root, key); });
  auto finish = [job = std::move(job), epoch, restore](glaze::WeakEntity<DiagnosePanel> weak,
                                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
    // The epoch captured at the start travels with the result, and panel state is written only
    // inside the update that follows.
    auto opened = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](DiagnosePanel& p, Cx& pcx) { p.finish_open_storage(epoch, restore, std::move(opened), pcx); });
    });
  };
  open_task_ = cx.spawn(std::move(finish));
}

void DiagnosePanel::finish_open_storage(std::uint64_t epoch, bool restore, Result<OpenedReview> opened, Cx& cx) {
  // Returns before clearing storage_busy_, since by now that flag belongs to the newer owner's
  // open.
  if (epoch != storage_epoch_) return;
  storage_busy_ = false;
  if (!opened) {
    status_ = opened.error().message;
  } else {
    review_store_ = std::move(opened->store);
    if (restore) {
      snapshot_ = std::move(opened->review.snapshot);
      // The member is set before the field for the same reason as in set_context: the change event
      // must find equal text.
      question_ = std::move(opened->review.question);
      set_question_field(question_, cx);
    }
    status_ = std::string(kRestored);
  }
  // A restored report has to be reviewed again, as a review is not carried over from storage.
  drop_review();
  advance_generation();
  cx.notify();
}

std::optional<std::string> DiagnosePanel::start_collection(Cx& cx) {
  // Each run gets a fresh flag, atomic because the panel sets it while the worker reads it. A
  // non-null cancel_flag_ is also what marks a collection as running.
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  operation_busy_ = true;
  drop_review();
  advance_generation();
  status_ = std::string(kCollecting);
  const std::uint64_t epoch = storage_epoch_;
  auto job = cx.app().background_executor().spawn(
      [context = context_, sources = options_.sources, flag = cancel_flag_] { return collect_snapshot(context, sources, *flag); });
  auto finish = [job = std::move(job), epoch](glaze::WeakEntity<DiagnosePanel> weak,
                                             glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto collected = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](DiagnosePanel& p, Cx& pcx) { p.finish_collection(epoch, std::move(collected), pcx); });
    });
  };
  collect_task_ = cx.spawn(std::move(finish));
  return std::nullopt;
}

void DiagnosePanel::finish_collection(std::uint64_t epoch, Result<DiagnoseSnapshot> collected, Cx& cx) {
  if (epoch != storage_epoch_) return;
  operation_busy_ = false;
  // The flag is taken out first, so its last value can be read after the panel has stopped
  // counting as collecting.
  const auto flag = std::move(cancel_flag_);
  cancel_flag_.reset();
  // Cancellation wins even if the worker finished with a result: that result is dropped and the
  // earlier snapshot stays.
  if (flag && flag->load()) {
    status_ = std::string(kCancelled);
  } else if (!collected) {
    status_ = collected.error().message;
  } else {
    snapshot_ = std::move(*collected);
    drop_review();
    advance_generation();
    status_ = std::string(kCollected);
    // Saves at once, which needs operation_busy_ already cleared above or check_idle would refuse.
    // A refusal, such as a missing store, leaves the new snapshot in memory and puts the reason in
    // the status.
    if (auto refused = start_save(cx)) status_ = "Collected report retained in memory. " + *refused;
  }
  cx.notify();
}

std::optional<std::string> DiagnosePanel::start_save(Cx& cx) {
  // Checked here as well as in run_verb, because finish_collection calls this method directly.
  if (auto idle = check_idle(); !idle) return idle.error().message;
  if (!review_store_) return std::string(kStorageUnavailable);
  operation_busy_ = true;
  // The job works on the snapshot and question as they are now. The snapshot may be empty, so a
  // question can be saved without a report. Saving does not affect the review.
  const std::uint64_t epoch = storage_epoch_;
  auto job = cx.app().background_executor().spawn(
      [store = review_store_, review = diagnostics::SavedDiagnose{snapshot_, question_}] { return save_review(*store, review); });
  auto finish = [job = std::move(job), epoch](glaze::WeakEntity<DiagnosePanel> weak,
                                             glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto saved = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](DiagnosePanel& p, Cx& pcx) { p.finish_save(epoch, std::move(saved), pcx); });
    });
  };
  save_task_ = cx.spawn(std::move(finish));
  return std::nullopt;
}

void DiagnosePanel::finish_save(std::uint64_t epoch, Status saved, Cx& cx) {
  if (epoch != storage_epoch_) return;
  operation_busy_ = false;
  status_ = saved ? std::string(kSaved) : saved.error().message;
  cx.notify();
}

// Call only with a reviewed report and an open store, as run_verb ensures. The text is rendered
// before the job starts, so the worker writes exactly what was reviewed.
std::optional<std::string> DiagnosePanel::start_export(Cx& cx) {
  operation_busy_ = true;
  const std::uint64_t epoch = storage_epoch_;
  auto job = cx.app().background_executor().spawn(
      [store = review_store_, report = *reviewed_report()] { return export_report(*store, report); });
  auto finish = [job = std::move(job), epoch](glaze::WeakEntity<DiagnosePanel> weak,
                                             glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto exported = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](DiagnosePanel& p, Cx& pcx) { p.finish_export(epoch, std::move(exported), pcx); });
    });
  };
  export_task_ = cx.spawn(std::move(finish));
  return std::nullopt;
}

void DiagnosePanel::finish_export(std::uint64_t epoch, Result<std::string> exported, Cx& cx) {
  if (epoch != storage_epoch_) return;
  operation_busy_ = false;
  if (!exported) {
    status_ = exported.error().message;
  } else {
    // The status copies the path before the event takes it by move, so these two lines cannot be
    // swapped.
    status_ = "Exported privately: " + *exported;
    cx.emit(DiagnoseEvent{DiagnoseEvent::Kind::exported, std::move(*exported)});
  }
  cx.notify();
}

}  // namespace halvo::diagnose
