// A write to a pipe whose reader has gone is a value, and the process goes on without the
// signal; a whole buffer larger than the pipe reaches a reader that keeps reading.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "foundation/pipe_write.h"
#include "foundation/unique_fd.h"

namespace halvo {
namespace {
namespace pipe_write_test {

TEST(PipeWrite, AGoneReaderIsEpipeAndNoSignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  read_end.reset();
  // With the default disposition the signal would end this test program.
  ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
  EXPECT_EQ(write_all_to_pipe(write_end.get(), "request"), EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(PipeWrite, EveryByteReachesAReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  const std::string sent(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(write_all_to_pipe(write_end.get(), sent), 0);
  write_end.reset();
  reader.join();
  EXPECT_EQ(received.size(), sent.size());
}

}  // namespace pipe_write_test
}  // namespace
}  // namespace halvo
