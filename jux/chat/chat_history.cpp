#include "jux/chat/chat_history.h"

#include <utility>

#include "jux/chat/protocol.h"

namespace jux::chat {

// Past the sent part only: a record let go could never have reached the model.
static_assert(kMaxHistoryBytesKept >= kMaxHistoryBytesSent);

void ChatHistory::push(tolv_records::JournalRecord record) {
  bytes_ += record.content.size();
  records_.push_back(std::move(record));
  while (records_.size() > 1 && bytes_ > kMaxHistoryBytesKept) {
    bytes_ -= records_.front().content.size();
    records_.pop_front();
  }
}

}  // namespace jux::chat
