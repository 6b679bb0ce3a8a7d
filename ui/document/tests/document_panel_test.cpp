// The document panel on the headless test platform over real files and real writer threads:
// an open installs the file, each edit reaches the session and is saved after the quiet
// period, a change by another program is reported and never overwritten, a close refuses with
// that document's error, and a retained draft is applied only over its own baseline.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/file_digest.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/document/document_panel.h"
#include "testing/glaze/memory_atlas.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "glaze/elements/div.h"

namespace halvo::ui::document {
namespace {
namespace document_panel_test {

using glaze::App;
using glaze::Context;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DocumentPanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  DocumentPanelTest() {
    panel = with([](App& app) { return app.new_entity<FileDocumentPanel>([](Cx& cx) { return FileDocumentPanel::create(cx); }); });
    listener = with([&](App& app) {
      return app.new_entity<glaze::test::RootView>([](Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
    });
    subscription = with([&](App& app) {
      return listener.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
        return cx.template subscribe<DocumentEvent>(
            panel, [this](glaze::test::RootView&, const glaze::Entity<FileDocumentPanel>&, const DocumentEvent& e,
                          Context<glaze::test::RootView>&) { events.push_back(e); });
      });
    });
  }
  void settle() { platform->dispatcher()->run_until_parked(); }
  template <typename F>
  auto act(F&& f) {
    auto out = with([&](App& app) { return panel.update(app, [&](FileDocumentPanel& p, Cx& cx) { return f(p, cx); }); });
    settle();
    return out;
  }
  // Opens `path` and waits for the completion; its failure, if any.
  std::optional<std::string> open(const std::string& path) {
    auto started = act([&](FileDocumentPanel& p, Cx& cx) { return p.open_path(path, nullptr, cx); });
    if (auto* refused = std::get_if<std::string>(&started)) return *refused;
    auto task = std::make_shared<glaze::Task<std::optional<std::string>>>(std::move(std::get<1>(started)));
    std::optional<std::optional<std::string>> result;
    auto waiter = with([&](App& app) {
      return app.foreground_executor().spawn([task, &result]() -> glaze::Future<void> {
        result = co_await std::move(*task);
      });
    });
    testing::wait_for([&] {
      settle();
      return result.has_value();
    });
    return result.value_or(std::string("the open never completed"));
  }
  void type(std::string_view text) {
    with([&](App& app) {
      auto editor = *panel.read(app).editor();
      editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& ecx) { e.replace_text_in_range(std::nullopt, text, ecx); });
    });
    settle();
  }
  std::string editor_text() {
    return with([&](App& app) { return std::string(panel.read(app).editor()->read(app).text()); });
  }
  // Runs the close a quit asks for and waits for its outcome: the refusal's text, or none.
  std::optional<std::string> close() {
    auto started = act([](FileDocumentPanel& p, Cx& cx) { return p.prepare_close(cx); });
    if (auto* refused = std::get_if<std::string>(&started)) return *refused;
    auto task = std::make_shared<glaze::Task<CloseOutcome>>(std::move(std::get<1>(started)));
    std::optional<CloseOutcome> outcome;
    auto waiter = with([&](App& app) {
      return app.foreground_executor().spawn([task, &outcome]() -> glaze::Future<void> { outcome = co_await std::move(*task); });
    });
    if (!testing::wait_for([&] {
          settle();
          return outcome.has_value();
        }))
      return std::string("the close never completed");
    if (auto* text = std::get_if<std::string>(&*outcome)) return *text;
    return std::nullopt;
  }
  bool close_refused_by_storage() {
    return with([&](App& app) { return panel.read(app).write_refused(); });
  }
  std::vector<DocumentState> states() const {
    std::vector<DocumentState> out;
    for (const auto& e : events)
      if (const auto* s = std::get_if<DocumentState>(&e)) out.push_back(*s);
    return out;
  }

  glaze::Entity<FileDocumentPanel> panel;
  glaze::Entity<glaze::test::RootView> listener;
  glaze::Subscription subscription;
  std::vector<DocumentEvent> events;
};

