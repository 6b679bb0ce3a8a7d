// The terminal workspace drawn: the tab row, the panes of the selected tab as a tree of splits
// with draggable dividers, the menus, and the focused pane's command line.

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/platform/fatal.h"
#include "glaze/window/window.h"
#include "ui/terminal/pane_view.h"
#include "ui/terminal/control_keys.h"
#include "ui/terminal/command_line_keys.h"
#include "ui/terminal/workspace.h"
#include "ui/theme/theme.h"

namespace halvo::terminal::workspace {

namespace {

constexpr float kControlFontSize = 12.0f;
// Shared by the menu's own width and by the clamp that keeps it inside the workspace in
// anchored_menu, so the two agree.
constexpr float kMenuWidth = 220.0f;
constexpr std::string_view kLiveInput = "Live input";
constexpr std::string_view kCommandDraft = "Command draft";
constexpr std::string_view kNoMatches = "No matching submitted commands";


// An element that takes the layout it is given and records its bounds once laid out; while
// painting it may also fill itself and register window listeners.
struct BoundsProbe {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;
  glaze::Style style;
  // Called in prepaint, once the bounds are known and before painting. The callbacks given here
  // write into the shared frame record, or pass the size to a pane's panel, so whatever reads that
  // record while the elements are still being built sees the bounds of an earlier drawing.
  std::function<void(glaze::Bounds<float>)> record;
  std::optional<glaze::Hsla> fill;
  // Runs again on each paint, so a window listener registered here can capture the bounds of that
  // very paint.
  std::function<void(glaze::Bounds<float>, glaze::Window&)> on_paint;

  std::optional<glaze::ElementId> id() const { return std::nullopt; }
  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&,
                                                            glaze::Window& window, glaze::App& app) {
    // The probe has no children, so its size comes from the style alone.
    return {window.request_layout(style, {}, app), {}};
  }
  std::monostate prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&,
                          glaze::Window&, glaze::App&) {
    if (record) record(bounds);
    return {};
  }
  void paint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&, std::monostate&,
             glaze::Window& window, glaze::App&) {
    if (fill) {
      // The quad needs a border colour even though it has no border to show, so the fill's own
      // colour is used with its alpha set to zero.
      glaze::Hsla border = *fill;
      border.a = 0;
      window.paint_quad(glaze::Window::PaintQuad{bounds, {}, glaze::solid_background(*fill), {}, border,
                                                 glaze::BorderStyle::Solid});
    }
    if (on_paint) on_paint(bounds, window);
  }
};

// Absolute with zero insets and full size: the probe covers its containing box and takes no room
// in that box's row or column. The box around it therefore has to be positioned itself, relative
// or absolute, or the probe would measure some ancestor instead.
glaze::Style filling_style() {
  glaze::Style style;
  style.position = glaze::Position::Absolute;
  style.inset = glaze::Edges<glaze::Length>::all(glaze::Length::px(0));
  style.size = {glaze::Length::full(), glaze::Length::full()};
  return style;
}

// A copy of the layout with the ratio of the split at `path` replaced; none when the path does
// not reach a split.
std::optional<PaneLayout> with_ratio(const PaneLayout& node, const SplitPath& path, std::size_t depth, float ratio) {
  // Recursion down the path: each step rebuilds the split it passes through with one changed side,
  // and the original layout is left as it was. For the path [1, 0], the root keeps its ratio and
  // first side, its second side is rebuilt, and the split that is the first side of that one gets
  // the new ratio.
  const auto* split = std::get_if<PaneTree::Split>(&node.node());
  if (!split) return std::nullopt;
  // The depth is compared only after the node is known to be a split, so a path that ends on a
  // leaf gives none, as does one that runs through a leaf. An empty path names the root split.
  if (depth == path.size()) return PaneTree::split(split->direction, ratio, *split->first, *split->second);
  const bool second = path[depth] != 0;
  auto changed = with_ratio(second ? *split->second : *split->first, path, depth + 1, ratio);
  if (!changed) return std::nullopt;
  return second ? PaneTree::split(split->direction, split->ratio, *split->first, std::move(*changed))
                : PaneTree::split(split->direction, split->ratio, std::move(*changed), *split->second);
}

// Finds the split a path names, read as in with_ratio: 0 steps into the first side and anything
// else into the second. The result points into the given layout, so it is good only until that
// layout is replaced. Null means the path met a leaf on its way or at its end, which can happen
// when the layout changed after the path was recorded.
const PaneTree::Split* split_at(const PaneLayout& node, const SplitPath& path) {
  const PaneLayout* at = &node;
  for (auto step : path) {
    const auto* split = std::get_if<PaneTree::Split>(&at->node());
    if (!split) return nullptr;
    at = step ? split->second.get() : split->first.get();
  }
  return std::get_if<PaneTree::Split>(&at->node());
}

// The theme's own surface under the theme's text: black under light text when dark, white under
// dark text when light, well past a 4.5:1 contrast either way.
glaze::Div panel_box(bool dark, std::uint8_t palette) {
  return glaze::div()
      .flex_col()
      .p(glaze::DefiniteLength::px(4))
      .border_1()
      .border_color(theme::secondary_text(dark, palette))
      .bg(theme::contrast(!dark))
      .text_size(glaze::AbsoluteLength::px(kControlFontSize))
      .text_color(theme::text(dark));
}

// The look of a labelled control: its text, padded, at the controls' size.
glaze::Div control_look(bool dark, const std::string& label) {
  return glaze::div()
      .p(glaze::DefiniteLength::px(2))
      .rounded(glaze::AbsoluteLength::px(3))
      .text_size(glaze::AbsoluteLength::px(kControlFontSize))
      .text_color(theme::text(dark))
      .child(glaze::SharedString(label));
}

}  // namespace

// The path as text, used to name the divider's element: an empty path gives [] and the steps 1, 0
// give [1, 0]. Two different splits of one layout have different paths, so their dividers get
// different element ids.
std::string split_path_text(const SplitPath& path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += ", ";
    out += path[i] ? '1' : '0';
  }
  return out + "]";
}

