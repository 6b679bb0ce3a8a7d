/*
 * Chooses the assistant's name and avatar seed, and supplies avatar images without making the
 * caller wait. An image is served from a bounded cache or drawn in the background, one at a time
 * per panel; the finished job stores its outcome and notifies the panel, so that asking again
 * finds it.
 */
#include "ui/chat/avatar_cache.h"

#include <algorithm>

#include "glaze/app/app.h"
#include "glaze/app/task.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {
namespace {

// Empty text counts as blank too.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

// A configured seed wins; otherwise the seed is the name shown, except that the "Assistant"
// fallback brings none of its own.
AssistantName assistant_name(const chat::ChatPanel& panel) {
  std::optional<std::string> invitation;
  if (panel.vey_connection && !blank(panel.vey_connection->name)) invitation = panel.vey_connection->name;
  if (const chat::Conversation* selected = panel.selected_conversation()) {
    const auto& configuration = selected->configuration;
    std::optional<std::string> seed;
    if (!configuration.avatarSeed.empty()) seed = configuration.avatarSeed;
    if (!blank(configuration.name)) return {configuration.name, seed ? seed : std::optional(configuration.name)};
    if (!seed) seed = invitation;
    if (invitation) return {*invitation, seed};
    return {"Assistant", seed};
  }
  if (invitation) return {*invitation, invitation};
  return {"Assistant", std::nullopt};
}


// The outer optional is empty on a miss; an empty inner one is a remembered failed drawing. A hit
// moves to the back, which keeps the least recently used entry in front for eviction.
std::optional<std::optional<AvatarImage>> AvatarCache::lookup(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != key) continue;
    auto entry = std::move(*it);
    entries_.erase(it);
    entries_.push_back(std::move(entry));
    return entries_.back().second;
  }
  return std::nullopt;
}

void AvatarCache::insert(std::string key, std::optional<AvatarImage> image) {
  // Removing the old entry first means that replacing a key never evicts another.
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->first == key) {
      entries_.erase(it);
      break;
    }
  if (entries_.size() >= kAvatarCacheEntries) entries_.pop_front();
  entries_.emplace_back(std::move(key), std::move(image));
}

std::optional<AvatarImage> avatar_for(ChatPanel& panel, const std::string& key, glaze::Context<ChatPanel>& cx) {
  if (auto hit = panel.avatars.lookup(key)) return *hit;
  // A key refused while another is pending is not queued; it must be asked for again.
  if (panel.avatars.pending || !panel.avatar_drawer) return std::nullopt;
  panel.avatars.pending = key;
  auto job = cx->background_executor().spawn([drawer = panel.avatar_drawer, key] { return drawer(key); });
  cx.spawn([job = std::move(job), key](glaze::WeakEntity<ChatPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto drawn = co_await job;
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
            // Storing failures too stops each later request from starting the same drawing again
            // while the entry lasts.
            p.avatars.insert(key, drawn ? std::optional<AvatarImage>(*drawn) : std::nullopt);
            p.avatars.pending.reset();
            cx.notify();
          });
        });
      })
      .detach();
  return std::nullopt;
}

}  // namespace halvo::ui::chat