TEST_F(DocumentPanelTest, EditsAreSavedAndAnotherProgramsChangeIsNeverOverwritten) {
  testing::TempDir dir;
  const auto path = dir.write("note.md", "hello", 0600);
  ASSERT_EQ(open(path), std::nullopt);
  ASSERT_FALSE(events.empty());
  const auto* opened = std::get_if<DocumentOpened>(&events.front());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->path, path);
  EXPECT_EQ(opened->text, "hello");
  EXPECT_EQ(editor_text(), "hello");

  type("well, ");
  EXPECT_EQ(editor_text(), "hellowell, ");
  auto last = states().back();
  EXPECT_TRUE(last.record.dirty);
  EXPECT_TRUE(last.current);
  EXPECT_EQ(last.record.draft.text, "hellowell, ");
  EXPECT_EQ(last.record.baseline_sha256, sha256_hex("hello"));
  ASSERT_TRUE(testing::wait_for([&] { return slurp(path) == "hellowell, "; }));
  // The next refresh reports the saved document once, clean, with the new baseline.
  ASSERT_TRUE(testing::wait_for([&] {
    act([](FileDocumentPanel& p, Cx& cx) { return p.refresh(cx); });
    return !states().back().record.dirty;
  }));
  EXPECT_EQ(states().back().record.baseline_sha256, sha256_hex("hellowell, "));
  const auto count = states().size();
  act([](FileDocumentPanel& p, Cx& cx) { return p.refresh(cx); });
  EXPECT_EQ(states().size(), count);

  std::ofstream(path, std::ios::app) << "x";
  type("oh ");
  EXPECT_EQ(act([](FileDocumentPanel& p, Cx& cx) { return p.save_now(cx); }), std::nullopt);
  const std::string conflict = path + ": Conflict for revision 2: " + std::string(doc::kChangedOutside);
  ASSERT_TRUE(testing::wait_for([&] {
    settle();
    return with([&](App& app) { return panel.read(app).save_line(app); }) == conflict;
  }));
  EXPECT_EQ(slurp(path), "hellowell, x");
  EXPECT_EQ(states().back().status, conflict);
  EXPECT_TRUE(states().back().record.dirty);

  // Closing saves every document once: the conflict refuses it and closing is cleared.
  auto started = act([](FileDocumentPanel& p, Cx& cx) { return p.prepare_close(cx); });
  ASSERT_EQ(started.index(), 1u);
  auto task = std::make_shared<glaze::Task<CloseOutcome>>(std::move(std::get<1>(started)));
  std::optional<CloseOutcome> outcome;
  auto waiter = with([&](App& app) {
    return app.foreground_executor().spawn([task, &outcome]() -> glaze::Future<void> { outcome = co_await std::move(*task); });
  });
  ASSERT_TRUE(testing::wait_for([&] {
    settle();
    return outcome.has_value();
  }));
  ASSERT_EQ(outcome->index(), 0u);
  EXPECT_EQ(std::get<0>(*outcome), conflict);
  EXPECT_FALSE(with([&](App& app) { return panel.read(app).closing(); }));
  EXPECT_EQ(slurp(path), "hellowell, x");
  EXPECT_EQ(editor_text(), "hellowell, oh ");
}

