// The candidate steps of the window draw: open a candidate and the contour epoch before the
// element phases, settle the contour work after paint (discarding a frame whose masks are not
// ready and waiting for them), activate the candidate after the swap, and present only ready
// frames.
#include "glaze/window/window_frame_draw.h"

#include "glaze/window/window.h"
#include "glaze/window/window_layout.h"

namespace glaze {

void Window::set_frame_candidates(std::unique_ptr<FrameCandidates> candidates) {
  if (!frame_draw_) frame_draw_ = std::make_unique<WindowFrameDraw>();
  frame_draw_->candidates = std::move(candidates);
}

FrameCandidates* Window::frame_candidates() const { return frame_draw_ ? frame_draw_->candidates.get() : nullptr; }

halvo::Result<CandidateFrameToken> Window::candidate_frame_token() const {
  const bool in_prepaint = invalidator_->phase == DrawPhase::Prepaint;
  if (FrameCandidates* candidates = frame_candidates()) return candidates->token(in_prepaint);
  if (!in_prepaint) return halvo::fail(std::string(kCandidateTokenNeedsPrepaint));
  return halvo::fail(std::string(kCandidateGenerationUnavailable));
}

bool Window::open_candidate_frame() {
  FrameCandidates* candidates = frame_candidates();
  if (!candidates) return true;
  frame_draw_->drawing.reset();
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
  if (status.kind == CandidateFrameStatus::Kind::Ready) return true;

  // Discarded: the previous frame stays visible and hit-testable, with the input client it had.
  hand_over_input_handler();
  clear_layout();
  if (text_system_) text_system_->finish_frame();
  for (const ElementStateKey& key : next_frame_.accessed_element_states) {
    auto it = next_frame_.element_states.find(key);
    if (it == next_frame_.element_states.end()) continue;
    rendered_frame_.element_states.insert_or_assign(key, std::move(it->second));
    next_frame_.element_states.erase(it);
  }
  next_frame_.clear();
  invalidator_->phase = DrawPhase::None;
  needs_present_ = false;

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
      // The wait blocks, so it runs on a worker; a worker that stops wakes it too.
      if (blocking) co_await async.background_executor().spawn([blocking] { blocking(); });
      (void)async.update_window(id, [](Window& window, App&) {
        if (window.frame_draw_) window.frame_draw_->completion_wait_pending = false;
        window.refresh();
      });
    });
  }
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

bool Window::candidate_frame_ready() const {
  FrameCandidates* candidates = frame_candidates();
  return !candidates || candidates->status().kind == CandidateFrameStatus::Kind::Ready;
}

}  // namespace glaze
