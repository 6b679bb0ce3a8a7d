/*
 * Draws the favourites editor and feeds mouse, keyboard and drag input into its model. On render a
 * ViewBuilder clears the model's controls, registers those that are enabled now and builds the
 * rows from shown_layout, so drawing also decides which tokens work. Clicks and activation keys
 * come back through activate_control with such a token, while arrow keys, Escape and drops call
 * the model's perform directly or change the selection. After a model call, flush emits the queued
 * events and asks for a redraw; without it a save request would stay in the queue. Focus handles
 * are kept by control id, so focus outlives a redraw.
 */
#include "ui/favorites/favorites_view.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/theme/theme.h"

namespace halvo::favorites {

namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;
using Cx = glaze::Context<FavoritesView>;

// Both tables are indexed by view number, the index that view_of_bar finds in canonical_order(),
// so the three orders must agree. The names are shown to the user; the keys become part of control
// ids and focus ids.
constexpr std::array<std::string_view, kRotatingBarCount> kNames = {"Files", "Terminal", "Web", "Chat", "Music", "Notes"};
constexpr std::array<std::string_view, kRotatingBarCount> kKeys = {"files", "terminal", "web", "chat", "music", "notes"};

glaze::ElementId element_id(std::string_view id) { return glaze::ElementId::name(glaze::SharedString(std::string(id))); }

// Accepts two spellings each for Enter and Space.
bool activation_key(std::string_view key) { return key == "enter" || key == "return" || key == "space" || key == " "; }

// The rotating bars of a layout's order, as view numbers, in order.
std::vector<std::uint8_t> shown_bars(const BarLayout& layout) {
  // Ids without a view are skipped and a repeated id counts once, so a row's position can differ
  // from its index in layout.order. An order holding the ids of Files, Files and Web gives two
  // rows, with Web at position 1.
  std::vector<std::uint8_t> bars;
  for (std::uint32_t id : layout.order)
    if (auto view = view_of_bar(id); view && std::ranges::find(bars, *view) == bars.end()) bars.push_back(*view);
  return bars;
}

bool is_hidden(const BarLayout& layout, std::uint8_t view) {
  // A view without a bar id counts as not hidden.
  const auto id = bar_for_view(view);
  return id && std::ranges::find(layout.hidden, *id) != layout.hidden.end();
}

// The box a dragged row shows under the pointer.
struct DraggedBar {
  static constexpr std::string_view kTypeName = "halvo::favorites::DraggedBar";
  // The preview is an entity of its own and cannot read the panel's model, so the payload carries
  // the theme along with the bar.
  BarDragPayload payload;
  glaze::AnyElement render(glaze::Window&, glaze::Context<DraggedBar>&) {
    auto box = glaze::div()
                   .p(DefiniteLength::px(8))
                   .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                   .bg(theme::surface(payload.dark, payload.palette))
                   .text_color(theme::text(payload.dark))
                   .text_size(AbsoluteLength::px(12))
                   .child(glaze::text(glaze::SharedString(std::string(bar_name(payload.bar)))));
    return glaze::into_any_element(std::move(box));
  }
};

// Draws the view: each control is registered, given its focus handle and published.
class ViewBuilder {
 public:
  // Made anew for a single render; it keeps references to the view and context and must not
  // outlive that call.
  ViewBuilder(FavoritesView& view, Cx& cx) : v_(view), cx_(cx) {}

  glaze::Hsla text() const { return theme::text(v_.model.dark); }
  glaze::Hsla secondary() const { return theme::secondary_text(v_.model.dark, v_.model.palette); }

  glaze::AnyElement publish(const std::string& id, semantic::PaintedSemantics node, glaze::AnyElement element) {
    // Without a semantic scene the element is returned as it is, so drawing does not depend on
    // one.
    if (!v_.semantic_scene) return element;
    node.author_key = id;
    return glaze::into_any_element(semantic::SemanticElement(id, v_.semantic_scene, std::move(element)).snapshot(std::move(node)));
  }

  // A text element under `id`, exposed as a text node with the text as its name.
  glaze::AnyElement text_line(std::string_view id, std::string words, std::optional<glaze::Hsla> colour = std::nullopt) {
    auto element = glaze::div()
                       .id(element_id(id))
                       .text_size(AbsoluteLength::px(12))
                       .text_color(colour.value_or(text()))
                       .child(glaze::text(glaze::SharedString(words)));
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Label;
    // Moved last, since the element above still needs its own copy of the words.
    node.label = std::move(words);
    return publish(std::string(id), std::move(node), glaze::into_any_element(std::move(element)));
  }

