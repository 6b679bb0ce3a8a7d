#pragma once
// The candidate frames of a window backed by its contour state: the candidate generations of
// the rendering layer and the window's contour worker, epoch and frame store, and the window's
// contour service for painting (the frame's contour budget and words) and for hitboxes (their
// hit shapes). Whoever creates a window with a renderer installs one
// (`Window::set_frame_candidates`); it links the renderer and contour components, which the
// window component itself does not.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "glaze/contour/contour_cache.h"
#include "glaze/contour/contour_frame_budget.h"
#include "glaze/contour/contour_hit.h"
#include "glaze/contour/contour_window.h"
#include "glaze/renderer/candidate_frame.h"
#include "glaze/renderer/contour_stage.h"
#include "glaze/window/hitbox.h"
#include "glaze/window/window.h"
#include "glaze/window/window_frame_draw.h"

namespace glaze {

// How long one wait slice for a contour completion lasts before the waiter checks that the
// worker still exists and runs.
inline constexpr std::chrono::milliseconds kContourCompletionWaitSliceMs{100};
// Hit shapes kept per frame, one per distinct clip chain; more are prepared but not kept.
inline constexpr std::size_t kMaxFrameHitShapes = 512;

class ContourFrameCandidates final : public FrameCandidates {
 public:
  ContourFrameCandidates(std::array<std::uint32_t, 2> window_id, std::shared_ptr<contour::WindowContours> contours,
                         std::uint64_t last_generation = 0)
      : frames_(window_id, last_generation), contours_(std::move(contours)) {}

  halvo::Result<bool> configure_contour_worker(bool drawing) override { return contours_->configure_worker(drawing); }
  halvo::Result<CandidateFrameToken> open() override { return frames_.open(); }
  halvo::Result<CandidateFrameToken> token(bool in_prepaint) const override { return frames_.token(in_prepaint); }
  void begin_contour_epoch() override {
    contours_->store()->clear();
    // Resetting rewrites the budget's whole chain table: skipped when nothing was charged since.
    if (!budget_fresh_) budget_.reset();
    budget_fresh_ = true;
    hit_shapes_.clear();
    interior_chain_.reset();
    seen_version_.reset();
    (void)contours_->begin_epoch();
  }
  CandidateFrameStatus finish_paint() override {
    seen_version_ = contours_->prune_stale_work();
    const auto& store = contours_->store();
    if (auto failure = store->failure()) return CandidateFrameStatus::failed(*failure);
    CandidateFrameStatus charged = candidate_status(budget_);
    if (charged.kind == CandidateFrameStatus::Kind::Failed) return charged;
    if (store->pending() || charged.kind == CandidateFrameStatus::Kind::Pending) return CandidateFrameStatus::pending();
    return CandidateFrameStatus::ready();
  }
  halvo::Result<std::optional<std::function<void()>>> completion_wait() override {
    auto waiter = HALVO_TRY(contours_->register_completion_waiter(seen_version_.value_or(0)));
    if (!waiter) return std::optional<std::function<void()>>();
    std::weak_ptr<contour::ContourWorker> worker = contours_->worker();
    return std::optional<std::function<void()>>([receiver = std::move(*waiter), worker] {
      // A worker that stops or goes away fires nothing more: the wait ends then too.
      while (!receiver.wait_for(kContourCompletionWaitSliceMs)) {
        auto alive = worker.lock();
        if (!alive || alive->stopped()) return;
      }
    });
  }
  bool activate(const CandidateFrameToken& token) override { return frames_.activate(token); }
  void record_status(CandidateFrameStatus status) override { frames_.record_status(std::move(status)); }
  const CandidateFrameStatus& status() const override { return frames_.status(); }
  std::optional<CandidateFrameToken> current() const override { return frames_.current(); }
  std::optional<CandidateFrameToken> active() const override { return frames_.active(); }
  bool exhausted() const override { return frames_.exhausted(); }

