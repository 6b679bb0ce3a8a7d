/*
 * Draws the rail from the top down: a way back from another connection's conversation, the current
 * connection's groups, the search field and the list of conversations. The entries come from the
 * cache in ThreadRailView, and the list state beside it is reset when that cache reports a
 * rebuild, so both have to persist between draws. The list asks for rows one at a time through a
 * callback that re-enters the panel by a weak handle. A row's click and key handlers both end in
 * select_thread followed by a notification, which brings the next draw.
 */
#include "ui/chat_view/thread_rail_view.h"

#include <algorithm>
#include <variant>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "domain/validators/unicode_text.h"
#include "glaze/elements/list.h"
#include "glaze/elements/text_element.h"
#include "ui/chat/thread_rail.h"
#include "ui/chat_view/chat_controls.h"
#include "ui/chat_view/chat_panel_view.h"
#include "ui/chat_view/view_style.h"
#include "ui/theme/theme.h"

namespace halvo::ui::chat_view {
namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Hsla;
using glaze::Length;

// The title's first character in upper case, or the product's initial for an empty title.
std::string initial(std::string_view title) {
  if (title.empty()) return "H";
  UChar32 c;
  int32_t i = 0;
  // Decodes one code point and moves `i` past it; `c` comes back negative when the bytes are not
  // well-formed UTF-8, in which case the text helper picks the character instead.
  U8_NEXT(reinterpret_cast<const uint8_t*>(title.data()), i, static_cast<int32_t>(title.size()), c);
  if (c < 0) return std::string(unicode_text::first_scalars(title, 1));
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  // u_toupper maps one code point to one code point, so the result fits the buffer: "évora" starts
  // with C3 A9 and gives "É" as C3 89, length 2. A letter whose capital form is two letters, such
  // as "ß", stays as it is.
  U8_APPEND(buffer, length, U8_MAX_LENGTH, u_toupper(c), error);
  return error ? std::string(unicode_text::first_scalars(title, 1)) : std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

// Builds one row and registers its accessibility node. The element id, the focus handle and the
// published node share the id made from the entry's key, so they stay tied to the conversation
// when its position in the list changes.
glaze::AnyElement render_thread_row(chat::ChatPanel& panel, const chat::ThreadEntry& entry,
                                    glaze::Context<chat::ChatPanel>& cx) {
  // An empty selection compares unequal to any key, so no row is highlighted when nothing is
  // selected.
  const bool selected = panel.store.selected == entry.key;
  const Hsla primary = theme::text(panel.dark);
  auto accent = theme::accent(panel.dark, panel.palette);
  auto badge = glaze::div()
                   .w(Length::px(20))
                   .h(Length::px(20))
                   .rounded(AbsoluteLength::px(theme::shape_radius(10)))
                   .bg(theme::with_alpha(accent, 0.25f))
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .flex_shrink(0)
                   .child(glaze::text(glaze::SharedString(initial(entry.title))));
  // Zero basis and zero minimum width let this column become narrower than its text. Without them
  // a long title would keep its full width and push past the row's edge instead of being cut.
  auto title = glaze::div().flex_grow(1).flex_basis(Length::px(0)).min_w(Length::px(0)).overflow_hidden().flex_col().child(
      glaze::text(glaze::SharedString(entry.title)));
  // A long title stays on its line and ends in an ellipsis instead of wrapping under the badge.
  title.base_style().text_style().white_space = glaze::WhiteSpace::Nowrap;
  title.base_style().text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
  // A conversation of another connection says which one, so two provider addresses can be told apart.
  if (!entry.other_connection.empty())
    (void)std::move(title).child(glaze::div()
                                     .text_size(AbsoluteLength::px(10))
                                     .text_color(theme::secondary_text(panel.dark, panel.palette))
                                     .child(glaze::text(glaze::SharedString(entry.other_connection))));
  // The handlers below run after this call has returned, so they capture a copy of the key and not
  // the entry reference.
  std::string key = entry.key;
  const std::string id = "chat.thread." + entry.key;
  const glaze::FocusHandle focus = control_focus(panel, id, cx);
  // The key handler receives the app and not the panel's context, so it needs a handle to get back
  // to the panel. A weak one does not keep the panel alive from within its own row.
  auto entity = cx.weak_entity();
  auto row =
      glaze::div()
          .id(glaze::ElementId::name(glaze::SharedString(id)))
          .track_focus(focus)
          .w(Length::relative(1.0f))
          .p(DefiniteLength::px(6))
          .rounded(AbsoluteLength::px(theme::shape_radius(6)))
          .cursor(glaze::CursorStyle::PointingHand)
          .text_size(AbsoluteLength::px(11))
          .text_color(primary)
          .bg(theme::with_alpha(primary, selected ? 0.12f : 0.04f))
          .hover([accent](glaze::StyleRefinement& style) {
            style.border_widths.top = style.border_widths.right = style.border_widths.bottom =
                style.border_widths.left = AbsoluteLength::px(1);
            style.border_color = accent;
          })
          .flex_row()
          .items_center()
          .gap(DefiniteLength::px(6))
          .child(std::move(badge))
          .child(std::move(title))
          .on_click(cx.listener<glaze::ClickEvent>(
              [key](chat::ChatPanel& p, const glaze::ClickEvent& click, glaze::Window&, glaze::Context<chat::ChatPanel>& cx) {
                if (std::holds_alternative<glaze::KeyboardClickEvent>(click)) return;  // the key handler's
                chat::select_thread(p, key);
                cx.notify();
              }))
          .on_key_down([key, entity](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&,
                                     glaze::App& app) {
            // Acting in the bubble phase alone keeps one key press from selecting the thread in
            // more than one dispatch phase.
            if (phase != glaze::DispatchPhase::Bubble) return;
            if (event.keystroke.key != "enter" && event.keystroke.key != "space") return;
            (void)entity.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
              chat::select_thread(p, key);
              cx.notify();
            });
            // Reached for Enter and Space only; other keys returned earlier and go on to the
            // handlers further out.
            app.stop_propagation();
          });
  // The spoken label carries what the second line shows: the title "hello" kept from a connection
  // "x" reads "hello (x)", and a conversation of this connection reads as its title alone.
  auto node = button_node(entry.other_connection.empty() ? entry.title : entry.title + " (" + entry.other_connection + ")",
                          "thread:" + entry.key, panel.closing, focus);
  node.selected = selected;
  return publish(panel, id, std::move(node), glaze::into_any_element(std::move(row)));
}

