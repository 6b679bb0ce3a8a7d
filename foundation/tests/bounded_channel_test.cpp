#include "foundation/bounded_channel.h"

#include <gtest/gtest.h>

namespace halvo::channel {
namespace {

TEST(BoundedChannel, RefusesWhenFullAndWhenTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  auto full = tx.try_send(3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, kFullChannel);
  EXPECT_EQ(full.error().value, 3);
  EXPECT_EQ(rx.try_recv(), 1);
  { auto gone = std::move(rx); }
  auto closed = tx.send(4);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), 4);
}

}  // namespace
}  // namespace halvo::channel
