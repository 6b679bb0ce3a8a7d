// Chat dictation against a fake microphone: start, placement of newer transcripts, stop,
// recovery after a crash, the retained-dictation refusal and the cleanup after the save.

#include "ui/chat_dictation/chat_dictation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>


#include "platform/audio_capture/microphone.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/paced_tone.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/chat_dictation/composer_binding.h"
#include "ui/chat_dictation/voice_microphone.h"

namespace halvo::ui::chat_dictation {
namespace {

using namespace std::chrono_literals;

// One owner's retained recording, shared between runs like the recording directory.
struct FakeRecording {
  std::mutex mutex;
  std::optional<std::string> owner_token;
  std::optional<std::string> recovered;
  std::size_t segments = 0;
  MicrophoneStatus status;
  std::optional<std::string> conflict;
  std::optional<std::string> recovery_failure;  // when set, writing the recovery copy fails with it
  int starts = 0, cleanups = 0, recovery_writes = 0;
  std::shared_future<void> cleanup_gate;  // when set, a cleanup waits for it
};

class FakeMicrophone : public DictationMicrophone {
 public:
  FakeMicrophone(std::shared_ptr<FakeRecording> recording, std::string token)
      : recording_(std::move(recording)), token_(std::move(token)) {}
  std::expected<DictationRecovery, std::string> recover() override {
    std::lock_guard lock(recording_->mutex);
    return DictationRecovery{recording_->owner_token, recording_->recovered, recording_->segments};
  }
  std::optional<std::string> start() override {
    std::lock_guard lock(recording_->mutex);
    ++recording_->starts;
    recording_->owner_token = token_;
    recording_->status.active = true;
    return std::nullopt;
  }
  std::optional<std::string> request_stop() override {
    std::lock_guard lock(recording_->mutex);
    recording_->status.active = false;
    recording_->segments = recording_->status.segments = 1;
    return std::nullopt;
  }
  MicrophoneStatus status() override {
    std::lock_guard lock(recording_->mutex);
    return recording_->status;
  }
  std::optional<std::string> check_recovery(std::uint64_t, std::string_view) override {
    std::lock_guard lock(recording_->mutex);
    return recording_->conflict;
  }
  std::optional<std::string> write_recovery(std::uint64_t, std::uint64_t, std::string_view text,
                                            const speech::DictationComposer*) override {
    std::lock_guard lock(recording_->mutex);
    ++recording_->recovery_writes;
    if (recording_->recovery_failure) return recording_->recovery_failure;
    recording_->recovered = std::string(text);
    return std::nullopt;
  }
  std::optional<std::string> cleanup() override {
    if (recording_->cleanup_gate.valid()) recording_->cleanup_gate.wait();
    std::lock_guard lock(recording_->mutex);
    ++recording_->cleanups;
    recording_->owner_token.reset();
    recording_->recovered.reset();
    recording_->segments = 0;
    recording_->status = {};
    return std::nullopt;
  }
  std::optional<std::string> stop_recording(std::chrono::steady_clock::time_point) override { return request_stop(); }