// A quit offers to close over documents that cannot be written only when that is all that
// holds it: the same refused document with a composition still open refuses the close as it is.
TEST_F(DocumentPanelTest, ACloseIsRefusedByStorageOnlyWhenNothingElseHoldsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a read-only folder needs root";
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  testing::TempDir dir;
  const std::string locked = dir / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
  const auto refused = dir.write("locked/refused.md", "one", 0600);
  ASSERT_EQ(open(refused), std::nullopt);
  ASSERT_EQ(::mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, locked.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  type("typed ");

  const auto alone = close();
  ASSERT_TRUE(alone.has_value());
  EXPECT_NE(alone->find("Read-only file system"), std::string::npos) << *alone;
  EXPECT_TRUE(close_refused_by_storage()) << *alone;

  with([&](App& app) {
    auto editor = *panel.read(app).editor();
    editor.update(app, [](editor::Editor& e, Context<editor::Editor>& ecx) { e.ime_replace_and_mark(std::nullopt, "ka", std::nullopt, ecx); });
  });
  settle();
  EXPECT_EQ(close(), std::string(kMarkedTextAtClose));
  EXPECT_FALSE(close_refused_by_storage()) << "the write is still refused, but the composition holds the close too";
  with([&](App& app) {
    auto editor = *panel.read(app).editor();
    editor.update(app, [](editor::Editor& e, Context<editor::Editor>& ecx) { e.ime_unmark(ecx); });
  });
  settle();
  EXPECT_TRUE(close().has_value());
  EXPECT_TRUE(close_refused_by_storage()) << "the composition committed, only the refused write holds it";

  // A close whose save misses its deadline is not a refusal by storage, though the last save
  // before it was one: the write may still land.
  with([&](App& app) { panel.update(app, [](FileDocumentPanel& p, Cx&) { p.set_close_save_window(std::chrono::milliseconds(0)); }); });
  const auto late = close();
  ASSERT_TRUE(late.has_value());
  EXPECT_NE(late->find(std::string(doc::kFlushDeadlinePassed)), std::string::npos) << *late;
  EXPECT_FALSE(close_refused_by_storage()) << *late;

  EXPECT_EQ(slurp(refused), "one");
  ::umount2(locked.c_str(), MNT_DETACH);
}

// The application's quit cannot refuse, so what the panel holds says why no save was started,
// an open or a recovery pending (the workspace's or the panel's own) before marked text, and
// leaves the panel unmarked; with nothing held the panel is marked closing and its save covers
// every document and expects the receipt of the current one.
TEST_F(DocumentPanelTest, TheApplicationsQuitSavesOnlyWhenNothingIsHeld) {
  testing::TempDir dir;
  const auto first = dir.write("first.md", "one", 0600);
  const auto second = dir.write("second.md", "two", 0600);
  ASSERT_EQ(open(first), std::nullopt);
  const auto mark = [&](bool marked) {
    with([&](App& app) {
      auto editor = panel.read(app).cached_documents().front().editor;
      editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& ecx) {
        if (marked) e.ime_replace_and_mark(std::nullopt, "ka", std::nullopt, ecx);
        else e.ime_unmark(ecx);
      });
    });
    settle();
  };
  const auto closing = [&] { return with([&](App& app) { return panel.read(app).closing(); }); };
  mark(true);
  struct Case {
    const char* what;
    bool recovery_elsewhere;
    bool open_pending;
    std::string_view sentence;
  };
  for (const Case& c : {Case{"the workspace's recovery", true, false, kDocumentPendingAtQuit},
                        Case{"the panel's pending open", false, true, kDocumentPendingAtQuit},
                        Case{"marked text", false, false, kMarkedTextAtQuit}}) {
    auto started = act([&](FileDocumentPanel& p, Cx& cx) {
      if (c.open_pending) std::get<1>(p.open_path(second, nullptr, cx)).detach();
      return p.start_application_quit(c.recovery_elsewhere, cx);
    });
    ASSERT_EQ(started.index(), 0u) << c.what;
    EXPECT_EQ(std::get<0>(started), c.sentence) << c.what;
    EXPECT_FALSE(closing()) << c.what;
    if (c.open_pending) {
      ASSERT_TRUE(testing::wait_for([&] {
        settle();
        return with([&](App& app) { return panel.read(app).cached_documents().size() == 2 && !panel.read(app).pending_open(); });
      }));
    }
  }
  mark(false);
  auto started = act([](FileDocumentPanel& p, Cx& cx) { return p.start_application_quit(false, cx); });
  ASSERT_EQ(started.index(), 1u) << std::get<0>(started);
  EXPECT_TRUE(closing());
  auto& save = std::get<1>(started);
  const auto current = with([&](App& app) { return (*panel.read(app).current_session())->generation(); });
  EXPECT_EQ(save.expected, current);
  const auto results = save_documents_for_shutdown(std::move(save.writes), save.window);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_TRUE(std::holds_alternative<doc::SavedDocument>(r.outcome));
  EXPECT_EQ(std::count_if(results.begin(), results.end(), [&](const CloseResult& r) { return r.generation == current; }), 1);
  // The first document's composition, committed before the quit, is what its save wrote.
  EXPECT_EQ(slurp(first), with([&](App& app) {
              return std::string(panel.read(app).cached_documents().front().editor.read(app).text());
            }));

  // A quit's mark is cleared before the quit's next close, its own second document pass too; a
  // close the user asked for keeps its own.
  act([](FileDocumentPanel& p, Cx& cx) { p.clear_quit_mark(cx); return 0; });
  EXPECT_FALSE(closing());
  auto quit_close = act([](FileDocumentPanel& p, Cx& cx) { return p.prepare_close(cx, true); });
  ASSERT_EQ(quit_close.index(), 1u) << std::get<0>(quit_close);
  act([](FileDocumentPanel& p, Cx& cx) { p.clear_quit_mark(cx); return 0; });
  EXPECT_FALSE(closing());
  auto closed = act([](FileDocumentPanel& p, Cx& cx) { return p.prepare_close(cx); });
  ASSERT_EQ(closed.index(), 1u) << std::get<0>(closed);
  act([](FileDocumentPanel& p, Cx& cx) { p.clear_quit_mark(cx); return 0; });
  EXPECT_TRUE(closing());
  auto again = act([](FileDocumentPanel& p, Cx& cx) { return p.prepare_close(cx); });
  ASSERT_EQ(again.index(), 0u);
  EXPECT_EQ(std::get<0>(again), kAlreadyClosing);
}

