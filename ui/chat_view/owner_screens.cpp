/*
 * Draws the chat panel's secondary screens and the transcripts inside them. `render_owner_screen`
 * picks one screen from the panel's flags and turns stored group or REPL records into rows.
 * `transcript_list` then compares those rows with the ones kept on the panel, so the virtual list
 * is told only about what changed. One kept transcript serves both groups and the REPL, and a
 * thread key tells whose rows it holds.
 */
#include "ui/chat_view/owner_screens.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "foundation/json/writer.h"
#include "glaze/elements/text_element.h"
#include "ui/chat/chat_actions.h"
#include "glaze/elements/list.h"
#include "ui/chat_view/chat_controls.h"
#include "ui/chat_view/transcript_view.h"
#include "ui/theme/theme.h"

namespace halvo::ui::chat_view {
namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using PanelContext = glaze::Context<chat::ChatPanel>;

glaze::AnyElement heading(std::string text) {
  return glaze::into_any_element(glaze::div().text_size(AbsoluteLength::px(16)).child(glaze::text(glaze::SharedString(std::move(text)))));
}

// The harness's done event carries only its usage record: "Done", and the usage when there is one.
std::string repl_done_text(const jux::tolv_records::DoneEvent& event) {
  if (event.usage.is_null()) return "Done";
  json::Writer w;
  w.value(event.usage);
  return "Done \u00B7 " + w.text();
}

const chat::ReplEntry* newest_pending_proposal(const chat::ReplTranscript& transcript) {
  // Searches from the back, so the first match is the newest proposal without a decision. The
  // result points into `transcript.entries` and holds only while those entries stay unmodified.
  for (auto it = transcript.entries.rbegin(); it != transcript.entries.rend(); ++it)
    if (std::holds_alternative<jux::tolv_records::ProposeEvent>(it->event) && !it->approval) return &*it;
  return nullptr;
}

chat_markdown::TranscriptRow labelled(std::string label, std::string text) {
  return chat_markdown::Labelled{std::move(label), std::make_shared<const std::string>(std::move(text))};
}

chat_markdown::TranscriptRow repl_row(const chat::ReplEntry& entry) {
  namespace tr = jux::tolv_records;
  std::string label, text;
  // Exactly one branch is compiled for each event type. The last one takes whatever is not named
  // above and reads `message`, so a new event type with that field would be shown as an error
  // until it gets its own branch.
  std::visit(
      [&](const auto& event) {
        using E = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<E, tr::UserEvent>) {
          label = "You", text = event.text;
        } else if constexpr (std::is_same_v<E, tr::ReadyEvent>) {
          label = "REPL", text = "Ready";
        } else if constexpr (std::is_same_v<E, tr::DeltaEvent>) {
          label = "Assistant", text = event.text;
        } else if constexpr (std::is_same_v<E, tr::CommandEvent>) {
          label = event.auto_run ? "Automatic command" : "Command", text = event.command;
        } else if constexpr (std::is_same_v<E, tr::TerminalRunEvent>) {
          label = "Terminal result";
          text = fmt::format("$ {}\n{}\nExit {} \u00B7 {} ms{}", event.command, event.stdout_text, event.exit_code,
                             event.duration_ms, event.truncated ? " \u00B7 truncated" : "");
        } else if constexpr (std::is_same_v<E, tr::ProposeEvent>) {
          label = "Command proposal";
          // `approval` has three states: unset means undecided, and a set value holds the
          // decision. Testing only the value would need the unset case ruled out first, which the
          // order here does.
          const char* state = !entry.approval ? "Approval required" : *entry.approval ? "Approved" : "Rejected";
          text = fmt::format("$ {}\n{}\n{}", event.command, event.reason, state);
        } else if constexpr (std::is_same_v<E, tr::DoneEvent>) {
          label = "Native consent REPL", text = repl_done_text(event);
        } else {
          label = "REPL error", text = event.message;
        }
      },
      entry.event);
  return labelled(std::move(label), std::move(text));
}

std::string_view delivery_state_text(chat::GroupDeliveryState state) {
  switch (state) {
    case chat::GroupDeliveryState::Pending: return "Not sent";
    case chat::GroupDeliveryState::Sending: return "Sending";
    case chat::GroupDeliveryState::Completed: return "Replied";
    case chat::GroupDeliveryState::NeedsCheck: return "Needs check";
  }
  // Reached only by a value outside the cases above. The switch has no default, which lets a
  // compiler warn when a state is added without its text.
  return "Not sent";
}

