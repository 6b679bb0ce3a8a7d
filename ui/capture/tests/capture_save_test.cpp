// The capture Save over real folders: a note alone (with and without its dated heading), the
// refusals that write nothing, and a memo pair recorded through ALSA's paced test device, then
// the controller on the headless platform: Save, its event, the gate while it runs, and the
// cleanup of the pair's draft audio once the workspace acknowledged it, and the memo pair recovery
// that finds a saved pair again after an interrupted acknowledgement.

#include "ui/capture/capture_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>


#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/voice_entries.h"
#include "testing/glaze/window_fixture.h"
#include "testing/run_program.h"
#include "testing/paced_tone.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "foundation/private_file.h"
#include "ui/capture/capture_cleanup.h"
#include "ui/capture/capture_date.h"
#include "ui/capture/capture_texts.h"

namespace halvo::capture {
namespace {
namespace capture_save_test {

namespace fs = std::filesystem;
using halvo::testing::TempDir;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// ALSA's "default" capture device becomes the paced test device reading a sine tone.
void use_paced_tone_at_home(const TempDir& home) {
  ::setenv("HOME", home.path().c_str(), 1);
  halvo::testing::use_paced_tone(home);
}

class CaptureSave : public ::testing::Test {
 protected:
  TempDir work;
  SaveRequest request(std::string text, bool heading = false) {
    SaveRequest r;
    r.id = *Uuid::random_v4();
    r.owner = owner;
    r.frozen_text = std::move(text);
    r.heading = heading;
    r.capture_date = *parse_capture_date("2026-03-04T00:05:09+01:00");
    r.destinations = {work / "Documents/Notes", work / "Documents/Memos"};
    r.draft_revision = 7;
    return r;
  }
  Uuid owner = *Uuid::random_v4();
  audio::SharedMicrophoneService service = audio::new_microphone_session(fs::path(work.path()) / "Capture");
};

TEST_F(CaptureSave, NoteAloneIsWrittenAsTheDraftSaysOrRefusedWithNothingWritten) {
  struct Case {
    std::string text;
    bool heading;
    std::string stored;
  };
  const Case cases[] = {{"first thought\n", false, "first thought\n"},
                        {"second", true, "# March 4, 12:05 AM\n\nsecond"}};
  for (const auto& c : cases) {
    auto saved = run_save(service, request(c.text, c.heading));
    ASSERT_TRUE(std::holds_alternative<SaveOutcome>(saved)) << std::get<std::string>(saved);
    const auto& path = std::get<NoteAlone>(std::get<SaveOutcome>(saved)).path;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(work / "Documents/Notes"));
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("2026-03-04-00-05-09")) << path;
    EXPECT_EQ(read_file(path), c.stored);
  }
  EXPECT_EQ(files_in(work / "Documents/Notes").size(), 2u);

  // Blank text and no audio: nothing to publish.
  auto blank = run_save(service, request(" \n\t"));
  ASSERT_TRUE(std::holds_alternative<std::string>(blank));
  EXPECT_EQ(std::get<std::string>(blank), kNoAudioRecorded);

  // A note folder that cannot be made: the failure, and no file anywhere.
  work.write("Blocked", "a file where the folder should be");
  auto r = request("kept");
  r.destinations.notes = work / "Blocked/Notes";
  auto refused = run_save(service, r);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_FALSE(std::get<std::string>(refused).empty());
  EXPECT_EQ(files_in(work / "Documents/Notes").size(), 2u);
}

// A plugin's note is reported saved only when the file holds exactly its text.
TEST(PluginNote, IsSavedIntoTheNotesFolderAndVerifiedByteForByte) {
  TempDir home;
  settings::WorkspaceYamlSettings on;
  settings::WorkspaceYamlSettings off;
  off.filesystem_enabled = false;
  const auto when = *parse_capture_date("2026-03-04T00:05:09+01:00");
  const std::string text = "Plugin words \xC3\xA9\n";
  auto saved = save_plugin_note(on, home.path(), text, when);
  ASSERT_TRUE(std::holds_alternative<NoteAlone>(saved)) << std::get<std::string>(saved);
  const auto path = std::get<NoteAlone>(saved).path;
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(home / "Notes"));
  EXPECT_EQ(read_file(path), text);
  // A second note never replaces the first.
  auto again = save_plugin_note(on, home.path(), "other", when);
  ASSERT_TRUE(std::holds_alternative<NoteAlone>(again));
  EXPECT_NE(std::get<NoteAlone>(again).path, path);
  EXPECT_EQ(read_file(path), text);

  struct Case {
    const char* name;
    const settings::WorkspaceYamlSettings* settings;
    void (*between)(const std::string&);
    std::string_view said;
    bool written;
  } cases[] = {
      {"files off", &off, nullptr, kPluginNoteFilesDisabled, false},
      {"changed before the read-back", &on, [](const std::string& p) { std::ofstream(p, std::ios::app) << "!"; },
       kPluginNoteChanged, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir area;
    seams::set_after_plugin_note_write(c.between);
    auto outcome = save_plugin_note(*c.settings, area.path(), "words", when);
    seams::set_after_plugin_note_write(nullptr);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), c.said);
    EXPECT_EQ(fs::exists(area / "Notes") && !files_in(area / "Notes").empty(), c.written);
  }
  // A note replaced by a link before the read-back is not read through it.
  TempDir area;
  seams::set_after_plugin_note_write([](const std::string& p) {
    fs::remove(p);
    fs::create_symlink("/etc/hostname", p);
  });
  auto linked = save_plugin_note(on, area.path(), "words", when);
  seams::set_after_plugin_note_write(nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(linked));
  EXPECT_TRUE(std::get<std::string>(linked).starts_with("The note was written, but could not be verified: "))
      << std::get<std::string>(linked);
}

class CaptureControllerTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  CaptureControllerTest() {
    controller = with([&](glaze::App& app) {
      return app.new_entity<CaptureController>([&](Cx& cx) { return CaptureController::create(root, cx); });
    });
    listener = with([&](glaze::App& app) {
      return app.new_entity<glaze::test::RootView>([](glaze::Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
    });
    subscription = with([&](glaze::App& app) {
      return listener.update(app, [&](glaze::test::RootView&, glaze::Context<glaze::test::RootView>& cx) {
        return cx.template subscribe<CaptureEvent>(
            controller, [this](glaze::test::RootView&, const glaze::Entity<CaptureController>&, const CaptureEvent& e,
                               glaze::Context<glaze::test::RootView>&) { events.push_back(e); });
      });
    });
  }
  template <typename F>
  auto act(F&& f) {
    return with([&](glaze::App& app) { return controller.update(app, [&](CaptureController& c, Cx& cx) { return f(c, cx); }); });
  }
  CapturePresentation shown() { return with([&](glaze::App& app) { return controller.read(app).snapshot(); }); }
  bool until(const std::function<bool(const CapturePresentation&)>& done) {
    return halvo::testing::wait_for([&] {
      // The status poll's timer runs on the test clock; the microphone on the real one.
      platform->dispatcher()->run_until_parked();
      platform->dispatcher()->advance_clock(kStatusPollInterval);
      platform->dispatcher()->run_until_parked();
      return done(shown());
    }, std::chrono::seconds(30));
  }
  template <class E>
  const E* last_event() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (const auto* e = std::get_if<E>(&*it)) return e;
    return nullptr;
  }
  SaveRequest request(std::string text) {
    SaveRequest r;
    r.id = *Uuid::random_v4();
    r.owner = owner;
    r.frozen_text = std::move(text);
    r.capture_date = audio::capture_time_now();
    r.destinations = {work / "Notes", work / "Memos"};
    return r;
  }
  TempDir work;
  TempDir home;
  fs::path root = fs::path(work.path()) / "Capture";
  Uuid owner = *Uuid::random_v4();
  glaze::Entity<CaptureController> controller;
  glaze::Entity<glaze::test::RootView> listener;
  glaze::Subscription subscription;
  std::vector<CaptureEvent> events;
};

TEST_F(CaptureControllerTest, RecoveryGatesThenSaveOfANoteAloneEmitsItsPath) {
  // Until the first owner's recordings were looked at, nothing may record or save.
  EXPECT_EQ(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }), std::string(kWaitForRecovery));
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  EXPECT_FALSE(shown().attention);

  auto begun = act([&](CaptureController& c, Cx& cx) { return c.begin_save(request("a typed note"), cx); });
  ASSERT_FALSE(begun) << *begun;
  // While it runs, a second Save is refused and quitting waits.
  EXPECT_EQ(act([&](CaptureController& c, Cx& cx) { return c.begin_save(request("again"), cx); }), std::string(kWaitForSave));
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.saving; }));
  const auto* saved = last_event<MemoSaved>();
  ASSERT_NE(saved, nullptr);
  const auto* note = std::get_if<NoteAlone>(&saved->outcome);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(read_file(note->path), "a typed note");
  EXPECT_EQ(shown().saved_path, note->path);
  EXPECT_EQ(files_in(work / "Notes").size(), 1u);
  // A note alone leaves nothing to clean up once acknowledged.
  act([&](CaptureController& c, Cx& cx) { c.acknowledged(saved->request.id, true, cx); return 0; });
  EXPECT_FALSE(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }));

  // Another owner's Save is not this controller's.
  auto foreign = request("x");
  foreign.owner = *Uuid::random_v4();
  EXPECT_EQ(act([&](CaptureController& c, Cx& cx) { return c.begin_save(foreign, cx); }), std::string(kSaveOfAnotherDraft));
}

// A recovery that finds nothing to say leaves the capture's message as it was.
TEST_F(CaptureControllerTest, ARecoveryWithNothingToSayKeepsTheMessage) {
  const std::string notice = "A notice shown before the recovery ended.";
  act([&](CaptureController& c, Cx& cx) {
    (void)c.set_draft_owner(owner, cx);
    c.set_message(notice, cx);
    return 0;
  });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  EXPECT_FALSE(shown().attention);
  EXPECT_EQ(shown().message, std::optional<std::string>(notice));
}

