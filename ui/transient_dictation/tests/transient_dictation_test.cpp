/*
 * Drives the dictation pane through its public calls against a fake microphone, a fake desktop, a
 * text pipeline that can be held, and a clipboard that is just a vector. Background work is real:
 * the pane starts jobs on other threads, and their results take effect when the test calls tick,
 * so nearly every step is followed by settle before anything is checked. A fresh Rig per test or
 * per case keeps the attempt marker on disk and the microphone counters from leaking between
 * cases. The checks read the pane's message, its queued events, the marker file and the fake's
 * counters.
 */
#include "ui/transient_dictation/transient_dictation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <mutex>

#include "foundation/file_digest.h"
#include "testing/temp_dir.h"
#include "ui/transient_dictation/attempt_marker.h"

namespace halvo::transient_dictation {
namespace {
namespace transient_dictation_test {

using namespace std::chrono_literals;

// A microphone session of the pane's owner: a recording is started, fed speech by the test,
// stopped and cleared; each call is counted.
class FakeMicrophone final : public PaneMicrophone {
 public:
  // The lock is needed because the pane's jobs call stop and clear_audio on worker threads while
  // the test thread reads status. The copy is taken under the lock, so a caller sees one
  // consistent state.
  PaneStatus status() override {
    std::lock_guard lock(mutex);
    return current;
  }
  std::expected<Uuid, std::string> start() override {
    std::lock_guard lock(mutex);
    ++starts;
    // The attempt is counted before the error is returned, so starts includes failed starts, and a
    // failed start leaves current untouched.
    if (start_error) return std::unexpected(*start_error);
    auto id = Uuid::random_v4();
    current.state = 3;
    current.live_is_pane = true;
    current.draft = *id;
    current.speech_text.clear();
    // The revision restarts at 0 with the new draft. The pane accepts text when the revision is
    // above the last one it saw, so the first speak, which makes it 1, is picked up.
    current.revision = 0;
    return *id;
  }
  // It counts without taking the mutex and leaves current alone. The recording therefore stays
  // active until stop runs, which keeps the request and the actual stop separately observable.
  void request_stop() override { ++stop_requests; }
  std::optional<std::string> retain(const Uuid&, std::uint64_t, const std::string& text) override {
    std::lock_guard lock(mutex);
    retained = text;
    return std::nullopt;
  }
  std::optional<std::string> stop(std::chrono::steady_clock::time_point deadline) override {
    std::lock_guard lock(mutex);
    stop_deadlines.push_back(deadline);
    // A configured failure returns before the state and the segment count change, so a failed stop
    // looks like a recording that is still going.
    if (stop_error) return stop_error;
    if (current.active()) {
      current.state = 5;
      // A stop adds a segment when a recording was active. A second stop on the same recording
      // adds none, so repeated Commit presses do not inflate the count.
      ++current.segments;
    }
    return std::nullopt;
  }
  std::shared_ptr<void> hold() override {
    std::lock_guard lock(mutex);
    ++holds;
    // A shared_ptr built from a null pointer and a deleter still runs that deleter when its last
    // owner lets go, which makes it a plain release counter. The deleter locks the mutex, so the
    // handle must not be dropped by code that already holds it.
    return std::shared_ptr<void>(nullptr, [this](void*) {
      std::lock_guard released_lock(mutex);
      ++releases;
    });
  }
  std::optional<std::string> clear_audio() override {
    std::lock_guard lock(mutex);
    ++clears;
    current.segments = 0;
    return std::nullopt;
  }
  std::optional<std::string> recover() override { return std::nullopt; }

  // Replaces the whole spoken text instead of appending to it. Without the higher revision the
  // pane would ignore the new text at its next refresh.
  void speak(const std::string& text) {
    std::lock_guard lock(mutex);
    current.speech_text = text;
    ++current.revision;
  }

