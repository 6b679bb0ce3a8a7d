/*
 * Checks that a quit held up by capture cleanups goes on only once both are acknowledged, and is
 * called off when one fails. A Recorder stands in for the surrounding shell: CaptureCleanups calls
 * its effects, and the tests read the counters and texts left behind.
 */
#include "ui/shell_tasks/capture_cleanup.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvo::shell_tasks {
namespace {
namespace capture_cleanup_test {

struct Recorder {
  bool waiting = true;
  int gates = 0, refreshes = 0;
  std::vector<std::string> notices, responses;
  // The lambdas fill CleanupEffects by position and capture this, so the recorder must outlive
  // each use of the returned effects.
  CleanupEffects effects() {
    return CleanupEffects{[this] { return waiting; },
                          [this] { waiting = false; },
                          [this] { ++gates; },
                          [this](std::string s) { notices.push_back(std::move(s)); },
                          [this](std::string s) { responses.push_back(std::move(s)); },
                          [this] { ++refreshes; }};
  }
};

TEST(CaptureCleanups, AQuitWaitingForTwoCleanupsResumesOnlyAfterTheSecond) {
  CaptureCleanups cleanups;
  Recorder recorder;
  cleanups.committed("a");
  cleanups.committed("b");
  cleanups.acknowledged("a", std::nullopt, recorder.effects());
  EXPECT_EQ(recorder.gates, 0);
  EXPECT_TRUE(recorder.waiting);
  EXPECT_FALSE(cleanups.holds_proof("a"));
  cleanups.acknowledged("b", std::nullopt, recorder.effects());
  EXPECT_EQ(recorder.gates, 1);
  EXPECT_FALSE(recorder.waiting);
  // Both acknowledgements refresh, including the first, which left the quit waiting.
  EXPECT_EQ(recorder.refreshes, 2);
}

TEST(CaptureCleanups, AFailedAcknowledgementKeepsTheProofAndCancelsTheQuit) {
  CaptureCleanups cleanups;
  Recorder recorder;
  cleanups.committed("a");
  cleanups.acknowledged("a", std::string("disk full"), recorder.effects());
  const std::string expected =
      "Capture cleanup acknowledgment is unfinished: disk full. Its completion proof remains available for restart "
      "recovery.";
  EXPECT_EQ(recorder.notices, std::vector<std::string>{expected});
  EXPECT_EQ(recorder.responses, std::vector<std::string>{expected});
  EXPECT_FALSE(recorder.waiting);
  // The wait ends here as it does after a success; the gate count of 0 tells the cancelled quit
  // from a resumed one.
  EXPECT_EQ(recorder.gates, 0);
  EXPECT_TRUE(cleanups.holds_proof("a"));
  EXPECT_FALSE(cleanups.in_flight());
}

}  // namespace capture_cleanup_test
}  // namespace
}  // namespace halvo::shell_tasks
