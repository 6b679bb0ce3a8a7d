#include "ui/quit/quit_protocol.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvo::quit {
namespace {
namespace quit_protocol_test {

// What Chat answers when its private storage has been missing since start.
constexpr std::string_view kChatStorageMissing = "Private conversation storage is unavailable.";

// Panels whose answers a test sets by name; asynchronous steps either answer at once with the
// scripted sentence or are held until the test releases them.
struct ScriptedPanels : QuitPanels {
  std::set<std::string> busy;                  // gate checks that hold
  std::map<std::string, std::string> failing;  // step name -> its sentence
  std::set<std::string> held;                  // steps that wait for `release`
  std::map<std::string, Done> waiting;
  std::map<std::string, FlushDone> waiting_flush;
  std::vector<std::string> calls;
  std::vector<std::string> notices;
  std::vector<std::string> errors;
  bool storage = true;
  bool capture_queue = false;
  std::uint64_t submitted = 1;
  std::uint64_t flushes = 0;
  std::deque<bool> document_pending;  // answers of document_pending_work, in turn
  bool display = false;
  int quits = 0;
  std::map<Storage, std::uint64_t> writes;  // confirmed writes, by storage
  bool document_write = false;              // the document's refusal is a refused write
  std::vector<std::function<void()>> retry_ticks;
  std::vector<std::function<void(bool)>> retries;

  bool is(const std::string& name) {
    calls.push_back(name);
    return busy.contains(name);
  }
  void answer(const std::string& name, Done done) {
    calls.push_back(name);
    if (held.contains(name)) {
      waiting[name] = std::move(done);
      return;
    }
    auto it = failing.find(name);
    done(it == failing.end() ? Sentence() : Sentence(it->second));
  }
  void release(const std::string& name, Sentence s = std::nullopt) {
    auto done = std::move(waiting.at(name));
    waiting.erase(name);
    done(std::move(s));
  }

