#pragma once
// The system prompt every provider and agent turn starts with: the recipient's persona, the
// instructions of the conversation's settings, and the quoted selected source.

#include <expected>
#include <optional>
#include <string>

#include "ui/chat/chat_records.h"

namespace halvo::ui::chat {

inline constexpr std::size_t kMaxSourceTitleBytes = 1'024;
inline constexpr std::size_t kMaxSourceIdentifierBytes = 8'192;
inline constexpr std::size_t kMaxSourceContentBytes = 120'000;
inline constexpr std::size_t kMaxSourceMetadataBytes = 8'192;

inline constexpr std::string_view kSourceTooLarge = "The selected source is too large for Chat.";
inline constexpr std::string_view kVisionSourceUnsupported =
    "This build cannot attach an authenticated local OCR source yet. The source and draft are retained.";

std::optional<std::string> check_selected_source(const SelectedChatSource& source);
std::expected<std::string, std::string> conversation_system_prompt(const Conversation& conversation);

}  // namespace halvo::ui::chat
