// The Diagnose panel over a real private store and real folders, with a scripted sampler and
// clipboard: the action protocol and its generations, the collection and its save, the review
// gate of copy, export and the hand-over text, the bounds of a stored review, and owner changes.

#include "ui/diagnose/diagnose_panel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "foundation/json/record.h"
#include "platform/diagnostics/report.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace halvo::diagnose {
namespace {

namespace fs = std::filesystem;
using glaze::App;
using glaze::Context;
using Cx = DiagnosePanel::Cx;
using halvo::testing::TempDir;

// Binary mode, so that comparisons are byte for byte. A file that cannot be opened reads as an
// empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Fixed values, so that every run yields the same signals: 4 of 16 GiB in use, and a boot
// 1,000,000.5 seconds before the sample. The 8 logical processors are checked again after a
// collection.
SystemSample scripted_sample() {
  SystemSample sample;
  sample.sampled_at = 1'800'000'000.5;
  sample.boot_time = 1'799'000'000;
  sample.machine_cpu = 12.5f;
  sample.logical_cpu_count = 8;
  sample.memory_total = 16ull << 30;
  sample.memory_used = 4ull << 30;
  sample.swap_used = 0;
  return sample;
}

// Fixture that owns the folders, the panel and a recorder of its events. Tests drive the panel
// through act() and on_panel(), which run the background work to rest before they return, so the
// state read next is the finished one.
class DiagnosePanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    ::chmod(dir_.path().c_str(), 0700);
    // The workspace holds one folder and one file, which is where the 2 entries expected of the
    // first site come from.
    fs::create_directories(workspace_ / "notes");
    std::ofstream(workspace_ / "notes" / "a.md") << "hello";
  }

  DiagnoseContext context(std::string owner = "signed-out") const {
    DiagnoseContext c;
    c.owner = std::move(owner);
    c.workspace_root = workspace_.string();
    // The second site is never created, so a collection also covers a location that does not
    // exist.
    c.sites = {{workspace_.string(), SiteKind::workspace}, {(fs::path(dir_.path()) / "missing").string(), SiteKind::outputs}};
    return c;
  }

  void create(DiagnoseContext c) {
    DiagnoseOptions options;
    options.state_root = dir_.path();
    options.context = std::move(c);
    // The failure is looked up at each sample, so a test can set or clear sampler_failure_ after
    // the panel was created.
    options.sources.sample = [this]() -> Result<SystemSample> {
      if (sampler_failure_) return fail(*sampler_failure_);
      return scripted_sample();
    };
    // No home folder is given, which keeps the panel's input independent of the account that runs
    // the test.
    options.sources.home = [] { return std::optional<std::string>(); };
    options.copy = [this](App&, std::string_view text) {
      // The text is recorded even when the read-back is scripted to fail, so copied_ lists
      // attempts, not confirmed copies.
      copied_.emplace_back(text);
      return clipboard_reads_back_;
    };
    with([&](App& app) {
      // The panel must exist before the recorder, which subscribes to it. The recorder keeps the
      // subscription as a member, so events arrive as long as that entity lives.
      panel_ = app.new_entity<DiagnosePanel>([&](Cx& cx) { return DiagnosePanel::create(std::move(options), cx); });
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        r.subscription = cx.subscribe<DiagnoseEvent>(
            panel_, [this](Recorder&, auto, const DiagnoseEvent& e, auto&) { events_.push_back(e); });
        return r;
      });
    });
    // Opening the store may leave background work behind; the tests expect its outcome as soon as
    // create() returns.
    settle();
  }
  void create() { create(context()); }

  void settle() { platform->dispatcher()->run_until_parked(); }

  // The callable has to return a value, because the result is held while the dispatcher settles;
  // callers with nothing to report return 0. Everything inside one callable runs before settling,
  // which lets a test act on work that is still in flight.
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    auto out = with([&](App& app) { return panel_.update(app, [&](DiagnosePanel& p, Cx& cx) { return f(p, cx); }); });
    settle();
    return out;
  }
  const DiagnosePanel& panel() {
    return with([&](App& app) -> const DiagnosePanel& { return panel_.read(app); });
  }
  // The verb with the panel's current generation.
  std::optional<std::string> act(std::string_view verb) {
    // The action is built and handled within one update, so its generation cannot go stale in
    // between. Tests of stale actions pass their own string to handle_action instead.
    return on_panel([&](DiagnosePanel& p, Cx& cx) { return p.handle_action(p.action_for(verb), cx); });
  }
  void show() {
    on_panel([](DiagnosePanel& p, Cx& cx) {
      p.set_visible(true, cx);
      return 0;
    });
  }
  void type_question(std::string text) {
    // The field is emptied first, so the edit leaves exactly the given text whatever was typed
    // before.
    with([&](App& app) {
      // As typed: the whole field's text replaced by an edit, which the panel hears.
      panel_.read(app).question_field().update(app, [&](input::TextInput& f, Context<input::TextInput>& fcx) {
        f.set_text("", fcx);
        f.replace_text_in_range(std::nullopt, text, fcx);
      });
    });
    settle();
  }
  // The same path open_review_store builds: state root, the Diagnose folder, the ownership key.
  // The key uses the default owner of context() and the same workspace, so these have to change
  // together.
  fs::path review_file() const { return fs::path(dir_.path()) / "Diagnose" / panel_key() / "review.v1.json"; }
  std::string panel_key() const { return diagnostics::ownership_key("signed-out", workspace_.string()); }

  struct Recorder {
    glaze::Subscription subscription;
  };
  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path workspace_ = fs::path(dir_.path()) / "workspace";
  glaze::Entity<DiagnosePanel> panel_;
  glaze::Entity<Recorder> recorder_;
  std::vector<DiagnoseEvent> events_;
  std::vector<std::string> copied_;
  std::optional<std::string> sampler_failure_;
  bool clipboard_reads_back_ = true;
};