  std::mutex mutex;
  PaneStatus current;
  std::optional<std::string> start_error;
  std::optional<std::string> stop_error;
  std::vector<std::chrono::steady_clock::time_point> stop_deadlines;
  std::string retained;
  int starts = 0;
  int holds = 0;
  int releases = 0;
  int clears = 0;
  std::atomic<int> stop_requests = 0;
};

// Answers with the same pid 4321 and process identity 77 that Rig::target remembers, so the
// desktop and the remembered target agree with each other.
class Desktop final : public linux_voice::DesktopIdentity {
 public:
  Result<std::optional<std::uint32_t>> focused_external_pid() override { return std::optional<std::uint32_t>(4321); }
  Result<std::uint64_t> check_process_identity(std::int64_t) override { return std::uint64_t{77}; }
};

// A pipeline the test can hold while it presses keys.
struct Pipeline {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  int runs = 0;
  // Runs on the pane's worker thread. The run is counted and announced before the wait, so a test
  // can learn that cleaning has begun while the result is still held back.
  std::string operator()(const std::string& text) {
    std::unique_lock lock(mutex);
    ++runs;
    changed.notify_all();
    changed.wait(lock, [&] { return !held; });
    return "Cleaned: " + text;
  }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
  void wait_runs(int n) {
    std::unique_lock lock(mutex);
    // The wait gives up after 5 seconds and reports nothing, so a test that depends on the run has
    // to check its effects afterwards.
    changed.wait_for(lock, 5s, [&] { return runs >= n; });
  }
};

// The pane's copy callback keeps a pointer to this Rig, so the Rig must outlive its panes.
// Declaring the Rig first in each test ensures that, because locals are destroyed in reverse
// order.
struct Rig {
  testing::TempDir dir;
  std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
  std::shared_ptr<Pipeline> pipeline = std::make_shared<Pipeline>();
  std::vector<std::string> clipboard;
  Desktop desktop;

  TransientDictation pane() {
    PaneContext context;
    context.directory = dir.path();
    context.microphone = microphone;
    // The context stores a callable by value, so it gets a lambda that shares ownership of the
    // pipeline. The pane and the test then act on the same counter and hold flag.
    context.pipeline = [p = pipeline](const std::string& text, const std::optional<std::string>&) { return (*p)(text); };
    context.copy = [this](const std::string& text) {
      clipboard.push_back(text);
      return true;
    };
    return TransientDictation(std::move(context));
  }
  static std::shared_ptr<linux_voice::NativeInsertion> target() {
    return linux_voice::NativeInsertion::create(linux_voice::RememberedTarget{77, 4321});
  }
};

// Runs jobs until the pane is idle (or a bound passes).
void settle(TransientDictation& pane) {
  // At most 400 waits of 10 ms, about 4 seconds while a job hangs. A continuation that starts the
  // next job leaves the pane busy, so one call follows a whole chain such as stop, clean and write
  // marker. Reaching the bound is not reported here; the checks that follow would show it.
  for (int i = 0; i < 400 && pane.busy(); ++i) pane.tick(10ms);
}

// The index is the event's position in the variant. The tests use 0 for Insert, 1 for Closed and 2
// for Attention, so reordering the alternatives would silently change what they check.
bool has_event(const std::vector<TransientDictationEvent>& events, std::size_t index) {
  for (const auto& e : events)
    if (e.index() == index) return true;
  return false;
}

// A pane freed while it records asks its microphone session to stop once (the moved-from
// copies that built it ask nothing).
TEST(TransientDictation, FreeingThePaneStopsItsRecording) {
  Rig rig;
  {
    std::optional<TransientDictation> pane;
    pane.emplace(rig.pane());
    EXPECT_EQ(rig.microphone->stop_requests.load(), 0);
    ASSERT_EQ(pane->open(&Rig::target), std::nullopt);
    settle(*pane);
    // Zeroed so that the final count covers the destructor alone, whatever opening the pane asked
    // for.
    rig.microphone->stop_requests = 0;
    pane.reset();
  }
  EXPECT_EQ(rig.microphone->stop_requests.load(), 1);
}

// While a memo capture or chat dictation records, the pane does not open and nothing starts.
TEST(TransientDictation, DoesNotOpenBesideAnotherRecording) {
  Rig rig;
  auto pane = rig.pane();
  EXPECT_EQ(pane.open(Rig::target, true), std::optional<std::string>(std::string(kStopRecordingFirst)));
  settle(pane);
  EXPECT_FALSE(pane.is_open());
  EXPECT_FALSE(pane.recording());
  // The refusal came before open changed any state, so the same pane can open normally once the
  // other recording is gone.
  ASSERT_EQ(pane.open(Rig::target, false), std::nullopt);
  settle(pane);
  EXPECT_TRUE(pane.recording());
}

glaze::Keystroke key(std::string name, glaze::Modifiers modifiers = {}) { return glaze::Keystroke{modifiers, std::move(name), {}}; }

TEST(TransientDictation, ReturnMarksTheAttemptBeforeInsertingAndTheDeclineCopiesTheText) {
  Rig rig;
  auto pane = rig.pane();
  ASSERT_EQ(pane.open(Rig::target), std::nullopt);
  settle(pane);
  ASSERT_TRUE(pane.recording());
  rig.microphone->speak("hello there");
  pane.tick();
  EXPECT_EQ(pane.transcript(), "hello there");
  EXPECT_EQ(rig.microphone->retained, "hello there");

  (void)pane.take_events();
  // This one key starts three jobs in turn: the stop, the pipeline and the marker write. The pane
  // then waits with a pending text until deliver_pending is called.
  EXPECT_TRUE(pane.handle_key(key("enter")));
  settle(pane);
  auto events = pane.take_events();
  ASSERT_TRUE(has_event(events, 0)) << "Insert is emitted once the marker is durable";
  ASSERT_EQ(pane.pending_text(), std::optional<std::string>("Cleaned: hello there"));
  // The marker holds the cleaned text before anything is asked of the native insertion.
  auto marker = read_attempt_marker_entry(rig.dir.path());
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, std::optional<std::string>("Cleaned: hello there"));

