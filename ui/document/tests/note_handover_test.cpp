// The document panel handing a note over (Paste back and Command, with the command's return
// into the note), its document settings requests, the compact layout of a laid-out panel and the
// read-only snapshot, over real note files.

#include <fstream>

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/document/document_panel.h"

namespace halvo::ui::document {
namespace {
namespace note_handover_test {

namespace fs = std::filesystem;
using glaze::App;
using glaze::Context;
using Buttons = std::vector<std::pair<std::string, std::string>>;

// Fixture that drives one real panel and records what it emits. A separate listener entity
// subscribes to the panel's two event types and appends each event to a vector, so a test can
// check both how many were sent and in what order. Tests change the panel through act and look at
// it through read.
class NoteHandoverTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  NoteHandoverTest() {
    panel = with([](App& app) { return app.new_entity<FileDocumentPanel>([](Cx& cx) { return FileDocumentPanel::create(cx); }); });
    listener = with([&](App& app) {
      return app.new_entity<glaze::test::RootView>([](Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
    });
    with([&](App& app) {
      listener.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
        // Both handlers capture this and push into the fixture's vectors. The returned
        // subscriptions are stored beside those vectors instead of being dropped at the end of the
        // constructor.
        subscriptions.push_back(cx.template subscribe<NoteEvent>(
            panel, [this](glaze::test::RootView&, const glaze::Entity<FileDocumentPanel>&, const NoteEvent& e,
                          Context<glaze::test::RootView>&) { handovers.push_back(e); }));
        subscriptions.push_back(cx.template subscribe<DocumentFileRequest>(
            panel, [this](glaze::test::RootView&, const glaze::Entity<FileDocumentPanel>&, const DocumentFileRequest& e,
                          Context<glaze::test::RootView>&) { requests.push_back(e); }));
      });
    });
  }
  void settle() { platform->dispatcher()->run_until_parked(); }
  // Runs f inside a panel update and settles only after that update has returned, so events and
  // queued work that f caused have run before the caller's next assertion. A void f needs its own
  // branch because its result cannot be held in a variable across settle.
  template <typename F>
  auto act(F&& f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F, FileDocumentPanel&, Cx&>>) {
      with([&](App& app) { panel.update(app, [&](FileDocumentPanel& p, Cx& cx) { f(p, cx); }); });
      settle();
    } else {
      auto out = with([&](App& app) { return panel.update(app, [&](FileDocumentPanel& p, Cx& cx) { return f(p, cx); }); });
      settle();
      return out;
    }
  }
  // Looks at the panel without updating or settling it. The plain auto return type drops
  // references, so the caller gets a copy that later updates cannot change.
  template <typename F>
  auto read(F&& f) {
    return with([&](App& app) { return f(panel.read(app)); });
  }
  fs::path write(const std::string& name, const std::string& text) {
    const auto path = fs::path(dir.path()) / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned and the panel can open the file. Writing the same name again replaces
    // the old content.
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }
  // Opens a file and waits until the panel shows it. The mode is set in the same update as
  // open_path and just before it, since it applies to the next open. A failed ASSERT here ends
  // only this helper, not the test that called it.
  void open_file(const fs::path& path, bool note = true) {
    auto started = act([&](FileDocumentPanel& p, Cx& cx) {
      p.set_next_note_mode(note);
      return p.open_path(path, nullptr, cx);
    });
    ASSERT_EQ(started.index(), 1u);
    // Alternative 1 holds the running open. Detaching it lets it finish by itself while the loop
    // below keeps settling the dispatcher.
    std::move(std::get<1>(started)).detach();
    ASSERT_TRUE(testing::wait_for([&] {
      settle();
      return read([&](const FileDocumentPanel& p) {
        const auto* session = p.current_session();
        // The path has to be compared as well: when a second file is opened, has_document can
        // already be true for the first one.
        return p.has_document() && session && (*session)->paths().requested == path;
      });
    }));
  }
  std::optional<std::string> status() {
    return read([](const FileDocumentPanel& p) { return p.status(); });
  }
  // Needs an open document, because editor() is dereferenced unchecked. The handle is copied out
  // of the panel before the editor is updated.
  void with_editor(const std::function<void(editor::Editor&, Context<editor::Editor>&)>& f) {
    with([&](App& app) {
      auto editor = *panel.read(app).editor();
      editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& ecx) { f(e, ecx); });
    });
    settle();
  }

  // Declared first and so destroyed last of these fields: the files stay on disk until the handles
  // and subscriptions below are gone.
  testing::TempDir dir;
  glaze::Entity<FileDocumentPanel> panel;
  glaze::Entity<glaze::test::RootView> listener;
  std::vector<glaze::Subscription> subscriptions;
  std::vector<NoteEvent> handovers;
  std::vector<DocumentFileRequest> requests;
};

