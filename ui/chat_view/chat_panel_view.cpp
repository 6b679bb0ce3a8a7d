/*
 * Draws the panel's main screen as one flex column, appending each part in the order it appears
 * from top to bottom. An owner screen, when one applies, replaces the whole column. Otherwise the
 * answer fields and the transcript are brought up to date first, since the later parts read the
 * rows and the shown conversation. Header clicks and keys go through one helper to the chat action
 * handler, and a refusal lands in the panel's status, which the next draw shows as a notice. Event
 * handlers look state up again when they fire rather than using what was drawn.
 */
#include "ui/chat_view/chat_panel_view.h"

#include <algorithm>
#include <variant>

#include "glaze/elements/image_element.h"
#include "glaze/elements/list.h"
#include "glaze/elements/text_element.h"
#include "ui/chat/avatar_cache.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/transcript_sync.h"
#include "ui/compact_chat/compact_chat.h"
#include "foundation/json/writer.h"
#include "ui/chat_view/chat_controls.h"
#include "ui/chat_view/owner_screens.h"
#include "ui/chat_view/transcript_view.h"
#include "ui/chat_view/view_style.h"
#include "ui/theme/theme.h"

namespace halvo::ui::chat_view {
namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Hsla;
using glaze::Length;
using PanelContext = glaze::Context<chat::ChatPanel>;

Hsla emphasis(const chat::ChatPanel& panel) { return theme::emphasis_color(panel.dark, panel.palette); }

// Shared look of the notice lines. The caller picks the colour by weight: emphasis for the panel
// status and a conversation's error, secondary for the panel's own notice, plain text colour for
// the distinct refusal.
glaze::AnyElement notice(std::string text, Hsla color) {
  return glaze::into_any_element(pad(glaze::div(), 4, 16, 4, 16).text_size(AbsoluteLength::px(12)).text_color(color).child(
      glaze::text(glaze::SharedString(std::move(text)))));
}

// One entry of the actions menu: the action key and the text that serves as both visible and
// accessible label. The views point at string literals, so they stay valid for the life of the
// program.
struct MenuEntry {
  std::string_view key;
  std::string_view label;
};
// Array order is the order on screen. Each key is used as it stands for the action and, behind the
// prefix "chat.actions.menu.", as the element id, so "chat.search" is drawn as
// "chat.actions.menu.chat.search". A repeated key would therefore give two entries the same id.
constexpr MenuEntry kMenu[] = {
    {"chat.rail.new-thread", "New conversation"}, {"chat.search", "Search conversations"},
    {"chat.composer.setup", "Configure conversation"}, {"chat.reconnect", "Reconnect Vey session"},
    {"chat.settings", "Connection settings"},     {"chat.recipients", "Choose recipient"},
    {"chat.groups.new", "Create hosted group"},   {"chat.repl", "Native consent REPL"},
};

// The agent setup route of the identity header: [namespace, selected key or null].
std::string setup_route(const chat::ChatPanel& panel) {
  // The JSON writer does the quoting, so a quote or comma inside a namespace or key cannot break
  // the route apart. Namespace "a" with "t1" selected gives an array of "a" and "t1"; with nothing
  // selected the second element is null, so the array has two elements either way.
  json::Writer route;
  route.begin_array();
  route.string(panel.connection_namespace);
  if (panel.store.selected)
    route.string(*panel.store.selected);
  else
    route.null();
  route.end_array();
  return "chat.agent.setup:" + route.text();
}

// Runs an action key and keeps a refusal as the panel's status. An action that is not refused
// leaves the status alone here, so an older message stays unless the handler itself changes it.
// The redraw is requested in both cases, because an accepted action may have changed the panel
// too.
void dispatch(chat::ChatPanel& panel, const std::string& key, glaze::Window& window, PanelContext& cx) {
  if (auto refusal = chat::handle_action(panel, key, cx, &window)) panel.status = std::move(*refusal);
  cx.notify();
}

}  // namespace

