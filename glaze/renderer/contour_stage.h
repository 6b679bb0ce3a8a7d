#pragma once
// Whether the stages that draw contour coverage are still being built, for a view that can draw a
// stand-in for its contour until they are. A renderer builds all its pipelines when it is made,
// so in the program no build is ever pending: the marks below are kept for the views' tests,
// which show the stand-in and the redraw that follows a build's end.
//
//   if (glaze::gpu::contour_stage_pending()) { /* the stand-in */ }
//   glaze::gpu::wait_for_contour_stage(std::chrono::milliseconds(100));  // on a worker

#include <chrono>

namespace glaze::gpu {

// A build of a contour stage began, or ended (the views' tests mark one).
void contour_stage_build_started();
void contour_stage_build_finished();
// Some build of a contour stage has not ended yet.
bool contour_stage_pending();
// Blocks until no build is pending or `slice` has passed; true when none is pending.
bool wait_for_contour_stage(std::chrono::milliseconds slice);

}  // namespace glaze::gpu
