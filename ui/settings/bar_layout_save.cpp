// The favourites bar-layout save as Settings runs it: admitted only while Settings is idle, the
// account current, the workspace open and the preferences loaded; written in the background against the whole
// record it was made from; its acknowledgement updates the draft's bar lists and the baseline
// and goes back to the workspace, which hands it to the favourites editor.

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

namespace {
using Cx = glaze::Context<SettingsPanel>;
namespace sf = ::halvo::settings_favorites;
}  // namespace

std::optional<sf::BarSaveAcknowledgement> SettingsPanel::save_bar_layout(const sf::BarSaveRequest& request,
                                                                         bool workspace_closing, Cx& cx) {
  sf::SaveAdmission admission;
  admission.settings_busy = is_busy();
  // Account access is only handed out while the workspace stays open.
  admission.account_current = !admission.settings_busy && !workspace_closing && account_access(cx).has_value();
  admission.preferences_loaded = preferences_loaded && !recovery_needed;
  if (auto refused = sf::refuse_bar_save(admission, request, baseline)) {
    if (!std::holds_alternative<sf::BarConflict>(refused->outcome)) return refused;
    // A baseline that moved on is answered like a finished write, after the update that asked:
    // the editor first settles the request it is sending.
    cx.emit(SettingsPanelEvent{panel_event::BarSaveAcknowledged{*refused}});
    return std::nullopt;
  }

  operation_in_flight = true;
  status.reset();
  notice.reset();
  auto job = cx.app().background_executor().spawn(
      [dir = state_directory, request] { return sf::write_bar_layout(dir, request); });
  preferences_task.store(cx.spawn([job = std::move(job)](glaze::WeakEntity<SettingsPanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto acknowledgement = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        p.operation_in_flight = false;
        p.preferences_task.finish();
        auto outcome = sf::apply_bar_acknowledgement(p.draft, p.baseline, acknowledgement);
        if (outcome.changed_on_disk) p.changed_on_disk = true;
        if (outcome.notice) p.notice = outcome.notice;
        if (outcome.status) p.status = outcome.status;
        if (outcome.preferences_to_apply)
          pcx.emit(SettingsPanelEvent{panel_event::PreferencesApplied{*outcome.preferences_to_apply}});
        pcx.emit(SettingsPanelEvent{panel_event::BarSaveAcknowledged{acknowledgement}});
        pcx.notify();
      });
    });
  }));
  cx.notify();
  return std::nullopt;
}

}  // namespace halvo::ui::settings
