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
                                       bool saved, glaze::Context<SettingsPanel>& cx) {
  source_edit_in_flight = false;
  // The saved record, or the one another program left on disk: the draft keeps its own edits and
  // takes only the source configuration, which the Sources side owns.
  if (file_holds) {
    baseline = *file_holds;
    draft.source_configuration = file_holds->source_configuration;
  }
  if (saved) set_source_status(std::move(message), cx);
  else set_source_error(std::move(message), cx);
}

void SettingsPanel::set_source_error(std::string text, glaze::Context<SettingsPanel>& cx) { set_status(std::move(text), cx); }

void SettingsPanel::set_source_status(std::string text, glaze::Context<SettingsPanel>& cx) {
  status.reset();
  notice = std::move(text);
  cx.notify();
}

}  // namespace halvo::ui::settings