  // A control: registered (while enabled) under the current view sequence, focusable, and
  // activated by a click or by Enter or Space while focused. A row passes `row_children`.
  glaze::AnyElement control(const std::string& id, const std::string& label, std::optional<FavoritesControl> action,
                            std::optional<bool> toggled = std::nullopt, std::optional<bool> selected = std::nullopt,
                            std::optional<glaze::Div> row = std::nullopt) {
    const bool enabled = action.has_value();
    // A disabled control gets a token of the same form, such as "7:bars.order.reset", but no entry
    // in controls. A press that arrives with it through the shell router is refused by
    // handle_control.
    std::string token = enabled ? v_.model.register_control(id, std::move(*action))
                                : std::to_string(v_.model.view_sequence) + ":" + id;
    // The handle is looked up by the control id, without the sequence, so focus stays put when the
    // view sequence changes.
    const glaze::FocusHandle handle = v_.control_focus(id, cx_);
    // A row brings its own content and its label goes to the semantic node alone; for a plain
    // button the label is also the text drawn.
    glaze::Div base = row ? std::move(*row)
                             : glaze::div()
                                   .flex_row()
                                   .items_center()
                                   .h(Length::px(24))
                                   .p(DefiniteLength::px(4))
                                   .rounded(AbsoluteLength::px(theme::shape_pick(5, 2)))
                                   .bg(theme::surface(v_.model.dark, v_.model.palette))
                                   .text_size(AbsoluteLength::px(12))
                                   .child(glaze::text(glaze::SharedString(label)));
    auto element = std::move(base).id(element_id(id)).track_focus(handle).opacity(enabled ? 1.0f : 0.4f);
    (void)std::move(element).focus([accent = theme::accent(v_.model.dark, v_.model.palette)](glaze::StyleRefinement& s) {
      s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left = AbsoluteLength::px(1);
      s.border_color = accent;
    });
    // The handlers hold a weak reference and a copy of the token. They do not keep the view alive,
    // and a press after the view sequence has moved on is refused rather than applied to a newer
    // layout.
    auto weak = cx_.weak_entity();
    (void)std::move(element).on_click([weak, token, enabled, focus = handle](const glaze::ClickEvent&, glaze::Window& window,
                                                                             glaze::App& app) {
      // Even a disabled control takes focus and ends the click here. The buttons sit inside a row
      // that is a control too, so without stop_propagation hiding a bar could also select its row.
      window.focus(focus.id());
      if (enabled) (void)weak.update(app, [&](FavoritesView& v, Cx& cx) { (void)v.activate_control(token, cx); });
      app.stop_propagation();
    });
    (void)std::move(element).on_key_down([weak, token, enabled](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                                glaze::Window&, glaze::App& app) {
      // Other keys pass on to the root's handler, which deals with Tab, Escape and the arrows.
      if (phase != glaze::DispatchPhase::Bubble || !enabled || !activation_key(event.keystroke.key)) return;
      // If the view is gone, the key is left for other handlers.
      if (!weak.update(app, [&](FavoritesView& v, Cx& cx) { (void)v.activate_control(token, cx); })) return;
      app.stop_propagation();
    });
    if (enabled) (void)std::move(element).cursor(glaze::CursorStyle::PointingHand);
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Button;
    node.label = label;
    node.disabled = !enabled;
    node.selected = selected;
    // Left unset for controls that have no on/off state, which is different from being off.
    if (toggled) node.toggled = *toggled ? 1 : 0;
    node.focus_handle = handle.id();
    // A press of assistive technology carries the token to the shell router, as the shell's own do.
    node.actions.push_back({semantic::ActionKind::Click, "favorites:" + token});
    node.actions.push_back({semantic::ActionKind::Focus, {}});
    return publish("favorites:" + token, std::move(node), glaze::into_any_element(std::move(element)));
  }

