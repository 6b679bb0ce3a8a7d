#pragma once
// The hand-over of one completed chat reply to the spoken-replies side: a reply is accepted only
// for the account and workspace that side serves, and the display pair is taken only when it
// changed, so an unchanged pair redraws nothing.
//
//   if (auto refused = accept_reply_handoff(pending, owner, std::move(handoff)); !refused) notice = refused.error().message;

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::spoken_replies {

inline constexpr std::string_view kForeignHandoff = "The spoken reply handoff belongs to another account or workspace.";

// One completed reply as the workspace records it; only the account identity and the
// workspace folder are read here, the rest is carried unchanged.
struct SpokenReplyHandoff {
  std::string account_identity;
  std::filesystem::path workspace_folder;
  std::string conversation_key;
  std::string reply_id;
  std::shared_ptr<const std::string> text;
};

// Whom the spoken replies serve.
struct SpokenReplyOwner {
  std::string account_identity;
  std::filesystem::path workspace_folder;
};

// Component by component: a doubled or trailing separator makes no difference.
bool same_workspace_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// A handoff of the owner's account (exact bytes) and workspace replaces `pending`; an empty one
// clears it. A foreign one is dropped with `kForeignHandoff` and `pending` stays as it was.
Status accept_reply_handoff(std::optional<SpokenReplyHandoff>& pending, const SpokenReplyOwner& owner,
                            std::optional<SpokenReplyHandoff> handoff);

// The dark flag and palette index (0 to 3) the views pick their colours with.
struct DisplayPair {
  bool dark = true;
  std::uint8_t palette = 0;
  // Stores the pair; false, and nothing changed, when it equals the stored one.
  bool take(bool new_dark, std::uint8_t new_palette);
};

}  // namespace halvo::spoken_replies