TEST_F(CaptureControllerTest, RecordedMemoIsSavedAsAPairAndItsDraftAudioCleanedAfterTheAcknowledgement) {
  use_paced_tone_at_home(home);
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  act([&](CaptureController& c, Cx& cx) { c.start_memo(audio::capture_time_now(), cx); return 0; });
  ASSERT_TRUE(until([](const CapturePresentation& p) {
    return p.message || (p.active() && p.status.elapsed >= std::chrono::milliseconds(1500));
  })) << shown().message.value_or("");
  ASSERT_FALSE(shown().message) << *shown().message;
  // The owner cannot move while its recording runs.
  EXPECT_EQ(act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(*Uuid::random_v4(), cx); }),
            std::string(kSaveBeforeOwnerChange));

  auto begun = act([&](CaptureController& c, Cx& cx) { return c.begin_save(request("memo words"), cx); });
  ASSERT_FALSE(begun) << *begun;
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.saving; }));
  const auto* saved = last_event<MemoSaved>();
  ASSERT_NE(saved, nullptr) << shown().message.value_or("");
  const auto* pair = std::get_if<voice::SavedVoiceMemo>(&saved->outcome);
  ASSERT_NE(pair, nullptr);
  EXPECT_TRUE(fs::exists(pair->audio_path));
  EXPECT_EQ(pair->audio_path.parent_path(), fs::path(work / "Memos"));
  EXPECT_TRUE(read_file(pair->note_path).find("memo words") != std::string::npos);
  EXPECT_GE(pair->duration, std::chrono::seconds(1));
  // Saved but not cleaned: quitting and another Save wait for the cleanup.
  EXPECT_EQ(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }), std::string(kAcceptedCleanupPending));
  const auto segments = pair->segments;
  ASSERT_FALSE(segments.empty());
  for (const auto& s : segments) EXPECT_TRUE(fs::exists(s.path)) << s.path;

  const Uuid id = pair->id;
  // With its published audio gone the draft audio is the only copy: the cleanup keeps it.
  const fs::path kept = fs::path(work.path()) / "kept.wav";
  fs::rename(pair->audio_path, kept);
  act([&](CaptureController& c, Cx& cx) { c.acknowledged(id, false, cx); return 0; });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.cleanup_in_flight; }));
  ASSERT_TRUE(shown().message);
  EXPECT_TRUE(shown().message->starts_with("The memo pair was saved, but draft audio cleanup failed: ")) << *shown().message;
  for (const auto& s : segments) EXPECT_TRUE(fs::exists(s.path)) << s.path;
  fs::rename(kept, pair->audio_path);

  act([&](CaptureController& c, Cx& cx) { c.acknowledged(id, false, cx); return 0; });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.cleanup_in_flight; }));
  EXPECT_FALSE(shown().message) << *shown().message;
  ASSERT_NE(last_event<CleanupProof>(), nullptr);
  EXPECT_EQ(last_event<CleanupProof>()->receipt, id);
  for (const auto& s : segments) EXPECT_FALSE(fs::exists(s.path)) << s.path;
  EXPECT_FALSE(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }));
  // The published pair stays.
  EXPECT_TRUE(fs::exists(pair->audio_path));
}

// A memo pair whose acknowledgement never came is found again, once, from its private receipt and
// the marker beside the note; a pair whose note was rewritten afterwards is reported and kept.
TEST_F(CaptureControllerTest, MemoPairRecoveryFindsASavedPairOnceAndKeepsAChangedOne) {
  use_paced_tone_at_home(home);
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  act([&](CaptureController& c, Cx& cx) { c.start_memo(audio::capture_time_now(), cx); return 0; });
  ASSERT_TRUE(until([](const CapturePresentation& p) {
    return p.message || (p.active() && p.status.elapsed >= std::chrono::milliseconds(1200));
  })) << shown().message.value_or("");
  ASSERT_FALSE(act([&](CaptureController& c, Cx& cx) { return c.begin_save(request("kept words"), cx); }));
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.saving; }));
  ASSERT_NE(last_event<MemoSaved>(), nullptr) << shown().message.value_or("");
  const auto pair = std::get<voice::SavedVoiceMemo>(last_event<MemoSaved>()->outcome);
  const std::string note_bytes = read_file(pair.note_path);

  events.clear();
  ASSERT_FALSE(act([&](CaptureController& c, Cx& cx) {
    return c.start_memo_pair_recovery(work / "Notes", work / "Memos", true, cx);
  }));
  EXPECT_EQ(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }), std::string(kWaitForRecovery));
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  const auto* report = last_event<MemoRecoveryReport>();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->messages.empty()) << report->messages.front();
  ASSERT_EQ(report->recovered.size(), 1u);
  EXPECT_EQ(report->recovered.front().id, pair.id);
  EXPECT_EQ(shown().message, std::string(kMemoPairAlreadySaved));
  EXPECT_FALSE(shown().attention);
  EXPECT_TRUE(shown().memo_recovery_finished);
  EXPECT_EQ(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }), std::string(kAcceptedCleanupPending));

  // The note changes behind the receipt: both records of it say so and every file stays.
  { std::ofstream(pair.note_path, std::ios::app) << "edited elsewhere\n"; }
  events.clear();
  ASSERT_FALSE(act([&](CaptureController& c, Cx& cx) {
    return c.start_memo_pair_recovery(work / "Notes", work / "Memos", true, cx);
  }));
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  report = last_event<MemoRecoveryReport>();
  ASSERT_NE(report, nullptr);
  const std::string changed =
      "A staged or published memo changed after its complete bytes were captured. The recovery files were retained.";
  EXPECT_EQ(report->messages, std::vector<std::string>(2, changed));
  EXPECT_TRUE(report->recovered.empty());
  EXPECT_TRUE(shown().attention);
  EXPECT_EQ(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }), changed);
  EXPECT_EQ(read_file(pair.note_path), note_bytes + "edited elsewhere\n");
  EXPECT_TRUE(fs::exists(pair.audio_path));
  for (const auto& s : pair.segments) EXPECT_TRUE(fs::exists(s.path)) << s.path;

  // Put back, acknowledged and cleaned up, the pair is complete: its note may change freely and
  // a later recovery finds nothing and settles the attention it raised.
  { std::ofstream(pair.note_path, std::ios::binary | std::ios::trunc) << note_bytes; }
  act([&](CaptureController& c, Cx& cx) { c.acknowledged(pair.id, false, cx); return 0; });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.cleanup_in_flight; }));
  for (const auto& s : pair.segments) EXPECT_FALSE(fs::exists(s.path)) << s.path;
  { std::ofstream(pair.note_path, std::ios::app) << "my own later edit\n"; }
  events.clear();
  ASSERT_FALSE(act([&](CaptureController& c, Cx& cx) {
    return c.start_memo_pair_recovery(work / "Notes", work / "Memos", true, cx);
  }));
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  report = last_event<MemoRecoveryReport>();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->messages.empty()) << report->messages.front();
  EXPECT_TRUE(report->recovered.empty());
  EXPECT_FALSE(shown().attention);
  EXPECT_FALSE(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }));
}

