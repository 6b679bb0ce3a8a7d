/*
 * Answers a semantic capture's questions about a window by reading its current state, without
 * waiting. Two hooks say whether contour preparation and the input-context reset are settled. The
 * other two work as a pair: one hands out the current clip chain as an untyped binding, and the
 * other later turns that binding into a mask.
 */
#include "ui/semantic_scene/window_readiness.h"

#include "glaze/contour/contour_frame_budget.h"
#include "glaze/contour/contour_worker.h"
#include "glaze/contour/mask.h"
#include "glaze/window/contour_frame_candidates.h"

namespace halvo::semantic {

ReadinessState window_contour_readiness(glaze::Window& window) {
  const auto* candidates = dynamic_cast<const glaze::ContourFrameCandidates*>(window.frame_candidates());
  if (!candidates) return {};
  auto reason = candidates->preparation_reason();
  if (!reason) return {};
  // Pending and failed arrive as the same kind of text, so only an exact match with this constant
  // means a later capture may succeed; other text becomes the failure's message.
  if (*reason == glaze::contour::kContourPreparationPending) return {ReadinessState::Kind::Pending, {}};
  return {ReadinessState::Kind::Failed, std::move(*reason)};
}

ReadinessState window_input_owner_readiness(glaze::Window& window) {
  using Reset = glaze::InputContextReset;
  const auto& state = window.input_context_reset().state;
  // An acknowledged reset is settled by the next draw; until then the old client still owns input.
  if (std::holds_alternative<Reset::Pending>(state) || std::holds_alternative<Reset::Acknowledged>(state))
    return {ReadinessState::Kind::Pending, {}};
  if (const auto* failed = std::get_if<Reset::Failed>(&state)) return {ReadinessState::Kind::Failed, failed->error};
  if (const auto* refused = std::get_if<Reset::Refused>(&state)) return {ReadinessState::Kind::Failed, refused->reason};
  // States other than the four tested above count as ready.
  return {};
}

std::expected<ContourBinding, std::string> window_contour_binding(glaze::Window& window) {
  const auto* candidates = dynamic_cast<const glaze::ContourFrameCandidates*>(window.frame_candidates());
  if (!candidates) return ContourBinding();
  return ContourBinding(candidates->contours()->clip_stack()->current());
}

// Accepts only an empty binding or one from window_contour_binding: the static cast below has no
// type check, so a binding to another type would be undefined behaviour.
ContourMaskState window_contour_mask(glaze::Window& window, const ContourBinding& binding) {
  namespace gc = glaze::contour;
  const auto* candidates = dynamic_cast<const glaze::ContourFrameCandidates*>(window.frame_candidates());
  if (!binding || !candidates) return {ContourMaskState::Kind::Unclipped, {}, {}};
  const auto& chain = *static_cast<const gc::ContourClipChain*>(binding.get());
  const gc::ContourMaskRequest request = gc::chain_request(chain);
  std::optional<gc::ContourMask> prepared;
  if (auto worker = candidates->contours()->worker()) {
    if (worker->stopped()) return {ContourMaskState::Kind::Stopped, {}, {}};
    auto answer = worker->prepare(request, candidates->contours()->epoch());
    if (!answer) {
      // The worker can stop between the check above and prepare; its error text is matched so that
      // both cases report Stopped rather than Failed.
      if (answer.error().message == gc::kContourWorkerStopped) return {ContourMaskState::Kind::Stopped, {}, {}};
      return {ContourMaskState::Kind::Failed, {}, answer.error().message};
    }
    // The call succeeded but holds no mask yet, which differs from the error handled above.
    if (!*answer) return {ContourMaskState::Kind::Pending, {}, {}};
    prepared = std::move(**answer);
  } else {
    auto rasterised = gc::rasterize_contour(request);
    if (!rasterised) return {ContourMaskState::Kind::Failed, {}, rasterised.error().message};
    prepared = std::move(*rasterised);
  }
  ContourMaskState state;
  state.mask.origin_x = prepared->origin_x;
  state.mask.origin_y = prepared->origin_y;
  state.mask.width = prepared->width;
  state.mask.height = prepared->height;
  // Without coverage data the mask keeps its default coverage beside the copied origin and size.
  if (prepared->coverage) state.mask.coverage = *prepared->coverage;
  return state;
}

WindowReadiness window_readiness() {
  WindowReadiness readiness;
  readiness.contour = &window_contour_readiness;
  readiness.input_owner = &window_input_owner_readiness;
  readiness.contour_binding = &window_contour_binding;
  readiness.contour_mask = &window_contour_mask;
  return readiness;
}

}  // namespace halvo::semantic
