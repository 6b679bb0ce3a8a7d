// The overlay of a frame: the prompt above everything, else the last visible tooltip placed
// next to the pointer. Laid out and prepainted after the deferred draws, painted after them.

#include <limits>

#include "glaze/app/context.h"
#include "glaze/platform/fatal.h"
#include "glaze/window/prompt.h"
#include "glaze/window/window.h"

namespace glaze {
namespace {

float place_on_axis(float pointer, float size, float viewport) {
  float position = pointer + 1;
  if (position + size > viewport) position = pointer - size - 1;
  if (position < 0) position = 0;
  return position;
}

}  // namespace

Point<float> place_tooltip(Point<float> mouse_position, Size<float> size, Size<float> viewport) {
  return {place_on_axis(mouse_position.x, size.width, viewport.width),
          place_on_axis(mouse_position.y, size.height, viewport.height)};
}

bool TooltipId::is_hovered(const Window& window) const {
  const auto& shown = window.tooltip_bounds();
  return shown && shown->id == *this && contains(shown->bounds, window.mouse_position());
}

TooltipId Window::set_tooltip(TooltipRequest request) {
  if (next_tooltip_id_ == std::numeric_limits<std::uint64_t>::max()) fatal("tooltip ids exhausted");
  request.id = TooltipId{next_tooltip_id_++};
  TooltipId id = request.id;
  next_frame_.tooltip_requests.emplace_back(std::move(request));
  return id;
}

void Window::prepaint_overlay(App& app) {
  tooltip_bounds_.reset();
  overlay_.reset();
  if (prompt_) {
    AnyElement prompt = into_any_element(*prompt_);
    prompt.layout_and_prepaint_at(
        {0, 0}, {AvailableSpace::definite(viewport_size_.width), AvailableSpace::definite(viewport_size_.height)}, *this,
        app);
    overlay_ = std::move(prompt);
    return;
  }
  if (app.active_drag && app.active_drag->view) {
    // The drag's view, drawn at the pointer less the offset at which the drag took hold of it.
    // Copied out: rendering it may end or replace the drag.
    AnyView view = *app.active_drag->view;
    const Point<float> offset = app.active_drag->cursor_offset;
    AnyElement drag = into_any_element(std::move(view));
    drag.layout_and_prepaint_at({mouse_position_.x - offset.x, mouse_position_.y - offset.y},
                                {AvailableSpace::min_content(), AvailableSpace::min_content()}, *this, app);
    overlay_ = std::move(drag);
    return;
  }
  auto& requests = next_frame_.tooltip_requests;
  for (std::size_t i = requests.size(); i-- > 0;) {
    if (!requests[i]) continue;
    // Copied out: laying the tooltip out may register further requests.
    TooltipRequest request = *requests[i];
    AnyElement tooltip = into_any_element(request.view);
    Size<float> size = tooltip.layout_as_root({AvailableSpace::min_content(), AvailableSpace::min_content()}, *this, app);
    Bounds<float> bounds{place_tooltip(request.mouse_position, size, viewport_size_), size};
    if (request.check_visibility && !request.check_visibility(bounds, *this, app)) continue;
    tooltip.prepaint_at_origin(bounds.origin, *this, app);
    tooltip_bounds_ = TooltipBounds{request.id, bounds};
    overlay_ = std::move(tooltip);
    return;
  }
}

void Window::paint_overlay(App& app) {
  if (!overlay_) return;
  overlay_->paint(*this, app);
  overlay_.reset();
}

// --- prompts: the prompt view comes from the application's builder, else from the fallback.

OneShotReceiver<std::size_t> Window::prompt(PromptLevel level, std::string message, std::optional<std::string> detail,
                                            std::vector<std::string> answers, App& app) {
  auto [sender, receiver] = oneshot<std::size_t>();
  const App::PromptBuilder* builder = &app.prompt_builder();
  if (!*builder) {
    const auto* fallback = app.try_global<FallbackPromptBuilder>();
    builder = fallback && fallback->build ? &fallback->build : nullptr;
  }
  if (!builder) {
    log_error_at(kNoPromptRenderer);
    return std::move(receiver);  // the sender goes unsent: the receiver reports the cancel
  }
  // A prompt that replaces another gives the focus back to where it was before the first one,
  // not to the prompt it replaced.
  std::optional<FocusHandle> focus_before = prompt_ ? focus_before_prompt_ : focused(app);
  PromptRequest request{level, std::move(message), std::move(detail), std::move(answers)};
  AnyView view = (*builder)(std::move(request), PromptHandle(std::move(sender), std::move(focus_before)), *this, app);
  prompt_ = std::move(view);  // an earlier prompt goes, and with it its unsent answer
  refresh();
  return std::move(receiver);
}

void Window::finish_prompt(EntityId view) {
  if (!prompt_ || prompt_->entity_id() != view) return;
  prompt_.reset();
  std::optional<FocusHandle> focus_before = std::exchange(focus_before_prompt_, std::nullopt);
  focus(focus_before ? std::optional<FocusId>(focus_before->id()) : std::nullopt);
  refresh();
}

AnyView PromptHandle::attach(AnyView view, FocusId focus, Window& window, App& app) && {
  const EntityId view_id = view.entity_id();
  const WindowId window_id = window.handle.window_id;
  // Kept until the first answer, or until the prompt view is released (a replaced prompt, a
  // closed window), which drops the sender unsent.
  app.new_subscription(
         view_id,
         App::EventListener{type_id<PromptResponse>(),
                            [sender = std::optional(std::move(sender_)), view_id, window_id](
                                const AnyBox& event, App& app) mutable {
                              if (event.type() != type_id<PromptResponse>()) fatal(kInvalidEventType);
                              if (!sender) return false;
                              const std::size_t index = static_cast<const PromptResponse*>(event.get())->index;
                              std::move(*sender).send(index);
                              sender.reset();
                              // A window that has gone shows no prompt any more.
                              (void)app.update_window(window_id, [&](Window& w, App&) { w.finish_prompt(view_id); });
                              return false;
                            }})
      .detach();
  window.focus_before_prompt_ = std::move(focus_before_);
  window.focus(focus);
  return view;
}

}  // namespace glaze
