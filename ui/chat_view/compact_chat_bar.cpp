/*
 * Builds the chat's share of the compact bar: a row of controls beside the composer and an
 * optional body below it. What appears is decided anew at each draw by asking the panel's compact
 * state, and nothing is stored here. The body's height is computed apart from its layout, from the
 * same state, so the window can be sized without building elements. A part added to or removed
 * from the body therefore needs the same change in the height sum.
 */
#include "ui/chat_view/compact_chat_bar.h"

#include <algorithm>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat_view/chat_controls.h"
#include "ui/chat_view/chat_panel_view.h"
#include "ui/chat_view/compact_reply_view.h"
#include "ui/chat_view/view_style.h"
#include "ui/compact_chat/compact_chat.h"
#include "ui/theme/theme.h"

namespace halvo::ui::chat_view {

namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;
using PanelContext = glaze::Context<chat::ChatPanel>;

// Used by the height sum only. The body lays itself out without them, so a change to its text
// size, gaps or lines has to be matched here.
constexpr double kBaseHeight = 12;
constexpr double kRowHeight = 18;
constexpr double kControlsHeight = 28;
constexpr double kMinBodyHeight = 32;
constexpr double kMaxBodyHeight = 240;

// A line of the body, published as a label under its id.
glaze::AnyElement body_line(const chat::ChatPanel& panel, const std::string& id, std::string text, glaze::Hsla colour) {
  auto line = pad(glaze::div().id(glaze::ElementId::name(glaze::SharedString(id))), 0, 12, 0, 12)
                  .w(Length::relative(1.0f))
                  .text_size(AbsoluteLength::px(12))
                  .text_color(colour)
                  .child(glaze::text(glaze::SharedString(text)));
  semantic::PaintedSemantics node;
  node.role = semantic::Role::Label;
  // The text is moved only now, after the visible line has taken its copy. Moving it earlier would
  // leave the drawn line without its text.
  node.label = std::move(text);
  return publish(panel, id, std::move(node), glaze::into_any_element(std::move(line)));
}

}  // namespace

glaze::AnyElement composer_controls(chat::ChatPanel& panel, PanelContext& cx) {
  // Refusing to shrink keeps the buttons at their own width when the bar gets narrow, leaving the
  // rest of the row to give way.
  auto row = glaze::div().flex_row().items_center().flex_shrink(0).gap(DefiniteLength::px(8));
  if (chat::compact_checking(panel)) {
    auto mark = glaze::div()
                    .id(glaze::ElementId::name("chat.composer.checking"))
                    .text_size(AbsoluteLength::px(12))
                    .text_color(theme::secondary_text(panel.dark, panel.palette))
                    .child(glaze::text(glaze::SharedString(std::string(kChecking))));
    // The visible mark is a bare ellipsis, so the node carries the full sentence for a screen
    // reader.
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Label;
    node.label = std::string(kCheckingLabel);
    (void)std::move(row).child(publish(panel, "chat.composer.checking", std::move(node), glaze::into_any_element(std::move(mark))));
  }
  // Without a bound account the setup is Chat's connection settings.
  if (chat::compact_account_unbound(panel))
    (void)std::move(row).child(control_button(
        panel, ChatControl{"chat.composer.setup", "chat.settings", std::string(kSetUpChat), std::string(kSetUpChat), 0, false},
        cx));
  // Stop and send share one place in the row, so exactly one of them is drawn. Id, key and label
  // switch together, while the width stays 32 and the row does not shift when a reply starts or
  // ends.
  const bool stop = chat::compact_reply_in_progress(panel);
  (void)std::move(row).child(control_button(
      panel, stop ? ChatControl{"chat.stop", "chat.stop", "Stop response", "■", 32, false}
                  : ChatControl{"chat.send", "chat.send", "Send message", "↑", 32, false},
      cx));
  return glaze::into_any_element(std::move(row));
}