  bool notes_creating() override { return is("notes"); }
  bool spoken_reply_pending() override { return is("spoken"); }
  bool account_library_busy() override { return is("library"); }
  void settle_note_audio() override { calls.push_back("settle"); }
  bool notes_paste_pending() override { return is("paste"); }
  void cancel_notes_paste() override { calls.push_back("cancel-paste"); }
  bool quicklink_launch_pending() override { return is("quicklink"); }
  bool reviewed_command_running() override { return is("reviewed"); }
  bool tool_update_finishing() override { return is("tool"); }
  bool calculator_history_saving() override { return is("calculator"); }
  bool plugins_busy() override { return is("plugins"); }
  bool document_recovery_check_running() override { return is("recovery"); }
  bool capture_or_note_saving() override { return is("capture-saving"); }
  bool queue_capture_draft_saves() override { return capture_queue; }
  void run_pending_lifecycle_actions() override { calls.push_back("lifecycle"); }
  bool save_drafts() override {
    calls.push_back("save");
    return storage;
  }
  Sentence suspend_scheduler() override {
    auto it = failing.find("suspend");
    return it == failing.end() ? Sentence() : Sentence(it->second);
  }
  void check_account_library(Done done) override { answer("account", std::move(done)); }
  void stop_transient_dictation(Done done) override { answer("dictation", std::move(done)); }
  bool settings_busy() override { return is("settings"); }
  void shut_down_symbols(Done done) override { answer("symbols", std::move(done)); }
  void finish_system_assignments(Done done) override { answer("system", std::move(done)); }
  void shut_down_music(Done done) override { answer("music", std::move(done)); }
  bool music_pending_work() override { return is("music-pending"); }
  bool begin_capture_shutdown() override { return is("capture-workers"); }
  void stop_capture(Done done) override { answer("capture", std::move(done)); }
  void stop_chat_dictation(Done done) override { answer("chat-dictation", std::move(done)); }
  void prepare_document_close(Done done) override { answer("document", std::move(done)); }
  bool document_pending_work() override {
    if (document_pending.empty()) return false;
    bool pending = document_pending.front();
    document_pending.pop_front();
    return pending;
  }
  bool document_write_refused() override { return document_write; }
  bool symbols_write = false;  // the Symbols refusal is a refused preferences write
  bool symbols_write_refused() override { return symbols_write; }
  bool chat_storage = false;  // Chat's storage has been missing since start
  bool chat_storage_missing() override { return chat_storage; }
  bool chat_storage_refused(std::string_view sentence) override {
    return chat_storage && sentence == kChatStorageMissing;
  }
  void retry_document_writes(std::function<void(bool)> done) override { retries.push_back(std::move(done)); }
  void after_retry_interval(std::function<void()> tick) override { retry_ticks.push_back(std::move(tick)); }
  std::uint64_t confirmed_writes(Storage storage) override { return writes[storage]; }
  // The next retry interval ends and the retried writes land or are refused again.
  void retry(bool lands) {
    auto tick = std::move(retry_ticks.back());
    retry_ticks.clear();
    tick();
    ASSERT_FALSE(retries.empty());
    auto done = std::move(retries.back());
    retries.clear();
    done(lands);
  }
  void prepare_chat_shutdown(Done done) override { answer("chat", std::move(done)); }
  void final_flush(FlushDone done) override {
    ++flushes;
    calls.push_back("flush");
    if (held.contains("flush")) {
      waiting_flush["flush"] = std::move(done);
      return;
    }
    auto it = failing.find("flush");
    if (it != failing.end()) return done(FlushOutcome{std::nullopt, it->second});
    done(FlushOutcome{submitted, {}});
  }
  bool capture_busy_again() override { return is("capture-again"); }
  std::uint64_t latest_submitted_revision() override { return submitted; }
  void close_private_pages() override { calls.push_back("pages"); }
  bool has_display_runtime() override { return display; }
  void retire_display(Done done) override { answer("display", std::move(done)); }
  Sentence shut_down_accessibility() override {
    auto it = failing.find("accessibility");
    return it == failing.end() ? Sentence() : Sentence(it->second);
  }
  void platform_quit() override { ++quits; }
  void resume_panels() override { calls.push_back("resume"); }
  Sentence resume_scheduler() override {
    auto it = failing.find("resume-scheduler");
    return it == failing.end() ? Sentence() : Sentence(it->second);
  }
  void show_notice(std::string sentence) override { notices.push_back(std::move(sentence)); }
  void withdraw_notice(const std::string& sentence) override { withdrawn.push_back(sentence); }
  std::vector<std::string> withdrawn;
  void error_line(std::string line) override { errors.push_back(std::move(line)); }
};

TEST(QuitGate, EachBusyPanelRefusesWithItsSentenceInTheFixedOrder) {
  // Every check holds at once; clearing them one by one must reveal each sentence in turn.
  const std::vector<std::pair<std::string, std::string_view>> order = {
      {"notes", kNotesCreating},          {"spoken", kSpokenReplyPending},
      {"library", kAccountLibraryBusy},   {"paste", kNotesPasteSettling},
      {"quicklink", kQuicklinkLaunchPending}, {"reviewed", kReviewedCommandRunning},
      {"tool", kToolUpdateFinishing},     {"calculator", kCalculatorHistorySaving},
      {"plugins", kPluginsBusy},          {"recovery", kDocumentRecoveryCheck},
      {"capture-saving", kFinishingNoteSave}};
  ScriptedPanels panels;
  for (const auto& [name, _] : order) panels.busy.insert(name);
  QuitProtocol quit(panels);
  for (const auto& [name, sentence] : order) {
    EXPECT_EQ(quit.prepare_quit(), GateOutcome::Refused);
    ASSERT_FALSE(panels.notices.empty());
    EXPECT_EQ(panels.notices.back(), sentence) << name;
    EXPECT_FALSE(quit.closing());
    panels.busy.erase(name);
  }
  // The paste was cancelled before its refusal; the note save defers the quit.
  EXPECT_NE(std::find(panels.calls.begin(), panels.calls.end(), "cancel-paste"), panels.calls.end());
  EXPECT_TRUE(quit.quit_after_save());

  panels.capture_queue = true;
  panels.calls.clear();
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Refused);
  EXPECT_EQ(panels.notices.back(), kSavingCaptureDrafts);
  EXPECT_EQ(panels.calls.back(), "lifecycle");
  panels.capture_queue = false;

  panels.failing["suspend"] = "the runner is busy";
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Refused);
  EXPECT_EQ(panels.notices.back(), std::string(kSchedulerSuspendRefused) + "the runner is busy");
  panels.failing.clear();

  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Committed);
  EXPECT_EQ(panels.quits, 1);
}