 private:
  std::shared_ptr<FakeRecording> recording_;
  std::string token_;
};

class Dictation : public ::testing::Test {
 protected:
  MicrophoneFactory factory() {
    return [this](const std::string& token) { return std::make_shared<FakeMicrophone>(recording, token); };
  }
  void speak(std::string transcript) {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = std::move(transcript);
    ++recording->status.speech_revision;
  }
  PlaceText placer() {
    return [this](const std::string& text) {
      draft.text = text;
      return ++draft.revision;
    };
  }
  std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>();
  ComposerBinding binding{"ns-a", DraftDestination::conversation_entry_namespace("ns-a"), WorkspaceMode::chat};
  std::string owner = composer_owner_text(binding);
  BoundDraft draft{3, "Hello", false};
};

TEST(ComposerBindings, OwnerTextIsStableAndSeparatesNamespaces) {
  ComposerBinding a{"ns-a", DraftDestination::conversation_entry_namespace("ns-a"), WorkspaceMode::chat};
  ComposerBinding b{"ns-b", DraftDestination::conversation_entry_namespace("ns-b"), WorkspaceMode::chat};
  EXPECT_EQ(composer_owner_text(a), composer_owner_text(a));
  EXPECT_NE(composer_owner_text(a), composer_owner_text(b));
  EXPECT_TRUE(composer_owner_text(a).starts_with("ComposerBinding{mode:Conversations,destination:"));
  EXPECT_EQ(composer_owner_text({"", std::nullopt, WorkspaceMode::web}),
            "ComposerBinding{mode:Browser,destination:none,namespace:\"\"}");
  const std::string token = dictation_owner_token(composer_owner_text(a));
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(Dictation, RecordsPlacesStopsSavesAndCleansUp) {
  ChatDictation dictation(factory());
  EXPECT_EQ(dictation.toggle(owner), std::nullopt);
  EXPECT_TRUE(dictation.is_active());
  ASSERT_TRUE(dictation.poll_task(10s));
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(recording->starts, 1);
  speak("how are you");
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(draft.text, "Hello how are you");
  speak("how are you today");
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(draft.text, "Hello how are you today");
  EXPECT_EQ(recording->recovered, "Hello how are you today");
  // A binding for another namespace receives nothing.
  BoundDraft other{1, "B", false};
  dictation.sync(composer_owner_text({"ns-b", DraftDestination::conversation_entry_namespace("ns-b"), WorkspaceMode::chat}),
                 other, [&](const std::string& t) { other.text = t; return ++other.revision; });
  EXPECT_EQ(other.text, "B");

  // The second press stops and reports nothing.
  EXPECT_EQ(dictation.toggle(owner), std::nullopt);
  EXPECT_FALSE(dictation.is_active());
  dictation.sync(owner, draft, placer());
  // Unsaved: a new start is refused until the draft is saved and cleaned up.
  EXPECT_EQ(dictation.toggle(owner), std::string(kRetainedUnsaved));
  ASSERT_TRUE(dictation.ready_to_save(owner));
  EXPECT_FALSE(dictation.begin_cleanup(owner, draft.revision, "changed since"));
  ASSERT_TRUE(dictation.begin_cleanup(owner, draft.revision, draft.text));
  EXPECT_EQ(dictation.toggle(owner), std::string(kCleanupRunning));
  ASSERT_TRUE(dictation.poll_task(10s));
  EXPECT_EQ(recording->cleanups, 1);
  EXPECT_FALSE(dictation.owner().has_value());
  EXPECT_EQ(dictation.toggle(owner), std::nullopt);  // a new start succeeds
}

// The saved audio must be the one the placed words came from: a segment saved after the words
// were placed (or one replaced) holds the save and the cleanup back until the draft has caught
// up with it, so the cleanup never removes audio whose words no saved draft holds.
TEST_F(Dictation, CleanupWaitsUntilTheSavedAudioIsTheOneThePlacedWordsCameFrom) {
  ChatDictation dictation(factory());
  EXPECT_EQ(dictation.toggle(owner), std::nullopt);
  ASSERT_TRUE(dictation.poll_task(10s));
  dictation.sync(owner, draft, placer());
  speak("how are you");
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(dictation.toggle(owner), std::nullopt);
  {
    std::lock_guard lock(recording->mutex);
    recording->status.segment_identities = {"r1:0"};
  }
  dictation.sync(owner, draft, placer());
  ASSERT_TRUE(dictation.ready_to_save(owner));
  struct Change {
    const char* what;
    std::size_t segments;
    std::vector<std::string> identities;
  };
  for (const Change& c : {Change{"one more segment", 2, {"r1:0", "r1:1"}}, Change{"another segment", 1, {"r2:0"}}}) {
    {
      std::lock_guard lock(recording->mutex);
      recording->status.segments = c.segments;
      recording->status.segment_identities = c.identities;
    }
    dictation.refresh_status();
    EXPECT_FALSE(dictation.ready_to_save(owner)) << c.what;
    EXPECT_FALSE(dictation.begin_cleanup(owner, draft.revision, draft.text)) << c.what;
    speak("how are you now");
    dictation.sync(owner, draft, placer());
    EXPECT_TRUE(dictation.ready_to_save(owner)) << c.what;
  }
  ASSERT_TRUE(dictation.begin_cleanup(owner, draft.revision, draft.text));
  ASSERT_TRUE(dictation.poll_task(10s));
  EXPECT_EQ(recording->cleanups, 1);
}

// The dictated words cleared or submitted after the stop: once that later draft is saved the
// recording has nothing left to recover, and goes; a save from before the words were placed
// keeps it.
TEST_F(Dictation, ADraftEditedAfterTheStopReleasesTheRecordingOnceSaved) {
  ChatDictation dictation(factory());
  EXPECT_EQ(dictation.toggle(owner), std::nullopt);
  ASSERT_TRUE(dictation.poll_task(10s));
  dictation.sync(owner, draft, placer());
  speak("how are you");
  dictation.sync(owner, draft, placer());
  ASSERT_EQ(draft.text, "Hello how are you");
  EXPECT_EQ(dictation.toggle(owner), std::nullopt);
  dictation.sync(owner, draft, placer());
  ASSERT_TRUE(dictation.ready_to_save(owner));
  EXPECT_FALSE(dictation.begin_cleanup(owner, draft.revision - 1, "Hello"));
  ASSERT_TRUE(dictation.begin_cleanup(owner, draft.revision + 1, ""));
  ASSERT_TRUE(dictation.poll_task(10s));
  EXPECT_EQ(recording->cleanups, 1);
  EXPECT_FALSE(dictation.owner().has_value());
}

// Text another caller routed into the draft being dictated into stays there: the words heard
// after it are placed behind it, words already placed are not brought back over it, and words
// heard but not yet placed still follow it; a recogniser that revises or rewrites its words adds
// only whole words past the most it delivered. Text the user typed keeps its place the same way.
// The recovery copy holds the routed text at once.
TEST_F(Dictation, RoutedTextIsWhatLaterWordsArePlacedAfter) {
  struct Case {
    const char* name;
    std::vector<std::string> placed;  // transcripts placed before the routing, in turn
    std::optional<std::string> heard_unplaced;  // heard before the routing, not yet placed
    std::string later;  // the transcript once more words were heard
    std::string draft;  // the draft then
    std::string routed_text = "routed text";
    bool routed = true;  // false: the user typed it, which dictation sees at its next words
  };
  const std::vector<Case> cases = {
      {"before any word", {}, std::nullopt, "new words", "routed text new words"},
      {"after placed words", {"how are", "how are you"}, std::nullopt, "how are you today", "routed text today"},
      {"words heard, not yet placed", {"how"}, "how are", "how are you", "routed text are you"},
      {"earlier words rewritten", {"how are you"}, std::nullopt, "who are you now", "routed text now"},
      {"last word revised", {"how are you"}, std::nullopt, "how are your friends", "routed text friends"},
      // The router staged the very text dictation placed: nothing changed outside the dictation,
      // so the recogniser's rewrite replaces its own words.
      {"the placed text routed again", {"how are you"}, std::nullopt, "who are you", "Hello who are you",
       "Hello how are you"},
      {"typed, not routed", {"how are you"}, std::nullopt, "how are you today", "routed text today", "routed text",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording = std::make_shared<FakeRecording>();
    draft = BoundDraft{3, "Hello", false};
    ChatDictation dictation(factory());
    ASSERT_EQ(dictation.toggle(owner), std::nullopt);
    ASSERT_TRUE(dictation.poll_task(10s));
    dictation.sync(owner, draft, placer());
    for (const std::string& words : c.placed) {
      speak(words);
      dictation.sync(owner, draft, placer());
    }
    if (c.heard_unplaced) speak(*c.heard_unplaced);
    // The router (or the user) replaces the draft.
    draft.text = c.routed_text;
    ++draft.revision;
    if (c.routed) {
      EXPECT_TRUE(dictation.take_routed_placement(owner, draft.revision, draft.text));
      EXPECT_EQ(recording->recovered, c.routed_text);
      EXPECT_EQ(dictation.error(), std::nullopt);
    }
    speak(c.later);
    dictation.sync(owner, draft, placer());
    EXPECT_EQ(draft.text, c.draft);
    EXPECT_EQ(recording->recovered, c.draft);
    // Stopped, the draft with the routed text is what the save must hold before the cleanup.
    ASSERT_EQ(dictation.toggle(owner), std::nullopt);
    dictation.sync(owner, draft, placer());
    ASSERT_TRUE(dictation.ready_to_save(owner));
    EXPECT_TRUE(dictation.begin_cleanup(owner, draft.revision, draft.text));
    ASSERT_TRUE(dictation.poll_task(10s));
  }
}

// Text routed while nothing of this dictation is in that draft is not its placement: another
// binding's draft, or a recovered dictation whose conflict check has yet to see the draft as
// the user left it.
TEST_F(Dictation, RoutedTextElsewhereOrBeforeARecoveryCheckIsNotTaken) {
  ChatDictation dictation(factory());
  ASSERT_EQ(dictation.toggle(owner), std::nullopt);
  ASSERT_TRUE(dictation.poll_task(10s));
  dictation.sync(owner, draft, placer());
  speak("how are you");
  dictation.sync(owner, draft, placer());
  const int writes = recording->recovery_writes;
  const std::string other =
      composer_owner_text({"ns-b", DraftDestination::conversation_entry_namespace("ns-b"), WorkspaceMode::chat});
  EXPECT_FALSE(dictation.take_routed_placement(other, 1, "routed elsewhere"));
  EXPECT_EQ(recording->recovery_writes, writes);
  speak("how are you today");
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(draft.text, "Hello how are you today");

  auto crashed = std::make_shared<FakeRecording>();
  crashed->owner_token = dictation_owner_token(owner);
  crashed->recovered = "spoken before the crash";
  crashed->segments = crashed->status.segments = 1;
  recording = crashed;
  ChatDictation recovered(factory());
  ASSERT_EQ(recovered.toggle(owner), std::nullopt);
  ASSERT_TRUE(recovered.poll_task(10s));
  EXPECT_FALSE(recovered.take_routed_placement(owner, 7, "routed"));
  EXPECT_EQ(crashed->recovery_writes, 0);
  EXPECT_EQ(crashed->recovered, "spoken before the crash");
}

// The recovery copy that cannot take the routed text says so in the dictation's message.
TEST_F(Dictation, ARoutedPlacementWhoseRecoveryCopyFailsShowsWhy) {
  ChatDictation dictation(factory());
  ASSERT_EQ(dictation.toggle(owner), std::nullopt);
  ASSERT_TRUE(dictation.poll_task(10s));
  dictation.sync(owner, draft, placer());
  const std::string failure = "The complete dictation draft exceeds its private storage limit.";
  recording->recovery_failure = failure;
  EXPECT_TRUE(dictation.take_routed_placement(owner, draft.revision + 1, "routed text"));
  EXPECT_EQ(dictation.error(), failure);
}

// The recovered text is the complete draft the crashed dictation left, the typed text it was
// spoken into included: it is placed as it is, over the typed draft its check found unchanged.
TEST_F(Dictation, ACrashedDictationIsRecoveredForTheSameBindingOnly) {
  {
    std::lock_guard lock(recording->mutex);
    recording->owner_token = dictation_owner_token(owner);
    recording->recovered = "Hello spoken before the crash";
    recording->segments = recording->status.segments = 1;
  }
  ChatDictation other(factory());
  ASSERT_EQ(other.toggle(composer_owner_text({"", DraftDestination::search(), WorkspaceMode::files})), std::nullopt);
  ASSERT_TRUE(other.poll_task(10s));
  EXPECT_EQ(other.error(), std::string(kForeignRecovery));

  ChatDictation dictation(factory());
  ASSERT_EQ(dictation.toggle(owner), std::nullopt);
  ASSERT_TRUE(dictation.poll_task(10s));
  EXPECT_FALSE(dictation.is_active());  // recovered, not recording
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(draft.text, "Hello spoken before the crash");
  EXPECT_EQ(recording->starts, 0);

  // The typed draft changed meanwhile: the recovery is refused and nothing is placed.
  ChatDictation conflicted(factory());
  recording->conflict = "Dictation recovery conflicts with a newer or changed typed draft. Both drafts and the recording were retained.";
  ASSERT_EQ(conflicted.toggle(owner), std::nullopt);
  ASSERT_TRUE(conflicted.poll_task(10s));
  BoundDraft typed{9, "typed", false};
  conflicted.sync(owner, typed, placer());
  EXPECT_EQ(conflicted.error(), recording->conflict);
  EXPECT_EQ(typed.text, "typed");
}

TEST_F(Dictation, ClosingAndComposingRefuse) {
  ChatDictation dictation(factory());
  ASSERT_EQ(dictation.toggle(owner), std::nullopt);
  ASSERT_TRUE(dictation.poll_task(10s));
  draft.composing = true;
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(recording->starts, 0);  // nothing starts while the composer holds marked text
  dictation.request_stop();
  dictation.close();
  EXPECT_EQ(dictation.toggle(owner), std::string(kDictationClosing));
}

// The status poll draws the view again only for what it shows. Each step changes the fake
// microphone's status from the one before and polls once.
TEST_F(Dictation, TheStatusPollRedrawsOnlyForVisibleChanges) {
  ChatDictation dictation(factory());
  EXPECT_FALSE(dictation.poll_status()) << "no recording session: nothing is read";
  ASSERT_EQ(dictation.toggle(owner), std::nullopt);
  ASSERT_TRUE(dictation.poll_task(10s));
  dictation.sync(owner, draft, placer());
  speak("hello");
  // Recording, no saved segment yet: only a change redraws.
  EXPECT_TRUE(dictation.poll_status()) << "a new revision not yet placed";
  dictation.sync(owner, draft, placer());
  EXPECT_FALSE(dictation.poll_status());
  ASSERT_EQ(dictation.toggle(owner), std::nullopt);  // stopped: one saved segment
  dictation.sync(owner, draft, placer());
  ASSERT_TRUE(dictation.settled());
  (void)dictation.poll_status();

  auto status = [&](auto change) {
    std::lock_guard lock(recording->mutex);
    change(recording->status);
  };
  struct Step {
    const char* name;
    std::function<void(MicrophoneStatus&)> change;
    bool redraw;
  } steps[] = {
      {"level to 0.500", [](MicrophoneStatus& s) { s.level = 0.500f; }, true},
      {"level 0.500 to 0.505", [](MicrophoneStatus& s) { s.level = 0.505f; }, false},
      {"level 0.505 to 0.520", [](MicrophoneStatus& s) { s.level = 0.520f; }, true},
      {"nothing", [](MicrophoneStatus&) {}, false},
      {"state byte", [](MicrophoneStatus& s) { s.state = 5; }, true},
      {"recording identity", [](MicrophoneStatus& s) { s.recording = "3f2b"; }, true},
      {"transcript alone", [](MicrophoneStatus& s) { s.transcript = "hello again"; }, false},
      {"error, nothing else", [](MicrophoneStatus& s) { s.failure = "The microphone stopped."; }, true},
      {"the same error", [](MicrophoneStatus&) {}, false},
  };
  for (const auto& step : steps) {
    status(step.change);
    EXPECT_EQ(dictation.poll_status(), step.redraw) << step.name;
  }
  EXPECT_EQ(dictation.error(), "The microphone stopped.") << "a status error replaces the view's message";
  status([](MicrophoneStatus& s) {
    s.failure.reset();
    s.notice = "Microphone muted.";
  });
  EXPECT_TRUE(dictation.poll_status());
  EXPECT_EQ(dictation.error(), "Microphone muted.");

  // Not settled (a cleanup under way): every tick with segments redraws.
  ASSERT_TRUE(dictation.ready_to_save(owner));
  std::promise<void> gate;  // the cleanup waits until the ticks are taken
  recording->cleanup_gate = gate.get_future().share();
  ASSERT_TRUE(dictation.begin_cleanup(owner, draft.revision, draft.text));
  EXPECT_FALSE(dictation.settled());
  EXPECT_TRUE(dictation.poll_status());
  EXPECT_TRUE(dictation.poll_status());
  gate.set_value();
  ASSERT_TRUE(dictation.poll_task(10s));
}

// The voice services' microphone over an empty recordings directory: nothing is recovered, and
// a start that cannot record reports why and places nothing.
TEST_F(Dictation, TheVoiceMicrophoneStartsFromAnEmptyDirectory) {
  halvo::testing::TempDir dir;
  ChatDictation dictation(voice_microphones(dir.path()));
  ASSERT_EQ(dictation.toggle(owner), std::nullopt);
  ASSERT_TRUE(dictation.poll_task(10s));
  EXPECT_EQ(dictation.owner(), owner);
  EXPECT_EQ(dictation.error(), std::nullopt);
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(draft.text, "Hello");
  dictation.request_stop();
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(draft.text, "Hello");
}



// A recogniser whose words the test says; it only counts the samples it is sent.
class SaidWords : public audio::SpeechWorker {
 public:
  explicit SaidWords(std::shared_ptr<std::atomic<std::size_t>> samples) : samples_(std::move(samples)) {}
  void set_format(const audio::PcmFormat&) override {}
  bool send(std::vector<float> samples) override {
    *samples_ += samples.size();
    return true;
  }
  void stop() override {}

 private:
  std::shared_ptr<std::atomic<std::size_t>> samples_;
};

// The voice services' microphone over ALSA's paced test device, with a recogniser the test
// speaks through: the speech state it writes is the one the capture's checkpoints journal from.
class VoiceServicesDictation : public Dictation {
 protected:
  void SetUp() override {
    halvo::testing::use_paced_tone(home);
    audio::set_speech_worker_starter([speech = speech_state, samples = samples](
                                         const std::vector<std::string>&,
                                         speech::DictationState& state) -> Result<std::unique_ptr<audio::SpeechWorker>> {
      *speech = &state;
      return std::make_unique<SaidWords>(samples);
    });
  }
  void TearDown() override { audio::set_speech_worker_starter(nullptr); }

  void say(const std::string& words) {
    speech::DictationState& state = *speech_state->load();
    std::lock_guard lock(state.mutex);
    state.transcript = std::make_shared<const std::string>(words);
    ++state.speech_revision;
  }
  // Started, and recording with some audio taken, so that the stop saves a segment.
  void start(ChatDictation& dictation) {
    ASSERT_EQ(dictation.toggle(owner), std::nullopt);
    ASSERT_TRUE(dictation.poll_task(10s));
    dictation.sync(owner, draft, placer());
    ASSERT_EQ(dictation.error(), std::nullopt);
    ASSERT_TRUE(halvo::testing::wait_for([&] { return *speech_state && *samples >= 4800; }, 20s));
  }
  // Words heard and placed while recording, then recorded on past the capture's next
  // checkpoints, which journal them against the bound draft.
  void dictate(ChatDictation& dictation, const std::string& words, const std::string& placed) {
    say(words);
    ASSERT_TRUE(halvo::testing::wait_for([&] {
      dictation.sync(owner, draft, placer());
      return draft.text == placed;
    })) << draft.text;
    const std::size_t heard_at = *samples;
    ASSERT_TRUE(halvo::testing::wait_for([&] {
      dictation.refresh_status();
      return *samples >= heard_at + 48'000 || !dictation.status().active;
    }, 20s));
    dictation.poll_status();
    ASSERT_EQ(dictation.status().failure, std::nullopt);
    ASSERT_TRUE(dictation.status().active);
  }
  void stop(ChatDictation& dictation) {
    dictation.request_stop();
    ASSERT_TRUE(halvo::testing::wait_for([&] {
      dictation.refresh_status();
      return !dictation.status().active;
    }, 20s));
    dictation.poll_status();
    EXPECT_EQ(dictation.status().failure, std::nullopt);
    EXPECT_EQ(dictation.error(), std::nullopt);
  }
  std::size_t recording_files() const {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(recordings.path()))
      if (entry.path().filename().string().starts_with("halvo-")) ++n;
    return n;
  }

  halvo::testing::TempDir home, recordings;
  halvo::testing::ScopedEnv home_env{"HOME", home.path()};
  // The speech state lives in the microphone service, which outlives the recording.
  std::shared_ptr<std::atomic<speech::DictationState*>> speech_state =
      std::make_shared<std::atomic<speech::DictationState*>>(nullptr);
  std::shared_ptr<std::atomic<std::size_t>> samples = std::make_shared<std::atomic<std::size_t>>(0);
};

// Words heard while recording and a stop: the recording ends without a failure, its journal
// confirmed against the draft the words were placed into; once that draft is saved, the cleanup
// removes every file of the recording and the next press starts a new dictation.
TEST_F(VoiceServicesDictation, ASpokenDictationStopsCleanlyAndIsCleanedUpOnceSaved) {
  ChatDictation dictation(voice_microphones(recordings.path()));
  ASSERT_NO_FATAL_FAILURE(start(dictation));
  ASSERT_NO_FATAL_FAILURE(dictate(dictation, "how are you", "Hello how are you"));
  ASSERT_NO_FATAL_FAILURE(stop(dictation));
  dictation.sync(owner, draft, placer());
  EXPECT_EQ(draft.text, "Hello how are you");
  EXPECT_EQ(dictation.error(), std::nullopt);
  ASSERT_TRUE(dictation.ready_to_save(owner));
  ASSERT_TRUE(dictation.begin_cleanup(owner, draft.revision, draft.text));
  ASSERT_TRUE(dictation.poll_task(10s));
  EXPECT_EQ(dictation.error(), std::nullopt);
  EXPECT_EQ(recording_files(), 0u);
  EXPECT_EQ(dictation.toggle(owner), std::nullopt);
  ASSERT_TRUE(dictation.poll_task(10s));
  dictation.sync(owner, draft, placer());
  EXPECT_TRUE(dictation.is_active());
  dictation.request_stop();
}

// Words placed while recording, more heard after the last placement, then the recording stopped
// with nothing synchronised and the dictation gone, as in a crash. The next start over the same
// recordings gives back the complete draft, each word once, and places it over the typed draft
// as it is.
TEST_F(VoiceServicesDictation, TheDictatedDraftComesBackAfterARestart) {
  {
    ChatDictation dictation(voice_microphones(recordings.path()));
    ASSERT_NO_FATAL_FAILURE(start(dictation));
    ASSERT_NO_FATAL_FAILURE(dictate(dictation, "how are you", "Hello how are you"));
    say("how are you today");
    ASSERT_NO_FATAL_FAILURE(stop(dictation));
  }
  // The draft as it was saved before the crash: its dictated words and nothing later.
  ASSERT_EQ(draft.text, "Hello how are you");
  ChatDictation restarted(voice_microphones(recordings.path()));
  ASSERT_EQ(restarted.toggle(owner), std::nullopt);
  ASSERT_TRUE(restarted.poll_task(10s));
  ASSERT_EQ(restarted.error(), std::nullopt);
  EXPECT_FALSE(restarted.is_active());
  restarted.sync(owner, draft, placer());
  EXPECT_EQ(restarted.error(), std::nullopt);
  EXPECT_EQ(draft.text, "Hello how are you today");
}

}  // namespace
}  // namespace halvo::ui::chat_dictation
