// Drafts, notes and dictation in the workspace: routed text staged or refused in each
// destination, dictation into the draft it was started for, note audio and snapshots, each
// panel field's identity, a saved recovery it cannot use, and the state receipt naming every
// draft.

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/state/domain_state.h"
#include "domain/state/intent.h"
#include "domain/state/mode_layout.h"
#include "foundation/json/value.h"
#include "foundation/uuid/uuid.h"
#include "platform/catalogue_service/semantic_jobs.h"
#include "platform/voice_records/notes_audio.h"
#include "platform/voice_records/tests/fixtures.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "ui/chat/chat_actions.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/workspace.h"
#include "ui/browser/browser_panel.h"
#include "ui/capture/capture_date.h"
#include "ui/document/document_panel.h"
#include "ui/input/field_directory.h"
#include "ui/music/music_launcher.h"
#include "ui/music/music_panel.h"
#include "ui/symbols/symbols_panel.h"
#include "ui/quit/quit_protocol.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/field_dictation.h"
#include "ui/note_editor/editor.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/dictation_pane.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/music.h"
#include "ui/files/files_view.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/workspace_hotkeys.h"
#include "ui/workspace/tests/workspace_composer_fixture.h"

namespace halvo::workspace {
namespace {
namespace workspace_composer_drafts_test {

using namespace workspace_composer_fixture;

// A note opened after the user came from another application belongs to it: Paste back asks
// for the exact-window paste, which Linux refuses before touching any window, focus, input or
// clipboard; the refusal shows on the note and as the notice, and the quit is not held by it.
TEST_F(WorkspaceComposer, PasteBackOfANoteOpenedFromAnotherApplicationSaysWhyLinuxCannotPasteIt) {
  const std::string note = dir / "Notes/groceries.md";
  dir.write("Notes/groceries.md", "# Groceries\nmilk\n");
  const auto open_note = [&] {
    open_owned_note(note);
    return pump_until([&] {
      return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
        return ws.join<DocumentJoin>().document() && ws.join<DocumentJoin>().document()->read(cx.app()).has_document() &&
               ws.join<DocumentJoin>().document()->read(cx.app()).note_settled();
      });
    });
  };
  const auto paste_back = [&] {
    on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.join<DocumentJoin>().document()->update(cx.app(), [](ui::document::FileDocumentPanel& p, auto& pcx) {
        p.run_note_action("document.notes.paste-back", pcx);
      });
    });
    pump_until([] { return false; }, 100ms);
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return std::pair{ws.notice().value_or(""), ws.join<DocumentJoin>().document()->read(cx.app()).status().value_or("")};
    });
  };
  // Opened with no other application remembered: there is nothing to paste into.
  ASSERT_TRUE(open_note());
  EXPECT_EQ(paste_back().second, ui::document::kNoEntryTarget);

  on_workspace([](Workspace& ws, auto&) {
    ws.set_focused_window_query([] { return std::optional(linux_voice::RememberedTarget{1234.0, static_cast<std::uint32_t>(::getppid())}); });
  });
  native->simulate_active(true);
  native->simulate_active(false);
  ASSERT_TRUE(open_note());
  const auto [notice, status] = paste_back();
  EXPECT_TRUE(notice.starts_with("Exact-window Notes paste is unavailable: the Linux provider does not bind")) << notice;
  EXPECT_TRUE(notice.ends_with("No focus, input, or clipboard change was submitted.")) << notice;
  EXPECT_EQ(status, notice);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().notes_paste_settling(); }));
  // The paste is settled: a second one is asked for again rather than refused as settling.
  EXPECT_NE(paste_back().second, ui::document::kPasteSettling);
}

// Edits in a burst are written by one save pass, 120 ms after the first of them, not after the
// last; an edit after that pass waits for a pass of its own.
TEST_F(WorkspaceComposer, ABurstOfDraftEditsIsSavedByOnePassAfterTheFirst) {
  const auto pending = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.draft_save_pending(); }); };
  const auto edit = [&] { on_workspace([](Workspace& ws, auto& cx) { ws.schedule_draft_save(cx); }); };
  auto dispatcher = platform->dispatcher();
  on_workspace([](Workspace& ws, auto& cx) { (void)ws.save_drafts(cx); });
  ASSERT_FALSE(pending());
  for (int i = 0; i < 10; ++i) {
    edit();
    dispatcher->run_until_parked();
    dispatcher->advance_clock(5ms);
  }
  dispatcher->advance_clock(69ms);  // 119 ms after the first edit
  EXPECT_TRUE(pending());
  dispatcher->advance_clock(2ms);
  EXPECT_FALSE(pending());
  dispatcher->advance_clock(200ms);
  edit();
  EXPECT_TRUE(pending());
  dispatcher->run_until_parked();
  dispatcher->advance_clock(121ms);
  EXPECT_FALSE(pending());
}

// The document panel's note-audio events become the workspace's notice; a saved attachment
// changed its note, so it also schedules a save of the retained state, and a playback does not.
TEST_F(WorkspaceComposer, NoteAudioEventsOfTheDocumentPanelAreTheNotice) {
  namespace d = ui::document;
  using P = d::NoteAudioPlayback;
  struct Case {
    const char* name;
    std::variant<d::NoteAudioSaved, P> event;
    std::string notice;
    bool saves;
  };
  const std::vector<Case> cases{
      {"saved, acknowledged", d::NoteAudioSaved{"a.wav", "Cleanup is pending.", "Saved with a warning."},
       "Cleanup is pending.", true},
      {"saved, a status only", d::NoteAudioSaved{"a.wav", std::nullopt, "Saved with a warning."}, "Saved with a warning.",
       true},
      {"saved, nothing to say", d::NoteAudioSaved{"a.wav", std::nullopt, std::nullopt},
       "Saved note audio attachment a.wav.", true},
      {"playing", P{P::Playing{"b.wav"}}, "Playing note audio b.wav.", false},
      {"finished", P{P::Finished{"b.wav"}}, "Note audio b.wav finished.", false},
      {"stopped", P{P::Stopped{"b.wav"}}, "Note audio b.wav stopped.", false},
      {"failed", P{P::Failed{"The audio player could not start."}}, "The audio player could not start.", false},
  };
  for (const auto& c : cases) {
    on_workspace([](Workspace& ws, auto& cx) {
      (void)ws.save_drafts(cx);
      ws.set_notice("before", cx);
    });
    with([&](glaze::App& app) {
      auto panel = *workspace->read(app).join<DocumentJoin>().document();
      panel.update(app, [&](d::FileDocumentPanel&, glaze::Context<d::FileDocumentPanel>& pcx) {
        std::visit([&](const auto& e) { pcx.emit(e); }, c.event);
      });
    });
    frame();
    EXPECT_EQ(notice(), c.notice) << c.name;
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.draft_save_pending(); }), c.saves) << c.name;
  }
}

// A note whose recording was stopped but never attached holds the quit with the document's
// sentence, and the window stays; the recorded audio is still there to attach.
TEST_F(WorkspaceComposer, AnUnattachedNoteRecordingHoldsTheQuit) {
  const std::string note = dir / "Notes/recorded.md";
  dir.write("Notes/recorded.md", "# Recorded\n");
  std::filesystem::path pcm;
  {
    auto bound = notes_audio::recover_attachment(note);
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    pcm = bound->service->directory();
    voice::testing::write_segment(pcm, bound->owner, 8'000, 0, {8000, 1});
  }
  open_owned_note(note);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& p = ws.join<DocumentJoin>().document()->read(cx.app());
      return p.note_settled() && p.note_recording().has_value();
    });
  })) << notice().value_or("no notice");

  EXPECT_FALSE(native->simulate_close_request());
  const std::string held = std::string(quit::kDocumentUnfinished) + std::string(ui::document::kUnattachedRecordingAtQuit);
  EXPECT_TRUE(pump_until([&] { return notice() == held; })) << notice().value_or("no notice");
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  EXPECT_FALSE(std::filesystem::is_empty(pcm));
}

// Closing a read-only snapshot shown over a note takes the snapshot away: the note comes back
// with what was typed into it, and only the next close closes the note.
TEST_F(WorkspaceComposer, ClosingASnapshotOverANoteShowsTheNoteAgain) {
  const std::string note = dir / "Notes/harbour.md";
  dir.write("Notes/harbour.md", "# Harbour\n");
  open_owned_note(note);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<DocumentJoin>().document() && ws.join<DocumentJoin>().document()->read(cx.app()).note_settled();
    });
  }));
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<DocumentJoin>().open_read_only(ws, "Project conversation", "# T", cx);
            }),
            std::nullopt);
  const auto state = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& p = ws.join<DocumentJoin>().document()->read(cx.app());
      return std::tuple(ws.join<DocumentJoin>().shown(ws), p.read_only_shown(), p.has_document());
    });
  };
  EXPECT_EQ(state(), std::tuple(true, true, true));
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.join<DocumentJoin>().close(ws, cx); });
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(state(), std::tuple(true, false, true));
  EXPECT_EQ(notice(), std::nullopt);
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.join<DocumentJoin>().close(ws, cx); });
  EXPECT_TRUE(pump_until([&] { return !std::get<0>(state()); })) << notice().value_or("no notice");
}

// Dictation started in one conversation's composer writes only that conversation's draft,
// stops recording once the composer serves another conversation (placing nothing there), and
// is cleaned up only after the draft holding its text was saved, once its conversation is back.
TEST_F(WorkspaceComposer, DictationLandsOnlyInTheDraftItWasStartedFor) {
  const auto draft = [&](std::string key) {
    return on_workspace([&](Workspace& ws, auto&) {
      const auto& kept = ws.retained_state().conversations.conversations;
      auto found = kept.find(key);
      return found == kept.end() ? std::string() : found->second.draft.text;
    });
  };
  const auto speak = [&](std::string transcript, std::uint64_t revision) {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = std::move(transcript);
    recording->status.speech_revision = revision;
  };
  const auto dictate = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("chat-dictation", cx); });
  };

  select("loop:a");
  type("Note:");
  EXPECT_EQ(dictate(), std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts == 1;
  }));
  speak("hello world", 1);
  ASSERT_TRUE(pump_until([&] { return draft("loop:a") == "Note: hello world"; })) << draft("loop:a");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "Note: hello world");
  EXPECT_EQ(draft("loop:b"), "");
  // The words so far take a line of their own in the chat bar, which sizes the window with it.
  const auto line_mode = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.composer_dictation().transcript_mode; }); };
  EXPECT_EQ(line_mode(), WorkspaceMode::chat);
  // The bar keeps its dictation: it is not expanded over it.
  const auto presentation = on_workspace([](Workspace& ws, auto&) { return ws.presentation(); });
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("chat-expand", cx); }),
            std::optional<std::string>("Stop dictation before expanding Messenger."));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), presentation);

  // The composer now serves loop:b: the recording stops, and the words that were still on their
  // way reach no draft until loop:a is back.
  const auto recording_now = [&] {
    std::lock_guard lock(recording->mutex);
    return recording->status.active;
  };
  auto dictation = *on_workspace([](Workspace& ws, auto&) { return ws.composer_dictation().dictation; });
  select("loop:b");
  EXPECT_FALSE(recording_now());
  speak("hello world again", 2);
  pump_until([] { return false; }, 300ms);
  EXPECT_FALSE(with([&](glaze::App& app) { return dictation.read(app).is_active(); }));
  EXPECT_EQ(line_mode(), std::nullopt);
  EXPECT_EQ(draft("loop:b"), "");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  EXPECT_EQ(draft("loop:a"), "Note: hello world");
  {
    std::lock_guard lock(recording->mutex);
    EXPECT_EQ(recording->cleanups, 0);
  }

  // Back in loop:a its last words are placed; the drafts are saved, then the recording is
  // cleaned up, with no second recording started.
  select("loop:a");
  ASSERT_TRUE(pump_until([&] { return draft("loop:a") == "Note: hello world again"; })) << draft("loop:a");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "Note: hello world again");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->cleanups == 1;
  }));
  {
    std::lock_guard lock(recording->mutex);
    EXPECT_EQ(recording->starts, 1);
  }
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return !dictation.read(app).owner(); }); }));
  EXPECT_EQ(line_mode(), std::nullopt);
  // The saved part also names the conversation shown and its account namespace (a save made
  // while loop:b was shown is followed by one naming loop:a).
  retained::RestoredState saved;
  EXPECT_TRUE(pump_until([&] {
    saved = retained::restore_retained_state(dir.path());
    return saved.state && saved.state->conversations.selected_conversation == std::optional<std::string>("loop:a");
  }));
  ASSERT_TRUE(saved.state.has_value());
  EXPECT_EQ(saved.state->conversations.conversations.at("loop:a").draft.text, "Note: hello world again");
  EXPECT_EQ(saved.state->conversations.selected_conversation, std::optional<std::string>("loop:a"));
  EXPECT_EQ(saved.state->conversations.namespace_name,
            on_workspace([](Workspace& ws, auto& cx) { return ws.join<ChatJoin>().connection_namespace(cx.app()); }));
  EXPECT_EQ(draft("loop:b"), "");
  EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(WorkspaceComposer, DictationIsRefusedOutsideChatAndWithoutADraft) {
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
              return ws.route_shell_action("chat-dictation", cx);
            }),
            std::string(kChatNotActive));
  // A mode whose composer keeps no text of its own has no draft to dictate into.
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.composer_dictation().start_composer_dictation(ws, WorkspaceMode::plugins, cx);
            }),
            std::string(kDraftUnavailable));
  // Text routed to a destination that is gone is kept in private recovery, never dropped.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ui::chat_dictation::ComposerBinding gone{"loop", DraftDestination::conversation("loop:missing"), WorkspaceMode::chat};
    ComposerDictation::route(ws, gone, "kept words", 10, 10, cx);
  });
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  auto kept = on_workspace([](Workspace& ws, auto&) { return ws.retained_state().captured_draft_recovery; });
  auto identity = DraftDestination::conversation("loop:missing").to_json();
  ASSERT_TRUE(identity.has_value());
  ASSERT_TRUE(kept.contains(*identity));
  EXPECT_EQ(kept.at(*identity).text, "kept words");
  std::lock_guard lock(recording->mutex);
  EXPECT_EQ(recording->starts, 0);
}

