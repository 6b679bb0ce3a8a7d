#pragma once
// A connection's byte stream: a Unix socket, or a TLS session over TCP.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "foundation/result.h"

namespace jux::tolv {

using ReadDeadline = std::optional<std::chrono::steady_clock::time_point>;
inline constexpr std::string_view kReadDeadlinePassed = "read deadline passed";

// Milliseconds left before the deadline for poll(2): -1 without one, 0 once it has passed.
int poll_timeout(const ReadDeadline& until);

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads what is available, at most `size` bytes; 0 means the peer closed the stream.
  // With a deadline, fails with kReadDeadlinePassed when nothing arrived before it.
  virtual halvo::Result<std::size_t> read_some(char* buffer, std::size_t size, ReadDeadline until) = 0;
  // Writes every byte or fails; the stream's own write deadline applies.
  virtual halvo::Status write_all(std::string_view bytes) = 0;
  // Ends both directions so that a blocked read or write returns; callable from any thread.
  virtual void shutdown() = 0;
};

}  // namespace jux::tolv
