/*
 * Checks the lifetime of focus handles and the order in which Tab moves between them. A FocusMap
 * holds counted slots that handles keep alive; a slot whose last handle went is freed by
 * release_unreferenced, which reports its id. The tab tests make handles through stop(), record
 * them in a TabStopMap in paint order, and then walk it with next() and prev().
 */
#include <gtest/gtest.h>

#include <thread>

#include "glaze/keymap/focus.h"
#include "glaze/keymap/tab_stop_map.h"

namespace glaze {
namespace {
namespace focus_test {

TEST(FocusHandles, CountsAndReleasesSlots) {
  auto map = std::make_shared<FocusMap>();
  std::optional<FocusHandle> handle = FocusHandle::create(map);
  const FocusId id = handle->id();
  EXPECT_EQ(id.index, 1u);
  // A live slot has an odd version; the index alone does not identify a focus, because slots are
  // reused.
  EXPECT_EQ(id.version % 2, 1u);

  auto again = FocusHandle::for_id(id, map);
  ASSERT_TRUE(again);
  auto copy = *handle;
  again.reset();
  // Moving hands over the count that copy held, so after handle.reset() below exactly one
  // reference remains.
  std::optional<FocusHandle> moved = std::move(copy);
  handle.reset();
  // One handle is left: nothing is released.
  std::vector<FocusId> released;
  map->release_unreferenced([&](FocusId r) { released.push_back(r); });
  EXPECT_TRUE(released.empty());

  moved.reset();
  // The last handle went but the slot waits for the flush: for_id refuses it already.
  EXPECT_FALSE(FocusHandle::for_id(id, map));
  map->release_unreferenced([&](FocusId r) { released.push_back(r); });
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0], id);
  EXPECT_EQ(map->used_slots(), 0u);

  // The freed slot is reused with a new odd version; the old id stays dead.
  const auto reused = FocusHandle::create(map);
  EXPECT_EQ(reused.id().index, id.index);
  EXPECT_NE(reused.id().version, id.version);
  EXPECT_EQ(reused.id().version % 2, 1u);
  EXPECT_FALSE(FocusHandle::for_id(id, map));
  // A default-made id names no slot and is refused as well.
  EXPECT_FALSE(FocusHandle::for_id(FocusId{}, map));
}

TEST(FocusHandles, TabSettingsReachLaterHandlesOnly) {
  auto map = std::make_shared<FocusMap>();
  auto handle = FocusHandle::create(map);
  const auto earlier = handle;
  // The setters change this handle and what for_id later reads from the map, but not a copy taken
  // before the call, which keeps index 0 and no tab stop.
  handle.set_tab_index(3).set_tab_stop(true);
  const auto later = FocusHandle::for_id(handle.id(), map);
  EXPECT_EQ(later->tab_index(), 3);
  EXPECT_TRUE(later->is_tab_stop());
  EXPECT_EQ(earlier.tab_index(), 0);
  EXPECT_FALSE(earlier.is_tab_stop());
}

TEST(FocusHandles, ClonesAcrossThreadsKeepCounts) {
  auto map = std::make_shared<FocusMap>();
  const auto handle = FocusHandle::create(map);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Both handles are dropped at the end of each pass, so 4 threads times 2000 passes must
        // bring the count back to where it began.
        auto clone = handle;
        auto found = FocusHandle::for_id(handle.id(), map);
        // A failed ASSERT returns from this lambda only, so the other threads and the test body
        // carry on.
        ASSERT_TRUE(found);
      }
    });
  // The threads use map and handle by reference and change the count, so they must finish before
  // the release below is judged.
  for (auto& thread : threads) thread.join();
  bool released = false;
  map->release_unreferenced([&](FocusId) { released = true; });
  EXPECT_FALSE(released);
  EXPECT_TRUE(FocusHandle::for_id(handle.id(), map));
}

FocusHandle stop(const std::shared_ptr<FocusMap>& map, std::intptr_t index, bool tab_stop = true) {
  auto handle = FocusHandle::create(map);
  handle.set_tab_index(index).set_tab_stop(tab_stop);
  return handle;
}