// A dictation's failure is its composer's status line: shown while the mode it dictates into
// is, and not over the views of other modes.
TEST_F(WorkspaceComposer, ADictationFailureShowsOnlyInTheModeItDictatesInto) {
  ASSERT_TRUE(start_chat_dictation_in_chat());
  const std::string failure = "The microphone stopped delivering audio.";
  {
    std::lock_guard lock(recording->mutex);
    recording->status.failure = failure;
  }
  ASSERT_TRUE(pump_until([&] { return shown_state().notice == failure; })) << shown_state().notice.value_or("no notice");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  EXPECT_EQ(shown_state().notice, std::nullopt);
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(shown_state().notice, failure);
}

// Dictated words clear the notice only while their mode is the one shown: words reaching the
// Chat draft while Files is shown leave the Files notice alone, and once Chat is shown again
// the next words clear its notice.
TEST_F(WorkspaceComposer, DictatedWordsClearTheNoticeOnlyOfTheModeShown) {
  ASSERT_TRUE(start_chat_dictation_in_chat());
  const auto hear = [&](const char* words, std::uint64_t revision) {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = words;
    recording->status.speech_revision = revision;
  };
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
    ws.set_notice("A Files notice.", cx);
  });
  hear("spoken words", 1);
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::chat) == "spoken words"; })) << composer_text(WorkspaceMode::chat);
  EXPECT_EQ(notice(), std::optional<std::string>("A Files notice."));
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
    ws.set_notice("A Chat notice.", cx);
  });
  hear("spoken words again", 2);
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::chat) == "spoken words again"; }))
      << composer_text(WorkspaceMode::chat);
  EXPECT_EQ(notice(), std::nullopt);
}

// Text the shell router stages in the conversation being dictated into stays in its draft: the
// words heard after it follow it (words placed before and cleared by the user do not come
// back), the dictation's recovery copy holds it at once, and text routed into another
// conversation's draft leaves the dictation alone.
TEST_F(WorkspaceComposer, TextRoutedIntoTheDictatedDraftIsFollowedByTheNextWords) {
  const auto draft = [&](std::string key) {
    return on_workspace([&](Workspace& ws, auto&) {
      const auto& kept = ws.retained_state().conversations.conversations;
      auto found = kept.find(key);
      return found == kept.end() ? std::string() : found->second.draft.text;
    });
  };
  const auto hear = [&](const char* words, std::uint64_t revision) {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = words;
    recording->status.speech_revision = revision;
  };
  const auto recovery_copy = [&] {
    std::lock_guard lock(recording->mutex);
    return recording->recovery_copy;
  };
  select("loop:b");
  type("typed for b");
  ASSERT_TRUE(start_chat_dictation_in_chat());
  hear("first words", 1);
  ASSERT_TRUE(pump_until([&] { return draft("loop:a") == "first words"; })) << draft("loop:a");
  // The user clears them; from Files the router stages new text in the emptied draft.
  frame();
  set_composer_text(WorkspaceMode::chat, "first words", 0, 11);
  type("");
  ASSERT_TRUE(pump_until([&] { return draft("loop:a").empty(); })) << draft("loop:a");
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
    ws.submit_composer(WorkspaceMode::files, "/ask routed words", cx);
  });
  ASSERT_EQ(notice(), "Text staged in Chat. Review it and submit again to continue.");
  EXPECT_EQ(recovery_copy(), std::optional<std::string>("routed words"));

  // Routed into the other conversation's draft, text is none of the dictation's business.
  on_workspace([](Workspace& ws, auto& cx) {
    ui::chat_dictation::ComposerBinding other{"loop", DraftDestination::conversation("loop:b"), WorkspaceMode::chat};
    other.connection_namespace = ws.join<ChatJoin>().connection_namespace(cx.app());
    ComposerDictation::route(ws, other, "elsewhere", 9, 9, cx);
  });
  EXPECT_EQ(draft("loop:b"), "elsewhere");
  EXPECT_EQ(recovery_copy(), std::optional<std::string>("routed words"));

  hear("first words and more", 2);
  ASSERT_TRUE(pump_until([&] { return draft("loop:a") != "routed words"; })) << draft("loop:a");
  EXPECT_EQ(draft("loop:a"), "routed words and more");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "routed words and more");
  EXPECT_EQ(recovery_copy(), std::optional<std::string>("routed words and more"));
  EXPECT_EQ(draft("loop:b"), "elsewhere");
}

// A recovery copy that cannot take the routed text is the dictation's message in its composer.
TEST_F(WorkspaceComposer, RoutedTextWhoseRecoveryCopyFailsShowsTheFailure) {
  ASSERT_TRUE(start_chat_dictation_in_chat());
  const std::string failure = "The complete dictation draft exceeds its private storage limit.";
  const auto shown = on_workspace([&](Workspace& ws, auto& cx) {
    {
      std::lock_guard lock(recording->mutex);
      recording->recovery_failure = failure;
    }
    ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
    ws.submit_composer(WorkspaceMode::files, "/ask routed words", cx);
    // Read before the next synchronisation, which writes the copy again.
    return dictation_message_here(ws, cx.app());
  });
  EXPECT_EQ(shown, failure);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "routed words");
}

// The dictation key pressed while the shown mode's composer holds the keys dictates into that
// composer, outside Chat too: the words land in the mode's field and draft, the bar offers its
// Stop, and each way of stopping (the key again, the Stop control's verb, Enter, Control+C
// clearing the field, the palette key hiding the window) ends the recording, after which the draft is saved and the recording
// cleaned up, also when the words were cleared before the save.
TEST_F(WorkspaceComposer, TheDictationKeyDictatesIntoTheFocusedComposerOfTheModeShown) {
  enum class Stop { Key, Verb, Enter, Clear, Hide };
  struct Case {
    WorkspaceMode mode;
    Stop stop;
    std::string saved;  // the mode's draft once saved
  };
  const std::vector<Case> cases = {
      {WorkspaceMode::files, Stop::Key, "spoken words"},
      {WorkspaceMode::web, Stop::Clear, ""},
      {WorkspaceMode::symbols, Stop::Verb, "spoken words"},
      {WorkspaceMode::projects, Stop::Enter, "spoken words"},
      {WorkspaceMode::sources, Stop::Hide, "spoken words"},
  };
  native->simulate_active(true);
  const auto dictation_key = [&] { on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 25, 0, cx); }); };
  const auto recorded = [&](int FakeRecording::*count) {
    std::lock_guard lock(recording->mutex);
    return recording.get()->*count;
  };
  // While no element of the window holds the keys the dictation action does nothing, and with
  // the keys in the composer it dictates there.
  on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [](glaze::Window& window, glaze::App&) { window.focus(std::nullopt); });
  });
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::Dictate, {}}, cx); });
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(recorded(&FakeRecording::starts), 0);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.composer_dictation().dictation->read(cx.app()).is_active(); }));
  EXPECT_EQ(notice(), std::nullopt);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mode_title(c.mode)));
    ++n;
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(c.mode, kCommandBarPresentation, cx); });
    frame();
    dictation_key();
    ASSERT_TRUE(pump_until([&] { return recorded(&FakeRecording::starts) == n; })) << notice().value_or("no notice");
    {
      std::lock_guard lock(recording->mutex);
      recording->status.transcript = "spoken words";
      recording->status.speech_revision = 1;
    }
    ASSERT_TRUE(pump_until([&] { return composer_text(c.mode) == "spoken words"; })) << composer_text(c.mode);
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) {
                auto destination = ws.composer_destination(c.mode, cx.app());
                return destination && destination->draft ? destination->draft->text : std::string("no draft");
              }),
              "spoken words");
    frame();
    EXPECT_TRUE(shown_state().field_dictation_here);
    // The words heard so far show in the live-text box over the field.
    EXPECT_EQ(shown_state().dictation_live_text, std::optional<std::string>("spoken words"));
    switch (c.stop) {
      case Stop::Key: dictation_key(); break;
      case Stop::Verb:
        EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("field-dictation-stop", cx); }),
                  std::nullopt);
        break;
      case Stop::Enter: press_enter(); break;
      case Stop::Clear:
        native->simulate_input(glaze::KeyDownEvent{{{.control = true}, "c", std::nullopt}, false});
        native->simulate_frame_request();
        break;
      case Stop::Hide:
        on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::TogglePalette, {}}, cx); });
        break;
    }
    ASSERT_TRUE(pump_until([&] { return recorded(&FakeRecording::cleanups) == n; })) << notice().value_or("no notice");
    ASSERT_TRUE(pump_until([&] {
      return on_workspace([](Workspace& ws, auto& cx) { return !ws.composer_dictation().dictation->read(cx.app()).owner(); });
    }));
    EXPECT_FALSE(shown_state().field_dictation_here);
    EXPECT_EQ(shown_state().dictation_live_text, std::nullopt);
    std::string kept = "nothing saved";
    EXPECT_TRUE(pump_until([&] {
      auto saved = retained::restore_retained_state(dir.path());
      if (!saved.state) return false;
      kept = c.mode == WorkspaceMode::files ? saved.state->search.query.text
             : c.mode == WorkspaceMode::web ? saved.state->browser.entry_draft.text
                                            : saved.state->auxiliary_drafts[c.mode.id()].text;
      return kept == c.saved;
    })) << kept;
    EXPECT_EQ(composer_text(c.mode), c.saved);
  }
  // Each recording was started and cleaned up once.
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(recorded(&FakeRecording::starts), n);
  EXPECT_EQ(recorded(&FakeRecording::cleanups), n);
}

// The Dictate action acts only while an element the window drew holds its keys: with nothing
// focused, with a focus no element carries, and with the focus moved to the composer of a mode
// not drawn yet, it starts nothing; once the frame shows that composer, it dictates there.
TEST_F(WorkspaceComposer, DictateWaitsForTheKeysToReachAnElementOnScreen) {
  const auto starts = [&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts;
  };
  const auto dictate = [&] {
    on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::Dictate, {}}, cx); });
  };
  const auto focus_window = [&](std::optional<glaze::FocusId> id) {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App&) { window.focus(id); });
    });
  };
  const glaze::FocusHandle stray = with([](glaze::App& app) { return glaze::FocusHandle::create(glaze::app_focus_map(app)); });
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  struct Case {
    const char* what;
    std::function<void()> focus;
  };
  const std::vector<Case> cases = {
      {"nothing focused", [&] { focus_window(std::nullopt); }},
      {"a focus no element carries", [&] { focus_window(stray.id()); }},
      {"a composer not drawn yet", [&] {
         const auto id = on_workspace([](Workspace& ws, auto& cx) {
           ws.set_mode(WorkspaceMode::symbols, kCommandBarPresentation, cx);
           return ws.composer(WorkspaceMode::symbols).read(cx.app()).focus_handle().id();
         });
         focus_window(id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.focus();
    dictate();
    pump_until([] { return false; }, 200ms);
    EXPECT_EQ(starts(), 0);
    EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.composer_dictation().dictation->read(cx.app()).is_active(); }));
    EXPECT_EQ(notice(), std::nullopt);
  }
  frame();
  dictate();
  EXPECT_TRUE(pump_until([&] { return starts() == 1; })) << notice().value_or("no notice");
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.composer_dictation().dictation->read(cx.app()).is_active(); }));
  dictate();  // and again stops it
  EXPECT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto& cx) { return !ws.composer_dictation().dictation->read(cx.app()).owner(); });
  }));
}

