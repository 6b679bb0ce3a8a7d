/*
 * Builds the chat panel's buttons and its conversation setup surface, and connects them to panel
 * actions and to the semantic tree. A button takes its focus handle from the panel, gets its size
 * and colours from the control's width and state, and sends mouse clicks and Enter or Space
 * through one shared callback. That callback runs either the control's own gesture or the action
 * named by its key, and puts a refusal into the panel's status. The finished element is then
 * published together with a node describing it.
 */
#include "ui/chat_view/chat_controls.h"

#include <algorithm>
#include <variant>

#include "domain/chat/conversation_settings.h"
#include "glaze/elements/text_element.h"
#include "ui/chat/chat_accessibility.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat_view/view_style.h"
#include "ui/theme/theme.h"

namespace halvo::ui::chat_view {
namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Hsla;
using glaze::Length;
using PanelContext = glaze::Context<chat::ChatPanel>;

constexpr std::string_view kComposerSetup = "chat.composer.setup";

// A returned refusal becomes the panel's status text; without one this function leaves the status
// alone. The panel is notified either way, so the outcome is drawn.
void activate(chat::ChatPanel& panel, const std::string& key, glaze::Window& window, PanelContext& cx) {
  if (auto refusal = chat::handle_action(panel, key, cx, &window)) panel.status = std::move(*refusal);
  cx.notify();
}

}  // namespace

// The handle is created on the first request for an id and kept in the panel, so later renders get
// the same one and the control keeps its focus. Two controls with the same id would share one
// handle.
glaze::FocusHandle control_focus(chat::ChatPanel& panel, const std::string& id, PanelContext& cx) {
  auto found = panel.control_focus.find(id);
  if (found == panel.control_focus.end()) {
    glaze::FocusHandle handle = cx.focus_handle();
    handle.set_tab_stop(true);
    found = panel.control_focus.emplace(id, std::move(handle)).first;
  }
  return found->second;
}

glaze::AnyElement publish(const chat::ChatPanel& panel, const std::string& id, semantic::PaintedSemantics node,
                          glaze::AnyElement element) {
  // Without a semantic scene the element goes back unwrapped and the node is dropped.
  if (!panel.semantic_scene) return element;
  node.author_key = id;
  return glaze::into_any_element(semantic::SemanticElement(id, panel.semantic_scene, std::move(element)).snapshot(std::move(node)));
}

// Click must stay the first action: control_button removes the first entry for controls that have
// a gesture. A disabled button keeps both actions and is marked by the flag alone.
semantic::PaintedSemantics button_node(const std::string& label, const std::string& key, bool disabled,
                                       const glaze::FocusHandle& focus) {
  semantic::PaintedSemantics node;
  node.role = semantic::Role::Button;
  node.label = label;
  node.disabled = disabled;
  node.focus_handle = focus.id();
  // The payloads mark the control as the chat panel's, where the window routes its requests.
  node.actions.push_back({semantic::ActionKind::Click, std::string(chat::kControlAction) + key});
  node.actions.push_back({semantic::ActionKind::Focus, std::string(chat::kControlAction)});
  return node;
}

// The sign of the width picks the layout: positive is a fixed size with centred content, zero fits
// the content with 8 px of side padding, and negative fills the parent's width.
glaze::AnyElement control_button(chat::ChatPanel& panel, const ChatControl& c, PanelContext& cx) {
  const bool setup = c.id == kComposerSetup;
  const glaze::FocusHandle focus = control_focus(panel, c.id, cx);
  auto element = glaze::div()
                     .id(glaze::ElementId::name(glaze::SharedString(c.id)))
                     .track_focus(focus)
                     .flex_row()
                     .items_center()
                     .flex_shrink(0)
                     .text_size(AbsoluteLength::px(setup ? 12.0f : 13.0f))
                     .text_color(c.disabled ? theme::secondary_text(panel.dark, panel.palette) : theme::text(panel.dark));
  if (c.width > 0) {
    // A plain control of width 32 becomes a 32 by 32 box with a radius of 16 before the theme
    // adjusts it. The setup control is 24 px high, so its radius is capped at 12 however wide it
    // is.
    float radius = std::max(0.0f, (setup ? std::min(c.width, 24.0f) : c.width) / 2.0f);
    (void)std::move(element)
        .w(Length::px(c.width))
        .h(Length::px(setup ? 24.0f : c.width))
        .rounded(AbsoluteLength::px(theme::shape_radius(radius)))
        .justify_center();
  } else {
    element = pad(std::move(element), 0, 8, 0, 8);
    if (c.width < 0) (void)std::move(element).w(Length::relative(1.0f));
    (void)std::move(element).h(Length::px(28)).rounded(AbsoluteLength::px(theme::shape_radius(6)));
  }
  if (!c.disabled) (void)std::move(element).cursor(glaze::CursorStyle::PointingHand);
  // Only an enabled send button gets this tint; once disabled it looks like the other controls.
  if (c.id == "chat.send" && !c.disabled)
    (void)std::move(element).bg(theme::with_alpha(glaze::to_hsla(glaze::rgb(0xF17B33)), 0.16f));
  auto accent = theme::accent(panel.dark, panel.palette);
  (void)std::move(element).hover([accent](glaze::StyleRefinement& style) {
    style.border_widths.top = style.border_widths.right = style.border_widths.bottom = style.border_widths.left =
        AbsoluteLength::px(1);
    style.border_color = accent;
  });
  (void)std::move(element).child(glaze::text(glaze::SharedString(c.text)));
  // A disabled control gets no handlers at all, yet it still tracks focus and is published below.
  if (!c.disabled) {
    std::string key = c.key;
    // The key and gesture are captured by value because the handlers run long after the reference
    // `c` may have gone.
    auto run = [key, gesture = c.gesture](chat::ChatPanel& p, glaze::Window& window, PanelContext& cx) {
      if (!gesture) return activate(p, key, window, cx);
      if (auto refusal = gesture(p, cx)) p.status = std::move(*refusal);
      cx.notify();
    };
    (void)std::move(element).on_click(cx.listener<glaze::ClickEvent>(
        [run](chat::ChatPanel& p, const glaze::ClickEvent& click, glaze::Window& window, PanelContext& cx) {
          // Enter and Space are the key handler's below; the window's own keyboard click of a
          // focused element would run the action a second time.
          if (std::holds_alternative<glaze::KeyboardClickEvent>(click)) return;
          run(p, window, cx);
        }));
    // The key handler holds the panel weakly, so an element that outlives the panel does not keep
    // it alive.
    auto entity = cx.weak_entity();
    (void)std::move(element).on_key_down(
        [run, entity](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window, glaze::App& app) {
          // Acting in the bubble phase alone keeps a key event seen in another phase from running
          // the action too.
          if (phase != glaze::DispatchPhase::Bubble) return;
          if (event.keystroke.key != "enter" && event.keystroke.key != "space") return;
          (void)entity.update(app, [&](chat::ChatPanel& p, PanelContext& cx) { run(p, window, cx); });
          // The key is used up here, so handlers further out do not act on the same press.
          app.stop_propagation();
        });
  }
  auto node = button_node(c.label, c.key, c.disabled, focus);
  // A gesture is reached only through the handlers above, so a Click payload carrying the key
  // would lead to the wrong route. The Focus action stays.
  if (c.gesture) node.actions.erase(node.actions.begin());  // no key for assistive routes
  return publish(panel, c.id, std::move(node), glaze::into_any_element(std::move(element)));
}