TEST(QuitGate, ASecondQuitDuringTheShutdownReturnsSilentlyUnlessAnEarlyCheckHolds) {
  ScriptedPanels panels;
  panels.held.insert("symbols");
  QuitProtocol quit(panels);
  ASSERT_EQ(quit.prepare_quit(), GateOutcome::Committed);
  ASSERT_TRUE(quit.closing());
  const auto notices = panels.notices.size();
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::AlreadyClosing);
  EXPECT_EQ(panels.notices.size(), notices);
  // Steps 1 to 12 are still asked while closing.
  panels.busy.insert("notes");
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Refused);
  EXPECT_EQ(panels.notices.back(), kNotesCreating);
  EXPECT_TRUE(quit.closing());
  panels.busy.clear();
  panels.release("symbols");
  EXPECT_EQ(panels.quits, 1);
}

TEST(QuitGate, WithoutDraftStorageTheQuitAfterTheRefusalClosesWithoutFlushing) {
  ScriptedPanels panels;
  panels.storage = false;
  QuitProtocol quit(panels);
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Refused);
  EXPECT_EQ(panels.notices.back(), std::string(kDraftStorageUnavailable) + std::string(kQuitAgainWithoutDrafts));
  // Another refusal in between withdraws the confirmation.
  panels.busy.insert("plugins");
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Refused);
  panels.busy.clear();
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Refused);
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Committed);
  EXPECT_EQ(panels.flushes, 0u);
  EXPECT_EQ(panels.quits, 1);
}

// Chat storage missing since start would refuse every shutdown of the run: the quit right after
// such a refusal closes without the conversations, and still writes the drafts.
TEST(OrderedShutdown, ChatStorageMissingSinceStartOffersToCloseWithoutSavingAndTheNextQuitDoes) {
  ScriptedPanels panels;
  panels.chat_storage = true;
  panels.failing["chat"] = kChatStorageMissing;
  QuitProtocol quit(panels);
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Committed);
  EXPECT_EQ(panels.quits, 0);
  EXPECT_EQ(panels.notices.back(), std::string(kConversationUnfinished) + std::string(kChatStorageMissing) +
                                       std::string(kQuitAgainWithoutConversations));
  const auto flushes = panels.flushes;
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Committed);
  EXPECT_EQ(panels.quits, 1);
  EXPECT_GT(panels.flushes, flushes) << "the drafts, whose storage works, are flushed before the close";
  EXPECT_EQ(panels.errors, std::vector<std::string>{std::string(kConversationUnfinished) + std::string(kChatStorageMissing)});

  {  // A refusal in between withdraws the offer.
    ScriptedPanels panels;
    panels.chat_storage = true;
    panels.failing["chat"] = kChatStorageMissing;
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    panels.busy.insert("plugins");
    EXPECT_EQ(quit.prepare_quit(), GateOutcome::Refused);
    panels.busy.clear();
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.quits, 0);
  }
  {  // Draft storage missing too (one unusable state folder): the gate's one offer covers both,
     // and the quit right after it closes.
    ScriptedPanels panels;
    panels.storage = false;
    panels.chat_storage = true;
    panels.failing["chat"] = kChatStorageMissing;
    QuitProtocol quit(panels);
    EXPECT_EQ(quit.prepare_quit(), GateOutcome::Refused);
    EXPECT_EQ(panels.notices.back(),
              std::string(kDraftStorageUnavailable) + std::string(kQuitAgainWithoutDraftsOrConversations));
    EXPECT_EQ(quit.prepare_quit(), GateOutcome::Committed);
    EXPECT_EQ(panels.quits, 1);
    EXPECT_EQ(panels.errors,
              std::vector<std::string>{std::string(kConversationUnfinished) + std::string(kChatStorageMissing)});
  }
  {  // Taking the offer gives up only the conversations: drafts that cannot be flushed still hold the quit.
    ScriptedPanels panels;
    panels.chat_storage = true;
    panels.failing["chat"] = kChatStorageMissing;
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    panels.failing["flush"] = "No space left on device";
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.quits, 0);
    EXPECT_EQ(panels.notices.back(), std::string(kDraftsUnsaved) + "No space left on device");
  }
}

