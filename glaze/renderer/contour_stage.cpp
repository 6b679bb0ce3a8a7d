#include "glaze/renderer/contour_stage.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace glaze::gpu {

namespace {

struct ContourStageBuilds {
  std::mutex mutex;
  std::condition_variable settled;
  std::uint64_t pending = 0;
  bool wanted = false;
  // Releases still to run when the stages are wanted; one for each live holder.
  std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> releases;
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
  return s.settled.wait_for(lock, slice, [&] { return s.pending == 0; });
}

void contour_stage_wanted() {
  std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> releases;
  {
    std::lock_guard lock(builds().mutex);
    if (builds().wanted) return;
    builds().wanted = true;
    releases = std::move(builds().releases);
  }
  for (auto& [holder, release] : releases)
    if (!holder.expired()) release();
}

void on_contour_stage_wanted(std::weak_ptr<void> holder, std::function<void()> release) {
  {
    std::lock_guard lock(builds().mutex);
    if (!builds().wanted) {
      std::erase_if(builds().releases, [](const auto& entry) { return entry.first.expired(); });
      builds().releases.emplace_back(std::move(holder), std::move(release));
      return;
    }
  }
  release();
}

}  // namespace glaze::gpu