// A slash command stages its text in each destination that keeps a draft: the destination's
// draft and composer take it, the mode's panel reads it where it has its own field, and the
// workspace shows that mode with the staging sentence.
TEST_F(WorkspaceComposer, RoutedTextIsStagedInEveryDestinationThatKeepsADraft) {
  struct Case {
    WorkspaceMode from;
    std::string command;
    WorkspaceMode to;
    std::string text;
    std::uint8_t presentation;
  };
  const std::vector<Case> cases = {
      {WorkspaceMode::chat, "/files", WorkspaceMode::files, "heron", kWorkspacePresentation},
      {WorkspaceMode::chat, "/terminal", WorkspaceMode::terminal, "ls -l", kWorkspacePresentation},
      {WorkspaceMode::chat, "/web", WorkspaceMode::web, "halvo.dev", kResultsPresentation},
      {WorkspaceMode::web, "/ask", WorkspaceMode::chat, "what is a heron", kWorkspacePresentation},
      {WorkspaceMode::chat, "/notes", WorkspaceMode::notes, "a heron at dusk", kWorkspacePresentation},
      {WorkspaceMode::chat, "/voice", WorkspaceMode::voice, "an egret at dawn", kWorkspacePresentation},
      {WorkspaceMode::chat, "/music", WorkspaceMode::music, "blue in green", kResultsPresentation},
      {WorkspaceMode::chat, "/paper", WorkspaceMode::paper, "halvo.dev/paper", kWorkspacePresentation},
  };
  // The capture's recovery of earlier recordings runs at start; routed text waits for it.
  ASSERT_TRUE(pump_until([&] { return capture_settled(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(c.from, kWorkspacePresentation, cx); });
    // Leaving the Notes or Voice view saves the text staged there as a note; the next routing
    // waits for that save.
    ASSERT_TRUE(pump_until([&] { return capture_settled(); }));
    on_workspace([&](Workspace& ws, auto& cx) { ws.submit_composer(c.from, c.command + " " + c.text, cx); });
    EXPECT_EQ(notice(), fmt::format("Text staged in {}. Review it and submit again to continue.", mode_title(c.to)));
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), c.to);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
    // The footer band of the panel the text is staged in is put away; the results have none.
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto&) { return state::mode_layout(ws.retained_state().layouts, c.to).footer; }),
              c.presentation == kWorkspacePresentation ? 1 : 0);
    EXPECT_EQ(composer_text(c.to), c.text);
    const std::string drafted = on_workspace([&](Workspace& ws, auto& cx) {
      auto destination = ws.composer_destination(c.to, cx.app());
      return destination && destination->draft ? destination->draft->text : std::string("no draft");
    });
    EXPECT_EQ(drafted, c.text);
    if (c.to == WorkspaceMode::notes || c.to == WorkspaceMode::voice) {
      // Routed into a capture, the text is one captured now, and it is retained as typed.
      const auto capture = on_workspace([&](Workspace& ws, auto&) {
        const auto& state = ws.retained_state();
        return c.to == WorkspaceMode::notes ? state.capture : state.voice_capture;
      });
      EXPECT_EQ(capture.draft.text, c.text);
      EXPECT_TRUE(capture.captured_at);
    }
    if (c.to == WorkspaceMode::files) {
      // Over the whole catalogue the Search view shows no folders: the Search bar holds the text
      // and takes the keys, and no folder is filtered by it (the browsed folders' case is
      // TextRoutedToBrowsedFoldersWaitsInTheFilter).
      frame();
      const auto [filter, focused] = on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
        const auto& files = ws.join<FilesJoin>().files()->read(cx.app());
        std::optional<glaze::FocusId> focus;
        (void)cx.app().update_window(cx.app().windows().front().window_id,
                                     [&](glaze::Window& w, glaze::App&) { focus = w.focus_id(); });
        return std::pair{files.panel().filter_text(),
                         focus.has_value() && focus == ws.composer(WorkspaceMode::files).read(cx.app()).focus_handle().id()};
      });
      EXPECT_EQ(filter, "");
      EXPECT_TRUE(focused);
    }
  }
  const auto state = on_workspace([](Workspace& ws, auto&) { return ws.retained_state(); });
  EXPECT_EQ(state.search.query.text, "heron");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.composer_draft(WorkspaceMode::terminal)->text; }), "ls -l");
  EXPECT_EQ(state.music.query.text, "blue in green");
  EXPECT_EQ(state.auxiliary_drafts.at(WorkspaceMode(WorkspaceMode::paper).id()).text, "halvo.dev/paper");
  // The Search and Music panels read their own queries.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.catalogue_panel()->read(cx.app()).query(); }), "heron");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              const auto& field = ws.music_panel()->read(cx.app()).query_field;
              return field ? std::string(field->read(cx.app()).text()) : std::string("no field");
            }),
            "blue in green");
  // The drafts are saved for the next start.
  ASSERT_TRUE(pump_until([&] {
    auto saved = retained::restore_retained_state(dir.path());
    return saved.state && saved.state->music.query.text == "blue in green" &&
           saved.state->terminal.workspace && saved.state->terminal.workspace->panes.size() == 1 &&
           saved.state->terminal.workspace->panes.front().draft.text == "ls -l";
  }));
}

// Each refusal of routed text, from the state that calls for it, keeps the text in the composer
// it came from and the destination's draft as it was.
TEST_F(WorkspaceComposer, RoutedTextIsRefusedByEachBusyOrTakenDestination) {
  const std::string home = dir / "route-home";
  std::filesystem::create_directories(home);
  halvo::testing::ScopedEnv home_env("HOME", home);
  const auto route = [&](WorkspaceMode from, const std::string& text) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(from, kWorkspacePresentation, cx);
      ws.composer(from).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text(text, fcx); });
      ws.submit_composer(from, text, cx);
    });
    EXPECT_EQ(composer_text(from), text);
    return notice().value_or("no notice");
  };
  const auto set_composer = [&](WorkspaceMode mode, const std::string& text) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.composer(mode).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text(text, fcx); });
    });
  };

  ASSERT_TRUE(pump_until([&] { return capture_settled(); }));
  // A selected conversation the store does not hold has no draft to take the text.
  select("loop:gone");
  EXPECT_EQ(route(WorkspaceMode::web, "/ask where did it go"), "The destination draft is unavailable. Draft retained.");

  // Words dictation placed for a conversation while another was shown wait in its draft, unseen
  // in its field: new text does not replace them.
  select("loop:a");
  select("loop:b");
  on_workspace([](Workspace& ws, auto& cx) {
    ui::chat_dictation::ComposerBinding earlier{"loop", DraftDestination::conversation("loop:a"), WorkspaceMode::chat};
    ComposerDictation::route(ws, earlier, "dictated words", 14, 14, cx);
  });
  select("loop:a");
  EXPECT_EQ(route(WorkspaceMode::web, "/ask other words"),
            "Chat already has a draft. Review or clear it first; both drafts retained.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.conversations.at("loop:a").draft.text; }),
            "dictated words");

  // A Voice draft being written is unsaved work.
  set_composer(WorkspaceMode::voice, "an egret at dawn");
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().voice_capture.draft.text == "an egret at dawn"; });
  }));
  EXPECT_EQ(route(WorkspaceMode::chat, "/voice a heron"),
            "This editor has unsaved text. Save or clear it before routing new text. Both drafts retained.");
  EXPECT_EQ(composer_text(WorkspaceMode::voice), "an egret at dawn");

  // While the note is being saved, even its own text waits for the Save.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  set_composer(WorkspaceMode::notes, "ibis");
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "ibis"; });
  }));
  pump_until([] { return false; }, 200ms);
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("save", cx); }), std::nullopt);
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.join<CaptureJoin>().controller()->read(cx.app()).saving(); }));
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
    ws.submit_composer(WorkspaceMode::chat, "/notes ibis", cx);
  });
  EXPECT_EQ(notice(), "Finish recording, recovery or saving before routing text to this editor. Both drafts retained.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  // Once saved, the emptied note takes routed text.
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); })) << notice().value_or("");
  EXPECT_EQ(route(WorkspaceMode::chat, "/notes a heron"), "Text staged in Notes. Review it and submit again to continue.");
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "a heron");
}

// The Notes view's reveal shows the file its last Save wrote, and nothing before there is one.
TEST_F(WorkspaceComposer, CaptureRevealShowsTheNoteTheLastSaveWrote) {
  const auto route = [&](const char* command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("ibis at dawn");
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "ibis at dawn"; });
  }));
  EXPECT_EQ(route("capture-reveal"), "This capture has no saved file receipt.");
  ASSERT_EQ(route("save"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); })) << notice().value_or("");
  EXPECT_EQ(route("capture-reveal"), std::nullopt);
  ASSERT_FALSE(platform->log.empty());
  const std::string& revealed = platform->log.back();
  ASSERT_TRUE(revealed.starts_with("reveal ")) << revealed;
  EXPECT_NE(read_file(revealed.substr(7)).find("ibis at dawn"), std::string::npos) << revealed;
}

// A note and a voice transcript are written in their own editors: each is named for assistive
// technology, holds the keys in its mode's view, writes its mode's draft (kept for the next
// start and shown by the bar's composer), shows what the composer or a routed command put in
// the draft (the caret after it), and is emptied with the composer by the Save that took its text.
TEST_F(WorkspaceComposer, NotesAndVoiceAreWrittenInTheirEditors) {
  struct Case {
    WorkspaceMode mode;
    capture::DraftKind kind;
    const char* key;
    const char* label;
    const char* typed;
  };
  const Case cases[] = {
      {WorkspaceMode::notes, capture::DraftKind::notes, "halvo.notes.editor", "Note text", "heron\nat dusk"},
      {WorkspaceMode::voice, capture::DraftKind::voice, "halvo.voice.editor", "Voice transcript", "egret at dawn"},
  };
  ASSERT_TRUE(pump_until([&] { return capture_settled(); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto editor_text = [&] {
      return on_workspace([&](Workspace& ws, auto& cx) { return std::string(ws.capture_editor(c.kind).read(cx.app()).text()); });
    };
    const auto draft = [&] {
      return on_workspace([&](Workspace& ws, auto&) { return capture_drafts::draft_of(ws.retained_state(), c.kind).draft.text; });
    };
    const auto editor_focused = [&] {
      return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
        std::optional<glaze::FocusId> focus;
        (void)cx.app().update_window(*ws.window_id(), [&](glaze::Window& w, glaze::App&) { focus = w.focus_id(); });
        return focus == ws.capture_editor(c.kind).read(cx.app()).focus_handle().id();
      });
    };
    on_workspace([&](Workspace& ws, auto& cx) {
      const auto& binding = ws.capture_editor(c.kind).read(cx.app()).semantic_binding();
      ASSERT_TRUE(binding);
      EXPECT_EQ(binding->key, c.key);
      EXPECT_EQ(binding->label, c.label);
      ws.set_mode(c.mode, kWorkspacePresentation, cx);
    });
    pump_until([] { return false; }, 50ms);
    frame();
    ASSERT_TRUE(editor_focused());
    // Below the editor, the capture ribbon of the mode's own slot (its Save among its controls).
    const auto ribbon = shown_state().capture;
    ASSERT_TRUE(ribbon);
    EXPECT_EQ(ribbon->slot, static_cast<std::uint8_t>(c.kind));
    type(c.typed);
    ASSERT_TRUE(pump_until([&] { return draft() == c.typed; })) << draft();
    EXPECT_EQ(editor_text(), c.typed);
    EXPECT_EQ(composer_text(c.mode), c.typed);
    EXPECT_TRUE(on_workspace([&](Workspace& ws, auto&) { return capture_drafts::draft_of(ws.retained_state(), c.kind).captured_at; }));
    ASSERT_TRUE(pump_until([&] {
      auto saved = retained::restore_retained_state(dir.path());
      return saved.state && capture_drafts::draft_of(*saved.state, c.kind).draft.text == c.typed;
    }));

    // The bar's composer edits the same draft, and the editor shows what it wrote.
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.composer(c.mode).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text("ibis", fcx); });
    });
    ASSERT_TRUE(pump_until([&] { return draft() == "ibis"; })) << draft();
    EXPECT_EQ(editor_text(), "ibis");

    // The Save that took the text empties the editor and the composer. The capture serves one
    // draft at a time: its first Save of the other draft waits for that draft's recovery.
    const auto saving = [&] {
      return on_workspace([](Workspace& ws, auto& cx) { return ws.join<CaptureJoin>().controller()->read(cx.app()).saving(); });
    };
    for (int attempt = 0; attempt < 2 && !saving(); ++attempt) {
      ASSERT_TRUE(pump_until([&] {
        return on_workspace([](Workspace& ws, auto& cx) {
          return !ws.join<CaptureJoin>().controller()->read(cx.app()).quit_blocker().has_value();
        });
      }));
      ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("save", cx); }), std::nullopt);
    }
    ASSERT_TRUE(pump_until([&] { return editor_text().empty() && composer_text(c.mode).empty(); }))
        << notice().value_or("") << " / " << editor_text();
    EXPECT_EQ(draft(), "");
    ASSERT_TRUE(pump_until([&] { return capture_settled(); }));

    // Text routed from Chat is staged in the editor, which takes the keys again.
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
      ws.submit_composer(WorkspaceMode::chat, std::string("/") + std::string(c.mode.key()) + " a heron", cx);
    });
    EXPECT_EQ(notice(), fmt::format("Text staged in {}. Review it and submit again to continue.", mode_title(c.mode)));
    EXPECT_EQ(editor_text(), "a heron");
    pump_until([] { return false; }, 50ms);
    frame();
    EXPECT_TRUE(editor_focused());
    // Writing goes on after the staged words.
    type(" again");
    ASSERT_TRUE(pump_until([&] { return draft() == "a heron again"; })) << draft();
    // Left as a draft for the next case's mode: cleared through the composer.
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.composer(c.mode).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text("", fcx); });
    });
    ASSERT_TRUE(pump_until([&] { return draft().empty() && editor_text().empty(); }));
  }
}

