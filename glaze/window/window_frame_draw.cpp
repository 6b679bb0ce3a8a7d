// The candidate steps of the window draw: open a candidate and the contour epoch before the
// element phases, settle the contour work after paint (discarding a frame whose masks are not
// ready and waiting for them), activate the candidate after the swap, and present only ready
// frames.
#include "glaze/window/window_frame_draw.h"

#include <algorithm>

#include "glaze/window/window.h"
#include "glaze/window/window_layout.h"

namespace glaze {

inline constexpr const char* kOwnerChangedAfterAcknowledgment = "The committed native input owner changed after acknowledgment.";
inline constexpr const char* kMarkedTextNotCommitted = "The previous input client did not commit its marked text.";
inline constexpr const char* kComposerWithoutIdentity = "The composing client has no concrete owner identity.";

bool ContourInterior::contains(const Bounds<float>& b) const {
  const auto inside = [&b](const Bounds<float>& band) {
    return !is_empty(band) && b.origin.x >= band.origin.x && b.origin.y >= band.origin.y &&
           b.origin.x + b.size.width <= band.origin.x + band.size.width &&
           b.origin.y + b.size.height <= band.origin.y + band.size.height;
  };
  return inside(wide) || inside(tall);
}

namespace {
FrameCandidatesFactory& factory_slot() {
  static FrameCandidatesFactory factory;
  return factory;
}
}  // namespace

void set_frame_candidates_factory(FrameCandidatesFactory factory) { factory_slot() = std::move(factory); }
const FrameCandidatesFactory& frame_candidates_factory() { return factory_slot(); }

bool Window::candidate_frame_token_is_current(const std::optional<CandidateFrameToken>& token) const {
  if (removed || invalidator_->phase != DrawPhase::None || !is_ready_for_input()) return false;
  if (frame_draw_ && frame_draw_->held) return false;
  FrameCandidates* candidates = frame_candidates();
  const std::optional<CandidateFrameToken> current = candidates ? candidates->current() : std::nullopt;
  if (token && current && token->window_id != current->window_id) return false;
  return token == current;
}

void Window::set_frame_candidates(std::unique_ptr<FrameCandidates> candidates) {
  if (!frame_draw_) frame_draw_ = std::make_unique<WindowFrameDraw>();
  frame_draw_->candidates = std::move(candidates);
}

FrameCandidates* Window::frame_candidates() const { return frame_draw_ ? frame_draw_->candidates.get() : nullptr; }

halvo::Status Window::configure_contour_worker() {
  FrameCandidates* candidates = frame_candidates();
  if (!candidates) return halvo::fail(std::string(kNoWindowContourService));
  if (HALVO_TRY(candidates->configure_contour_worker(invalidator_->is_drawing()))) refresh();
  return {};
}

halvo::Result<CandidateFrameToken> Window::candidate_frame_token() const {
  const bool in_prepaint = invalidator_->phase == DrawPhase::Prepaint;
  if (FrameCandidates* candidates = frame_candidates()) return candidates->token(in_prepaint);
  if (!in_prepaint) return halvo::fail(std::string(kCandidateTokenNeedsPrepaint));
  return halvo::fail(std::string(kCandidateGenerationUnavailable));
}

bool Window::open_candidate_frame() {
  if (!frame_draw_) frame_draw_ = std::make_unique<WindowFrameDraw>();
  // What the platform window hands back next is the retained client of the owner step.
  frame_draw_->handlers_before_draw = rendered_frame_.input_handlers.size();
  frame_draw_->drawing.reset();
  frame_draw_->held = false;
  FrameCandidates* candidates = frame_candidates();
  if (!candidates) return true;
  auto token = candidates->open();
  if (!token) {
    // The generation cannot grow: nothing is drawn, and nothing waits to be presented.
    candidates->record_status(CandidateFrameStatus::failed(token.error().message));
    invalidator_->set_dirty(false);
    needs_present_ = false;
    return false;
  }
  frame_draw_->drawing = *token;
  candidates->begin_contour_epoch();
  return true;
}

bool Window::settle_candidate_frame(App& app) {
  FrameCandidates* candidates = frame_candidates();
  if (!candidates) return true;
  CandidateFrameStatus status = candidates->finish_paint();
  candidates->record_status(status);
  FrameContours& contours = next_frame_.scene.contours;
  candidates->take_frame_contours(contours);
  switch (status.kind) {
    case CandidateFrameStatus::Kind::Ready: contours.status = FrameContours::Status::Ready; break;
    case CandidateFrameStatus::Kind::Pending: contours.status = FrameContours::Status::Pending; break;
    case CandidateFrameStatus::Kind::Failed: contours.status = FrameContours::Status::Failed; break;
  }
  if (status.kind == CandidateFrameStatus::Kind::Ready) return true;

  discard_candidate_frame();

  if (status.kind == CandidateFrameStatus::Kind::Pending && !frame_draw_->completion_wait_pending) {
    auto wait = candidates->completion_wait();
    if (!wait) {
      candidates->record_status(CandidateFrameStatus::failed(wait.error().message));
      return false;
    }
    frame_draw_->completion_wait_pending = true;
    const WindowId id = handle.window_id;
    std::function<void()> blocking = wait->value_or(std::function<void()>());
    frame_draw_->completion_wait_task = app.spawn([async = app.to_async(), id, blocking]() -> Future<void> {
      // The wait blocks, so it runs on a worker; a worker that stops wakes it too. The task is
      // a named local: g++ 12 mishandles the lifetime of a temporary awaited in place.
      if (blocking) {
        Task<void> wait = async.background_executor().spawn([blocking] { blocking(); });
        co_await wait;
      }
      (void)async.update_window(id, [](Window& window, App&) {
        if (window.frame_draw_) window.frame_draw_->completion_wait_pending = false;
        window.refresh();
      });
    });
  }
  return false;
}

bool contour_stage_pending(Window& window, App& app) {
  FrameCandidates* candidates = window.frame_candidates();
  if (!candidates || !candidates->contour_stage_pending()) return false;
  if (candidates->contour_stage_wait_pending) return true;
  candidates->contour_stage_wait_pending = true;
  const WindowId id = window.handle.window_id;
  std::function<void()> blocking = candidates->contour_stage_wait();
  candidates->contour_stage_wait_task = app.spawn([async = app.to_async(), id, blocking]() -> Future<void> {
    // As the completion wait above: it blocks, so on a worker, and the task is a named local.
    if (blocking) {
      Task<void> wait = async.background_executor().spawn([blocking] { blocking(); });
      co_await wait;
    }
    (void)async.update_window(id, [](Window& window, App&) {
      if (FrameCandidates* candidates = window.frame_candidates()) candidates->contour_stage_wait_pending = false;
      window.refresh();
    });
  });
  return true;
}

PlatformInputHandler* Window::retained_input_handler() const {
  if (!frame_draw_ || rendered_frame_.input_handlers.size() <= frame_draw_->handlers_before_draw) return nullptr;
  return rendered_frame_.input_handlers.back().get();
}

void Window::discard_candidate_frame() {
  // The previous frame stays visible and hit-testable, with the input client it had.
  frame_draw_->held = true;
  if (retained_input_handler()) hand_over_input_handler();
  clear_layout();
  if (text_system_) text_system_->finish_frame();
  // A state used several times is listed once a use: each goes back once, before its entry
  // leaves the map.
  auto& accessed = next_frame_.accessed_element_states;
  std::sort(accessed.begin(), accessed.end());
  accessed.erase(std::unique(accessed.begin(), accessed.end()), accessed.end());
  for (const ElementStateKey* key : accessed) {
    auto it = next_frame_.element_states.find(*key);
    if (it == next_frame_.element_states.end()) continue;
    auto node = next_frame_.element_states.extract(it);
    if (auto kept = rendered_frame_.element_states.find(node.key()); kept != rendered_frame_.element_states.end())
      kept->second = std::move(node.mapped());
    else
      rendered_frame_.element_states.insert(std::move(node));
  }
  next_frame_.clear();
  invalidator_->phase = DrawPhase::None;
  needs_present_ = false;
}

namespace {
// Asked of the view itself when the record is ours: the draw already runs inside the window's
// update, where the record's own forwarding would answer nothing.
std::optional<Utf16Range> marked_range_of(PlatformInputHandler& handler, Window& window, App& app) {
  if (auto* ours = dynamic_cast<WindowInputHandler*>(&handler)) return ours->handler().marked_range(window, app);
  return handler.marked_range();
}
void unmark_of(PlatformInputHandler& handler, Window& window, App& app) {
  if (auto* ours = dynamic_cast<WindowInputHandler*>(&handler)) return ours->handler().unmark(window, app);
  handler.unmark();
}
}  // namespace

bool Window::settle_input_owner(App& app) {
  PlatformInputHandler* previous = retained_input_handler();
  std::optional<InputOwnerIdentity> incoming;
  if (!next_frame_.input_handlers.empty() && next_frame_.input_handlers.back())
    incoming = next_frame_.input_handlers.back()->owner_identity();
  const bool marked = previous && marked_range_of(*previous, *this, app).has_value();
  const std::optional<InputOwnerIdentity> previous_owner =
      previous ? std::optional<InputOwnerIdentity>(previous->owner_identity()) : std::nullopt;
  auto& state = input_context_reset_.state;

  bool proceed = false;
  if (std::holds_alternative<InputContextReset::Pending>(state) || std::holds_alternative<InputContextReset::Failed>(state)) {
    proceed = false;
  } else if (auto* acknowledged = std::get_if<InputContextReset::Acknowledged>(&state)) {
    if (previous_owner && *previous_owner == acknowledged->owner && !marked) {
      state = InputContextReset::Idle{};
      proceed = true;
    } else {
      state = InputContextReset::Failed{kOwnerChangedAfterAcknowledgment, acknowledged->owner};
    }
  } else if (!marked) {
    state = InputContextReset::Idle{};
    proceed = true;
  } else if (!previous_owner->has_owner()) {
    // Checked before the owners are compared: two clients without identity are not the same.
    state = InputContextReset::Refused{kComposerWithoutIdentity, *previous_owner, incoming};
  } else if (incoming && *previous_owner == *incoming) {
    state = InputContextReset::Idle{};
    proceed = true;
  } else {
    request_input_context_reset(*previous_owner, incoming, app);
    if (std::holds_alternative<InputContextReset::Pending>(state)) {
      unmark_of(*previous, *this, app);
      refresh_unconditionally();
      if (marked_range_of(*previous, *this, app))
        state = InputContextReset::Failed{kMarkedTextNotCommitted, *previous_owner};
    }
  }
  if (proceed) return true;
  discard_candidate_frame();
  return false;
}

bool Window::activate_candidate_frame() {
  FrameCandidates* candidates = frame_candidates();
  if (!candidates) return true;
  if (frame_draw_->drawing && candidates->activate(*frame_draw_->drawing)) return true;
  // Superseded: the frame is the rendered one now (its hitboxes answer) but is never presented.
  if (!frame_draw_->drawing) candidates->record_status(CandidateFrameStatus::failed(kCandidateSuperseded));
  hand_over_input_handler();
  invalidator_->phase = DrawPhase::None;
  needs_present_ = false;
  return false;
}

bool Window::candidate_input_idle() const {
  // While a frame is being built its own state counts; the last one's is replaced after paint.
  if (invalidator_->phase != DrawPhase::None && frame_draw_ && frame_draw_->drawing) return true;
  return candidate_frame_ready();
}

bool Window::candidate_frame_ready() const {
  if (frame_draw_ && frame_draw_->held) return false;
  FrameCandidates* candidates = frame_candidates();
  return !candidates || candidates->status().kind == CandidateFrameStatus::Kind::Ready;
}

}  // namespace glaze
