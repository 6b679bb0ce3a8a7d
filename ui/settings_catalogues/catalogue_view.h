#pragma once
// Draws the catalogue page of Settings from its model (catalogue_page.h): each catalogue
// control is a check-row-looking button "settings.catalogue.<action>" with a focus handle from
// the panel's catalogue focus map, activated by a click or by Enter, Return or Space in the
// bubble phase, which passes its action to the manager. The panel supplies the text fields
// (its TextInputs) and registers each control's accessible description.
//
//   CatalogueViewContext context{...};
//   auto page = settings_catalogues::catalogue_page_element(model, context);

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "glaze/elements/div.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/window.h"
#include "ui/settings_catalogues/catalogue_page.h"

namespace halvo::settings_catalogues {

struct CatalogueViewContext {
  bool dark = true;
  std::uint8_t palette = 1;
  // The catalogue focus map: one handle per action text, created the first time it is drawn.
  std::map<std::string, glaze::FocusHandle>* focus_map = nullptr;
  std::function<glaze::FocusHandle()> new_focus_handle;
  // Runs the action (through handle_action) in an update of the panel.
  std::function<void(const std::string& action, glaze::Window&, glaze::App&)> on_action;
  // The "Manage reviewed Plugins" button's event.
  std::function<void(glaze::Window&, glaze::App&)> on_open_plugins;
  // The panel's TextInput of a catalogue field, drawn under its label.
  std::function<glaze::AnyElement(std::string_view field)> field_input;
  // Publishes a drawn control to assistive technology (absent: the control is drawn as it is).
  std::function<glaze::AnyElement(const CatalogueControl& control, glaze::AnyElement drawn)> publish;
};

glaze::AnyElement catalogue_control_element(const CatalogueControl& control, CatalogueViewContext& context);
glaze::AnyElement catalogue_page_element(const CataloguePage& page, CatalogueViewContext& context);

// Enter, Return, Space or a single space: the keys that activate a focused control.
bool activates_control(std::string_view key);

}  // namespace halvo::settings_catalogues
