/*
 * Drives the System panel's model without a window: the tests feed it samples, field edits and
 * action strings, and then play the host by taking the effects it queues and carrying them out. A
 * save therefore has two halves, the action that starts it and the receipt that makes the model
 * adopt the new map. The shared Panel fixture prepares a visible model with one process selected,
 * and its settable clock decides how old the sample looks. Several tests build their own store
 * first, to start from a bad file or to hold back a write.
 */
#include "ui/system/system_model.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/json/value.h"
#include "testing/temp_dir.h"
#include "ui/system/tests/system_fixture.h"

namespace halvo::system {
namespace {
namespace system_model_test {

using namespace std::chrono_literals;
using test::process;
using test::sample;

constexpr double kCaptured = 1'000'000.0;
// The fixture's owner id and the executable path it derives from the name, joined by a colon. The
// pid is no part of it, so a label belongs to the executable and not to one run of it.
const std::string kKey = "1000:/usr/bin/worker";

// The quotes and the colon make the search hit a member name and not the same word inside a value.
std::string fmt_key(std::string_view key) { return "\"" + std::string(key) + "\":"; }

// A visible panel over a store in a temporary state root, its clock set by the test.
struct Panel {
  // Declared first so that it is destroyed last, after the model and the store that works in it.
  testing::TempDir dir;
  double now = kCaptured;
  // The clock captures this, so a Panel must stay where it was built. The fixed identifier comes
  // back as the diagnosticID of prepared evidence.
  SystemModel model{[this] { return now; }, [] { return Result<std::string>(std::string("5f0c6a1e-1d2b-4c3a-9e8f-0a1b2c3d4e5f")); }};
  std::shared_ptr<AssignmentStore> store;

