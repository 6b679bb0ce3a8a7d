#include "ui/chat_view/owner_screens.h"

#include "glaze/elements/text_element.h"
#include "ui/chat_view/chat_controls.h"
#include "ui/theme/theme.h"

namespace halvo::ui::chat_view {
namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using PanelContext = glaze::Context<chat::ChatPanel>;

glaze::AnyElement heading(std::string text) {
  return glaze::into_any_element(glaze::div().text_size(AbsoluteLength::px(16)).child(glaze::text(glaze::SharedString(std::move(text)))));
}

}  // namespace

bool shows_owner_screen(const chat::ChatPanel& panel) {
  return panel.repl_open || panel.selected_group || panel.recipient_chooser_open || panel.group_form_open;
}

glaze::AnyElement render_owner_screen(chat::ChatPanel& panel, PanelContext& cx) {
  auto frame = glaze::div().size_full().flex_col().gap(DefiniteLength::px(8)).p(DefiniteLength::px(12)).text_color(
      theme::text(panel.dark));
  (void)std::move(frame).child(control(panel, "chat.owner.close", "Back to conversation", -1, "Back", false, cx));
  if (panel.status)
    (void)std::move(frame).child(glaze::div().text_size(AbsoluteLength::px(12)).text_color(theme::accent(panel.dark, panel.palette)).child(
        glaze::text(glaze::SharedString(*panel.status))));
  const bool idle = panel.is_idle();
  auto add = [&](glaze::AnyElement element) { (void)std::move(frame).child(std::move(element)); };
  if (panel.recipient_chooser_open) {
    add(heading("Choose recipient"));
    add(control(panel, "chat.recipient.bexa", "Start a conversation with Bexa", -1, "Bexa", !idle, cx));
    add(control(panel, "chat.recipient.pivra", "Start a conversation with Pivra", -1, "Pivra", !idle, cx));
    add(control(panel, "chat.groups.new", "Create a hosted group", -1, "Create hosted group", !idle, cx));
  } else if (panel.renaming_group) {
    add(heading("Rename group"));
    add(control(panel, "chat.group.rename.save", "Save group name", -1, "Save name", false, cx));
  } else if (panel.removing_group) {
    add(glaze::into_any_element(glaze::text(
        "Remove this saved group and its group receipts? Hosted conversation histories are unchanged.")));
    add(control_button(panel,
                       ChatControl{"group.remove.confirm:" + *panel.removing_group,
                                   "group.remove.confirm:" + *panel.removing_group, "Confirm removal of saved group",
                                   "Remove saved group", -1, panel.group_busy},
                       cx));
  } else if (panel.group_form_open) {
    add(heading("Hosted group name"));
    add(control(panel, "chat.groups.refresh", "Refresh account conversations", -1, "Refresh conversations",
                panel.hosted_refreshing, cx));
    for (const auto& thread : panel.hosted_threads) {
      std::string text = (panel.group_candidates.contains(thread.id) ? "Selected: " : "Add: ") + thread.title;
      add(control(panel, "group.member:" + thread.id, text, -1, text, false, cx));
    }
    add(control(panel, "chat.groups.create", "Create hosted group", -1, "Create group", panel.group_busy, cx));
  } else if (panel.repl_open) {
    add(control(panel, "chat.repl.stop", "Stop native REPL", -1, "Stop REPL", false, cx));
  } else if (panel.selected_group) {
    add(control(panel, "chat.group.check", "Check existing group replies without resending", -1, "Check replies",
                panel.group_busy, cx));
    add(control(panel, "chat.group.rename", "Rename saved group", -1, "Rename group", false, cx));
    add(control(panel, "chat.group.remove", "Remove saved group", -1, "Remove group", false, cx));
  }
  return glaze::into_any_element(std::move(frame));
}

}  // namespace halvo::ui::chat_view