// Only a recovery that runs holds quitting back: one refused for disabled document files or a
// busy capture never finishes and must not block for good. A late completion changes nothing.
TEST_F(CaptureControllerTest, MemoPairRecoveryWaitsOnlyWhileItRuns) {
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  const auto start = [&](bool files) {
    return act([&](CaptureController& c, Cx& cx) {
      return c.start_memo_pair_recovery(work / "Notes", work / "Memos", files, cx);
    });
  };
  EXPECT_EQ(start(false), std::string(kMemoRecoveryFilesDisabled));
  EXPECT_FALSE(shown().memo_recovery_finished);
  EXPECT_FALSE(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }));

  ASSERT_FALSE(act([&](CaptureController& c, Cx& cx) { return c.begin_save(request("a note"), cx); }));
  EXPECT_EQ(start(true), std::string(kWaitBeforeMemoRecovery));
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.saving; }));
  act([&](CaptureController& c, Cx& cx) { c.acknowledged(last_event<MemoSaved>()->request.id, true, cx); return 0; });
  EXPECT_FALSE(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }));

  // Folders that do not exist yet hold nothing to report.
  events.clear();
  ASSERT_FALSE(start(true));
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  ASSERT_NE(last_event<MemoRecoveryReport>(), nullptr);
  EXPECT_TRUE(last_event<MemoRecoveryReport>()->messages.empty());
  EXPECT_FALSE(shown().attention);
  const auto identity = act([](CaptureController& c, Cx&) { return c.memo_recovery_identity(); });
  MemoRecoveryOutcomes late;
  late.pairs.emplace_back(std::string("a report of an earlier start"));
  act([&](CaptureController& c, Cx& cx) { c.finish_memo_pair_recovery(identity - 1, late, cx); return 0; });
  EXPECT_FALSE(shown().attention);
  EXPECT_FALSE(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }));

  // An unreadable marker beside the notes is one report naming it, and the file stays.
  const std::string marker = ".halvo-voice-0b9a2c1e-1111-4a2b-8c3d-123456789abc.accepted.json";
  work.write("Notes/" + marker, "{\"version\":1}");
  events.clear();
  ASSERT_FALSE(start(true));
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  ASSERT_NE(last_event<MemoRecoveryReport>(), nullptr);
  const auto& messages = last_event<MemoRecoveryReport>()->messages;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages.front().starts_with("The accepted voice receipt " + marker + " could not be read")) << messages.front();
  EXPECT_TRUE(shown().attention);
  EXPECT_TRUE(fs::exists(fs::path(work / "Notes") / marker));
}

TEST(RecoveredOwner, RecoveredAudioIsOnlyEverTheCurrentAndExpectedOwners) {
  const Uuid a = *Uuid::random_v4(), b = *Uuid::random_v4();
  audio::RecordingStatus none;
  audio::RecordingStatus held;
  held.owner = a;
  held.segments = std::make_shared<const std::vector<audio::AudioSegment>>(1);
  struct Case {
    const audio::RecordingStatus* status;
    std::optional<Uuid> current;
    Uuid expected;
    bool refused;
  };
  const Case cases[] = {{&none, std::nullopt, a, false}, {&held, a, a, false}, {&held, std::nullopt, a, true},
                        {&held, b, b, true},           {&held, a, b, true}};
  for (const auto& c : cases)
    EXPECT_EQ(recovered_owner_message(*c.status, c.current, c.expected).has_value(), c.refused);
  EXPECT_EQ(recovered_owner_message(held, b, b), std::string(kRecoveredAudioOfAnotherOwner));
}

// The start-up recovery gives the session's status or its error, and in both cases lets go of
// the microphone handle it was given.
TEST(StartupRecovery, ReleasesItsMicrophoneHandleWhetherOrNotRecoverySucceeds) {
  TempDir home;
  const fs::path blocked = home.write("not-a-folder", "x");  // a file where the owner folders go
  struct Case {
    fs::path directory;
    bool succeeds;
  } cases[] = {{fs::path(home / "Capture") / "owner", true}, {fs::path(blocked) / "owner", false}};
  for (const auto& c : cases) {
    auto service = audio::new_microphone_session(c.directory);
    auto handle = audio::microphone_handle(*service->core());
    std::weak_ptr<audio::MicrophoneHandle> watched = handle;
    auto outcome = recover_at_start(service, std::move(handle));
    EXPECT_TRUE(watched.expired()) << c.directory;
    EXPECT_EQ(std::holds_alternative<audio::RecordingStatus>(outcome), c.succeeds) << c.directory;
    if (!c.succeeds)
      EXPECT_TRUE(std::get<std::string>(outcome).starts_with("The recording folder could not be prepared: "))
          << std::get<std::string>(outcome);
    else
      EXPECT_EQ((fs::status(c.directory).permissions() & fs::perms::all), fs::perms::owner_all);
  }
}

// A speech worker that recognises one more word for every half second of audio, and one last
// word when the recording stops (as a real recogniser finishes its utterance then).
class WordPerHalfSecond : public audio::SpeechWorker {
 public:
  explicit WordPerHalfSecond(speech::DictationState& state) : state_(state) {}
  void set_format(const audio::PcmFormat& format) override { rate_ = format.sample_rate * format.channels; }
  bool send(std::vector<float> samples) override {
    seen_ += samples.size();
    const std::size_t words = rate_ ? seen_ / (rate_ / 2) : 0;
    if (words != words_) publish(words_ = words, false);
    return true;
  }
  void stop() override { publish(words_, true); }

 private:
  void publish(std::size_t words, bool last) {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) text += (i ? " word" : "word") + std::to_string(i);
    if (last) text += text.empty() ? "done" : " done";
    std::lock_guard lock(state_.mutex);
    state_.transcript = std::make_shared<const std::string>(text);
    ++state_.speech_revision;
  }
  speech::DictationState& state_;
  std::size_t rate_ = 0, seen_ = 0, words_ = 0;
};

