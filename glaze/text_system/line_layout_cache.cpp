/*
 * Finds or makes shaped and wrapped lines under keys of text, font size, font runs and wrap
 * settings. A lookup tries the current frame's maps, then moves a hit over from the previous
 * frame's, and only then does the work. Wrapped lines are built on the result of layout_line, so
 * the same text wrapped at several widths is shaped once while its unwrapped layout stays cached.
 */
#include "glaze/text_system/line_layout_cache.h"

#include <cstring>

#include "glaze/text_system/line_layout.h"

namespace glaze {

namespace {
LineLayoutKeyRef key_ref(const LineLayoutKey& key) {
  return {key.text.view(), key.font_size, &key.runs, key.wrap_width, key.max_lines};
}

}  // namespace

// Both overloads must give equal keys the same hash for borrowed lookups to find owned keys, so
// the one for owned keys goes through key_ref to this one.
std::size_t LineLayoutKeyHash::operator()(const LineLayoutKeyRef& key) const noexcept {
  std::size_t h = std::hash<std::string_view>()(key.text);
  auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  std::uint32_t bits;
  std::memcpy(&bits, &key.font_size, sizeof bits);
  mix(bits);
  for (const auto& run : *key.runs) {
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

std::size_t LineLayoutKeyHash::operator()(const LineLayoutKey& key) const noexcept { return (*this)(key_ref(key)); }

bool LineLayoutKeyEqual::operator()(const LineLayoutKeyRef& a, const LineLayoutKey& b) const noexcept {
  return a.text == b.text.view() && a.font_size == b.font_size && *a.runs == b.runs && a.wrap_width == b.wrap_width &&
         a.max_lines == b.max_lines;
}

void LineLayoutCache::FrameCache::clear() {
  lines.clear();
  wrapped_lines.clear();
  used_lines.clear();
  used_wrapped_lines.clear();
}

LineLayoutCache::LineLayoutCache(std::shared_ptr<PlatformTextSystem> platform) : platform_(std::move(platform)) {}

// The current lock is held across the platform call, so two threads asking for the same new line
// shape it once.
std::shared_ptr<const LineLayout> LineLayoutCache::layout_line(const SharedString& text, float font_size,
                                                               const std::vector<FontRun>& runs) {
  // The line budget of 0 matches the default in the key stored below; another value here would
  // miss stored lines.
  const LineLayoutKeyRef ref{text.view(), font_size, &runs, std::nullopt, 0};
  std::unique_lock current(current_lock_);
  if (auto it = current_.lines.find(ref); it != current_.lines.end()) return it->second;
  std::lock_guard previous(previous_lock_);
  if (auto it = previous_.lines.find(ref); it != previous_.lines.end()) {
    // Moving the map node copies neither the key nor the layout.
    auto moved = current_.lines.insert(previous_.lines.extract(it)).position;
    current_.used_lines.push_back(&moved->first);
    return moved->second;
  }
  LineLayoutKey key{text, font_size, runs, std::nullopt};
  auto layout = std::make_shared<const LineLayout>(platform_->layout_line(text.view(), font_size, runs));
  ++shaped_;
  auto stored = current_.lines.emplace(std::move(key), layout).first;
  current_.used_lines.push_back(&stored->first);
  return layout;
}

std::shared_ptr<const WrappedLineLayout> LineLayoutCache::layout_wrapped_line(const SharedString& text, float font_size,
                                                                              const std::vector<FontRun>& runs,
                                                                              std::optional<float> wrap_width,
                                                                              std::size_t max_lines) {
  // Without a wrap width the budget has no effect, so it is folded to 0 and callers with different
  // budgets share one entry.
  const LineLayoutKeyRef ref{text.view(), font_size, &runs, wrap_width, wrap_width ? max_lines : 0};
  {
    // This lock must end with the block, because layout_line takes the same mutex and it cannot be
    // locked twice by one thread.
    std::unique_lock current(current_lock_);
    if (auto it = current_.wrapped_lines.find(ref); it != current_.wrapped_lines.end()) return it->second;
    std::lock_guard previous(previous_lock_);
    if (auto it = previous_.wrapped_lines.find(ref); it != previous_.wrapped_lines.end()) {
      auto moved = current_.wrapped_lines.insert(previous_.wrapped_lines.extract(it)).position;
      current_.used_wrapped_lines.push_back(&moved->first);
      return moved->second;
    }
  }
  LineLayoutKey key{text, font_size, runs, wrap_width, wrap_width ? max_lines : 0};
  auto unwrapped = layout_line(text, font_size, runs);
  auto wrapped = std::make_shared<WrappedLineLayout>();
  wrapped->unwrapped = unwrapped;
  wrapped->wrap_width = wrap_width;
  if (wrap_width) wrapped->wrap_boundaries = compute_wrap_boundaries(*unwrapped, text.view(), *wrap_width, max_lines);
  std::unique_lock current(current_lock_);
  std::shared_ptr<const WrappedLineLayout> result = wrapped;
  // Another thread may have stored the same key since the lookup; its layout is replaced here, and
  // callers already holding it keep it alive.
  auto stored = current_.wrapped_lines.insert_or_assign(std::move(key), result).first;
  current_.used_wrapped_lines.push_back(&stored->first);
  return result;
}

LineLayoutIndex LineLayoutCache::layout_index() const {
  std::shared_lock current(current_lock_);
  return {current_.used_lines.size(), current_.used_wrapped_lines.size()};
}

// Shortens the lists of used keys only; the layouts stay in the maps and can still be found. An
// index past the end of a list leaves that list as it is.
void LineLayoutCache::truncate_layout_index(LineLayoutIndex index) {
  std::unique_lock current(current_lock_);
  if (index.lines < current_.used_lines.size()) current_.used_lines.resize(index.lines);
  if (index.wrapped_lines < current_.used_wrapped_lines.size()) current_.used_wrapped_lines.resize(index.wrapped_lines);
}

void LineLayoutCache::finish_frame() {
  std::unique_lock current(current_lock_);
  std::lock_guard previous(previous_lock_);
  // Swapping the maps leaves their nodes in place, so the key pointers in the lists that move with
  // them remain valid.
  std::swap(current_, previous_);
  current_.clear();
}

}  // namespace glaze
