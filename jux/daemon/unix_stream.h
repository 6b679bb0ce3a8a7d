/*
 * Gives the tolv::ByteStream calls a socket, with reads bounded by a deadline.
 */
#pragma once
#include "foundation/unique_fd.h"
#include "jux/tolv/stream.h"

namespace jux::daemon {

// A connected Unix stream socket, blocking.
class UnixStream final : public tolv::ByteStream {
 public:
  explicit UnixStream(halvo::UniqueFd fd) : fd_(std::move(fd)) {}
  halvo::Result<std::size_t> read_some(char* buffer, std::size_t size, tolv::ReadDeadline until) override;
  halvo::Status write_all(std::string_view bytes) override;
  // Ends both directions but leaves the descriptor open; fd_ closes it.
  void shutdown() override;

 private:
  halvo::UniqueFd fd_;
};

}  // namespace jux::daemon
