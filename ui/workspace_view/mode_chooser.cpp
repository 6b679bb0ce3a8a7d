/*
 * Turns a key into a signed step, moves a selection by that step within the list's bounds, and
 * cuts the titles greedily into pages by estimated width.
 */
#include "ui/workspace_view/mode_chooser.h"

#include <algorithm>

#include "foundation/utf8.h"

namespace halvo::workspace_view {

int chooser_key_step(std::string_view key, bool any_modifier) {
  if (any_modifier) return 0;
  if (key == "right" || key == "down" || key == "tab") return 1;
  if (key == "left" || key == "up") return -1;
  return 0;
}

std::size_t chooser_step(std::size_t index, std::size_t count, int step) {
  if (count == 0) return 0;
  index = std::min(index, count - 1);
  if (step > 0) return index + 1 == count ? index : index + 1;
  if (step < 0) return index == 0 ? index : index - 1;
  return index;
}

std::pair<std::size_t, std::size_t> chooser_page(const std::vector<std::string>& titles, std::size_t selected,
                                                 double width) {
  const double room = std::max(width, 0.0);
  std::size_t first = 0;
  while (first < titles.size()) {
    std::size_t last = first;
    double used = 0;
    while (last < titles.size()) {
      const double pod = kChooserPodFrame + kChooserTitleCharWidth * double(halvo::utf8_char_count(titles[last]));
      const double needed = used + (last == first ? 0 : kChooserPodGap) + pod;
      // The first pod of a page is taken however wide it is, so the outer loop moves on at each
      // pass. With room for 200 and three four-letter titles, a pod takes 40 + 28 = 68: the sums
      // run 68, 144, 220, and the page ends as [0, 2).
      if (last > first && needed > room) break;
      used = needed;
      ++last;
    }
    if (selected < last || last == titles.size()) return {first, last};
    first = last;
  }
  return {0, 0};
}

}  // namespace halvo::workspace_view