// Dictation started in the Notes composer places its words in the note's draft and editor,
// and its stop saves the draft before the recording is cleaned up.
TEST_F(WorkspaceComposer, DictationIntoANoteLandsInItsDraftAndEditor) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("Heron:");
  const auto dictate = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.composer_dictation().start_composer_dictation(ws, WorkspaceMode::notes, cx);
    });
  };
  const auto note = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture; }); };
  ASSERT_TRUE(pump_until([&] { return note().draft.text == "Heron:"; }));
  EXPECT_EQ(dictate(), std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts == 1;
  }));
  {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = "at dusk";
    recording->status.speech_revision = 1;
  }
  ASSERT_TRUE(pump_until([&] { return note().draft.text == "Heron: at dusk"; })) << note().draft.text;
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "Heron: at dusk");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              return std::string(ws.capture_editor(capture::DraftKind::notes).read(cx.app()).text());
            }),
            "Heron: at dusk");
  EXPECT_TRUE(note().captured_at);
  EXPECT_EQ(dictate(), std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->cleanups == 1;
  }));
  auto saved = retained::restore_retained_state(dir.path());
  ASSERT_TRUE(saved.state.has_value());
  EXPECT_EQ(saved.state->capture.draft.text, "Heron: at dusk");
}

// The dictation pane opens as the dictation surface over the Search bar, in a window of 400 by
// 180; a mode chosen meanwhile leaves it, its dictation kept, and the window is the mode's again.
TEST_F(WorkspaceComposer, TheDictationPaneIsASmallOverlayOverTheSearchBar) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  on_workspace([](Workspace& ws, auto& cx) { ws.join<DictationPaneJoin>().toggle_dictation_pane(ws, false, cx); });
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.join<DictationPaneJoin>().open(cx.app()); }))
      << notice().value_or("no notice");
  const auto surface = [&] {
    const auto shown = shown_state().surface;
    return shown ? std::optional(shown->kind) : std::nullopt;
  };
  EXPECT_EQ(surface(), workspace_view::AuxiliarySurface::Kind::Dictation);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::files), kCommandBarPresentation));
  // The window is asked for the overlay's size, and takes no smaller one.
  const auto asked = [&](const std::string& operation) {
    return std::find(native->operations.begin(), native->operations.end(), operation) != native->operations.end();
  };
  ASSERT_TRUE(pump_until([&] {
    frame();
    return asked("resize 400x180");
  })) << fmt::format("{}", fmt::join(native->operations, "\n"));
  EXPECT_TRUE(asked("minimum 400x180"));
  native->operations.clear();

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.join<DictationPaneJoin>().open(cx.app()); }));
  EXPECT_EQ(surface(), std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    frame();
    return std::any_of(native->operations.begin(), native->operations.end(),
                       [](const std::string& o) { return o.starts_with("resize ") && o != "resize 400x180"; });
  })) << fmt::format("{}", fmt::join(native->operations, "\n"));
}

// A Terminal whose input is locked, or hidden because it takes a secret, takes no dictation:
// nothing starts and nothing is said.
class TerminalInputRefusingDictation : public WorkspaceComposer, public ::testing::WithParamInterface<bool> {};

TEST_P(TerminalInputRefusingDictation, StartsNoDictation) {
  const bool locked = GetParam();
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx);
    if (locked) {
      ws.terminal_workspace()->update(cx.app(), [](auto& t, auto& tcx) { t.set_input_locked(true, tcx); });
    } else {
      ws.terminal_workspace()->read(cx.app()).focused_terminal().update(
          cx.app(), [](input::TextInput& f, auto& fcx) { f.set_masked(true, fcx); });
    }
  });
  ASSERT_TRUE(on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    const auto& t = ws.terminal_workspace()->read(cx.app());
    return locked ? t.focused_terminal_panel().read(cx.app()).input_locked() : t.focused_terminal().read(cx.app()).masked();
  }));
  const auto before = notice();
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.composer_dictation().start_composer_dictation(ws, WorkspaceMode::terminal, cx);
            }),
            std::nullopt);
  EXPECT_EQ(notice(), before);
  pump_until([] { return false; }, 50ms);
  EXPECT_FALSE(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    return ws.composer_dictation().dictation && ws.composer_dictation().dictation->read(cx.app()).is_active();
  }));
  std::lock_guard lock(recording->mutex);
  EXPECT_EQ(recording->starts, 0);
}

INSTANTIATE_TEST_SUITE_P(LockedOrHidden, TerminalInputRefusingDictation, ::testing::Bool());

// A dictation running into a Terminal pane stops once that pane's input becomes hidden (a
// program asks for a password): no more words go there, not even those already heard.
TEST_F(WorkspaceComposer, ATerminalInputHiddenWhileDictatingStopsTheDictation) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  frame();
  ASSERT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.composer_dictation().start_composer_dictation(ws, WorkspaceMode::terminal, cx);
            }),
            std::nullopt);
  const auto active = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.composer_dictation().dictation && ws.composer_dictation().dictation->read(cx.app()).is_active();
    });
  };
  ASSERT_TRUE(pump_until(active));
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.terminal_workspace()->read(cx.app()).focused_terminal().update(
        cx.app(), [](input::TextInput& f, auto& fcx) { f.set_masked(true, fcx); });
    ws.composer_dictation().sync(ws, cx);
  });
  EXPECT_TRUE(pump_until([&] { return !active(); }));
  // Words still on their way are not placed into the hidden input, nor into the pane's draft.
  {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = "words heard before";
    recording->status.speech_revision = 1;
  }
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.composer_draft(WorkspaceMode::terminal)->text; }), "");
}

// Each terminal pane keeps its own composer draft: the composer shows the draft of the pane
// focused, another pane's text waits in that pane's draft, and a session's pane draft is the
// one in that session's pane map. Both drafts come back after a restart.
TEST_F(WorkspaceComposer, EachTerminalPaneKeepsItsComposerDraftAcrossASwitchAndARestart) {
  const auto on_terminal = [&](auto&& f) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<TerminalJoin>().workspace()->update(cx.app(), [&](terminal::workspace::TerminalWorkspace& t, auto& tcx) {
        return f(t, tcx);
      });
    });
  };
  const auto focused = [&] { return on_terminal([](auto& t, auto&) { return t.focused_pane_id(); }); };
  const auto tab = [&] { return on_terminal([](auto& t, auto&) { return t.selected_tab().id; }); };
  const auto destination_text = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      auto destination = ws.composer_destination(WorkspaceMode::terminal, cx.app());
      return destination && destination->draft ? destination->draft->text : std::string("no draft");
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  frame();
  const std::string first_tab = tab();
  const std::string first = focused();
  type("echo first");
  EXPECT_EQ(destination_text(), "echo first");

  ASSERT_TRUE(on_terminal([](auto& t, auto& tcx) { return t.new_tab(std::nullopt, nullptr, tcx); }).has_value());
  frame();
  const std::string second_tab = tab();
  const std::string second = focused();
  ASSERT_NE(second, first);
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "");
  type("echo second");
  EXPECT_EQ(destination_text(), "echo second");

  ASSERT_TRUE(on_terminal([&](auto& t, auto& tcx) { return t.select_tab(first_tab, nullptr, tcx); }));
  frame();
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "echo first");
  EXPECT_EQ(destination_text(), "echo first");

  // The pane's shell came: its draft is now its entry in that session's pane map.
  on_workspace([&](Workspace& ws, auto& cx) {
    auto panel = ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal_panel();
    panel.update(cx.app(), [](terminal::TerminalPanel& p, auto&) { p.set_live_snapshot_for_test(nullptr, "s1"); });
    ws.join<TerminalJoin>().refresh_composer(ws, cx);
  });
  EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) {
              auto destination = ws.composer_destination(WorkspaceMode::terminal, cx.app());
              const auto& sessions = ws.retained_state().terminal.sessions;
              return destination && sessions.contains("s1") && sessions.at("s1").panes.contains(first) &&
                     destination->destination == DraftDestination::terminal_pane("s1", first) &&
                     destination->draft == &sessions.at("s1").panes.at(first).draft;
            }),
            true);
  EXPECT_EQ(destination_text(), "echo first");
  type(" more");
  EXPECT_EQ(destination_text(), "echo first more");

  // Saved, then a new start from what was saved.
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.save_drafts_now(cx); }), std::nullopt);
  TearDown();
  workspace.reset();
  native = nullptr;
  cell.reset();
  platform.reset();
  // The catalogue database already holds its saved root.
  catalogue_saved_root = false;
  SetUp();
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  frame();
  EXPECT_EQ(tab(), first_tab);
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "echo first more");
  ASSERT_TRUE(on_terminal([&](auto& t, auto& tcx) { return t.select_tab(second_tab, nullptr, tcx); }));
  frame();
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "echo second");
  EXPECT_EQ(destination_text(), "echo second");
}