void TerminalWorkspace::set_theme(bool dark, std::uint8_t palette, Cx& cx) {
  // An unchanged theme stops here, so setting the same one repeatedly neither updates the panels
  // nor asks for another drawing.
  if (dark_ == dark && palette_ == palette) return;
  dark_ = dark;
  palette_ = palette;
  // Every pane is told, not just those of the selected tab, so that a tab selected later is
  // already in the current theme.
  for (auto& [id, pane] : panes_)
    pane.panel.update(cx.app(), [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
      p.set_presentation_flags(dark, palette, pcx);
    });
  cx.notify();
}

// The entries of the Actions menu in the order they are drawn. actions_menu_step walks this same
// list, so the arrow keys follow what is on screen; a change of order or ids here changes both
// together.
std::vector<std::pair<std::string, std::string>> TerminalWorkspace::action_entries(const glaze::App& app) const {
  // The entry terminal.live is labelled with the mode the focused pane's field is in now: Live
  // input while the field is linked, Command draft otherwise.
  const bool live = focused_pane().command_input.read(app).is_linked();
  return {{"terminal.workspace.new-group", "New group"},
          {"terminal.split.columns", "Split columns"},
          {"terminal.split.rows", "Split rows"},
          {"terminal.zoom", "Zoom pane"},
          {"terminal.close-pane", "Close pane"},
          {"terminal.history", "Commands"},
          {"terminal.history.older", "Previous command"},
          {"terminal.history.newer", "Next command"},
          {"terminal.sessions", "Sessions"},
          {"terminal.kill-session", "Kill session"},
          {"terminal.live", std::string(live ? kLiveInput : kCommandDraft)},
          {"terminal.rename-tab", "Rename tab"},
          {"terminal.rename-group", "Rename group"},
          {"terminal.move-tab", "Move tab to group"}};
}

// The name a control is announced by, where its drawn text says too little: the close button shows
// just an x and the remove button a multiplication sign. For a tab titled build, the close control
// is named Close terminal tab build. If the id no longer matches a tab or group, the drawn label
// stands in for the title. Controls with no rule here keep their label.
std::string TerminalWorkspace::accessible_name(const std::string& id, const std::string& label) const {
  auto tab_title = [&](std::string_view tab) -> std::optional<std::string> {
    for (const auto& t : tabs_)
      if (t.id == tab) return t.title;
    return std::nullopt;
  };
  auto group_title = [&](std::string_view group) -> std::optional<std::string> {
    for (const auto& g : groups_)
      if (g.id == group) return g.title;
    return std::nullopt;
  };
  if (auto tab = after(id, kClosePrefix)) return "Close terminal tab " + tab_title(*tab).value_or(label);
  if (auto group = after(id, kRemoveGroupPrefix))
    return "Remove terminal group " + group_title(*group).value_or(label);
  if (id == "terminal.workspace.new-tab") return "New terminal tab";
  if (id == "terminal.workspace.new-group") return "New terminal group";
  return label;
}

// Gives the owner string and cached listeners of a control, made on first use. The cache holds for
// one combination of selected tab, focused pane, session generation and selected session; when one
// of these changes, all entries go, because both the owner strings and the listeners that carry
// them were made for the old combination. The returned reference dies with the next clear, so it
// must not be kept across drawings.
TerminalWorkspace::DrawnControl& TerminalWorkspace::drawn_owner(const std::string& control, const glaze::App& app) {
  const auto& panel = focused_pane().panel.read(app);
  const std::uint64_t generation = panel.session_generation();
  auto session = panel.selected_session();
  auto& drawn = drawn_owners_;
  // Every tab, group, session and command entry drawn has one; the bound only guards the map.
  constexpr std::size_t kMaxDrawnOwners = 512;
  if (drawn.tab != selected_tab_ || drawn.pane != focused_pane_id() || drawn.generation != generation ||
      drawn.session != session || drawn.by_control.size() >= kMaxDrawnOwners) {
    drawn.by_control.clear();
    drawn.tab = selected_tab_;
    drawn.pane = focused_pane_id();
    drawn.generation = generation;
    drawn.session = std::move(session);
  }
  auto it = drawn.by_control.find(control);
  // A new entry has its owner but empty listeners; control sees the empty click listener and fills
  // both.
  if (it == drawn.by_control.end())
    it = drawn.by_control
             .emplace(control, DrawnControl{control_owner(drawn.tab, drawn.pane, generation, drawn.session, control), {}, {}})
             .first;
  return it->second;
}

