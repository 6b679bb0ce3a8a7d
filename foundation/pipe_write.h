#pragma once
// Writes to a pipe or socket whose reader may already have gone (a child that ended, a peer
// that closed). Such a write raises SIGPIPE, which would end the whole program; here the calling
// thread holds the signal back for the write and takes the one it raised, so the reader's end
// is an EPIPE value the caller reports.

#include <string_view>

namespace halvo {

// Every byte, retrying interrupted writes. Returns 0, or the errno of the write that failed
// (EPIPE when the reader has gone).
int write_all_to_pipe(int fd, std::string_view bytes);

}  // namespace halvo