TEST_F(DiagnosePanelTest, ProtocolRefusalsLeaveTheStatus) {
  create();
  // A folder without a saved review still counts as restored, with an empty review.
  EXPECT_EQ(panel().status(), std::string(kRestored));
  EXPECT_FALSE(panel().busy());
  // The generation is right here, so only visibility can be the reason for the refusal.
  EXPECT_EQ(act("collect"), std::string(kNotVisible));
  show();
  const auto run = [&](std::string action) {
    return on_panel([&](DiagnosePanel& p, Cx& cx) { return p.handle_action(action, cx); });
  };
  // Read after show(), because showing the panel raises the generation.
  const std::uint64_t now = panel().generation();
  // A verb without a generation is malformed, while one with a wrong or unreadable generation is
  // stale. The last case appends a digit: with generation 1 it sends "collect:10", which would
  // slip through if only the beginning were compared.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"collect", kInvalidAction},
      {fmt::format("collect:{}", now + 1), kReviewChanged},
      {fmt::format("collect:{}", now == 0 ? 1 : now - 1), kReviewChanged},
      {"collect:x", kReviewChanged},
      {fmt::format("collect:{}0", now), kReviewChanged},
  };
  for (const auto& [action, refusal] : cases) {
    EXPECT_EQ(run(action), refusal ? std::optional<std::string>(*refusal) : std::nullopt) << action;
    // These refusals are returned to the caller alone; the status on screen keeps its earlier
    // text.
    EXPECT_EQ(panel().status(), std::string(kRestored)) << action;
  }
  // A verb it does not know is a refusal shown as the status.
  EXPECT_EQ(act("launch"), std::string(kUnavailable));
  EXPECT_EQ(panel().status(), std::string(kUnavailable));
  // With nothing collected yet, each of these verbs is stopped by its own precondition and names
  // it.
  EXPECT_EQ(act("review"), "Open the report preview before reviewing.");
  EXPECT_EQ(act("copy"), "Review this exact report before copying.");
  EXPECT_EQ(act("send"), "Explicit report-sharing consent is required.");
  EXPECT_EQ(act("cancel"), "No cancellable collection is running.");
}

// Showing and hiding move the view on (so a control drawn before is refused); repeating either
// leaves the view as it is.
TEST_F(DiagnosePanelTest, VisibilityMovesTheViewOnOnlyWhenItChanges) {
  create();
  const auto set = [&](bool visible) {
    on_panel([&](DiagnosePanel& p, Cx& cx) {
      p.set_visible(visible, cx);
      return 0;
    });
    return panel().generation();
  };
  // The starting generation is read instead of assumed, so the checks count steps only: showing
  // adds one, hiding adds another, and the repeats add none.
  const std::uint64_t hidden = panel().generation();
  EXPECT_EQ(set(false), hidden) << "hiding a hidden panel";
  const std::uint64_t shown = set(true);
  EXPECT_EQ(shown, hidden + 1);
  EXPECT_EQ(set(true), shown);
  EXPECT_EQ(set(false), shown + 1);
  EXPECT_EQ(set(false), shown + 1);
}