  // The "unset" error stands for "no argument": only then does the fixture open a store in its own
  // folder. Any other result, failed or not, goes to the model as it is.
  explicit Panel(Result<OpenedAssignments> opened = fail("unset")) {
    if (!opened && opened.error().message == "unset") opened = open_assignment_store(dir.path());
    // The store has to be copied out before the result is moved into the model.
    if (opened) store = opened->store;
    model.assignments_loaded(std::move(opened));
    model.set_visible(true);
    EXPECT_TRUE(model.accept_sample(model.refresh_generation(),
                                    sample({process(42, "worker"), process(43, "noexe", 1, 1.0f, "relative")}, kCaptured)));
    // A process is addressed by pid and start time; the fixture's start time is 9000 + pid, so pid
    // 42 gives 42:9042.
    EXPECT_TRUE(model.handle_action("process:42:9042"));
    // Drops what the setup queued, so that tests counting effects see only their own.
    model.take_effects();
  }
  Status save(std::string owner, std::string project = "") {
    // Both fields are set on each call, so leaving out the project clears one typed earlier.
    model.field_changed(kOwnerField, owner);
    model.field_changed(kProjectField, project);
    return model.handle_action("save-assignment");
  }
  // Waits for the receipt the last save asked for and hands it to the model.
  void settle_save(std::chrono::milliseconds within = 3s) {
    // The effects are taken before any receipt is delivered, so a new wait queued by
    // receipt_arrived stays for the next call. Effects of other kinds are discarded here.
    for (auto& e : model.take_effects())
      if (auto* wait = std::get_if<effect::AwaitReceipt>(&e))
        model.receipt_arrived(wait->revision, store->await_receipt(wait->revision, std::chrono::steady_clock::now() + within));
  }
};

TEST(SystemModel, SavingNeedsAFreshSampleAndLabelsWithinTheirCharacterLimits) {
  // 80 characters but 160 bytes, which shows that the limit counts characters.
  const std::string two_byte_80 = [] { std::string s; for (int i = 0; i < 80; ++i) s += "é"; return s; }();
  struct Case {
    double age;
    std::string owner, project;
    std::optional<std::string_view> refused;
  };
  // Both edges of each range are covered: a sample may be 6 seconds old or 1 second ahead of the
  // clock, an owner may have 80 characters and a project 120.
  const Case cases[] = {
      {6.0, "alice", "", std::nullopt},
      {-1.0, "alice", "", std::nullopt},
      {6.5, "alice", "", kNeedFreshSelection},
      {-1.5, "alice", "", kNeedFreshSelection},
      {0, two_byte_80, std::string(120, 'p'), std::nullopt},
      {0, two_byte_80 + "é", "", kLabelTooLong},
      {0, "a", std::string(121, 'p'), kLabelTooLong},
  };
  for (const auto& c : cases) {
    Panel panel;
    panel.now = kCaptured + c.age;
    auto saved = panel.save(c.owner, c.project);
    if (c.refused) {
      ASSERT_FALSE(saved) << c.age << " " << c.owner.size();
      EXPECT_EQ(saved.error().message, *c.refused);
      EXPECT_FALSE(panel.model.assignment_saving());
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(panel.model.assignment_saving());
    EXPECT_FALSE(panel.model.save_enabled());
    // This call also overwrites the typed fields, yet the save under way must still commit
    // c.owner, as checked below.
    EXPECT_EQ(panel.save("again").error().message, kStillBusy);
    panel.settle_save();
    EXPECT_EQ(panel.model.assignments().at(kKey).owner, c.owner);
    EXPECT_EQ(panel.model.notice(), std::string(kSavedNotice));
  }
}

TEST(SystemModel, EmptyLabelsRemoveTheEntryAndAProcessWithoutExecutableCannotBeAssigned) {
  Panel panel;
  ASSERT_TRUE(panel.save("  alice ", " build "));
  panel.settle_save();
  EXPECT_EQ(panel.model.assignments().at(kKey), (Assignment{"alice", "build"}));
  ASSERT_TRUE(panel.save("   ", ""));
  panel.settle_save();
  EXPECT_TRUE(panel.model.assignments().empty());
  EXPECT_TRUE(panel.store->settle(std::chrono::steady_clock::now() + 3s));

  ASSERT_TRUE(panel.model.handle_action("process:43:9043"));
  EXPECT_FALSE(panel.model.save_enabled());
  // The sample is fresh here; the relative executable path alone causes the refusal, which carries
  // the same message as a stale sample.
  EXPECT_EQ(panel.save("x").error().message, kNeedFreshSelection);
}

TEST(SystemModel, AnUnreadableFileDisablesSavingForEveryProcess) {
  // The file must exist before the store is opened, so it can't go into the folder that Panel
  // creates for itself.
  testing::TempDir dir;
  ::mkdir((dir / "System").c_str(), 0700);
  dir.write("System/assignments.v1.json", "{\"\":{\"owner\":\"a\",\"project\":\"b\"}}", 0600);
  Panel panel(open_assignment_store(dir.path()));
  EXPECT_TRUE(panel.model.assignments_unreadable());
  EXPECT_FALSE(panel.model.save_enabled());
  EXPECT_EQ(panel.save("alice").error().message, kUnreadable);
  EXPECT_EQ(panel.model.status(), std::string(kAssignmentsOverLimits));
  // A later sample keeps the load's failure on the status line.
  ASSERT_TRUE(panel.model.accept_sample(panel.model.refresh_generation(), sample({process(42, "worker")}, kCaptured, 2)));
  EXPECT_EQ(panel.model.status(), std::string(kAssignmentsOverLimits));
}

TEST(SystemModel, ASaveWithoutReceiptIsAdoptedOnceTheWorkerCommitsIt) {
  testing::TempDir dir;
  ::mkdir((dir / "System").c_str(), 0700);
  auto private_store = private_storage::PrivateStore::open(dir / "System", persistence::kAssignmentsLimitBytes);
  ASSERT_TRUE(private_store);
  // Read by the encoder while this thread goes on, hence atomic. It is captured by reference, so
  // it is declared before the worker and the store to outlive both.
  std::atomic<bool> release{false};
  // The encoder blocks until released, so no write can finish and no receipt can come before the
  // test allows it.
  auto worker = persistence::PersistenceWorker<AssignmentMap>::start(
      dir / "System/assignments.v1.json", std::move(*private_store), [&](const AssignmentMap& map) {
        while (!release) std::this_thread::sleep_for(5ms);
        return persistence::encode_assignments(map);
      });
  ASSERT_TRUE(worker);
  auto held = std::make_shared<AssignmentStore>(persistence::WorkerHandle<AssignmentMap>::adopt(std::move(*worker)));
  Panel panel(OpenedAssignments{{}, held});

  ASSERT_TRUE(panel.save("alice"));
  // The deadline passes while the encoder is still held. The model then reports neither success
  // nor failure: the save stays unconfirmed and the old, empty map stays in use.
  panel.settle_save(100ms);
  EXPECT_EQ(panel.model.status(), std::string(kNoDurableReceipt));
  EXPECT_TRUE(panel.model.save_unconfirmed());
  EXPECT_TRUE(panel.model.assignments().empty());
  // A save built from the old map now would undo the edit the worker may still write.
  EXPECT_EQ(panel.save("alice", "build").error().message, kStillBusy);

  release = true;
  panel.settle_save();  // the watch the model asked for
  EXPECT_FALSE(panel.model.save_unconfirmed());
  EXPECT_EQ(panel.model.assignments().at(kKey).owner, "alice");
  ASSERT_TRUE(panel.save("alice", "build"));
  panel.settle_save();
  EXPECT_EQ(panel.model.assignments().at(kKey), (Assignment{"alice", "build"}));
}

TEST(SystemModel, PreparedEvidenceKeepsItsMemberOrderAndPassesTheReviewCheck) {
  Panel panel;
  EXPECT_EQ(panel.model.handle_action("prepare-evidence").error().message, kQuestionBounds);
  panel.model.field_changed(kQuestionField, "  Why is it busy?  ");
  ASSERT_TRUE(panel.model.handle_action("prepare-evidence"));
  // Refers to the model's own string, so it must not be used after the failed preparation at the
  // end, which discards the evidence.
  const std::string& text = *panel.model.evidence();
  std::size_t at = 0;
  for (std::string_view key : {"schemaVersion", "diagnosticID", "question", "scope", "capturedAt", "generation", "target",
                               "measurements", "host", "notCollected", "context", "destination", "actionsAllowed"}) {
    // Each search starts where the last member was found, so a member that moved ahead of its
    // predecessor is missed and fails the test. Parsing the JSON instead could hide the order.
    const auto found = text.find(fmt_key(key), at);
    ASSERT_NE(found, std::string::npos) << key << " after " << at << "\n" << text;
    at = found;
  }
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"diagnosticID\": \"5f0c6a1e-"));
  auto source = reviewed_evidence_source(text);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->identifier, "system:5f0c6a1e-1d2b-4c3a-9e8f-0a1b2c3d4e5f");
  EXPECT_EQ(source->question, "Why is it busy?");
  ASSERT_TRUE(panel.model.handle_action("copy-evidence"));
  auto effects = panel.model.take_effects();
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(std::get<effect::Copy>(effects[0]).text, text);

