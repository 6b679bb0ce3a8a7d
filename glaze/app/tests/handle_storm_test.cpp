// Handles cloned and dropped on many threads at once: the store must release exactly the ids
// whose last handle went, each once. Run under ThreadSanitizer by scripts/tsan.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "glaze/app/tests/app_fixture.h"

namespace glaze::test {
namespace {
namespace handle_storm_test {

constexpr int kThreads = 8;
constexpr int kEntities = 64;
constexpr int kRounds = 2000;

TEST(GlazeHandleStormTest, ConcurrentCloneAndDropReleasesExactlyTheReleasedIds) {
  AppTest fixture;
  std::vector<std::optional<Entity<Counter>>> originals;
  std::vector<WeakEntity<Counter>> weak;
  for (int i = 0; i < kEntities; ++i) {
    originals.emplace_back(fixture.new_counter(i));
    weak.push_back(originals.back()->downgrade());
  }
  auto released = std::make_shared<std::vector<EntityId>>();
  std::vector<Subscription> listeners;
  fixture.with([&](App& app) {
    for (auto& entity : originals)
      listeners.push_back(app.new_release_listener(
          entity->entity_id(), [released, id = entity->entity_id()](TypeId, void*, App&) { released->push_back(id); }));
  });

  // Each thread owns the originals of its share and clones everyone's handles meanwhile.
  std::vector<std::vector<Entity<Counter>>> owned(kThreads);
  for (int i = 0; i < kEntities; ++i) owned[i % kThreads].push_back(std::move(*originals[i]));
  originals.clear();

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &owned, &weak] {
      std::mt19937 random(t);
      std::vector<Entity<Counter>> clones;
      for (int round = 0; round < kRounds; ++round) {
        auto upgraded = weak[random() % kEntities].upgrade();
        if (upgraded) clones.push_back(*upgraded);
        if (!owned[t].empty()) clones.push_back(owned[t][random() % owned[t].size()]);
        if (clones.size() > 16) clones.erase(clones.begin(), clones.begin() + 8);
      }
      // Give up the even entities of this share; keep the odd ones.
      std::erase_if(owned[t], [](const Entity<Counter>& e) { return e.entity_id().index % 2 == 0; });
    });
  }
  for (auto& thread : threads) thread.join();

  fixture.with([](App& app) { app.update([](App&) {}); });
  std::vector<EntityId> expected;
  for (auto& w : weak)
    if (w.entity_id().index % 2 == 0) expected.push_back(w.entity_id());
  std::sort(released->begin(), released->end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*released, expected);
  for (auto& w : weak) EXPECT_EQ(w.upgrade().has_value(), w.entity_id().index % 2 == 1);
}

}  // namespace handle_storm_test
}  // namespace
}  // namespace glaze::test
