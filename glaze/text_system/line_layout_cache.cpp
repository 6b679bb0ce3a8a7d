#include "glaze/text_system/line_layout_cache.h"

#include <cstring>

#include "glaze/text_system/line_layout.h"

namespace glaze {

std::size_t LineLayoutKeyHash::operator()(const LineLayoutKey& key) const noexcept {
  std::size_t h = std::hash<std::string_view>()(key.text.view());
  auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  std::uint32_t bits;
  std::memcpy(&bits, &key.font_size, sizeof bits);
  mix(bits);
  for (const auto& run : key.runs) {
    mix(run.len);
    mix(run.font_id.value);
  }
  mix(key.max_lines);
  if (key.wrap_width) {
    std::memcpy(&bits, &*key.wrap_width, sizeof bits);
    mix(bits + 1);
  }
  return h;
}

void LineLayoutCache::FrameCache::clear() {
  lines.clear();
  wrapped_lines.clear();
  used_lines.clear();
  used_wrapped_lines.clear();
}

LineLayoutCache::LineLayoutCache(std::shared_ptr<PlatformTextSystem> platform) : platform_(std::move(platform)) {}

std::shared_ptr<const LineLayout> LineLayoutCache::layout_line(const SharedString& text, float font_size,
                                                               const std::vector<FontRun>& runs) {
  LineLayoutKey key{text, font_size, runs, std::nullopt};
  std::unique_lock current(current_lock_);
  if (auto it = current_.lines.find(key); it != current_.lines.end()) return it->second;
  std::lock_guard previous(previous_lock_);
  if (auto node = previous_.lines.extract(key)) {
    auto layout = node.mapped();
    current_.used_lines.push_back(node.key());
    current_.lines.insert(std::move(node));
    return layout;
  }
  auto layout = std::make_shared<const LineLayout>(platform_->layout_line(text.view(), font_size, runs));
  ++shaped_;
  current_.used_lines.push_back(key);
  current_.lines.emplace(std::move(key), layout);
  return layout;
}

std::shared_ptr<const WrappedLineLayout> LineLayoutCache::layout_wrapped_line(const SharedString& text, float font_size,
                                                                              const std::vector<FontRun>& runs,
                                                                              std::optional<float> wrap_width,
                                                                              std::size_t max_lines) {
  LineLayoutKey key{text, font_size, runs, wrap_width, wrap_width ? max_lines : 0};
  {
    std::unique_lock current(current_lock_);
    if (auto it = current_.wrapped_lines.find(key); it != current_.wrapped_lines.end()) return it->second;
    std::lock_guard previous(previous_lock_);
    if (auto node = previous_.wrapped_lines.extract(key)) {
      auto layout = node.mapped();
      current_.used_wrapped_lines.push_back(node.key());
      current_.wrapped_lines.insert(std::move(node));
      return layout;
    }
  }
  auto unwrapped = layout_line(text, font_size, runs);
  auto wrapped = std::make_shared<WrappedLineLayout>();
  wrapped->unwrapped = unwrapped;
  wrapped->wrap_width = wrap_width;
  if (wrap_width) wrapped->wrap_boundaries = compute_wrap_boundaries(*unwrapped, text.view(), *wrap_width, max_lines);
  std::unique_lock current(current_lock_);
  current_.used_wrapped_lines.push_back(key);
  std::shared_ptr<const WrappedLineLayout> result = wrapped;
  current_.wrapped_lines.insert_or_assign(std::move(key), result);
  return result;
}

LineLayoutIndex LineLayoutCache::layout_index() const {
  std::shared_lock current(current_lock_);
  return {current_.used_lines.size(), current_.used_wrapped_lines.size()};
}

void LineLayoutCache::truncate_layout_index(LineLayoutIndex index) {
  std::unique_lock current(current_lock_);
  if (index.lines < current_.used_lines.size()) current_.used_lines.resize(index.lines);
  if (index.wrapped_lines < current_.used_wrapped_lines.size()) current_.used_wrapped_lines.resize(index.wrapped_lines);
}

void LineLayoutCache::finish_frame() {
  std::unique_lock current(current_lock_);
  std::lock_guard previous(previous_lock_);
  std::swap(current_, previous_);
  current_.clear();
}

}  // namespace glaze
