#include "platform/gateway_runtime/http_runtime.h"

#include <dirent.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

namespace halvo::gateway {
namespace {

std::size_t thread_count() {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(tasks);
  return count;
}

// The count once it holds still: a joined thread leaves the task list a moment after its join
// returns (the kernel wakes the joiner before it releases the task).
std::size_t settled_thread_count() {
  std::size_t count = thread_count();
  for (int same = 0; same < 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t now = thread_count();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

TEST(HttpRuntimeTest, LazyAndBuiltOnceWithTwoWorkersForTwoCallersAtOnce) {
  // A first thread of the process may bring helper threads of its own (a sanitizer's): let it
  // do so before counting.
  std::thread([] {}).join();
  std::size_t before = settled_thread_count();
  std::latch ready(2);
  Result<HttpRuntime*> first = fail("unset"), second = fail("unset");
  {
    std::jthread a([&] { ready.arrive_and_wait(), first = http_runtime(); });
    std::jthread b([&] { ready.arrive_and_wait(), second = http_runtime(); });
  }
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ((*first)->worker_threads(), kHttpRuntimeThreads);
  EXPECT_EQ(settled_thread_count(), before + kHttpRuntimeThreads);  // the two callers are gone, two workers stay
  EXPECT_EQ(*http_runtime(), *first);

  std::promise<std::thread::id> ran;
  (*first)->spawn([&] { ran.set_value(std::this_thread::get_id()); });
  auto id = ran.get_future();
  ASSERT_EQ(id.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST(HttpRuntimeTest, AThreadThatCannotBeCreatedGivesTheUnavailableFailure) {
  std::atomic<int> started{0};
  auto second_fails = [&](std::function<void()> body) -> Result<std::thread> {
    if (started.fetch_add(1) == 1) return fail("Resource temporarily unavailable");
    return start_thread(std::move(body));
  };
  std::size_t before = settled_thread_count();
  auto built = HttpRuntime::build(second_fails);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, kRuntimeUnavailable);
  EXPECT_EQ(settled_thread_count(), before);  // the first worker was stopped and joined
}

}  // namespace
}  // namespace halvo::gateway
