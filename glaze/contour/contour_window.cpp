#include "glaze/contour/contour_window.h"

#include <utility>

#include "glaze/contour/contour_frame_budget.h"

namespace glaze::contour {

void ContourWindowStore::register_shadow(RegisteredShadow shadow) {
  std::lock_guard lock(mutex_);
  shadow_ = shadow;
}

std::optional<RegisteredShadow> ContourWindowStore::take_shadow() {
  std::lock_guard lock(mutex_);
  return std::exchange(shadow_, std::nullopt);
}

bool ContourWindowStore::shadow_registered() const {
  std::lock_guard lock(mutex_);
  return shadow_.has_value();
}

void ContourWindowStore::set_pending() {
  std::lock_guard lock(mutex_);
  pending_ = true;
}

void ContourWindowStore::record_failure(const halvo::Error& error) {
  // Preparation still running is no failure: kept as pending, the frame waits for the worker
  // and is drawn again, where a failed frame would never be retried.
  if (is_contour_preparing(error)) return set_pending();
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = error.message;
}

void ContourWindowStore::clear() {
  std::lock_guard lock(mutex_);
  pending_ = false;
  failure_.reset();
}

bool ContourWindowStore::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::optional<std::string> ContourWindowStore::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

ContourPendingStatus ContourWorker::pending_status(const ContourContext& context) {
  ContourPendingStatus status;
  status.has_clip_chain = context.clips && context.clips->current() != nullptr;
  if (context.store) {
    if (auto failure = context.store->failure())
      status.reason = std::move(failure);
    else if (context.store->pending())
      status.reason = std::string(kContourPreparationPending);
  }
  return status;
}

halvo::Result<ContourClipGuard> with_clip_band(const ContourContext& context, const Contour& contour,
                                               const Bounds& clip) {
  return push_contour_clip(context.clips, contour, clip, context.scale);
}

ContourMaskRequest chain_request(const ContourClipChain& chain) {
  ContourMaskRequest request;
  request.entries = std::make_shared<const std::vector<ScaledContour>>(chain.entries);
  return request;
}

WindowContours::WindowContours()
    : clips_(std::make_shared<ContourClipStack>()), store_(std::make_shared<ContourWindowStore>()) {}

halvo::Result<bool> WindowContours::configure_worker(bool drawing, ContourWorkerHooks hooks) {
  if (drawing) return halvo::fail(std::string(kConfigureDuringDraw));
  std::lock_guard lock(slot_mutex_);
  if (slot_) return false;
  slot_ = HALVO_TRY(ContourWorker::start(std::move(hooks)));
  return true;
}

std::shared_ptr<ContourWorker> WindowContours::worker() const {
  std::lock_guard lock(slot_mutex_);
  return slot_;
}

std::optional<ContourContext> WindowContours::contour_context(float scale) const {
  auto handle = worker();
  if (!handle) return std::nullopt;
  return ContourContext{std::move(handle), clips_, store_, scale};
}

std::optional<std::uint64_t> WindowContours::begin_epoch() {
  auto handle = worker();
  if (!handle) return std::nullopt;
  epoch_ = handle->advance_epoch();
  return epoch_;
}

std::optional<std::uint64_t> WindowContours::prune_stale_work() {
  auto handle = worker();
  if (!handle) return std::nullopt;
  return handle->prune_stale(epoch_);
}

halvo::Result<std::optional<ContourCompletionReceiver>> WindowContours::register_completion_waiter(
    std::uint64_t seen_version) {
  auto handle = worker();
  if (!handle) return std::optional<ContourCompletionReceiver>();
  return handle->register_waiter(seen_version);
}

halvo::Result<std::optional<PreparedContours>> WindowContours::prepare_contours(float scale) {
  ContourClipChainRef chain = clips_->current();
  if (!chain) return std::optional<PreparedContours>();
  auto handle = worker();
  if (handle && !chain_is_analytic(chain->entries)) {
    std::optional<ContourMask> mask = HALVO_TRY(handle->prepare(chain_request(*chain), epoch_));
    if (!mask) store_->set_pending();
  }
  return std::optional<PreparedContours>(PreparedContours{std::move(chain), std::move(handle), store_, scale});
}

halvo::Result<ContourClipChainRef> WindowContours::prepare_hit_chain() {
  ContourClipChainRef chain = clips_->current();
  if (!chain) return chain;
  auto handle = worker();
  if (handle && !chain_is_analytic(chain->entries)) (void)HALVO_TRY(handle->prepare(chain_request(*chain), epoch_));
  return chain;
}

}  // namespace glaze::contour