// Each step removes the reason for the previous refusal, so each status names the next check in
// line: no document, blank text, no target, then an unfinished composition.
TEST_F(NoteHandoverTest, PasteBackRefusesInOrderThenSettlesOnceForItsToken) {
  act([](FileDocumentPanel& p, Cx& cx) { p.paste_back(cx); });
  EXPECT_EQ(status(), std::string(kPasteUnsettled));

  // Text made up only of spaces, tabs and newlines counts as empty. No target is set yet either,
  // so this also shows that the text is checked before the target.
  open_file(write("blank.md", "  \n\n\t "));
  act([](FileDocumentPanel& p, Cx& cx) { p.paste_back(cx); });
  EXPECT_EQ(status(), std::string(kPasteEmpty));

  const auto note = write("note.md", "# Groceries\nmilk");
  open_file(note);
  act([](FileDocumentPanel& p, Cx& cx) { p.paste_back(cx); });
  EXPECT_EQ(status(), std::string(kNoEntryTarget));

  const ExternalEntryTarget target{"org.example.Mail", "compose.body"};
  act([&](FileDocumentPanel& p, Cx&) { p.set_external_target(target); });
  // Marked text puts the editor in the middle of an input method composition. With text and target
  // both present, the composition is the one thing left to refuse the paste.
  with_editor([](editor::Editor& e, Context<editor::Editor>& ecx) { e.ime_replace_and_mark(std::nullopt, "x", std::nullopt, ecx); });
  act([](FileDocumentPanel& p, Cx& cx) { p.paste_back(cx); });
  EXPECT_EQ(status(), std::string(kPasteComposing));
  with_editor([](editor::Editor& e, Context<editor::Editor>& ecx) { e.ime_unmark(ecx); });
  // The expected text is read from the editor because the composition has changed it since the
  // file was written.
  const std::string text = with([&](App& app) { return std::string(panel.read(app).editor()->read(app).text()); });
  // None of the four refused calls above may have sent an event.
  ASSERT_TRUE(handovers.empty());

  act([](FileDocumentPanel& p, Cx& cx) { p.paste_back(cx); });
  ASSERT_EQ(handovers.size(), 1u);
  const auto paste = std::get<ExactWindowPaste>(handovers[0]);
  EXPECT_EQ(paste.text, text);
  EXPECT_EQ(paste.target, target);
  EXPECT_EQ(paste.path, note.string());
  EXPECT_FALSE(paste.token.is_nil());
  // A paste that goes out also clears the refusal left in the status by the call before it.
  EXPECT_EQ(status(), std::nullopt);

  // Until a receipt settles the first paste, another one is refused and sends nothing.
  act([](FileDocumentPanel& p, Cx& cx) { p.paste_back(cx); });
  EXPECT_EQ(status(), std::string(kPasteSettling));
  EXPECT_EQ(handovers.size(), 1u);
  // A receipt for another paste settles nothing; the pending one's settles once, and its
  // outcome shows on the note it was pasted from.
  EXPECT_EQ(act([](FileDocumentPanel& p, Cx& cx) { return p.finish_paste_back(Uuid{}, "done", cx); }), kStalePasteReceipt);
  EXPECT_TRUE(read([](const FileDocumentPanel& p) { return p.paste_settling(); }));
  EXPECT_EQ(act([&](FileDocumentPanel& p, Cx& cx) { return p.finish_paste_back(paste.token, "Pasted.", cx); }), "Pasted.");
  EXPECT_EQ(status(), "Pasted.");
  // The token was spent by the line above. With nothing pending the answer is kNoPendingPaste, not
  // the kStalePasteReceipt given for a wrong token while a paste was waiting.
  EXPECT_EQ(act([&](FileDocumentPanel& p, Cx& cx) { return p.finish_paste_back(paste.token, "again", cx); }), kNoPendingPaste);
  act([](FileDocumentPanel& p, Cx& cx) { p.paste_back(cx); });
  EXPECT_EQ(handovers.size(), 2u);
}

