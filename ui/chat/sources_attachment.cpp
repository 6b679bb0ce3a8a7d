/*
 * Tells whether the catalogue passages kept in a conversation still read the same, by rebuilding
 * their stored text and comparing it. The attachment and the shared owner travel together in a
 * request; the check parses the stored content, asks the owner for the current citations and
 * serializes those in a fixed key order. The writers follow the nesting of the JSON: a passage
 * holds eligibility, which holds filters, and each of these levels has its own key table.
 */
#include "ui/chat/sources_attachment.h"

#include <fmt/format.h>

#include <array>

namespace halvo::ui::chat {
namespace {

// The order here is the order in the stored text. Moving a key makes attachments stored in the old
// order count as changed evidence, and a key absent from the table is left out of the output.
constexpr std::array<std::string_view, 15> kPassageKeys = {
    "objectId", "chunkId",  "title",       "path",         "revision",   "startByte",  "endByte",    "text",
    "modifiedAt", "score",  "truncated",   "offsetBasis",  "relationship", "objectKind", "eligibility"};
constexpr std::array<std::string_view, 2> kEligibilityKeys = {"filters", "kind"};
// "session" and "sources" are read but never written.
constexpr std::array<std::string_view, 19> kFilterKeys = {
    "query",      "includeApps",   "limit",         "roots",         "locations",    "sourceRoots", "enabledRoots",
    "sourceFilter", "sourceApps",  "ignoredPatterns", "excludedDirectories", "tags", "tagMode",     "types",
    "modifiedAfter", "modifiedBefore", "journalAfter", "journalBefore", "sort"};

using Write = std::expected<void, std::string>;

// Walks the key table, not the object, so the object's own order has no effect:
// {"text":"a","chunkId":"c"} becomes {"chunkId":"c","text":"a"}. Absent keys are skipped without a
// null. On failure out keeps a half-written object, which serialize_passages discards.
template <std::size_t N>
Write write_ordered(std::string& out, const json::Value& object, const std::array<std::string_view, N>& keys,
                    Write (*nested)(std::string&, std::string_view, const json::Value&)) {
  out.push_back('{');
  bool first = true;
  for (std::string_view key : keys) {
    const json::Value* value = object.find(key);
    if (!value) continue;
    if (!first) out.push_back(',');
    first = false;
    out += fmt::format("\"{}\":", key);
    if (auto written = nested(out, key, *value); !written) return written;
  }
  out.push_back('}');
  return {};
}

Write write_plain(std::string& out, std::string_view, const json::Value& value) {
  auto text = json::write(value);
  if (!text) return std::unexpected(text.error().message);
  out += *text;
  return {};
}

// Filters that are not an object fall through to write_plain and keep their value as it is.
Write write_eligibility_member(std::string& out, std::string_view key, const json::Value& value) {
  if (key == "filters" && value.is_object()) return write_ordered(out, value, kFilterKeys, &write_plain);
  return write_plain(out, key, value);
}

Write write_passage_member(std::string& out, std::string_view key, const json::Value& value) {
  if (key == "eligibility" && value.is_object()) return write_ordered(out, value, kEligibilityKeys, &write_eligibility_member);
  return write_plain(out, key, value);
}

}  // namespace

bool is_sources_attachment(const SelectedChatSource& source) {
  return std::string_view(source.source_identifier).starts_with(kSourcesPrefix);
}

// A source of another kind leaves the attachment empty, and the check then passes even with a null
// owner.
SourcesAttachmentRequest sources_attachment(const Conversation& conversation, std::shared_ptr<SourcesOwner> owner) {
  SourcesAttachmentRequest request;
  if (conversation.source && is_sources_attachment(*conversation.source)) request.attachment = conversation.source;
  request.owner = std::move(owner);
  return request;
}

std::expected<std::string, std::string> serialize_passages(const std::vector<Passage>& passages) {
  std::string out = "[";
  for (std::size_t i = 0; i < passages.size(); ++i) {
    if (i) out.push_back(',');
    if (!passages[i].is_object()) return std::unexpected(fmt::format("passage {} is not an object", i + 1));
    if (auto written = write_ordered(out, passages[i], kPassageKeys, &write_passage_member); !written)
      return std::unexpected(written.error());
  }
  out.push_back(']');
  return out;
}

std::optional<std::string> check_sources_attachment(const SourcesAttachmentRequest& request) {
  if (!request.attachment) return std::nullopt;
  if (!request.owner) return std::string(kSourcesOwnerNotReady);
  const SelectedChatSource& attachment = *request.attachment;
  if (!is_sources_attachment(attachment)) return std::string(kNotSourcesAttachment);
  auto parsed = json::parse(attachment.content);
  if (!parsed) return std::string(kInvalidSourcesContext) + parsed.error().message;
  if (!parsed->is_array()) return fmt::format("{}the passages are not a JSON array", kInvalidSourcesContext);
  std::vector<Passage> stored = parsed->as_array();
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (!stored[i].is_object())
      return std::string(kInvalidSourcesContext) + fmt::format("passage {} is not an object", i + 1);
  if (stored.empty()) return std::string(kNoPassages);
  auto fresh = request.owner->citations(stored);
  if (!fresh) return std::move(fresh.error());
  auto text = serialize_passages(*fresh);
  if (!text) return std::move(text.error());
  // Only the content is replaced, so a difference can come from nothing but the text. The
  // comparison is exact: a stored [{"text":"a","path":"p"}] counts as changed even if the
  // catalogue agrees, because the fresh text puts path first.
  SelectedChatSource copy = attachment;
  copy.content = std::move(*text);
  if (copy != attachment) return std::string(kEvidenceChanged);
  return std::nullopt;
}

}  // namespace halvo::ui::chat
