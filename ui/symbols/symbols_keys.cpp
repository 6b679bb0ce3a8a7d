/*
 * Turns key presses and the query field's own commands into moves on the symbol grid. Both routes
 * act in the capture phase and end in SymbolsPanel::navigate; when the panel reports the key as
 * used, the listener stops its propagation, and otherwise the event goes on to its usual handler.
 * A closing panel or an uncommitted input method text leaves keys alone.
 */
#include "ui/symbols/symbols_keys.h"

#include <memory>
#include <string_view>

#include "glaze/app/app.h"
#include "glaze/keymap/dispatch_tree.h"
#include "ui/input/text_input.h"
#include "ui/symbols/symbols_panel.h"

namespace halvo::symbols {

namespace {

using Cx = SymbolsPanel::Cx;

// These names have to match the ones navigate understands, since a name missing here never reaches
// it from a key press.
bool grid_key(std::string_view key) {
  for (std::string_view k : {"left", "right", "up", "down", "home", "end", "pageup", "pagedown", "enter"})
    if (key == k) return true;
  return false;
}

// The field with the keys holds text the input method has not committed yet.
bool composing(const SymbolsPanel& p, const glaze::Window& window, glaze::App& app) {
  // With neither field focused, the query field's state decides.
  const auto* field = p.focused_field(window.focus_id(), app);
  return (field ? *field : p.query_field()).read(app).is_composing();
}

// A field command that stands for a grid key, taken before the field edits with it.
template <typename A>
void take_command(glaze::Div& element, glaze::WeakEntity<SymbolsPanel> weak, std::string_view key) {
  // The listener stores `key` as a view, so its characters must outlive the element; the callers
  // below pass string literals.
  element.interactivity().action_listeners.push_back(glaze::DispatchActionListener{
      glaze::type_id<A>(),
      std::make_shared<std::function<void(const glaze::Action&, glaze::DispatchPhase, glaze::Window&, glaze::App&)>>(
          [weak, key](const glaze::Action&, glaze::DispatchPhase phase, glaze::Window& window, glaze::App& app) {
            if (phase != glaze::DispatchPhase::Capture) return;
            std::optional<glaze::FocusId> focus;
            const bool used = weak.update(app, [&](SymbolsPanel& p, Cx& pcx) {
              if (p.closing() || composing(p, window, app)) return false;
              if (p.focused_field(window.focus_id(), app) == nullptr) return false;
              if (!p.navigate(key, pcx)) return false;
              // Moving the selection hands the focus from the field to the panel, while Enter
              // leaves it where it is.
              if (key != "enter") focus = p.focus_handle().id();
              return true;
            }).value_or(false);
            if (!used) return;
            if (focus) window.focus(*focus);
            app.stop_propagation();
          })});
}

}  // namespace

glaze::Div with_symbols_keys(glaze::Div element, glaze::WeakEntity<SymbolsPanel> weak) {
  take_command<input::text_input::Left>(element, weak, "left");
  take_command<input::text_input::Right>(element, weak, "right");
  take_command<input::text_input::Up>(element, weak, "up");
  take_command<input::text_input::Down>(element, weak, "down");
  take_command<input::text_input::Home>(element, weak, "home");
  take_command<input::text_input::End>(element, weak, "end");
  take_command<input::text_input::Submit>(element, weak, "enter");
  return std::move(element).on_key_down(
      [weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window, glaze::App& app) {
        if (phase != glaze::DispatchPhase::Capture) return;
        const auto& k = event.keystroke;
        std::optional<glaze::FocusId> focus;
        const bool used = weak.update(app, [&](SymbolsPanel& p, Cx& pcx) {
          if (p.closing() || composing(p, window, app)) return false;
          // Tested before the modifiers, so Escape closes a menu even with one held; with no menu
          // open it returns false and the key travels on.
          if (k.key == "escape") return p.close_menus(pcx);
          const auto& m = k.modifiers;
          if (m.control || m.alt || m.shift || m.platform || !grid_key(k.key)) return false;
          // A focused button keeps Enter for itself instead of inserting the selected symbol.
          if (k.key == "enter" && p.control_has_focus(window.focus_id())) return false;
          if (!p.navigate(k.key, pcx)) return false;
          if (k.key != "enter") focus = p.focus_handle().id();
          return true;
        }).value_or(false);
        if (!used) return;
        if (focus) window.focus(*focus);
        app.stop_propagation();
      });
}

}  // namespace halvo::symbols