TEST_F(DocumentPanelTest, OpensAreRefusedOrSupersededWithoutLosingText) {
  testing::TempDir dir;
  const auto a = dir.write("a.txt", "alpha");
  const auto b = dir.write("b.txt", "beta");
  // Two opens in a row: the first completion finds itself superseded.
  auto first = act([&](FileDocumentPanel& p, Cx& cx) { return p.open_path(a, nullptr, cx); });
  ASSERT_EQ(open(b), std::nullopt);
  EXPECT_EQ(editor_text(), "beta");
  (void)first;
  ASSERT_EQ(open(a), std::nullopt);
  type("my ");
  ASSERT_EQ(open(b), std::nullopt);
  EXPECT_EQ(editor_text(), "beta");
  // The first document's text reached its session before the switch, and is saved.
  ASSERT_TRUE(testing::wait_for([&] { return slurp(a) == "alphamy "; }));
  // Reopening a held file reuses its editor; a change on disk refuses the reuse.
  ASSERT_EQ(open(a), std::nullopt);
  EXPECT_EQ(editor_text(), "alphamy ");
  std::ofstream(b, std::ios::app) << "!";
  EXPECT_EQ(open(b), std::string(kCachedChanged));
  EXPECT_EQ(editor_text(), "alphamy ");
  EXPECT_EQ(with([&](App& app) { return panel.read(app).cached_documents().size(); }), 2u);
}

