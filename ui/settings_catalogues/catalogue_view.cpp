/*
 * Draws a built page as a column of glaze elements, one child for each line, and sends input back
 * out through the callbacks in the context. catalogue_page_element walks the lines; the buttons of
 * controls lines and of rows both go through catalogue_control_element, so they share one look and
 * one way of being activated. Event handlers run after the drawing call has returned, so they hold
 * their own copies of the callback and the action text. What lasts from one drawing to the next is
 * the focus map, which the caller owns.
 */
#include "ui/settings_catalogues/catalogue_view.h"

#include "glaze/elements/text_element.h"
#include "ui/theme/theme.h"

namespace halvo::settings_catalogues {
namespace {

glaze::AnyElement catalogue_text(std::string text, glaze::Hsla colour, float size = 13) {
  return glaze::into_any_element(glaze::div()
                                     .text_size(glaze::AbsoluteLength::px(size))
                                     .text_color(colour)
                                     .child(glaze::text(glaze::SharedString(std::move(text)))));
}

// Dereferences focus_map and calls new_focus_handle without a test, so the caller must have
// checked that both are set.
glaze::FocusHandle catalogue_focus(const std::string& action, CatalogueViewContext& context) {
  auto found = context.focus_map->find(action);
  // A handle is made only for an action not seen before. Drawing "edit:" with the same id again
  // finds the earlier handle, so focus stays on that button across redraws; a fresh handle each
  // time would lose it. Controls with equal action texts share one handle.
  if (found == context.focus_map->end())
    found = context.focus_map->emplace(action, context.new_focus_handle()).first;
  return found->second;
}

glaze::AnyElement controls_row(const std::vector<CatalogueControl>& controls, CatalogueViewContext& context) {
  auto row = glaze::div().flex_row().gap(glaze::DefiniteLength::px(8));
  // The chained calls are made on an rvalue, but the child is added to row itself; that is why the
  // returned value is dropped and row is used again on the next turn.
  for (const auto& control : controls) (void)std::move(row).child(catalogue_control_element(control, context));
  return glaze::into_any_element(std::move(row));
}

glaze::AnyElement catalogue_field_element(std::string_view field, CatalogueViewContext& context) {
  auto column = glaze::div()
                    .flex_col()
                    .gap(glaze::DefiniteLength::px(4))
                    .bg(theme::surface(context.dark, context.palette))
                    .child(catalogue_text(std::string(catalogue_field_label(field)),
                                          theme::secondary_text(context.dark, context.palette), 12));
  // Without a field_input callback the label stands alone. The callback gets the field's name, not
  // its label, since the name is the key.
  if (context.field_input) (void)std::move(column).child(context.field_input(field));
  return glaze::into_any_element(std::move(column));
}

}  // namespace

bool activates_control(std::string_view key) { return key == "enter" || key == "return" || key == "space" || key == " "; }

glaze::AnyElement catalogue_control_element(const CatalogueControl& control, CatalogueViewContext& context) {
  // Copied out of the context because the handlers below outlive this call; capturing the context
  // or the control by reference would leave them dangling once the page is drawn.
  auto on_action = context.on_action;
  const std::string action = control.action;
  auto element = glaze::div()
                     .id(glaze::ElementId::name(glaze::SharedString(control.element_id())))
                     .h(glaze::Length::px(30))
                     .flex_row()
                     .items_center()
                     .rounded(glaze::AbsoluteLength::px(6))
                     .cursor(glaze::CursorStyle::PointingHand)
                     .text_size(glaze::AbsoluteLength::px(13))
                     .text_color(theme::text(context.dark))
                     .bg(theme::with_alpha(theme::text(context.dark), 0.06f));
  element.base_style().padding.left = element.base_style().padding.right = glaze::DefiniteLength::px(12);
  // Focus needs both the map and the maker of handles. If either is missing, the button is still
  // drawn and still takes clicks.
  if (context.focus_map && context.new_focus_handle) (void)std::move(element).track_focus(catalogue_focus(action, context));
  auto drawn = glaze::into_any_element(
      std::move(element)
          .child(glaze::text(glaze::SharedString(control.label)))
          .on_click([on_action, action](const glaze::ClickEvent&, glaze::Window& window, glaze::App& app) {
            if (on_action) on_action(action, window, app);
            // Stopped even when no callback is set, so a click on the button does not go on to
            // handlers of the elements around it.
            app.stop_propagation();
          })
          .on_key_down([on_action, action](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                           glaze::Window& window, glaze::App& app) {
            // A key press is dispatched in a capture phase and then a bubble phase; acting in one
            // of them runs the action once per press. Other keys return before stop_propagation,
            // so Tab or Escape can still reach handlers further out.
            if (phase != glaze::DispatchPhase::Bubble || !activates_control(event.keystroke.key)) return;
            if (on_action) on_action(action, window, app);
            app.stop_propagation();
          }));
  // publish takes over the drawn element and what it returns goes into the page in its place, so
  // it must hand back something that still contains the control.
  return context.publish ? context.publish(control, std::move(drawn)) : std::move(drawn);
}

glaze::AnyElement catalogue_page_element(const CataloguePage& page, CatalogueViewContext& context) {
  auto column = glaze::div().flex_col().gap(glaze::DefiniteLength::px(10));
  for (const auto& line : page.lines) {
    switch (line.kind) {
      case CatalogueLine::Kind::controls: (void)std::move(column).child(controls_row(line.controls, context)); break;
      case CatalogueLine::Kind::working:
      case CatalogueLine::Kind::note:
        (void)std::move(column).child(catalogue_text(line.text, theme::secondary_text(context.dark, context.palette)));
        break;
      case CatalogueLine::Kind::error:
        (void)std::move(column).child(catalogue_text(line.text, theme::emphasis_color(context.dark, context.palette)));
        break;
      case CatalogueLine::Kind::notice:
        (void)std::move(column).child(catalogue_text(line.text, theme::secondary_text(context.dark, context.palette)));
        break;
      // Here the text is the field's name, such as "export-name", and is not shown as it stands:
      // it selects the label and the input.
      case CatalogueLine::Kind::field: (void)std::move(column).child(catalogue_field_element(line.text, context)); break;
      // This button carries no catalogue action: its click goes to on_open_plugins and does not
      // pass through on_action or the manager.
      case CatalogueLine::Kind::plugins_button: {
        // A copy for the click handler, which runs after the context may be gone.
        auto open = context.on_open_plugins;
        auto button = glaze::div()
                          .id(glaze::ElementId::name(glaze::SharedString(std::string(kPluginsButtonId))))
                          .cursor(glaze::CursorStyle::PointingHand)
                          .child(catalogue_text(line.text, theme::accent(context.dark, context.palette)))
                          .on_click([open](const glaze::ClickEvent&, glaze::Window& window, glaze::App& app) {
                            if (open) open(window, app);
                            app.stop_propagation();
                          });
        (void)std::move(column).child(glaze::into_any_element(std::move(button)));
        break;
      }
      // The text may hold several lines joined by "\n" and is drawn as one element, in one colour,
      // with the row's controls beneath it.
      case CatalogueLine::Kind::row: {
        auto row = glaze::div()
                       .flex_col()
                       .gap(glaze::DefiniteLength::px(6))
                       .child(catalogue_text(line.text, theme::text(context.dark)))
                       .child(controls_row(line.controls, context));
        (void)std::move(column).child(glaze::into_any_element(std::move(row)));
        break;
      }
    }
  }
  return glaze::into_any_element(std::move(column));
}

}  // namespace halvo::settings_catalogues