// Live dictation into a draft as the workspace runs it: each recognised update is merged into the
// draft, typing in between keeps its place, words come once each (the last ones with the stop),
// and the recording's journal gives back exactly that draft to a fresh start, whose restored
// dictation holds Save and recording back until a private save adopts it.
TEST_F(CaptureControllerTest, LiveDictationMergesIntoTheDraftAndItsJournalGivesTheDraftBack) {
  use_paced_tone_at_home(home);
  audio::set_speech_worker_starter([](const std::vector<std::string>&, speech::DictationState& state)
                                       -> Result<std::unique_ptr<audio::SpeechWorker>> {
    return std::make_unique<WordPerHalfSecond>(state);
  });
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));

  std::string draft = "Shopping list:";
  std::uint64_t revision = 7;
  std::size_t handled = 0;
  std::optional<DictationUpdate> last;
  const auto retain = [&] {
    auto refused = act([&](CaptureController& c, Cx& cx) { return c.retain_dictation_recovery(owner, revision, draft, cx); });
    EXPECT_FALSE(refused) << *refused;
  };
  // The workspace's part: every offered update merged into the draft, which is kept at its new revision.
  const auto pump = [&] {
    for (; handled < events.size(); ++handled) {
      const auto* dictated = std::get_if<DictatedText>(&events[handled]);
      if (!dictated) continue;
      const DictationUpdate update = dictated->update;  // the list grows while it is applied
      last = update;
      auto merged = act([&](CaptureController& c, Cx& cx) { return c.take_dictated_text(update, draft, cx); });
      if (!merged) continue;
      draft = *merged;
      ++revision;
      retain();
    }
  };
  ASSERT_TRUE(act([&](CaptureController& c, Cx& cx) { return c.start_dictation(audio::capture_time_now(), draft, cx); }))
      << shown().message.value_or("");
  retain();
  ASSERT_TRUE(until([&](const CapturePresentation&) { pump(); return draft.find("word1") != std::string::npos; }))
      << draft << shown().message.value_or("");
  // Typed between two updates: the later words go after it.
  draft += " eggs";
  ++revision;
  retain();
  ASSERT_TRUE(until([&](const CapturePresentation&) { pump(); return draft.find("word3") != std::string::npos; })) << draft;
  ASSERT_TRUE(last);
  // An update already applied changes nothing.
  EXPECT_FALSE(act([&](CaptureController& c, Cx& cx) { return c.take_dictated_text(*last, draft, cx); }));
  act([&](CaptureController& c, Cx& cx) { c.request_stop(cx); return 0; });
  ASSERT_TRUE(until([&](const CapturePresentation& p) { pump(); return !p.active() && draft.ends_with(" done"); })) << draft;
  pump();

  EXPECT_TRUE(draft.starts_with("Shopping list: word0 word1")) << draft;
  EXPECT_NE(draft.find("eggs word"), std::string::npos) << draft;
  for (int i = 0; i < 4; ++i) {
    const std::string word = "word" + std::to_string(i) + " ";
    EXPECT_EQ(draft.find(word), draft.rfind(word)) << word << " twice in " << draft;
  }
  EXPECT_FALSE(shown().message) << *shown().message;
  // Still this session's own dictation: nothing restored holds quitting back.
  EXPECT_FALSE(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }));

  // The journal beside the recording, as a fresh start reads it, composes exactly this draft,
  // words placed after the stop included.
  const fs::path directory = root / owner.to_string();
  std::string rebuilt;
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    platform->dispatcher()->run_until_parked();  // the journal is written off the interface thread
    auto fresh = audio::new_microphone_session(directory);
    if (!voice::recover_recording_drafts(*fresh)) return false;
    auto status = audio::recording_status(*fresh->core());
    if (!status.recovered_dictation) return false;
    rebuilt = voice::rebuild_dictation_journal(*status.recovered_dictation).value_or("");
    return rebuilt == draft && status.recovered_dictation->draft_revision == revision;
  }, std::chrono::seconds(20))) << rebuilt << "\n" << draft << "\n" << shown().message.value_or("");
  audio::set_speech_worker_starter(nullptr);

  // A fresh controller over the same recordings: the restored dictation waits for its adoption.
  auto restarted = with([&](glaze::App& app) {
    return app.new_entity<CaptureController>([&](Cx& cx) { return CaptureController::create(root, cx); });
  });
  const auto on_restarted = [&](auto f) {
    return with([&](glaze::App& app) { return restarted.update(app, [&](CaptureController& c, Cx& cx) { return f(c, cx); }); });
  };
  on_restarted([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    platform->dispatcher()->run_until_parked();
    return on_restarted([](CaptureController& c, Cx&) { return !c.snapshot().recovering; });
  }, std::chrono::seconds(30)));
  EXPECT_EQ(on_restarted([](CaptureController& c, Cx&) { return c.quit_blocker(); }),
            std::string(kUnresolvedRestoredDictation));
  auto restored = on_restarted([](CaptureController& c, Cx&) { return c.unresolved_restored_dictation(); });
  ASSERT_TRUE(restored);
  const AcknowledgedDictation adopted{restored->segment.token, restored->speech_revision, restored->draft_revision};
  // An adoption of another draft revision is not this one: still unresolved.
  auto stale = adopted;
  ++stale.draft_revision;
  EXPECT_FALSE(on_restarted([&](CaptureController& c, Cx& cx) { return c.acknowledge_restored_dictation(stale, cx); }));
  EXPECT_EQ(on_restarted([](CaptureController& c, Cx&) { return c.quit_blocker(); }),
            std::string(kUnresolvedRestoredDictation));
  EXPECT_TRUE(on_restarted([&](CaptureController& c, Cx& cx) { return c.acknowledge_restored_dictation(adopted, cx); }));
  EXPECT_FALSE(on_restarted([](CaptureController& c, Cx&) { return c.quit_blocker(); }));
}