// Chat work still in flight, or a conversation save that storage refuses now, holds every quit
// with its sentence and no offer, even when Chat's storage is missing or drafts were given up
// already; once it has settled or saved, the next quit closes.
TEST(OrderedShutdown, AChatThatCannotFinishNowRefusesEveryQuitUntilItDoes) {
  struct Case {
    const char* sentence;
    bool chat_storage_missing;
    bool draft_storage_missing;  // the quit's first refusal offers to close without drafts
  };
  for (const Case c : {Case{"Wait for provider settings", false, false}, Case{"No space left on device", false, false},
                       Case{"Wait for provider settings", true, false}, Case{"Wait for provider settings", false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.sentence << " chat storage missing " << c.chat_storage_missing
                                      << " draft storage missing " << c.draft_storage_missing);
    ScriptedPanels panels;
    panels.failing["chat"] = c.sentence;
    panels.chat_storage = c.chat_storage_missing;
    panels.storage = !c.draft_storage_missing;
    QuitProtocol quit(panels);
    const auto quit_past_the_gate = [&] {
      if (quit.prepare_quit() == GateOutcome::Refused) {
        EXPECT_EQ(quit.prepare_quit(), GateOutcome::Committed);
      }
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
      quit_past_the_gate();
      EXPECT_EQ(panels.notices.back(), std::string(kConversationUnfinished) + c.sentence) << attempt;
      EXPECT_EQ(panels.quits, 0) << attempt;
    }
    EXPECT_TRUE(panels.errors.empty());
    panels.failing.clear();
    quit_past_the_gate();
    EXPECT_EQ(panels.quits, 1);
  }
}

// Drafts whose flush fails hold every quit with the same sentence, and no quit closes over them:
// the worker still runs, so once its folder takes writes again the next quit saves and closes.
TEST(OrderedShutdown, ADraftFlushThatFailsRefusesEveryQuitUntilStorageTakesItAgain) {
  ScriptedPanels panels;
  panels.failing["flush"] = "No space left on device";
  QuitProtocol quit(panels);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(quit.prepare_quit(), GateOutcome::Committed) << attempt;
    EXPECT_EQ(panels.notices.back(), std::string(kDraftsUnsaved) + "No space left on device") << attempt;
    EXPECT_FALSE(quit.closing()) << attempt;
  }
  EXPECT_EQ(panels.quits, 0);
  EXPECT_EQ(panels.flushes, 3u);
  panels.failing.clear();
  EXPECT_EQ(quit.prepare_quit(), GateOutcome::Committed);
  EXPECT_EQ(panels.quits, 1);
}

// The offer to close without saving holds only until that storage saves again: a later fault
// refuses the quit again rather than closing over text typed since.
TEST(OrderedShutdown, TheOfferLapsesOnceTheRefusingStorageSavesAgain) {
  ScriptedPanels panels;
  panels.symbols_write = true;
  panels.failing["symbols"] = "No space left on device";
  QuitProtocol quit(panels);
  (void)quit.prepare_quit();
  ASSERT_NE(panels.notices.back().find(kQuitAgainWithoutSymbols), std::string::npos) << panels.notices.back();
  const std::string offered = panels.notices.back();
  panels.writes[Storage::document] = 4;  // another storage saving does not withdraw it
  quit.withdraw_lapsed_offer();
  EXPECT_TRUE(panels.withdrawn.empty());
  panels.writes[Storage::symbols] = 1;  // space came back and the preferences saved: the offer leaves the screen
  quit.withdraw_lapsed_offer();
  EXPECT_EQ(panels.withdrawn, std::vector<std::string>{offered});
  (void)quit.prepare_quit();  // the disk filled again
  EXPECT_EQ(panels.quits, 0);
  EXPECT_NE(panels.notices.back().find(kQuitAgainWithoutSymbols), std::string::npos) << panels.notices.back();
  (void)quit.prepare_quit();
  EXPECT_EQ(panels.quits, 1);
}