// Keeps the view's rows for `thread`; rows up to the first changed one keep their sizes.
void show_rows(OwnerTranscriptView& view, std::string_view thread, chat_markdown::RowList rows) {
  // A first use or another thread gets a fresh list state, so neither scroll position nor row
  // sizes carry over from the transcript shown before.
  if (!view.list || view.thread != thread) {
    view.list = std::make_shared<glaze::ListState>(glaze::ListAlignment::Bottom, chat_markdown::kTranscriptOverdrawPx);
    view.thread = std::string(thread);
    view.list->reset(rows.size());
    view.rows = std::make_shared<const chat_markdown::RowList>(std::move(rows));
    return;
  }
  const auto& old = *view.rows;
  // Counts equal rows from the top only. A change in an early row therefore replaces every row
  // after it too, while an appended row leaves all the old ones alone.
  std::size_t same = 0;
  while (same < old.size() && same < rows.size() && chat_markdown::same_row(old[same], rows[same])) ++same;
  // With nothing changed the old rows stay in place and the new ones are dropped, leaving the list
  // state untouched.
  if (same == old.size() && same == rows.size()) return;
  // With 5 old rows, 6 new ones and the first difference at index 3, old rows 3 and 4 give way to
  // 6 - 3 = 3 new ones. This has to come before the next line, which moves `rows` away.
  view.list->splice(same, old.size(), rows.size() - same);
  view.rows = std::make_shared<const chat_markdown::RowList>(std::move(rows));
}

// The owner screen's transcript as a virtual list; each drawn row is published as a text node.
glaze::AnyElement transcript_list(chat::ChatPanel& panel, std::string_view thread, chat_markdown::RowList rows) {
  // Kept on the panel, not made for each drawing, because the list's sizes and the rows to compare
  // with must last from one render to the next.
  if (!panel.owner_transcript) panel.owner_transcript = std::make_shared<OwnerTranscriptView>();
  show_rows(*panel.owner_transcript, thread, std::move(rows));
  RowAppearance appearance{panel.dark, panel.palette, false, "Halvo"};
  // The callback holds its own share of the row list, and `show_rows` replaces that list instead
  // of editing it. A callback made earlier thus keeps reading the rows it was built with.
  auto list = glaze::list(panel.owner_transcript->list,
                          [shown = panel.owner_transcript->rows, appearance, scene = panel.semantic_scene](
                              std::size_t n, glaze::Window&, glaze::App&) {
                            auto row = render_transcript_row(*shown, n, appearance);
                            // The bound also protects the indexing of `shown` below. Without a
                            // scene there is nowhere to publish the label, so the plain row is
                            // enough.
                            if (!scene || n >= shown->size()) return row;
                            semantic::PaintedSemantics node;
                            node.author_key = "chat.owner.row." + std::to_string(n);
                            node.role = semantic::Role::Label;
                            node.label = chat_markdown::row_spoken_text((*shown)[n]);
                            return glaze::into_any_element(
                                semantic::SemanticElement(node.author_key, scene, std::move(row)).snapshot(std::move(node)));
                          });
  // A zero basis and minimum height let the transcript take the height left over and shrink below
  // its content, so it scrolls instead of pushing the buttons beneath it out of the frame.
  return glaze::into_any_element(glaze::div()
                                     .id(glaze::ElementId::name(glaze::SharedString("chat.owner.transcript")))
                                     .flex_grow(1)
                                     .flex_shrink(1)
                                     .flex_basis(glaze::Length::px(0))
                                     .min_h(glaze::Length::px(0))
                                     .child(std::move(list).size_full()));
}

}  // namespace

std::string repl_approval(std::string_view connection_namespace, std::string_view entry_id, bool approved) {
  json::Writer w;
  w.begin_object();
  w.key("namespace");
  w.string(connection_namespace);
  w.key("entry_id");
  w.string(entry_id);
  w.key("approved");
  w.boolean(approved);
  w.end_object();
  return w.text();
}

