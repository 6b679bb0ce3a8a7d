/*
 * Pins down when queued effects run. Notifications, events and deferred callbacks wait until the
 * outermost update ends, then run in the order they were queued, and work started during that
 * flush joins the queue. The tests connect counters through observers, open updates and compare
 * the shared log with the expected order. Subscriptions are kept in locals or detached, because an
 * observer has to stay registered until the flush.
 */
#include <gtest/gtest.h>

#include "glaze/app/tests/app_fixture.h"

namespace glaze::test {
namespace {
namespace effects_test {

using Log = std::vector<std::string>;

class GlazeEffectsTest : public ::testing::Test, public AppTest {};

TEST_F(GlazeEffectsTest, EffectsRunAfterTheOutermostUpdateInQueueOrder) {
  auto a = new_counter();
  auto observer = new_counter();
  with([&](App& app) {
    auto subscription = observer.update(app, [&](Counter&, Context<Counter>& cx) {
      return cx.observe(a, [log = log](Counter&, Entity<Counter>, Context<Counter>&) { log->push_back("observed"); });
    });
    app.update([&](App& app) {
      a.update(app, [&](Counter&, Context<Counter>& cx) {
        cx.notify();
        cx.notify();  // deduplicated while the first waits
        // This update ends while two others are still open, so it must not flush; otherwise
        // "observed" would be logged before "outer update end".
        app.update([&](App&) { log->push_back("nested update end"); });
      });
      app.defer([log = log](App&) { log->push_back("deferred"); });
      log->push_back("outer update end");
    });
    // The two notify calls give a single "observed". It comes before "deferred" because the
    // notification was queued first.
    EXPECT_EQ(*log, (Log{"nested update end", "outer update end", "observed", "deferred"}));
    EXPECT_EQ(app.pending_effect_count(), 0u);
  });
}

TEST_F(GlazeEffectsTest, ObserverSeesOnlyNotificationsQueuedAfterItsRegistration) {
  auto a = new_counter();
  auto observer = new_counter();
  with([&](App& app) {
    Subscription subscription;
    observer.update(app, [&](Counter&, Context<Counter>& cx) {
      // The observer's own update is still open, so this notification waits in the queue while the
      // observation is registered. That makes the order of the two visible.
      a.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });  // queued before the registration
      subscription =
          cx.observe(a, [log = log](Counter&, Entity<Counter>, Context<Counter>&) { log->push_back("observed"); });
    });
    // The flush has already happened when update returns, so an empty log means the older
    // notification was passed over, not that it is still waiting.
    EXPECT_TRUE(log->empty());
    a.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(*log, (Log{"observed"}));
  });
}

TEST_F(GlazeEffectsTest, NotificationFromAnObserverRunsTheObserversOnceMore) {
  auto a = new_counter();
  auto observer = new_counter();
  with([&](App& app) {
    auto subscription = observer.update(app, [&](Counter&, Context<Counter>& cx) {
      return cx.observe(a, [log = log](Counter& me, Entity<Counter> observed, Context<Counter>& cx) {
        log->push_back("observed " + std::to_string(++me.value));
        // The check on 1 stops the chain after one more round; without it each call would cause
        // the next. The second notification is accepted because the first has already left the
        // queue.
        if (me.value == 1) observed.update(cx, [](Counter&, Context<Counter>& cx) { cx.notify(); });
      });
    });
    a.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(*log, (Log{"observed 1", "observed 2"}));
  });
}

TEST_F(GlazeEffectsTest, EntityReleasedByAnObserverIsDestroyedBeforeTheNextEffect) {
  auto a = new_counter();
  auto observer = new_counter();
  // The shared optional lets the observer drop the last handle from inside its callback, so the
  // callback must not keep an Entity copy of its own.
  auto doomed = std::make_shared<std::optional<Entity<Counter>>>(new_counter());
  with([&](App& app) {
    auto release = (*doomed)->update(app, [&](Counter&, Context<Counter>& cx) {
      return cx.on_release([log = log](Counter&, App&) { log->push_back("released"); });
    });
    auto subscription = observer.update(app, [&](Counter&, Context<Counter>& cx) {
      return cx.observe(a, [log = log, doomed](Counter&, Entity<Counter>, Context<Counter>&) {
        log->push_back("observed");
        doomed->reset();
      });
    });
    app.update([&](App& app) {
      a.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
      // Queued behind the notification, this marks where the next effect starts. "released" has to
      // appear before it.
      app.defer([log = log](App&) { log->push_back("next effect"); });
    });
    EXPECT_EQ(*log, (Log{"observed", "released", "next effect"}));
  });
}

TEST_F(GlazeEffectsTest, UpdateStartedDuringTheFlushDoesNotFlushInside) {
  auto a = new_counter();
  auto b = new_counter();
  auto observer = new_counter();
  with([&](App& app) {
    Subscription on_a, on_b;
    observer.update(app, [&](Counter&, Context<Counter>& cx) {
      on_a = cx.observe(a, [log = log, b](Counter&, Entity<Counter>, Context<Counter>& cx) {
        log->push_back("a begin");
        // This update begins and ends inside a running flush. Its notification is queued for that
        // flush, so "b" appears after "a end" and callbacks don't nest.
        b.update(cx, [](Counter&, Context<Counter>& cx) { cx.notify(); });
        log->push_back("a end");
      });
      on_b = cx.observe(b, [log = log](Counter&, Entity<Counter>, Context<Counter>&) { log->push_back("b"); });
    });
    a.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(*log, (Log{"a begin", "a end", "b"}));
  });
}

TEST_F(GlazeEffectsTest, EventsReachListenersOfTheirTypeAfterTheUpdate) {
  auto emitter = new_counter();
  auto listener = new_counter();
  with([&](App& app) {
    auto subscription = listener.update(app, [&](Counter&, Context<Counter>& cx) {
      return cx.subscribe<Changed>(emitter, [log = log](Counter&, Entity<Counter>, const Changed& event,
                                                        Context<Counter>&) {
        log->push_back("changed " + std::to_string(event.value));
      });
    });
    emitter.update(app, [&](Counter&, Context<Counter>& cx) {
      cx.emit(Changed{1});
      // Same emitter but another event type: the Changed listener must not see it, and it must not
      // disturb the order of the events around it.
      cx.emit(std::string("other type"));
      cx.emit(Changed{2});
      log->push_back("emitted");
    });
    // "emitted" comes first because events wait for the update to end. Two events are both
    // delivered, where two waiting notifications would be merged.
    EXPECT_EQ(*log, (Log{"emitted", "changed 1", "changed 2"}));
  });
}

TEST_F(GlazeEffectsTest, ObserverOfAReleasedViewIsRemovedWithoutACall) {
  auto a = new_counter();
  auto observer = std::make_optional(new_counter());
  with([&](App& app) {
    observer->update(app, [&](Counter&, Context<Counter>& cx) {
      // Detached so that the subscription can't be what removes the observer; only the release of
      // the observing entity can.
      std::move(cx.observe(a, [log = log](Counter&, Entity<Counter>, Context<Counter>&) {
        log->push_back("observed");
      })).detach();
    });
    observer.reset();
    // The first notification finds the observing entity gone and the second finds no observer
    // left, so neither calls back.
    a.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    a.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_TRUE(log->empty());
    // The whole entry for the observed entity is gone, so dead observers don't pile up under its
    // id.
    EXPECT_FALSE(app.observers.has_key(a.entity_id()));
  });
}

}  // namespace effects_test
}  // namespace
}  // namespace glaze::test