// A document whose file cannot be written: the quit is refused with the same way out, its draft
// goes to recovery at once, and while the quit waits the save is tried again until it lands.
TEST(OrderedShutdown, ADocumentWriteRefusalOffersToCloseWithItsDraftInRecoveryAndRetries) {
  const std::string refusal = "/n/keep.md: Write for revision 26: No space left on device (os error 28)";
  const std::string refused = std::string(kDocumentUnfinished) + refusal + std::string(kQuitAgainWithoutDocument);
  {
    ScriptedPanels panels;
    panels.failing["document"] = refusal;
    panels.document_write = true;
    panels.document_pending = {true, true, true};  // the unsaved document stays pending
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.notices.back(), refused);
    const auto document = std::find(panels.calls.begin(), panels.calls.end(), "document");
    EXPECT_NE(std::find(document, panels.calls.end(), "save"), panels.calls.end()) << "the draft goes to recovery";
    // Another quit closes: the document is left to its draft, the other drafts are flushed.
    const auto flushes = panels.flushes;
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.quits, 1);
    EXPECT_GT(panels.flushes, flushes);
    EXPECT_EQ(panels.errors, std::vector<std::string>{std::string(kDocumentUnfinished) + refusal});
    // The wait ended with that quit: its next interval retries nothing.
    ASSERT_FALSE(panels.retry_ticks.empty());
    panels.retry_ticks.back()();
    EXPECT_TRUE(panels.retries.empty());
  }
  {
    // The quit waits; a retry still refused keeps waiting, one that lands runs the quit again.
    ScriptedPanels panels;
    panels.failing["document"] = refusal;
    panels.document_write = true;
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    ASSERT_EQ(panels.retry_ticks.size(), 1u);
    panels.retry(false);
    EXPECT_EQ(panels.quits, 0);
    panels.failing.clear();
    panels.writes[Storage::document] = 27;
    panels.retry(true);
    EXPECT_EQ(panels.quits, 1);
  }
  {
    // A refusal that is no failed write (a conflict) keeps the old sentence and no wait.
    ScriptedPanels panels;
    panels.failing["document"] = "The file changed outside this document.";
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.notices.back(), std::string(kDocumentUnfinished) + "The file changed outside this document.");
    EXPECT_TRUE(panels.retry_ticks.empty());
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.quits, 0);
  }
}

// Symbols preferences whose folder refuses the write: the quit is refused with a way out, a quit
// once storage is back stores them and closes, and a quit while it still refuses closes without.
TEST(OrderedShutdown, ARefusedSymbolsWriteOffersToCloseWithoutItAndAnInsertionDoesNot) {
  const std::string refusal = "The private data could not be saved: Not a directory.";
  const std::string offered = std::string(kSymbolsUnfinished) + refusal + std::string(kQuitAgainWithoutSymbols);
  {
    ScriptedPanels panels;
    panels.failing["symbols"] = refusal;
    panels.symbols_write = true;
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.notices.back(), offered);
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.quits, 1);
    EXPECT_EQ(panels.errors, std::vector<std::string>{std::string(kSymbolsUnfinished) + refusal});
  }
  {
    ScriptedPanels panels;
    panels.failing["symbols"] = refusal;
    panels.symbols_write = true;
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    panels.failing.erase("symbols");  // the folder is back: the next quit's write lands
    panels.symbols_write = false;
    panels.writes[Storage::symbols] = 2;
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.quits, 1);
    EXPECT_TRUE(panels.errors.empty());
  }
  {
    // An insertion that has not settled is no storage fault: no way out, the quit stays refused.
    ScriptedPanels panels;
    panels.failing["symbols"] = "The symbol insertion has not settled.";
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.notices.back(), std::string(kSymbolsUnfinished) + "The symbol insertion has not settled.");
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.quits, 0);
  }
}

// A document refused on storage whose recovery refuses the draft too (a full disk): the offer
// says the text will be lost, never that it is kept, and only the next quit accepts that.
TEST(OrderedShutdown, ADocumentWhoseRecoveryDraftFailsTooIsOfferedAsLostNotKept) {
  const std::string refusal = "/n/keep.md: Write for revision 38: No space left on device (os error 28)";
  const std::string lost = std::string(kDocumentUnfinished) + refusal + std::string(kQuitAgainLosingDocument);
  {
    ScriptedPanels panels;
    panels.failing["document"] = refusal;
    panels.document_write = true;
    panels.document_pending = {true, true, true};
    panels.failing["flush"] = "The private data could not be saved: No space left on device.";
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    ASSERT_FALSE(panels.notices.empty());
    EXPECT_EQ(panels.notices.back(), lost);
    EXPECT_EQ(panels.quits, 0);
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.quits, 1) << "the user was told the text is lost and quit again";
  }
  {
    // A recovery draft the flush confirmed keeps the promise of the sentence.
    ScriptedPanels panels;
    panels.failing["document"] = refusal;
    panels.document_write = true;
    QuitProtocol quit(panels);
    (void)quit.prepare_quit();
    EXPECT_EQ(panels.notices.back(), std::string(kDocumentUnfinished) + refusal + std::string(kQuitAgainWithoutDocument));
    const auto document = std::find(panels.calls.begin(), panels.calls.end(), "document");
    EXPECT_NE(std::find(document, panels.calls.end(), "flush"), panels.calls.end()) << "the offer waits for the flush";
  }
}

