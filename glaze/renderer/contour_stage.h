#pragma once
// Whether the stages that draw contour coverage are still being built. On a driver that compiles
// on the processor they take seconds to build and warm up, well past a window's first frame: a
// view that can draw a stand-in for its contour draws that until they are ready, instead of
// holding the frame back for them. Process-wide: the builds begin with the device, for the
// target the first window draws into.
//
//   if (glaze::gpu::contour_stage_pending()) { /* the stand-in */ }
//   glaze::gpu::wait_for_contour_stage(std::chrono::milliseconds(100));  // on a worker

#include <chrono>

namespace glaze::gpu {

// A build of a contour stage began, or ended (its warm-up included).
void contour_stage_build_started();
void contour_stage_build_finished();
// Some build of a contour stage has not ended yet.
bool contour_stage_pending();
// Blocks until no build is pending or `slice` has passed; true when none is pending.
bool wait_for_contour_stage(std::chrono::milliseconds slice);

}  // namespace glaze::gpu
