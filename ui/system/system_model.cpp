/*
 * Turns field edits, actions and the answers of background work into the panel's state, and queues
 * what must happen outside as effects. The wait for a save's receipt and the volume reading are
 * such effects; their answers come back later through receipt_arrived and volume_read, while
 * samples arrive through accept_sample. Answers carry a revision or generation that is matched
 * against the current one, so late ones are dropped. A save whose deadline passes moves from
 * saving_ to unconfirmed_, and the loaded assignments_ change only when a save is committed.
 */
#include "ui/system/system_model.h"

#include <chrono>
#include <limits>

#include "domain/system/process_identity.h"
#include "domain/validators/unicode_text.h"
#include "foundation/uuid/uuid.h"

namespace halvo::system {

namespace {

// Stops at the maximum instead of wrapping to 0, which would make a newer generation look older
// than the last.
std::uint64_t saturating_next(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

double now_unix_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Result<std::string> random_diagnostic_id() {
  auto id = HALVO_TRY(Uuid::random_v4());
  return id.to_string();
}

// The text came from the field itself, so no SetField effect goes back. A prepared preview stays
// frozen: editing the question doesn't change it.
void SystemModel::field_changed(std::string_view id, std::string_view text) {
  if (id == kFilterField) filter_ = text;
  else if (id == kOwnerField) state_.owner = text;
  else if (id == kProjectField) state_.project = text;
  else if (id == kQuestionField) state_.question = text;
}

bool SystemModel::set_visible(bool visible) {
  if (visible_ == visible) return false;
  visible_ = visible;
  // Hiding and showing both move the generation on, so a sample asked for before either one no
  // longer matches in accept_sample.
  refresh_generation_ = saturating_next(refresh_generation_);
  return true;
}

// Two counters are compared: the argument guards against answers from an earlier visible period,
// the sample's own generation against one that is not newer than the sample held. True means there
// is something new to draw, an error sentence included.
bool SystemModel::accept_sample(std::uint64_t generation, Result<SystemSample> sample) {
  if (!visible_ || generation != refresh_generation_) return false;
  if (!sample) {
    status_ = sample.error().message;
    return true;
  }
  if (auto valid = validate_sample(*sample); !valid) {
    status_ = valid.error().message;
    return true;
  }
  // A new boot skips the generation test, so a count that starts again from 1 is still accepted.
  if (state_.sample && state_.sample->boot_time != sample->boot_time) {
    // Another boot: process ids and start times name other processes now.
    clear_selection();
  } else if (state_.sample && sample->generation <= state_.sample->generation) {
    status_ = std::string(kStaleDiscarded);
    return true;
  }
  state_.sample = std::move(*sample);
  // A good sample clears an older error, but the sentence about unreadable assignments has to
  // stay, since saving remains off.
  if (!assignments_unreadable_) status_.reset();
  return true;
}

void SystemModel::assignments_loaded(Result<OpenedAssignments> opened) {
  assignments_loading_ = false;
  if (!opened) {
    assignments_unreadable_ = true;
    status_ = opened.error().message;
    return;
  }
  assignments_ = std::move(opened->map);
  store_ = std::move(opened->store);
}

bool SystemModel::save_enabled() const {
  const ProcessSample* process = selected();
  return process && assignment_key(*process) && !assignment_saving_ && !unconfirmed_ && !assignments_loading_ &&
         !assignments_unreadable_;
}

bool SystemModel::question_blank() const { return unicode_text::trim(state_.question).empty(); }

// Taken when a save starts and compared again in adopt, to tell whether the same process is still
// selected.
std::optional<SaveTarget> SystemModel::save_target() const {
  const std::optional<AssignmentTarget> assignment = assignment_target(state_);
  const ProcessSample* process = selected();
  if (!assignment || !process) return std::nullopt;
  auto key = assignment_key(*process);
  if (!key) return std::nullopt;
  return SaveTarget{assignment->selection_key, process->executable_path, *key, assignment->boot_time};
}

// State and effects are set together, so the fields on screen show what the next save or evidence
// will read.
void SystemModel::set_fields(const std::string& owner, const std::string& project, const std::string& question) {
  state_.owner = owner;
  state_.project = project;
  state_.question = question;
  effects_.push_back(effect::SetField{std::string(kOwnerField), owner});
  effects_.push_back(effect::SetField{std::string(kProjectField), project});
  effects_.push_back(effect::SetField{std::string(kQuestionField), question});
}

void SystemModel::clear_selection() {
  clear_process_detail(state_);
  notice_.reset();
  set_fields({}, {}, {});
}

Status SystemModel::select(std::string_view key) {
  const ProcessSample* found = nullptr;
  if (state_.sample)
    for (const auto& process : state_.sample->processes)
      if (process_key(process) == key) found = &process;
  if (!found) return fail(std::string(kProcessGone));
  state_.selected_key = std::string(key);
  // The preview and the question belong to the earlier selection, so both are dropped. The labels
  // come from the last committed map, not from a save in flight.
  state_.evidence_preview.reset();
  notice_.reset();
  const auto* saved = assignment_of(*found, assignments_);
  set_fields(saved ? saved->owner : std::string(), saved ? saved->project : std::string(), {});
  effects_.push_back(effect::Focus{std::string(kQuestionField)});
  return {};
}

Status SystemModel::handle_action(std::string_view action) {
  if (!visible_) return fail(std::string(kNotVisible));
  if (action.starts_with("process:")) return select(action.substr(8));
  if (action == "back") {
    if (!state_.selected_key) {
      effects_.push_back(effect::CloseView{});
      return {};
    }
    clear_selection();
    effects_.push_back(effect::Focus{std::string(kFilterField)});
    return {};
  }
  if (action == "heatmap") return surface_ = SystemSurface::Heatmap, Status{};
  if (action == "table") return surface_ = SystemSurface::Table, Status{};
  if (action == "storage") {
    surface_ = SystemSurface::Storage;
    // Opening the tab again reads nothing once there is a reading; after a failed first read it
    // tries anew.
    if (!volume_ && !volume_reading_) start_volume_refresh();
    return {};
  }
  if (action == "sort-cpu") return sort_ = ProcessSort::Cpu, Status{};
  if (action == "sort-memory") return sort_ = ProcessSort::Memory, Status{};
  if (action == "refresh-volume") {
    start_volume_refresh();
    return {};
  }
  if (action == "save-assignment") return save_assignment();
  if (action == "prepare-evidence") return prepare_evidence();
  if (action == "draft-in-chat") {
    if (!state_.evidence_preview) return fail(std::string(kPrepareFirst));
    auto source = reviewed_evidence_source(*state_.evidence_preview);
    if (!source) return fail(std::move(source.error()));
    effects_.push_back(effect::DraftInChat{std::move(*source), *state_.evidence_preview});
    return {};
  }
  if (action == "copy-evidence") {
    if (!state_.evidence_preview) return fail(std::string(kNoPreview));
    effects_.push_back(effect::Copy{*state_.evidence_preview});
    return {};
  }
  return fail(std::string(kUnavailable));
}

Status SystemModel::save_assignment() {
  if (assignments_loading_ || assignment_saving_ || unconfirmed_) return fail(std::string(kStillBusy));
  if (assignments_unreadable_) return fail(std::string(kUnreadable));
  const ProcessSample* process = selected();
  std::optional<std::string> key = process ? assignment_key(*process) : std::nullopt;
  if (!process || !key || !state_.sample || !sample_fresh()) return fail(std::string(kNeedFreshSelection));
  // The assignment is saved from the selection's target record, as typed; the labels are
  // stored without their outer spaces.
  const std::optional<AssignmentTarget> assignment = assignment_target(state_);
  if (!assignment) return fail(std::string(kDisappeared));
  const std::string owner(unicode_text::trim(assignment->owner));
  const std::string project(unicode_text::trim(assignment->project));
  if (unicode_text::scalar_count(owner) > kMaxOwnerChars || unicode_text::scalar_count(project) > kMaxProjectChars)
    return fail(std::string(kLabelTooLong));
  // Works on a copy: assignments_ keeps the committed labels until the receipt, so a failed save
  // needs no undoing.
  AssignmentMap next = assignments_;
  if (owner.empty() && project.empty()) next.erase(*key);
  else next[*key] = Assignment{owner, project};
  auto target = save_target();
  if (!target) return fail(std::string(kDisappeared));
  if (!store_) return fail(std::string(kStoreMissing));
  // A refusal returns here, before assignment_saving_ is set; the other way round, the flag would
  // stay set with no receipt to clear it.
  const std::uint64_t revision = HALVO_TRY(store_->submit(next));
  assignment_saving_ = true;
  saving_ = SaveInFlight{revision, std::move(next), std::move(*target), status_};
  effects_.push_back(effect::AwaitReceipt{revision, false});
  return {};
}

void SystemModel::adopt(const SaveInFlight& save) {
  assignments_ = save.map;
  // The map is adopted whatever is selected now, but the notice belongs to the process the save
  // was for. A status that changed since it was remembered is newer news and stays.
  if (save_target() == save.target) {
    if (status_ == save.remembered_status) status_.reset();
    notice_ = std::string(kSavedNotice);
  }
}

// A revision is looked for as the running save, then as the unconfirmed one; one matching neither
// is ignored. If revision 7 comes back Pending, it moves to unconfirmed_ and a second wait is
// queued; a later Committed for 7 adopts its map.
void SystemModel::receipt_arrived(std::uint64_t revision, const Receipt& receipt) {
  if (saving_ && saving_->revision == revision) {
    SaveInFlight save = std::move(*saving_);
    saving_.reset();
    assignment_saving_ = false;
    if (receipt.state == ReceiptState::Committed) return adopt(save);
    status_ = receipt.message;
    // The remembered status becomes the pending sentence itself, so that adopt can clear it once
    // the commit arrives.
    if (receipt.state == ReceiptState::Pending) {
      // The worker may still commit this map. Until it decides, a save built from the old map
      // would quietly undo it, so saving waits and the worker is watched.
      save.remembered_status = status_;
      unconfirmed_ = std::move(save);
      effects_.push_back(effect::AwaitReceipt{revision, true});
    }
    return;
  }
  if (unconfirmed_ && unconfirmed_->revision == revision) {
    if (receipt.state == ReceiptState::Pending) {
      effects_.push_back(effect::AwaitReceipt{revision, true});
      return;
    }
    SaveInFlight save = std::move(*unconfirmed_);
    unconfirmed_.reset();
    if (receipt.state == ReceiptState::Committed) adopt(save);
    else status_ = receipt.message;
  }
}

Status SystemModel::prepare_evidence() {
  // Dropped before any check, so a failed attempt leaves no older preview to copy or draft.
  state_.evidence_preview.reset();
  notice_.reset();
  const std::string id = HALVO_TRY(ids_());
  const ProcessSample* process = selected();
  // A zero boot or start time can't tell this process from a later one with the same pid, so no
  // evidence is made.
  if (!state_.sample || !sample_fresh() || state_.sample->boot_time == 0 || !process || process->start_time == 0)
    return fail(std::string(kNeedLiveProcess));
  const std::string_view question = unicode_text::trim(state_.question);
  if (question.empty() || unicode_text::scalar_count(question) > kMaxQuestionChars) return fail(std::string(kQuestionBounds));
  state_.evidence_preview = HALVO_TRY(build_evidence(*state_.sample, *process, question, id));
  status_.reset();
  return {};
}

void SystemModel::start_volume_refresh() {
  if (volume_reading_) return;
  volume_reading_ = true;
  volume_error_.reset();
  volume_generation_ = saturating_next(volume_generation_);
  effects_.emplace_back(std::in_place_type<effect::ReadVolume>, volume_generation_);
}

void SystemModel::volume_read(std::uint64_t generation, Result<diagnostics::VolumeCapacity> reading) {
  if (generation != volume_generation_) return;
  volume_reading_ = false;
  // A failed reading leaves the last good volume_ in place and sets the error beside it.
  if (!reading) volume_error_ = std::string(kVolumeUnavailable) + reading.error().message;
  else volume_ = *reading;
}

}  // namespace halvo::system
