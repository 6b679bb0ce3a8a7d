#pragma once
// The reader's published frames. Each update is published as a frame of its own that never
// changes afterwards; a frame buffer that no one else holds any more is taken again for a
// later update, and only the rectangles drawn since the frame it last held are copied into
// it. A typed key repaints a few glyphs: copying the whole framebuffer into a fresh
// allocation for it cost more than decoding the update.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace halvo::remote_desktop::rfb {

struct Framebuffer;
struct Rectangle;

// What one update drew: its rectangles, or the whole framebuffer.
struct Damage {
  static constexpr std::size_t kMaxRectangles = 64;  // more than this counts as the whole
  std::vector<Rectangle> rectangles;
  bool whole = false;

  void add(const Rectangle& rectangle);
  void clear();
};

class SnapshotPool {
 public:
  // The latest frame (in the slot, and with the session while it converts it) and the next:
  // the session lets go of one frame before it takes the next and asks for the update after
  // it, so two are enough; when they are not, the frame is a fresh copy as if there were no
  // pool.
  static constexpr std::size_t kBuffers = 2;
  static constexpr std::size_t kHistory = 4;  // updates whose damage is kept

  // The framebuffer as it stands after update `generation`, which drew `damage`.
  std::shared_ptr<const std::vector<std::uint32_t>> publish(const Framebuffer& framebuffer, const Damage& damage,
                                                            std::uint64_t generation);

 private:
  struct Buffer {
    std::shared_ptr<std::vector<std::uint32_t>> pixels;
    std::uint64_t generation = 0;  // the update whose framebuffer it holds
  };
  struct Drawn {
    std::uint64_t generation = 0;
    Damage damage;
  };

  Buffer* free_buffer();
  bool bring_up_to_date(const Framebuffer& framebuffer, Buffer& buffer, std::uint64_t generation) const;

  std::vector<Buffer> buffers_;
  std::deque<Drawn> history_;  // oldest first
};

}  // namespace halvo::remote_desktop::rfb