TEST(TabOrder, SortsByTabIndexThenPaintOrderAndWraps) {
  auto map = std::make_shared<FocusMap>();
  // The order is c, a, b: -1 sorts before 0, and the equal indices of a and b keep their insertion
  // order.
  const auto a = stop(map, 0), b = stop(map, 0), c = stop(map, -1);
  TabStopMap tabs;
  tabs.insert(a);
  tabs.insert(b);
  tabs.insert(c);
  EXPECT_EQ(tabs.next(std::nullopt)->id(), c.id());
  EXPECT_EQ(tabs.next(c.id())->id(), a.id());
  EXPECT_EQ(tabs.next(a.id())->id(), b.id());
  EXPECT_EQ(tabs.next(b.id())->id(), c.id());
  EXPECT_EQ(tabs.prev(c.id())->id(), b.id());
  // With no current focus, prev starts at the last stop and next at the first.
  EXPECT_EQ(tabs.prev(std::nullopt)->id(), b.id());
  // A focus outside this frame's order starts from the ends.
  const auto stranger = stop(map, 0);
  EXPECT_EQ(tabs.next(stranger.id())->id(), c.id());
}

TEST(TabOrder, SkipsNonTabStops) {
  auto map = std::make_shared<FocusMap>();
  const auto a = stop(map, 0), hidden = stop(map, 0, false), b = stop(map, 0);
  TabStopMap tabs;
  tabs.insert(a);
  tabs.insert(hidden);
  tabs.insert(b);
  EXPECT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs.next(a.id())->id(), b.id());
  // A handle that is no tab stop is still recorded, so moving on from it starts at its own place
  // in the order.
  EXPECT_EQ(tabs.next(hidden.id())->id(), b.id());
  EXPECT_EQ(tabs.prev(b.id())->id(), a.id());

  TabStopMap none;
  none.insert(hidden);
  // With no tab stop among the entries the search must end with no answer instead of wrapping
  // around forever.
  EXPECT_FALSE(none.next(std::nullopt));
  EXPECT_FALSE(none.prev(hidden.id()));
  EXPECT_FALSE(TabStopMap().next(std::nullopt));
}

TEST(TabOrder, GroupsSortAmongTheirSiblings) {
  auto map = std::make_shared<FocusMap>();
  const auto top0 = stop(map, 0), group = stop(map, 1), inner5 = stop(map, 5), inner0 = stop(map, 0),
             top2 = stop(map, 2);
  TabStopMap tabs;
  tabs.insert(top2);
  tabs.insert(group);
  // The group takes index 1 among its siblings, and the indices inside are compared only with each
  // other. So inner5 with its 5 still comes before top2 with its 2, and the group handle, also at
  // 1, precedes the contents because it was inserted first.
  tabs.begin_group(1);
  tabs.insert(inner5);
  tabs.insert(inner0);
  tabs.end_group();
  tabs.end_group();  // unmatched: nothing to pop
  tabs.insert(top0);
  std::vector<FocusId> order;
  std::optional<FocusId> at;
  for (int i = 0; i < 5; ++i) {
    // Each answer is the next starting point; five steps from no focus visit the five stops once.
    at = tabs.next(at)->id();
    order.push_back(*at);
  }
  EXPECT_EQ(order, (std::vector<FocusId>{top0.id(), group.id(), inner0.id(), inner5.id(), top2.id()}));
}

// The order is worked out on the first question; what is recorded after it, or a clear, must
// be seen by the next question.
TEST(TabOrder, AnswersFollowWhatWasRecordedSinceTheLastQuestion) {
  auto map = std::make_shared<FocusMap>();
  const auto a = stop(map, 0), b = stop(map, 0), first = stop(map, -1);
  TabStopMap tabs;
  tabs.insert(a);
  // A single stop wraps around to itself.
  EXPECT_EQ(tabs.next(a.id())->id(), a.id());
  tabs.insert(b);
  EXPECT_EQ(tabs.next(a.id())->id(), b.id());
  tabs.insert(first);
  EXPECT_EQ(tabs.prev(a.id())->id(), first.id());
  EXPECT_EQ(tabs.size(), 3u);
  tabs.clear();
  EXPECT_FALSE(tabs.next(a.id()));
  EXPECT_EQ(tabs.size(), 0u);
  tabs.insert(b);
  EXPECT_EQ(tabs.next(std::nullopt)->id(), b.id());
}

}  // namespace focus_test
}  // namespace
}  // namespace glaze