glaze::AnyElement TerminalWorkspace::control(const std::string& id, const std::string& label, glaze::Div look,
                                             glaze::Window& window, Cx& cx) {
  (void)window;
  // Guards just the lookup and insertion below: entering them again while they run could disturb
  // the iterator in use, so that ends the program instead of corrupting the registry.
  if (registry_in_use_) glaze::fatal("the terminal control registry is filled re-entrantly");
  registry_in_use_ = true;
  auto it = control_registry_.find(id);
  if (it == control_registry_.end()) {
    // The focus handle is made once per id and then reused, so a control that is drawn again
    // remains the same focus target. A fresh handle on each drawing would drop the keyboard focus,
    // and actions_menu_step could not match the focused id to its entry.
    auto handle = cx.focus_handle();
    handle.set_tab_stop(true);
    it = control_registry_.emplace(id, std::move(handle)).first;
  }
  // Taken as a copy, so nothing below depends on the registry staying untouched.
  const glaze::FocusHandle handle = it->second;
  registry_in_use_ = false;
  DrawnControl& drawn = drawn_owner(id, cx.app());
  const std::string& owner = drawn.owner;
  std::optional<semantic::PaintedSemantics> node;
  // Without a semantic scene no node is built and the plain element is returned at the end.
  if (semantic_scene_) {
    node.emplace();
    node->role = after(id, kTabPrefix) ? semantic::Role::Tab : semantic::Role::Button;
    node->author_key = id;
    node->label = accessible_name(id, label);
    node->focus_handle = handle.id();
    node->actions.reserve(2);
    // Both actions carry the owner string, the same one the click listener hands to handle_action,
    // so a request made through the semantic tree names the tab, pane and session it was drawn
    // for.
    node->actions.push_back({semantic::ActionKind::Click, owner});
    node->actions.push_back({semantic::ActionKind::Focus, owner});
    // Selection is set just for tabs and expansion just for groups; for other controls both fields
    // stay unset, which differs from saying not selected or collapsed.
    if (auto tab = after(id, kTabPrefix)) node->selected = *tab == selected_tab_;
    if (auto group = after(id, kGroupPrefix))
      for (const auto& g : groups_)
        if (g.id == *group) node->expanded = !g.collapsed;
  }
  // The listeners are built on the first drawing with this owner and copied from the cache
  // afterwards. They capture the owner by value and the workspace weakly, so they neither dangle
  // when the cache is cleared nor keep the workspace alive; once it is gone they do nothing.
  if (!drawn.click) {
    auto weak = cx.weak_entity();
    auto run = [weak, owner](glaze::Window& w, glaze::App& app) {
      if (auto strong = weak.upgrade())
        strong->update(app, [&](TerminalWorkspace& ws, Cx& wcx) { (void)ws.handle_action(owner, &w, wcx); });
    };
    // Only a carrier: its listeners are taken out and kept for the control drawn below.
    auto made = glaze::div()
                    .id(glaze::ElementId::name(id))
                    .on_click([run](const glaze::ClickEvent&, glaze::Window& w, glaze::App& app) {
                      run(w, app);
                      app.stop_propagation();
                    })
                    .on_key_down([run](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase, glaze::Window& w,
                                       glaze::App& app) {
                      if (phase != glaze::DispatchPhase::Bubble) return;
                      // The key goes no further only when control_key reports it as handled; other
                      // keys continue to the handlers around the control, such as the one that
                      // walks the Actions menu.
                      if (control_key(e, w, [&] { run(w, app); })) app.stop_propagation();
                    });
    // The carrier was given exactly one listener of each kind just above, so the first entry is
    // the one wanted.
    drawn.click = std::move(made.interactivity().click_listeners.front());
    drawn.key_down = std::move(made.interactivity().key_down_listeners.front());
  }
  // Added to whatever the caller's look already holds, so a look may bring its own listeners
  // without losing these.
  look.interactivity().click_listeners.push_back(drawn.click);
  look.interactivity().key_down_listeners.push_back(drawn.key_down);
  auto element = glaze::into_any_element(
      std::move(look).id(glaze::ElementId::name(id)).track_focus(handle).cursor(glaze::CursorStyle::PointingHand));
  if (!node) return element;
  return glaze::into_any_element(semantic::SemanticElement(id, semantic_scene_, std::move(element)).snapshot(std::move(*node)));
}

glaze::AnyElement TerminalWorkspace::terminal_remove_group_button(const std::string& group, glaze::Window& window, Cx& cx) {
  return labelled_control(std::string(kRemoveGroupPrefix) + group, "\u00D7", window, cx);
}

glaze::AnyElement TerminalWorkspace::labelled_control(const std::string& id, const std::string& label,
                                                      glaze::Window& window, Cx& cx) {
  return control(id, label, control_look(dark_, label), window, cx);
}

glaze::AnyElement TerminalWorkspace::tab_strip(glaze::Window& window, Cx& cx) {
  auto row = glaze::div().flex_row().items_center().gap(glaze::DefiniteLength::px(2)).p(glaze::DefiniteLength::px(2));
  // Rebuilt by this drawing: a tab that is not drawn now has no bounds.
  frame_->tabs.clear();
  auto weak = cx.weak_entity();
  for (const auto& group : groups_) {
    // A lone group has neither a tab nor a remove button, so from the strip it can be neither
    // dragged nor removed.
    if (groups_.size() > 1) {
      // The group's tab records where it was drawn and takes a drag released over it.
      auto tab = glaze::div()
                     .relative()
                     .child(glaze::into_any_element(BoundsProbe{
                         filling_style(), [frame = frame_, key = group.id](glaze::Bounds<float> b) { frame->tabs[key] = b; },
                         {}, {}}))
                     .child(labelled_control(std::string(kGroupPrefix) + group.id, group.title, window, cx))
                     .on_mouse_down(glaze::MouseButton::Left, [weak, key = group.id](const glaze::MouseDownEvent&, glaze::Window&,
                                                                                     glaze::App& app) {
                       if (auto strong = weak.upgrade())
                         strong->update(app, [&](TerminalWorkspace& ws, Cx&) { ws.begin_group_drag(key); });
                     })
                     .on_mouse_up(glaze::MouseButton::Left, [weak, key = group.id](const glaze::MouseUpEvent& event, glaze::Window&,
                                                                                   glaze::App& app) {
                       if (auto strong = weak.upgrade())
                         strong->update(app, [&](TerminalWorkspace& ws, Cx& wcx) {
                           // The second half of the tab puts the dragged group after it.
                           const auto drawn = ws.tab_bounds().find(key);
                           // A tab drawn from x 100 with a width of 60 has its middle at 130: a
                           // release at 135 puts the dragged group after it, one at 120 or exactly
                           // at 130 before it. If the tab has no recorded bounds the answer is
                           // before, but release_over_tab then clears the drop anyway.
                           const bool after = drawn != ws.tab_bounds().end() &&
                                              event.position.x > drawn->second.origin.x + drawn->second.size.width / 2;
                           // The order matters: the release records the target and
                           // take_group_drop, right after, consumes it together with the dragged
                           // group.
                           ws.release_over_tab(key, after);
                           (void)ws.take_group_drop(wcx);
                         });
                       app.stop_propagation();
                     });
      (void)std::move(row).child(std::move(tab));
      (void)std::move(row).child(terminal_remove_group_button(group.id, window, cx));
    }
    for (const auto& tab : tabs_) {
      // A collapsed group hides its tabs except the selected one, so the tab whose panes are on
      // screen stays visible in the strip.
      if (tab.group != group.id || (group.collapsed && tab.id != selected_tab_)) continue;
      auto label = glaze::div()
                       .p(glaze::DefiniteLength::px(2))
                       .text_size(glaze::AbsoluteLength::px(kControlFontSize))
                       .text_color(tab.id == selected_tab_ ? theme::accent(dark_, palette_) : theme::secondary_text(dark_, palette_))
                       .child(glaze::SharedString(tab.title));
      (void)std::move(row).child(control("terminal.tab." + tab.id, tab.title, std::move(label), window, cx));
      // The last remaining tab has no close button.
      if (tabs_.size() > 1) (void)std::move(row).child(labelled_control("terminal.close." + tab.id, "x", window, cx));
    }
  }
  // A drag ends with its button: a pointer that crosses the strip with no button held leaves no
  // dragged group behind for a later release.
  (void)std::move(row).on_mouse_move([weak](const glaze::MouseMoveEvent& event, glaze::Window&, glaze::App& app) {
    // Any held button keeps the drag, not just the left one.
    if (event.pressed_button) return;
    if (auto strong = weak.upgrade()) strong->update(app, [](TerminalWorkspace& ws, Cx&) { ws.end_group_drag(); });
  });
  (void)std::move(row).child(labelled_control("terminal.workspace.new-tab", "+", window, cx));
  // The Actions button records where it was drawn, from inside: the menus open at it.
  (void)std::move(row).child(control("terminal.workspace.actions", "Actions",
                                     control_look(dark_, "Actions")
                                         .relative()
                                         .child(glaze::into_any_element(BoundsProbe{
                                             filling_style(),
                                             [frame = frame_](glaze::Bounds<float> b) { frame->actions_button = b; }, {}, {}})),
                                     window, cx));
  return glaze::into_any_element(std::move(row));
}

