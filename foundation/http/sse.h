#pragma once
// The server-sent events parser of the chat clients and of the terminal library's chat
// harness: a pure splitter with no transport of its own.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/service_error.h"

namespace halvo::platform::chat {

// Splits a server-sent event stream into event texts. Fields other than "data" and comment
// lines are ignored; an event ends at an empty line.
class SseParser {
 public:
  // What an event whose bytes are not UTF-8 does: the chat panels refuse the stream; the
  // terminal's chat harness shows the reply with the bad sequences replaced, since one stray
  // byte from a local model server should not cost the user the whole answer.
  enum class InvalidUtf8 { refuse, replace };

  explicit SseParser(std::uint64_t event_limit, InvalidUtf8 invalid = InvalidUtf8::refuse)
      : limit_(event_limit), invalid_(invalid) {}
  // Splits one chunk; the texts of the events it completes are appended to `events`. Splitting
  // stops after an event whose text is "[DONE]": what follows is never looked at.
  ServiceResult<void> feed(std::string_view chunk, std::vector<std::string>& events);
  // The same, handing each event's text to `on_event` the moment it is complete (the text is
  // valid during the call only); splitting also stops when `on_event` returns false.
  ServiceResult<void> feed(std::string_view chunk, const std::function<bool(std::string_view)>& on_event);
  bool done() const { return done_; }

 private:
  std::uint64_t limit_;
  InvalidUtf8 invalid_;
  std::string line_;
  std::string data_;
  bool done_ = false;
};

}  // namespace halvo::platform::chat
