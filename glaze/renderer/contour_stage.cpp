/*
 * Counts running builds of the contour stages behind one mutex, so that a frame can poll the count
 * and a worker can sleep until it is zero.
 */
#include "glaze/renderer/contour_stage.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace glaze::gpu {

namespace {

struct ContourStageBuilds {
  std::mutex mutex;
  std::condition_variable settled;
  std::uint64_t pending = 0;
};

ContourStageBuilds& builds() {
  static ContourStageBuilds state;
  return state;
}

}  // namespace

void contour_stage_build_started() {
  std::lock_guard lock(builds().mutex);
  ++builds().pending;
}

void contour_stage_build_finished() {
  ContourStageBuilds& s = builds();
  {
    std::lock_guard lock(s.mutex);
    // A finish without a matching start is ignored, as the unsigned count would wrap.
    if (s.pending > 0) --s.pending;
    if (s.pending > 0) return;
  }
  s.settled.notify_all();
}

bool contour_stage_pending() {
  std::lock_guard lock(builds().mutex);
  return builds().pending > 0;
}

bool wait_for_contour_stage(std::chrono::milliseconds slice) {
  ContourStageBuilds& s = builds();
  std::unique_lock lock(s.mutex);
  // The predicate is checked first, so with nothing pending it returns at once.
  return s.settled.wait_for(lock, slice, [&] { return s.pending == 0; });
}

}  // namespace glaze::gpu
