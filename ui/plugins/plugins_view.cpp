// How the Plugins panel is drawn and how its keys act: the header, the status line, the native
// inventory with its search, or the local plugins with the builder, the reviewed plan and the
// run outputs. Every control hands its id to `activate_control`.

#include <initializer_list>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/actions/actions.h"
#include "ui/panel_button/tab_stop.h"
#include "ui/plugins/plugins_panel.h"
#include "ui/theme/theme.h"

namespace halvo::plugins {

using glaze::Context;
using Cx = Context<PluginsPanel>;

namespace {

// Keys that press a focused control. Space counts here but not in `handle_key`, so Space acts only
// on a control that has the focus.
bool activation_key(std::string_view key) { return key == "enter" || key == "return" || key == "space" || key == " "; }

glaze::AnyElement line(std::string text, glaze::Hsla colour, float size = 13) {
  return glaze::into_any_element(glaze::div()
                                     .text_size(glaze::AbsoluteLength::px(size))
                                     .text_color(colour)
                                     .child(glaze::text(glaze::SharedString(std::move(text)))));
}

// The parts as sentences: each ends in one full stop, and an empty part adds nothing.
std::string sentences(std::initializer_list<std::string_view> parts) {
  // For example, {"Open", "Runs scripts.", ""} gives "Open. Runs scripts.": the first part gains
  // its stop, the second keeps the one it has, and the empty third leaves no trailing space.
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
    // `out.back()` needs a non-empty string, which holds because empty parts were skipped and this
    // part has just been appended.
    if (out.back() != '.') out += '.';
  }
  return out;
}

// Runs a control in an update of the panel; a refusal becomes the status.
void activate(const glaze::WeakEntity<PluginsPanel>& weak, const std::string& id, glaze::App& app) {
  (void)weak.update(app, [&](PluginsPanel& p, Cx& pcx) {
    // `activate_control` answers nothing when it acted and a sentence when it refused, so success
    // leaves the status to whatever the control itself set.
    if (auto refused = p.activate_control(id, pcx)) p.set_status(std::move(*refused), pcx);
    pcx.notify();
  });
}

}  // namespace

// Turns any element into a control: it can be focused, clicked and pressed by key, and it is
// described to the semantic scene when there is one. The id is the single link between what is
// drawn and what runs, so it must be one that `activate_control` knows.
glaze::AnyElement PluginsPanel::control(const std::string& id, const std::string& label, glaze::AnyElement element,
                                        Cx& cx) {
  // The focus handle is looked up by id in `focus_map_`, which the lookup of the header's button
  // below also reads. `render` makes the header before any row, so the header's own call here
  // comes first.
  const glaze::FocusHandle handle = panel_button::tab_stop(focus_map_, id, cx);
  auto weak = cx.weak_entity();
  // A control that switches between the inventory and the builder is not drawn in the view it
  // leads to: the focus moves to the header's Inventory button, drawn in both, so the keys
  // still have a path through the window.
  std::optional<glaze::FocusHandle> keep;
  // The prefix takes in each native row, also those that open another surface, because the id
  // alone does not tell which rows leave the inventory.
  if (const auto header = focus_map_.find("plugins-inventory");
      header != focus_map_.end() && (id.starts_with("plugin-builtin-") || id == "plugins-inventory"))
    keep = header->second;
  // Shared by the click and the key listener, so both do the same. It captures by value because
  // the listeners run after this call has returned. The focus moves after the update, once the
  // control has changed the view.
  const auto act = [weak, id, keep](glaze::Window& window, glaze::App& app) {
    activate(weak, id, app);
    if (keep) window.focus(keep->id());
  };
  auto wrapped = glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name(glaze::SharedString(id)))
          .track_focus(handle)
          .cursor(glaze::CursorStyle::PointingHand)
          .on_click([act](const glaze::ClickEvent&, glaze::Window& window, glaze::App& app) {
            // The click is used up here, so that no element around the control handles it as well.
            act(window, app);
            app.stop_propagation();
          })
          .on_key_down([act](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window,
                             glaze::App& app) {
            // Acting in the bubble phase alone keeps one press from acting twice. Keys other than
            // Enter and Space return without stopping the event, so Tab, the arrows and Escape
            // still reach `handle_key` through the root.
            if (phase != glaze::DispatchPhase::Bubble || !activation_key(event.keystroke.key)) return;
            act(window, app);
            // Without this, Enter on a button such as Reload would go on to the root, where
            // `handle_key` would also open the selected row.
            app.stop_propagation();
          })
          .child(std::move(element)));
  // Without a scene the control works just the same; only its description is left out.
  if (!scene_) return wrapped;
  semantic::PaintedSemantics node;
  // The id appears in two forms: "plugins-reload" gives the key "plugins.action.plugins-reload"
  // here and the action "plugins:plugins-reload" below.
  node.author_key = "plugins.action." + id;
  node.role = semantic::Role::Button;
  node.label = label;
  // The same handle that the element tracks, so the described focus and the keyboard focus cannot
  // differ.
  node.focus_handle = handle.id();
  node.actions.push_back({semantic::ActionKind::Click, "plugins:" + id});
  // `author_key` is read before `snapshot` takes the moved node: the object a member is called on
  // is evaluated before the call's arguments.
  return glaze::into_any_element(
      semantic::SemanticElement(node.author_key, scene_, std::move(wrapped)).snapshot(std::move(node)));
}

