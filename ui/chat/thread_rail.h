#pragma once
// The thread rail's model: the conversations of the current account namespace filtered by the
// search text (both sides case-folded), then those kept from other connections (an earlier
// provider address, another account) so that every stored conversation stays in reach; cached
// until the namespace, the query or the number of conversations changes, and the selection of
// a listed thread.
//
//   auto entries = rail.entries_for(panel);   // rebuilt only when its key changed
//   select_thread(panel, entries->at(i).key);

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

struct ThreadEntry {
  std::string key;
  std::string title;
  // Empty for a conversation of the current connection; otherwise the connection it was made
  // under, in words (its provider address when known).
  std::string other_connection;
  friend bool operator==(const ThreadEntry&, const ThreadEntry&) = default;
};
using SharedThreadEntries = std::shared_ptr<const std::vector<ThreadEntry>>;

// Every character replaced by its full Unicode lower-case mapping, one character at a time.
std::string fold_for_search(std::string_view text);

// The conversations of `connection_namespace`, in key order, whose folded title holds the
// folded query (all of them when the folded query is empty).
std::vector<ThreadEntry> thread_matches_query(const Archive& store, std::string_view connection_namespace,
                                              std::string_view folded_query);
// The same filter over the conversations of every other namespace, in key order, each with
// the connection it belongs to.
std::vector<ThreadEntry> other_connection_matches(const Archive& store, std::string_view connection_namespace,
                                                  std::string_view folded_query);
// The connection a stored conversation was made under, as the rail names it.
std::string connection_label(const Conversation& conversation);

class ThreadRailCache {
 public:
  // The filtered entries for the panel's namespace, query and conversation count; `rebuilt`
  // tells whether they were built anew (the rail then resets its list to their count).
  SharedThreadEntries entries_for(const ChatPanel& panel, bool* rebuilt = nullptr);

 private:
  SharedThreadEntries entries_;
  std::string connection_namespace_;
  std::string query_;
  std::size_t count_ = 0;
};

// Opens a stored conversation as the panel's thread, announces it and saves; does nothing
// while closing, with saving disabled, or for a missing key. A conversation of another
// connection opens to be read, with `kOtherConnectionOpened` as the notice; it is not
// remembered as the current connection's selection. True when the conversation was opened.
bool select_thread(ChatPanel& panel, const std::string& key);

// Back from reading another connection's conversation to this connection's own chat: the
// conversation that was open before (or the one remembered for the connection), else none, so
// the entry field comes back with what was typed into it. Announces and saves; false (nothing
// changed) while closing or when no other connection's conversation is open.
bool return_to_connection(ChatPanel& panel);

// A conversation chosen from outside the panel (a launcher row that may be stale): opened as
// `select_thread` does when it belongs to the current connection, and the compact chat's
// pending send is dropped so no reply of an earlier send shows under it; then redrawn. A
// refused choice changes nothing.
void open_conversation(ChatPanel& panel, const std::string& key, glaze::Context<ChatPanel>& cx);

}  // namespace halvo::ui::chat
