/*
 * Lays out, prepaints and paints a text by handing each step to its styled text, and adds mouse
 * listeners that turn pointer positions into byte indices through the text's layout. What must
 * outlast a frame sits in shared cells kept under the element's id; the listeners capture those
 * cells, so a press seen in one frame can be matched with a release in a later one. Prepaint has
 * to run before paint, which needs the hitbox and tooltip id it returns. Paint moves the listeners
 * out of the element, so each element serves one paint.
 */
#include "glaze/elements/interactive_text.h"

namespace glaze {

std::pair<LayoutId, std::monostate> InteractiveText::request_layout(const std::optional<GlobalElementId>& id,
                                                                    Window& window, App& app) {
  return text_.request_layout(id, window, app);
}

InteractiveText::PrepaintState InteractiveText::prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds,
                                                         std::monostate& state, Window& window, App& app) {
  text_.prepaint(id, bounds, state, window, app);
  PrepaintState prepaint{window.insert_hitbox(bounds, HitboxOcclusion::Transparent), std::nullopt};
  // The id is dereferenced without a check: `id()` returns a value for every interactive text, so
  // a global id is expected here and in paint.
  window.with_element_state<elements::text::InteractiveTextState>(
      *id, [&](std::optional<elements::text::InteractiveTextState> previous, Window& w) {
        // The first frame starts with fresh cells; later frames carry the same cells on, so a
        // listener registered earlier still writes to the state that is kept now.
        auto s = previous ? std::move(*previous) : elements::text::InteractiveTextState{};
        if (tooltip_builder_)
          prepaint.tooltip_id = set_tooltip_on_window(s.active_tooltip, w);
        else
          s.active_tooltip->reset();  // a text that lost its tooltip loses its tooltip state
        return std::pair{std::monostate{}, std::move(s)};
      });
  return prepaint;
}

void InteractiveText::paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate& state,
                            PrepaintState& prepaint, Window& window, App& app) {
  std::optional<Hitbox>& hitbox = prepaint.hitbox;
  TextLayout layout = text_.layout();
  // One copy is returned and the other stored. Both hold the same shared cells, so what the
  // listeners below write reaches the next frame.
  auto interactive = window.with_element_state<elements::text::InteractiveTextState>(
      *id, [](std::optional<elements::text::InteractiveTextState> previous, Window&) {
        auto s = previous ? std::move(*previous) : elements::text::InteractiveTextState{};
        return std::pair{s, s};
      });
  HitboxId hitbox_id = hitbox->id;

  if (!clickable_ranges_.empty()) {
    TextIndex under = layout.index_for_position(window.mouse_position());
    if (!under.outside) {
      // The end is exclusive: for a range from 4 to 9, indices 4 to 8 show the hand and 9 does
      // not. An empty range matches nothing.
      for (const auto& range : clickable_ranges_)
        if (range.start <= under.index && under.index < range.end) {
          window.set_cursor_style(CursorStyle::PointingHand, *hitbox);
          break;
        }
    }
  }

  if (click_listener_) {
    auto ranges = std::make_shared<std::vector<TextRange>>(clickable_ranges_);
    auto listener = std::make_shared<ClickListener>(std::move(click_listener_));
    auto mouse_down = interactive.mouse_down_index;
    // One of the two listeners is registered, depending on whether a press is pending. Recording a
    // press asks for a refresh, and the redraw then registers the release listener in its place.
    if (mouse_down->has_value()) {
      window.on_mouse_event([layout, ranges, listener, mouse_down, hitbox_id](const InputEvent& event,
                                                                              DispatchPhase phase, Window& w, App& a) {
        auto* up = std::get_if<MouseUpEvent>(&event);
        if (up == nullptr || phase != DispatchPhase::Bubble || !hitbox_id.is_hovered(w)) return;
        TextIndex index = layout.index_for_position(up->position);
        // Read before the cell is cleared, since the event carries both indices. They are reported
        // unchecked against the ranges: a press at 2 and a release at 7 arrive as they are, and
        // the listener decides whether both lie in one range.
        std::size_t down = mouse_down->value_or(0);
        *mouse_down = std::nullopt;
        if (!index.outside) (*listener)(*ranges, InteractiveTextClickEvent{down, index.index}, w, a);
        w.refresh();
      });
    } else {
      window.on_mouse_event([layout, mouse_down, hitbox_id](const InputEvent& event, DispatchPhase phase, Window& w,
                                                            App&) {
        auto* down = std::get_if<MouseDownEvent>(&event);
        if (down == nullptr || phase != DispatchPhase::Bubble || !hitbox_id.is_hovered(w)) return;
        TextIndex index = layout.index_for_position(down->position);
        if (!index.outside) {
          *mouse_down = index.index;
          w.refresh();
        }
      });
    }
  }

  if (hover_listener_) {
    auto listener = std::make_shared<HoverListener>(std::move(hover_listener_));
    auto hovered = interactive.hovered_index;
    EntityId view = window.current_view();
    window.on_mouse_event([layout, listener, hovered, hitbox_id, view](const InputEvent& event, DispatchPhase phase,
                                                                       Window& w, App& a) {
      auto* move = std::get_if<MouseMoveEvent>(&event);
      if (move == nullptr || phase != DispatchPhase::Bubble || !hitbox_id.is_hovered(w)) return;
      TextIndex index = layout.index_for_position(move->position);
      std::optional<std::size_t> now = index.outside ? std::nullopt : std::optional(index.index);
      // Only a change of index is reported, not each move. Going from index 3 to a spot in the
      // hitbox but off the text reports an empty index once.
      if (now == *hovered) return;
      *hovered = now;
      (*listener)(now, *move, w, a);
      a.notify(view);
    });
  }

  if (tooltip_builder_) {
    auto builder = std::make_shared<TooltipBuilder>(std::move(tooltip_builder_));
    auto mouse_down = interactive.mouse_down_index;
    const Bounds<float> painted = hitbox->bounds;
    const bool hoverable = hoverable_tooltip_;
    TooltipHooks hooks;
    hooks.hovered = [layout, mouse_down, hitbox_id](Window& w) {
      return !layout.index_for_position(w.mouse_position()).outside && hitbox_id.is_hovered(w) &&
             !mouse_down->has_value();
    };
    // Tests the rectangle painted in this frame instead of asking the hitbox whether it is
    // hovered.
    hooks.hovered_as_painted = [layout, mouse_down, painted](Window& w) {
      return !layout.index_for_position(w.mouse_position()).outside && contains(painted, w.mouse_position()) &&
             !mouse_down->has_value();
    };
    hooks.build = [layout, builder, hoverable](Window& w, App& a) -> std::optional<std::pair<AnyView, bool>> {
      TextIndex index = layout.index_for_position(w.mouse_position());
      if (index.outside) return std::nullopt;
      // The builder may decline an index; no tooltip is then shown for it.
      auto view = (*builder)(index.index, w, a);
      if (!view) return std::nullopt;
      return std::pair{std::move(*view), hoverable};
    };
    register_tooltip_listeners(window, interactive.active_tooltip, prepaint.tooltip_id, std::move(hooks));
  }

  std::monostate text_prepaint;
  text_.paint(id, bounds, state, text_prepaint, window, app);
}

}  // namespace glaze
