#pragma once
// A window's cache of laid-out lines in two generations: a layout asked for during a frame is
// found in, or moved into, the current frame; `finish_frame` makes the current frame the
// previous one and drops what the previous frame still held, so a layout survives exactly one
// frame without use and the cache never holds more than two frames' texts.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "glaze/text_system/platform_text_system.h"
#include "glaze/window/shared_string.h"
#include "glaze/window/window_text.h"

namespace glaze {

struct LineLayoutKey {
  SharedString text;
  float font_size = 0;
  std::vector<FontRun> runs;
  std::optional<float> wrap_width;
  // Part of the key of wrapped lines only: a line wrapped under a smaller budget has fewer
  // boundaries, so it must not answer for the same line under another budget.
  std::size_t max_lines = 0;
  friend bool operator==(const LineLayoutKey&, const LineLayoutKey&) = default;
};

// A key's fields borrowed from the caller, so that a layout already cached is found without
// copying its text and runs.
struct LineLayoutKeyRef {
  std::string_view text;
  float font_size = 0;
  const std::vector<FontRun>* runs = nullptr;
  std::optional<float> wrap_width;
  std::size_t max_lines = 0;
};

struct LineLayoutKeyHash {
  using is_transparent = void;
  std::size_t operator()(const LineLayoutKey& key) const noexcept;
  std::size_t operator()(const LineLayoutKeyRef& key) const noexcept;
};

struct LineLayoutKeyEqual {
  using is_transparent = void;
  bool operator()(const LineLayoutKey& a, const LineLayoutKey& b) const noexcept { return a == b; }
  bool operator()(const LineLayoutKeyRef& a, const LineLayoutKey& b) const noexcept;
  bool operator()(const LineLayoutKey& a, const LineLayoutKeyRef& b) const noexcept { return (*this)(b, a); }
};

class LineLayoutCache {
 public:
  explicit LineLayoutCache(std::shared_ptr<PlatformTextSystem> platform);

  std::shared_ptr<const LineLayout> layout_line(const SharedString& text, float font_size,
                                                const std::vector<FontRun>& runs);
  std::shared_ptr<const WrappedLineLayout> layout_wrapped_line(const SharedString& text, float font_size,
                                                               const std::vector<FontRun>& runs,
                                                               std::optional<float> wrap_width, std::size_t max_lines);

  LineLayoutIndex layout_index() const;
  void truncate_layout_index(LineLayoutIndex index);
  void finish_frame();

  // How many layouts the platform has shaped through this cache; kept for the tests and
  // benchmarks.
  std::size_t shaped_count() const { return shaped_; }

 private:
  template <typename Layout>
  using Map = std::unordered_map<LineLayoutKey, std::shared_ptr<const Layout>, LineLayoutKeyHash, LineLayoutKeyEqual>;

  struct FrameCache {
    Map<LineLayout> lines;
    Map<WrappedLineLayout> wrapped_lines;
    // The keys used this frame, in order; they point at the maps' own keys, which stay in place
    // until the frame is cleared with the lists.
    std::vector<const LineLayoutKey*> used_lines;
    std::vector<const LineLayoutKey*> used_wrapped_lines;
    void clear();
  };

  std::shared_ptr<PlatformTextSystem> platform_;
  // Lock order: the current frame first, then the previous one.
  mutable std::shared_mutex current_lock_;
  FrameCache current_;
  std::mutex previous_lock_;
  FrameCache previous_;  // the last frame's layouts that this frame has not asked for (yet)
  std::size_t shaped_ = 0;
};

}  // namespace glaze