// Records where a dragged group would land without moving anything; take_group_drop does the move.
// A group whose tab was not drawn is no target, and an earlier pending drop is cleared so that it
// cannot be applied to this release.
void TerminalWorkspace::release_over_tab(const std::string& group, bool after) {
  auto found = frame_->tabs.find(group);
  if (found == frame_->tabs.end()) {
    pending_drop_.reset();
    return;
  }
  pending_drop_ = PendingDrop{group, found->second, after};
}

// Moves the dragged group next to the drop target and returns whether the order changed hands
// through a real drop. The dragged group is consumed in every case, so a refused drop ends the
// drag too.
bool TerminalWorkspace::take_group_drop(Cx& cx) {
  const auto dragged = std::exchange(dragged_group_, std::nullopt);
  if (!dragged || !pending_drop_) return false;
  const PendingDrop drop = *std::exchange(pending_drop_, std::nullopt);
  if (drop.group == *dragged) return false;  // a press and release on the same tab is a click
  const auto by_id = [](const std::string& id) { return [&id](const TerminalGroup& g) { return g.id == id; }; };
  auto from = std::ranges::find_if(groups_, by_id(*dragged));
  // Both groups are looked up before anything is moved, since either may have been removed during
  // the drag; on a miss the list is left whole.
  if (from == groups_.end() || std::ranges::find_if(groups_, by_id(drop.group)) == groups_.end()) return false;
  TerminalGroup moved = std::move(*from);
  groups_.erase(from);
  // The target is looked up again because the erase invalidated iterators and may have shifted it.
  // With groups A, B, C and A dropped after C, the erase leaves B, C and the insertion gives B, C,
  // A; dropped before C, it gives B, A, C.
  auto to = std::ranges::find_if(groups_, by_id(drop.group));
  groups_.insert(drop.after ? std::next(to) : to, std::move(moved));
  cx.emit(TerminalWorkspaceEvent{event::Changed{}});
  cx.notify();
  return true;
}