// The usual look of a control. The label serves twice, as the drawn text and as the name in the
// semantic node; a native row, which shows more than its name, calls `control` itself.
glaze::AnyElement PluginsPanel::button(const std::string& id, const std::string& label, Cx& cx) {
  auto face = glaze::div()
                  .p(glaze::DefiniteLength::px(6))
                  .rounded(glaze::AbsoluteLength::px(6))
                  .bg(theme::surface(dark_, palette_))
                  .text_size(glaze::AbsoluteLength::px(13))
                  .text_color(theme::text(dark_))
                  .child(glaze::text(glaze::SharedString(label)));
  return control(id, label, glaze::into_any_element(std::move(face)), cx);
}

// Builds the whole tree anew from the panel's fields. The header and the status are common to both
// views; after them `detail_view_` decides between the inventory, which returns early, and the
// builder.
glaze::AnyElement PluginsPanel::render(glaze::Window&, Cx& cx) {
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  const glaze::Hsla primary = theme::text(dark_);
  auto weak = cx.weak_entity();
  auto header = glaze::div()
                    .flex_row()
                    .items_center()
                    .gap(glaze::DefiniteLength::px(8))
                    .child(button("plugins-back", "Back", cx))
                    .child(line("Plugins", primary, 16))
                    .child(button("plugins-inventory", "Inventory", cx))
                    .child(button("plugins-reload", "Reload", cx))
                    .child(button("plugins-import", "Import JSON", cx));
  auto status = glaze::into_any_element(
      glaze::div().id(glaze::ElementId::name("plugins.status")).child(line(status_, secondary)));
  // An empty status keeps its element in the layout but gets no node, so the scene holds no label
  // without a name.
  if (scene_ && !status_.empty()) {
    semantic::PaintedSemantics node;
    node.author_key = "plugins.status";
    node.role = semantic::Role::Label;
    node.label = status_;
    node.live = 1;
    status = glaze::into_any_element(semantic::SemanticElement("plugins.status", scene_, std::move(status)).snapshot(std::move(node)));
  }
  auto root = glaze::div()
                  .id(glaze::ElementId::name("plugins-panel"))
                  .size_full()
                  .flex_col()
                  .gap(glaze::DefiniteLength::px(6))
                  .p(glaze::DefiniteLength::px(12))
                  .overflow_hidden()
                  .text_color(primary)
                  .on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& w,
                                      glaze::App& app) {
                    // In the bubble phase the focused control has had the key first, and the panel
                    // gets what it left.
                    if (phase != glaze::DispatchPhase::Bubble) return;
                    // An update that yields no result counts as not acted, so the key goes on to
                    // whoever is outside the panel.
                    const bool acted = weak.update(app, [&](PluginsPanel& p, Cx& pcx) { return p.handle_key(event, w, pcx); })
                                           .value_or(false);
                    if (acted) app.stop_propagation();
                  })
                  // Escape is bound to the window's back step, which runs before any key
                  // listener: inside Plugins it takes the panel's own steps back first.
                  .on_action<halvo::actions::workspace::Collapse>(
                      [weak](const halvo::actions::workspace::Collapse&, glaze::Window& w, glaze::App& app) {
                        // The bound action carries no key event, so a plain Escape is made up for
                        // it. Both ways in then follow the same steps in `handle_key`.
                        const glaze::KeyDownEvent escape{{{}, "escape", std::nullopt}};
                        const bool acted = weak.update(app, [&](PluginsPanel& p, Cx& pcx) { return p.handle_key(escape, w, pcx); })
                                               .value_or(false);
                        // `handle_key` declines Escape only while text is being composed; the
                        // action is then passed on instead of being used up.
                        if (!acted) app.propagate();
                      })
                  .child(std::move(header))
                  .child(std::move(status));

  // A labelled input. The lambda captures by reference, so it must not outlive this call; it is
  // used only while the tree is built.
  const auto field = [&](const glaze::Entity<input::TextInput>& entity, std::string label) {
    return glaze::into_any_element(glaze::div()
                                       .flex_col()
                                       .gap(glaze::DefiniteLength::px(2))
                                       .child(line(std::move(label), secondary, 12))
                                       .child(glaze::div()
                                                  .p(glaze::DefiniteLength::px(4))
                                                  .rounded(glaze::AbsoluteLength::px(6))
                                                  .bg(theme::surface(dark_, palette_))
                                                  .child(glaze::into_any_element(entity))));
  };

  // Here and below, `(void)std::move(x).child(...)` drops the result and goes on using `x`. This
  // relies on `child` adding to the object it is called on.
  if (!detail_view_) {
    (void)std::move(root).child(field(search_, "Search"));
    (void)std::move(root).child(glaze::div()
                                    .flex_row()
                                    .gap(glaze::DefiniteLength::px(8))
                                    .child(button("plugins-previous", "Previous", cx))
                                    .child(button("plugins-next", "Next", cx)));
    // The inventory is longer than the panel: it scrolls, so the last tool can be reached.
    auto list = glaze::div()
                    .id(glaze::ElementId::name("plugins.inventory"))
                    .flex_col()
                    .flex_grow(1)
                    .min_h(glaze::Length::px(0))
                    .gap(glaze::DefiniteLength::px(2));
    // Scrolling needs a bounded height: the list grows into the free space, and its minimum height
    // of 0 lets it be smaller than its rows. Without that minimum the rows would push it past the
    // panel.
    list.base_style().overflow.y = glaze::Overflow::Scroll;
    // `visible_` holds the rows that the search left, and `selected_` marks one of them by its id,
    // not by its position.
    for (const NativeRow* row : visible_) {
      const NativePluginEntry& entry = *row->entry;
      // No reason means that the entry can be opened. The one value decides the wording, the
      // colour and whether the row is a control at all.
      const auto reason = native_unavailable_reason(entry, options_.connected);
      const bool chosen = row->id == selected_;
      // A chosen, openable entry with the subtitle "Write notes" and no note reads "Selected:
      // Title · Open. Write notes." The choice is in the words as well as in the background, so it
      // does not depend on colour alone.
      const std::string text = fmt::format("{}{} \u00b7 {}", chosen ? "Selected: " : "", entry.title,
                                           sentences({reason ? *reason : std::string_view("Open"), entry.subtitle, entry.note}));
      auto face = glaze::div()
                      .p(glaze::DefiniteLength::px(4))
                      .rounded(glaze::AbsoluteLength::px(4))
                      .bg(chosen ? theme::with_alpha(theme::palette_colour(palette_), 0.35f) : theme::surface(dark_, palette_))
                      .child(line(text, reason ? secondary : primary, 12));
      const std::string key(entry.id);
      // Only an openable row becomes a control. An unavailable one gets no focus handle and no
      // listeners, so Tab passes it by and a click does nothing, while its text still says why.
      if (!reason) {
        (void)std::move(list).child(control("plugin-builtin-" + key, std::string(entry.title), glaze::into_any_element(std::move(face)), cx));
        continue;
      }
      auto drawn = glaze::into_any_element(std::move(face));
      if (scene_) {
        semantic::PaintedSemantics node;
        node.author_key = "plugins.unavailable." + key;
        node.role = semantic::Role::Label;
        // The reason goes into the name, since a disabled label offers no action that could be
        // refused with it.
        node.label = fmt::format("{}: {}", entry.title, *reason);
        node.disabled = true;
        drawn = glaze::into_any_element(semantic::SemanticElement(node.author_key, scene_, std::move(drawn)).snapshot(std::move(node)));
      }
      (void)std::move(list).child(std::move(drawn));
    }
    if (visible_.empty()) (void)std::move(list).child(line(std::string(kNoMatchingNative), secondary));
    (void)std::move(root).child(std::move(list));
    return glaze::into_any_element(std::move(root));
  }

  // The local plugins and the builder, scrolled as one when they outgrow the panel.
  auto body = glaze::div()
                  .id(glaze::ElementId::name("plugins.builder"))
                  .flex_col()
                  .flex_grow(1)
                  .min_h(glaze::Length::px(0))
                  .gap(glaze::DefiniteLength::px(6));
  // The same arrangement as the inventory's list: free space, minimum height 0, then scrolling.
  body.base_style().overflow.y = glaze::Overflow::Scroll;
  auto lists = glaze::div().flex_col().gap(glaze::DefiniteLength::px(2));
  (void)std::move(lists).child(line("Reviewed local skills", primary, 14)).child(line("Installed", secondary, 12));
  // These ids share the prefix "plugin-" with fixed ones such as "plugin-run" and
  // "plugin-new-web", so a plugin's identifier must not spell one of those endings.
  for (const Plugin& plugin : installed_)
    (void)std::move(lists).child(button("plugin-" + plugin.id, plugin.name + " \u00b7 " + plugin.kind, cx));
  if (installed_.empty()) (void)std::move(lists).child(line("No local plugins", secondary));
  (void)std::move(lists).child(line("Free templates", secondary, 12));
  // A template's button carries only its index, "plugin-template-0" for the first. The order here
  // must therefore be the one that `activate_control` counts by.
  const auto templates = builtin_plugins();
  {
    auto row = glaze::div().flex_row().flex_wrap().gap(glaze::DefiniteLength::px(6));
    for (std::size_t i = 0; i < templates.size(); ++i)
      (void)std::move(row).child(button(fmt::format("plugin-template-{}", i), templates[i].name, cx));
    (void)std::move(row).child(button("plugin-new-web", "Web app", cx)).child(button("plugin-new-note", "Note template", cx));
    (void)std::move(lists).child(std::move(row));
  }
  (void)std::move(body).child(std::move(lists));

  // The editor appears only with an open plugin, and its kind picks the fields: a destination for
  // "app" and "web", a text for "note", a summary line for "skill". Another kind would show just
  // the name and its inputs.
  if (open_) {
    auto editor = glaze::div().flex_col().gap(glaze::DefiniteLength::px(4));
    (void)std::move(editor).child(field(name_, "Name"));
    if (open_->kind == "app" || open_->kind == "web") (void)std::move(editor).child(field(target_, "Destination"));
    if (open_->kind == "note") (void)std::move(editor).child(field(body_, "Template text"));
    // The contract is tested before it is read, so a skill without one simply has no summary line.
    if (open_->kind == "skill" && open_->contract)
      (void)std::move(editor).child(
          line(fmt::format("Skill v{} \u00b7 {} actions", open_->contract->version, open_->contract->actions.size()), secondary));
    // One field for each input, whatever the kind, in the order of `inputs_`.
    for (const auto& input : inputs_) (void)std::move(editor).child(field(input.field, input.label));
    (void)std::move(editor).child(glaze::div()
                                      .flex_row()
                                      .gap(glaze::DefiniteLength::px(8))
                                      .child(button("plugin-install", "Install / Save", cx))
                                      .child(button("plugin-preview", "Preview", cx))
                                      .child(button("plugin-run", "Run", cx))
                                      .child(button("plugin-cancel", "Cancel", cx)));
    (void)std::move(body).child(std::move(editor));
  }
  // Stands outside the editor's block, so it is drawn whenever a plan exists. It lists what the
  // plan may touch first, then what it does in order.
  if (reviewed_plan_) {
    (void)std::move(body).child(line("Reviewed permissions", primary, 14));
    for (const Permission& permission : reviewed_plan_->permissions)
      (void)std::move(body).child(line(permission.capability + " \u00b7 " + permission.resource, secondary));
    // A step shows its id, its capability and, on a line of its own, the full value, so a long
    // value is not mixed with the heading.
    for (const Step& step : reviewed_plan_->steps)
      (void)std::move(body).child(line(step.id + " \u2192 " + step.capability + "\n" + step.value, secondary));
  }
  // Outputs keep their index in the session, since "plugin-output-0" names the first by position
  // alone.
  if (session_)
    for (std::size_t i = 0; i < session_->outputs.size(); ++i) {
      const json::Value& output = session_->outputs[i];
      // Reads one text of an output. An output that is no object, a missing key and a value of
      // another type all give nothing, so odd data ends in the fallback words below.
      const auto text = [&](std::string_view key) -> std::optional<std::string> {
        const json::Value* v = output.is_object() ? output.find(key) : nullptr;
        if (!v || !v->is_string()) return std::nullopt;
        return v->as_string();
      };
      const auto kind = text("kind"), state = text("state"), value = text("value");
      // An empty optional never equals a text, so a missing kind or state goes to the other
      // branch. There {"kind": "web", "state": "requested"} reads "web · requested", and an output
      // with neither reads "Output · unavailable".
      if (kind == "note" && state == "completed") {
        (void)std::move(body).child(button(fmt::format("plugin-output-{}", i), "Open saved note", cx));
        if (value) (void)std::move(body).child(line(*value, secondary));
      } else {
        (void)std::move(body).child(
            line(kind.value_or("Output") + " \u00b7 " + state.value_or("unavailable"), secondary));
      }
    }
  (void)std::move(root).child(std::move(body));
  return glaze::into_any_element(std::move(root));
}

