// The completion notice a polled recording status gives: once per finished capture, never for
// a capture that is still recording, belongs to another owner, or finished before this one.

#include <gtest/gtest.h>

#include "ui/capture/capture_controller.h"

namespace halvo::capture {
namespace {

// An interrupted segment stands for audio that was not written whole, so the default describes a
// finished one.
audio::AudioSegment segment(const Uuid& owner, const Uuid& token, std::uint32_t sequence, bool interrupted = false) {
  audio::AudioSegment s;
  s.owner = owner;
  s.token = token;
  s.sequence = sequence;
  s.interrupted = interrupted;
  return s;
}

// The segment list is allocated even when empty, so a poll without audio carries an empty list and
// not a null pointer.
audio::RecordingStatus status(std::optional<Uuid> owner, std::optional<Uuid> token, audio::MicrophonePhase phase,
                              std::vector<audio::AudioSegment> segments) {
  audio::RecordingStatus s;
  s.owner = owner;
  s.token = token;
  s.phase = phase;
  s.segments = std::make_shared<const std::vector<audio::AudioSegment>>(std::move(segments));
  return s;
}

// The order of the polls matters. The carried number stays 0 through the first five, becomes 1 at
// "finished" (segment 0), which silences the repeated status and the LimitReached one, and becomes
// 2 when the second capture ends with segment 1.
TEST(CaptureCompletion, EachFinishedCaptureIsAnnouncedOnce) {
  using enum audio::MicrophonePhase;
  const Uuid owner = Uuid::random_v4().value(), other = Uuid::random_v4().value();
  // `earlier` is never a status token; it only marks a segment left by a previous capture, which
  // must not count as the end of `first`.
  const Uuid first = Uuid::random_v4().value(), second = Uuid::random_v4().value(), earlier = Uuid::random_v4().value();
  struct Poll {
    const char* name;
    audio::RecordingStatus status;
    bool announced;
  };
  // One controller's polls in order: the last announced sequence carries from one to the next.
  const std::vector<Poll> polls{
      {"no capture", status(std::nullopt, std::nullopt, Idle, {}), false},
      {"still recording", status(owner, first, Recording, {segment(owner, first, 0)}), false},
      {"stopped, last segment of an earlier capture", status(owner, first, Stopped, {segment(owner, earlier, 0)}), false},
      {"stopped, audio of another owner", status(owner, first, Stopped, {segment(other, first, 0)}), false},
      {"stopped, segment not written whole", status(owner, first, Stopped, {segment(owner, first, 0, true)}), false},
      {"finished", status(owner, first, Stopped, {segment(owner, first, 0)}), true},
      {"the same status polled again", status(owner, first, Stopped, {segment(owner, first, 0)}), false},
      {"stopped by its limit, already told", status(owner, first, LimitReached, {segment(owner, first, 0)}), false},
      {"the next capture recording", status(owner, second, Recording, {segment(owner, first, 0)}), false},
      {"the next capture finished",
       status(owner, second, Stopped, {segment(owner, first, 0), segment(owner, second, 1)}), true},
  };
  // Holds one past the last announced sequence, so 0 means nothing was announced yet and segment 0
  // still counts as new.
  std::uint64_t last = 0;
  for (const auto& poll : polls) {
    const auto before = last;
    auto told = take_completion(poll.status, last);
    // Stops the test at the first mismatch, since later polls depend on `last` and the checks
    // below dereference `told`.
    ASSERT_EQ(told.has_value(), poll.announced) << poll.name;
    if (!told) {
      // A silent poll must not move the number, or the real completion after it could be skipped.
      EXPECT_EQ(last, before) << poll.name;
      continue;
    }
    // Compares the pointers, not the contents: the notice has to share the list of the polled
    // status.
    EXPECT_EQ(told->results, poll.status.segments) << poll.name;
    EXPECT_EQ(told->owner, owner) << poll.name;
    EXPECT_EQ(told->token, *poll.status.token) << poll.name;
    // Widened before adding, so the largest 32-bit sequence would not wrap to 0.
    EXPECT_EQ(last, std::uint64_t{poll.status.segments->back().sequence} + 1) << poll.name;
  }
}

}  // namespace
}  // namespace halvo::capture
