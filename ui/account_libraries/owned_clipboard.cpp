/*
 * Ties a clipboard copy to a fresh random marker and later compares that marker, not the text.
 * marker_ is set only after the read-back matches, so a set marker_ stands for a confirmed copy
 * and makes deadline_ meaningful.
 */
#include "ui/account_libraries/owned_clipboard.h"

#include "foundation/uuid/uuid.h"

namespace halvo::ui::account_libraries {

namespace {

std::optional<std::string> metadata_of(const std::optional<glaze::ClipboardItem>& item) {
  // Only an item with exactly one entry, a string, can match a marker.
  if (!item || item->entries.size() != 1) return std::nullopt;
  const auto* text = std::get_if<glaze::ClipboardString>(&item->entries.front());
  if (!text) return std::nullopt;
  return text->metadata;
}

}  // namespace

std::optional<std::string> OwnedClipboard::copy(const ClipboardPort& port, std::string_view text, Instant now) {
  clear(port);
  auto id = Uuid::random_v4();
  if (!id) return std::string(kClipboardUnconfirmed);
  std::string marker = std::string(kMarkerPrefix) + id->to_string();
  port.write(glaze::ClipboardItem{{glaze::ClipboardString{std::string(text), marker}}});
  if (metadata_of(port.read()) != marker) return std::string(kClipboardUnconfirmed);
  marker_ = std::move(marker);
  deadline_ = now + kOwnedCopyLifetime;
  return std::nullopt;
}

void OwnedClipboard::clear(const ClipboardPort& port) {
  auto marker = std::exchange(marker_, std::nullopt);
  if (!marker) return;
  // marker is set here, so an item without metadata compares unequal and is left alone.
  if (metadata_of(port.read()) == marker) port.write(glaze::ClipboardItem{{glaze::ClipboardString{std::string(), std::nullopt}}});
}

void OwnedClipboard::expire(const ClipboardPort& port, Instant now) {
  if (marker_ && now >= deadline_) clear(port);
}

}  // namespace halvo::ui::account_libraries
