/*
 * Answers from memory which icon belongs beside a directory and refreshes that memory off the main
 * thread. `request` reads the stored answer and, if it is stale or absent, starts a background
 * check whose result reaches `store`, and then the caller's callback runs. `lock_` guards the
 * entries, the set of paths being checked and the use counter, and it is released before the rule
 * or the callback runs. A stale answer is still returned while its replacement is being worked
 * out, so a row keeps its icon during a refresh.
 */
#include "ui/workspace_view/folder_icons.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/icon_theme/icon_theme.h"

namespace halvo::icons {

// Turns the theme lookup into the cache's answer type. "No icon" is an ordinary answer that gets
// stored too, so a path without one is not checked again until that answer ages out.
std::optional<std::string> desktop_folder_icon(const std::string& path) {
  auto icon = icon_theme::folder_icon_for(path);
  if (!icon) return std::nullopt;
  return *icon;
}

// The static is initialised once even when several threads arrive together. The object is never
// deleted, so a check that finishes late still finds it alive through the `this` it captured.
FolderIconCache& FolderIconCache::shared() {
  static FolderIconCache* cache = new FolderIconCache();  // lives for the process
  return *cache;
}

// Ignores age and leaves `last_use` alone, so calling this neither refreshes an entry nor protects
// it from eviction. None means either that the path was never checked or that the check found no
// icon; the caller cannot tell them apart.
std::optional<std::string> FolderIconCache::resolved(const std::string& path) const {
  std::lock_guard guard(lock_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return std::nullopt;
  return found->second.answer;
}

// Returns without waiting for the check. `done` is dropped when this call starts none: on a fresh
// answer, when the path is already being checked, or when four checks are running. A caller turned
// away by the limit has to ask again, for instance on its next frame.
std::optional<std::string> FolderIconCache::request(const std::string& path, glaze::App& app, std::function<void()> done) {
  std::uint64_t tick = 0;
  std::optional<std::string> answer;
  {
    std::lock_guard guard(lock_);
    // The counter orders uses for eviction. It stops at the maximum instead of wrapping, because a
    // wrap to 0 would make the newest use look like the oldest.
    if (tick_ < UINT64_MAX) ++tick_;
    tick = tick_;
    auto found = entries_.find(path);
    if (found != entries_.end()) {
      answer = found->second.answer;
      // Age counts from the moment the answer was stored. At 59 seconds it is returned as it is;
      // at exactly 60 it is stale, so the code goes on to start a check but keeps the old answer
      // to return.
      if (now_() - found->second.produced < kFolderIconFreshFor) {
        found->second.last_use = tick;
        return answer;
      }
    }
    if (in_flight_.size() >= kMaxFolderChecks || in_flight_.contains(path)) return answer;
    // Marked under the same lock as the test above, so two callers cannot both start a check of
    // one path or together pass the limit. `store` takes the mark away again.
    in_flight_.insert(path);
  }
  auto background = app.background_executor();
  // The outer task belongs to the foreground executor, and only the rule goes to the background
  // one. The path, the rule and the callback are held by value because this call returns before
  // the check ends.
  app.foreground_executor()
      .spawn([this, path, tick, rule = rule_, background, done = std::move(done)]() -> glaze::Future<void> {
        auto check = [rule, path] { return rule(path); };
        auto job = background.spawn(std::move(check));
        std::optional<std::string> checked = co_await std::move(job);
        // Stored before `done` runs, so a view that asks again from its callback finds the new
        // answer. `store` has released the lock by then, so that call does not deadlock.
        store(path, std::move(checked), tick);
        if (done) done();
      })
      .detach();
  return answer;
}

// Ends a check: frees its slot, makes room if needed and writes the answer. The tick is the one
// taken when the check was requested, so a slow check does not make its path look more recently
// used than it was.
void FolderIconCache::store(const std::string& path, std::optional<std::string> answer, std::uint64_t tick) {
  std::lock_guard guard(lock_);
  in_flight_.erase(path);
  // Refreshing a known path needs no room, so it evicts nothing. With 227 entries and a new path,
  // the entry with the smallest `last_use` goes first and the count stays at 227. The map cannot
  // be empty here, so `oldest` is a valid iterator to erase.
  if (!entries_.contains(path) && entries_.size() >= kMaxFolderIcons) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
    entries_.erase(oldest);
  }
  entries_[path] = Entry{std::move(answer), now_(), tick};
}

std::size_t FolderIconCache::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

std::size_t FolderIconCache::in_flight() const {
  std::lock_guard guard(lock_);
  return in_flight_.size();
}

}  // namespace halvo::icons