// Draws one node of the layout and recurses into a split's two sides. The path grows by 0 or 1 at
// each level and is the key under which a split's bounds and divider are recorded, so the divider
// drag can find the same split in the layout later.
glaze::AnyElement TerminalWorkspace::render_layout(const PaneLayout& node, const SplitPath& path, glaze::Window& window,
                                                   Cx& cx) {
  if (const auto* leaf = std::get_if<PaneTree::Leaf>(&node.node())) {
    auto it = panes_.find(leaf->pane_id);
    // Drawing relies on the layout and the pane map agreeing; a leaf without a record means the
    // workspace state is broken, so the program stops rather than draw a gap.
    if (it == panes_.end()) glaze::fatal("every pane of the drawn layout has a pane record");
    const bool focused = leaf->pane_id == focused_pane_id();
    auto pane = glaze::div()
                    .id(glaze::ElementId::name("terminal.pane." + leaf->pane_id))
                    .relative()
                    .size_full()
                    .flex_col()
                    .overflow_hidden()
                    .border_1()
                    .border_color(focused ? theme::emphasis_color(dark_, palette_) : theme::secondary_text(dark_, palette_))
                    .child(glaze::into_any_element(BoundsProbe{
                        filling_style(),
                        [panel = it->second.panel, app = &cx.app()](glaze::Bounds<float> b) {
                          // The pane's size decides whether it may be split further.
                          panel.update(*app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
                            p.set_measured_size({b.size.width, b.size.height}, pcx);
                          });
                        },
                        {},
                        {}}))
                    .child(glaze::into_any_element(it->second.panel));
    // Compared first, so the panel is updated when the scene differs and not on each drawing.
    if (it->second.panel.read(cx.app()).semantic_scene() != semantic_scene_)
      it->second.panel.update(cx.app(), [&](TerminalPanel& p, glaze::Context<TerminalPanel>&) {
        p.set_semantic_scene(semantic_scene_);
      });
    auto weak = cx.weak_entity();
    // Each of the three buttons focuses the pane, so a middle or right click acts on the pane
    // under the pointer rather than on the one focused before.
    for (auto button : {glaze::MouseButton::Left, glaze::MouseButton::Middle, glaze::MouseButton::Right})
      (void)std::move(pane).on_mouse_down(button, [weak, id = leaf->pane_id](const glaze::MouseDownEvent&, glaze::Window&,
                                                                               glaze::App& app) {
        if (auto strong = weak.upgrade())
          strong->update(app, [&](TerminalWorkspace& ws, Cx& wcx) { ws.set_focused_pane(id, wcx); });
      });
    return glaze::into_any_element(std::move(pane));
  }
  const auto& split = std::get<PaneTree::Split>(node.node());
  const bool columns = split.direction == static_cast<PaneTree::Direction>(Axis::columns);
  auto first_path = path, second_path = path;
  first_path.push_back(0);
  second_path.push_back(1);
  // A side takes its fraction of the split along the split's axis and all of the other axis. It
  // may not shrink and clips its content, so wide content cannot push the divider away from the
  // ratio. The two fractions add up to one; the divider lies over the sides and takes no share.
  auto side = [&](float fraction) {
    auto d = glaze::div().relative().flex_shrink(0).overflow_hidden();
    return columns ? std::move(d).w(glaze::Length::relative(fraction)).h(glaze::Length::full())
                   : std::move(d).h(glaze::Length::relative(fraction)).w(glaze::Length::full());
  };
  auto frame = frame_;
  // Records the bounds of the whole split, both sides together: the drag measures the pointer
  // against these, not against the workspace.
  BoundsProbe whole{filling_style(), [frame, path](glaze::Bounds<float> b) { frame->splits[path] = b; }, {}, {}};
  glaze::Style strip;
  strip.position = glaze::Position::Absolute;
  if (columns) {
    // The divider starts where the first side ends: with a ratio of 0.25 in a split 800 wide, at
    // 200.
    strip.inset.left = glaze::Length::relative(split.ratio);
    strip.inset.top = glaze::Length::px(0);
    strip.size = {glaze::Length::px(kDividerThickness), glaze::Length::full()};
  } else {
    strip.inset.top = glaze::Length::relative(split.ratio);
    strip.inset.left = glaze::Length::px(0);
    strip.size = {glaze::Length::full(), glaze::Length::px(kDividerThickness)};
  }
  auto weak = cx.weak_entity();
  auto divider = glaze::div()
                     .id(glaze::ElementId::name("terminal.divider." + split_path_text(path)))
                     .absolute()
                     .cursor(columns ? glaze::CursorStyle::ResizeLeftRight : glaze::CursorStyle::ResizeUpDown)
                     .child(glaze::into_any_element(BoundsProbe{
                         filling_style(), [frame, path](glaze::Bounds<float> b) { frame->dividers[path] = b; },
                         theme::with_alpha(theme::secondary_text(dark_, palette_), 0.5f), {}}))
                     .on_mouse_down(glaze::MouseButton::Left, [weak, path](const glaze::MouseDownEvent&, glaze::Window&,
                                                                           glaze::App& app) {
                       if (auto strong = weak.upgrade())
                         strong->update(app, [&](TerminalWorkspace& ws, Cx&) { ws.begin_divider_drag(path); });
                       // The press stops here, so it starts the drag without also being handled
                       // further on.
                       app.stop_propagation();
                     });
  if (columns)
    divider = std::move(divider).left(strip.inset.left).top(strip.inset.top).w(strip.size.width).h(strip.size.height);
  else
    divider = std::move(divider).top(strip.inset.top).left(strip.inset.left).w(strip.size.width).h(strip.size.height);
  auto box = glaze::div().relative().size_full();
  box = columns ? std::move(box).flex_row() : std::move(box).flex_col();
  // The bounds probe comes first and the divider last, so the divider is painted over the two
  // sides.
  return glaze::into_any_element(std::move(box)
                                     .child(glaze::into_any_element(std::move(whole)))
                                     .child(side(split.ratio).child(render_layout(*split.first, first_path, window, cx)))
                                     .child(side(1.0f - split.ratio).child(render_layout(*split.second, second_path, window, cx)))
                                     .child(std::move(divider)));
}

// Starts a drag if the split and its divider were laid out in the latest drawing and the path
// still reaches a split in the selected tab. Otherwise it returns false and leaves any current
// drag as it was. The split's origin and size are stored with the drag, so later moves are
// measured against the same box even though render clears the recorded bounds.
bool TerminalWorkspace::begin_divider_drag(const SplitPath& path) {
  auto split_bounds = frame_->splits.find(path);
  if (frame_->dividers.find(path) == frame_->dividers.end() || split_bounds == frame_->splits.end()) return false;
  const auto* split = split_at(selected_tab().layout, path);
  if (!split) return false;
  divider_drag_ = DividerDrag{path, split_bounds->second.origin, split_bounds->second.size,
                              split->direction == static_cast<PaneTree::Direction>(Axis::columns) ? Axis::columns : Axis::rows};
  return true;
}

// Follows the pointer during a drag by computing the ratio afresh from the stored box. In a
// columns split from x 100 with a width of 800, a pointer at x 300 gives 200 / 800 = 0.25, then
// held between the tree's smallest and largest ratio. Without a drag it does nothing, so render
// may call it on every pointer move.
void TerminalWorkspace::drag_divider_to(glaze::Point<float> at, bool left_held, Cx& cx) {
  if (!divider_drag_) return;
  // A release inside the workspace is noticed here, at the first move with the left button up;
  // presses and releases outside are caught by the window listener in render.
  if (!left_held) return end_divider_drag(cx);
  const auto& d = *divider_drag_;
  const bool columns = d.axis == Axis::columns;
  const float extent = columns ? d.size.width : d.size.height;
  // Written as a negation so that a NaN extent is turned away along with zero and negative ones,
  // before the division result is used.
  if (!(extent > 0)) return;
  float ratio = ((columns ? at.x - d.origin.x : at.y - d.origin.y)) / extent;
  // A NaN would pass through std::clamp unchanged and end up in the layout, so it is dropped
  // first.
  if (!std::isfinite(ratio)) return;
  ratio = std::clamp(ratio, PaneTree::kMinRatio, PaneTree::kMaxRatio);
  auto& tab = selected_tab_mut();
  const auto* split = split_at(tab.layout, d.path);
  // A pointer moving beyond a limit keeps giving the same clamped ratio, and stops here without
  // rebuilding the tree or redrawing. A layout that lost the split during the drag is left alone
  // too.
  if (!split || split->ratio == ratio) return;
  auto changed = with_ratio(tab.layout, d.path, 0, ratio);
  if (!changed) return;
  tab.layout = std::move(*changed);
  // Only a redraw is asked for here; the Changed event waits for the end of the drag.
  cx.notify();
}

