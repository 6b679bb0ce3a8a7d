#pragma once
// Requests sent without waiting for the server's answer, whose failure is still logged: the
// server answers a failed request with an error in the event stream, and an event that follows
// a request shows it succeeded. A key that resizes the window then does not wait for a round trip
// to the server before its frame.

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <source_location>
#include <string>

namespace glaze::x11 {

class UncheckedRequests {
 public:
  // Remembers the request of `sequence`, and what to log, where, should it fail. Only the
  // latest few are kept: a failure of an older one is no longer told apart.
  void sent(std::uint32_t sequence, std::string failure, std::source_location where = std::source_location::current());
  // Logs the failure of a remembered request the error answers; true when it was one.
  bool log_failure(const xcb_generic_error_t& error);
  // An event the server sent after handling `sequence`: every earlier request succeeded.
  void handled_up_to(std::uint32_t sequence);
  std::size_t remembered() const { return pending_.size(); }

 private:
  struct Pending {
    std::uint32_t sequence;
    std::string failure;
    std::source_location where;
  };
  std::deque<Pending> pending_;
};

}  // namespace glaze::x11