  std::uint32_t charge_contour(float scale) override {
    contour::ContourClipChainRef chain = contours_->clip_stack()->current();
    if (!chain) return 0;
    // A registered shadow pass makes this primitive that shadow: the inner shadow of the clip's
    // innermost outline.
    const std::optional<contour::RegisteredShadow> shadow = contours_->store()->take_shadow();
    budget_fresh_ = false;
    // A chain new to this frame is prepared through the window: with a worker a missing mask is
    // queued and the frame waits for it; without one it is rasterised at once.
    contour::PreparedMaskSource source(*contours_, scale, shadow);
    return budget_.charge(contour::chain_request(*chain, shadow), source).value_or(0);
  }

  bool shadow_registered() const override { return contours_->store()->shadow_registered(); }

  std::optional<ContourInterior> contour_interior() override {
    contour::ContourClipChainRef chain = contours_->clip_stack()->current();
    if (!chain) return std::nullopt;
    // Worked out once for each chain: every primitive painted under it asks.
    if (chain != interior_chain_) {
      interior_chain_ = chain;
      interior_ = chain_interior(*chain);
    }
    return interior_;
  }

  halvo::Result<std::shared_ptr<const HitShape>> prepare_hit_shape(float scale) override {
    contour::ContourClipChainRef chain = HALVO_TRY(contours_->prepare_hit_chain());
    if (!chain) return std::shared_ptr<const HitShape>();
    for (const KeptHitShape& kept : hit_shapes_)
      if (kept.chain == chain && kept.scale == scale) return kept.shape;
    auto shape = std::make_shared<HitShape>();
    shape->bounds = {{chain->clip.origin.x, chain->clip.origin.y}, {chain->clip.size.width, chain->clip.size.height}};
    // Each contour is held through the chain, which the shape keeps alive.
    for (const contour::ScaledContour& entry : chain->entries) shape->contours.emplace_back(chain, &entry);
    shape->contains = [](const void* contour, Point<float> device) {
      return contour::contour_hit_test(*static_cast<const contour::ScaledContour*>(contour), device.x, device.y);
    };
    std::shared_ptr<const HitShape> prepared = std::move(shape);
    if (hit_shapes_.size() < kMaxFrameHitShapes) hit_shapes_.push_back({chain, scale, prepared});
    return prepared;
  }

  void take_frame_contours(FrameContours& out) override {
    switch (budget_.state()) {
      case contour::ContourFrameState::ready: out.status = FrameContours::Status::Ready; break;
      case contour::ContourFrameState::pending: out.status = FrameContours::Status::Pending; break;
      case contour::ContourFrameState::failed: out.status = FrameContours::Status::Failed; break;
    }
    // A frame that charged nothing hands over the header alone, and the budget keeps its words
    // as they are rather than making new ones. Words that hold the header alone already stay.
    if (budget_fresh_) {
      if (!FrameContours::holds_header_only(out.words)) out.words.assign(budget_.words().begin(), budget_.words().end());
      return;
    }
    out.words = budget_.take_words();
    budget_fresh_ = true;
  }

  const std::shared_ptr<contour::WindowContours>& contours() const { return contours_; }

  bool contour_stage_pending() const override { return gpu::contour_stage_pending(); }
  std::function<void()> contour_stage_wait() override {
    std::shared_ptr<contour::ContourWorker> current = contours_->worker();
    std::weak_ptr<contour::ContourWorker> worker = current;
    return [worker, watched = current != nullptr] {
      // A worker that stops or goes away ends the wait too: its window is going.
      while (!gpu::wait_for_contour_stage(kContourCompletionWaitSliceMs)) {
        if (!watched) continue;
        auto alive = worker.lock();
        if (!alive || alive->stopped()) return;
      }
    };
  }

