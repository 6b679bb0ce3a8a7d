#pragma once
// The mode chooser's keyboard walk and its pages: the arrows and Tab move the selection through
// every offered mode (wrapping), and the row shows the page of pods that holds the selection,
// so a mode that does not fit beside the others is still reachable.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::workspace_view {

inline constexpr double kChooserRowMaxWidth = 400;
inline constexpr double kChooserRowPadding = 12;
inline constexpr double kChooserPodGap = 8;
// A pod's width without its title: both paddings, the glyph and the gap after it.
inline constexpr double kChooserPodFrame = 10 + 10 + 18 + 2;
// An upper estimate of one title character's advance at the pods' 12-pixel size.
inline constexpr double kChooserTitleCharWidth = 7;

// How far a key moves the chooser's selection: +1 for Right, Down and Tab, -1 for Left and Up,
// 0 for anything else or with any modifier held.
int chooser_key_step(std::string_view key, bool any_modifier);
// The position `step` away from `index` among `count`, staying at either end.
std::size_t chooser_step(std::size_t index, std::size_t count, int step);
// The pods [first, last) of the page that holds `selected`, for a row `width` pixels wide:
// the titles are split in order into pages that fit, each holding at least one pod.
std::pair<std::size_t, std::size_t> chooser_page(const std::vector<std::string>& titles, std::size_t selected,
                                                 double width);

}  // namespace halvo::workspace_view
