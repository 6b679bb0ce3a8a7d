/*
 * Takes a bar-layout edit from admission through the disk write to the state Settings holds.
 * refuse_bar_save compares the request's base with the baseline in memory, write_bar_layout
 * compares it again with the record on disk, and apply_bar_acknowledgement merges the result into
 * draft and baseline. The functions keep no state between calls; the sequence copied into each
 * acknowledgement is what ties it to its request.
 */
#include "ui/settings_favorites/bar_save.h"

#include "platform/settings/settings.h"

namespace halvo::settings_favorites {
namespace {

BarSaveAcknowledgement bar_failed(std::string message, std::uint64_t sequence) {
  return BarSaveAcknowledgement{BarFailed{std::move(message)}, sequence};
}
BarSaveAcknowledgement bar_conflict(records::Preferences current, std::string_view message, std::uint64_t sequence) {
  return BarSaveAcknowledgement{BarConflict{std::move(current), std::string(message)}, sequence};
}

void take_bar_lists(records::Preferences& into, const records::Preferences& from) {
  into.cycle_order = from.cycle_order;
  into.hidden = from.hidden;
}

}  // namespace

// Applies the edit with no base check and no write; write_bar_layout goes through the retained
// form instead.
Result<records::Preferences> apply_edit_to_record(const records::Preferences& record, const favorites::BarEdit& edit) {
  return favorites::apply_bar_edit(record, edit);
}

// The first failing check decides the answer: a busy Settings without a current account reports
// only that it is busy.
std::optional<BarSaveAcknowledgement> refuse_bar_save(const SaveAdmission& admission, const BarSaveRequest& request,
                                                      const records::Preferences& settings_baseline) {
  if (admission.settings_busy) return bar_failed(std::string(kSettingsBusy), request.sequence);
  if (!admission.account_current) return bar_failed(std::string(kAccountRequired), request.sequence);
  if (!admission.preferences_loaded) return bar_failed(std::string(kRecoverSettings), request.sequence);
  // The whole record is compared, so a change to an unrelated setting such as the scrollback also
  // ends in a conflict.
  if (!(request.base == settings_baseline)) return bar_conflict(settings_baseline, kBaselineChanged, request.sequence);
  return std::nullopt;
}

BarSaveAcknowledgement write_bar_layout(const std::string& base_directory, const BarSaveRequest& request) {
  auto store = settings::open_settings_store(base_directory);
  if (!store) return bar_failed(store.error().message, request.sequence);
  auto loaded = settings::load_preferences(*store);
  if (!loaded) return bar_failed(loaded.error().message, request.sequence);
  if (!(*loaded == request.base)) return bar_conflict(std::move(*loaded), kChangedOnDisk, request.sequence);
  // The request's base is the record on disk here: the edit applies to it as a retained edit,
  // so the record written also passes the check every stored record passes.
  auto updated = favorites::apply_retained_bar_edit(*loaded, favorites::RetainedBarEdit{request.base, request.edit});
  if (!updated) return bar_failed(updated.error().message, request.sequence);

  // `*loaded` goes along as the expected record, so a change that lands between the load above and
  // this save comes back as ChangedElsewhere.
  auto outcome = settings::save_preferences(*store, *loaded, *updated);
  if (std::holds_alternative<settings::Saved>(outcome))
    return BarSaveAcknowledgement{BarSaved{std::move(*updated)}, request.sequence};
  if (auto* changed = std::get_if<settings::ChangedElsewhere>(&outcome))
    return bar_conflict(std::move(changed->stored), kChangedDuringSave, request.sequence);
  return bar_failed(std::get<settings::SaveFailed>(outcome).message, request.sequence);
}

SettingsBarOutcome apply_bar_acknowledgement(records::Preferences& draft, records::Preferences& baseline,
                                             const BarSaveAcknowledgement& acknowledgement) {
  SettingsBarOutcome outcome;
  if (auto* saved = std::get_if<BarSaved>(&acknowledgement.outcome)) {
    // The draft's other edits stay: only the two bar lists come from the written record.
    take_bar_lists(draft, saved->record);
    // The baseline has to move to the written record, since refuse_bar_save would answer an edit
    // based on that record with a conflict if the old one stayed.
    baseline = saved->record;
    outcome.notice = std::string(kBarLayoutSaved);
    outcome.preferences_to_apply = saved->record;
  } else if (auto* conflict = std::get_if<BarConflict>(&acknowledgement.outcome)) {
    // The refused edit does not enter the draft, which shows the bar lists of the current record
    // instead.
    take_bar_lists(draft, conflict->current);
    baseline = conflict->current;
    outcome.changed_on_disk = true;
    outcome.status = conflict->message;
    outcome.preferences_to_apply = conflict->current;
  } else {
    // A failure leaves draft and baseline as they were and gives the workspace no record to apply.
    outcome.status = std::get<BarFailed>(acknowledgement.outcome).message;
  }
  return outcome;
}

}  // namespace halvo::settings_favorites
