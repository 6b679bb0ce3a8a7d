// How the multi tool is drawn: the header, the tool chooser or the chosen tool's form, the
// running state and the result, and the Commands list. Every control carries its action with
// the view revision it was drawn at and hands it to the panel; the keys that open and close the
// Commands list are the view's own.

#include <algorithm>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/actions/actions.h"
#include "ui/multi_tool/multi_tool_panel.h"
#include "ui/panel_button/panel_button.h"
#include "ui/panel_button/tab_stop.h"
#include "ui/theme/theme.h"

namespace halvo::multi_tool {

using glaze::Context;
using Cx = MultiToolPanel::Cx;

namespace {

// Changes only the bytes A to Z, so the bytes of multi-byte UTF-8 characters pass through whole.
// The chooser runs both the filter and the titles through it: "JSON" finds a title holding "json",
// while an accented capital still matches only itself.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace act = actions::workspace;

// Looks at all the fields, including those the current form does not draw. The key handlers below
// ask it first, because a key pressed during composition belongs to the input method and must not
// open or close the Commands list.
bool any_composing(const MultiToolPanel& panel, const glaze::App& app) {
  for (FieldName name : kAllFields)
    if (panel.field(name).read(app).is_composing()) return true;
  return false;
}

// The height of the band at the top of the window that holds its minimise, size and close controls.
constexpr float kWindowControlsBand = 34;
// named() and prefixed() cut this many characters off an element id without checking that it
// begins so; substr throws if the id is shorter. Hand them only controls built by controls(),
// which puts this prefix on each id.
constexpr std::string_view kElementPrefix = "multi-tool.action.";

bool named(const ToolControl& c, std::string_view element) {
  return std::string_view(c.element_id).substr(kElementPrefix.size()) == element;
}
// Picks out a numbered or keyed group: "multi-tool.action.link-2" is cut to "link-2", which starts
// with "link-".
bool prefixed(const ToolControl& c, std::string_view prefix) {
  return std::string_view(c.element_id).substr(kElementPrefix.size()).starts_with(prefix);
}

}  // namespace

// Derives the whole list from the panel's state at each call and keeps nothing between calls. The
// order of the add() calls is the drawing order within each group that render() picks out by
// element name.
std::vector<ToolControl> MultiToolPanel::controls(const glaze::App&) const {
  std::vector<ToolControl> out;
  const bool is_busy = busy();
  // Element names use a dash and action names a colon. At view revision 7 the tool "uuid" gets the
  // element id "multi-tool.action.choose-uuid" and the action "7:choose:uuid". The revision stays
  // out of the element id, so the id is the same from one revision to the next.
  const auto add = [&](std::string_view element, std::string label, std::string_view name, bool disabled) {
    out.push_back({fmt::format("{}{}", kElementPrefix, element), std::move(label),
                   fmt::format("{}:{}", view_revision_, name), disabled});
  };
  add("back", "Back", "back", false);
  add("commands", "Commands", "commands", false);
  if (browsing_) {
    const std::string filter = ascii_lower(text(FieldName::filter));
    // An empty filter is found at position 0 of any title, so clearing the field offers the full
    // list again.
    const auto offer = [&](std::string_view id, std::string_view title) {
      if (ascii_lower(title).find(filter) == std::string::npos) return;
      add(fmt::format("choose-{}", id), std::string(title), fmt::format("choose:{}", id), is_busy);
    };
    for (const auto& tool : built_in_tools()) offer(tool.id, tool.title);
    for (const auto& recipe : preferences_.recipes) offer(recipe.id, recipe.title);
  }
  // The position in the reply's list is the only thing the action names, so it has meaning only
  // for the reply it was drawn from; the revision in front ties the two together.
  if (reply_.places)
    for (std::size_t i = 0; i < reply_.places->size(); ++i)
      add(fmt::format("forecast-{}", i), place_label((*reply_.places)[i]), fmt::format("forecast:{}", i), is_busy);
  const auto& links = reply_links(reply_);
  for (std::size_t i = 0; i < links.size(); ++i)
    add(fmt::format("link-{}", i), links[i].title, fmt::format("link:{}", i), is_busy);
  // The controls from here on exist only while the Commands list is open. The running state is
  // tested before browsing, so during a request the list holds the one entry that stops the
  // waiting.
  if (!commands_) return out;
  if (running_) {
    add("cancel", "Stop waiting for result", "cancel", false);
    return out;
  }
  if (browsing_) {
    add("return", "Return to tool", "return", false);
    return out;
  }
  // A running request has already returned above, so from here is_busy can only mean that the
  // settings are being saved.
  add("browse", "Choose tool", "browse", is_busy);
  // The calculator, the bookmarks and the passwords get a control that opens another view in place
  // of "run".
  const std::string tool = kind();
  if (tool == "calculator") add("calculator", "Open Calculator", "calculator", false);
  else if (tool == "bookmarks") add("bookmarks", "Open Bookmarks", "bookmarks", false);
  else if (tool == "passwords") add("passwords", "Open Password Manager", "passwords", false);
  else add("run", "Run", "run", !can_run() || is_busy);
  if (!reply_text(reply_).empty()) add("copy", "Copy result", "copy", false);
  if (reply_.url) add("open-url", "Open resolved page", "open-url", false);
  if (tool == "base64") add("decode", decode_ ? "Switch to encode" : "Switch to decode", "decode", false);
  if (tool == "weather") add("units", fahrenheit_ ? "Use Celsius / km/h" : "Use Fahrenheit / mph", "units", false);
  if (tool == "translation") {
    add("deepl-free", "Use DeepL Free", "deepl-free", false);
    add("deepl-pro", "Use DeepL Pro", "deepl-pro", false);
  }
  if (tool == "api_request") {
    add("method", post_ ? "Use GET" : "Use POST JSON", "method", is_busy);
    // A saved tool can be removed and an unsaved one saved, so just one of the two is listed. A
    // standing preferences error disables saving but not removal.
    if (saved_tool_selected()) add("remove", "Remove saved API tool", "remove", is_busy);
    else add("save", "Save API tool", "save", is_busy || preferences_error_.has_value());
  }
  return out;
}

std::vector<FieldRow> MultiToolPanel::field_rows(const glaze::App&) const {
  const std::string tool = kind();
  // While the chooser is open its filter is the only field; the chosen tool's own fields come back
  // when browsing ends.
  const auto shown = browsing_ ? std::vector<FieldName>{FieldName::filter} : form_fields(tool, post_, saved_tool_selected());
  std::vector<FieldRow> rows;
  for (FieldName name : shown) {
    FieldRow row{name, std::string(placeholder(name, tool)), {}, !busy()};
    // Only a busy panel fills in the text to show. An editable row leaves it empty, since the view
    // then draws the live input itself.
    if (busy()) {
      if (name == FieldName::key) {
        // Never the key itself: one bullet a character, and no more than 32 of them.
        const std::size_t bullets = std::min(utf8_char_count(text(name)), kMaxKeyBullets);
        for (std::size_t i = 0; i < bullets; ++i) row.shown += "\u2022";
      } else {
        row.shown = text(name);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

glaze::FocusHandle MultiToolPanel::focus_handle(const std::string& element_id, Cx& cx) {
  return panel_button::tab_stop(focus_map_, element_id, cx);
}

void MultiToolPanel::apply_focus(glaze::Window& window, Cx& cx) {
  // Takes the wish and clears it in one step, so it is honoured by one draw only. Left set, it
  // would pull the focus back on every later draw.
  const FocusWanted wanted = std::exchange(focus_wanted_, FocusWanted::none);
  if (wanted == FocusWanted::commands) return window.focus(focus_handle("multi-tool.action.commands", cx).id());
  const auto rows = field_rows(cx.app());
  // All rows share the same busy state, so looking at the first is enough. Read-only rows are
  // plain text without an input to focus, and then the Commands control below takes the focus.
  if (!rows.empty() && rows.front().editable)
    return window.focus(field(rows.front().field).read(cx.app()).focus_handle().id());
  // The Commands control stands for the panel: it is always drawn and published.
  window.focus(focus_handle("multi-tool.action.commands", cx).id());
}

glaze::AnyElement MultiToolPanel::control(const ToolControl& c, Cx& cx) {
  auto weak = cx.weak_entity();
  // Holds its own copy of the action, because the control list it comes from is a local of
  // render() and is gone by the time of a click. The weak handle keeps the button from keeping the
  // panel alive.
  const auto activate = [weak, action = c.action](glaze::App& app) {
    // What the user sees of a refusal is what the panel records itself.
    (void)weak.update(app, [&](MultiToolPanel& p, Cx& pcx) {
      (void)p.handle_named_action(action, pcx);
      // The control may not be drawn in the state it leads to: the focus goes to the header's
      // Commands control, drawn in every state, unless the action placed it itself.
      if (p.focus_wanted_ == FocusWanted::none) p.focus_wanted_ = FocusWanted::commands;
    });
  };
  const glaze::FocusHandle handle = focus_handle(c.element_id, cx);
  return panel_button::panel_button({c.element_id, c.label, c.disabled, "multi-tool:" + c.action}, handle, activate, scene_,
                                    dark_, palette_);
}

glaze::AnyElement MultiToolPanel::render(glaze::Window& window, Cx& cx) {
  // Placed ahead of the building of the tree, so the focus is already requested when the fields
  // and controls are made.
  if (focus_wanted_ != FocusWanted::none) apply_focus(window, cx);
  const glaze::Hsla primary = theme::text(dark_);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  const auto line = [](std::string text, glaze::Hsla colour, float size) {
    return glaze::into_any_element(glaze::div()
                                       .text_size(glaze::AbsoluteLength::px(size))
                                       .text_color(colour)
                                       .child(glaze::text(glaze::SharedString(std::move(text)))));
  };
  const auto boxed = [&](glaze::AnyElement inner) {
    return glaze::into_any_element(
        glaze::div().p(glaze::DefiniteLength::px(4)).bg(theme::surface(dark_, palette_)).child(std::move(inner)));
  };
  // One snapshot serves the whole draw: the header, the chooser, the result and the Commands list
  // each pick their controls from it, so they all carry the same view revision.
  const auto all = controls(cx.app());
  auto weak = cx.weak_entity();
  auto root = glaze::div()
                  .id(glaze::ElementId::name("multi-tool"))
                  .size_full()
                  .flex_col()
                  .gap(glaze::DefiniteLength::px(6))
                  .p(glaze::DefiniteLength::px(12))
                  .overflow_hidden()
                  // Ctrl+K is the window's Search key and Escape its Collapse key: over the multi
                  // tool they open and close its Commands list instead (Escape only while open).
                  .on_action<act::Search>([weak](const act::Search&, glaze::Window&, glaze::App& app) {
                    (void)weak.update(app, [&](MultiToolPanel& p, Cx& pcx) {
                      if (!any_composing(p, pcx.app())) p.toggle_action_menu(pcx);
                    });
                  })
                  .on_action<act::Collapse>([weak](const act::Collapse&, glaze::Window&, glaze::App& app) {
                    // Yields true only if this key press closed the list. A panel that no longer
                    // exists counts as not closed, and the action is then passed on below.
                    const bool closed = weak.update(app, [&](MultiToolPanel& p, Cx& pcx) {
                                              return p.commands_open() && !any_composing(p, pcx.app()) &&
                                                     p.close_action_menu(pcx);
                                            })
                                            .value_or(false);
                    if (!closed) app.propagate();
                  })
                  .on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&,
                                      glaze::App& app) {
                    // The capture phase comes before the focused text field sees the key. Repeats
                    // are dropped because holding the key down would otherwise flip the list open
                    // and shut.
                    if (phase != glaze::DispatchPhase::Capture || event.is_held) return;
                    const auto& m = event.keystroke.modifiers;
                    // The platform key alone with K, as in the colours view.
                    const bool menu_key = event.keystroke.key == "k" && m.platform && !m.control && !m.alt && !m.shift && !m.function;
                    const bool escape = event.keystroke.key == "escape";
                    if (!menu_key && !escape) return;
                    const bool taken = weak.update(app, [&](MultiToolPanel& p, Cx& pcx) {
                                             if (any_composing(p, pcx.app())) return false;
                                             if (menu_key) {
                                               p.toggle_action_menu(pcx);
                                               return true;
                                             }
                                             return p.commands_open() && p.close_action_menu(pcx);
                                           })
                                           .value_or(false);
                    // Only a key that had an effect here is stopped. Escape with the list closed,
                    // or either key during composition, travels on to whoever else wants it.
                    if (taken) app.stop_propagation();
                  });

  // The window's own controls are drawn over the top band of every surface; the header starts
  // below them, or a click on Commands would land on the window's size control.
  root.base_style().padding.top = glaze::DefiniteLength::px(kWindowControlsBand);
  // The children are spread in the order they are added, so Back, the title and Commands need
  // separate steps to land at the left, the middle and the right.
  auto header = glaze::div().flex_row().items_center().justify_between().gap(glaze::DefiniteLength::px(8));
  for (const auto& c : all)
    if (named(c, "back")) (void)std::move(header).child(control(c, cx));
  (void)std::move(header).child(line("Multi Tool", primary, 16));
  for (const auto& c : all)
    if (named(c, "commands")) (void)std::move(header).child(control(c, cx));
  (void)std::move(root).child(std::move(header));

  // The zero minimum height lets this column shrink below the height of its content. Without it
  // the column would grow past the root, which hides its overflow, instead of scrolling.
  auto scroll = glaze::div()
                    .id(glaze::ElementId::name("multi-tool.scroll"))
                    .flex_col()
                    .flex_grow(1)
                    .min_h(glaze::Length::px(0))
                    .gap(glaze::DefiniteLength::px(6));
  scroll.base_style().overflow.y = glaze::Overflow::Scroll;
  // An editable row embeds the live input entity. A read-only one shows its text, or the
  // placeholder in the secondary colour when the field is empty.
  for (const FieldRow& row : field_rows(cx.app())) {
    if (row.editable)
      (void)std::move(scroll).child(boxed(glaze::into_any_element(field(row.field))));
    else
      (void)std::move(scroll).child(boxed(line(row.shown.empty() ? row.placeholder : row.shown,
                                               row.shown.empty() ? secondary : primary, 13)));
  }
  if (browsing_) {
    auto choices = glaze::div().flex_row().flex_wrap().gap(glaze::DefiniteLength::px(4));
    for (const auto& c : all)
      if (prefixed(c, "choose-")) (void)std::move(choices).child(control(c, cx));
    (void)std::move(scroll).child(std::move(choices));
  } else {
    (void)std::move(scroll).child(
        line(std::string(tool_note(kind(), decode_, fahrenheit_, post_)), secondary, 12));
  }
  if (running_) (void)std::move(scroll).child(line("Running\u2026", secondary, 13));
  if (saving_) (void)std::move(scroll).child(line("Saving\u2026", secondary, 13));
  // These three are independent and may all show at once, in this order. The loop goes over
  // pointers to avoid copying the strings: one star reaches the optional, two reach the text.
  for (const std::optional<std::string>* message : {&reply_.error, &preferences_error_, &notice_})
    if (*message) (void)std::move(scroll).child(line(**message, primary, 13));
  if (const std::string_view shown = reply_text(reply_); !shown.empty())
    (void)std::move(scroll).child(glaze::div()
                                      .id(glaze::ElementId::name("multi-tool.result"))
                                      .p(glaze::DefiniteLength::px(4))
                                      .bg(theme::surface(dark_, palette_))
                                      .text_size(glaze::AbsoluteLength::px(13))
                                      .text_color(primary)
                                      .child(glaze::text(glaze::SharedString(std::string(shown)))));
  // An empty list of places is a search that found nothing and is reported; a reply without any
  // list prints nothing here.
  if (reply_.places && reply_.places->empty()) (void)std::move(scroll).child(line("No matching cities.", secondary, 13));
  for (const auto& c : all)
    if (prefixed(c, "forecast-") || prefixed(c, "link-")) (void)std::move(scroll).child(control(c, cx));
  if (reply_.attribution) (void)std::move(scroll).child(line(*reply_.attribution, secondary, 11));
  // Filled by exclusion: whatever controls() adds lands here unless it is named below. A new group
  // drawn elsewhere in the panel must be excluded here too, or it would appear twice while the
  // list is open.
  if (commands_) {
    auto list = glaze::div().flex_row().flex_wrap().gap(glaze::DefiniteLength::px(4));
    for (const auto& c : all)
      if (!named(c, "back") && !named(c, "commands") && !prefixed(c, "choose-") && !prefixed(c, "forecast-") &&
          !prefixed(c, "link-"))
        (void)std::move(list).child(control(c, cx));
    (void)std::move(scroll).child(std::move(list));
  }
  (void)std::move(root).child(std::move(scroll));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::multi_tool