// The caption over the first conversation kept from another connection.
glaze::AnyElement other_connections_caption(const chat::ChatPanel& panel) {
  // The padding runs top, right, bottom, left, so the caption has 8 px above and 2 px below and
  // sits closer to the rows it introduces.
  return glaze::into_any_element(pad(glaze::div(), 8, 6, 2, 6)
                                     .text_size(AbsoluteLength::px(11))
                                     .text_color(theme::secondary_text(panel.dark, panel.palette))
                                     .child(glaze::text("Other connections")));
}

glaze::AnyElement render_thread_rail(chat::ChatPanel& panel, ThreadRailView& rail, glaze::Context<chat::ChatPanel>& cx) {
  auto container = glaze::div()
                       .id(glaze::ElementId::name(glaze::SharedString("chat.context-rail")))
                       .size_full()
                       .flex_col()
                       .gap(DefiniteLength::px(4));
  // While another connection's conversation is read, this connection's own chat may be one
  // the list does not hold (nothing sent yet, only a draft): the way back heads the rail.
  if (panel.reading_other_connection())
    (void)std::move(container).child(control_button(
        panel, ChatControl{"chat.rail.connection.return", "chat.connection.return", std::string(kReturnLabel),
                           std::string(kReturnLabel), -1, panel.closing},
        cx));
  for (const auto& [id, group] : panel.store.groups) {
    // Groups of other namespaces stay in the store but get no button here.
    if (group.group_namespace != panel.connection_namespace) continue;
    (void)std::move(container).child(
        control_button(panel, ChatControl{"group.select:" + id, "group.select:" + id, group.title, group.title, -1, panel.closing}, cx));
  }
  if (panel.thread_search_open && panel.rail_input)
    (void)std::move(container).child(pad(glaze::div().id(glaze::ElementId::name(glaze::SharedString("chat.thread-search.seat"))),
                                             6, 8, 6, 8)
                                         .min_h(Length::px(28))
                                         .child(*panel.rail_input));
  bool rebuilt = false;
  auto entries = rail.entries.entries_for(panel, &rebuilt);
  // Done before the list element is made, so the list's item count matches the entries its
  // callback captures. Resetting on every draw instead would throw away the list's state, such as
  // its scroll position, each frame.
  if (rebuilt) rail.list->reset(entries->size());
  auto entity = cx.weak_entity();
  auto list = glaze::list(rail.list, [entries, entity](std::size_t n, glaze::Window&, glaze::App& app) -> glaze::AnyElement {
    // Guards the indexing below: a request past the end of the captured entries gets an empty
    // element.
    if (n >= entries->size()) return glaze::into_any_element(glaze::div());
    std::optional<glaze::AnyElement> row;
    // Marks the row where another connection's conversations begin. For own, own, other, other it
    // is true at index 2 alone. It counts on those entries standing together after this
    // connection's own; mixed, each change would bring a caption. Testing n == 0 first keeps n - 1
    // from wrapping.
    const bool first_other = !(*entries)[n].other_connection.empty() && (n == 0 || (*entries)[n - 1].other_connection.empty());
    (void)entity.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      row = render_thread_row(p, (*entries)[n], cx);
      if (first_other)
        row = glaze::into_any_element(
            glaze::div().flex_col().w(Length::relative(1.0f)).child(other_connections_caption(p)).child(std::move(*row)));
    });
    return row ? std::move(*row) : glaze::into_any_element(glaze::div());
  });
  (void)std::move(container).child(glaze::div()
                                       .id(glaze::ElementId::name(glaze::SharedString("chat.thread-list")))
                                       .min_h(Length::px(0))
                                       .flex_grow(1)
                                       .child(std::move(list).size_full()));
  return glaze::into_any_element(std::move(container));
}

glaze::AnyElement render_thread_rail(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx) {
  // Kept on the panel so that later draws find the same cache and list state; a new one per draw
  // would rebuild the entries and reset the list each time.
  if (!panel.rail_view) panel.rail_view = std::make_shared<ThreadRailView>();
  return render_thread_rail(panel, *panel.rail_view, cx);
}

}  // namespace halvo::ui::chat_view
