// The catalogue page's link to the catalogue manager: the state it is drawn from, the actions
// its controls pass on, and its text fields. Without a manager (its store could not be opened
// yet) the page is drawn empty and every action says so.

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

namespace {
using Cx = glaze::Context<SettingsPanel>;
namespace sc = ::halvo::settings_catalogues;
}  // namespace

sc::CatalogueManagerState SettingsPanel::catalogue_state() const {
  sc::CatalogueManagerState state;
  if (catalogue_manager && catalogue_manager->state) state = catalogue_manager->state();
  else state.notice = std::string(kNoCatalogueManager);
  // An action's refusal replaces the page's error line.
  if (catalogue_error) state.error = catalogue_error;
  return state;
}

bool SettingsPanel::catalogue_working() const {
  return catalogue_manager && catalogue_manager->working && catalogue_manager->working();
}

bool SettingsPanel::catalogue_editor_open() const {
  return catalogue_manager && catalogue_manager->state && catalogue_manager->state().editor.has_value();
}

void SettingsPanel::catalogue_action(const std::string& action, Cx& cx) {
  sc::CatalogueActionHandler act = catalogue_manager ? catalogue_manager->act : sc::CatalogueActionHandler{};
  if (!act) act = [](std::string_view) -> std::optional<std::string> { return std::string(kNoCatalogueManager); };
  if (catalogue_manager && catalogue_manager->bind) catalogue_manager->bind(this, &cx);
  catalogue_error = sc::handle_action(act, action);
  if (catalogue_manager && catalogue_manager->bind) catalogue_manager->bind(nullptr, nullptr);
  cx.notify();
}

glaze::Entity<input::TextInput>& SettingsPanel::catalogue_field(std::string_view name, Cx& cx) {
  auto found = catalogue_fields.find(name);
  if (found == catalogue_fields.end()) {
    auto field = cx.app().new_entity<input::TextInput>([label = std::string(sc::catalogue_field_label(name))](
                                                           glaze::Context<input::TextInput>& fcx) {
      return input::TextInput::create(label, fcx);
    });
    field.update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& fcx) {
      t.make_tab_stop(fcx);
      t.set_display_flags(dark, palette, fcx);
    });
    bind_field_identity(field, catalogue_field_identity(name), std::string(sc::catalogue_field_label(name)), cx.app());
    subscriptions.push_back(cx.observe(field, [](SettingsPanel&, const auto&, Cx& pcx) { pcx.notify(); }));
    found = catalogue_fields.emplace(std::string(name), std::move(field)).first;
  }
  return found->second;
}

}  // namespace halvo::ui::settings
