// Waiting for a descriptor's readiness: how a wait ends, that it holds no worker while it waits,
// and that a dropped wait lets go of the descriptor.

#include "glaze/platform/linux/descriptor_wait.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/unique_fd.h"
#include "glaze/app/executor.h"
#include "glaze/platform/linux/dispatcher.h"
#include "testing/wait_for.h"

namespace glaze::linux_platform {
namespace {
namespace descriptor_wait_test {

using namespace std::chrono_literals;

struct Pair {
  halvo::UniqueFd ours;
  halvo::UniqueFd peer;
};

Pair socket_pair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {halvo::UniqueFd(fds[0]), halvo::UniqueFd(fds[1])};
}

Future<halvo::Result<DescriptorWaitEnd>> await_task(Task<halvo::Result<DescriptorWaitEnd>> task) {
  co_return co_await std::move(task);
}

TEST(DescriptorWait, EndsWhenReadyOrAtTheDeadline) {
  enum class Peer { Silent, Writes, Closes };
  struct Case {
    const char* name;
    Peer peer;
    Duration deadline;
    halvo::Result<DescriptorWaitEnd> expected;
  };
  const Case cases[] = {
      {"data waiting", Peer::Writes, 30s, DescriptorWaitEnd::Ready},
      {"peer hung up", Peer::Closes, 30s, DescriptorWaitEnd::Ready},
      {"nothing comes", Peer::Silent, 50ms, DescriptorWaitEnd::DeadlinePassed},
      {"ready beats a deadline already passed", Peer::Writes, -1s, DescriptorWaitEnd::Ready},
  };
  auto [dispatcher, main] = LinuxTaskDispatcher::create(1);
  BackgroundExecutor background(dispatcher);
  for (const Case& c : cases) {
    Pair pair = socket_pair();
    if (c.peer == Peer::Writes) {
      ASSERT_EQ(::write(pair.peer.get(), "x", 1), 1);
    }
    if (c.peer == Peer::Closes) pair.peer.reset();
    auto end = background.block_with_timeout(
        30s, wait_for_descriptor(pair.ours.get(), POLLIN, std::chrono::steady_clock::now() + c.deadline));
    ASSERT_TRUE(end.has_value()) << c.name;
    EXPECT_EQ(*end, c.expected) << c.name;
  }
}

// Every worker may be waiting on a descriptor while other background work still runs.
TEST(DescriptorWait, AWaitHoldsNoWorker) {
  auto [dispatcher, main] = LinuxTaskDispatcher::create(1);
  BackgroundExecutor background(dispatcher);
  std::vector<Pair> pairs;
  std::vector<Task<halvo::Result<DescriptorWaitEnd>>> waits;
  for (int i = 0; i < 3; ++i) {
    pairs.push_back(socket_pair());
    int fd = pairs.back().ours.get();
    waits.push_back(background.spawn(
        [fd] { return wait_for_descriptor(fd, POLLIN, std::chrono::steady_clock::now() + 30s); }));
  }
  std::atomic<bool> ran{false};
  background.spawn([&ran] { ran = true; }).detach();
  EXPECT_TRUE(halvo::testing::wait_for([&] { return ran.load(); }));
  for (Pair& pair : pairs) ASSERT_EQ(::write(pair.peer.get(), "x", 1), 1);
  for (auto& wait : waits) {
    auto end = background.block_with_timeout(30s, await_task(std::move(wait)));
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, halvo::Result<DescriptorWaitEnd>(DescriptorWaitEnd::Ready));
  }
}

// How many descriptors of this process refer to the same open file as `fd`.
int descriptors_like(int fd) {
  auto target = [](const std::string& link) {
    std::error_code ignored;
    return std::filesystem::read_symlink(link, ignored).string();
  };
  const std::string wanted = target("/proc/self/fd/" + std::to_string(fd));
  int count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored))
    if (target(entry.path()) == wanted) ++count;
  return count;
}

// The watch keeps a duplicate; a wait given up must close it, or a connection the caller closed
// would stay open for as long as the deadline.
TEST(DescriptorWait, ADroppedWaitLetsGoOfTheDescriptor) {
  auto [dispatcher, main] = LinuxTaskDispatcher::create(1);
  BackgroundExecutor background(dispatcher);
  Pair pair = socket_pair();
  int fd = pair.ours.get();
  // Urgent data never comes on this socket, so only the drop can end the wait.
  auto wait = background.spawn([fd] { return wait_for_descriptor(fd, POLLPRI, std::chrono::steady_clock::now() + 1h); });
  ASSERT_TRUE(halvo::testing::wait_for([&] { return descriptors_like(fd) == 2; }));
  pair.ours.reset();
  EXPECT_EQ(::send(pair.peer.get(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT), 1);
  { auto dropped = std::move(wait); }
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    return ::send(pair.peer.get(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EPIPE;
  }));
}

}  // namespace descriptor_wait_test
}  // namespace
}  // namespace glaze::linux_platform
