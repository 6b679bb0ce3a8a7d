/*
 * Derives the compact chat's texts and offers from a ChatPanel that it reads and does not change.
 * The status label is the centre: the notices filter it, and two of the offers compare it with
 * fixed texts. A conversation comes in two forms, and where `vey` is set the messages and roles
 * come from its snapshot, not from the conversation's own list. Nothing is kept between calls, so
 * a result holds for the panel's state at that moment.
 */
#include "ui/compact_chat/compact_chat.h"

#include <algorithm>

#include "domain/validators/unicode_text.h"

namespace halvo::ui::chat {
namespace {

// Folds only A to Z, so "USER" equals "user" in any locale, while bytes outside ASCII must match
// exactly.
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
  // Only the last message is compared; the same text further back does not hide the refusal.
  if (!conversation.messages.empty() && conversation.messages.back().content == conversation.refusal)
    return std::nullopt;
  return conversation.refusal;
}

// Gives the reply to the send recorded in `compact_shown`. With one user message recorded, a reply
// appears only once the conversation holds at least two, so an older answer is not taken for the
// new one.
std::optional<std::string> compact_latest_reply(const ChatPanel& panel) {
  const auto& shown = panel.compact_shown;
  const Conversation* conversation = panel.selected_conversation();
  // The null check on the conversation stands before the dereference of `selected`, which relies
  // on it.
  if (!shown || !conversation || shown->connection_namespace != panel.connection_namespace ||
      *panel.store.selected != shown->conversation_key || user_message_count(*conversation) <= shown->user_messages)
    return std::nullopt;
  if (conversation->vey) {
    const auto& messages = conversation->vey->snapshot.messages;
    // `start` ends just past the last user message. For user, assistant, user it becomes 3, the
    // loop below finds nothing and there is no reply yet.
    std::size_t start = 0;
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (same_ascii_case_insensitive(messages[i].role, "user")) start = i + 1;
    for (std::size_t i = start; i < messages.size(); ++i)
      if (same_ascii_case_insensitive(messages[i].role, "assistant")) return messages[i].text;
    return std::nullopt;
  }
  // Streamed text wins over stored messages, so a reply shows before it is complete.
  if (!conversation->partial.empty()) return conversation->partial;
  const auto& messages = conversation->messages;
  std::size_t start = 0;
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (messages[i].role == ChatRole::user) start = i + 1;
  for (std::size_t i = start; i < messages.size(); ++i)
    if (messages[i].role == ChatRole::assistant) return messages[i].content;
  return std::nullopt;
}

// The first match wins, so the order is the priority: a busy thread, an unconfirmed delivery, then
// the session's own state. The views point at string literals and stay valid after the panel is
// gone.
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
  // Reached only when the thread is not busy, so a snapshot still marked active has no running
  // turn behind it.
  if (snapshot->active || snapshot->cancellation_requested) return "Interrupted · reconnect the session";
  return "Ready · service health unchecked";
}

namespace {

// Both texts must equal the labels returned above byte for byte, or the offers that compare with
// them are never made.
constexpr std::string_view kInterrupted = "Interrupted · reconnect the session";
constexpr std::string_view kEnded = "Ended · start a new conversation";

}  // namespace

std::vector<std::string> compact_notices(const ChatPanel& panel) {
  std::vector<std::string> lines;
  const auto add = [&](std::string_view text) {
    if (text.empty() || std::find(lines.begin(), lines.end(), text) != lines.end()) return;
    lines.emplace_back(text);
  };
  if (panel.status) add(*panel.status);
  if (panel.notice) add(*panel.notice);
  if (const Conversation* conversation = panel.selected_conversation(); conversation && conversation->error)
    add(*conversation->error);
  if (auto label = compact_status_label(panel); label && *label != "Ready · service health unchecked" && *label != "Sending")
    add(*label);
  return lines;
}

// An empty label compares unequal to any text, so no label means no offer.
bool compact_offers_reconnect(const ChatPanel& panel) {
  // The interrupted session of the selected conversation, while Chat can reconnect it.
  return panel.vey_connection.has_value() && !panel.closing && !panel.account_change->load() &&
         compact_status_label(panel) == kInterrupted;
}

bool compact_offers_new_conversation(const ChatPanel& panel) {
  return !panel.closing && (compact_status_label(panel) == kEnded || panel.reading_other_connection());
}

bool compact_offers_return(const ChatPanel& panel) { return !panel.closing && panel.reading_other_connection(); }

bool compact_reply_in_progress(const ChatPanel& panel) {
  const auto thread = panel.active_thread();
  return thread && thread->busy;
}

bool compact_checking(const ChatPanel& panel) { return panel.provider_save_pending || panel.reconciling; }

// The dot belongs to the prefix: "unbound.gateway.x" matches, a bare "unbound" does not.
bool compact_account_unbound(const ChatPanel& panel) { return panel.connection_namespace.starts_with("unbound."); }

}  // namespace halvo::ui::chat
