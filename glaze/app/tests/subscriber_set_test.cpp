/*
 * Subscribers are registered under a key, activated separately, and visited in passes by retain(),
 * which drops those whose callback returns false. The tests change the set from inside a running
 * pass and compare the order of calls in that pass with the order in the next one. A Subscription
 * ties a subscriber to a handle: dropping the handle unsubscribes, while detaching it leaves the
 * subscriber in place until its callback asks to go.
 */
#include "glaze/app/subscriber_set.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace glaze {
namespace {
namespace subscriber_set_test {

using Callback = UniqueFunction<bool()>;
using Set = SubscriberSet<int, Callback>;
using Log = std::vector<std::string>;

// A set of named subscribers under key 1, with their subscriptions kept by name.
struct Harness {
  // Members are destroyed in reverse order, so the subscriptions go first, while the set they
  // belong to still exists.
  Set set;
  Log log;
  std::map<std::string, Subscription> subscriptions;

  void add(const std::string& name, UniqueFunction<bool()> body = nullptr, bool activate = true) {
    auto [subscription, activation] = set.insert(1, [this, name, body = std::move(body)]() {
      log.push_back(name);
      // Without a body the subscriber stays, since true means keep.
      return body ? body() : true;
    });
    if (activate) activation();
    // Adding a name that is already present replaces its subscription, and so drops the earlier
    // subscriber.
    subscriptions[name] = std::move(subscription);
  }
  Log pass() {
    log.clear();
    set.retain(1, [](Callback& callback) { return callback(); });
    return log;
  }
};

TEST(GlazeSubscriberSetTest, ReentrantChangesDuringAPass) {
  struct Case {
    const char* name;
    void (*setup)(Harness&);
    Log first_pass;
    Log second_pass;
  };
  // Each case runs two passes on one harness: the first shows what a change does to the pass it
  // happens in, the second what it leaves behind.
  const Case cases[] = {
      {"callback drops its own subscription while keeping",
       [](Harness& h) {
         h.add("a", [&h] {
           // The callback removes itself and still returns true; the drop wins, so only "b" is
           // left for the second pass.
           h.subscriptions.erase("a");
           return true;
         });
         h.add("b");
       },
       {"a", "b"}, {"b"}},
      {"callback drops a later subscriber: still called in this pass",
       [](Harness& h) {
         h.add("a", [&h] {
           h.subscriptions.erase("b");
           return true;
         });
         h.add("b");
       },
       {"a", "b"}, {"a"}},
      {"subscriber registered during a pass waits for the next",
       [](Harness& h) {
         h.add("a", [&h] {
           // The check matters in the second pass, where "a" runs again and would otherwise
           // register "late" anew.
           if (!h.subscriptions.contains("late")) h.add("late");
           return true;
         });
       },
       {"a"}, {"a", "late"}},
      {"register then drop another during one pass",
       [](Harness& h) {
         h.add("a", [&h] {
           if (!h.subscriptions.contains("late")) h.add("late");
           h.subscriptions.erase("b");
           return true;
         });
         h.add("b");
       },
       {"a", "b"}, {"a", "late"}},
      {"callback returning false is removed", [](Harness& h) { h.add("a", [] { return false; }); }, {"a"}, {}},
      {"inactive subscriber is never called",
       [](Harness& h) {
         h.add("idle", nullptr, false);
         h.add("b");
       },
       {"b"}, {"b"}},
      {"nested pass of the same key runs nothing",
       [](Harness& h) {
         h.add("a", [&h] {
           // If the inner pass reached "a", the callback would call itself without end; a single
           // "a" in the log shows that it does not.
           h.set.retain(1, [](Callback& callback) { return callback(); });
           return true;
         });
       },
       {"a"}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.setup(h);
    EXPECT_EQ(h.pass(), c.first_pass);
    EXPECT_EQ(h.pass(), c.second_pass);
  }
}

TEST(GlazeSubscriberSetTest, DroppingAfterRemovalDoesNothingAndKeysGoAwayWhenEmpty) {
  Harness h;
  h.add("a", [] { return false; });
  h.pass();
  // The key goes with its last subscriber, here because the callback returned false and below
  // because the subscription was dropped.
  EXPECT_FALSE(h.set.has_key(1));
  h.subscriptions.clear();  // the subscriber is already gone
  h.add("b");
  EXPECT_EQ(h.pass(), (Log{"b"}));
  h.subscriptions.erase("b");
  EXPECT_FALSE(h.set.has_key(1));
}

TEST(GlazeSubscriberSetTest, RemoveYieldsActiveCallbacksInRegistrationOrder) {
  Harness h;
  h.add("a");
  h.add("idle", nullptr, false);
  h.add("c");
  // The callbacks leave the set and belong to the caller, so they can still be called afterwards.
  // The idle one is left out, which makes two, and a later pass finds nothing.
  auto callbacks = h.set.remove(1);
  ASSERT_EQ(callbacks.size(), 2u);
  for (auto& callback : callbacks) callback();
  EXPECT_EQ(h.log, (Log{"a", "c"}));
  EXPECT_EQ(h.pass(), Log{});
}

TEST(GlazeSubscriberSetTest, DetachedSubscriberStaysUntilItAsksToGo) {
  Set set;
  int calls = 0;
  {
    // The first pass gives 1 < 2 and keeps the subscriber; the second gives 2 < 2, which is false,
    // and removes it. The third pass has nobody to call, so the count stays at 2.
    auto [subscription, activate] = set.insert(7, [&calls] { return ++calls < 2; });
    activate();
    // Without this, leaving the block would unsubscribe before the first pass.
    std::move(subscription).detach();
  }
  for (int i = 0; i < 3; ++i) set.retain(7, [](Callback& callback) { return callback(); });
  EXPECT_EQ(calls, 2);
}

}  // namespace subscriber_set_test
}  // namespace
}  // namespace glaze