chat_markdown::RowList group_transcript_rows(const chat::ChatGroup& group) {
  chat_markdown::RowList rows;
  for (const auto& message : group.messages) {
    rows.push_back(labelled("You", message.text));
    for (std::size_t i = 0; i < message.deliveries.size(); ++i) {
      // With A and C left of members A, B and C, the deliveries to B and C both show ids: position
      // 1 now holds C, whose id differs from B's, and position 2 is past the end. An empty title
      // falls back to the id as well.
      const auto& delivery = message.deliveries[i];
      // Deliveries belong to the members by position; a member removed since keeps its id.
      const std::string& member =
          i < group.members.size() && group.members[i].id == delivery.member_id && !group.members[i].title.empty()
              ? group.members[i].title
              : delivery.member_id;
      // The order matters: a reply counts only once the delivery is completed, and an error wins
      // over the waiting texts, so a delivery still labelled "Sending" shows its error if it has
      // one. A completed delivery with neither reply nor error ends at "Check replies".
      std::string text = delivery.reply && delivery.state == chat::GroupDeliveryState::Completed ? *delivery.reply
                         : delivery.error                                                     ? *delivery.error
                         : delivery.state == chat::GroupDeliveryState::Sending                ? "Waiting for the reply\u2026"
                         : delivery.state == chat::GroupDeliveryState::Pending                ? "Not sent yet"
                                                                                              : "Check replies";
      rows.push_back(labelled(fmt::format("{} \u00B7 {}", member, delivery_state_text(delivery.state)), std::move(text)));
    }
  }
  return rows;
}

bool shows_owner_screen(const chat::ChatPanel& panel) {
  // `renaming_group` and `removing_group` are not tested here, so their screens appear only while
  // one of these four is set.
  return panel.repl_open || panel.selected_group || panel.recipient_chooser_open || panel.group_form_open;
}