// Each terminal pane has a composer field of its own: focusing another pane swaps the field
// shown (the same field object comes back, never a new one), each keeps its text, caret and
// selection, and the pane's own line goes on holding the same text as its field.
TEST_F(WorkspaceComposer, EachTerminalPaneKeepsItsOwnComposerField) {
  const auto on_terminal = [&](auto&& f) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<TerminalJoin>().workspace()->update(cx.app(), [&](terminal::workspace::TerminalWorkspace& t, auto& tcx) {
        return f(t, tcx);
      });
    });
  };
  const auto shown_field = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.composer(WorkspaceMode::terminal); });
  };
  const auto held = [&](const glaze::Entity<input::TextInput>& field) { return held_field(field); };
  const auto select_text = [&](const std::string& text, std::size_t anchor, std::size_t head) {
    set_composer_text(WorkspaceMode::terminal, text, anchor, head);
    frame();
  };
  const auto pane_line = [&](const std::string& pane) {
    return on_terminal([&](auto& t, auto& tcx) { return std::string(t.pane(pane)->command_input.read(tcx.app()).text()); });
  };
  using Held = std::pair<std::string, std::pair<std::size_t, std::size_t>>;
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  frame();
  const std::string first_tab = on_terminal([](auto& t, auto&) { return t.selected_tab().id; });
  const std::string first = on_terminal([](auto& t, auto&) { return t.focused_pane_id(); });
  const auto first_field = shown_field();
  select_text("echo first", 5, 2);

  ASSERT_TRUE(on_terminal([](auto& t, auto& tcx) { return t.new_tab(std::nullopt, nullptr, tcx); }).has_value());
  frame();
  const std::string second_tab = on_terminal([](auto& t, auto&) { return t.selected_tab().id; });
  const std::string second = on_terminal([](auto& t, auto&) { return t.focused_pane_id(); });
  const auto second_field = shown_field();
  EXPECT_FALSE(second_field == first_field);
  EXPECT_EQ(held(second_field).first, "");
  select_text("ls -l", 0, 5);
  EXPECT_EQ(pane_line(second), "ls -l");
  EXPECT_EQ(pane_line(first), "echo first");

  ASSERT_TRUE(on_terminal([&](auto& t, auto& tcx) { return t.select_tab(first_tab, nullptr, tcx); }));
  frame();
  EXPECT_TRUE(shown_field() == first_field);
  EXPECT_EQ(held(first_field), (Held{"echo first", {5, 2}}));
  EXPECT_EQ(held(second_field), (Held{"ls -l", {0, 5}}));
  ASSERT_TRUE(on_terminal([&](auto& t, auto& tcx) { return t.select_tab(second_tab, nullptr, tcx); }));
  frame();
  EXPECT_TRUE(shown_field() == second_field);
  EXPECT_EQ(held(second_field), (Held{"ls -l", {0, 5}}));

  // A field swapped out speaks for no pane: a change there reaches neither line.
  with([&](glaze::App& app) { first_field.update(app, [](input::TextInput& f, auto& fcx) { f.set_text("unseen", fcx); }); });
  frame();
  EXPECT_EQ(pane_line(first), "echo first");
  EXPECT_EQ(pane_line(second), "ls -l");
}

// A closed pane's field is the last copy of the line typed there and never sent: closing the
// focused pane or a whole tab keeps that line in private recovery for the pane it was typed for,
// and the notice says so.
TEST_F(WorkspaceComposer, AnUnsentLineOfAClosedPaneOrTabIsKeptInPrivateRecovery) {
  namespace tw = terminal::workspace;
  const auto on_terminal = [&](auto&& f) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<TerminalJoin>().workspace()->update(cx.app(), [&](tw::TerminalWorkspace& t, auto& tcx) {
        return f(t, tcx);
      });
    });
  };
  // Shown in full, the focused pane's own line is where the user types.
  const auto type_line = [&](const std::string& text) {
    on_terminal([&](tw::TerminalWorkspace& t, auto& tcx) {
      t.focused_terminal().update(tcx.app(), [&](input::TextInput& field, auto& fcx) { field.set_text(text, fcx); });
    });
    frame();
  };
  // The identity the focused pane's text is kept under.
  const auto focused_key = [&] {
    return on_terminal([](tw::TerminalWorkspace& t, auto& tcx) {
      const std::string pane = t.focused_pane_id();
      const auto session = t.focused_terminal_panel().read(tcx.app()).selected_session();
      return (session ? DraftDestination::terminal_pane(*session, pane) : DraftDestination::terminal_pending_pane(pane))
          .to_json()
          .value_or("");
    });
  };
  const auto press = [&](const std::string& control) {
    return on_terminal([&](tw::TerminalWorkspace& t, auto& tcx) {
      return t.handle_action(t.owner_for(control, tcx.app()), nullptr, tcx).has_value();
    });
  };
  const auto recovered = [&](const std::string& key) {
    return on_workspace([&](Workspace& ws, auto&) {
      const auto& kept = ws.retained_state().captured_draft_recovery;
      const auto found = kept.find(key);
      return found == kept.end() ? std::string("nothing kept") : found->second.text;
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
  frame();
  const std::string first_tab = on_terminal([](auto& t, auto&) { return t.selected_tab().id; });
  type_line("echo kept with the tab");
  const std::string first_key = focused_key();

  // A second pane beside the first holds a line of its own; closing it keeps that line.
  ASSERT_TRUE(press("terminal.split.columns"));
  frame();
  type_line("ls -l closed pane");
  const std::string split_key = focused_key();
  ASSERT_NE(split_key, first_key);
  ASSERT_TRUE(press("terminal.close-pane"));
  frame();
  EXPECT_EQ(recovered(split_key), "ls -l closed pane");
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "echo kept with the tab");

  // A tab closed from another one takes its pane's line into recovery too.
  on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
  ASSERT_TRUE(on_terminal([](auto& t, auto& tcx) { return t.new_tab(std::nullopt, nullptr, tcx); }).has_value());
  frame();
  type_line("make other tab");
  ASSERT_TRUE(press(std::string(tw::kClosePrefix) + first_tab));
  frame();
  EXPECT_EQ(recovered(first_key), "echo kept with the tab");
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  // The tab still open keeps its line where it was.
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "make other tab");
}

// Words an input method commits into the terminal composer after the focus moved to another
// pane were typed for the pane the composition started in: they are that pane's draft once the
// composer serves the pane focused now, and it shows them again on the way back.
TEST_F(WorkspaceComposer, AWordCommittedAfterTheFocusMovedIsThePaneDraftItWasTypedFor) {
  const auto on_terminal = [&](auto&& f) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<TerminalJoin>().workspace()->update(cx.app(), [&](terminal::workspace::TerminalWorkspace& t, auto& tcx) {
        return f(t, tcx);
      });
    });
  };
  const auto first_line = [&](const std::string& pane) {
    return on_terminal([&](auto& t, auto& tcx) { return std::string(t.pane(pane)->command_input.read(tcx.app()).text()); });
  };
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx);
    ws.focus_composer(cx);
  });
  frame();
  const std::string first_tab = on_terminal([](auto& t, auto&) { return t.selected_tab().id; });
  const std::string first = on_terminal([](auto& t, auto&) { return t.focused_pane_id(); });
  type("echo ");
  native->input_handler()->replace_and_mark_range(std::nullopt, "ka", std::nullopt);
  native->simulate_frame_request();

  // Another pane takes the focus while the composition runs; the composer waits for its commit.
  ASSERT_TRUE(on_terminal([](auto& t, auto& tcx) { return t.new_tab(std::nullopt, nullptr, tcx); }).has_value());
  frame();
  ASSERT_NE(on_terminal([](auto& t, auto&) { return t.focused_pane_id(); }), first);
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "echo ka");
  native->input_handler()->replace_range(std::nullopt, "\xe3\x81\x8b");
  native->simulate_frame_request();
  frame();
  ASSERT_EQ(composer_text(WorkspaceMode::terminal), "echo \xe3\x81\x8b");

  // The next change of the terminal (output in a pane, say) binds the composer to the new pane.
  on_terminal([](auto&, auto& tcx) { tcx.notify(); });
  frame();
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "");
  EXPECT_EQ(first_line(first), "echo \xe3\x81\x8b");
  EXPECT_EQ(on_workspace([&](Workspace& ws, auto&) {
              const auto& panes = ws.retained_state().terminal.workspace->panes;
              const auto kept = std::ranges::find(panes, first, &retained::RetainedPane::id);
              return kept == panes.end() ? std::string("no pane") : kept->draft.text;
            }),
            "echo \xe3\x81\x8b");

  ASSERT_TRUE(on_terminal([&](auto& t, auto& tcx) { return t.select_tab(first_tab, nullptr, tcx); }));
  frame();
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "echo \xe3\x81\x8b");
}

// With a browser tab selected, dictation into Web writes into the composer showing that tab's
// draft, after what was typed there, and into the tab's address draft; the words stay with that
// tab when another is selected, and are what the save writes.
TEST_F(WorkspaceComposer, DictationIntoWebWithATabSelectedLandsInThatTabsDraft) {
  namespace br = ui::browser;
  auto browser = *on_workspace([](Workspace& ws, auto&) { return ws.join<BrowserJoin>().browser(); });
  const auto new_tab = [&] {
    return with([&](glaze::App& app) {
      return browser.update(app, [](br::BrowserPanel& p, auto& bcx) { return p.open_in_new_tab("", bcx).value(); });
    });
  };
  const auto select_tab = [&](const std::string& id) {
    ASSERT_TRUE(with([&](glaze::App& app) {
      return browser.update(app, [&](br::BrowserPanel& p, auto& bcx) { return p.select_tab(id, bcx).has_value(); });
    }));
    frame();
  };
  const std::string first = new_tab();
  const std::string second = new_tab();
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::web, kCommandBarPresentation, cx);
    ws.focus_composer(cx);
  });
  frame();
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ComposerDictation::target(ws, WorkspaceMode::web, cx.app()); })
                .destination,
            DraftDestination::browser_tab(second));
  type("herons");
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.composer_dictation().start_composer_dictation(ws, WorkspaceMode::web, cx);
            }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts == 1;
  }));
  {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = "at dusk";
    recording->status.speech_revision = 1;
  }
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::web) == "herons at dusk"; })) << composer_text(WorkspaceMode::web);
  const auto kept = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().browser; }); };
  EXPECT_EQ(kept().tabs.at(second).address.text, "herons at dusk");
  EXPECT_EQ(kept().entry_draft.text, "");
  EXPECT_EQ(with([&](glaze::App& app) { return browser.read(app).state().tabs.at(second).address.text; }), "herons at dusk");
  EXPECT_EQ(notice(), std::nullopt);

  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.composer_dictation().start_composer_dictation(ws, WorkspaceMode::web, cx);
            }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->cleanups == 1;
  }));
  auto saved = retained::restore_retained_state(dir.path());
  ASSERT_TRUE(saved.state.has_value());
  EXPECT_EQ(saved.state->browser.tabs.at(second).address.text, "herons at dusk");

  select_tab(first);
  EXPECT_EQ(composer_text(WorkspaceMode::web), "");
  select_tab(second);
  EXPECT_EQ(composer_text(WorkspaceMode::web), "herons at dusk");
}

// Dictated words for a Terminal pane whose input an input method composes in are that pane's
// draft; the composition is not written over, and a copy waits in private recovery.
TEST_F(WorkspaceComposer, DictationIntoAComposingTerminalInputWritesOnlyItsDraft) {
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx);
    auto panel = ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal_panel();
    panel.update(cx.app(), [](terminal::TerminalPanel& p, auto&) { p.set_live_snapshot_for_test(nullptr, "s1"); });
    ws.join<TerminalJoin>().refresh_composer(ws, cx);
    ws.focus_composer(cx);
  });
  frame();
  const auto binding = on_workspace([](Workspace& ws, auto& cx) { return ComposerDictation::target(ws, WorkspaceMode::terminal, cx.app()); });
  ASSERT_TRUE(binding.destination);
  ASSERT_EQ(binding.destination->kind, DraftDestination::Kind::terminal_pane);
  native->input_handler()->replace_and_mark_range(std::nullopt, "ka", std::nullopt);
  native->simulate_frame_request();
  EXPECT_FALSE(on_workspace([&](Workspace& ws, auto& cx) { return ComposerDictation::route(ws, binding, "spoken words", 12, 12, cx); }));
  EXPECT_EQ(notice(), std::string(kTerminalKeptOwnership));
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "ka");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.composer_draft(WorkspaceMode::terminal)->text; }), "spoken words");
  const auto identity = binding.destination->to_json();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(on_workspace([&](Workspace& ws, auto&) { return ws.retained_state().captured_draft_recovery.at(*identity).text; }),
            "spoken words");
}

// Dictation has nowhere to go in a read-only snapshot over Files, and waits while a voice memo
// holds the microphone.
TEST_F(WorkspaceComposer, DictationIsRefusedOverAReadOnlySnapshotAndWhileAMemoRecords) {
  const auto dictate = [&](WorkspaceMode mode) {
    return on_workspace([mode](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.composer_dictation().start_composer_dictation(ws, mode, cx); });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<CaptureJoin>().command(ws, "capture-start", cx);
            }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<CaptureJoin>().recording(cx.app()); });
  })) << notice().value_or("no notice");
  EXPECT_EQ(dictate(WorkspaceMode::chat), std::string(kStopRecordingBeforeDictating));
  // The dictation pane does not open over the memo either.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<DictationPaneJoin>().toggle_dictation_pane(ws, false, cx);
  });
  EXPECT_EQ(notice(), std::optional<std::string>("Stop the current recording before opening dictation."));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::notes);
  pump_until([] { return false; }, 50ms);
  {
    // The memo records through the capture's own microphone; dictation's never started.
    std::lock_guard lock(recording->mutex);
    EXPECT_EQ(recording->starts, 0);
  }
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<CaptureJoin>().command(ws, "capture-finish", cx);
            }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return !ws.join<CaptureJoin>().recording(cx.app()); });
  }));

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<DocumentJoin>().open_read_only(ws, "Project conversation", "# T", cx);
            }),
            std::nullopt);
  EXPECT_EQ(dictate(WorkspaceMode::files), std::string(kReadOnlyPreviewNoDictation));
}

