#pragma once
// The contour side of a window: its worker slot, its clip stack, its frame store and epoch,
// and the steps of the window draw that touch the worker. The window owns one of these; the
// window layer calls it from its draw entry.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "glaze/contour/contour.h"
#include "glaze/contour/contour_worker.h"

namespace glaze::contour {

inline constexpr std::string_view kConfigureDuringDraw = "contour worker must be configured outside draw";

// A shadow pass registered for the next primitive painted under the current clip: an inner
// shadow of the clip's innermost outline, moved by the offset and blurred (device pixels).
struct RegisteredShadow {
  float offset_x = 0;
  float offset_y = 0;
  float blur = 0;
};

// What the frame learns while painting: preparation pending, or the first failure's text; and
// the shadow registered for the next primitive.
class ContourWindowStore {
 public:
  void register_shadow(RegisteredShadow shadow);
  // Taken by the primitive it was registered for (or dropped by whoever registered it).
  std::optional<RegisteredShadow> take_shadow();
  bool shadow_registered() const;
  void set_pending();
  // Keeps the first failure of the frame; later ones change nothing. "contour preparation
  // pending" marks the frame pending instead.
  void record_failure(const halvo::Error& error);
  void clear();
  bool pending() const;
  std::optional<std::string> failure() const;

 private:
  mutable std::mutex mutex_;
  bool pending_ = false;
  std::optional<std::string> failure_;
  std::optional<RegisteredShadow> shadow_;
};

// The window's contour preparation context, handed to painting.
struct ContourContext {
  std::shared_ptr<ContourWorker> worker;
  std::shared_ptr<ContourClipStack> clips;
  std::shared_ptr<ContourWindowStore> store;
  float scale = 1;

  // Same worker, same stores and the same scale (compared exactly).
  friend bool operator==(const ContourContext&, const ContourContext&) = default;
};

struct ContourPendingStatus {
  bool has_clip_chain = false;
  // The failure's text, or "contour preparation pending" while a mask is being prepared.
  std::optional<std::string> reason;
};

// A clip chain prepared for painting: its mask request (the shadow variant when a shadow pass
// was registered for the primitive) and, when the chain needs one and it is ready, its mask.
struct PreparedContours {
  ContourClipChainRef chain;
  ContourMaskRequest request;
  std::optional<ContourMask> mask;  // none for an analytic chain, or while it is being prepared
  bool cache_hit = false;
  std::shared_ptr<ContourWorker> worker;
  std::shared_ptr<ContourWindowStore> store;
  float scale = 1;
};

// Clips what is painted while the guard lives to `contour`, within `clip` (device pixels), on
// the window's clip stack.
halvo::Result<ContourClipGuard> with_clip_band(const ContourContext& context, const Contour& contour,
                                               const Bounds& clip);

// The mask request of a chain, without a shadow; with `shadow`, the inner shadow of the chain's
// innermost outline.
ContourMaskRequest chain_request(const ContourClipChain& chain);
ContourMaskRequest chain_request(const ContourClipChain& chain, const std::optional<RegisteredShadow>& shadow);

class WindowContours {
 public:
  WindowContours();

  // True when this call created the worker (the window then asks for a redraw); false when one
  // was already configured.
  halvo::Result<bool> configure_worker(bool drawing, ContourWorkerHooks hooks = {});
  std::shared_ptr<ContourWorker> worker() const;
  const std::shared_ptr<ContourClipStack>& clip_stack() const { return clips_; }
  const std::shared_ptr<ContourWindowStore>& store() const { return store_; }
  std::optional<ContourContext> contour_context(float scale) const;
  // What painting pushes its clips through: the worker's context when one is configured, else
  // the window's own stores without a worker.
  ContourContext painting_context(float scale) const;

  // Draw step: a new epoch for this frame (none without a worker).
  std::optional<std::uint64_t> begin_epoch();
  std::uint64_t epoch() const { return epoch_; }
  // Draw step after paint: drops older epochs' work; the completion version the frame saw.
  std::optional<std::uint64_t> prune_stale_work();
  // Draw step for a pending frame: a waiter to redraw on, when a completion is still to come.
  halvo::Result<std::optional<ContourCompletionReceiver>> register_completion_waiter(std::uint64_t seen_version);

  // Prepares the current clip chain for painting (none without one). An analytic chain needs no
  // mask. Otherwise the worker answers with the mask or queues it, and a queued mask marks the
  // frame "contour preparation pending"; a window without a worker rasterises the mask at once
  // into a cache of its own.
  halvo::Result<std::optional<PreparedContours>> prepare_contours(
      float scale, const std::optional<RegisteredShadow>& shadow = std::nullopt);
  // The current clip chain for a hitbox's hit shape (none without one). With a worker, a chain
  // that needs a mask is prepared through it as for painting; its refusal is returned.
  halvo::Result<ContourClipChainRef> prepare_hit_chain();

 private:
  mutable std::mutex slot_mutex_;
  std::shared_ptr<ContourWorker> slot_;
  std::shared_ptr<ContourClipStack> clips_;
  std::shared_ptr<ContourWindowStore> store_;
  std::uint64_t epoch_ = 0;
  // Masks of a window drawn without a worker; touched by the painting thread only.
  ContourCache own_cache_;
};

// A frame budget's masks, prepared through the window: the budget asks only for a chain it has
// not charged yet in this frame, so an unchanged chain is prepared once per frame.
class PreparedMaskSource : public ContourMaskSource {
 public:
  PreparedMaskSource(WindowContours& contours, float scale, std::optional<RegisteredShadow> shadow)
      : contours_(contours), scale_(scale), shadow_(shadow) {}
  halvo::Result<Answer> mask_for(const ContourMaskRequest& request) override;

 private:
  WindowContours& contours_;
  float scale_;
  std::optional<RegisteredShadow> shadow_;
};

}  // namespace glaze::contour