  // Relies on rows_, which build fills before the first call. The position is zero-based within
  // the drawn rows, and the Move edits below use the same numbering.
  glaze::AnyElement bar_row(const BarLayout& layout, std::size_t position, std::size_t count, bool editing) {
    const auto& bars = rows_;
    const std::uint8_t bar = bars[position];
    const bool hidden = is_hidden(layout, bar);
    const std::string name(bar_name(bar));
    const std::string key(bar_key(bar));
    const std::size_t visible = visible_bar_count(layout);
    const auto& m = v_.model;

    std::optional<FavoritesControl> visibility;
    // The last visible bar cannot be hidden: with one of six visible, its button is disabled while
    // the other five can still be shown. The current hidden flag doubles as the new visibility, so
    // a hidden bar gets SetVisibility with true.
    if (editing && (hidden || visible >= 2)) visibility = EditControl{SetVisibility{bar, hidden}};
    std::optional<FavoritesControl> earlier;
    // For the third of six rows, position is 2, so this asks for 1 and the later button for 3. The
    // first row gets no earlier action and the last no later one, which disables those buttons.
    if (editing && position > 0) earlier = EditControl{Move{bar, position - 1}};
    std::optional<FavoritesControl> later;
    if (editing && position + 1 < count) later = EditControl{Move{bar, position + 1}};

    auto row = glaze::div()
                   .id(element_id("bars.order.row." + key))
                   .flex_row()
                   .items_center()
                   .gap(DefiniteLength::px(8))
                   .w(Length::full())
                   .p(DefiniteLength::px(4))
                   .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                   .bg(m.selected == bar ? theme::with_alpha(theme::accent(m.dark, m.palette), 0.25f)
                                         : theme::surface(m.dark, m.palette))
                   .text_size(AbsoluteLength::px(12))
                   .child(glaze::div().text_color(secondary()).child(glaze::text(glaze::SharedString(std::to_string(position + 1)))))
                   .child(glaze::div().flex_grow().child(glaze::text(glaze::SharedString(name))))
                   .child(control("bars.order.visibility." + key, std::string(hidden ? "Show " : "Hide ") + name, visibility,
                                  !hidden))
                   .child(control("bars.order.earlier." + key, "Move " + name + " earlier", earlier))
                   .child(control("bars.order.later." + key, "Move " + name + " later", later));
    if (editing) {
      auto weak = cx_.weak_entity();
      // The payload records the view sequence at drawing time. If preferences change or a save
      // starts during the drag, drop sees a different number and ignores it.
      const BarDragPayload payload{m.view_sequence, bar, m.dark, m.palette};
      (void)std::move(row)
                .on_drag<BarDragPayload>(payload,
                                         [](const BarDragPayload& p, glaze::Point<float>, glaze::Window&, glaze::App& app) {
                                           auto preview = app.new_entity<DraggedBar>(
                                               [&](glaze::Context<DraggedBar>&) { return DraggedBar{p}; });
                                           return glaze::AnyView::from_entity(preview);
                                         })
                .drag_over<BarDragPayload>([tint = theme::with_alpha(theme::accent(m.dark, m.palette), 0.4f)](
                                               glaze::StyleRefinement& s, const BarDragPayload&, glaze::Window&,
                                               glaze::App&) { s.background = glaze::Fill{glaze::solid_background(tint)}; })
                .on_drop<BarDragPayload>([weak, bar](const BarDragPayload& dropped, glaze::Window&, glaze::App& app) {
                  (void)weak.update(app, [&](FavoritesView& v, Cx& cx) { v.drop(dropped, bar, cx); });
                });
    }
    // The row's spoken label, for example "Terminal, position 2 of 6, visible"; the position is
    // one-based here.
    const std::string label = fmt::format("{}, position {} of {}, {}", name, position + 1, count, hidden ? "hidden" : "visible");
    // Selecting stays possible while editing is off, so the row gets its action without checking
    // the editing flag.
    return control("bars.order.row." + key, label, SelectControl{bar}, std::nullopt, m.selected == bar, std::move(row));
  }