TEST_F(DiagnosePanelTest, CollectSavesAndReviewGatesEverySharing) {
  create();
  show();
  // An empty result means the action was accepted. By the time act() returns, both the collection
  // and the save that follows it have settled.
  EXPECT_EQ(act("collect"), std::nullopt);
  ASSERT_TRUE(panel().snapshot());
  EXPECT_EQ(panel().status(), std::string(kSaved));
  const auto& snapshot = *panel().snapshot();
  ASSERT_EQ(snapshot.sites.size(), 2u);
  EXPECT_EQ(snapshot.sites[0].exists, true);
  EXPECT_EQ(snapshot.sites[0].entries, 2u);
  EXPECT_EQ(snapshot.sites[1].exists, false);
  EXPECT_EQ(snapshot.app_version, "0.1.0");
  EXPECT_EQ(snapshot.source_revision, "not embedded");
  ASSERT_TRUE(snapshot.signals);
  EXPECT_EQ(snapshot.signals->logical_cores, 8u);
  // The stored review is the compact record of what is shown, every member written.
  const std::string stored = read_file(review_file());
  // The expected bytes come from the encoder that save_review uses, with an empty question because
  // none was typed.
  EXPECT_EQ(stored, *diagnostics::encode_saved_review({snapshot, ""}));
  // Absent values are stored as explicit nulls, not left out.
  EXPECT_NE(stored.find(R"("search":null)"), std::string::npos);

  // Nothing leaves before the exact report is reviewed; an old review button is refused.
  const std::string old_review = panel().action_for("review");
  EXPECT_EQ(act("paths"), std::nullopt);
  // Switching the paths moved the generation on, so a review button drawn before the switch no
  // longer matches. Otherwise the user could approve a report other than the one they saw.
  EXPECT_EQ(on_panel([&](DiagnosePanel& p, Cx& cx) { return p.handle_action(old_review, cx); }), std::string(kReviewChanged));
  EXPECT_EQ(act("export"), "Review this exact report before export.");
  EXPECT_EQ(act("review"), std::nullopt);
  ASSERT_TRUE(panel().reviewed_report());
  // Kept as a copy, because later edits drop the review while the text is still needed for
  // comparison.
  const std::string report = *panel().reviewed_report();
  // The second argument is true because "paths" was switched on above; the reviewed text has to
  // include the storage paths.
  EXPECT_EQ(report, diagnostics::render_report(snapshot, true));

  // A clipboard that reads back something else is not reported as a copy.
  clipboard_reads_back_ = false;
  EXPECT_EQ(act("copy"), std::string(kCopyNotConfirmed));
  clipboard_reads_back_ = true;
  EXPECT_EQ(act("copy"), std::nullopt);
  EXPECT_EQ(panel().status(), std::string(kCopied));
  EXPECT_EQ(copied_.back(), report);

  // Two exports of one report are two files holding exactly the report.
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(act("export"), std::nullopt);
    ASSERT_FALSE(events_.empty());
    ASSERT_EQ(events_.back().kind, DiagnoseEvent::Kind::exported);
    paths.push_back(events_.back().text);
    // The event carries the full path of the new file, and the status repeats it.
    EXPECT_EQ(panel().status(), "Exported privately: " + paths.back());
    EXPECT_EQ(read_file(paths.back()), report);
    EXPECT_TRUE(fs::path(paths.back()).filename().string().starts_with("Diagnose-"));
  }
  // The names differ because export_report puts a fresh random UUID into each one.
  EXPECT_NE(paths[0], paths[1]);

  // The hand-over text: the default prompt for a blank question, the user's otherwise.
  type_question(" \t\xc2\xa0");
  // Any edit of the question withdraws the review, even one that leaves it blank, so the report
  // has to be reviewed again.
  EXPECT_FALSE(panel().reviewed());
  EXPECT_EQ(act("review"), std::nullopt);
  EXPECT_EQ(act("draft"), std::nullopt);
  EXPECT_EQ(events_.back().kind, DiagnoseEvent::Kind::draft);
  EXPECT_EQ(events_.back().text, fmt::format("{}\n\n{}\n\n{}", kDefaultPrompt, kEvidenceNotice, report));
  type_question("  Why is it slow?\n");
  EXPECT_EQ(act("draft"), "Review this exact report before sharing.");
  EXPECT_EQ(act("review"), std::nullopt);
  EXPECT_EQ(act("consent"), std::nullopt);
  EXPECT_EQ(act("send"), std::nullopt);
  EXPECT_EQ(events_.back().kind, DiagnoseEvent::Kind::send);
  // The question is trimmed at both ends: the two leading spaces and the final newline are gone.
  EXPECT_TRUE(events_.back().text.starts_with("Why is it slow?\n\nThe following is local"));
  // Consent covers one send. A second one needs it again, although the report is still the same.
  EXPECT_EQ(act("send"), "Explicit report-sharing consent is required.");
}