  // The insertion is refused at once here, so the outcome is handled inside this call and no
  // settle is needed before the checks.
  pane.deliver_pending(rig.desktop);
  EXPECT_FALSE(pane.busy());
  EXPECT_EQ(pane.message(), "Copied transcript to clipboard. " + std::string(linux_voice::kNoProvider) +
                                " Audio and text remain retained.");
  EXPECT_EQ(rig.clipboard, std::vector<std::string>{"Cleaned: hello there"});
  EXPECT_TRUE(pane.is_open()) << "a declined insertion keeps the pane and everything in it";
  EXPECT_FALSE(pane.attempted()) << "nothing was typed, so Return may try again";
}

TEST(TransientDictation, AfterACrashPastTheMarkerTheTextIsNeverInsertedAgain) {
  Rig rig;
  {
    auto pane = rig.pane();
    pane.open(Rig::target);
    settle(pane);
    rig.microphone->speak("send the report");
    pane.tick();
    pane.submit(FinishAction::Commit);
    settle(pane);
    ASSERT_TRUE(pane.pending_text());
  }  // the process ends here, before the insertion's outcome
  // A new pane starts with no transcript of its own, so opening it takes the recovery path and
  // finds the text in the marker file that the first pane left in the shared directory.
  auto reopened = rig.pane();
  reopened.open(Rig::target);
  settle(reopened);
  EXPECT_EQ(reopened.transcript(), "Cleaned: send the report");
  EXPECT_EQ(reopened.message(), std::string(kEarlierAttempt));
  EXPECT_FALSE(reopened.recording());
  // The refusal comes from the attempted flag that recovery set, before any job is started.
  reopened.submit(FinishAction::Commit);
  settle(reopened);
  EXPECT_EQ(reopened.message(), std::string(kAlreadySubmitted));
  EXPECT_FALSE(reopened.pending_text());

  reopened.submit(FinishAction::Discard);
  settle(reopened);
  EXPECT_FALSE(reopened.is_open());
  EXPECT_TRUE(reopened.transcript().empty());
  auto marker = read_attempt_marker_entry(rig.dir.path());
  // There are two layers here: the outer value says that the marker could be read, the inner one
  // holds the attempted text or nothing.
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, std::nullopt) << "Escape rewrites the marker as not attempted";
  EXPECT_TRUE(has_event(reopened.take_events(), 1));
}

TEST(TransientDictation, AnInvalidMarkerIsReportedAndKeepsEverything) {
  Rig rig;
  ASSERT_EQ(write_attempt_marker(rig.dir.path(), std::string_view("typed")), std::nullopt);
  // A marker whose digest names another text.
  ASSERT_EQ(std::system(("sed -i 's/\"text\":\"typed\"/\"text\":\"other\"/' " + rig.dir / "Delivery/attempt.json").c_str()), 0);
  auto pane = rig.pane();
  pane.open(Rig::target);
  settle(pane);
  EXPECT_EQ(pane.message(), std::string(kMarkerInvalid));
  EXPECT_FALSE(pane.recording());
  // Recovery stops at the marker error, before any recording starts, so the audio count must still
  // be zero.
  EXPECT_EQ(rig.microphone->clears, 0);
}

TEST(TransientDictation, ActionsPressedWhileBusyQueueAndTheLastOneWins) {
  struct Case {
    const char* name;
    FinishAction during_cleaning;
    int pipeline_runs;
    bool inserts;
    bool open_after;
  } cases[] = {
      // The queued Commit restarts delivery from the transcript; the first cleaned text is dropped.
      {"Return during cleaning", FinishAction::Commit, 2, true, true},
      {"Escape during cleaning", FinishAction::Discard, 1, false, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto pane = rig.pane();
    pane.open(Rig::target);
    settle(pane);
    rig.microphone->speak("one two three");
    pane.tick();
    // Set before the Commit so that the worker cannot get past the pipeline before the second
    // action is pressed.
    rig.pipeline->held = true;
    pane.submit(FinishAction::Commit);
    pane.submit(FinishAction::Commit);  // during the stop: merges with the first
    // Ticks are needed here because the pipeline job is started by the continuation of the stop
    // job. Waiting on the pipeline alone would leave that continuation unrun.
    for (int i = 0; i < 100 && rig.pipeline->runs == 0; ++i) pane.tick(10ms);
    rig.pipeline->wait_runs(1);
    ASSERT_TRUE(pane.busy()) << c.name;
    pane.submit(c.during_cleaning);
    rig.pipeline->release();
    settle(pane);
    EXPECT_EQ(rig.pipeline->runs, c.pipeline_runs) << c.name;
    EXPECT_EQ(pane.pending_text().has_value(), c.inserts) << c.name;
    // The prefix appears once, not twice: the queued Commit restarted from the raw "one two
    // three", because the first cleaned text was dropped before it could replace the transcript.
    if (c.inserts) { EXPECT_EQ(*pane.pending_text(), "Cleaned: one two three") << c.name; }
    EXPECT_EQ(pane.is_open(), c.open_after) << c.name;
  }
}

TEST(TransientDictation, ControlCTwiceQuicklyDiscardsAndSlowlyErasesTwice) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;
    bool open_after;
    // The first recording counts as 1 and each erase starts another. At 400 ms the second press
    // discards, leaving 2 starts; at 600 ms it erases again, giving 3.
    int starts;
  } cases[] = {{"within 500 ms", 400ms, false, 2}, {"600 ms apart", 600ms, true, 3}};
  for (const auto& c : cases) {
    Rig rig;
    auto pane = rig.pane();
    pane.open(Rig::target);
    settle(pane);
    ASSERT_EQ(rig.microphone->starts, 1);
    // The key times are passed in, so the gap between presses is exact and the test does not sleep
    // through it.
    const auto t0 = TransientDictation::Clock::now();
    glaze::Modifiers control;
    control.control = true;
    ASSERT_TRUE(pane.handle_key(key("c", control), t0));
    settle(pane);
    ASSERT_TRUE(pane.handle_key(key("c", control), t0 + c.gap));
    settle(pane);
    EXPECT_EQ(pane.is_open(), c.open_after) << c.name;
    EXPECT_EQ(rig.microphone->starts, c.starts) << c.name;
  }
}