// Handles the keys that no focused control used, and the Escape made up by the back step. True
// means used up, and the callers then stop the event; false lets it travel on.
bool PluginsPanel::handle_key(const glaze::KeyDownEvent& event, glaze::Window& window, Cx& cx) {
  // While text is being composed, Enter and Escape belong to the composition and must neither open
  // a row nor leave the panel.
  if (composing(cx.app())) return false;
  const std::string_view key = event.keystroke.key;
  if (key == "tab") {
    if (event.keystroke.modifiers.shift) window.focus_prev();
    else window.focus_next();
    return true;
  }
  if (key == "up" || key == "down") {
    // The builder has no selected row, so the arrows are left to others there.
    if (detail_view_) return false;
    move_selection(key == "up" ? -1 : 1, cx);
    return true;
  }
  if (key == "enter" || key == "return") {
    if (detail_view_) return false;
    // Enter typed in the search field is not taken as a wish to open the selected row.
    if (window.focus_id() == search_.read(cx.app()).focus_handle().id()) return false;
    // The panel is already being updated here, so the control is run directly and not through
    // `activate`, which would start an update inside this one.
    if (auto refused = activate_control("plugins-open-selected", cx)) set_status(std::move(*refused), cx);
    return true;
  }
  if (key == "escape") {
    // Each Escape takes one step. With a reviewed plan in the builder, the first drops the review,
    // the second returns to the inventory and the third leaves. Work in progress comes first, so
    // it is not left behind by closing the view.
    if (busy_ || running_ || reviewed_plan_) {
      cancel(cx);
    } else if (detail_view_) {
      detail_view_ = false;
      // The builder's fields are no longer drawn, so the focus goes to a field that the inventory
      // does draw.
      window.focus(search_.read(cx.app()).focus_handle().id());
      cx.notify();
    } else {
      // The panel only asks to be left; whoever listens to the event does the closing.
      cx.emit(PluginsPanelEvent{PluginsPanelEvent::Back{}});
    }
    return true;
  }
  return false;
}

}  // namespace halvo::plugins