TEST(OrderedShutdown, EachStepsSentenceAbandonsTheQuitWithItsWording) {
  struct Case {
    std::string step;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"dictation", std::string(kDictationUnfinished) + "x"},
      {"account", std::string(kSettingsUnfinished) + "x"},
      {"symbols", std::string(kSymbolsUnfinished) + "x"},
      {"system", std::string(kSystemUnfinished) + "x"},
      {"music", std::string(kMusicUnfinished) + "x"},
      {"capture", std::string(kCaptureUnfinished) + "x"},
      {"chat-dictation", std::string(kDraftDictationUnfinished) + "x"},
      {"document", std::string(kDocumentUnfinished) + "x"},
      {"chat", std::string(kConversationUnfinished) + "x"},
      {"flush", std::string(kDraftsUnsaved) + "x"},
      {"display", std::string(kDisplayUnfinished) + "x"},
  };
  for (const auto& c : cases) {
    ScriptedPanels panels;
    panels.display = true;
    panels.failing[c.step] = "x";
    QuitProtocol quit(panels);
    EXPECT_EQ(quit.prepare_quit(), GateOutcome::Committed) << c.step;
    EXPECT_FALSE(quit.closing()) << c.step;
    ASSERT_FALSE(panels.notices.empty()) << c.step;
    EXPECT_EQ(panels.notices.back(), c.expected);
    EXPECT_EQ(panels.quits, 0) << c.step;
    EXPECT_EQ(panels.calls.back(), "resume") << c.step;
  }
}

TEST(OrderedShutdown, SettingsBusyAndCheckSentencesFillTheSettingsPlaceholder) {
  for (bool account_fails : {false, true}) {
    ScriptedPanels panels;
    panels.busy.insert("settings");
    if (account_fails) panels.failing["account"] = std::string(kAccountLibraryUnavailable);
    QuitProtocol quit(panels);
    quit.prepare_quit();
    EXPECT_EQ(panels.notices.back(),
              std::string(kSettingsUnfinished) +
                  std::string(account_fails ? kAccountLibraryUnavailable : kSettingsBusy));
  }
  ScriptedPanels music;
  music.busy = {"music-pending"};
  QuitProtocol q1(music);
  q1.prepare_quit();
  EXPECT_EQ(music.notices.back(), kMusicChanged);
  ScriptedPanels capture;
  capture.busy = {"capture-workers"};
  QuitProtocol q2(capture);
  q2.prepare_quit();
  EXPECT_EQ(capture.notices.back(), std::string(kCaptureUnfinished) + std::string(kCaptureWorkersActive));
  ScriptedPanels again;
  again.busy = {"capture-again"};
  QuitProtocol q3(again);
  q3.prepare_quit();
  EXPECT_EQ(again.notices.back(), kCaptureChanged);
}

TEST(OrderedShutdown, FlushesBeforeAndAfterRetiringTheDisplayAndRedoesTheDocumentWithoutChat) {
  ScriptedPanels panels;
  panels.display = true;
  panels.held.insert("display");
  panels.document_pending = {false, true};  // the document changes during the first flush
  QuitProtocol quit(panels);
  ASSERT_EQ(quit.prepare_quit(), GateOutcome::Committed);
  ASSERT_TRUE(panels.waiting.contains("display"));
  EXPECT_EQ(std::count(panels.calls.begin(), panels.calls.end(), "document"), 2);
  EXPECT_EQ(std::count(panels.calls.begin(), panels.calls.end(), "chat"), 1);
  EXPECT_EQ(panels.flushes, 2u);
  EXPECT_EQ(panels.quits, 0);
  panels.release("display");
  EXPECT_EQ(panels.flushes, 3u);
  EXPECT_EQ(panels.quits, 1);
  EXPECT_TRUE(quit.native_services_retired());
}

