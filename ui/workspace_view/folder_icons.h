#pragma once
// The desktop's folder icon beside directory rows, without touching the file system while a
// frame is drawn: `FolderIconCache::request` answers at once from what it knows and, when it has
// no fresh answer, checks the path on a background thread and tells the asking view when the
// answer is in. Answers stay fresh for a minute; at most four checks run at once; the least
// recently asked path goes when the cache is full.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "glaze/app/app.h"

namespace halvo::icons {

inline constexpr auto kFolderIconFreshFor = std::chrono::seconds(60);
inline constexpr std::size_t kMaxFolderChecks = 4;
inline constexpr std::size_t kMaxFolderIcons = 227;

// The folder-icon rule: the icon theme's folder icon (a file path) for a directory, else none.
using FolderIconRule = std::function<std::optional<std::string>(const std::string& path)>;
// A directory gets the desktop icon theme's folder icon (the theme chosen in the desktop
// settings, then the common ones; looked up once per process); a path that cannot be examined
// counts as no directory.
std::optional<std::string> desktop_folder_icon(const std::string& path);

class FolderIconCache {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FolderIconCache(FolderIconRule rule = desktop_folder_icon, std::function<Clock::time_point()> now = Clock::now)
      : rule_(std::move(rule)), now_(std::move(now)) {}

  // The answer to draw now (the icon's path, or none); `done` runs on the main thread when a
  // check this request started has stored its answer.
  std::optional<std::string> request(const std::string& path, glaze::App& app, std::function<void()> done);
  // The icon already resolved for the path, if any; starts no check.
  std::optional<std::string> resolved(const std::string& path) const;
  std::size_t size() const;
  std::size_t in_flight() const;

  // The process's cache.
  static FolderIconCache& shared();

 private:
  struct Entry {
    std::optional<std::string> answer;
    Clock::time_point produced;
    std::uint64_t last_use = 0;
  };
  void store(const std::string& path, std::optional<std::string> answer, std::uint64_t tick);

  FolderIconRule rule_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
  std::set<std::string> in_flight_;
  std::uint64_t tick_ = 0;
};

}  // namespace halvo::icons
