#pragma once
// The conversation as the harness holds it in memory: every record of the journal and of this
// session, in order. The model is only ever sent the newest part of it (protocol.h), so the
// memory is bounded by bytes far above that part: once the records exceed the bound, the oldest
// are let go, which no message the model would be sent ever is.

#include <cstddef>
#include <deque>

#include "jux/tolv_records/chat_records.h"

namespace jux::chat {

inline constexpr std::size_t kMaxHistoryBytesKept = 16'777'216;

class ChatHistory {
 public:
  void push(tolv_records::JournalRecord record);
  const std::deque<tolv_records::JournalRecord>& records() const { return records_; }
  std::size_t size() const { return records_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::deque<tolv_records::JournalRecord> records_;
  std::size_t bytes_ = 0;  // of the records' contents
};

}  // namespace jux::chat
