#include "platform/remote_desktop/rfb/snapshots.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/remote_desktop/rfb/rfb.h"

namespace halvo::remote_desktop::rfb {

void Damage::add(const Rectangle& rectangle) {
  if (whole) return;
  if (rectangles.size() >= kMaxRectangles) {
    whole = true;
    rectangles.clear();
    return;
  }
  rectangles.push_back(rectangle);
}

void Damage::clear() {
  rectangles.clear();
  whole = false;
}

SnapshotPool::Buffer* SnapshotPool::free_buffer() {
  for (Buffer& buffer : buffers_) {
    // Only the pool holds it: the slot and the session let it go, and nothing can take a new
    // reference to it. The fence orders their last reads of it before the copy that follows.
    if (buffer.pixels.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      return &buffer;
    }
  }
  return nullptr;
}

// Copies what changed since the buffer's generation; false when the history does not reach
// back that far or an update drew the whole framebuffer.
bool SnapshotPool::bring_up_to_date(const Framebuffer& framebuffer, Buffer& buffer, std::uint64_t generation) const {
  if (buffer.pixels->size() != framebuffer.pixels.size()) return false;
  if (history_.empty() || history_.front().generation > buffer.generation + 1) return false;
  for (const Drawn& drawn : history_)
    if (drawn.generation > buffer.generation && drawn.damage.whole) return false;
  for (const Drawn& drawn : history_) {
    if (drawn.generation <= buffer.generation || drawn.generation > generation) continue;
    for (const Rectangle& r : drawn.damage.rectangles)
      for (std::size_t row = r.y; row < std::size_t{r.y} + r.height; ++row) {
        const std::size_t start = row * framebuffer.width + r.x;
        std::memcpy(buffer.pixels->data() + start, framebuffer.pixels.data() + start,
                    std::size_t{r.width} * sizeof(std::uint32_t));
      }
  }
  return true;
}

std::shared_ptr<const std::vector<std::uint32_t>> SnapshotPool::publish(const Framebuffer& framebuffer,
                                                                        const Damage& damage,
                                                                        std::uint64_t generation) {
  history_.push_back(Drawn{generation, damage});
  if (history_.size() > kHistory) history_.pop_front();

  Buffer* buffer = free_buffer();
  if (!buffer) {
    if (buffers_.size() >= kBuffers)  // the oldest leaves the pool; its holders keep it alive
      buffers_.erase(std::min_element(buffers_.begin(), buffers_.end(), [](const Buffer& a, const Buffer& b) {
        return a.generation < b.generation;
      }));
    buffers_.push_back(Buffer{std::make_shared<std::vector<std::uint32_t>>(), 0});
    buffer = &buffers_.back();
  }
  if (buffer->generation == 0 || !bring_up_to_date(framebuffer, *buffer, generation))
    *buffer->pixels = framebuffer.pixels;
  buffer->generation = generation;
  return buffer->pixels;
}

}  // namespace halvo::remote_desktop::rfb
