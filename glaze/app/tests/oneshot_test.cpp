/*
 * A one-shot channel carries one value, possibly across threads, from a sender to a receiver that
 * is either awaited or polled with try_receive(). The awaiting tests first park a main-thread task
 * on the receiver, then send or drop the sender, then run the loop again to see the task resume.
 * Outcomes have two layers: an outer optional that says whether anything arrived, and an inner
 * result holding the value or the cancellation error.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "glaze/app/oneshot.h"
#include "glaze/app/tests/app_fixture.h"

namespace glaze::test {
namespace {
namespace oneshot_test {

class OneShot : public ::testing::Test, public AppTest {
 protected:
  // A main-thread task that awaits `receiver` and keeps what it got.
  Task<void> await_into(OneShotReceiver<std::string> receiver, std::shared_ptr<std::optional<halvo::Result<std::string>>> got) {
    return with([&](App& app) {
      // The closure owns the receiver, and it is mutable because a captured receiver would
      // otherwise be const when awaited.
      return app.spawn([receiver = std::move(receiver), got]() mutable -> Future<void> {
        got->emplace(co_await receiver);
      });
    });
  }
};

TEST_F(OneShot, AnAwaitingTaskResumesWithTheValueSentFromAnotherThread) {
  auto [sender, receiver] = oneshot<std::string>();
  auto got = std::make_shared<std::optional<halvo::Result<std::string>>>();
  Task<void> task = await_into(std::move(receiver), got);
  run_until_parked();
  EXPECT_FALSE(got->has_value());  // suspended until something arrives
  std::thread worker([sender = std::move(sender)]() mutable { EXPECT_TRUE(std::move(sender).send("answer")); });
  worker.join();
  run_until_parked();
  ASSERT_TRUE(got->has_value());
  ASSERT_TRUE(got->value().has_value());
  EXPECT_EQ(**got, "answer");
}

TEST_F(OneShot, ASenderDroppedUnsentCancelsTheReceiver) {
  auto got = std::make_shared<std::optional<halvo::Result<std::string>>>();
  Task<void> task;
  {
    auto [sender, receiver] = oneshot<std::string>();
    task = await_into(std::move(receiver), got);
    // Parks the task on its await while the sender still lives, so the drop at the end of the
    // block has to wake it.
    run_until_parked();
  }  // the sender goes here
  run_until_parked();
  ASSERT_TRUE(got->has_value());
  ASSERT_FALSE(got->value().has_value());
  EXPECT_EQ(got->value().error().message, kOneShotCanceled);
}

TEST_F(OneShot, TryReceiveGivesNothingThenTheOutcomeOnce) {
  auto [sender, receiver] = oneshot<int>();
  EXPECT_FALSE(receiver.try_receive().has_value());
  EXPECT_TRUE(std::move(sender).send(3));
  auto outcome = receiver.try_receive();
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_EQ(**outcome, 3);
  // The outcome was moved out by the call above, so asking again ends the process instead of
  // giving an empty answer.
  EXPECT_DEATH((void)receiver.try_receive(), kOneShotReceivedTwice);
}

TEST_F(OneShot, SendingToAReceiverThatWentFails) {
  auto [sender, receiver] = oneshot<int>();
  { auto gone = std::move(receiver); }
  // A send reports a missing receiver by returning false.
  EXPECT_FALSE(std::move(sender).send(1));
}

}  // namespace oneshot_test
}  // namespace
}  // namespace glaze::test