TEST_F(DiagnosePanelTest, LongQuestionBlocksAllButNavigation) {
  create();
  show();
  // One byte over the limit, the smallest length that must be refused.
  type_question(std::string(diagnostics::kMaxQuestionBytes + 1, 'q'));
  for (std::string_view verb : {"collect", "save", "retry-storage", "paths", "review", "copy", "export", "draft", "consent"})
    EXPECT_EQ(act(verb), std::string(kQuestionTooLong)) << verb;
  // Moving between the pages and leaving the panel still work, so a user with an overlong question
  // is not trapped.
  EXPECT_EQ(act("resources"), std::nullopt);
  EXPECT_EQ(act("report"), std::nullopt);
  EXPECT_EQ(act("back"), std::nullopt);
  EXPECT_EQ(events_.back().kind, DiagnoseEvent::Kind::back);
}

TEST_F(DiagnosePanelTest, CollectionOutcomes) {
  sampler_failure_ = "sampler unavailable";
  create();
  show();
  // A failed sampler does not refuse the collection. The report is made without signals and lists
  // the failure as its one error.
  EXPECT_EQ(act("collect"), std::nullopt);
  ASSERT_TRUE(panel().snapshot());
  EXPECT_FALSE(panel().snapshot()->signals);
  ASSERT_EQ(panel().snapshot()->errors.size(), 1u);
  EXPECT_EQ(panel().snapshot()->errors[0].source, records::diagnostics::ErrorSource::system_sampler);
  const auto previous = *panel().snapshot();

  // Cancelled before it finishes: the new observation is discarded, the old report stays.
  sampler_failure_.reset();
  // All three actions run inside one update, before the dispatcher settles, so the collection is
  // still pending when save and cancel arrive. The sampler works again by now, so a finished
  // collection would carry signals and differ from the previous report.
  on_panel([](DiagnosePanel& p, Cx& cx) {
    EXPECT_EQ(p.handle_action(p.action_for("collect"), cx), std::nullopt);
    EXPECT_EQ(p.handle_action(p.action_for("save"), cx), std::string(kBusy));
    EXPECT_EQ(p.handle_action(p.action_for("cancel"), cx), std::nullopt);
    return 0;
  });
  EXPECT_EQ(panel().status(), "Collection cancelled. Previous report retained.");
  EXPECT_EQ(panel().snapshot(), previous);
  EXPECT_FALSE(panel().busy());
}