void TerminalWorkspace::end_divider_drag(Cx& cx) {
  // Without a drag no event is sent, so the window listener may call this for every left press or
  // release outside the workspace.
  if (!divider_drag_) return;
  divider_drag_.reset();
  // The retained layout is saved once per drag.
  cx.emit(TerminalWorkspaceEvent{event::Changed{}});
}

// The id names the field together with the focused pane, session generation and selected session,
// for example terminal.input.composer.p1.3.pending before a session is selected. When one of these
// changes, the id changes too, and a request that still holds the old one no longer matches in
// accessible_input.
std::string TerminalWorkspace::input_semantic_id(std::string_view key, const glaze::App& app) const {
  const auto& panel = focused_terminal_panel().read(app);
  return fmt::format("terminal.input.{}.{}.{}.{}", key, focused_pane_id(), panel.session_generation(),
                     panel.selected_session().value_or("pending"));
}

// Resolves a semantic id to its text field, or says why not. The checks run in a fixed order and
// the first that fails gives the error: hidden workspace, retired id, lost focus, locked composer,
// then a program that owns the input. The history and name fields match only while their menu or
// rename is open.
Result<glaze::Entity<input::TextInput>> TerminalWorkspace::accessible_input(std::string_view key,
                                                                              semantic::ActionKind action,
                                                                              const glaze::Window* window,
                                                                              const glaze::App& app) const {
  if (!visible_) return std::unexpected(refuse(kInputsHidden).error());
  std::optional<glaze::Entity<input::TextInput>> chosen;
  if (key == input_semantic_id("composer", app))
    chosen = focused_terminal();
  else if (history_menu_ && key == input_semantic_id("history", app))
    chosen = *command_filter_;
  else if (rename_ && key == input_semantic_id("name", app))
    chosen = *rename_field_;
  if (!chosen) return std::unexpected(refuse(kInputRetired).error());
  // Without a window there is no focused id, and since a field's id is never empty, the call is
  // refused as a focus change.
  const std::optional<glaze::FocusId> focused = window ? window->focus_id() : std::nullopt;
  if (focused != std::optional<glaze::FocusId>(chosen->read(app).focus_handle().id()))
    return std::unexpected(refuse(kInputFocusChanged).error());
  if (input_locked_ && key.starts_with("terminal.input.composer.")) return std::unexpected(refuse(kInputLocked).error());
  const auto& panel = focused_terminal_panel().read(app);
  // While a program owns the input, clicking, focusing and replacing the selected text remain
  // allowed; every other action is refused.
  const bool typed_only = action == semantic::ActionKind::Click || action == semantic::ActionKind::Focus ||
                          action == semantic::ActionKind::ReplaceSelectedText;
  if (panel.program_owns_input() && !typed_only)
    return std::unexpected(refuse(kForegroundOwnsInput).error());
  return *chosen;
}

// Gives the three fields their semantic ids, at the start of each render. A field is bound again
// only when its id differs from the one recorded, so an unchanged frame costs three comparisons.
// Focusing another pane changes all three ids, and the composer entry then refers to that pane's
// own field.
void TerminalWorkspace::bind_text_fields(Cx& cx) {
  if (!semantic_scene_) return;
  const std::array<std::pair<std::string_view, glaze::Entity<input::TextInput>>, 3> fields = {
      {{"composer", focused_terminal()}, {"history", *command_filter_}, {"name", *rename_field_}}};
  for (const auto& [key, field] : fields) {
    std::string identity = input_semantic_id(key, cx.app());
    auto recorded = field_identities_.find(std::string(key));
    if (recorded != field_identities_.end() && recorded->second == identity) continue;
    // An id is not changed in the middle of an input method composition. Nothing is recorded for
    // the field, so a later frame tries again once the composition has ended.
    if (field.read(cx.app()).is_composing()) continue;
    std::optional<semantic::SceneError> refused;
    field.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      refused = f.set_semantic_id(semantic_scene_, identity, fcx);
      if (!refused && key == "composer") f.set_semantic_label(std::string(kCommandDraftLabel), fcx);
    });
    if (refused) {
      // Each frame binds again: the line is printed when the refusal is new, not on every frame.
      if (!binding_failure_ || binding_failure_->text() != refused->text())
        fmt::print(stderr, "{}{}\n", kBindingFailed, refused->text());
      // Copied before the original is moved into the scene, because the next frame compares
      // against this copy. The return leaves the remaining fields for a later frame and keeps the
      // failure, so the same refusal is not printed again.
      binding_failure_ = *refused;
      semantic_scene_->record(std::move(*refused));
      return;
    }
    // Recorded only after the scene accepted the id, so a refused one is tried again on the next
    // frame.
    field_identities_[std::string(key)] = std::move(identity);
  }
  binding_failure_.reset();
}

glaze::Div TerminalWorkspace::anchored_menu(glaze::Div menu) const {
  // Under the button, its left edges aligned, kept inside the workspace; the button may be drawn
  // in the window's bar above the workspace, so the menu then starts at the workspace's top.
  float left = 4, top = 28;
  if (frame_->actions_button && frame_->root) {
    const auto& button = *frame_->actions_button;
    const auto& root = *frame_->root;
    // With a workspace 600 wide and a menu of 220, the left edge may be at most 380, so a button
    // at 500 opens its menu at 380. In a workspace narrower than the menu the upper bound becomes
    // 0; without the inner max it would be negative, and std::clamp needs its lower bound not to
    // exceed the upper.
    left = std::clamp(button.origin.x - root.origin.x, 0.0f, std::max(0.0f, root.size.width - kMenuWidth));
    // Positions are relative to the workspace: a button from y 0 to 24 over a workspace starting
    // at 30 gives -6, raised to 0.
    top = std::max(0.0f, button.origin.y + button.size.height - root.origin.y);
  }
  return std::move(menu).absolute().top(glaze::Length::px(top)).left(glaze::Length::px(left)).w(glaze::Length::px(kMenuWidth));
}

