/*
 * Checks that opening one project store path twice in a process yields one shared owner, which
 * lives until its last holder lets go or it is stopped. Commands and native events go in to the
 * owner thread, and results come out as versioned state read from its cell. Where a test waits for
 * a change, it reads the version or notification count before acting and then waits past it, so a
 * change that lands early is not missed.
 */
#include "platform/projects/authority.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::projects {
namespace {
namespace authority_test {

// Linux keeps at most 15 bytes of a thread's name, so callers pass the cut form: halvo-native-pr
// is exactly 15 long.
bool has_thread_named(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  bool found = false;
  while (dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name) found = true;
  }
  ::closedir(tasks);
  return found;
}

TEST(ProjectsOwnerRegistry, OneOwnerPerStore) {
  testing::TempDir temp;
  std::string root = temp.path() + "/YolmProjects";
  auto first = open_owner(root);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The extra /./ spells the same directory differently, so a registry keyed on the raw string
  // would fail here.
  auto second = open_owner(temp.path() + "/./YolmProjects");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_TRUE(testing::wait_for([] { return has_thread_named("halvo-native-pr"); }));
  std::uint64_t epoch = (*first)->authority()->epoch();
  EXPECT_EQ(epoch % 2, 0u);
  // Another process's instance would be refused; so is a second store object in this one.
  EXPECT_EQ(open_store(root).error().message, kOwnerElsewhere);

  // Commands run on the owner thread and publish a whole snapshot after each step.
  auto seen = (*first)->cell()->read().version;
  auto error = (*first)->run_command([](OwnerState& state) -> std::optional<std::string> {
    Snapshot next = state.store.snapshot;
    // No project in the new store has this id, so publish_snapshot refuses the selection. The
    // refusal comes back as the inner optional, while the outer result says whether the command
    // ran at all.
    next.selected_project_id = "00000000-0000-4000-8000-000000000001";
    auto published = publish_snapshot(state.store, next);
    return published ? std::nullopt : std::optional(published.error().message);
  });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(**error, "The project snapshot has an unsupported schema, too many projects, or an invalid selection.");
  auto state = (*first)->cell()->wait_past(seen, std::chrono::seconds(5));
  EXPECT_GT(state.version, seen);
  EXPECT_EQ(state.error, **error);

  // The last holder's release moves the authority on and wakes whoever waits on it.
  const auto authority = (*first)->authority();
  const auto notified = authority->notifications();
  // Both handles share one owner, so both must go before it ends; the authority copied above
  // outlives them and can still be read.
  first->reset();
  second->reset();
  EXPECT_GT(authority->epoch(), epoch);
  EXPECT_GT(authority->notifications(), notified);
  auto third = open_owner(root);  // every holder let go: a fresh owner with a fresh epoch
  ASSERT_TRUE(third.has_value()) << third.error().message;
  EXPECT_GT((*third)->authority()->epoch(), epoch);
}

TEST(ProjectsOwnerRegistry, EpochsRebindAndStop) {
  testing::TempDir temp;
  auto owner = *open_owner(temp.path() + "/YolmProjects");
  std::uint64_t n = owner->authority()->epoch() / 2;
  std::uint64_t notified = owner->authority()->notifications();
  // The check takes half the epoch: epoch 6 gives n = 3, and asking with 4 answers false instead
  // of an error.
  EXPECT_FALSE(*check_owner_running(*owner, n + 1, "stale"));
  EXPECT_TRUE(*check_owner_running(*owner, n, "current"));
  EXPECT_GT(owner->authority()->wait_past(notified, std::chrono::seconds(5)), notified);
  supersede_owner(*owner);
  EXPECT_FALSE(*check_owner_running(*owner, n, "old epoch"));
  EXPECT_TRUE(*check_owner_running(*owner, owner->authority()->epoch() / 2, "new epoch"));
  ASSERT_TRUE(stop_owner(*owner, std::chrono::seconds(5)).has_value());
  // The store's locks went with the owner thread.
  EXPECT_TRUE(testing::wait_for([&] { return owner->authority()->stopped(); }));
  // After a stop even the current epoch yields an error, not false.
  EXPECT_EQ(check_owner_running(*owner, owner->authority()->epoch() / 2, "late").error().message, kOwnerStopped);
  EXPECT_EQ(owner->run_command([](OwnerState&) { return std::optional<std::string>(); }).error().message,
            kOwnerStopped);
}

TEST(ProjectsOwnerRegistry, AttemptMessagesReachTheirHooks) {
  testing::TempDir temp;
  auto owner = *open_owner(temp.path() + "/YolmProjects");
  std::atomic<int> events{0};
  ASSERT_TRUE(*owner->run_command([&](OwnerState& state) -> std::optional<std::string> {
    state.hooks.on_native_event = [&](OwnerState&, const AttemptIdentity&, const json::Value&) -> std::optional<std::string> {
      ++events;
      return std::nullopt;
    };
    return std::nullopt;
  }) == std::nullopt);
  auto before = owner->cell()->read().version;
  ASSERT_TRUE(owner->send(NativeEvent{{{}, "", "", "a", ""}, json::Value::object({{"kind", "delta"}, {"text", "x"}})}));
  ASSERT_TRUE(owner->send(NativeEvent{{{}, "", "", "a", ""}, json::Value::object({{"kind", "tool"}})}));
  // Only the tool event moves the version, and it was sent last, so both events have been counted
  // by then.
  auto after = owner->cell()->wait_past(before, std::chrono::seconds(5));
  EXPECT_EQ(events.load(), 2);
  EXPECT_EQ(after.version, before + 1);  // the delta published nothing
}

TEST(ProjectsOwnerRegistry, EpochsNeverRepeat) {
  std::uint64_t a = next_authority_epoch();
  std::uint64_t b = next_authority_epoch();
  EXPECT_EQ(a % 2, 0u);
  // Steps of two keep the halves distinct: 6 and 8 give 3 and 4.
  EXPECT_EQ(b, a + 2);
}

}  // namespace authority_test
}  // namespace
}  // namespace halvo::projects