TEST_F(NoteHandoverTest, OneCommandExcursionAtATimeReturnsIntoItsNoteAtTheSelection) {
  // With no note open the command is refused with the same message as a second excursion.
  act([](FileDocumentPanel& p, Cx& cx) { p.open_note_command(cx); });
  EXPECT_EQ(status(), std::string(kOneExcursion));

  const auto note = write("plan.md", "# Plan\nline one\nline two");
  open_file(note);
  // "# Plan" and its newline take offsets 0 to 6, so 7 to 11 selects the word "line" at the start
  // of the second line.
  with_editor([](editor::Editor& e, Context<editor::Editor>& ecx) { e.set_selection(7, 11, ecx); });
  act([](FileDocumentPanel& p, Cx& cx) { p.open_note_command(cx); });
  ASSERT_EQ(handovers.size(), 1u);
  auto command = std::get<CommandReturn>(handovers[0]);
  EXPECT_EQ(command.path, note.string());
  EXPECT_EQ(command.selection.anchor, 7u);
  EXPECT_EQ(command.selection.head, 11u);
  EXPECT_TRUE(read([](const FileDocumentPanel& p) { return p.excursion_active(); }));

  act([](FileDocumentPanel& p, Cx& cx) { p.open_note_command(cx); });
  EXPECT_EQ(status(), std::string(kOneExcursion));
  EXPECT_EQ(handovers.size(), 1u);

  // Another document opened meanwhile; the note comes back at its selection.
  open_file(write("other.txt", "plain"), false);
  // The two altered copies each break one half of the match: this one has the right path with a
  // nil token, the next the right token with another path. They get different refusals.
  auto stale = command;
  stale.token = Uuid{};
  EXPECT_EQ(act([&](FileDocumentPanel& p, Cx& cx) { return p.return_from_note_command(stale, cx); }),
            std::string(kCommandReturnStale));
  auto moved = command;
  moved.path = (fs::path(dir.path()) / "elsewhere.md").string();
  EXPECT_EQ(act([&](FileDocumentPanel& p, Cx& cx) { return p.return_from_note_command(moved, cx); }),
            std::string(kCommandOwnerGone));
  // A refused return must not use up the excursion, or the genuine return below would be turned
  // away too.
  EXPECT_TRUE(read([](const FileDocumentPanel& p) { return p.excursion_active(); }));

  EXPECT_EQ(act([&](FileDocumentPanel& p, Cx& cx) { return p.return_from_note_command(command, cx); }), std::nullopt);
  EXPECT_EQ(read([](const FileDocumentPanel& p) { return (*p.current_session())->paths().requested; }), note);
  // The return brings back note mode along with the file, although other.txt was opened in between
  // with note mode off.
  EXPECT_TRUE(read([](const FileDocumentPanel& p) { return p.note_mode(); }));
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.excursion_active(); }));
  with_editor([](editor::Editor& e, Context<editor::Editor>&) {
    EXPECT_EQ(e.selection().anchor, 7u);
    EXPECT_EQ(e.selection().head, 11u);
  });
  // A successful return spends its token, so the very same value is stale the second time, and a
  // new excursion can start.
  EXPECT_EQ(act([&](FileDocumentPanel& p, Cx& cx) { return p.return_from_note_command(command, cx); }),
            std::string(kCommandReturnStale));
  act([](FileDocumentPanel& p, Cx& cx) { p.open_note_command(cx); });
  EXPECT_EQ(handovers.size(), 2u);
}

