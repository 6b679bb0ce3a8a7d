/*
 * Builds the list of conversations a chat panel can show and moves the panel between them. Titles
 * and query go through the same folding, so the search is a plain substring test on lowered text.
 * The cache joins the current connection's matches with the others and keeps the result beside the
 * inputs it was built from. The selection functions write to the panel's store directly:
 * select_thread notes the way back before it leaves the connection, and return_to_connection
 * follows that note. Both settle the state first, then announce, then save.
 */
#include "ui/chat/thread_rail.h"

#include <iterator>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace halvo::ui::chat {
namespace {

// A code point that UTF-8 cannot carry, such as a lone surrogate, sets `error` and leaves `out` as
// it was.
void append_utf8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// Strips ASCII whitespace only. The result points into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string fold_for_search(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT yields a negative value for an ill-formed sequence. The unchecked U16 append below
    // needs a valid code point, so the replacement has to come first.
    if (c < 0) c = 0xFFFD;
    // The full mapping of the character alone (no context), at most three characters.
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, c);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    // The result can outgrow the reserved size: U+023A takes two bytes and lowers to U+2C65, which
    // takes three. With no neighbours to look at, a capital sigma becomes the ordinary small one
    // even at the end of a word.
    int32_t lowered_length = u_strToLower(lowered, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || lowered_length > 8) {
      append_utf8(out, u_tolower(c));
      continue;
    }
    // Steps by code point, so a surrogate pair becomes one four-byte sequence instead of two
    // halves that append_utf8 would drop.
    for (int32_t j = 0; j < lowered_length;) {
      UChar32 d;
      U16_NEXT(lowered, j, lowered_length, d);
      append_utf8(out, d);
    }
  }
  return out;
}

// The query must arrive folded, since only titles are lowered here: "plan" finds "Planning", but
// "Plan" would find nothing.
std::vector<ThreadEntry> thread_matches_query(const Archive& store, std::string_view connection_namespace,
                                              std::string_view folded_query) {
  std::vector<ThreadEntry> entries;
  for (const auto& [key, conversation] : store.conversations) {
    if (conversation->conversation_namespace != connection_namespace) continue;
    if (!folded_query.empty() && fold_for_search(conversation->title).find(folded_query) == std::string::npos) continue;
    entries.push_back(ThreadEntry{key, conversation->title});
  }
  return entries;
}

std::vector<ThreadEntry> other_connection_matches(const Archive& store, std::string_view connection_namespace,
                                                  std::string_view folded_query) {
  std::vector<ThreadEntry> entries;
  for (const auto& [key, conversation] : store.conversations) {
    // The exact opposite of the test in thread_matches_query, so a conversation lands in only one
    // of the two lists.
    if (conversation->conversation_namespace == connection_namespace) continue;
    if (!folded_query.empty() && fold_for_search(conversation->title).find(folded_query) == std::string::npos) continue;
    entries.push_back(ThreadEntry{key, conversation->title, connection_label(*conversation)});
  }
  return entries;
}

std::string connection_label(const Conversation& conversation) {
  // A stored address wins over the namespace; without one, "computer.x" reads "A computer
  // session".
  if (conversation.identity && !conversation.identity->base_url.empty()) return conversation.identity->base_url;
  const std::string_view space = conversation.conversation_namespace;
  if (space.starts_with("halvo.")) return "Halvo Cloud";
  if (space.starts_with("compatible.")) return "A compatible provider";
  if (space.starts_with("computer.")) return "A computer session";
  if (space.starts_with("unbound.")) return "No account connected";
  return "Another connection";
}

SharedThreadEntries ThreadRailCache::entries_for(const ChatPanel& panel, bool* rebuilt) {
  const std::size_t count = panel.store.conversations.size();
  // The raw query is compared, so a trailing space rebuilds the list although the trimmed search
  // is the same. The null test covers the first call, when the default key could equal an empty
  // panel's.
  bool fresh = !entries_ || connection_namespace_ != panel.connection_namespace || query_ != panel.search_query ||
               count_ != count;
  if (fresh) {
    // A query of blanks trims to empty and so lists every conversation.
    auto folded = fold_for_search(trim(panel.search_query));
    auto listed = thread_matches_query(panel.store, panel.connection_namespace, folded);
    auto others = other_connection_matches(panel.store, panel.connection_namespace, folded);
    listed.insert(listed.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    // A new vector for each rebuild: a caller still holding the previous pointer keeps an
    // unchanged list.
    entries_ = std::make_shared<const std::vector<ThreadEntry>>(std::move(listed));
    connection_namespace_ = panel.connection_namespace;
    query_ = panel.search_query;
    count_ = count;
  }
  if (rebuilt) *rebuilt = fresh;
  return entries_;
}

bool select_thread(ChatPanel& panel, const std::string& key) {
  // Every refusal comes before the first write, so false means the panel is untouched.
  if (panel.closing || !panel.saving_enabled) return false;
  auto found = panel.store.conversations.find(key);
  if (found == panel.store.conversations.end()) return false;
  const bool other_connection = found->second->conversation_namespace != panel.connection_namespace;
  // Reading another connection's conversation leaves this connection's chat for a while: what
  // was open (a conversation, or none with the entry field and its draft) is where the way
  // back leads.
  if (other_connection && !panel.reading_other_connection()) {
    // Moving on from one foreign conversation to another skips this, because `selected` then no
    // longer names this connection's chat. Erasing records that nothing was open, so the return
    // does not bring up an older choice.
    if (panel.selected_in_connection())
      panel.store.selected_by_namespace[panel.connection_namespace] = *panel.store.selected;
    else
      panel.store.selected_by_namespace.erase(panel.connection_namespace);
  }
  panel.selected_group.reset();
  panel.repl_open = false;
  panel.store.group_selection.erase(panel.connection_namespace);
  panel.store.selected = key;
  if (other_connection)
    panel.notice = std::string(kOtherConnectionOpened);
  else if (panel.notice == kOtherConnectionOpened)
    panel.notice.reset();
  panel.announce_thread();
  panel.save_conversations();
  return true;
}

bool return_to_connection(ChatPanel& panel) {
  if (panel.closing || !panel.reading_other_connection()) return false;
  const auto& space = panel.connection_namespace;
  auto remembered = panel.store.selected_by_namespace.find(space);
  // The remembered key may no longer be stored, so it must be found and belong to this namespace;
  // otherwise the selection is cleared.
  auto found = remembered == panel.store.selected_by_namespace.end() ? panel.store.conversations.end()
                                                                      : panel.store.conversations.find(remembered->second);
  if (found != panel.store.conversations.end() && found->second->conversation_namespace == space)
    panel.store.selected = found->first;
  else
    panel.store.selected.reset();
  if (panel.notice == kOtherConnectionOpened) panel.notice.reset();
  panel.compact_shown.reset();
  panel.announce_thread();
  panel.save_conversations();
  return true;
}

void open_conversation(ChatPanel& panel, const std::string& key, glaze::Context<ChatPanel>& cx) {
  // select_thread would accept another connection's key, so the namespace is checked before
  // calling it.
  auto found = panel.store.conversations.find(key);
  if (found == panel.store.conversations.end() || found->second->conversation_namespace != panel.connection_namespace)
    return;
  // A refusal, for example while closing, keeps the pending send and asks for no redraw.
  if (!select_thread(panel, key)) return;
  panel.compact_shown.reset();
  cx.notify();
}

}  // namespace halvo::ui::chat
