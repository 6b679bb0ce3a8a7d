#pragma once
// The candidate frames of a window backed by its contour state: the candidate generations of
// the rendering layer and the window's contour worker, epoch and frame store. Whoever creates a
// window with a renderer installs one (`Window::set_frame_candidates`); it links the renderer
// and contour components, which the window component itself does not.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "glaze/contour/contour_window.h"
#include "glaze/renderer/candidate_frame.h"
#include "glaze/window/window_frame_draw.h"

namespace glaze {

// How long one wait slice for a contour completion lasts before the waiter checks that the
// worker still exists and runs.
inline constexpr std::chrono::milliseconds kContourCompletionWaitSliceMs{100};

class ContourFrameCandidates final : public FrameCandidates {
 public:
  ContourFrameCandidates(std::array<std::uint32_t, 2> window_id, std::shared_ptr<contour::WindowContours> contours,
                         std::uint64_t last_generation = 0)
      : frames_(window_id, last_generation), contours_(std::move(contours)) {}

  halvo::Result<CandidateFrameToken> open() override { return frames_.open(); }
  halvo::Result<CandidateFrameToken> token(bool in_prepaint) const override { return frames_.token(in_prepaint); }
  void begin_contour_epoch() override {
    contours_->store()->clear();
    seen_version_.reset();
    (void)contours_->begin_epoch();
  }
  CandidateFrameStatus finish_paint() override {
    seen_version_ = contours_->prune_stale_work();
    const auto& store = contours_->store();
    if (auto failure = store->failure()) return CandidateFrameStatus::failed(*failure);
    if (store->pending()) return CandidateFrameStatus::pending();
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

  const std::shared_ptr<contour::WindowContours>& contours() const { return contours_; }

 private:
  CandidateFrames frames_;
  std::shared_ptr<contour::WindowContours> contours_;
  std::optional<std::uint64_t> seen_version_;
};

}  // namespace glaze