// The first matching branch wins, in the order chooser, rename, remove, form, REPL, group.
// Renaming or removing therefore covers a group that is still selected, and its transcript comes
// back once that flag is cleared.
glaze::AnyElement render_owner_screen(chat::ChatPanel& panel, PanelContext& cx) {
  auto frame = glaze::div().size_full().flex_col().gap(DefiniteLength::px(8)).p(DefiniteLength::px(12)).text_color(
      theme::text(panel.dark));
  (void)std::move(frame).child(control(panel, "chat.owner.close", "Back to conversation", -1, "Back", false, cx));
  if (panel.status)
    (void)std::move(frame).child(glaze::div().text_size(AbsoluteLength::px(12)).text_color(theme::emphasis_color(panel.dark, panel.palette)).child(
        glaze::text(glaze::SharedString(*panel.status))));
  const bool idle = panel.is_idle();
  // `child` is called on an rvalue but fills `frame` in place, so its result is dropped and
  // `frame` stays usable until the final move. `put` below does the same for `form`.
  auto add = [&](glaze::AnyElement element) { (void)std::move(frame).child(std::move(element)); };
  if (panel.recipient_chooser_open) {
    add(heading("Choose recipient"));
    add(control(panel, "chat.recipient.bexa", "Start a conversation with Bexa", -1, "Bexa", !idle, cx));
    add(control(panel, "chat.recipient.pivra", "Start a conversation with Pivra", -1, "Pivra", !idle, cx));
    add(control(panel, "chat.groups.new", "Create a hosted group", -1, "Create hosted group", !idle, cx));
  } else if (panel.renaming_group) {
    add(heading("Rename group"));
    if (panel.rail_input) add(glaze::into_any_element(glaze::div().w(glaze::Length::relative(1.0f)).child(*panel.rail_input)));
    add(control(panel, "chat.group.rename.save", "Save group name", -1, "Save name", false, cx));
  } else if (panel.removing_group) {
    add(glaze::into_any_element(glaze::text(
        "Remove this saved group and its group receipts? Hosted conversation histories are unchanged.")));
    // The key carries the group's id, so the confirmation names the very group it was drawn for.
    add(control_button(panel,
                       ChatControl{"group.remove.confirm:" + *panel.removing_group,
                                   "group.remove.confirm:" + *panel.removing_group, "Confirm removal of saved group",
                                   "Remove saved group", -1, panel.group_busy},
                       cx));
  } else if (panel.group_form_open) {
    auto form = glaze::div()
                    .id(glaze::ElementId::name(glaze::SharedString("chat.group.create")))
                    .flex_col()
                    .gap(DefiniteLength::px(8))
                    .flex_grow(1)
                    .min_h(glaze::Length::px(0))
                    .overflow_hidden();
    auto put = [&](glaze::AnyElement element) { (void)std::move(form).child(std::move(element)); };
    put(heading("Hosted group name"));
    if (panel.rail_input) put(glaze::into_any_element(glaze::div().w(glaze::Length::relative(1.0f)).child(*panel.rail_input)));
    put(control(panel, "chat.groups.refresh", "Refresh account conversations", -1, "Refresh conversations",
                panel.hosted_refreshing, cx));
    // One task id serves the whole panel, so a running import or export disables both buttons on
    // every thread.
    const bool configuring = panel.configuration_task != 0;
    for (const auto& thread : panel.hosted_threads) {
      // A chosen thread titled "Plans" with bot id "b1" reads "Selected: Plans · b1". The text is
      // both the label and the visible caption.
      std::string text = std::string(panel.group_candidates.contains(thread.id) ? "Selected: " : "Add: ") + thread.title +
                         " \u00B7 " + thread.bot_id;
      put(control(panel, "group.member:" + thread.id, text, -1, text, false, cx));
      put(control(panel, "group.config:" + thread.id, "Import member setup", -1, "Import member .config", configuring, cx));
      put(control(panel, "group.export:" + thread.id, "Export member setup", -1, "Export member .config", configuring, cx));
    }
    // Creating needs at least two chosen threads and no refresh under way.
    put(control(panel, "chat.groups.create", "Create hosted group", -1, "Create group",
                panel.group_candidates.size() < 2 || panel.hosted_refreshing, cx));
    add(glaze::into_any_element(std::move(form)));
  } else if (panel.repl_open) {
    auto transcript = panel.store.repl.find(panel.connection_namespace);
    // Null when this connection has no saved transcript; the list is then drawn empty and the
    // buttons that need a record are left out.
    const chat::ReplTranscript* saved = transcript == panel.store.repl.end() ? nullptr : &transcript->second;
    chat_markdown::RowList rows;
    if (saved)
      for (const auto& entry : saved->entries) rows.push_back(repl_row(entry));
    // The "repl:" and "group:" prefixes keep a namespace and a group id that happen to be equal
    // from being taken for the same thread in `show_rows`.
    add(transcript_list(panel, "repl:" + panel.connection_namespace, std::move(rows)));
    // Offered only when no session is live and the saved record says its last turn was cut off.
    if (!panel.repl && saved && saved->interrupted) {
      add(glaze::into_any_element(glaze::text(
          "A saved REPL turn was interrupted. Its transcript is retained and no prior message or command will be "
          "replayed.")));
      add(control(panel, "chat.repl", "Start a new native consent REPL session", -1, "Start new REPL session",
                  panel.repl_busy, cx));
    }
    // The flag alone is not enough: buttons appear only if the record also holds an undecided
    // proposal, and only for the newest one.
    if (panel.repl_proposal_pending && saved)
      if (const chat::ReplEntry* pending = newest_pending_proposal(*saved)) {
        for (bool approved : {true, false}) {
          std::string argument = repl_approval(panel.connection_namespace, pending->id, approved);
          std::string key = "repl.resolve:" + argument;
          std::string label = approved ? "Approve command" : "Reject command";
          ChatControl c{key, key, label, label, -1, false};
          // `argument` is captured by copy because the loop's local is gone by the time the button
          // is pressed. The panel comes in as a parameter and needs no capture.
          c.gesture = [argument](chat::ChatPanel& p, PanelContext& cx) { return chat::resolve_repl_proposal(p, argument, cx); };
          add(control_button(panel, c, cx));
        }
      }
    add(control(panel, "chat.repl.stop", "Stop native REPL", -1, "Stop REPL", false, cx));
  } else if (panel.selected_group) {
    bool pending = false, needs_check = false;
    auto found = panel.store.groups.find(*panel.selected_group);
    add(transcript_list(panel, "group:" + *panel.selected_group,
                        found == panel.store.groups.end() ? chat_markdown::RowList{} : group_transcript_rows(found->second)));
    if (found != panel.store.groups.end() && !found->second.messages.empty()) {
      // Only the latest message decides what can be sent; deliveries of earlier messages are shown
      // but not counted here.
      for (const auto& delivery : found->second.messages.back().deliveries) {
        pending = pending || delivery.state == chat::GroupDeliveryState::Pending;
        needs_check = needs_check || delivery.state == chat::GroupDeliveryState::NeedsCheck;
      }
    }
    add(control(panel, "chat.group.check", "Check existing group replies without resending", -1, "Check replies",
                panel.group_busy, cx));
    // Latest deliveries of Pending and Completed enable this button, while Pending and NeedsCheck
    // do not: a delivery with an unclear outcome has to be checked before anything more is sent.
    add(control(panel, "chat.group.pending", "Explicitly send recipients whose requests have never been dispatched", -1,
                "Send unsent recipients", !pending || needs_check || panel.group_busy, cx));
    add(control(panel, "chat.group.rename", "Rename saved group", -1, "Rename group", false, cx));
    add(control(panel, "chat.group.remove", "Remove saved group", -1, "Remove group", panel.group_busy, cx));
  }
  return glaze::into_any_element(std::move(frame));
}

}  // namespace halvo::ui::chat_view