glaze::AnyElement TerminalWorkspace::render(glaze::Window& window, Cx& cx) {
  bind_text_fields(cx);
  // Dividers and splits are recorded anew by this drawing, so one that is gone cannot be dragged.
  // The button's and the workspace's bounds are kept: the menus are built below, before this
  // drawing is laid out, and are placed by the bounds recorded earlier.
  frame_->dividers.clear();
  frame_->splits.clear();
  auto weak = cx.weak_entity();
  auto root = glaze::div()
                  .id(glaze::ElementId::name("terminal.workspace"))
                  .key_context("TerminalWorkspace")
                  .relative()
                  .size_full()
                  .flex_col()
                  .text_color(theme::text(dark_))
                  .on_mouse_move([weak](const glaze::MouseMoveEvent& e, glaze::Window&, glaze::App& app) {
                    if (auto strong = weak.upgrade())
                      strong->update(app, [&](TerminalWorkspace& ws, Cx& wcx) {
                        ws.drag_divider_to(e.position, e.pressed_button == glaze::MouseButton::Left, wcx);
                      });
                  });
  // The workspace's bounds, recorded; and a left press or release outside them ends a divider drag.
  (void)std::move(root).child(glaze::into_any_element(BoundsProbe{
      filling_style(), [frame = frame_](glaze::Bounds<float> b) { frame->root = b; }, {},
      [weak](glaze::Bounds<float> bounds, glaze::Window& window) {
        window.on_mouse_event([weak, bounds](const glaze::InputEvent& event, glaze::DispatchPhase phase, glaze::Window&,
                                             glaze::App& app) {
          // Listening in the capture phase, the check runs before the handlers of the elements
          // under the pointer, which could otherwise stop the event first.
          if (phase != glaze::DispatchPhase::Capture) return;
          std::optional<glaze::Point<float>> at;
          if (const auto* down = std::get_if<glaze::MouseDownEvent>(&event); down && down->button == glaze::MouseButton::Left)
            at = down->position;
          if (const auto* up = std::get_if<glaze::MouseUpEvent>(&event); up && up->button == glaze::MouseButton::Left)
            at = up->position;
          // Events inside are left to the divider and to drag_divider_to; ending the drag here on
          // an inside press would compete with the one that starts it.
          if (!at || glaze::contains(bounds, *at)) return;
          if (auto strong = weak.upgrade())
            strong->update(app, [&](TerminalWorkspace& ws, Cx& wcx) { ws.end_divider_drag(wcx); });
        });
      }}));
  if (show_tab_strip_) (void)std::move(root).child(tab_strip(window, cx));

  const auto& tab = selected_tab();
  const auto& focused = focused_pane();
  const auto& panel = focused.panel.read(cx.app());
  // Built first, drawn last: the list lies over the panes, which must neither show through it
  // nor take its clicks.
  std::optional<glaze::Div> sessions;
  if (sessions_menu_) {
    auto menu = anchored_menu(panel_box(dark_, palette_).id(glaze::ElementId::name("terminal.retained-sessions")));
    for (const auto& session : panel.retained_sessions())
      (void)std::move(menu).child(labelled_control("terminal.retained." + session.id, session.title, window, cx));
    sessions = std::move(menu);
  }
  // The panes take the height that the strip, menus and command line leave over. The zero minimum
  // height lets the area shrink below its content instead of pushing the command line out.
  auto area = glaze::div().id(glaze::ElementId::name("terminal.panes")).relative().flex_grow(1).min_h(glaze::Length::px(0)).w(glaze::Length::full());
  // A zoomed pane is drawn as a layout of its own, a single leaf. No split or divider is recorded
  // then, so no divider drag can begin, while the tab's real layout stays untouched for when the
  // zoom ends.
  if (tab.zoomed)
    (void)std::move(area).child(render_layout(PaneLayout::leaf(*tab.zoomed), {}, window, cx));
  else
    (void)std::move(area).child(render_layout(tab.layout, {}, window, cx));
  (void)std::move(root).child(std::move(area));

  if (history_menu_) {
    auto menu = panel_box(dark_, palette_).id(glaze::ElementId::name("terminal.command-history"));
    (void)std::move(menu).child(glaze::into_any_element(*command_filter_));
    if (command_matches_.empty())
      (void)std::move(menu).child(glaze::SharedString(std::string(kNoMatches)));
    for (auto index : command_matches_) {
      // The matches are positions in the focused pane's submitted commands and may be older than
      // that list; a position past its end is skipped rather than read.
      if (index >= focused.submitted.entries().size()) continue;
      (void)std::move(menu).child(labelled_control(fmt::format("terminal.command.{}", index), focused.submitted.entries()[index],
                                                   window, cx));
    }
    (void)std::move(root).child(std::move(menu));
  }
  if (rename_) {
    (void)std::move(root).child(glaze::div()
                                    .flex_row()
                                    .items_center()
                                    .gap(glaze::DefiniteLength::px(4))
                                    .child(glaze::div().flex_grow(1).child(glaze::into_any_element(*rename_field_)))
                                    .child(labelled_control("terminal.rename-save", "Save", window, cx))
                                    .child(labelled_control("terminal.rename-cancel", "Cancel", window, cx)));
  }
  if (move_tab_menu_) {
    auto menu = panel_box(dark_, palette_).id(glaze::ElementId::name("terminal.move-tab"));
    for (const auto& group : groups_)
      (void)std::move(menu).child(labelled_control("terminal.move-group." + group.id, group.title, window, cx));
    (void)std::move(root).child(std::move(menu));
  }
  // The field spans the column by itself: the column stretches its children across. Around it,
  // the keys a terminal keeps for itself: Shift+PageUp and Shift+PageDown page the pane's history
  // (before the field, which would hand them to a program in live input), and Tab, Shift+Tab and
  // Ctrl+I complete the draft where the field leaves them, instead of walking the focus away.
  auto command_keys = [panel = focused.panel.downgrade(), field = focused.command_input](
                          const glaze::KeyDownEvent& e, glaze::DispatchPhase phase, glaze::Window&, glaze::App& app) {
    const int page = history_page(e.keystroke);
    // Each key is acted on in just one of the two phases, so a key that passes this element in
    // both is handled once.
    const auto wanted = page != 0 ? glaze::DispatchPhase::Capture : glaze::DispatchPhase::Bubble;
    if (phase != wanted || (page == 0 && !completes_draft(e.keystroke))) return;
    // The handler holds the panel weakly; if it is gone, the key is not stopped and goes on to
    // other handlers.
    auto strong = panel.upgrade();
    if (!strong) return;
    strong->update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& pcx) {
      if (page != 0)
        p.scroll_history_page(page, pcx);
      else
        p.complete_draft(field, pcx);
    });
    app.stop_propagation();
  };
  (void)std::move(root).child(glaze::div()
                                  .id(glaze::ElementId::name("terminal.command-line"))
                                  .flex_col()
                                  .on_key_down(std::move(command_keys))
                                  .child(glaze::into_any_element(focused.command_input)));
  if (sessions) (void)std::move(root).child(std::move(*sessions));
  if (actions_menu_) {
    auto menu = anchored_menu(panel_box(dark_, palette_).id(glaze::ElementId::name("terminal.workspace.actions.menu")));
    for (const auto& [id, label] : action_entries(cx.app()))
      (void)std::move(menu).child(labelled_control(id, label, window, cx));
    (void)std::move(root).child(std::move(menu));
    // Up and Down walk the open menu, from its button as from its entries.
    (void)std::move(root).on_key_down([weak](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase, glaze::Window& w,
                                             glaze::App& app) {
      const auto& m = e.keystroke.modifiers;
      // With a modifier held, the arrows are left to others, such as a shortcut or a text
      // selection.
      if (phase != glaze::DispatchPhase::Bubble || m.control || m.alt || m.shift || m.platform || m.function) return;
      const int step = e.keystroke.key == "down" ? 1 : e.keystroke.key == "up" ? -1 : 0;
      auto strong = weak.upgrade();
      if (step == 0 || !strong) return;
      const auto focused = w.focused(app);
      const auto target = strong->read(app).actions_menu_step(step, focused ? std::optional(focused->id()) : std::nullopt, app);
      // When the focus is neither on the button nor on an entry, there is no target and the key
      // continues, so the arrows still work in the command line while the menu is open.
      if (!target) return;
      w.focus(*target);
      app.stop_propagation();
    });
  }
  return glaze::into_any_element(std::move(root));
}