// A recogniser that hears one word per half second of audio up to `words`, and, once `release`
// opens when the recording stops, the word `last` (as a real one finishes its utterance then).
class ScriptedSpeech : public audio::SpeechWorker {
 public:
  ScriptedSpeech(speech::DictationState& state, std::size_t words, std::string last, std::shared_future<void> release)
      : state_(state), words_(words), last_(std::move(last)), release_(std::move(release)) {}
  void set_format(const audio::PcmFormat& format) override { rate_ = format.sample_rate * format.channels; }
  bool send(std::vector<float> samples) override {
    seen_ += samples.size();
    const std::size_t heard = std::min(words_, rate_ ? seen_ / (rate_ / 2) : 0);
    for (; said_ < heard; ++said_) publish((text_.empty() ? "word" : " word") + std::to_string(said_));
    return true;
  }
  void stop() override {
    release_.wait();
    if (!last_.empty()) publish(" " + last_);
  }

 private:
  void publish(const std::string& word) {
    text_ += word;
    std::lock_guard lock(state_.mutex);
    state_.transcript = std::make_shared<const std::string>(text_);
    ++state_.speech_revision;
  }
  speech::DictationState& state_;
  std::size_t words_, said_ = 0;
  std::string last_, text_;
  std::shared_future<void> release_;
  std::size_t rate_ = 0, seen_ = 0;
};

// Save and a live dictation as the workspace runs them: the dictation stops into the draft before
// its text is frozen; words recognised after that refuse the Save until they are in the draft,
// and words the stop barrier kept that the frozen draft lacks refuse it with nothing published.
TEST_F(CaptureControllerTest, SaveStopsTheLiveDictationAndRefusesWordsTheFrozenDraftLacks) {
  use_paced_tone_at_home(home);
  std::promise<void> release;
  std::size_t words = 2;
  std::string last = "later";
  audio::set_speech_worker_starter([&](const std::vector<std::string>&, speech::DictationState& state)
                                       -> Result<std::unique_ptr<audio::SpeechWorker>> {
    return std::make_unique<ScriptedSpeech>(state, words, last, release.get_future().share());
  });
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  std::string draft = "Note:";
  std::uint64_t revision = 3;
  const auto retain = [&] {
    auto refused = act([&](CaptureController& c, Cx& cx) { return c.retain_dictation_recovery(owner, revision, draft, cx); });
    EXPECT_FALSE(refused) << *refused;
  };
  // The workspace's part of Save before the draft is frozen.
  const auto stop_into_draft = [&](const Uuid& draft_owner) {
    auto stopped = act([&](CaptureController& c, Cx& cx) { return c.stop_dictation_for_save(draft_owner, draft, cx); });
    if (stopped.text) {
      draft = *stopped.text;
      ++revision;
      retain();
    }
    return stopped.refusal;
  };
  const auto save = [&] {
    SaveRequest r = request(draft);
    r.draft_revision = revision;
    if (auto late = act([&](CaptureController& c, Cx& cx) { return c.confirm_dictation_in_save(cx); })) return late;
    return act([&](CaptureController& c, Cx& cx) { return c.begin_save(r, cx); });
  };
  const auto dictate = [&] {
    ASSERT_TRUE(act([&](CaptureController& c, Cx& cx) { return c.start_dictation(audio::capture_time_now(), draft, cx); }))
        << shown().message.value_or("");
    retain();
    const std::string heard = "word" + std::to_string(words - 1);
    ASSERT_TRUE(until([&](const CapturePresentation& p) { return p.status.transcript.ends_with(heard); }))
        << shown().status.transcript;
  };

  dictate();
  EXPECT_EQ(stop_into_draft(*Uuid::random_v4()), std::string(kDictationOfAnotherDraft));
  EXPECT_TRUE(shown().active());
  EXPECT_FALSE(stop_into_draft(owner));
  EXPECT_EQ(draft, "Note: word0 word1");
  // The recogniser finishes its utterance after the draft took the words: the Save waits for it.
  release.set_value();
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.active(); }));
  EXPECT_EQ(save(), std::string(kLatestWordsNotInSave));
  EXPECT_EQ(shown().message, std::string(kLatestWordsNotInSave));
  EXPECT_FALSE(fs::exists(work / "Notes"));
  // Saved again, the words are in the draft and in the note.
  EXPECT_FALSE(stop_into_draft(owner));
  EXPECT_EQ(draft, "Note: word0 word1 later");
  ASSERT_EQ(save(), std::nullopt);
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.saving; }));
  ASSERT_NE(last_event<MemoSaved>(), nullptr) << shown().message.value_or("");
  const auto pair = std::get<voice::SavedVoiceMemo>(last_event<MemoSaved>()->outcome);
  EXPECT_NE(read_file(pair.note_path).find("Note: word0 word1 later"), std::string::npos) << read_file(pair.note_path);
  act([&](CaptureController& c, Cx& cx) { c.acknowledged(pair.id, false, cx); return 0; });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.cleanup_in_flight; }));
  ASSERT_FALSE(act([](CaptureController& c, Cx&) { return c.quit_blocker(); })) << shown().message.value_or("");

  // A word that comes with the stop, after the draft was frozen and handed over: nothing is
  // published and the recording stays for the next Save.
  release = std::promise<void>();
  words = 1;
  last = "straggler";
  draft = "Second:";
  dictate();
  EXPECT_FALSE(stop_into_draft(owner));
  EXPECT_EQ(draft, "Second: word0");
  ASSERT_EQ(save(), std::nullopt);
  release.set_value();
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.saving; }));
  EXPECT_EQ(shown().message, std::string(kStopBarrierWords));
  // Only the first pair is published (each with the marker beside its note).
  const auto published = [&](const fs::path& dir, const std::string& extension) {
    std::size_t n = 0;
    for (const auto& f : files_in(dir)) n += f.extension() == extension && !f.filename().string().starts_with(".");
    return n;
  };
  EXPECT_EQ(published(work / "Notes", ".md"), 1u);
  EXPECT_EQ(published(work / "Memos", ".wav"), 1u);
  ASSERT_TRUE(shown().holds_audio());
  for (const auto& s : *shown().status.segments) EXPECT_TRUE(fs::exists(s.path)) << s.path;
  audio::set_speech_worker_starter(nullptr);
}