std::optional<glaze::AnyElement> compact_body(chat::ChatPanel& panel, std::optional<glaze::AnyElement> reply,
                                              PanelContext& cx) {
  const auto notices = chat::compact_notices(panel);
  const chat::Conversation* conversation = panel.selected_conversation();
  // True only with a conversation that has a source, so the later read of the source's title needs
  // no null test of its own.
  const bool source = conversation && conversation->source;
  const bool reconnect = chat::compact_offers_reconnect(panel);
  const bool fresh = chat::compact_offers_new_conversation(panel);
  const bool back = chat::compact_offers_return(panel);
  if (!reply && notices.empty() && !source && !reconnect && !fresh) return std::nullopt;
  const auto secondary = theme::secondary_text(panel.dark, panel.palette);
  auto body = glaze::div().id(glaze::ElementId::name("chat.compact.body")).w(Length::relative(1.0f)).flex_col().gap(
      DefiniteLength::px(4));
  // The reply element is consumed here and placed first, above notices, context line and controls.
  if (reply) (void)std::move(body).child(std::move(*reply));
  // The index makes each id unique, from "chat.compact.notice.0" on. It follows the position in
  // the list, so a notice gets another id when one before it goes away.
  for (std::size_t n = 0; n < notices.size(); ++n)
    (void)std::move(body).child(body_line(panel, fmt::format("chat.compact.notice.{}", n), notices[n], theme::text(panel.dark)));
  if (source) (void)std::move(body).child(body_line(panel, "chat.compact.source", "Context: " + conversation->source->title, secondary));
  if (reconnect || fresh) {
    auto controls = pad(glaze::div(), 0, 12, 0, 12).flex_row().items_center().gap(DefiniteLength::px(8));
    if (reconnect)
      (void)std::move(controls).child(control_button(
          panel, ChatControl{"chat.compact.reconnect", "chat.reconnect", "Reconnect session", "Reconnect", 0, false}, cx));
    if (back)
      (void)std::move(controls).child(control_button(
          panel,
          ChatControl{"chat.compact.connection.return", "chat.connection.return", std::string(kReturnLabel),
                      std::string(kReturnLabel), 0, false},
          cx));
    if (fresh)
      (void)std::move(controls).child(control_button(
          panel,
          ChatControl{"chat.compact.new-conversation", "chat.rail.new-thread", "New conversation", "New conversation", 0, false},
          cx));
    (void)std::move(body).child(std::move(controls));
  }
  return glaze::into_any_element(std::move(body));
}

double compact_body_height(const chat::ChatPanel& panel, std::optional<std::size_t> reply_rows) {
  std::size_t notice_rows = 0;
  // A notice counts by the rows its text takes, not as one line, so a long one makes the window
  // grow further.
  for (const auto& line : chat::compact_notices(panel)) notice_rows += compact_reply_rows(line);
  const chat::Conversation* conversation = panel.selected_conversation();
  const bool source = conversation && conversation->source;
  const bool controls = chat::compact_offers_reconnect(panel) || chat::compact_offers_new_conversation(panel);
  // Zero has to be returned before the clamp, which would turn an empty body into 32. A reply that
  // is present with 0 rows is not empty: it gives 12, raised to 32.
  if (!reply_rows && notice_rows == 0 && !source && !controls) return 0;
  // Three reply rows, a one-row notice, the context line and the controls give 12 + 18 * 4 + 18 +
  // 28 = 130. A single row gives 30 and is raised to 32; thirteen rows give 246 and are cut to
  // 240. The controls add 28 once, however many buttons stand in their row.
  const double height = kBaseHeight + kRowHeight * static_cast<double>(reply_rows.value_or(0) + notice_rows) +
                        (source ? kRowHeight : 0) + (controls ? kControlsHeight : 0);
  return std::clamp(height, kMinBodyHeight, kMaxBodyHeight);
}

}  // namespace halvo::ui::chat_view