TEST_F(NoteHandoverTest, TheBarLeadsWithTheHandOverButtonsAndTheSettingsAskTheDesktop) {
  const auto note = write("trip.md", "# Trip");
  EXPECT_EQ(read([](const FileDocumentPanel& p) { return p.note_action_buttons(); }), Buttons{});
  open_file(note);
  // The vectors are compared element by element, so the order of the buttons is checked along with
  // their ids and labels.
  EXPECT_EQ(read([](const FileDocumentPanel& p) { return p.note_action_buttons(); }),
            (Buttons{{"document.notes.paste-back", "Paste back"},
                     {"document.notes.command", "Command"},
                     {"document.notes.record", "Record audio"}}));
  using Kind = DocumentFileRequest::Kind;
  // Each action sends one request carrying the open note's path. The requests are compared as a
  // whole list, so a missing, extra or reordered one fails.
  for (const auto* id : {"document.settings.reveal", "document.settings.nativeOpen", "document.settings.copyPath"})
    act([&](FileDocumentPanel& p, Cx& cx) { p.run_settings_action(id, cx); });
  EXPECT_EQ(requests, (std::vector<DocumentFileRequest>{
                          {Kind::reveal, note.string()}, {Kind::open_default, note.string()}, {Kind::copy_path, note.string()}}));
}

TEST_F(NoteHandoverTest, TheLaidOutWidthChoosesTheCompactLayout) {
  // One pixel below the switch: 639 must give the compact layout and 640 the wide one. The view
  // builder below holds width by reference, so assigning to it changes the next layout.
  float width = 639;
  WindowTest::open([this, &width](glaze::Window&, App&) {
    return glaze::into_any_element(glaze::div().w(glaze::Length::px(width)).h(glaze::Length::px(400)).child(panel));
  });
  // Marks the root as changed, asks for a frame and settles, repeating until the panel reports the
  // wanted layout. The second settle runs whatever the drawing queued. A false result means the
  // layout never matched within the wait.
  const auto draw_until = [&](bool compact) {
    return testing::wait_for([&] {
      with([&](App& app) { root.update(app, [](glaze::test::RootView&, Context<glaze::test::RootView>& cx) { cx.notify(); }); });
      settle();
      native->simulate_frame_request();
      settle();
      return read([](const FileDocumentPanel& p) { return p.compact(); }) == compact;
    });
  };
  EXPECT_TRUE(draw_until(true));
  width = 640;
  EXPECT_TRUE(draw_until(false));
  // Not laid out yet: the layout stays as it is.
  act([](FileDocumentPanel& p, Cx& cx) { p.track_compact_width(0, cx); });
  // A width of 0 means no layout yet. Were it treated as a real width it would fall below 640 and
  // turn the panel compact.
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.compact(); }));
  act([](FileDocumentPanel& p, Cx& cx) { p.track_compact_width(100, cx); });
  EXPECT_TRUE(read([](const FileDocumentPanel& p) { return p.compact(); }));
}