// Shorthand for a control whose id is also its action key. It passes no gesture, so a press is
// meant to go through handle_action under that id.
glaze::AnyElement control(chat::ChatPanel& panel, std::string id, std::string label, float width, std::string text,
                          bool disabled, PanelContext& cx) {
  ChatControl c{id, id, std::move(label), std::move(text), width, disabled};
  return control_button(panel, c, cx);
}

// With no conversation selected the surface is still drawn, from default fields and with both
// buttons present.
glaze::AnyElement render_configuration_surface(chat::ChatPanel& panel, PanelContext& cx) {
  const chat::Conversation* selected = panel.selected_conversation();
  chat::ConfigurationFields fields = selected ? selected->configuration : chat::ConfigurationFields{};
  const Hsla primary = theme::text(panel.dark);
  auto surface = glaze::div()
                     .id(glaze::ElementId::name(glaze::SharedString("chat.configuration.surface")))
                     .flex_col()
                     .gap(DefiniteLength::px(6))
                     .p(DefiniteLength::px(12))
                     .bg(theme::surface(panel.dark, panel.palette))
                     .text_color(primary)
                     .text_size(AbsoluteLength::px(13))
                     .child(glaze::div().text_size(AbsoluteLength::px(16)).child(glaze::text("Conversation setup")))
                     .child(glaze::text(glaze::SharedString(fields.name + "\n" + fields.purpose)));
  if (fields.instructions) (void)std::move(surface).child(glaze::text(glaze::SharedString(*fields.instructions)));
  // A value returned here is the description of what is wrong with the settings and is shown in
  // the emphasis colour; no value means there is nothing to report.
  if (auto invalid = ::halvo::chat::encode_conversation_settings(fields))
    (void)std::move(surface).child(
        glaze::div().text_color(theme::emphasis_color(panel.dark, panel.palette)).child(glaze::text(glaze::SharedString(*invalid))));
  auto button = [&](std::string id, std::string label) {
    return glaze::div()
        .id(glaze::ElementId::name(glaze::SharedString(std::move(id))))
        .cursor(glaze::CursorStyle::PointingHand)
        .child(glaze::text(glaze::SharedString(std::move(label))));
  };
  auto import = button("chat.configuration.import", "Import .config")
                    .on_click(cx.listener<glaze::ClickEvent>(
                        [](chat::ChatPanel& p, const glaze::ClickEvent&, glaze::Window&, PanelContext& cx) {
                          // Worked out at the click, since the connection or provider may have
                          // changed after the surface was drawn. A present vey_connection makes it
                          // false even when the provider is the gateway.
                          bool gateway = !p.vey_connection && p.provider &&
                                         p.provider->provider == chat::ProviderKind::halvo_gateway;
                          p.request(chat::ChatPanelRequest{chat::ChatPanelRequestCode::import_configuration, gateway,
                                                           std::nullopt});
                          cx.notify();
                        }));
  auto export_button = button("chat.configuration.export", "Export .config")
                           .on_click(cx.listener<glaze::ClickEvent>(
                               [](chat::ChatPanel& p, const glaze::ClickEvent&, glaze::Window&, PanelContext& cx) {
                                 // The selection is read again at the click, so the export carries
                                 // the configuration of the conversation selected then, not of the
                                 // one that was drawn.
                                 const chat::Conversation* now = p.selected_conversation();
                                 if (!now) return;  // nothing selected: nothing to export
                                 p.request(chat::ChatPanelRequest{chat::ChatPanelRequestCode::export_configuration,
                                                                  std::nullopt, now->configuration});
                                 cx.notify();
                               }));
  (void)std::move(surface).child(
      glaze::div().flex_row().gap(DefiniteLength::px(10)).child(std::move(import)).child(std::move(export_button)));
  return glaze::into_any_element(std::move(surface));
}

}  // namespace halvo::ui::chat_view
