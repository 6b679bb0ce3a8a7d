#pragma once
// A connection's byte stream: a Unix socket, or a TLS session over TCP.

#include <cstddef>
#include <string_view>

#include "foundation/result.h"

namespace jux::tolv {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads what is available, at most `size` bytes; 0 means the peer closed the stream.
  virtual halvo::Result<std::size_t> read_some(char* buffer, std::size_t size) = 0;
  // Writes every byte or fails; the stream's own write deadline applies.
  virtual halvo::Status write_all(std::string_view bytes) = 0;
  // Ends both directions so that a blocked read or write returns; callable from any thread.
  virtual void shutdown() = 0;
};

}  // namespace jux::tolv
