#pragma once
// A keyed registry of callbacks that callbacks may change while it runs them: registering,
// unregistering (themselves included) and running other sets are all allowed during a pass.
// A new subscriber is inactive, and is never called, until its activation handle has run.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "glaze/platform/unique_function.h"
#include "glaze/app/subscription.h"
#include "glaze/platform/fatal.h"

namespace glaze {

// The single implicit key of sets that are not keyed by an emitter.
struct NoKey {
  friend auto operator<=>(const NoKey&, const NoKey&) = default;
};

inline constexpr const char* kSubscriberSetBorrowed = "subscriber set is already borrowed";

template <typename Key, typename Callback>
class SubscriberSet {
 public:
  using Activate = UniqueFunction<void()>;

  SubscriberSet() : state_(std::make_shared<State>()) {}

  // Registers an inactive subscriber; returns its subscription and its activation handle.
  std::pair<Subscription, Activate> insert(Key key, Callback callback) {
    auto active = std::make_shared<bool>(false);
    std::uint64_t id;
    {
      Borrow borrow(*state_);
      id = state_->next_subscriber_id++;
      // A key being run gets a fresh map beside the running one; the pass merges it back.
      state_->subscribers[key].emplace(id, Subscriber{active, std::move(callback)});
    }
    Subscription subscription([state = state_, key, id]() mutable { unsubscribe(*state, key, id); });
    Activate activate = [active = std::move(active)]() mutable {
      if (active) *active = true;
      active.reset();
    };
    return {std::move(subscription), std::move(activate)};
  }

  // Runs the key's active callbacks through `f(Callback&) -> bool` (true keeps the subscriber).
  template <typename F>
  void retain(const Key& key, F&& f) {
    std::shared_ptr<State> hold = state_;
    Map running;
    {
      Borrow borrow(*hold);
      auto it = hold->subscribers.find(key);
      if (it == hold->subscribers.end()) return;
      running = std::move(it->second);
      hold->subscribers.erase(it);
      ++hold->running_keys[key];
    }
    for (auto it = running.begin(); it != running.end();) {
      if (!*it->second.active) {
        ++it;
        continue;
      }
      if (f(it->second.callback))
        ++it;
      else
        it = running.erase(it);
    }
    Map dropped;
    {
      Borrow borrow(*hold);
      if (auto it = hold->subscribers.find(key); it != hold->subscribers.end()) {
        running.merge(it->second);
        hold->subscribers.erase(it);
      }
      auto& records = hold->dropped_subscribers;
      for (auto it = records.lower_bound({key, 0}); it != records.end() && it->first == key;) {
        if (auto found = running.find(it->second); found != running.end()) {
          dropped.insert(running.extract(found));
          it = records.erase(it);
        } else {
          ++it;
        }
      }
      if (--hold->running_keys[key] == 0) {
        hold->running_keys.erase(key);
        records.erase(records.lower_bound({key, 0}), records.upper_bound({key, UINT64_MAX}));
      }
      if (!running.empty()) hold->subscribers.emplace(key, std::move(running));
    }
  }

  // Takes every subscriber of the key out at once; yields the active callbacks in id order.
  std::vector<Callback> remove(const Key& key) {
    Map taken;
    {
      Borrow borrow(*state_);
      auto it = state_->subscribers.find(key);
      if (it == state_->subscribers.end()) return {};
      taken = std::move(it->second);
      state_->subscribers.erase(it);
    }
    std::vector<Callback> callbacks;
    for (auto& [id, subscriber] : taken) {
      if (*subscriber.active) callbacks.push_back(std::move(subscriber.callback));
    }
    return callbacks;
  }

  bool has_key(const Key& key) const { return state_->subscribers.contains(key); }

 private:
  struct Subscriber {
    std::shared_ptr<bool> active;
    Callback callback;
  };
  using Map = std::map<std::uint64_t, Subscriber>;
  struct State {
    // A key's subscribers are out of this map while a pass runs them.
    std::map<Key, Map> subscribers;
    std::map<Key, std::size_t> running_keys;
    std::set<std::pair<Key, std::uint64_t>> dropped_subscribers;
    std::uint64_t next_subscriber_id = 0;
    bool borrowed = false;
  };
  struct Borrow {
    explicit Borrow(State& state) : state(state) {
      if (state.borrowed) fatal(kSubscriberSetBorrowed);
      state.borrowed = true;
    }
    ~Borrow() { state.borrowed = false; }
    State& state;
  };

  static void unsubscribe(State& state, const Key& key, std::uint64_t id) {
    std::optional<Subscriber> dropped;
    {
      Borrow borrow(state);
      auto it = state.subscribers.find(key);
      if (it != state.subscribers.end()) {
        if (auto found = it->second.find(id); found != it->second.end()) {
          dropped.emplace(std::move(found->second));
          it->second.erase(found);
          if (it->second.empty()) state.subscribers.erase(it);
          return;  // `dropped` is destroyed after the borrow ends
        }
      }
      // Out being run: the pass removes it when it ends.
      if (state.running_keys.contains(key)) state.dropped_subscribers.emplace(key, id);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace glaze
