#pragma once
// Coalesces the folder watcher's reports: the first path opens a batch that closes 120 ms
// later with every path reported meanwhile, leaving out a path equal to or inside one already
// taken.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace halvo::ui::files {

inline constexpr std::chrono::milliseconds kChangeCoalescing{120};

class ChangeBatch {
 public:
  using Clock = std::chrono::steady_clock;
  void add(std::string path, Clock::time_point now);
  // The batch, once its 120 ms have passed.
  std::optional<std::vector<std::string>> take_due(Clock::time_point now);
  bool open() const { return deadline_.has_value(); }
  // When the open batch closes.
  std::optional<Clock::time_point> deadline() const { return deadline_; }

 private:
  std::vector<std::string> paths_;
  std::optional<Clock::time_point> deadline_;
};

// `path` equals `folder` or lies inside it, component by component.
bool path_at_or_below(const std::string& path, const std::string& folder);

}  // namespace halvo::ui::files
