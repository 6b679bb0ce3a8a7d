/*
 * Holds paths under one deadline that the first add sets and later adds leave alone, then hands
 * them all over in a single take.
 */
#include "ui/files/change_batch.h"

#include <algorithm>
#include <utility>

namespace halvo::ui::files {

bool path_at_or_below(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  if (folder == "/") return path.starts_with('/');
  // The separator test keeps /a/bc from counting as inside /a/b.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

void ChangeBatch::add(std::string path, Clock::time_point now) {
  if (!deadline_) deadline_ = now + kChangeCoalescing;
  if (std::any_of(paths_.begin(), paths_.end(), [&](const std::string& p) { return path_at_or_below(path, p); }))
    return;
  paths_.push_back(std::move(path));
}

std::optional<std::vector<std::string>> ChangeBatch::take_due(Clock::time_point now) {
  // A call exactly at the deadline already takes the batch.
  if (!deadline_ || now < *deadline_) return std::nullopt;
  deadline_.reset();
  return std::exchange(paths_, {});
}

}  // namespace halvo::ui::files