TEST(OrderedShutdown, NewerDraftsFlushAgainButADocumentThatNeverSettlesIsCapped) {
  ScriptedPanels panels;
  panels.held.insert("flush");
  QuitProtocol quit(panels);
  quit.prepare_quit();
  panels.submitted = 2;  // a newer revision arrived while the flush ran
  auto done = std::move(panels.waiting_flush.at("flush"));
  done(FlushOutcome{1, {}});
  EXPECT_EQ(panels.flushes, 2u);
  panels.held.clear();
  panels.waiting_flush.at("flush")(FlushOutcome{2, {}});
  EXPECT_EQ(panels.quits, 1);

  ScriptedPanels restless;
  restless.document_pending = {false};
  for (int i = 0; i < 40; ++i) restless.document_pending.insert(restless.document_pending.end(), {true, false});
  QuitProtocol capped(restless);
  capped.prepare_quit();
  EXPECT_EQ(restless.flushes, kMaxFlushRounds);
  EXPECT_EQ(restless.notices.back(), kFlushRoundsExhausted);
  EXPECT_EQ(restless.quits, 0);
}

TEST(OrderedShutdown, AbortAfterRetirementDoesNotRetireAgainAndRefusedResumptionIsShown) {
  ScriptedPanels panels;
  panels.display = true;
  panels.held.insert("flush");
  QuitProtocol quit(panels);
  quit.prepare_quit();
  panels.waiting_flush.at("flush")(FlushOutcome{1, {}});  // first flush
  ASSERT_TRUE(quit.native_services_retired());
  panels.failing["resume-scheduler"] = "no owner";
  panels.waiting_flush.at("flush")(FlushOutcome{std::nullopt, "late"});  // second flush fails
  EXPECT_EQ(panels.notices.back(),
            std::string(kDraftsUnsaved) + "late" + " " +
                std::string(kSchedulerResumeRefused) + "no owner");
  EXPECT_EQ(panels.errors, std::vector<std::string>{std::string(kSchedulerResumeRefused) + "no owner"});

  panels.failing.clear();
  panels.held.clear();
  panels.calls.clear();
  quit.prepare_quit();
  EXPECT_EQ(std::count(panels.calls.begin(), panels.calls.end(), "display"), 0);
  EXPECT_EQ(std::count(panels.calls.begin(), panels.calls.end(), "pages"), 0);
  EXPECT_EQ(panels.quits, 1);
}

TEST(OrderedShutdown, CallbacksOfAnAbandonedRunAreIgnored) {
  ScriptedPanels panels;
  panels.held = {"symbols"};
  QuitProtocol quit(panels);
  quit.prepare_quit();
  auto stale = std::move(panels.waiting.at("symbols"));
  panels.waiting.clear();
  panels.held.clear();
  panels.failing["system"] = "x";
  stale(std::nullopt);  // runs on into the failing step and abandons
  ASSERT_FALSE(quit.closing());
  panels.failing.clear();
  panels.held = {"symbols"};
  quit.prepare_quit();  // a new run waits at symbols again
  auto current = std::move(panels.waiting.at("symbols"));
  stale(std::nullopt);  // the old callback must not drive the new run
  EXPECT_EQ(panels.quits, 0);
  current(std::nullopt);
  EXPECT_EQ(panels.quits, 1);
}

TEST(QuitGate, SaveCompletionsResumeOrCancelAWaitingQuit) {
  ScriptedPanels panels;
  panels.busy = {"capture-saving"};
  QuitProtocol quit(panels);
  quit.prepare_quit();
  ASSERT_TRUE(quit.quit_after_save());
  panels.busy.clear();
  quit.capture_save_finished(true, true);  // one more save pending: still waiting
  EXPECT_TRUE(quit.quit_after_save());
  EXPECT_EQ(panels.quits, 0);
  quit.capture_save_finished(true, false);
  EXPECT_EQ(panels.quits, 1);

  ScriptedPanels failing;
  failing.busy = {"capture-saving"};
  QuitProtocol q2(failing);
  q2.prepare_quit();
  q2.capture_needs_attention("Microphone lost.");
  EXPECT_FALSE(q2.quit_after_save());
  EXPECT_EQ(failing.notices.back(), std::string(kCaptureNeedsAttention) + "Microphone lost.");
}

// The identity of save `n`.
Uuid save(std::uint8_t n) { return Uuid(Uuid::Bytes{n}); }

