/*
 * Follows entities from reservation to release through strong handles, weak handles and ids.
 * Dropping the last strong handle makes weak upgrades fail at once, but the value is destroyed
 * only when the application reaches the end of an outermost update. While an entity is being
 * updated its value is leased out of the store, which is why a nested access to it ends the
 * process. Several tests wrap a handle in an optional so they can drop it at an exact point.
 */
#include <gtest/gtest.h>

#include "glaze/app/tests/app_fixture.h"

namespace glaze::test {
namespace {
namespace entity_test {

using Log = std::vector<std::string>;

class GlazeEntityTest : public ::testing::Test, public AppTest {};

TEST_F(GlazeEntityTest, LastHandleDroppedInAnotherUpdateLivesUntilTheOutermostUpdateEnds) {
  auto other = new_counter();
  auto doomed = std::make_optional(new_counter(5));
  WeakEntity<Counter> weak = doomed->downgrade();
  with([&](App& app) {
    auto release = doomed->update(app, [&](Counter&, Context<Counter>& cx) {
      // The callback still receives the live value, so the logged 5 shows that release runs before
      // destruction.
      return cx.on_release([log = log](Counter& value, App&) { log->push_back("released " + std::to_string(value.value)); });
    });
    other.update(app, [&](Counter&, Context<Counter>&) {
      doomed.reset();
      // From here on the entity is neither reachable nor gone: the weak handle can't be upgraded,
      // yet the value stays in the store until the update of the other entity ends.
      EXPECT_FALSE(weak.upgrade().has_value());
      EXPECT_TRUE(app.entities().contains(weak.entity_id()));
      EXPECT_TRUE(log->empty());
    });
    EXPECT_EQ(*log, (Log{"released 5"}));
    EXPECT_FALSE(app.entities().contains(weak.entity_id()));
  });
}

TEST_F(GlazeEntityTest, LastHandleDroppedInsideItsOwnUpdateIsDestroyedRightAfter) {
  auto holder = std::make_shared<std::optional<Entity<Counter>>>(new_counter());
  with([&](App& app) {
    auto release = (*holder)->update(app, [&](Counter&, Context<Counter>& cx) {
      return cx.on_release([log = log](Counter&, App&) { log->push_back("released"); });
    });
    // The copy is made before the holder is emptied, so handle becomes the only owner without the
    // count reaching zero in between.
    Entity<Counter> handle = **holder;
    holder->reset();
    handle.update(app, [&](Counter& value, Context<Counter>&) {
      value.value = 1;
      // This moves away the very handle that update was called on and then destroys it. The leased
      // value must stay valid until the callback returns, so "update end" is logged before
      // "released".
      Entity<Counter> last = std::move(handle);
      { auto dropped = std::move(last); }
      log->push_back("update end");
    });
    EXPECT_EQ(*log, (Log{"update end", "released"}));
  });
}

TEST_F(GlazeEntityTest, WeakHandleOfAReleasedEntityReportsEntityReleased) {
  auto entity = std::make_optional(new_counter());
  WeakEntity<Counter> weak = entity->downgrade();
  with([&](App& app) {
    entity.reset();
    // The handle was dropped outside an update; this empty one gives the application a flush in
    // which to release the entity.
    app.update([](App&) {});
    bool called = false;
    auto updated = weak.update(app, [&](Counter&, Context<Counter>&) { called = true; });
    auto read = weak.read_with(app, [&](const Counter&) { called = true; });
    // Both calls report the release as an error and skip the callback, so holders of weak handles
    // need no check beforehand.
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().message, "entity released");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "entity released");
    EXPECT_FALSE(called);
  });
}

TEST_F(GlazeEntityTest, StaleIdsNeverMatchAReusedSlot) {
  auto first = std::make_optional(new_counter(1));
  WeakEntity<Counter> stale = first->downgrade();
  EntityId old_id = first->entity_id();
  with([&](App& app) {
    first.reset();
    app.update([](App&) {});
  });
  auto second = new_counter(2);
  // The freed slot is used again, so the index alone can't tell the two entities apart. The
  // version can, and it keeps the old weak handle from reaching the new value.
  EXPECT_EQ(second.entity_id().index, old_id.index);
  EXPECT_NE(second.entity_id().version, old_id.version);
  EXPECT_EQ(second.entity_id().version % 2, 1u);
  EXPECT_FALSE(stale.upgrade().has_value());
}

TEST_F(GlazeEntityTest, ReservedButNeverInsertedYieldsNoValueAndNoCallback) {
  with([&](App& app) {
    auto reservation = std::make_optional(app.reserve_entity<Counter>());
    EntityId id = reservation->entity_id();
    bool called = false;
    // The listener is registered on an id that has no value yet. It must stay silent, since there
    // would be no value to hand it.
    auto release = app.new_release_listener(id, [&](TypeId, void*, App&) { called = true; });
    reservation.reset();
    app.update([](App&) {});
    EXPECT_FALSE(called);
    EXPECT_FALSE(app.entities().contains(id));
    // This test creates no other entity, so zero live slots shows that the reserved slot was given
    // back.
    EXPECT_EQ(app.entities().count_table()->live_slots(), 0u);
  });
}

// A value out on lease is no longer in the store, though its entry waits there for its return.
TEST_F(GlazeEntityTest, AnEntityBeingUpdatedIsOutOfTheStoreUntilItsUpdateEnds) {
  auto counter = new_counter();
  auto other = new_counter();
  with([&](App& app) {
    // The checks count relative to this number. With 2 entities stored, the size is 1 inside the
    // first update and 0 inside the nested one, and both values are back at the end.
    const std::size_t stored = app.entities().size();
    counter.update(app, [&](Counter&, Context<Counter>&) {
      EXPECT_FALSE(app.entities().contains(counter.entity_id()));
      EXPECT_TRUE(app.entities().contains(other.entity_id()));
      EXPECT_EQ(app.entities().size(), stored - 1);
      other.update(app, [&](Counter&, Context<Counter>&) { EXPECT_EQ(app.entities().size(), stored - 2); });
    });
    EXPECT_TRUE(app.entities().contains(counter.entity_id()));
    EXPECT_EQ(app.entities().size(), stored);
    // Updated again, the value is found where it was put back.
    counter.update(app, [](Counter& value, Context<Counter>&) { value.value = 7; });
    EXPECT_EQ(counter.read(app).value, 7);
  });
}

TEST_F(GlazeEntityTest, HandlesOutlivingTheApplicationReleaseNothing) {
  auto entity = new_counter();
  auto weak = entity.downgrade();
  // Destroys the application while a strong handle is still held, so the handles must cope without
  // its counts.
  cell.reset();
  EXPECT_FALSE(weak.upgrade().has_value());
  Entity<Counter> copy = entity;  // clone and release find no table
}

using GlazeEntityDeathTest = GlazeEntityTest;

TEST_F(GlazeEntityDeathTest, NestedUpdateOrReadOfALeasedEntityStopsTheProcess) {
  auto entity = new_counter();
  // The inner update asks for a value that is already leased out. It stops the process, since a
  // second mutable reference to the same counter must not exist.
  EXPECT_DEATH(with([&](App& app) {
                 entity.update(app, [&](Counter&, Context<Counter>& cx) {
                   entity.update(cx, [](Counter&, Context<Counter>&) {});
                 });
               }),
               "cannot update glaze::test::Counter while it is already being updated");
  EXPECT_DEATH(with([&](App& app) {
                 // Reading is refused as well, even though it changes nothing, because the value
                 // is not in the store during its update.
                 entity.update(app, [&](Counter&, Context<Counter>& cx) { (void)entity.read(cx); });
               }),
               "cannot read glaze::test::Counter while it is already being updated");
}

}  // namespace entity_test
}  // namespace
}  // namespace glaze::test