TEST_F(NoteHandoverTest, AReadOnlySnapshotHasNoSaveOwnerAndAFileOpenReplacesIt) {
  const auto note = write("kept.md", "# Kept");
  open_file(note);
  // An unfinished composition blocks the snapshot, and the refusal leaves the note in view.
  with_editor([](editor::Editor& e, Context<editor::Editor>& ecx) { e.ime_replace_and_mark(std::nullopt, "x", std::nullopt, ecx); });
  EXPECT_EQ(act([](FileDocumentPanel& p, Cx& cx) { return p.open_read_only("Project conversation", "# T", cx); }),
            std::string(kReadOnlyComposing));
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.read_only_shown(); }));
  with_editor([](editor::Editor& e, Context<editor::Editor>& ecx) { e.ime_unmark(ecx); });

  EXPECT_EQ(act([](FileDocumentPanel& p, Cx& cx) { return p.open_read_only("Project conversation", "# T", cx); }),
            std::nullopt);
  EXPECT_EQ(read([](const FileDocumentPanel& p) { return p.read_only_title(); }), "Project conversation");
  // The note is still open underneath, yet its buttons, saving and path requests are all withheld
  // while the snapshot covers it.
  EXPECT_EQ(read([](const FileDocumentPanel& p) { return p.note_action_buttons(); }), Buttons{});
  EXPECT_EQ(act([](FileDocumentPanel& p, Cx& cx) { return p.save_now(cx); }), std::string(kReadOnlySnapshot));
  act([](FileDocumentPanel& p, Cx& cx) { p.run_settings_action("document.settings.copyPath", cx); });
  EXPECT_TRUE(requests.empty());

  open_file(note);
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.read_only_shown(); }));
  // While the next file is opening, no snapshot replaces the view.
  const auto next = write("next.md", "n");
  // Both calls share one update and do not go through act, which would settle between them and
  // could let the open finish before the snapshot is asked for.
  auto refused = with([&](App& app) {
    return panel.update(app, [&](FileDocumentPanel& p, Cx& cx) {
      auto started = p.open_path(next, nullptr, cx);
      // EXPECT is used because ASSERT returns without a value, which a lambda returning a result
      // cannot do. The check below therefore guards std::get itself.
      EXPECT_EQ(started.index(), 1u);
      if (started.index() == 1) std::move(std::get<1>(started)).detach();
      return p.open_read_only("Project conversation", "# T", cx);
    });
  });
  EXPECT_EQ(refused, std::string(kReadOnlyPending));
  settle();
}

// A snapshot over a note is taken away by the return: the note it covered is shown again with
// what was typed into it, and a closing panel refuses the return.
TEST_F(NoteHandoverTest, TheReturnFromASnapshotShowsTheCoveredDocumentAgain) {
  const auto note = write("covered.md", "# Covered");
  open_file(note);
  with_editor([](editor::Editor& e, Context<editor::Editor>& ecx) {
    // "# Covered" is 9 characters long, so the caret sits at its end. With no range given the text
    // goes in at the caret, making "# Covered note", which exists only in the editor and not in
    // the file.
    e.set_selection(9, 9, ecx);
    e.replace_text_in_range(std::nullopt, " note", ecx);
  });
  ASSERT_EQ(act([](FileDocumentPanel& p, Cx& cx) { return p.open_read_only("Project conversation", "# T", cx); }),
            std::nullopt);
  EXPECT_TRUE(read([](const FileDocumentPanel& p) { return p.read_only_shown(); }));
  EXPECT_EQ(act([](FileDocumentPanel& p, Cx& cx) { return p.return_to_document(cx); }), std::nullopt);
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.read_only_shown(); }));
  EXPECT_TRUE(read([](const FileDocumentPanel& p) { return p.has_document(); }));
  EXPECT_EQ(read([&](const FileDocumentPanel& p) { return (*p.current_session())->paths().requested; }), note);
  EXPECT_EQ(with([&](App& app) { return std::string(panel.read(app).shown_editor()->read(app).text()); }), "# Covered note");
  // Nothing more to take away: a second return changes nothing.
  EXPECT_EQ(act([](FileDocumentPanel& p, Cx& cx) { return p.return_to_document(cx); }), std::nullopt);
  EXPECT_TRUE(read([](const FileDocumentPanel& p) { return p.has_document(); }));
  settle();
}


// A snapshot opened before the panel was first drawn takes the window's appearance when it is: its
// text was left in the other appearance's colour, light grey on the light page.
TEST_F(NoteHandoverTest, ASnapshotFollowsTheWindowsAppearance) {
  ASSERT_EQ(act([](FileDocumentPanel& p, Cx& cx) { return p.open_read_only("minutes.pdf", "Harbour board minutes", cx); }),
            std::nullopt);
  // The last step goes back to light, so the editor has to follow the change in both directions
  // and not just the first one.
  for (const bool dark : {false, true, false}) {
    act([&](FileDocumentPanel& p, Cx& cx) { p.set_appearance(dark, dark ? 1 : 0, cx); });
    // No file is open in this test, so the snapshot's text is reached through shown_editor.
    EXPECT_EQ(with([&](App& app) { return panel.read(app).shown_editor()->read(app).dark(); }), dark);
  }
  settle();
}

}  // namespace note_handover_test
}  // namespace
}  // namespace halvo::ui::document
