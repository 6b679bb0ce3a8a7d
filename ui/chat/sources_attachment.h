#pragma once
// Catalogue passages attached to a conversation as evidence. The passages are checked against
// the catalogue again before a message that carries them is sent, so a send never rests on
// evidence that changed since it was attached.
//
//   auto request = chat::sources_attachment(conversation, panel.sources_owner);
//   if (auto refused = chat::check_sources_attachment(request)) ...;  // one sentence

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "ui/chat/chat_records.h"

namespace halvo::ui::chat {

inline constexpr std::string_view kSourcesPrefix = "sources:";
inline constexpr std::string_view kSourcesOwnerNotReady = "The shared Sources owner is not ready. Your draft is retained.";
inline constexpr std::string_view kNotSourcesAttachment = "This is not a Sources attachment";
inline constexpr std::string_view kInvalidSourcesContext = "Invalid retained Sources context: ";
inline constexpr std::string_view kNoPassages = "The Sources attachment has no passages";
inline constexpr std::string_view kEvidenceChanged =
    "The Sources evidence changed. Attach freshly validated context before sending; your draft is retained.";

// One catalogue passage in its JSON form (an object with the catalogue's keys).
using Passage = json::Value;

// The shared Sources owner, made by the Sources side: fresh citations for stored passages.
class SourcesOwner {
 public:
  virtual ~SourcesOwner() = default;
  // The same citations as they read in the catalogue now, or one sentence.
  virtual std::expected<std::vector<Passage>, std::string> citations(const std::vector<Passage>& passages) = 0;
};

struct SourcesAttachmentRequest {
  std::optional<SelectedChatSource> attachment;  // only a Sources attachment
  std::shared_ptr<SourcesOwner> owner;
};

bool is_sources_attachment(const SelectedChatSource& source);
SourcesAttachmentRequest sources_attachment(const Conversation& conversation, std::shared_ptr<SourcesOwner> owner);
// Nothing when the attachment is absent or still holds; otherwise one sentence.
std::optional<std::string> check_sources_attachment(const SourcesAttachmentRequest& request);
// The passages as one compact JSON array with every key in its fixed order: the same passages
// always give the same bytes.
std::expected<std::string, std::string> serialize_passages(const std::vector<Passage>& passages);

}  // namespace halvo::ui::chat
