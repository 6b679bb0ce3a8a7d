/*
 * Decides whether a reply may replace the waiting one, by account and folder, and whether a
 * display pair differs from the stored one.
 */
#include "platform/spoken_replies/reply_handoff.h"

#include <vector>

namespace halvo::spoken_replies {
namespace {

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    std::string text = part.native();
    // Empty names stand for a trailing separator; a doubled one is folded by the iteration.
    if (text.empty()) continue;
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

bool same_workspace_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The comparison is purely lexical: "/a//b/" and "/a/b" both give "/", "a" and "b", while
  // symbolic links and ".." are not resolved.
  return components(a) == components(b);
}

Status accept_reply_handoff(std::optional<SpokenReplyHandoff>& pending, const SpokenReplyOwner& owner,
                            std::optional<SpokenReplyHandoff> handoff) {
  if (handoff && (handoff->account_identity != owner.account_identity ||
                  !same_workspace_folder(handoff->workspace_folder, owner.workspace_folder)))
    return fail(std::string(kForeignHandoff));
  pending = std::move(handoff);
  return {};
}

bool DisplayPair::take(bool new_dark, std::uint8_t new_palette) {
  if (new_dark == dark && new_palette == palette) return false;
  dark = new_dark;
  palette = new_palette;
  return true;
}

}  // namespace halvo::spoken_replies