// A saved memo pair's cleanup retry writes its acknowledgement once: a second retry while that
// write is on its way starts no second one, and what was asked for is remembered until the next
// retry starts over.
TEST_F(WorkspaceComposer, ACleanupRetryWritesOneAcknowledgementAtATime) {
  using capture::CaptureController;
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  const auto controller = [&](auto f) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<CaptureJoin>().controller()->update(cx.app(), [&](CaptureController& c, auto& ccx) { return f(ws, c, ccx); });
    });
  };
  // The start-up recoveries have run: the pair found next is the only one the controller holds.
  ASSERT_TRUE(pump_until([&] {
    return controller([](Workspace&, CaptureController& c, auto&) {
      const auto shown = c.snapshot();
      return !shown.recovering && shown.memo_recovery_finished;
    });
  }));
  const auto owner = on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.recording_owner; });
  ASSERT_TRUE(owner);
  voice::SavedVoiceMemo pair;
  pair.id = *Uuid::random_v4();
  pair.owner = *Uuid::parse(*owner);
  pair.note_path = dir.path() + "/notes/heron.md";
  pair.audio_path = dir.path() + "/Memos/heron.m4a";
  controller([&](Workspace&, CaptureController& c, auto& ccx) {
    capture::MemoRecoveryOutcomes found;
    found.pairs.push_back(capture::RecoveredMemoPair{pair, std::nullopt});
    c.finish_memo_pair_recovery(c.memo_recovery_identity(), std::move(found), ccx);
    return 0;
  });
  pump_until([] { return false; }, 20ms);
  const auto writes = [](Workspace& ws) { return ws.draft_worker()->status().last_assigned; };
  const auto [first, second, asked] = on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    const auto before = writes(ws);
    (void)ws.route_shell_action("capture-cleanup", cx);
    const auto once = writes(ws) - before;
    (void)ws.route_shell_action("capture-cleanup", cx);
    return std::tuple(once, writes(ws) - before, ws.join<CaptureJoin>().acknowledgement_asked(pair.id));
  });
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 1u) << "a retry while the first acknowledgement is written writes none";
  EXPECT_TRUE(asked);
  // Once the write is durable the cleanup runs (and fails: the pair's files are not there), and
  // the pair stays asked for until a retry empties the record again.
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return !ws.join<CaptureJoin>().capture_work_pending(); }) &&
           controller([](Workspace&, CaptureController& c, auto&) {
             const auto shown = c.snapshot();
             return !shown.cleanup_in_flight && shown.message.has_value();
           });
  }));
  EXPECT_TRUE(on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().acknowledgement_asked(pair.id); }));
}

// The memo button's toggle looks at the recording when it is clicked: the first click starts a
// memo, the second stops and saves it.
TEST_F(WorkspaceComposer, TheMemoToggleStartsAMemoAndTheNextOneStopsIt) {
  const auto toggle = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("capture-toggle", cx); });
  };
  const auto recording_is = [&](bool wanted) {
    return pump_until([&] {
      return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
        return ws.join<CaptureJoin>().recording(cx.app()) == wanted;
      });
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  EXPECT_EQ(toggle(), std::nullopt);
  ASSERT_TRUE(recording_is(true)) << notice().value_or("no notice");
  EXPECT_EQ(toggle(), std::nullopt);
  EXPECT_TRUE(recording_is(false)) << notice().value_or("no notice");
}

// A memo started in one capture draft while the other draft's recording is held goes to that
// draft: the view switches to it, its recording is saved, and the memo starts there.
TEST_F(WorkspaceComposer, AMemoStartedWhileTheOtherDraftHoldsARecordingStartsInThatDraft) {
  const auto recording_in = [&](capture::DraftKind kind) {
    return pump_until([&] {
      return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
        const auto shown = ws.join<CaptureJoin>().controller()->read(cx.app()).snapshot();
        const auto owner = capture_drafts::recovery_owner(ws.capture_draft(kind));
        const auto* id = std::get_if<Uuid>(&owner);
        return shown.active() && id && shown.owner == *id;
      });
    });
  };
  const auto start = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("capture-start", cx); });
  };
  const auto mode = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.mode(); }); };
  // The microphone: ALSA's default device is the paced test device reading a tone.
  const std::string home = dir / "memo-home";
  std::filesystem::create_directories(home);
  std::vector<std::int16_t> tone(48'000 * 30);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
  const std::string raw = home + "/tone.raw";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * 2));
  std::ofstream(home + "/.asoundrc") << fmt::format(
      "pcm_type.halvotest {{ lib \"{}\" }}\n"
      "pcm.!default {{ type halvotest file \"{}\" format \"S16_LE\" rate 48000 channels 1 speed 1.00 eio_after 0 "
      "eacces 0 }}\n",
      halvo::testing::test_artifact("libasound_module_pcm_halvotest.so"), raw);
  const char* previous = std::getenv("HOME");
  const std::string kept_home = previous ? previous : "";
  ::setenv("HOME", home.c_str(), 1);
  snd_config_update_free_global();
  // In the bar no view is left by a mode switch, so the Voice recording is still held in Notes.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::voice, kCommandBarPresentation, cx); });
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(start(), std::nullopt);
  ASSERT_TRUE(recording_in(capture::DraftKind::voice)) << notice().value_or("no notice");
  // Some audio is recorded, so that its Save has something to keep.
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<CaptureJoin>().controller()->read(cx.app()).snapshot().status.elapsed.count() > 0;
    });
  }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kCommandBarPresentation, cx); });
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(mode(), WorkspaceMode::voice);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().voice_capture.saved_path.has_value(); });
  })) << notice().value_or("no notice");
  EXPECT_TRUE(recording_in(capture::DraftKind::voice)) << notice().value_or("no notice");
  EXPECT_EQ(mode(), WorkspaceMode::voice);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.saved_path.has_value(); }));
  ::setenv("HOME", kept_home.c_str(), 1);
}

// Each mode whose composer keeps a draft has it from one panel's join, for the destination the
// domain's mode table names, and no other mode has one: a panel joined without its
// destination, or two answering for one, fails here.
TEST_F(WorkspaceComposer, EachComposerDestinationIsAnsweredByOneJoin) {
  const std::set<std::uint8_t> keeping = {WorkspaceMode(WorkspaceMode::files).id(), WorkspaceMode(WorkspaceMode::terminal).id(),
                                          WorkspaceMode(WorkspaceMode::web).id(),   WorkspaceMode(WorkspaceMode::chat).id(),
                                          WorkspaceMode(WorkspaceMode::notes).id(), WorkspaceMode(WorkspaceMode::voice).id(),
                                          WorkspaceMode(WorkspaceMode::music).id(), WorkspaceMode(WorkspaceMode::paper).id(),
                                          WorkspaceMode(WorkspaceMode::system).id(), WorkspaceMode(WorkspaceMode::symbols).id(),
                                          WorkspaceMode(WorkspaceMode::sources).id(), WorkspaceMode(WorkspaceMode::projects).id()};
  for (const WorkspaceMode mode : WorkspaceMode::all()) {
    std::vector<std::string> answering;
    bool drafted = true;
    on_workspace([&](Workspace& ws, auto& cx) {
      auto wanted = state::destination_for_mode(ws.destination_view(cx.app()), mode);
      if (!wanted) return;
      // Chat's entry draft is the current namespace's own.
      if (wanted->kind == DraftDestination::Kind::conversation_entry)
        wanted = DraftDestination::conversation_entry_namespace(ws.join<ChatJoin>().connection_namespace(cx.app()));
      for (const auto& join : ws.panel_joins())
        if (auto destination = join->composer_destination(ws, *wanted, cx.app())) {
          answering.emplace_back(join->panel());
          drafted = drafted && destination->draft != nullptr;
        }
    });
    SCOPED_TRACE(std::string(mode_title(mode)));
    std::string panels;
    for (const auto& panel : answering) panels += panel + " ";
    EXPECT_EQ(answering.size(), keeping.contains(mode.id()) ? 1u : 0u) << panels;
    EXPECT_TRUE(drafted);
  }
}

// The Chat composer serves the selected conversation, or with none selected the entry draft
// of the current account namespace (each namespace keeps its own); Web with no tab open serves
// the entry field's draft.
TEST_F(WorkspaceComposer, ChatBindsTheSelectedConversationOrItsNamespacesEntryDraft) {
  const auto target = [&](WorkspaceMode mode) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ComposerDictation::target(ws, mode, cx.app()); });
  };
  const std::string space =
      on_workspace([](Workspace& ws, auto& cx) { return ws.join<ChatJoin>().connection_namespace(cx.app()); });
  const auto entry = target(WorkspaceMode::chat);
  EXPECT_EQ(entry.connection_namespace, space);
  EXPECT_EQ(entry.destination, DraftDestination::conversation_entry_namespace(space));
  select("loop:a");
  const auto selected = target(WorkspaceMode::chat);
  EXPECT_EQ(selected.destination, DraftDestination::conversation("loop:a"));
  EXPECT_NE(ui::chat_dictation::composer_owner_text(selected), ui::chat_dictation::composer_owner_text(entry));
  EXPECT_EQ(target(WorkspaceMode::web).destination, DraftDestination::browser_entry());
  EXPECT_EQ(target(WorkspaceMode::music).connection_namespace, "");
  // Plugins and Settings have no composer destination.
  EXPECT_EQ(target(WorkspaceMode::plugins).destination, std::nullopt);
  EXPECT_EQ(target(WorkspaceMode::settings).destination, std::nullopt);
}

// A new conversation starts with an empty composer: what was typed into the namespace's entry
// field is discarded, and it does not come back once no conversation is selected again.
TEST_F(WorkspaceComposer, ANewConversationDiscardsTheEntryDraft) {
  const auto entry_draft = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.entry_draft.text; });
  };
  type("typed before the conversation");
  ASSERT_TRUE(pump_until([&] { return entry_draft() == "typed before the conversation"; })) << entry_draft();
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  std::optional<std::string> started;
  with([&](glaze::App& app) {
    panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      chat::new_conversation(p, cx);
      started = p.store.selected;
    });
  });
  ASSERT_TRUE(started);
  ASSERT_TRUE(pump_until([&] { return entry_draft().empty(); })) << entry_draft();
  frame();
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  with([&](glaze::App& app) {
    panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      p.store.selected.reset();
      cx.notify();
    });
  });
  pump_until([] { return false; }, 20ms);
  frame();
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  EXPECT_EQ(entry_draft(), "");
}

