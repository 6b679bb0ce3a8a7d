// The Settings side of a source configuration save: the panel is busy while it runs and follows
// what the file holds when it ends.

#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

void SettingsPanel::begin_source_save(glaze::Context<SettingsPanel>& cx) {
  source_edit_in_flight = true;
  status.reset();
  notice.reset();
  cx.notify();
}

void SettingsPanel::finish_source_save(const std::optional<records::Preferences>& file_holds, std::string message,
                                       glaze::Context<SettingsPanel>& cx) {
  source_edit_in_flight = false;
  // The saved record, or the one another program left on disk: the draft keeps its own edits and
  // takes only the source configuration, which the Sources side owns.
  if (file_holds) {
    baseline = *file_holds;
    draft.source_configuration = file_holds->source_configuration;
  }
  set_status(std::move(message), cx);
}

}  // namespace halvo::ui::settings
