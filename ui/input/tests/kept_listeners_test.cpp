#include "ui/input/kept_listeners.h"

#include <gtest/gtest.h>

#include "glaze/app/action.h"

namespace halvo::input {
namespace {
namespace kept_listeners_test {

struct Poke final : glaze::UnitAction<Poke, "kept_listeners_test::Poke"> {};

// Each frame's root takes copies: the kept set keeps its callables through the dispatch tree
// taking the root's, every frame shares the same ones, and another entity gets its own.
TEST(KeptListenersTest, FramesShareTheCallablesMadeOnceForTheirEntity) {
  int made = 0;
  const auto build = [&](glaze::Div d) {
    ++made;
    return std::move(d)
        .on_action<Poke>([](const Poke&, glaze::Window&, glaze::App&) {})
        .on_key_down([](const glaze::KeyDownEvent&, glaze::DispatchPhase, glaze::Window&, glaze::App&) {});
  };
  std::shared_ptr<const KeptListeners> slot;
  const glaze::EntityId first{1, 1}, second{1, 2};
  std::vector<const void*> callables;
  for (int frame = 0; frame < 3; ++frame) {
    auto root = glaze::div().on_action<Poke>([](const Poke&, glaze::Window&, glaze::App&) {});
    kept_listeners(slot, first, build).apply(root);
    auto& taken = root.interactivity();
    // The root's own listener first, then the kept ones after it.
    ASSERT_EQ(taken.action_listeners.size(), 2u);
    ASSERT_EQ(taken.key_down_listeners.size(), 1u);
    EXPECT_EQ(taken.action_listeners[1].action_type, glaze::type_id<Poke>());
    callables.push_back(taken.action_listeners[1].callback.get());
    callables.push_back(taken.key_down_listeners[0].get());
    // What the dispatch tree does with a painted root's listeners.
    auto moved = std::move(taken.action_listeners);
    auto keys = std::move(taken.key_down_listeners);
  }
  EXPECT_EQ(made, 1);
  for (std::size_t i = 2; i < callables.size(); ++i) EXPECT_EQ(callables[i], callables[i % 2]) << i;

  auto other = glaze::div();
  kept_listeners(slot, second, build).apply(other);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(slot->owner(), second);
  EXPECT_NE(other.interactivity().action_listeners[0].callback.get(), callables[0]);
}

}  // namespace kept_listeners_test
}  // namespace
}  // namespace halvo::input
