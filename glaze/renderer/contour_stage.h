#pragma once
// Whether the stages that draw contour coverage are still being built. On a driver that compiles
// on the processor they take seconds to build and warm up: a view with contours reads its frame
// as pending until they are ready. Process-wide: the builds begin with the device, for the
// target the first window draws into.
//
//   if (glaze::gpu::contour_stage_pending()) { /* contour preparation pending */ }
//   glaze::gpu::wait_for_contour_stage(std::chrono::milliseconds(100));  // on a worker

#include <chrono>
#include <functional>
#include <memory>

namespace glaze::gpu {

// A build of a contour stage began, or ended (its warm-up included).
void contour_stage_build_started();
void contour_stage_build_finished();
// Some build of a contour stage has not ended yet.
bool contour_stage_pending();
// Blocks until no build is pending or `slice` has passed; true when none is pending.
bool wait_for_contour_stage(std::chrono::milliseconds slice);

// A window holds its frame back until the stages are built instead of drawing without them:
// builds that wait for a first frame to be drawn start now, since none is drawn before them.
void contour_stage_wanted();
// Runs `release` once the stages are wanted (at once when they already are), while `holder`
// lives.
void on_contour_stage_wanted(std::weak_ptr<void> holder, std::function<void()> release);

}  // namespace glaze::gpu