  // Stale by time, it can still be drafted; a new preparation needs a fresh sample.
  panel.now = kCaptured + 30;
  EXPECT_TRUE(panel.model.handle_action("draft-in-chat"));
  EXPECT_EQ(panel.model.handle_action("prepare-evidence").error().message, kNeedLiveProcess);
  // A refused preparation also drops the earlier snapshot, so the draft that worked a moment ago
  // is now refused.
  EXPECT_FALSE(panel.model.evidence());
  EXPECT_EQ(panel.model.handle_action("draft-in-chat").error().message, kPrepareFirst);
}

TEST(SystemModel, TheReviewCheckRefusesSnapshotsOutsideTheReadOnlyScope) {
  // The actions text is inserted unquoted, so a case can pass the boolean false or, with its own
  // quotes, the string "false", which must be refused.
  const auto snapshot = [](std::string_view actions, std::string id, std::string question = "Why?") {
    return R"({"schemaVersion":1,"scope":"selected-local-process","destination":"local-preview-only","actionsAllowed":)" +
           std::string(actions) + R"(,"context":{"history":false,"rag":false,"labels":false,"paths":false,"tools":[]},)" +
           R"("diagnosticID":")" + id + R"(","question":")" + question + R"("})";
  };
  struct Case {
    std::string text;
    std::optional<std::string_view> refused;
  };
  const Case cases[] = {
      {snapshot("false", std::string(128, 'a')), std::nullopt},
      {snapshot("\"false\"", "abc"), kEvidenceWrongScope},
      {snapshot("false", std::string(129, 'a')), kEvidenceBadId},
      {snapshot("false", "a_b"), kEvidenceBadId},
      {snapshot("false", "abc", "   "), kEvidenceBadQuestion},
      {"[1]", kEvidenceNotObject},
      {snapshot("false", "abc", std::string(16'400, 'q')), kEvidenceTooLarge},
  };
  for (const auto& c : cases) {
    auto source = reviewed_evidence_source(c.text);
    if (!c.refused) EXPECT_TRUE(source) << source.error();
    else EXPECT_EQ(source ? std::string() : source.error(), *c.refused) << c.text.substr(0, 200);
  }
}

TEST(SystemModel, ActionsWhileHiddenOrForGoneProcessesAreRefused) {
  Panel panel;
  EXPECT_EQ(panel.model.handle_action("process:1:1").error().message, kProcessGone);
  EXPECT_EQ(panel.model.state().selected_key, std::string("42:9042"));
  EXPECT_EQ(panel.model.handle_action("reboot").error().message, kUnavailable);
  // Another boot clears the selection; an older generation is discarded.
  auto other = sample({process(42, "worker")}, kCaptured, 5);
  // The new sample still contains 42:9042, so only the changed boot time can clear the selection:
  // pid and start time identify a process within one boot.
  other.boot_time = 600;
  ASSERT_TRUE(panel.model.accept_sample(panel.model.refresh_generation(), other));
  EXPECT_FALSE(panel.model.has_selection());
  auto older = sample({}, kCaptured, 4);
  // Same boot as the accepted sample, so generation 4 after 5 is the only reason to discard it.
  // accept_sample still returns true; the status line tells the difference.
  older.boot_time = 600;
  ASSERT_TRUE(panel.model.accept_sample(panel.model.refresh_generation(), older));
  EXPECT_EQ(panel.model.status(), std::string(kStaleDiscarded));
  const auto old_generation = panel.model.refresh_generation();
  panel.model.set_visible(false);
  // Generation 9 is newer than any accepted sample, so the refusal comes from hiding the panel and
  // not from the sample's age.
  EXPECT_FALSE(panel.model.accept_sample(old_generation, sample({}, kCaptured, 9)));
  for (std::string_view action : {"back", "table", "process:42:9042"})
    EXPECT_EQ(panel.model.handle_action(action).error().message, kNotVisible);
}

TEST(SystemModel, TheVolumeIsReadOncePerRequestAndAFailureKeepsTheLastReading) {
  Panel panel;
  // Empties the effect queue, so each call reports only the reads requested since the previous
  // one.
  const auto reads = [&] {
    std::vector<std::uint64_t> generations;
    for (auto& e : panel.model.take_effects())
      if (auto* read = std::get_if<effect::ReadVolume>(&e)) generations.push_back(read->generation);
    return generations;
  };
  ASSERT_TRUE(panel.model.handle_action("storage"));
  const auto first = reads();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(panel.model.handle_action("storage"));
  ASSERT_TRUE(panel.model.handle_action("refresh-volume"));
  EXPECT_TRUE(reads().empty());  // one read at a time
  panel.model.volume_read(first[0], diagnostics::VolumeCapacity{100, 40, 1.0});
  ASSERT_TRUE(panel.model.handle_action("storage"));
  EXPECT_TRUE(reads().empty());  // a reading exists
  ASSERT_TRUE(panel.model.handle_action("refresh-volume"));
  const auto second = reads();
  ASSERT_EQ(second.size(), 1u);
  // Answers are matched by generation: this one carries the first read's number, so the second
  // read stays pending.
  panel.model.volume_read(first[0], fail("late"));  // an older read's answer is dropped
  EXPECT_TRUE(panel.model.volume_reading());
  panel.model.volume_read(second[0], fail("statvfs failed."));
  EXPECT_EQ(panel.model.volume_error(), std::string(kVolumeUnavailable) + "statvfs failed.");
  // The error and the last good reading stand side by side; the failure doesn't erase the 100
  // bytes read before.
  EXPECT_EQ(panel.model.volume()->total_bytes, 100u);
}

}  // namespace system_model_test
}  // namespace
}  // namespace halvo::system
