/*
 * Connects a window's painting with the worker that prepares contour masks. A frame takes an
 * epoch, prepares the current clip chain under it while painting, then prunes older work and may
 * register a waiter for the next completion. Pending marks and the first failure collect in a
 * mutex-guarded store shared with the painting contexts. Without a worker the epoch steps do
 * nothing and masks come from the window's own cache.
 */
#include "glaze/contour/contour_window.h"

#include <utility>

#include "glaze/contour/contour_frame_budget.h"

namespace glaze::contour {

void ContourWindowStore::register_shadow(RegisteredShadow shadow) {
  std::lock_guard lock(mutex_);
  // A shadow that was registered earlier and not yet taken is replaced.
  shadow_ = shadow;
}

std::optional<RegisteredShadow> ContourWindowStore::take_shadow() {
  std::lock_guard lock(mutex_);
  // Reading and emptying happen under one lock, so a registration reaches a single taker.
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
  // Locked after the pending branch, because set_pending takes the same non-recursive mutex and
  // would deadlock under it.
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = error.message;
}

void ContourWindowStore::clear() {
  // A registered shadow survives this; the pending mark and the failure are what is reset.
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
    // A recorded failure outranks pending, so a frame with both reports the failure's text.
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

ContourMaskRequest chain_request(const ContourClipChain& chain) { return chain_request(chain, std::nullopt); }

ContourMaskRequest chain_request(const ContourClipChain& chain, const std::optional<RegisteredShadow>& shadow) {
  ContourMaskRequest request;
  // The request shares ownership of its own copy of the entry list, so it does not depend on the
  // chain object staying alive.
  request.entries = std::make_shared<const std::vector<ScaledContour>>(chain.entries);
  if (shadow) {
    request.shadow = 1;
    request.shadow_offset_x = shadow->offset_x;
    request.shadow_offset_y = shadow->offset_y;
    request.shadow_blur = shadow->blur;
  }
  return request;
}

WindowContours::WindowContours()
    : clips_(std::make_shared<ContourClipStack>()), store_(std::make_shared<ContourWindowStore>()) {}

halvo::Result<bool> WindowContours::configure_worker(bool drawing, ContourWorkerHooks hooks) {
  if (drawing) return halvo::fail(std::string(kConfigureDuringDraw));
  std::lock_guard lock(slot_mutex_);
  // The slot is filled once; a later call leaves the running worker in place and its hooks unused.
  // Holding the lock through the start keeps two callers from both creating one.
  if (slot_) return false;
  slot_ = HALVO_TRY(ContourWorker::start(std::move(hooks)));
  return true;
}

std::shared_ptr<ContourWorker> WindowContours::worker() const {
  std::lock_guard lock(slot_mutex_);
  // Returns an owning copy, so callers can use the worker after the lock is released, without
  // holding up the slot.
  return slot_;
}

std::optional<ContourContext> WindowContours::contour_context(float scale) const {
  auto handle = worker();
  if (!handle) return std::nullopt;
  return ContourContext{std::move(handle), clips_, store_, scale};
}

ContourContext WindowContours::painting_context(float scale) const {
  if (auto context = contour_context(scale)) return std::move(*context);
  return ContourContext{nullptr, clips_, store_, scale};
}

std::optional<std::uint64_t> WindowContours::begin_epoch() {
  auto handle = worker();
  if (!handle) return std::nullopt;
  // Remembered because later preparing and pruning in the frame pass this same epoch to the
  // worker; it has to be advanced before them.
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
  // Having no worker is a success holding no receiver, not an error.
  if (!handle) return std::optional<ContourCompletionReceiver>();
  return handle->register_waiter(seen_version);
}

halvo::Result<std::optional<PreparedContours>> WindowContours::prepare_contours(
    float scale, const std::optional<RegisteredShadow>& shadow) {
  ContourClipChainRef chain = clips_->current();
  if (!chain) return std::optional<PreparedContours>();
  PreparedContours prepared{chain, chain_request(*chain, shadow), std::nullopt, false, worker(), store_, scale};
  if (!chain_is_analytic(chain->entries)) {
    if (prepared.worker) {
      prepared.mask = HALVO_TRY(prepared.worker->prepare(prepared.request, epoch_));
      // No mask here means the worker has yet to deliver it; marking the store is what lets the
      // frame report pending.
      if (!prepared.mask) store_->set_pending();
      // With a worker, a hit means that the mask was there at once; the own cache below reports
      // its hit separately from the mask.
      prepared.cache_hit = prepared.mask.has_value();
    } else {
      CachedContourMask cached = HALVO_TRY(own_cache_.get_or_rasterize(prepared.request));
      prepared.mask = std::move(cached.mask);
      prepared.cache_hit = cached.hit;
    }
  }
  return std::optional<PreparedContours>(std::move(prepared));
}

halvo::Result<ContourClipChainRef> WindowContours::prepare_hit_chain() {
  ContourClipChainRef chain = clips_->current();
  if (!chain) return chain;
  auto handle = worker();
  // Asks for the mask without a shadow and drops the answer: only an error matters here, and a
  // mask not yet ready does not mark the frame pending.
  if (handle && !chain_is_analytic(chain->entries)) (void)HALVO_TRY(handle->prepare(chain_request(*chain), epoch_));
  return chain;
}

halvo::Result<ContourMaskSource::Answer> PreparedMaskSource::mask_for(const ContourMaskRequest&) {
  // The budget asks for the request of the current chain with this primitive's shadow: the one
  // preparing builds.
  halvo::Result<std::optional<PreparedContours>> prepared = contours_.prepare_contours(scale_, shadow_);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  Answer answer;
  // With no current chain the answer stays empty and is no hit. An analytic chain also gives no
  // mask, so an empty mask alone does not prove that one is pending.
  if (prepared->has_value()) {
    answer.mask.swap((*prepared)->mask);
    answer.cache_hit = (*prepared)->cache_hit;
  }
  return answer;
}

}  // namespace glaze::contour
