#pragma once
// A window's cache of laid-out lines over two frame generations: a layout asked for during a
// frame is kept in (or moved into) the current frame; `finish_frame` makes the current frame the
// previous one, so a layout nobody asks for survives exactly one frame.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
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

struct LineLayoutKeyHash {
  std::size_t operator()(const LineLayoutKey& key) const noexcept;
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

  // How many layouts the platform has shaped through this cache (for tests and measurement).
  std::size_t shaped_count() const { return shaped_; }

 private:
  struct FrameCache {
    std::unordered_map<LineLayoutKey, std::shared_ptr<const LineLayout>, LineLayoutKeyHash> lines;
    std::unordered_map<LineLayoutKey, std::shared_ptr<const WrappedLineLayout>, LineLayoutKeyHash> wrapped_lines;
    std::vector<LineLayoutKey> used_lines;
    std::vector<LineLayoutKey> used_wrapped_lines;
    void clear();
  };

  std::shared_ptr<PlatformTextSystem> platform_;
  // Lock order: the current frame first, then the previous one.
  mutable std::shared_mutex current_lock_;
  FrameCache current_;
  std::mutex previous_lock_;
  FrameCache previous_;
  std::size_t shaped_ = 0;
};

}  // namespace glaze
