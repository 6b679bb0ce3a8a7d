#include "ui/compact_chat/compact_chat.h"

#include "domain/validators/unicode_text.h"

namespace halvo::ui::chat {
namespace {

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::size_t user_message_count(const Conversation& conversation) {
  std::size_t count = 0;
  if (conversation.vey) {
    for (const auto& message : conversation.vey->snapshot.messages)
      if (same_ascii_case_insensitive(message.role, "user")) ++count;
    return count;
  }
  for (const auto& message : conversation.messages)
    if (message.role == ChatRole::user) ++count;
  return count;
}

std::optional<std::string> distinct_refusal(const Conversation& conversation) {
  if (!conversation.refusal) return std::nullopt;
  if (!conversation.messages.empty() && conversation.messages.back().content == conversation.refusal)
    return std::nullopt;
  return conversation.refusal;
}

std::optional<std::string> compact_latest_reply(const ChatPanel& panel) {
  const auto& shown = panel.compact_shown;
  const Conversation* conversation = panel.selected_conversation();
  if (!shown || !conversation || shown->connection_namespace != panel.connection_namespace ||
      *panel.store.selected != shown->conversation_key || user_message_count(*conversation) <= shown->user_messages)
    return std::nullopt;
  if (conversation->vey) {
    const auto& messages = conversation->vey->snapshot.messages;
    std::size_t start = 0;
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (same_ascii_case_insensitive(messages[i].role, "user")) start = i + 1;
    for (std::size_t i = start; i < messages.size(); ++i)
      if (same_ascii_case_insensitive(messages[i].role, "assistant")) return messages[i].text;
    return std::nullopt;
  }
  if (!conversation->partial.empty()) return conversation->partial;
  const auto& messages = conversation->messages;
  std::size_t start = 0;
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (messages[i].role == ChatRole::user) start = i + 1;
  for (std::size_t i = start; i < messages.size(); ++i)
    if (messages[i].role == ChatRole::assistant) return messages[i].content;
  return std::nullopt;
}

std::optional<std::string_view> compact_status_label(const ChatPanel& panel) {
  const Conversation* conversation = panel.selected_conversation();
  const VeySnapshot* snapshot = conversation && conversation->vey ? &conversation->vey->snapshot : nullptr;
  auto thread = panel.active_thread();
  if (thread && thread->busy) {
    if (snapshot && snapshot->cancellation_requested) return "Stopping";
    return "Sending";
  }
  if (conversation && conversation->receipt && conversation->receipt->delivery == SubmissionDelivery::unconfirmed)
    return "Interrupted · delivery unconfirmed";
  if (!snapshot) return std::nullopt;
  if (snapshot->ended) return "Ended · start a new conversation";
  if (snapshot->requires_authorization) return "Blocked · authorization required";
  if (!snapshot->requests.empty()) return "Awaiting input";
  if (snapshot->active || snapshot->cancellation_requested) return "Interrupted · reconnect the session";
  return "Ready · service health unchecked";
}

}  // namespace halvo::ui::chat