// The cleanup job over a saved pair: under another capture's recording folder it touches
// nothing; under its own it deletes the draft audio and leaves no receipt or proof behind, only
// the published pair and its marker beside the note.
TEST_F(CaptureSave, CleanupRemovesOnlyItsOwnCapturesDraftAudioAndLeavesNoProofBehind) {
  TempDir home;
  use_paced_tone_at_home(home);
  ASSERT_TRUE(ensure_private_directory(service->directory().parent_path().string()));
  ASSERT_TRUE(ensure_private_directory(service->directory().string()));
  ASSERT_TRUE(audio::start_memo_recording(service, owner, audio::capture_time_now()));
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return audio::recording_status(*service->core()).elapsed >= std::chrono::milliseconds(800); },
      std::chrono::seconds(20)));
  auto saved = run_save(service, request("cleanup words"));
  ASSERT_TRUE(std::holds_alternative<SaveOutcome>(saved)) << std::get<std::string>(saved);
  const auto pair = std::get<voice::SavedVoiceMemo>(std::get<SaveOutcome>(saved));
  const fs::path recording = service->directory();
  ASSERT_TRUE(fs::exists(voice::accepted_pointer_path(recording, pair.id)));

  auto other = audio::new_microphone_session(fs::path(work.path()) / "Other");
  struct Case {
    const char* name;
    const audio::SharedMicrophoneService* service;
    std::optional<std::string> said;
    bool audio_kept;
  } cases[] = {{"another capture's folder", &other, std::string(kCleanupLeaseOfAnother), true},
               {"its own folder", &service, std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_cleanup(*c.service, pair), c.said);
    for (const auto& s : pair.segments) EXPECT_EQ(fs::exists(s.path), c.audio_kept) << s.path;
    EXPECT_EQ(fs::exists(voice::accepted_pointer_path(recording, pair.id)), c.audio_kept);
  }
  EXPECT_FALSE(fs::exists(voice::cleaned_proof_path(recording, pair.id)));
  EXPECT_FALSE(fs::exists(voice::pending_journal_path(work / "Documents/Notes", pair.id)));
  EXPECT_TRUE(fs::exists(pair.accepted_marker_path));
  EXPECT_TRUE(fs::exists(pair.audio_path));
  EXPECT_TRUE(fs::exists(pair.note_path));
}

// The ribbon's retry of a cleanup: it waits while the microphone records, cleans up the pair a
// failed cleanup left, and says so when no saved pair is left to clean.
TEST_F(CaptureControllerTest, ARetriedCleanupWaitsForTheRecordingThenCleansTheSavedPair) {
  use_paced_tone_at_home(home);
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  const auto retry = [&] { act([&](CaptureController& c, Cx& cx) { c.acknowledged(std::nullopt, false, cx); return 0; }); };
  act([&](CaptureController& c, Cx& cx) { c.start_memo(audio::capture_time_now(), cx); return 0; });
  ASSERT_TRUE(until([](const CapturePresentation& p) {
    return p.message || (p.active() && p.status.elapsed >= std::chrono::milliseconds(1200));
  })) << shown().message.value_or("");
  retry();
  EXPECT_EQ(shown().message, std::string(kWaitBeforeCleanup));
  EXPECT_TRUE(shown().active());

  ASSERT_FALSE(act([&](CaptureController& c, Cx& cx) { return c.begin_save(request("retried"), cx); }));
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.saving; }));
  ASSERT_NE(last_event<MemoSaved>(), nullptr) << shown().message.value_or("");
  const auto pair = std::get<voice::SavedVoiceMemo>(last_event<MemoSaved>()->outcome);
  const fs::path kept = fs::path(work.path()) / "kept.wav";
  fs::rename(pair.audio_path, kept);
  act([&](CaptureController& c, Cx& cx) { c.acknowledged(pair.id, false, cx); return 0; });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.cleanup_in_flight; }));
  EXPECT_EQ(act([](CaptureController& c, Cx&) { return c.quit_blocker(); }), std::string(kAcceptedCleanupPending));
  fs::rename(kept, pair.audio_path);

  retry();
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.cleanup_in_flight; }));
  EXPECT_FALSE(shown().message) << *shown().message;
  ASSERT_NE(last_event<CleanupProof>(), nullptr);
  EXPECT_EQ(last_event<CleanupProof>()->receipt, pair.id);
  for (const auto& s : pair.segments) EXPECT_FALSE(fs::exists(s.path)) << s.path;
  retry();
  EXPECT_EQ(shown().message, std::string(kNoMatchingReceipt));
}

