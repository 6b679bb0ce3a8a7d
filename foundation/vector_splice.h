#pragma once
// Replaces a stretch of a vector with other elements, written over in place so that the
// elements after it move only when the count changes: a text edit's new rows or styles, say.
//
//   splice(rows, 4, 6, fresh);  // rows[4..6) become fresh, whatever its size
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace halvo {

template <typename T>
void splice(std::vector<T>& all, std::size_t from, std::size_t to, const std::vector<T>& fresh) {
  const auto at = [](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
  const std::size_t replaced = to - from, common = std::min(replaced, fresh.size());
  std::copy(fresh.begin(), fresh.begin() + at(common), all.begin() + at(from));
  if (replaced > fresh.size())
    all.erase(all.begin() + at(from + common), all.begin() + at(to));
  else
    all.insert(all.begin() + at(from + common), fresh.begin() + at(common), fresh.end());
}

// The same, moving the fresh elements in rather than copying them (shaped lines, say).
template <typename T>
void splice(std::vector<T>& all, std::size_t from, std::size_t to, std::vector<T>&& fresh) {
  const auto at = [](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
  const std::size_t replaced = to - from, common = std::min(replaced, fresh.size());
  std::move(fresh.begin(), fresh.begin() + at(common), all.begin() + at(from));
  if (replaced > fresh.size())
    all.erase(all.begin() + at(from + common), all.begin() + at(to));
  else
    all.insert(all.begin() + at(from + common), std::make_move_iterator(fresh.begin() + at(common)),
               std::make_move_iterator(fresh.end()));
}

}  // namespace halvo