TEST_F(DocumentPanelTest, AReusedEditorTakesTheModeOfTheOpenThatShowsItAgain) {
  testing::TempDir dir;
  const auto a = dir.write("a.md", "# alpha");
  const auto b = dir.write("b.txt", "beta");
  const auto document_mode = [&] {
    return with([&](App& app) { return panel.read(app).editor()->read(app).document_mode(); });
  };
  const auto element_id = [&] {
    return with([&](App& app) { return std::string(panel.read(app).editor()->read(app).element_id()); });
  };
  ASSERT_EQ(open(a), std::nullopt);
  EXPECT_TRUE(document_mode());
  const auto plain_id = element_id();
  ASSERT_EQ(open(b), std::nullopt);
  with([&](App& app) { panel.update(app, [](FileDocumentPanel& p, Cx&) { p.set_next_note_mode(true); }); });
  ASSERT_EQ(open(a), std::nullopt);
  EXPECT_EQ(with([&](App& app) { return panel.read(app).cached_documents().size(); }), 2u);
  EXPECT_FALSE(document_mode());
  EXPECT_NE(element_id(), plain_id);
  with([&](App& app) { panel.update(app, [](FileDocumentPanel& p, Cx&) { p.set_next_note_mode(false); }); });
  ASSERT_EQ(open(b), std::nullopt);
  ASSERT_EQ(open(a), std::nullopt);
  EXPECT_TRUE(document_mode());
  EXPECT_EQ(element_id(), plain_id);
}

TEST_F(DocumentPanelTest, ARetainedDraftIsAppliedOnlyOverItsOwnBaseline) {
  testing::TempDir dir;
  const auto path = dir.write("note.md", "saved", 0644);
  ASSERT_EQ(open(path), std::nullopt);
  retained::FileDocumentRecovery draft;
  draft.path = path;
  draft.draft.text = "saved and more";
  draft.dirty = true;
  struct Case {
    std::string baseline;
    std::optional<std::string> refusal;
  };
  std::string upper = sha256_hex("saved");
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const Case& c : {Case{sha256_hex("saved").substr(1), std::string(kRecoveryBaselineMismatch)},
                        Case{std::string(64, 'g'), std::string(kRecoveryBaselineMismatch)}}) {
    draft.baseline_sha256 = c.baseline;
    auto begun = act([&](FileDocumentPanel& p, Cx& cx) { return p.start_recovery_check(path, draft, cx.app(), cx); });
    ASSERT_EQ(begun.index(), 0u);
    EXPECT_EQ(std::get<0>(begun), *c.refusal);
  }
  draft.baseline_sha256 = upper;
  auto begun = act([&](FileDocumentPanel& p, Cx& cx) { return p.start_recovery_check(path, draft, cx.app(), cx); });
  ASSERT_EQ(begun.index(), 1u);
  const auto start = std::get<1>(begun);
  EXPECT_EQ(open(path), std::string(kFinishRecoveryBeforeOpening));
  // A file whose bytes are not the baseline, or a path that now resolves elsewhere, is refused.
  const auto other = dir.write("other.md", "saves");
  EXPECT_EQ(check_recovery_baseline(other, other, upper), std::string(kRecoveryFileChanged));
  EXPECT_EQ(check_recovery_baseline(path, other, upper), std::string(kRecoveryResolvesElsewhere));
  auto checked = check_recovery_baseline(path, path, upper);
  EXPECT_EQ(checked, std::nullopt);
  auto finished = act([&](FileDocumentPanel& p, Cx& cx) { return p.finish_recovery_check(start, checked, cx); });
  ASSERT_EQ(finished.index(), 1u);
  EXPECT_EQ(editor_text(), "saved and more");
  ASSERT_TRUE(testing::wait_for([&] { return slurp(path) == "saved and more"; }));
}