  // The order of steps matters: the old controls go first, then layout and rows_ are fixed, and
  // after that the control calls register what is drawn.
  glaze::AnyElement build() {
    auto& m = v_.model;
    // Redrawing does not raise the view sequence, so a control that is still enabled gets the same
    // token back, while one that has become disabled or is no longer drawn loses its entry.
    m.controls.clear();
    const BarLayout layout = v_.shown_layout();
    const bool editing = v_.editing_enabled();
    rows_ = shown_bars(layout);

    auto weak = cx_.weak_entity();
    auto root = glaze::div()
                    .id(element_id("favorites.panel"))
                    .track_focus(v_.focus)
                    .size_full()
                    .flex_col()
                    .gap(DefiniteLength::px(8))
                    .p(DefiniteLength::px(12))
                    .bg(theme::palette_colour(m.palette))
                    .text_color(text())
                    .on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window,
                                        glaze::App& app) {
                      // Handled in the bubble phase, after the focused control has had the key.
                      // Enter on a button is stopped there and does not get here.
                      if (phase != glaze::DispatchPhase::Bubble) return;
                      auto handled = weak.update(
                          app, [&](FavoritesView& v, Cx& cx) { return v.handle_key(event.keystroke, window, cx); });
                      if (handled && *handled) app.stop_propagation();
                    });
    (void)std::move(root).child(glaze::div()
                                    .flex_row()
                                    .items_center()
                                    .gap(DefiniteLength::px(10))
                                    .child(control("favorites.back", "Back", BackControl{}))
                                    .child(text_line("favorites.title", "Favorites · Bar order")));
    (void)std::move(root).child(
        text_line("bars.order.status", m.status,
                  m.needs_attention ? theme::emphasis_color(m.dark, m.palette) : secondary()));

    auto rows = glaze::div().id(element_id("bars.order.rows")).flex_col().gap(DefiniteLength::px(4)).w(Length::full());
    // The count passed on is the number of drawn rows, so the last of them is the one without a
    // later button.
    for (std::size_t i = 0; i < rows_.size(); ++i) (void)std::move(rows).child(bar_row(layout, i, rows_.size(), editing));
    semantic::PaintedSemantics group;
    group.role = semantic::Role::Group;
    group.label = "Bar order";
    (void)std::move(root).child(publish("bars.order", std::move(group), glaze::into_any_element(std::move(rows))));

    // Counted over the drawn rows, so both numbers in the text refer to the same list. With two of
    // six rows hidden it begins "4 of 6 bars visible".
    std::size_t visible = 0;
    for (std::uint8_t bar : rows_)
      if (!is_hidden(layout, bar)) ++visible;
    (void)std::move(root).child(text_line(
        "bars.order.count", fmt::format("{} of {} bars visible{}", visible, rows_.size(), m.retained ? " · unsaved preview" : " · saved"),
        secondary()));

    // start_save sets retained together with in_flight, so this test comes first; otherwise Apply
    // and Discard would be offered during a save.
    if (!m.in_flight) {
      if (m.retained) {
        std::vector<std::string> names;
        // The rows above show the proposed layout, so the saved order is spelled out here for
        // comparison.
        for (std::uint8_t bar : shown_bars(v_.model.saved ? layout_from_preferences(*m.saved) : default_layout()))
          names.emplace_back(bar_name(bar));
        std::string order;
        // The arrow goes before each name but the first: "Files → Terminal → Web".
        for (std::size_t i = 0; i < names.size(); ++i) order += (i ? " → " : "") + names[i];
        (void)std::move(root).child(text_line(
            "bars.order.retained", "Retained edit: " + describe_edit(m.retained->edit) + "\nCurrent saved order: " + order));
        // Runs the same check that start_save would, so an edit that no longer fits the saved
        // layout shows its reason and a disabled Apply button before anyone presses it. Discard
        // stays enabled as the way out.
        std::optional<std::string> blocked;
        if (m.saved) {
          auto applied = apply_bar_edit(layout_from_preferences(*m.saved), m.retained->edit);
          if (!applied) blocked = applied.error().message;
        }
        if (blocked)
          (void)std::move(root).child(
              text_line("bars.order.retained-blocked", *blocked, theme::emphasis_color(m.dark, m.palette)));
        std::optional<FavoritesControl> apply;
        if (m.saved && !blocked) apply = ApplyRetainedControl{};
        (void)std::move(root).child(glaze::div()
                                        .flex_row()
                                        .gap(DefiniteLength::px(8))
                                        .child(control("bars.order.apply-retained", "Apply reviewed retained edit", apply))
                                        .child(control("bars.order.discard", "Discard unsaved edit", DiscardControl{})));
      } else {
        std::optional<FavoritesControl> reset;
        // Nothing to reset when the default layout is already shown, so the button is drawn
        // disabled.
        if (editing && !(layout == default_layout())) reset = EditControl{Reset{}};
        (void)std::move(root).child(glaze::div().flex_row().child(control("bars.order.reset", "Reset bar layout", reset)));
      }
    }
    (void)std::move(root).child(text_line("bars.order.help", std::string(kHelpText), secondary()));
    return glaze::into_any_element(std::move(root));
  }

 private:
  FavoritesView& v_;
  Cx& cx_;
  // The view numbers of the rows in drawing order, set by build and read by bar_row.
  std::vector<std::uint8_t> rows_;
};

}  // namespace