TEST(TransientDictation, EmptyTranscriptKeepsRetainedAudioOrClosesWithoutIt) {
  Rig rig;
  auto pane = rig.pane();
  pane.open(Rig::target);
  settle(pane);
  pane.submit(FinishAction::Commit);  // the stop leaves one audio segment and no words
  settle(pane);
  EXPECT_EQ(pane.message(), std::string(kNoTranscript));
  EXPECT_TRUE(pane.is_open());
  EXPECT_EQ(rig.microphone->clears, 0);

  // Without retained audio there is nothing left to protect, so the same Commit closes the pane
  // instead of showing the no-transcript message.
  rig.microphone->current.segments = 0;
  pane.submit(FinishAction::Commit);
  settle(pane);
  EXPECT_FALSE(pane.is_open());
}

// Another mode took the window: whatever the pane says while it hides (the speech service is
// not set up, its stop failed) waits for the next opening and does not call the pane back, which
// turned the first Alt+key after the "not set up" card into a mere close of the card.
TEST(TransientDictation, HidingForAnotherModeAsksForNoAttention) {
  struct Case {
    const char* name;
    bool busy;  // hidden while the stop of a Return still runs
    std::optional<std::string> stop_error;
  };
  const std::string not_set_up = "On-device speech is not set up yet.";
  for (const Case& c : {Case{"idle", false, std::nullopt}, Case{"while stopping", true, std::nullopt},
                        Case{"with a failed stop", false, std::string("The recording did not stop.")}}) {
    Rig rig;
    rig.microphone->start_error = not_set_up;
    auto pane = rig.pane();
    ASSERT_EQ(pane.open(Rig::target), std::nullopt) << c.name;
    settle(pane);
    ASSERT_EQ(pane.message(), not_set_up) << c.name;
    ASSERT_TRUE(has_event(pane.take_events(), 2)) << c.name << ": the card asks to be seen";
    // The status keeps reporting the error, as the real service does.
    rig.microphone->current.error = not_set_up;
    rig.microphone->stop_error = c.stop_error;
    if (c.busy) {
      // The stop job is now pending, so the Hide below has to queue and is picked up when the stop
      // finishes.
      pane.submit(FinishAction::Commit);  // shown still: its refreshed message may ask to be seen
      ASSERT_TRUE(pane.busy()) << c.name;
      (void)pane.take_events();
    }
    pane.submit(FinishAction::Hide);
    settle(pane);
    EXPECT_FALSE(pane.is_open()) << c.name;
    EXPECT_FALSE(has_event(pane.take_events(), 2)) << c.name << ": the hidden pane called itself back";
    // A failed stop returns before the status is read again, so its own sentence remains. In the
    // other two cases the refresh sets the standing error once more.
    EXPECT_EQ(pane.message(), c.stop_error.value_or(not_set_up)) << c.name << ": the message waits for the next opening";
  }
}