struct ScriptedLastSteps : LastStepServices {
  std::map<std::string, std::string> failing;
  std::map<std::string, Done> held;
  std::vector<std::string> lines;
  void answer(const std::string& name, Done done) {
    if (name == "capture") {  // the capture stop is slow: it answers last
      held[name] = std::move(done);
      return;
    }
    auto it = failing.find(name);
    done(it == failing.end() ? Sentence() : Sentence(it->second));
  }
  void check_account_library(Done d) override { answer("account", std::move(d)); }
  void stop_scheduler(Done d) override { answer("scheduler", std::move(d)); }
  void stop_capture(Done d) override { answer("capture", std::move(d)); }
  void document_quit(Done d) override { answer("document", std::move(d)); }
  void finish_music(Done d) override { answer("music", std::move(d)); }
  void retire_display(Done d) override { answer("display", std::move(d)); }
  void quit_flush(Done d) override { answer("flush", std::move(d)); }
  Sentence shut_down_accessibility() override { return std::string("bus gone"); }
  void error_line(std::string line) override { lines.push_back(std::move(line)); }
};

TEST(LastSteps, EveryFailureIsOneLineInTheFixedOrderAfterAllHaveEnded) {
  ScriptedLastSteps services;
  services.failing = {{"display", "late"}, {"flush", "unsaved"}, {"scheduler", "stuck"}, {"music", "m"}};
  services.failing["document"] =
      *document_quit_result({{std::string("first"), save(1)}, {std::nullopt, save(2)}, {"second", save(3)}}, save(2))
           .failure;
  bool finished = false;
  run_last_steps(services, [&] { finished = true; });
  EXPECT_FALSE(finished);
  // Only the immediate accessibility line and the scheduler's, which comes before the capture.
  EXPECT_EQ(services.lines, (std::vector<std::string>{std::string(kAccessibilityShutdownFailed) + "bus gone",
                                                      std::string(kScheduledTaskUnfinished) + "stuck"}));
  services.held.at("capture")(std::string("mic"));
  EXPECT_TRUE(finished);
  EXPECT_EQ(services.lines, (std::vector<std::string>{
                                std::string(kAccessibilityShutdownFailed) + "bus gone",
                                std::string(kScheduledTaskUnfinished) + "stuck",
                                std::string(kRecordingRecoveryUnfinished) + "mic",
                                std::string(kDocumentRecoveryUnfinished) + "first\nsecond",
                                std::string(kMusicActionsUnfinished) + "m",
                                std::string(kUnsavedDrafts) + "unsaved",
                                std::string(kDisplayCustodyUnfinished) + "late",
                            }));
  EXPECT_EQ(document_quit_result({{std::nullopt, save(1)}}, save(1)).failure, std::nullopt);
}

// The document quit task reads every pending write: any error is its result, all of them in
// order; with none, the receipt is the saved write of the save the panel expects, and a saved
// write of any other save is dropped.
TEST(LastSteps, TheDocumentQuitTaskKeepsTheErrorsOrElseTheExpectedSavesReceipt) {
  struct Case {
    const char* what;
    std::vector<DocumentWriteOutcome> outcomes;
    std::optional<Uuid> expected;
    Sentence failure;
    std::optional<std::size_t> receipt;
  };
  const std::vector<Case> cases = {
      {"the expected save among others", {{std::nullopt, save(1)}, {std::nullopt, save(2)}}, save(2), {}, 1},
      {"only another save", {{std::nullopt, save(1)}}, save(2), {}, {}},
      {"nothing expected", {{std::nullopt, save(1)}}, std::nullopt, {}, {}},
      {"no writes", {}, save(1), {}, {}},
      {"an error of another save hides the receipt",
       {{std::nullopt, save(2)}, {std::string("disk full"), save(1)}},
       save(2),
       std::string("disk full"),
       {}},
      {"two errors, one line each",
       {{std::string("first"), save(1)}, {std::nullopt, save(2)}, {std::string("second"), save(2)}},
       save(2),
       std::string("first\nsecond"),
       {}},
  };
  for (const auto& c : cases) {
    const auto result = document_quit_result(c.outcomes, c.expected);
    EXPECT_EQ(result.failure, c.failure) << c.what;
    EXPECT_EQ(result.receipt, c.receipt) << c.what;
  }
}

}  // namespace quit_protocol_test
}  // namespace
}  // namespace halvo::quit