TEST_F(DiagnosePanelTest, StoredReviewOutsideItsBoundsIsNeverOverwritten) {
  const fs::path folder = fs::path(dir_.path()) / "Diagnose" / panel_key();
  fs::create_directories(folder);
  // Every folder below the temporary one becomes owner-only, as does the file later, so that the
  // contents and not the access modes decide the outcome.
  for (fs::path p = folder; p != fs::path(dir_.path()); p = p.parent_path()) ::chmod(p.c_str(), 0700);
  records::diagnostics::DiagnoseSnapshot crowded;
  // Seven sites are more than a stored review may hold.
  crowded.sites.resize(7);
  // Doubled braces are literal ones in fmt. Both texts are written straight to disk, since
  // save_review would not store an overlong question.
  const std::string bad = fmt::format(R"({{"snapshot":{},"question":""}})", *json::encode(crowded));
  const std::string long_question = fmt::format(R"({{"snapshot":null,"question":"{}"}})", std::string(8'193, 'q'));
  for (const std::string& text : {bad, long_question}) {
    std::ofstream(folder / "review.v1.json", std::ios::trunc) << text;
    ::chmod((folder / "review.v1.json").c_str(), 0600);
    // Each pass builds a new panel over the rewritten file, so the second text is judged without
    // state from the first.
    create();
    show();
    EXPECT_EQ(panel().status(), "Saved diagnostic review exceeds its bounds; not overwritten.");
    EXPECT_FALSE(panel().store_open());
    EXPECT_EQ(act("save"), std::string(kStorageUnavailable));
    // A collection is kept in memory only.
    EXPECT_EQ(act("collect"), std::nullopt);
    EXPECT_TRUE(panel().snapshot());
    EXPECT_EQ(panel().status(), "Collected report retained in memory. " + std::string(kStorageUnavailable));
    // Checked after both a save and a collection, the two actions that would otherwise write the
    // file.
    EXPECT_EQ(read_file(folder / "review.v1.json"), text);
    const auto retry = panel().controls();
    EXPECT_EQ(retry.back().id, "retry-storage");
  }
  // Once the file is gone, a retry opens the store and keeps the report and the question.
  fs::remove(folder / "review.v1.json");
  type_question("kept");
  const auto kept = panel().snapshot();
  // The reopened folder is empty, yet its empty review must not replace what the panel holds in
  // memory.
  EXPECT_EQ(act("retry-storage"), std::nullopt);
  EXPECT_TRUE(panel().store_open());
  EXPECT_EQ(panel().snapshot(), kept);
  EXPECT_EQ(panel().question(), "kept");
  EXPECT_EQ(act("save"), std::nullopt);
  EXPECT_EQ(panel().status(), std::string(kSaved));
}

TEST_F(DiagnosePanelTest, OwnerChangeDropsOlderWorkAndRestoresTheNewOwner) {
  create();
  show();
  type_question("first owner's question");
  EXPECT_EQ(act("collect"), std::nullopt);
  EXPECT_EQ(act("review"), std::nullopt);
  // A save started for the first owner completes silently under the second.
  on_panel([&](DiagnosePanel& p, Cx& cx) {
    // The save starts and the owner changes within one update, so the save is still in flight when
    // the second owner takes over. The panel must be empty at once, before the new owner's store
    // has been loaded.
    EXPECT_EQ(p.handle_action(p.action_for("save"), cx), std::nullopt);
    p.set_context(context("account:42"), cx);
    EXPECT_FALSE(p.snapshot());
    EXPECT_EQ(p.question(), "");
    EXPECT_FALSE(p.reviewed());
    return 0;
  });
  // The status is the one of the new owner's restore. A late "saved" from the first owner's work
  // would show here.
  EXPECT_EQ(panel().status(), std::string(kRestored));
  EXPECT_FALSE(panel().snapshot());
  EXPECT_NE(panel().ownership_key(), panel_key());
  // Back to the first owner: the saved review and question come back.
  on_panel([&](DiagnosePanel& p, Cx& cx) {
    p.set_context(context(), cx);
    return 0;
  });
  EXPECT_TRUE(panel().snapshot());
  EXPECT_EQ(panel().question(), "first owner's question");
  // The input field is refilled too, not just the panel's own copy of the question.
  EXPECT_EQ(with([&](App& app) { return std::string(panel_.read(app).question_field().read(app).text()); }),
            "first owner's question");
}

TEST_F(DiagnosePanelTest, ControlsFollowTheReviewState) {
  create();
  show();
  // A snapshot of the controls by id, taken anew at each call because the set and its flags follow
  // the panel's state.
  const auto disabled = [&] {
    std::map<std::string, bool> out;
    for (const auto& c : panel().controls()) out[c.id] = c.disabled;
    return out;
  };
  auto empty = disabled();
  for (const char* id : {"paths", "review", "copy", "download", "draft", "consent", "send", "cancel"})
    EXPECT_TRUE(empty[id]) << id;
  for (const char* id : {"close", "page.report", "page.resources", "collect", "save"}) EXPECT_FALSE(empty[id]) << id;
  // The retry control is offered only when the store could not be opened.
  EXPECT_FALSE(empty.contains("retry-storage"));
  EXPECT_EQ(act("collect"), std::nullopt);
  EXPECT_EQ(act("review"), std::nullopt);
  auto reviewed = disabled();
  for (const char* id : {"paths", "copy", "download", "draft", "consent"}) EXPECT_FALSE(reviewed[id]) << id;
  // A reviewed report enables copy and draft, but send also waits for consent.
  EXPECT_TRUE(reviewed["send"]);
  EXPECT_EQ(act("resources"), std::nullopt);
  // The resources page hides the preview, and a report that is not on screen cannot be marked
  // reviewed. The verb itself is refused as well, not just its button.
  EXPECT_TRUE(disabled()["review"]);
  EXPECT_EQ(act("review"), "Open the report preview before reviewing.");
}

}  // namespace
}  // namespace halvo::diagnose