TEST_F(CaptureControllerTest, TheRibbonButtonsAskTheWorkspaceOrStopTheRecording) {
  // While recovery runs the dictation button only shows why it waits.
  act([&](CaptureController& c, Cx& cx) { c.toggle_dictation(cx); return 0; });
  EXPECT_EQ(shown().message, std::string(kWaitForRecovery));
  EXPECT_EQ(last_event<StartDictation>(), nullptr);
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));

  events.clear();
  act([&](CaptureController& c, Cx& cx) { c.voice_memo_clicked(false, cx); return 0; });
  EXPECT_NE(last_event<RecordVoiceMemo>(), nullptr);
  EXPECT_EQ(last_event<FinishRecording>(), nullptr);
  // The button was drawn for a recording that has since ended: it acts on what it showed, so
  // the stop is told and the save is asked for all the same; the controller itself changes nothing.
  events.clear();
  const auto before = shown();
  act([&](CaptureController& c, Cx& cx) { c.voice_memo_clicked(true, cx); return 0; });
  EXPECT_NE(last_event<StopAskedWhileIdle>(), nullptr);
  EXPECT_NE(last_event<FinishRecording>(), nullptr);
  EXPECT_EQ(last_event<RecordVoiceMemo>(), nullptr);
  EXPECT_EQ(shown().message, before.message);
  EXPECT_FALSE(shown().active());
  events.clear();
  act([&](CaptureController& c, Cx& cx) { c.toggle_dictation(cx); return 0; });
  EXPECT_NE(last_event<StartDictation>(), nullptr);
}

TEST_F(CaptureControllerTest, TheShutdownHearsItsOwnStopsOutcome) {
  use_paced_tone_at_home(home);
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  struct Heard {
    bool called = false;
    std::optional<std::string> outcome;
  };
  const auto shut_down = [&](std::chrono::milliseconds window) {
    auto heard = std::make_shared<Heard>();
    act([&](CaptureController& c, Cx& cx) {
      c.set_shutdown_stop_window(window);
      // As the quit does: marked closing first, when it asks whether capture is busy.
      c.mark_closing(cx);
      c.begin_shutdown(cx, [heard](std::optional<std::string> outcome) {
        heard->called = true;
        heard->outcome = std::move(outcome);
      });
      return 0;
    });
    // Never from inside the caller's own update.
    EXPECT_FALSE(heard->called);
    EXPECT_TRUE(until([&](const CapturePresentation&) { return heard->called; }));
    return heard;
  };
  const auto record = [&] {
    act([&](CaptureController& c, Cx& cx) { c.start_memo(audio::capture_time_now(), cx); return 0; });
    ASSERT_TRUE(until([](const CapturePresentation& p) { return p.active(); })) << shown().message.value_or("");
  };

  // Nothing records: the outcome is none.
  EXPECT_EQ(shut_down(kSaveStopDeadline)->outcome, std::nullopt);
  act([](CaptureController& c, Cx& cx) { c.resume_after_shutdown(cx); return 0; });

  // A stop that misses its deadline says why in its own words, which the controller shows too.
  record();
  const auto missed = shut_down(std::chrono::milliseconds(0));
  ASSERT_TRUE(missed->outcome.has_value());
  EXPECT_FALSE(missed->outcome->empty());
  EXPECT_EQ(shown().message, missed->outcome);
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.active(); }));
  act([](CaptureController& c, Cx& cx) { c.resume_after_shutdown(cx); return 0; });

  // A stop within its deadline: the recording has stopped when the outcome is heard.
  record();
  const auto stopped = shut_down(kSaveStopDeadline);
  EXPECT_EQ(stopped->outcome, std::nullopt);
  EXPECT_FALSE(shown().active());
}

TEST_F(CaptureControllerTest, AStopWhileCaptureSettlesShowsWhyAndLeavesTheRecordingRunning) {
  use_paced_tone_at_home(home);
  act([&](CaptureController& c, Cx& cx) { return c.set_draft_owner(owner, cx); });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.recovering; }));
  act([&](CaptureController& c, Cx& cx) { c.start_memo(audio::capture_time_now(), cx); return 0; });
  ASSERT_TRUE(until([](const CapturePresentation& p) { return p.message || p.active(); })) << shown().message.value_or("");
  ASSERT_FALSE(shown().message) << *shown().message;

  // The application's quit has begun settling capture; its own stop has not run yet.
  auto final_stop = act([](CaptureController& c, Cx&) { return c.begin_final_stop(); });
  events.clear();
  act([&](CaptureController& c, Cx& cx) { c.voice_memo_clicked(true, cx); return 0; });
  EXPECT_EQ(shown().message, std::string(kSettling));
  EXPECT_EQ(last_event<FinishRecording>(), nullptr);
  EXPECT_EQ(last_event<StopAskedWhileIdle>(), nullptr);
  act([&](CaptureController& c, Cx& cx) { c.request_stop(cx); return 0; });
  // The recording goes on: its recorded time keeps growing while it stays active.
  const auto blocked_at = shown().status.elapsed;
  ASSERT_TRUE(until([&](const CapturePresentation& p) {
    return !p.active() || p.status.elapsed >= blocked_at + std::chrono::milliseconds(600);
  }));
  EXPECT_TRUE(shown().active());

  EXPECT_FALSE(final_stop());
  ASSERT_TRUE(until([](const CapturePresentation& p) { return !p.active(); }));
  // The finished capture reaches the subscribers once, with its owner's recorded audio.
  ASSERT_TRUE(until([&](const CapturePresentation&) { return last_event<CaptureCompleted>() != nullptr; }));
  for (int i = 0; i < 3; ++i) (void)until([](const CapturePresentation&) { return true; });
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const CaptureEvent& e) { return std::holds_alternative<CaptureCompleted>(e); }),
            1);
  EXPECT_EQ(last_event<CaptureCompleted>()->owner, owner);
  ASSERT_TRUE(last_event<CaptureCompleted>()->results);
  EXPECT_FALSE(last_event<CaptureCompleted>()->results->empty());
}

}  // namespace capture_save_test
}  // namespace
}  // namespace halvo::capture
