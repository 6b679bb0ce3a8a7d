#pragma once
// The chat panel's avatars by persona key: at most 64, the least recently looked-up one
// replaced first, one drawn at a time off the main thread. A key whose drawing failed stays in
// the cache without an image, so it is not drawn again while it stays.
//
//   if (auto image = chat::avatar_for(panel, seed, cx)) ... draw it ...;

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/image/render_image.h"

namespace halvo::ui::chat {

class ChatPanel;

inline constexpr std::size_t kAvatarCacheEntries = 64;

using AvatarImage = std::shared_ptr<glaze::RenderImage>;
// Draws the avatar of a persona key; runs on a background thread.
using AvatarDrawer = std::function<std::expected<AvatarImage, std::string>(std::string_view key)>;

class AvatarCache {
 public:
  // A hit moves the entry to the newest end; the image (none for a failed drawing) on a hit.
  std::optional<std::optional<AvatarImage>> lookup(std::string_view key);
  // Stores a finished drawing at the newest end, dropping the oldest entry when full.
  void insert(std::string key, std::optional<AvatarImage> image);
  std::size_t size() const { return entries_.size(); }

  // The key being drawn, if any.
  std::optional<std::string> pending;

 private:
  std::deque<std::pair<std::string, std::optional<AvatarImage>>> entries_;
};

// The assistant's shown name and the seed of its avatar: the selected conversation's own
// configuration first, then the remote agent's invitation, else "Assistant" without a seed.
struct AssistantName {
  std::string name;
  std::optional<std::string> avatar_seed;
};
AssistantName assistant_name(const ChatPanel& panel);

// The avatar of `key`, or none while it is drawn (or when it failed, or no drawer is installed).
std::optional<AvatarImage> avatar_for(ChatPanel& panel, const std::string& key, glaze::Context<ChatPanel>& cx);

}  // namespace halvo::ui::chat