// Outcomes are handed in directly, so no typing takes place. With 0 of 5 sent a retry cannot
// duplicate text and the pane stays unattempted; 2 of 5 or a failure may have left text behind and
// blocks another Commit.
TEST(TransientDictation, InsertionOutcomes) {
  struct Case {
    const char* name;
    linux_voice::NativeInsertionOutcome outcome;
    std::string message;
    bool attempted;
    bool open_after;
  } cases[] = {
      {"complete", linux_voice::Inserted{5, 5}, std::string(kSubmitted), true, false},
      {"none of five sent", linux_voice::Inserted{0, 5}, std::string(kIncomplete), false, true},
      {"partial", linux_voice::Inserted{2, 5}, std::string(kIncomplete), true, true},
      {"failed", linux_voice::Failed{"Typing stopped."},
       "Typing stopped. Some text may already be inserted. Review the destination; no automatic retry occurred. Audio "
       "and text remain retained.",
       true, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto pane = rig.pane();
    pane.open(Rig::target);
    settle(pane);
    pane.on_insertion_outcome(c.outcome, "text");
    EXPECT_EQ(pane.message(), c.message) << c.name;
    EXPECT_EQ(pane.attempted(), c.attempted) << c.name;
    EXPECT_EQ(pane.is_open(), c.open_after) << c.name;
  }
}

// The quit step stops the owner's recording with a deadline 4 seconds out and keeps its audio; a
// stop that fails ends the step with the stop's own sentence, so the quit reports the dictation as
// unfinished work instead of closing over it.
TEST(TransientDictation, QuitStepStopsTheRecordingOrReportsTheStopFailure) {
  struct Case {
    const char* name;
    std::optional<std::string> stop_error;
    std::optional<std::string> expected;
    std::size_t segments_after;
  } cases[] = {
      {"stopped", std::nullopt, std::nullopt, 1},
      {"stop failed", "The recording could not be stopped.", "The recording could not be stopped.", 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto pane = rig.pane();
    ASSERT_EQ(pane.open(Rig::target), std::nullopt) << c.name;
    settle(pane);
    rig.microphone->stop_error = c.stop_error;
    const int requests = rig.microphone->stop_requests;
    const auto before = std::chrono::steady_clock::now();
    auto step = pane.begin_shutdown();
    const auto after = std::chrono::steady_clock::now();
    // The stop is asked for at once, before the background step runs, and its deadline counts
    // from the quit rather than from when the step gets a thread.
    EXPECT_EQ(rig.microphone->stop_requests, requests + 1) << c.name;
    // The pause separates the two possible starting points of the deadline: counted from the step
    // it would fall about 20 ms past the upper bound checked below.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(step(), c.expected) << c.name;
    ASSERT_EQ(rig.microphone->stop_deadlines.size(), 1u) << c.name;
    EXPECT_GE(rig.microphone->stop_deadlines[0], before + 4s) << c.name;
    EXPECT_LE(rig.microphone->stop_deadlines[0], after + 4s) << c.name;
    EXPECT_EQ(rig.microphone->holds, 1) << c.name;
    EXPECT_EQ(rig.microphone->releases, 1) << c.name << ": the step lets go of its microphone handle";
    // The successful stop adds the one segment of the active recording. The failing one returns
    // before adding it, hence 0.
    EXPECT_EQ(rig.microphone->current.segments, c.segments_after) << c.name << ": the audio stays retained";
    EXPECT_EQ(rig.microphone->clears, 0) << c.name << ": quitting never clears the audio";
  }
}

TEST(TransientDictation, AScreenQuestionThatChatRefusesKeepsTheDictation) {
  Rig rig;
  auto pane = rig.pane();
  pane.open(Rig::target);
  settle(pane);
  rig.microphone->speak("what is this");
  pane.tick();
  // Accepted because the pane is open, has a draft from its running recording, and has not yet
  // been committed since that recording began.
  ASSERT_TRUE(pane.attach_screen({"focused-window", "xterm", "2026-12-17T12:00:00Z", "visra / tesseract", "HALVO EYE 42", {}}));
  EXPECT_EQ(pane.message(), std::string(kScreenAttached));
  (void)pane.take_events();
  pane.submit(FinishAction::Commit);
  settle(pane);
  auto events = pane.take_events();
  // The pointer refers into the events vector, which has to stay alive and unchanged while ask is
  // used.
  const AskChat* ask = nullptr;
  for (const auto& e : events)
    if (const auto* a = std::get_if<AskChat>(&e)) ask = a;
  ASSERT_NE(ask, nullptr);
  // The question is the spoken text without the "Cleaned: " prefix, since a Commit with a capture
  // goes to Chat and skips the pipeline.
  EXPECT_EQ(ask->question, "what is this");
  EXPECT_EQ(ask->attachment.text, "HALVO EYE 42");

  const std::string refusal = "This build cannot attach an authenticated local OCR source yet. The source and draft are retained.";
  pane.chat_answered(refusal);
  settle(pane);
  EXPECT_EQ(pane.transcript(), "what is this");
  EXPECT_EQ(pane.message(), refusal);
  EXPECT_EQ(rig.microphone->clears, 0) << "the audio stays until Chat has taken the question";
  EXPECT_TRUE(pane.is_open());

  // The refused capture is still attached, so this Commit sends the question to Chat again instead
  // of typing it into the target.
  pane.submit(FinishAction::Commit);
  settle(pane);
  pane.chat_answered(std::nullopt);
  settle(pane);
  EXPECT_FALSE(pane.is_open());
  EXPECT_TRUE(pane.transcript().empty());
  EXPECT_EQ(rig.microphone->clears, 1);
}

TEST(TransientDictation, NamedActions) {
  Rig rig;
  auto pane = rig.pane();
  // Named actions are refused on a closed pane and return the reason, while an empty result means
  // the action was accepted.
  EXPECT_EQ(pane.handle_named_action("commit"), std::optional<std::string>(kNotReady));
  pane.open(Rig::target);
  settle(pane);
  EXPECT_EQ(pane.handle_named_action("copy"), std::optional<std::string>(kUnavailable));  // nothing to copy
  rig.microphone->speak("copy me");
  pane.tick();
  EXPECT_EQ(pane.handle_named_action("copy"), std::nullopt);
  EXPECT_EQ(pane.message(), std::string(kCopied));
  EXPECT_EQ(rig.clipboard.back(), "copy me");
  // An unknown name gets the same answer as a copy with nothing to copy.
  EXPECT_EQ(pane.handle_named_action("paste"), std::optional<std::string>(kUnavailable));
}

}  // namespace transient_dictation_test
}  // namespace
}  // namespace halvo::transient_dictation