// An unknown view number gives an empty string rather than reading past the table.
std::string_view bar_name(std::uint8_t view) { return view < kNames.size() ? kNames[view] : std::string_view(); }
std::string_view bar_key(std::uint8_t view) { return view < kKeys.size() ? kKeys[view] : std::string_view(); }

// Turns a stored bar id into a view number, its index in canonical_order(). An id outside that
// list gives nullopt, and shown_bars then draws no row for it.
std::optional<std::uint8_t> view_of_bar(std::uint32_t bar_id) {
  const auto& order = canonical_order();
  for (std::size_t view = 0; view < order.size(); ++view)
    if (order[view] == bar_id) return static_cast<std::uint8_t>(view);
  return std::nullopt;
}

std::string describe_edit(const BarEdit& edit) {
  // Destinations are zero-based in the edit and one-based in the text: Move{1, 0} reads "Move
  // Terminal to position 1".
  if (const auto* move = std::get_if<Move>(&edit))
    return fmt::format("Move {} to position {}", bar_name(move->view), move->destination + 1);
  if (const auto* visibility = std::get_if<SetVisibility>(&edit))
    return std::string(visibility->visible ? "Show " : "Hide ") + std::string(bar_name(visibility->view));
  // Reached by an edit that is neither a move nor a visibility change, which is how Reset gets its
  // text.
  return std::string(kResetDescription);
}

FavoritesView FavoritesView::create(semantic::SemanticSceneHandle scene, Cx& cx) {
  FavoritesView view(cx.focus_handle());
  view.semantic_scene = std::move(scene);
  return view;
}

glaze::Entity<FavoritesView> new_favorites_view(glaze::App& app, semantic::SemanticSceneHandle scene) {
  // The callback captures scene by reference and moves out of it, so it has to run once and before
  // this function returns.
  return app.new_entity<FavoritesView>([&](Cx& cx) { return FavoritesView::create(std::move(scene), cx); });
}

BarLayout FavoritesView::shown_layout() const {
  // A retained edit takes precedence, both during its save and after a failure, so the user sees
  // the proposed layout. Before any preferences arrive the default layout is drawn, with editing
  // off.
  if (model.retained) return model.retained->proposed;
  if (model.saved) return layout_from_preferences(*model.saved);
  return default_layout();
}

// All three conditions matter: an edit needs a saved base, one save runs at a time, and a retained
// edit must be applied or discarded first.
bool FavoritesView::editing_enabled() const { return model.saved && !model.in_flight && !model.retained; }

glaze::FocusHandle FavoritesView::control_focus(std::string_view id, Cx& cx) {
  // The handle is created on first use and then reused. A fresh one per render would lose keyboard
  // focus at each redraw, and handle_key finds the focused row by comparing these handles.
  auto found = focus_handles.find(id);
  if (found == focus_handles.end()) {
    glaze::FocusHandle handle = cx.focus_handle();
    handle.set_tab_stop(true);
    found = focus_handles.emplace(std::string(id), std::move(handle)).first;
  }
  return found->second;
}

void FavoritesView::flush(Cx& cx) {
  // take_events empties the queue, so an event is emitted once even if flush runs again.
  for (auto& event : model.take_events()) cx.emit(FavoritesEvent(std::move(event)));
  if (model.take_notify()) cx.notify();
}

std::optional<std::string> FavoritesView::activate_control(std::string_view token, Cx& cx) {
  auto refusal = model.handle_control(token);
  // Needed after a refusal too, since that changes the status line and sets the notify flag.
  flush(cx);
  return refusal;
}