// The focus target one step from the focused one, wrapping at both ends. From the button, Down
// goes to the first entry and Up to the last. The result is empty when the menu is closed, nothing
// is focused, or the focus lies elsewhere.
std::optional<glaze::FocusId> TerminalWorkspace::actions_menu_step(int step, std::optional<glaze::FocusId> focused,
                                                                  const glaze::App& app) const {
  if (!actions_menu_ || step == 0 || !focused) return std::nullopt;
  std::vector<glaze::FocusId> entries;
  std::optional<std::size_t> at;
  for (const auto& [id, label] : action_entries(app)) {
    auto it = control_registry_.find(id);
    // An entry gets its focus handle when control first draws it; one without a handle cannot take
    // the focus and is left out of the walk.
    if (it == control_registry_.end()) continue;
    if (it->second.id() == *focused) at = entries.size();
    entries.push_back(it->second.id());
  }
  const auto button = control_registry_.find("terminal.workspace.actions");
  const bool from_button = button != control_registry_.end() && button->second.id() == *focused;
  if (entries.empty() || (!at && !from_button)) return std::nullopt;
  const std::size_t n = entries.size();
  if (!at) return entries[step > 0 ? 0 : n - 1];
  // Going back adds n - 1 instead of subtracting 1, which would wrap below zero in an unsigned
  // index. With 14 entries, Up from 0 gives 13 % 14 = 13 and Down from 13 gives 14 % 14 = 0.
  return entries[(*at + (step > 0 ? 1 : n - 1)) % n];
}

// Builds the workspace from the retained state if there is one, or new otherwise. A snapshot that
// fails validation also ends in a new workspace, with the reason passed back through the notice.
glaze::Entity<TerminalWorkspace> new_terminal_workspace_view(glaze::App& app, glaze::Window& window,
                                                             TerminalWorkspaceViewOptions options) {
  auto entity = app.new_entity<TerminalWorkspace>([&](TerminalWorkspace::Cx& cx) {
    TerminalWorkspace::Options made{options.default_directory, options.dark, std::move(options.spawn)};
    std::optional<std::string> notice;
    auto ws = options.retained ? TerminalWorkspace::restore(std::move(made), *options.retained, &window, cx, notice)
                               : TerminalWorkspace::create(std::move(made), &window, cx);
    // Written in both cases, so a caller that reuses its notice sees it emptied when there was
    // nothing to report.
    if (options.restore_notice) *options.restore_notice = std::move(notice);
    ws.set_show_tab_strip(options.show_tab_strip);
    return ws;
  });
  // Done in a second step because presentation and focus are applied to the finished entity, after
  // the constructor callback has returned the workspace.
  entity.update(app, [&](TerminalWorkspace& ws, TerminalWorkspace::Cx& cx) {
    ws.set_presentation(true, false, cx);
    ws.focus_pane(ws.focused_pane_id(), &window, cx);
  });
  return entity;
}

}  // namespace halvo::terminal::workspace