// Dictation binds to the destination each mode's composer edits, places its words in that
// destination's draft and panel, and finds nothing once the composer serves another one.
TEST_F(WorkspaceComposer, DictationBindsEveryDestinationThatKeepsADraft) {
  for (WorkspaceMode mode : {WorkspaceMode::files, WorkspaceMode::terminal, WorkspaceMode::notes, WorkspaceMode::voice,
                             WorkspaceMode::music, WorkspaceMode::paper, WorkspaceMode::system, WorkspaceMode::symbols,
                             WorkspaceMode::sources, WorkspaceMode::projects}) {
    SCOPED_TRACE(std::string(mode_title(mode)));
    const auto binding = on_workspace([&](Workspace& ws, auto& cx) { return ComposerDictation::target(ws, mode, cx.app()); });
    ASSERT_TRUE(binding.destination);
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(mode, kWorkspacePresentation, cx);
      ComposerDictation::route(ws, binding, "spoken words", 12, 12, cx);
    });
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto&) { return ws.composer_draft(mode)->text; }), "spoken words");
    EXPECT_NE(notice(), std::optional<std::string>(state::kDestinationGoneMessage));
  }
  // Expanded Search over the whole catalogue shows its results, not the folders: the words are
  // the catalogue's query, and no folder is filtered by them.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<FilesJoin>().files()->read(cx.app()).panel().filter_text(); }),
            "");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.catalogue_panel()->read(cx.app()).query(); }), "spoken words");
  // While folders are browsed the words are the folder view's filter, which refilters it.
  browse_folders();
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
    ComposerDictation::route(ws, ComposerDictation::target(ws, WorkspaceMode::files, cx.app()), "heron calls", 11, 11, cx);
  });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<FilesJoin>().files()->read(cx.app()).panel().filter_text(); }),
            "heron calls");
  // The Symbols panel searches what was placed in its query field.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<SymbolsJoin>().symbols()->read(cx.app()).query(); }),
            "spoken words");
  // The modes' own drafts are saved for the next start.
  ASSERT_TRUE(pump_until([&] {
    auto saved = retained::restore_retained_state(dir.path());
    if (!saved.state) return false;
    for (WorkspaceMode mode : {WorkspaceMode::system, WorkspaceMode::symbols, WorkspaceMode::sources, WorkspaceMode::projects}) {
      auto kept = saved.state->auxiliary_drafts.find(mode.id());
      if (kept == saved.state->auxiliary_drafts.end() || kept->second.text != "spoken words") return false;
    }
    return true;
  }));
  // A terminal binding of a pane that is no longer the focused one finds no draft: its words go
  // to private recovery instead of the line now typed for another pane.
  ui::chat_dictation::ComposerBinding moved{"", DraftDestination::terminal_pending_pane("pane-that-left"),
                                            WorkspaceMode::terminal};
  on_workspace([&](Workspace& ws, auto& cx) { ComposerDictation::route(ws, moved, "late words", 10, 10, cx); });
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.composer_draft(WorkspaceMode::terminal)->text; }),
            "spoken words");
}

// The panels' text fields carry their placeholder, and the identity and name assistive
// technology finds them by, from the workspace's start, before any panel is first shown.
TEST_F(WorkspaceComposer, EachPanelFieldHasItsPlaceholderIdentityAndName) {
  struct Case {
    const char* identity;
    const char* placeholder;
    std::optional<std::string> label;  // none: the placeholder is the name
  };
  const Case cases[] = {
      {"file.finder.filter", "Filter files", std::nullopt},
      {"native-commands.volume", "Volume percent, 0 to 100", "Volume percent, 0 to 100"},
      {"native-commands.filter", "Find a command", "Find a command"},
      {"calculator.search", "Calculator", "Calculator expression"},
      {"colors.search", "Find a color", "Find a color. Name, HEX or RGB. Add on #FFFFFF to check text contrast."},
      {"system.filter", "Filter process, PID, owner or project", "Filter process, PID, owner or project"},
      {"system.owner", "Owner", "Owner"},
      {"system.project", "Project / purpose", "Project / purpose"},
      {"system.question", "Question about this process", "Question about this process"},
      {"music.query", "Search songs, artists, albums", "Search songs, artists, albums"},
      {"halvo.settings.field.base-url", "Provider base URL", "Provider base URL"},
      {"halvo.settings.field.model", "Advertised model (blank uses the catalog default)",
       "Advertised model (blank uses the catalog default)"},
      {"halvo.settings.field.provider-key", "Provider API key (stored in the private credential store)",
       "Provider API key (stored in the private credential store)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity);
    on_workspace([&](Workspace& ws, auto& cx) {
      auto field = input::FieldDirectory::of(ws.semantic_scene().get()).find(c.identity);
      ASSERT_TRUE(field);
      const auto& f = field->read(cx.app());
      EXPECT_EQ(f.placeholder(), c.placeholder);
      ASSERT_TRUE(f.semantic_identity());
      EXPECT_EQ(f.semantic_identity()->id, c.identity);
      EXPECT_EQ(f.semantic_identity()->label, c.label);
    });
  }
}

// A file opened for editing from its preview: when the file no longer reads as the preview
// showed it (a truncated preview shows only its beginning), the user is told the editor shows
// the file as it is now; a file that still reads so opens without a word.
TEST_F(WorkspaceComposer, AFileOpenedFromAPreviewSaysWhenItChangedSince) {
  constexpr std::string_view kChanged = "The file changed since its preview; the editor shows its current contents.";
  struct Case {
    const char* name;
    const char* previewed;
    bool truncated;
    const char* on_disk;
    bool told;
  };
  const Case cases[] = {
      {"unchanged", "tide table\n", false, "tide table\n", false},
      {"changed", "tide table\n", false, "tide table, revised\n", true},
      {"the beginning of a longer file", "tide", true, "tide table\n", false},
      {"a beginning that changed", "tidy", true, "tide table\n", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / fmt::format("previewed-{}.txt", n++);
    std::ofstream(path) << c.on_disk;
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.replace_notice(std::nullopt);
      ws.join<DocumentJoin>().open(ws, path, nullptr, std::nullopt, cx, DocumentJoin::PreviewedText{c.previewed, c.truncated});
    });
    std::optional<std::string> shown;
    ASSERT_TRUE(pump_until([&] {
      return on_workspace([&](Workspace& ws, auto&) {
        const auto& record = ws.join<DocumentJoin>().record();
        shown = ws.notice();
        return record && record->path == path;
      });
    })) << notice().value_or("no notice");
    EXPECT_EQ(shown == std::optional<std::string>(std::string(kChanged)), c.told) << shown.value_or("no notice");
  }
}

// Saved Notes and Voice drafts whose recovery the workspace cannot take as saved: each finding
// is one of the notices it starts with, and the saved owners stay as they were written.
struct SavedRecoveryCase {
  const char* name;
  std::optional<std::string> notes_owner, voice_owner;
  std::optional<std::string> notes_date;
  bool voice_dictation = false;  // a retained dictation under the Voice owner's text
  std::vector<std::string> notices;
  friend void PrintTo(const SavedRecoveryCase& c, std::ostream* os) { *os << c.name; }
};

constexpr const char* kOwnerA = "5f0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
constexpr const char* kOwnerB = "6a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";

class WorkspaceWithSavedRecovery : public WorkspaceComposer, public ::testing::WithParamInterface<SavedRecoveryCase> {
 protected:
  void SetUp() override {
    const auto& c = GetParam();
    retained::RetainedState saved;
    saved.capture.recording_owner = c.notes_owner;
    saved.capture.captured_at = c.notes_date;
    saved.voice_capture.recording_owner = c.voice_owner;
    if (c.voice_dictation)
      saved.voice_capture.dictation_recovery =
          DictationRecoveryDraft{c.voice_owner.value_or(""), kOwnerB, 1, 1, 0, "spoken"};
    auto bytes = retained::encode_retained_state(saved);
    ASSERT_TRUE(bytes.has_value());
    ::mkdir((dir / "Recovery").c_str(), 0700);
    dir.write("Recovery/retained-state.json", *bytes, 0600);
    WorkspaceComposer::SetUp();
  }
};

TEST_P(WorkspaceWithSavedRecovery, SaysWhatItCannotRecoverAndKeepsTheSavedOwners) {
  const auto& c = GetParam();
  const auto notices = on_workspace([](Workspace& ws, auto&) { return ws.service_notices(); });
  std::vector<std::string> about_drafts;
  for (const auto& n : notices)
    if (n.starts_with("Notes ") || n.starts_with("Voice ")) about_drafts.push_back(n);
  EXPECT_EQ(about_drafts, c.notices);
  const auto kept = on_workspace([](Workspace& ws, auto&) {
    return std::pair{ws.retained_state().capture.recording_owner, ws.retained_state().voice_capture.recording_owner};
  });
  // A draft saved without an owner is given one; any other owner stays as it was saved.
  if (c.notes_owner) { EXPECT_EQ(kept.first, c.notes_owner); }
  if (c.voice_owner) { EXPECT_EQ(kept.second, c.voice_owner); }
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, WorkspaceWithSavedRecovery,
    ::testing::Values(
        SavedRecoveryCase{"SoundDrafts", kOwnerA, kOwnerB, "2026-12-30T10:00:00Z", false, {}},
        SavedRecoveryCase{"NoOwnersYet", std::nullopt, std::nullopt, std::nullopt, false, {}},
        SavedRecoveryCase{
            "EmptyNotesOwnerAndUnreadableDate",
            "",
            kOwnerB,
            "last tuesday",
            false,
            {fmt::format("Notes recovery date is unreadable; its saved bytes are unchanged: {}",
                         capture::parse_capture_date("last tuesday").error().message),
             "Notes has an empty capture recovery owner. Private saved bytes are unchanged."}},
        SavedRecoveryCase{"NilNotesOwner",
                          "00000000-0000-0000-0000-000000000000",
                          kOwnerB,
                          std::nullopt,
                          false,
                          {"Notes has an empty capture recovery owner. Private saved bytes are unchanged."}},
        SavedRecoveryCase{
            "InvalidVoiceOwnerWithADictation",
            kOwnerA,
            "not-an-owner",
            std::nullopt,
            true,
            {fmt::format("Voice capture recovery owner is invalid: {}. Private saved bytes are unchanged.",
                         Uuid::parse("not-an-owner").error().message),
             "Voice dictation recovery is invalid: The retained dictation owner or recording token is invalid or "
             "mismatched. Private saved bytes are unchanged."}},
        SavedRecoveryCase{
            "OneOwnerForBoth",
            kOwnerA,
            kOwnerA,
            std::nullopt,
            false,
            {"Notes and Voice have the same recovery owner. Both saved drafts are retained. Private saved bytes are "
             "unchanged."}}));

// The state receipt of the workspace's window as an observer reads it after Ctrl+Shift+E.
json::Value exported_receipt(const std::string& path, glaze::App& app, const glaze::Entity<Workspace>& workspace,
                             const glaze::AnyWindowHandle& window) {
  ::setenv("HALVO_GLAZE_STATE_RECEIPT", path.c_str(), 1);
  (void)app.update_window(window.window_id, [&](glaze::Window& shown, glaze::App& wa) {
    workspace.update(wa, [&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.export_state(shown, cx, true); });
  });
  ::unsetenv("HALVO_GLAZE_STATE_RECEIPT");
  std::ifstream in(path);
  auto parsed = json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  return parsed ? std::move(*parsed) : json::Value();
}

// The members of a compact JSON object in the order they are written.
std::vector<std::string> member_order(const std::string& text, std::string_view object) {
  std::vector<std::string> keys;
  const std::string quoted = "\"" + std::string(object) + "\":";
  auto at = text.find(quoted);
  if (at == std::string::npos) return keys;
  at = text.find('{', at);
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      auto end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (depth == 1 && text.compare(end + 1, 1, ":") == 0) keys.push_back(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) break;
    }
  }
  return keys;
}

// In music mode the compact window is as tall as what the panel's launcher shows beside the bar:
// its tray, its quick pick, or its search with the results found; with none of them, the bar
// alone.
TEST_F(WorkspaceComposer, TheCompactMusicWindowFollowsTheLaunchersTrayQuickPickAndSearch) {
  const std::string path = dir / "music-receipt.json";
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  frame();
  struct Case {
    const char* what;
    std::function<void(ui::music::MusicPanel&)> set;
    double height;
  };
  const auto rows = [](std::size_t n) {
    std::vector<music::Track> out;
    for (std::size_t i = 0; i < n; ++i)
      out.push_back({fmt::format("spotify:track:{:0>22}", i), fmt::format("Song {}", i), "Artist", {}, {}, 200000});
    return out;
  };
  const Case cases[] = {
      {"nothing below the bar", [](ui::music::MusicPanel&) {}, 64},
      {"the tray", [](ui::music::MusicPanel& p) { p.tray_open = true; }, 176},
      {"the quick pick", [](ui::music::MusicPanel& p) { p.launcher_recent_pending = true; }, 320},
      {"a search without results", [](ui::music::MusicPanel& p) { p.launcher_session.query = "harbour"; }, 208},
      {"a search with one result",
       [&](ui::music::MusicPanel& p) {
         p.launcher_session.query = "harbour";
         p.launcher_session.search_rows = rows(1);
       },
       208},
      {"a search with ten results",
       [&](ui::music::MusicPanel& p) {
         p.launcher_session.query = "harbour";
         p.launcher_session.search_rows = rows(10);
       },
       475},
      {"the tray over a search",
       [&](ui::music::MusicPanel& p) {
         p.tray_open = true;
         p.launcher_session.query = "harbour";
       },
       176},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.music_panel()->update(cx.app(), [&](ui::music::MusicPanel& p, auto& pcx) {
        p.tray_open = p.launcher_recent_pending = false;
        p.launcher_session.query.clear();
        p.launcher_session.search_rows.clear();
        c.set(p);
        pcx.notify();
      });
    });
    pump_until([] { return false; }, 50ms);
    frame();
    const auto receipt = with([&](glaze::App& app) { return exported_receipt(path, app, *workspace, native->handle); });
    const json::Value* window = receipt.find("window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->find("canonical_surface")->find("height")->as_double(), c.height);
    EXPECT_EQ(window->find("canonical_surface")->find("width")->as_double(), 400);
    // The window is asked for that height.
    const json::Value* asked = window->find("transition_target");
    if (!asked->is_null()) {
      EXPECT_EQ(asked->find("height")->as_double(), c.height);
    } else {
      EXPECT_EQ(window->find("observed_content")->find("height")->as_double(), c.height);
    }
  }
  // Below the bar the panel takes its compact form; in the workspace it leaves it.
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).compact; }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx); });
  frame();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).compact; }));
}