glaze::AnyElement render_chat_panel(chat::ChatPanel& panel, PanelContext& cx) {
  // Returns before the two sync calls below, so neither the answer fields nor the transcript are
  // synced by this function while an owner screen is up.
  if (shows_owner_screen(panel)) return render_owner_screen(panel, cx);
  sync_answer_fields(panel, cx);
  // Has to run before the rows are read further down; otherwise this frame would draw the rows of
  // an earlier sync.
  chat::sync_transcript(panel, cx);
  const Hsla secondary = theme::secondary_text(panel.dark, panel.palette);
  // The builder calls on this element are made on an rvalue with the result dropped: each one
  // changes the element in place, and it stays in use until the final move into the returned
  // element.
  auto root = glaze::div().id(glaze::ElementId::name(glaze::SharedString("chat-panel"))).size_full().flex_col();

  // The actions menu holds "New conversation" and the rest; this is its one way in, so every
  // state of the view (a read-only conversation too) can start a conversation.
  (void)std::move(root).child(pad(glaze::div(), 8, 8, 0, 8).w(Length::relative(1.0f)).flex_row().child(glaze::div().flex_grow(1)).child(
      control_button(panel, ChatControl{"chat.actions", "chat.actions", std::string(kActionsLabel),
                                        std::string(kActionsText), 0, panel.closing},
                     cx)));

  auto identity = chat::assistant_name(panel);
  // Only the default name without an avatar seed is replaced in the visible text. An assistant
  // called "Assistant" that does have a seed keeps its name.
  std::string shown = identity.name == "Assistant" && !identity.avatar_seed ? "Bexa" : identity.name;
  {
    const std::string header_id = "chat.profile.identity";
    // The same handle goes to the header's focus tracking and to its accessible node, so keyboard
    // focus and the published button refer to one tab stop.
    const glaze::FocusHandle focus = control_focus(panel, header_id, cx);
    // A weak handle, so the key handler stored in the element does not keep the panel alive. If
    // the panel is gone when a key arrives, the update has nothing to act on and its result is
    // dropped.
    auto entity = cx.weak_entity();
    auto header = pad(glaze::div().id(glaze::ElementId::name(glaze::SharedString(header_id))), 24, 16, 12, 16)
                      .track_focus(focus)
                      .w(Length::relative(1.0f))
                      .flex_col()
                      .items_center()
                      .gap(DefiniteLength::px(8))
                      .text_size(AbsoluteLength::px(12))
                      .text_color(secondary)
                      .cursor(glaze::CursorStyle::PointingHand);
    // The avatar is optional: without an image the header shows the name alone. A missing seed
    // falls back to a fixed one, so the default assistant asks for the same avatar at each draw.
    if (auto avatar = chat::avatar_for(panel, identity.avatar_seed.value_or("Bexa"), cx)) {
      (void)std::move(header).child(glaze::img(*avatar).w(Length::px(48)).h(Length::px(48)).rounded(AbsoluteLength::px(9999)));
    }
    (void)std::move(header)
                      .child(glaze::div().max_w(Length::relative(1.0f)).child(glaze::text(glaze::SharedString(shown))))
                      .on_click(cx.listener<glaze::ClickEvent>(
                          [](chat::ChatPanel& p, const glaze::ClickEvent& click, glaze::Window& window, PanelContext& cx) {
                            // Enter or Space on the focused header can arrive as a key press and
                            // also as a keyboard click. Dropping the click here keeps one press
                            // from dispatching the route twice.
                            if (std::holds_alternative<glaze::KeyboardClickEvent>(click)) return;  // the key handler's
                            dispatch(p, setup_route(p), window, cx);
                          }))
                      .on_key_down([entity](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                            glaze::Window& window, glaze::App& app) {
                        // Acting only in the bubble phase makes the handler run once per press, as
                        // the event also passes through the capture phase.
                        if (phase != glaze::DispatchPhase::Bubble) return;
                        if (event.keystroke.key != "enter" && event.keystroke.key != "space") return;
                        (void)entity.update(app, [&](chat::ChatPanel& p, PanelContext& cx) { dispatch(p, setup_route(p), window, cx); });
                        // Keeps elements further out from acting on the same Enter or Space.
                        app.stop_propagation();
                      });
    // The route in the node is fixed at draw time, while the click and key handlers build theirs
    // when they fire. A change of selection must therefore cause a redraw for the published key to
    // follow it.
    auto node = button_node("Open " + identity.name + "'s agent setup", setup_route(panel), false, focus);
    (void)std::move(root).child(publish(panel, header_id, std::move(node), glaze::into_any_element(std::move(header))));
  }

  // All conditions must hold: no Vey connection, a provider that is the Halvo gateway, and a
  // namespace such as "unbound.x". The provider is tested before it is dereferenced, so a panel
  // without one simply shows no prompt.
  const bool unbound = !panel.vey_connection && panel.provider &&
                       panel.provider->provider == chat::ProviderKind::halvo_gateway &&
                       panel.connection_namespace.starts_with("unbound.");
  if (unbound)
    (void)std::move(root).child(pad(glaze::div(), 0, 16, 8, 16)
                                    .flex_col()
                                    .items_center()
                                    .gap(DefiniteLength::px(6))
                                    .text_size(AbsoluteLength::px(12))
                                    .text_color(secondary)
                                    .child(glaze::text("Connect to Halvo to work with your agent."))
                                    .child(control(panel, "chat.account", "Open Halvo account settings", -1,
                                                   "Sign in or create an account", false, cx)));

  if (panel.actions_menu_open) {
    auto menu = glaze::div()
                    .id(glaze::ElementId::name(glaze::SharedString("chat.actions.menu")))
                    .p(DefiniteLength::px(8))
                    .flex_col()
                    .gap(DefiniteLength::px(4))
                    .bg(theme::surface(panel.dark, panel.palette))
                    .rounded(AbsoluteLength::px(theme::shape_radius(8)));
    menu.base_style().border_widths.top = menu.base_style().border_widths.right = menu.base_style().border_widths.bottom =
        menu.base_style().border_widths.left = AbsoluteLength::px(1);
    menu.base_style().border_color = theme::overlay(panel.dark);
    for (const auto& entry : kMenu) {
      // Reconnecting needs an existing Vey connection, so without one the menu has one entry
      // fewer.
      if (entry.key == "chat.reconnect" && !panel.vey_connection) continue;
      ChatControl c{"chat.actions.menu." + std::string(entry.key), std::string(entry.key), std::string(entry.label),
                    std::string(entry.label), -1, panel.closing};
      (void)std::move(menu).child(control_button(panel, c, cx));
    }
    // Escape on a focused entry closes the menu.
    auto entity = cx.weak_entity();
    (void)std::move(menu).on_key_down([entity](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                               glaze::Window&, glaze::App& app) {
      // A key pressed on a focused entry bubbles up to this handler on the menu's container, so
      // the entries need no Escape handling of their own. Other keys pass through untouched.
      if (phase != glaze::DispatchPhase::Bubble || event.keystroke.key != "escape") return;
      (void)entity.update(app, [](chat::ChatPanel& p, PanelContext& cx) {
        p.actions_menu_open = false;
        cx.notify();
      });
      app.stop_propagation();
    });
    (void)std::move(root).child(std::move(menu));
  }

  const auto& rows = panel.transcript.rows();
  const chat::Conversation* selected = panel.shown_conversation();
  // The status that asks for an account is held back while the transcript is empty and appears
  // once there are rows. Any other status is shown in both cases.
  if (panel.status && !(panel.status->starts_with("Connect your Halvo account") && rows->empty()))
    (void)std::move(root).child(notice(*panel.status, emphasis(panel)));
  if (panel.notice) (void)std::move(root).child(notice(*panel.notice, secondary));
  // A conversation of another connection is only read: the way back to this connection's own
  // chat (and its draft) and a new conversation stand beside the sentence that says so.
  if (panel.reading_other_connection())
    (void)std::move(root).child(
        pad(glaze::div().id(glaze::ElementId::name(glaze::SharedString("chat.read-only"))), 4, 16, 4, 16)
            .flex_row()
            .items_center()
            .gap(DefiniteLength::px(8))
            .child(control_button(panel, ChatControl{"chat.connection.return", "chat.connection.return",
                                                     std::string(kReturnLabel), std::string(kReturnLabel), 0,
                                                     panel.closing},
                                  cx))
            .child(control_button(panel, ChatControl{"chat.read-only.new-conversation", "chat.rail.new-thread",
                                                     "New conversation", "New conversation", 0, panel.closing},
                                  cx)));
  if (selected && selected->error) (void)std::move(root).child(notice(*selected->error, emphasis(panel)));
  if (selected)
    if (auto refusal = chat::distinct_refusal(*selected)) (void)std::move(root).child(notice(*refusal, theme::text(panel.dark)));
  if (selected && selected->source) {
    auto clear = glaze::div()
                     .id(glaze::ElementId::name(glaze::SharedString("chat.source.clear")))
                     .cursor(glaze::CursorStyle::PointingHand)
                     .child(glaze::text("\u00D7"))
                     .on_click(cx.listener<glaze::ClickEvent>(
                         [](chat::ChatPanel& p, const glaze::ClickEvent&, glaze::Window&, PanelContext& cx) {
                           // Looked up at click time, since the selection may have changed after
                           // the draw. With no selected conversation the click does nothing.
                           if (!p.selected_conversation()) return;
                           // Replacing the source with none is what clears it. A refusal goes to
                           // the status, and the redraw then shows either that message or the
                           // conversation without its context line.
                           if (auto refusal = chat::replace_selected_source(p, std::nullopt, cx)) p.status = std::move(*refusal);
                           cx.notify();
                         }));
    (void)std::move(root).child(
        pad(glaze::div().id(glaze::ElementId::name(glaze::SharedString("chat.selected-source"))), 0, 16, 8, 16)
            .flex_row()
            .items_center()
            .gap(DefiniteLength::px(8))
            .text_size(AbsoluteLength::px(12))
            .text_color(secondary)
            .child(glaze::div().flex_grow(1).flex_shrink(1).flex_basis(Length::px(0)).min_w(Length::px(0)).overflow_hidden().child(
                glaze::text(glaze::SharedString("Context: " + selected->source->title))))
            .child(control_button(panel, ChatControl{"chat.source.back", "chat.back-to-source", "Back to source",
                                                     "Back to source", 0, false}, cx))
            .child(std::move(clear)));
  }

  if (panel.configuration_open) (void)std::move(root).child(render_configuration_surface(panel, cx));

  // A zero basis and zero minimum height let this box take exactly the height the other parts
  // leave. Without them a long transcript could claim its content height and push the column past
  // the panel instead of scrolling inside the list.
  auto transcript = glaze::div()
                        .id(glaze::ElementId::name(glaze::SharedString("chat.transcript")))
                        .flex_grow(1)
                        .flex_shrink(1)
                        .flex_basis(Length::px(0))
                        .min_h(Length::px(0))
                        .text_size(AbsoluteLength::px(16));
  if (rows->empty()) {
    (void)std::move(transcript).child(pad(glaze::div().id(glaze::ElementId::name(glaze::SharedString("chat.transcript.empty"))),
                                              24, 16, 24, 16)
                                          .w(Length::relative(1.0f))
                                          .flex_row()
                                          .justify_center()
                                          .text_size(AbsoluteLength::px(13))
                                          .text_color(secondary)
                                          .child(glaze::text(panel.transcript.running() ? "Preparing conversation\u2026"
                                                                                        : "No messages yet")));
  } else {
    // The assistant's name in the rows comes from the shown conversation's configuration. No
    // conversation, or an empty name, gives "Halvo".
    RowAppearance appearance{panel.dark, panel.palette, false,
                             selected && !selected->configuration.name.empty() ? selected->configuration.name : "Halvo"};
    // The list keeps the callback beyond this function, so what it needs is captured by value: its
    // own copy of the rows handle, the appearance, the actions with a weak panel handle, and the
    // semantic scene. No reference to the panel or to a local is held.
    RowActions actions{cx.weak_entity()};
    (void)std::move(transcript).child(
        glaze::list(panel.transcript.list, [rows, appearance, actions, scene = panel.semantic_scene](
                                               std::size_t n, glaze::Window&, glaze::App& app) {
          auto row = render_transcript_row(*rows, n, appearance, &actions, app);
          // Without a semantic scene the bare row is enough. The index test also guards the row
          // access for the spoken text below.
          if (!scene || n >= rows->size()) return row;
          // Each shown row is a text node, so a screen reader reads the messages and the reply
          // as it streams in, not only the controls around them.
          semantic::PaintedSemantics node;
          // The key derives from the row's index and serves as both the semantic element's id and
          // the node's author key, so the two must stay equal.
          node.author_key = row_element_id(n, false);
          node.role = semantic::Role::Label;
          node.label = chat_markdown::row_spoken_text((*rows)[n]);
          return glaze::into_any_element(
              semantic::SemanticElement(node.author_key, scene, std::move(row)).snapshot(std::move(node)));
        }).size_full());
  }
  (void)std::move(root).child(std::move(transcript));
  // The readiness line belongs under existing messages; with an empty transcript it is left out
  // even when a label is available.
  if (!rows->empty())
    if (auto readiness = chat::compact_status_label(panel))
      (void)std::move(root).child(pad(glaze::div().id(glaze::ElementId::name(glaze::SharedString("chat.readiness"))), 4, 16, 4, 16)
                                      .text_size(AbsoluteLength::px(12))
                                      .text_color(secondary)
                                      .child(glaze::text(glaze::SharedString(std::string(*readiness)))));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::chat_view