  // What the frame's contour preparation says so far: the first recorded failure's text, or
  // "contour preparation pending" while a mask this frame painted with is still being prepared,
  // by the worker or by the frame's own budget.
  std::optional<std::string> preparation_reason() const {
    if (auto reason = contour::ContourWorker::pending_status(contours_->painting_context(1)).reason) return reason;
    if (budget_.state() == contour::ContourFrameState::pending) return std::string(contour::kContourPreparationPending);
    return std::nullopt;
  }

 private:
  struct KeptHitShape {
    contour::ContourClipChainRef chain;
    float scale = 1;
    std::shared_ptr<const HitShape> shape;
  };

  // Where an exact outline without holes covers every pixel centre fully: more than half a
  // pixel inside its edges (its inset, the second parameter, moves them in), and clear of the
  // corners, which a continuous corner stretches to about one and a half radii. A chain's
  // interior is the overlap of its outlines' bands.
  static std::optional<ContourInterior> chain_interior(const contour::ContourClipChain& chain) {
    constexpr float kCornerReach = 1.528665f;
    std::optional<ContourInterior> out;
    for (const contour::ScaledContour& entry : chain.entries) {
      if (!entry.analytic_present || !entry.hole_list().empty()) return std::nullopt;
      const float x = entry.analytic[0], y = entry.analytic[1], w = entry.analytic[2], h = entry.analytic[3];
      const float radius = std::max(0.0f, std::min({entry.analytic[4], w / 2, h / 2}));
      const float inset = std::max(entry.analytic[5], 0.0f);
      const float edge = inset + 1, corner = inset + kCornerReach * radius + 1;
      // Whole pixels inside the bands, so that pieces cut along them meet without a seam.
      const auto band = [](float left, float top, float right, float bottom) {
        left = std::ceil(left), top = std::ceil(top), right = std::floor(right), bottom = std::floor(bottom);
        return Bounds<float>{{left, top}, {std::max(right - left, 0.0f), std::max(bottom - top, 0.0f)}};
      };
      ContourInterior own{band(x + edge, y + corner, x + w - edge, y + h - corner),
                          band(x + corner, y + edge, x + w - corner, y + h - edge)};
      if (!std::isfinite(x + y + w + h + radius + inset)) return std::nullopt;
      if (out) {
        out->wide = intersect(out->wide, own.wide);
        out->tall = intersect(out->tall, own.tall);
      } else {
        out = own;
      }
    }
    return out;
  }

  CandidateFrames frames_;
  std::shared_ptr<contour::WindowContours> contours_;
  contour::ContourClipChainRef interior_chain_;
  std::optional<ContourInterior> interior_;
  std::optional<std::uint64_t> seen_version_;
  contour::ContourFrameBudget budget_;
  // Nothing charged since the budget was last reset: it holds the header alone.
  bool budget_fresh_ = true;
  std::vector<KeptHitShape> hit_shapes_;
};

// Paints what `paint` paints clipped to `outline` (logical pixels) within the window's content
// mask, through the window's contour service; the clip ends when `paint` returns. Refused when
// the window has no contour service, or with the clip's own error; nothing is painted then.
inline halvo::Status with_contour_clip(Window& window, const contour::Contour& outline,
                                       const std::function<void()>& paint) {
  auto* candidates = dynamic_cast<ContourFrameCandidates*>(window.frame_candidates());
  if (!candidates) return halvo::fail(std::string(kNoWindowContourService));
  const float scale = window.scale_factor();
  const Bounds<float> mask = window.content_mask().bounds;
  const contour::Bounds clip{{mask.origin.x * scale, mask.origin.y * scale},
                             {mask.size.width * scale, mask.size.height * scale}};
  contour::ContourClipGuard guard =
      HALVO_TRY(contour::with_clip_band(candidates->contours()->painting_context(scale), outline, clip));
  paint();
  return {};
}

// The window's contour service, or none for a window drawn without one (a headless window).
inline ContourFrameCandidates* contour_service(Window& window) {
  return dynamic_cast<ContourFrameCandidates*>(window.frame_candidates());
}

}  // namespace glaze