// Enter in the compact music bar searches in the launcher's own session and stays in the bar,
// where its quick pick shows the search; the player's session is not asked.
TEST_F(WorkspaceComposer, EnterInTheMusicBarSearchesInTheLauncher) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  frame();
  on_workspace([](Workspace& ws, auto& cx) {
    ws.music_panel()->update(cx.app(), [](ui::music::MusicPanel& p, auto& pcx) {
      p.panel_session.query = "player's own";
      pcx.notify();
    });
    ws.submit_composer(WorkspaceMode::music, "  harbour ", cx);
  });
  frame();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::music), kCommandBarPresentation));
  const auto [launcher, player, part] = on_workspace([](Workspace& ws, auto& cx) {
    const auto& p = ws.music_panel()->read(cx.app());
    return std::tuple(p.launcher_session.query, p.panel_session.query, ui::music::launcher_part(p));
  });
  EXPECT_EQ(launcher, "harbour") << notice().value_or("");
  EXPECT_EQ(player, "player's own");
  EXPECT_EQ(part, ui::music::LauncherPart::quick_pick);
}

// Enter in an empty music bar says what to type and asks the launcher for nothing: it read
// "Something went wrong. Try again." (and a blank search once run, "No matching tracks.").
TEST_F(WorkspaceComposer, EnterInAnEmptyMusicBarAsksForAQuery) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  frame();
  for (const std::string text : {"", "   "}) {
    on_workspace([&](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::music, text, cx); });
    frame();
    EXPECT_EQ(notice(), "Enter a music query of 1 to 200 characters. Draft retained.") << "'" << text << "'";
    const auto [session, pending] = on_workspace([](Workspace& ws, auto& cx) {
      const auto& p = ws.music_panel()->read(cx.app());
      return std::pair(p.launcher_session.query, p.notice.has_value());
    });
    EXPECT_EQ(session, "");
    EXPECT_FALSE(pending) << "the launcher kept a refusal of its own";
  }
  // A query afterwards is searched, and the sentence about the empty bar goes.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::music, "harbour", cx); });
  frame();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).launcher_session.query; }),
            "harbour");
  EXPECT_EQ(notice(), std::nullopt);
}

// Typing in the music panel's own search field is the music composer's text and the music
// draft; the composer's own text given to the panel comes back unchanged.
TEST_F(WorkspaceComposer, TheMusicSearchFieldsQueryIsTheMusicComposersText) {
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx);
    ws.music_panel()->update(cx.app(), [](ui::music::MusicPanel& p, auto& pcx) { p.perform("search", nullptr, pcx); });
  });
  frame();
  frame();
  const auto music_draft = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.composer_draft(WorkspaceMode::music)->text; }); };
  const auto panel_query = [&] {
    return on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).panel_session.query; });
  };
  type("harbour");
  frame();
  ASSERT_EQ(panel_query(), "harbour") << "the search field has the keys";
  EXPECT_EQ(composer_text(WorkspaceMode::music), "harbour");
  EXPECT_EQ(music_draft(), "harbour");
  type(" lights");
  frame();
  EXPECT_EQ(composer_text(WorkspaceMode::music), "harbour lights");
  EXPECT_EQ(music_draft(), "harbour lights");
  // The composer's Enter gives the panel its text, which the composer keeps as it typed it.
  on_workspace([](Workspace& ws, auto& cx) {
    EXPECT_TRUE(ws.set_composer_draft(ws.composer_target(WorkspaceMode::music, cx.app()), "tide", 4, 4, cx));
    ws.submit_composer(WorkspaceMode::music, "tide", cx);
  });
  frame();
  EXPECT_EQ(panel_query(), "tide");
  EXPECT_EQ(composer_text(WorkspaceMode::music), "tide");
  EXPECT_EQ(music_draft(), "tide");
}

// The workspace keeps the provider of the panel's track record: a new provider is taken and
// redrawn, a new track of the same provider redraws nothing.
TEST_F(WorkspaceComposer, TheMusicProviderMirrorFollowsOnlyAProviderChange) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  const auto mirror = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<MusicJoin>().provider_mirror(); }); };
  EXPECT_EQ(mirror(), std::optional<std::string>("Spotify")) << "the panel's provider is known from the start";
  int redraws = 0;
  auto counting = with([&](glaze::App& app) {
    return app.new_observer(workspace->entity_id(), [&](glaze::App&) {
      ++redraws;
      return true;
    });
  });
  // Each change of the record and the workspace's answer to it run before the update returns.
  const auto change = [&](const auto& edit) {
    redraws = 0;
    with([&](glaze::App& app) {
      workspace->read(app).music_panel()->update(app, [&](ui::music::MusicPanel& p, auto& pcx) {
        edit(p);
        pcx.notify();
      });
    });
    return redraws;
  };
  EXPECT_EQ(change([](ui::music::MusicPanel& p) {
              p.search_open = true;
              p.panel_session.query = "harbour";
              p.panel_session.search_rows = {music::Track{"spotify:track:4uLU6hMCjMI75M1A2tKUQC", "Harbour", "", std::nullopt,
                                                          std::nullopt, 213500}};
              p.panel_selection = 0;
            }),
            0);
  EXPECT_EQ(with([&](glaze::App& app) { return workspace->read(app).music_panel()->read(app).announced_metadata->uri; }),
            std::optional<std::string>("spotify:track:4uLU6hMCjMI75M1A2tKUQC"))
      << "the panel did announce the new track";
  EXPECT_EQ(mirror(), std::optional<std::string>("Spotify"));
  EXPECT_GE(change([](ui::music::MusicPanel& p) { ASSERT_TRUE(p.set_provider(music::PlaybackProvider::vlc)); }), 1);
  EXPECT_EQ(mirror(), std::optional<std::string>("Vlc"));
}

// The compact player's search leaves the compact form for the player in the workspace, with its
// search view open and the keys in the search field.
TEST_F(WorkspaceComposer, TheCompactMusicSearchShowsThePlayerThenItsSearchField) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  frame();
  on_workspace([](Workspace& ws, auto& cx) {
    ws.music_panel()->update(cx.app(), [](ui::music::MusicPanel& p, auto& pcx) {
      ASSERT_TRUE(p.compact);
      p.perform("search", nullptr, pcx);
    });
  });
  platform->dispatcher()->run_until_parked();
  frame();
  frame();
  const auto [shown, search_open, focused, field] = on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    std::optional<glaze::FocusId> now;
    (void)cx.app().update_window(*ws.window_id(), [&](glaze::Window& window, glaze::App&) { now = window.focus_id(); });
    const auto& p = ws.music_panel()->read(cx.app());
    return std::tuple{std::pair(ws.mode(), ws.presentation()), p.search_open, now,
                      p.query_field->read(cx.app()).focus_handle().id()};
  });
  EXPECT_EQ(shown, std::pair(WorkspaceMode(WorkspaceMode::music), kWorkspacePresentation));
  EXPECT_TRUE(search_open);
  EXPECT_EQ(focused, std::optional<glaze::FocusId>(field));
}

// The receipt's music member carries the controller's record, the docked corner and the panel's
// own view; every mode's retained draft is counted.
TEST_F(WorkspaceComposer, TheReceiptNamesTheMusicControllerTheCornerAndEveryDraft) {
  const std::string path = dir / "music-receipt.json";
  on_workspace([](Workspace& ws, auto& cx) {
    ws.music_panel()->update(cx.app(), [](ui::music::MusicPanel& p, auto&) {
      music::Snapshot s;
      s.ok = true;
      s.running = true;
      s.state = music::PlaybackState::playing;
      s.title = "Harbour Lights";
      s.spotifyUrl = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
      s.durationMs = 213500;
      p.panel_session.player = s;
      p.panel_session.query = "harbour";
      // The search's row of the track is highlighted: the selected track (the one that plays is
      // not selected by playing).
      p.search_open = true;
      p.panel_session.search_rows = {music::Track{*s.spotifyUrl, *s.title, "", std::nullopt, std::nullopt, 213500}};
      p.panel_selection = 0;
      // The launcher's last search took a quarter of a second.
      p.launcher_search_started_at = p.now();
      p.launcher_latency = std::chrono::milliseconds(250);
    });
    // Docked at the top-right corner, as its hotkey does.
    WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::MusicCorner, std::uint32_t{1}}, cx);
    ws.composer_draft(WorkspaceMode::web)->text = "news";
  });
  frame();
  const auto receipt = with([&](glaze::App& app) { return exported_receipt(path, app, *workspace, native->handle); });
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const json::Value* music = receipt.find("music");
  ASSERT_NE(music, nullptr);
  ASSERT_TRUE(music->is_object()) << text;
  auto head = member_order(text, "music");
  head.resize(3);
  EXPECT_EQ(head, (std::vector<std::string>{"controller", "corner", "rendered_parity_verified"}));
  EXPECT_EQ(music->find("corner")->as_string(), "top_right");
  EXPECT_FALSE(music->find("rendered_parity_verified")->as_bool());
  EXPECT_EQ(member_order(text, "controller"),
            (std::vector<std::string>{"provider", "query", "player_query", "compact", "visible", "search_open",
                                      "sidebar_open", "tray_open", "busy", "searching", "connected",
                                      "connection_verified", "playing", "selected_uri", "position_seconds",
                                      "duration_seconds", "error", "mutation_may_have_applied", "runtime_accepted",
                                      "artwork_sha256", "artwork_error", "audio_meter", "visual_motion"}));
  EXPECT_EQ(member_order(text, "audio_meter"),
            (std::vector<std::string>{"provider", "epoch", "visible", "playing", "request_sequence",
                                      "stop_request_sequence", "pending", "executing", "running", "level", "source",
                                      "error", "teardown_uncertain", "runtime_accepted"}));
  EXPECT_EQ(member_order(text, "visual_motion"),
            (std::vector<std::string>{"moving", "reduced_motion", "frame_count", "worker_pending", "backing_pixels"}));
  const json::Value* controller = music->find("controller");
  struct Field {
    const char* key;
    std::string value;
  };
  const auto as_text = [](const json::Value* v) {
    if (v->is_null()) return std::string("null");
    if (v->is_string()) return v->as_string();
    if (v->is_bool()) return std::string(v->as_bool() ? "true" : "false");
    return fmt::format("{}", v->as_double());
  };
  for (const Field& f : std::initializer_list<Field>{{"provider", "spotify"},
                                                     {"query", "harbour"},
                                                     {"playing", "true"},
                                                     {"selected_uri", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"},
                                                     {"duration_seconds", "213.5"},
                                                     {"error", "null"},
                                                     {"artwork_sha256", "null"}}) {
    SCOPED_TRACE(f.key);
    ASSERT_NE(controller->find(f.key), nullptr);
    EXPECT_EQ(as_text(controller->find(f.key)), f.value);
  }
  // The panel's own view follows the record.
  EXPECT_EQ(music->find("player")->find("title")->as_string(), "Harbour Lights");
  EXPECT_TRUE(music->find("launcher_search_started")->as_bool());
  EXPECT_EQ(music->find("launcher_latency_ms")->as_unsigned(), 250u);

  const auto& drafts = receipt.find("draft_lengths")->as_array();
  ASSERT_EQ(drafts.size(), 14u);
  for (const auto& entry : drafts) {
    const std::string mode = entry.as_array()[0].as_string();
    const std::uint64_t length = entry.as_array()[1].as_unsigned();
    if (mode == "web") {
      EXPECT_EQ(length, 4u);
    } else if (mode == "music") {
      EXPECT_EQ(length, 0u) << "the panel's query is not the composer's draft";
    }
  }
}

}  // namespace workspace_composer_drafts_test
}  // namespace
}  // namespace halvo::workspace
