// The reader's published frames when their buffers are taken again: every frame must equal the
// framebuffer of its own update, and a frame someone still holds must never change, whatever
// mix of rectangles, whole-frame updates and held frames came before.
#include "platform/remote_desktop/rfb/snapshots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "platform/remote_desktop/rfb/rfb.h"

namespace halvo::remote_desktop::rfb {
namespace {
namespace snapshots_test {

using Pixels = std::vector<std::uint32_t>;
using Frame = std::shared_ptr<const Pixels>;

class Model {
 public:
  Model() {
    framebuffer_.width = 9;
    framebuffer_.height = 5;
    framebuffer_.pixels.assign(9 * 5, 0);
  }
  // One update of `count` random rectangles in random colours.
  void paint(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto x = pick(framebuffer_.width), y = pick(framebuffer_.height);
      const Rectangle r{x, y, static_cast<std::uint16_t>(1 + pick(framebuffer_.width - x)),
                        static_cast<std::uint16_t>(1 + pick(framebuffer_.height - y))};
      const std::uint32_t colour = static_cast<std::uint32_t>(random_()) & 0xffffff;
      for (std::size_t row = r.y; row < std::size_t{r.y} + r.height; ++row)
        std::fill_n(framebuffer_.pixels.begin() + static_cast<std::ptrdiff_t>(row * framebuffer_.width + r.x),
                    r.width, colour);
      damage_.add(r);
    }
  }
  // A size change to the same size: black everywhere, no rectangle says so.
  void clear_all() {
    std::fill(framebuffer_.pixels.begin(), framebuffer_.pixels.end(), 0);
    damage_.whole = true;
  }
  Frame publish() {
    Frame frame = pool_.publish(framebuffer_, damage_, ++generation_);
    damage_.clear();
    return frame;
  }
  const Pixels& pixels() const { return framebuffer_.pixels; }
  std::uint16_t pick(std::uint32_t below) { return static_cast<std::uint16_t>(random_() % below); }

 private:
  std::mt19937 random_{147};
  Framebuffer framebuffer_;
  Damage damage_;
  SnapshotPool pool_;
  std::uint64_t generation_ = 0;
};

TEST(RfbSnapshots, EveryFrameIsItsUpdatesFramebufferAndHeldFramesNeverChange) {
  Model model;
  std::vector<std::pair<Frame, Pixels>> held;  // each frame with the pixels it was published with
  for (int step = 0; step < 400; ++step) {
    const auto kind = model.pick(10);
    if (kind == 0)
      model.clear_all();
    else if (kind == 1)
      model.paint(Damage::kMaxRectangles + 1);  // too many to list: counts as the whole
    else
      model.paint(kind - 2);  // 0 to 7 rectangles; an empty update changes nothing
    Frame frame = model.publish();
    ASSERT_EQ(*frame, model.pixels()) << "step " << step;
    // Hold some frames for a few updates, some for longer than the damage history reaches.
    if (model.pick(3) == 0) held.emplace_back(frame, model.pixels());
    if (!held.empty() && model.pick(held.size() > 4 ? 2 : 8) == 0)
      held.erase(held.begin() + model.pick(static_cast<std::uint32_t>(held.size())));
    for (const auto& [kept, pixels] : held) ASSERT_EQ(*kept, pixels) << "a held frame changed at step " << step;
  }
}

}  // namespace snapshots_test
}  // namespace
}  // namespace halvo::remote_desktop::rfb