// Which text the document frame's footer shows: the panel's status first, then each attach
// awaiting its cleanup with its acknowledgement before its status; the first text present wins
// even when it is blank, and a blank one shows nothing.
TEST(DocumentFooterMessage, ThePanelsStatusComesFirstThenEachAttachInOrder) {
  using Text = std::optional<std::string>;
  const auto attach = [](Text acknowledgement, Text status) {
    document_notes::NoteAudioAcknowledgement a;
    a.acknowledgement = std::move(acknowledgement);
    a.status = std::move(status);
    return a;
  };
  struct Case {
    const char* name;
    Text status;
    std::vector<document_notes::NoteAudioAcknowledgement> attaches;
    Text shown;
  };
  const Case cases[] = {
      {"nothing to say", {}, {}, {}},
      {"the status alone", "Saved with a warning.", {}, "Saved with a warning."},
      {"the status before an attach", "Status.", {attach("Cleanup failed.", "Mic off.")}, "Status."},
      {"an attach's acknowledgement before its status", {}, {attach("Cleanup failed.", "Mic off.")}, "Cleanup failed."},
      {"an attach's status without an acknowledgement", {}, {attach({}, "Mic off.")}, "Mic off."},
      {"an attach with nothing is passed over", {}, {attach({}, {}), attach({}, "Second.")}, "Second."},
      {"the first attach before the second", {}, {attach({}, "First."), attach("Second.", {})}, "First."},
      {"a blank status hides what follows", " \t\n", {attach("Cleanup failed.", {})}, {}},
      {"an empty acknowledgement shows nothing", {}, {attach("", "Mic off.")}, {}},
      {"a message keeps its own spaces", "  Padded. ", {}, "  Padded. "},
  };
  for (const auto& c : cases) EXPECT_EQ(footer_message_of(c.status, c.attaches), c.shown) << c.name;
}

// A refusal of the panel is the footer's message until the next open clears the status.
TEST_F(DocumentPanelTest, ARefusalIsTheFooterMessageUntilTheNextOpen) {
  testing::TempDir dir;
  const auto path = dir.write("plain.txt", "text");
  ASSERT_EQ(open(path), std::nullopt);
  const auto footer = [&] { return with([&](App& app) { return panel.read(app).footer_message(); }); };
  EXPECT_EQ(footer(), std::nullopt);
  (void)act([](FileDocumentPanel& p, Cx& cx) {
    p.paste_back(cx);  // a plain document is no note
    return 0;
  });
  EXPECT_EQ(footer(), std::string(kPasteUnsettled));
  ASSERT_EQ(open(path), std::nullopt);
  EXPECT_EQ(footer(), std::nullopt);
}

// The status line has its own row after the document's text: it is drawn at the foot of the
// panel, not between the title and the text.
TEST_F(DocumentPanelTest, TheStatusLineFollowsTheDocumentsText) {
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  semantic::SemanticSceneHandle scene;
  semantic::PaintedSemantics window_node;
  window_node.author_key = "halvo.window";
  window_node.role = semantic::Role::Window;
  window_node.label = "Halvo";
  glaze::test::WindowTest::open([&](glaze::Window&, App&) {
    auto body = glaze::into_any_element(glaze::div().size_full().child(panel));
    if (!scene) return body;
    return glaze::into_any_element(semantic::SemanticElement("halvo.window", scene, std::move(body)).root().snapshot(window_node));
  });
  update_window([&](glaze::Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  native->simulate_active(true);
  testing::TempDir dir;
  ASSERT_EQ(open(dir.write("plain.txt", "first line\nsecond line\n")), std::nullopt);
  (void)act([&](FileDocumentPanel& p, Cx& cx) {
    p.set_semantic_scene(scene, cx);
    return 0;
  });
  const auto bounds_of = [&](std::string_view key) -> std::optional<glaze::Bounds<float>> {
    for (const auto& e : scene->entries())
      if (e.author_key == key) return e.bounds;
    return std::nullopt;
  };
  std::optional<glaze::Bounds<float>> status, title;
  ASSERT_TRUE(testing::wait_for([&] {
    settle();
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
    status = bounds_of("document.status");
    title = bounds_of("document.close");
    return status && title;
  })) << [&] {
    std::string keys;
    for (const auto& e : scene->entries()) keys += e.author_key + " ";
    return keys;
  }();
  // The text takes the height between the title row and the status line, which sits in the
  // last row of the 600 px window, not under the title.
  EXPECT_GT(status->origin.y, 400.0f) << "the status line comes after the text";
  EXPECT_GT(status->origin.y, title->origin.y + title->size.height + 300.0f);
}

}  // namespace document_panel_test
}  // namespace
}  // namespace halvo::ui::document