// Returns true when the key is used up, and the root's handler then stops it from travelling
// further. Tab moves focus, Escape goes back, Up and Down move the selection, and with Alt they
// move the bar.
bool FavoritesView::handle_key(const glaze::Keystroke& keystroke, glaze::Window& window, Cx& cx) {
  if (!model.visible) return false;
  const auto& key = keystroke.key;
  const auto& mods = keystroke.modifiers;
  if (key == "tab") {
    if (mods.shift) window.focus_prev();
    else window.focus_next();
    return true;
  }
  if (key == "escape") {
    (void)model.perform(BackControl{});
    flush(cx);
    return true;
  }
  if (key != "up" && key != "down") return false;
  // Arrows with Shift, Control or the platform key are left to other handlers; Alt is dealt with
  // below.
  if (mods.shift || mods.control || mods.platform) return false;
  const BarLayout layout = shown_layout();
  const std::vector<std::uint8_t> bars = shown_bars(layout);
  // Also keeps bars.size() - 1 below from wrapping around on an empty list.
  if (bars.empty()) return true;
  // The bar whose row holds focus, else the selected one.
  std::uint8_t current = model.selected;
  if (const auto focused = window.focused(cx.app()))
    for (std::uint8_t bar : bars) {
      // The id must be built exactly as bar_row builds it, or the focused row is not recognised
      // and the selected bar is used instead.
      auto found = focus_handles.find("bars.order.row." + std::string(bar_key(bar)));
      if (found != focus_handles.end() && found->second.id() == focused->id()) current = bar;
    }
  const auto at = std::ranges::find(bars, current);
  // A bar that has no row counts as being at the top.
  const std::size_t position = at == bars.end() ? 0 : static_cast<std::size_t>(at - bars.begin());
  // Clamped at both ends: with six rows, Up from 0 stays at 0 and Down from 5 stays at 5.
  const std::size_t target = key == "up" ? (position == 0 ? 0 : position - 1) : std::min(position + 1, bars.size() - 1);
  if (mods.alt) {
    // At either end the target equals the position and no edit is made. The key still counts as
    // handled, also while editing is off.
    if (editing_enabled() && target != position) {
      (void)model.perform(EditControl{Move{current, target}});
      flush(cx);
    }
    return true;
  }
  // Sets the selection directly instead of through perform, so the model's notify flag stays unset
  // and cx.notify is called here.
  model.selected = bars[target];
  window.focus(control_focus("bars.order.row." + std::string(bar_key(bars[target])), cx).id());
  cx.notify();
  return true;
}

void FavoritesView::drop(const BarDragPayload& payload, std::uint8_t target_bar, Cx& cx) {
  // A drag begun in an earlier view, or one that ends while editing is off or the panel is hidden,
  // is dropped without a status message.
  if (payload.view_sequence != model.view_sequence || !editing_enabled() || !model.visible) return;
  const BarLayout saved = model.saved ? layout_from_preferences(*model.saved) : default_layout();
  // The destination is the target bar's row index in the saved order, which is what is drawn when
  // nothing is retained. With Files, Terminal and Web on top, dropping Files on Web asks for
  // Move{0, 2}.
  const auto bars = shown_bars(saved);
  const auto at = std::ranges::find(bars, target_bar);
  if (at == bars.end()) return;
  (void)model.perform(EditControl{Move{payload.bar, static_cast<std::uint64_t>(at - bars.begin())}});
  flush(cx);
}

void FavoritesView::show(const std::optional<records::Preferences>& saved, bool dark, std::uint8_t palette, Cx& cx) {
  // Without a record the model keeps the preferences it had. The three changes share one flush, so
  // the view is notified at most once.
  if (saved) model.set_saved_preferences(*saved);
  model.set_theme(dark, palette);
  model.set_visible(true);
  flush(cx);
}

// Like the setters below, passes the change to the model and flushes; a record equal to the
// current one causes no redraw.
void FavoritesView::set_saved_preferences(const records::Preferences& preferences, Cx& cx) {
  model.set_saved_preferences(preferences);
  flush(cx);
}

void FavoritesView::acknowledge(const BarAcknowledgement& acknowledgement, Cx& cx) {
  // Also takes effect while the panel is hidden: the state is updated then and drawn when the
  // panel is shown again.
  model.acknowledge_save(acknowledgement);
  flush(cx);
}

void FavoritesView::set_visible(bool visible, Cx& cx) {
  // Hiding leaves a running save and a retained edit in place, but outdates the tokens drawn so
  // far.
  model.set_visible(visible);
  flush(cx);
}

void FavoritesView::set_account_binding(std::optional<settings_account::AccountBinding> binding, Cx& cx) {
  model.set_account_binding(std::move(binding));
  flush(cx);
}

void FavoritesView::set_theme(bool dark, std::uint8_t palette, Cx& cx) {
  model.set_theme(dark, palette);
  flush(cx);
}

// Drawing changes the model, since build clears its controls and registers them again.
glaze::AnyElement FavoritesView::render(glaze::Window&, Cx& cx) { return ViewBuilder(*this, cx).build(); }

}  // namespace halvo::favorites
