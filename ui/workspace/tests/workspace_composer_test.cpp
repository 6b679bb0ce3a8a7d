// Enter in the workspace's composers: the chat composer sends through the real chat pipeline to
// the loopback provider, the notes composer saves; refusals and staging keep the text where it
// was, and each composer keeps its own draft; and the window's presentations on a stand-in
// Hyprland compositor.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "glaze/platform/path_prompt_closure.h"
#include "platform/catalogue/database.h"
#include "platform/compositor_window/exchange.h"
#include "platform/compositor_window/own_window.h"
#include "platform/compositor_window/placement_service.h"
#include "testing/stand_ins/stand_in_compositor.h"
#include "testing/wait_for.h"
#include "ui/compact_chat/compact_chat.h"
#include "ui/actions/actions.h"
#include "ui/diagnose/diagnose_panel.h"
#include "ui/files/files_view.h"
#include "ui/music/music_panel.h"
#include "ui/native_page/page_panel.h"
#include "ui/native_page/paper_address.h"
#include "platform/settings/settings.h"
#include "ui/notes_gallery/notes_gallery.h"
#include "ui/settings/settings_panel.h"
#include "ui/terminal/workspace.h"
#include "ui/theme/theme.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/colors.h"
#include "ui/workspace/joins/diagnose.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/notes_gallery.h"
#include "ui/workspace/joins/pages.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/tests/workspace_composer_fixture.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/catalogue_services.h"

namespace halvo::workspace {
namespace {
namespace workspace_composer_test {

using namespace workspace_composer_fixture;

// The workspace's catalogue writer crawls the saved root and its source watch reports a file
// created there afterwards (names builds run in the test's process).
TEST_F(WorkspaceComposer, TheCatalogueFollowsItsSavedRoot) {
  auto* services = on_workspace([](Workspace& ws, auto&) { return ws.catalogue_services(); });
  ASSERT_NE(services, nullptr) << on_workspace([](Workspace& ws, auto&) {
    std::string all;
    for (const auto& n : ws.service_notices()) all += n + "\n";
    return all;
  });
  EXPECT_EQ(services->roots(), std::vector<std::string>{catalogue_root});
  EXPECT_TRUE(services->notices().empty()) << services->notices().front();
  const auto indexed = [&](const std::string& path) {
    auto db = catalogue::schema::open_and_migrate(catalogue_db);
    return db && db->connection.query_int("SELECT count(*) FROM locations WHERE path=?1 AND active=1", {path})
                         ->value_or(0) == 1;
  };
  ASSERT_TRUE(halvo::testing::wait_for([&] { return indexed(catalogue_root + "/first.txt"); }, 20s));
  const std::string created = catalogue_root + "/later.txt";
  std::ofstream(created) << "words";
  EXPECT_TRUE(halvo::testing::wait_for([&] { return indexed(created); }, 20s));
  // Without a display runtime the pump mirrors nothing.
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.display_runtime_started() || ws.project_page(); }));
}

TEST_F(WorkspaceComposer, EnterInTheChatComposerReachesTheProvider) {
  type("hello from the bar");
  press_enter();
  ASSERT_TRUE(pump_until([&] {
    const chat::Conversation* c = selected();
    return c && c->messages.size() == 2 && c->partial.empty();
  })) << notice().value_or("no notice");
  const chat::Conversation* c = selected();
  EXPECT_EQ(c->messages[0].content, "hello from the bar");
  EXPECT_EQ(c->messages[1].content, "Hi");
  // The completed reply waits to be spoken, bound to the account namespace and this workspace.
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().pending_spoken_reply().has_value(); }); }));
  auto spoken = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().pending_spoken_reply(); });
  ASSERT_TRUE(spoken.text);
  EXPECT_EQ(*spoken.text, "Hi");
  EXPECT_EQ(spoken.account_identity, c->conversation_namespace);
  EXPECT_EQ(spoken.reply_id, "cloud.1");
  EXPECT_TRUE(spoken_replies::same_workspace_folder(spoken.workspace_folder, dir.path()));
  std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("hello from the bar"), std::string::npos);
  // The consumed text left the field it was typed in and its draft.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.entry_draft.text; }), "");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
}

// Sent from the compact Chat bar, the reply is the bar's to show: Chat hears that its send came
// from the bar while the bar is shown, and no longer once the work presentation shows Chat.
TEST_F(WorkspaceComposer, TheCompactChatBarShowsTheReplyToWhatWasSentFromIt) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("hello from the bar");
  press_enter();
  ASSERT_TRUE(pump_until([&] {
    const chat::Conversation* c = selected();
    return c && c->messages.size() == 2 && c->partial.empty();
  })) << notice().value_or("no notice");
  const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  EXPECT_EQ(with([&](glaze::App& app) { return chat::compact_latest_reply(panel.read(app)); }), std::optional<std::string>("Hi"));
  // In the work presentation the reply is the transcript's, and the bar no longer sends as one.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  frame();
  EXPECT_FALSE(with([&](glaze::App& app) { return panel.read(app).compact_active; }));
}

// A reviewed Diagnose report sent through Chat: the panel says it awaits the owner's receipt
// until Chat's owner takes exactly that message, then that it was submitted; or until Chat
// reports the send failed, then why.
TEST_F(WorkspaceComposer, ADiagnoseReportSentThroughChatIsConfirmedWhenChatTakesIt) {
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.open_destination(5, cx); }), std::nullopt);
  const auto entity = on_workspace([](Workspace& ws, auto&) { return ws.join<DiagnoseJoin>().diagnose(); });
  ASSERT_TRUE(entity);
  const auto panel = [&]() -> const diagnose::DiagnosePanel& {
    return with([&](glaze::App& app) -> const diagnose::DiagnosePanel& { return entity->read(app); });
  };
  const auto act = [&](std::string_view verb) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.route_shell_action("diagnose:" + ws.join<DiagnoseJoin>().diagnose()->read(cx.app()).action_for(verb), cx);
    });
  };
  ASSERT_TRUE(pump_until([&] { return !panel().busy(); }));
  ASSERT_EQ(act("collect"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return !panel().busy() && panel().snapshot().has_value(); }, 60s)) << panel().status().value_or("");
  ASSERT_EQ(act("review"), std::nullopt);
  ASSERT_EQ(act("consent"), std::nullopt);
  ASSERT_EQ(act("send"), std::nullopt);
  EXPECT_EQ(panel().status(), std::optional<std::string>("Report submission requested from Chat. Awaiting owner receipt."));
  ASSERT_TRUE(pump_until([&] { return panel().status() == std::optional<std::string>("Report submitted by the Chat owner."); }))
      << panel().status().value_or("") << " / " << notice().value_or("");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("Halvo Diagnose"), std::string::npos);
  }
  // The provider's reply to the first report may still be arriving: a second send before it
  // ends is refused, as it would be for the user.
  const auto chat_entity = on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  ASSERT_TRUE(pump_until([&] {
    return with([&](glaze::App& app) {
      const chat::ChatPanel& p = chat_entity->read(app);
      const auto thread = p.active_thread();
      return p.is_idle() && !(thread && (thread->busy || thread->attention));
    });
  }));
  // A failure Chat reports before its owner took the text ends the wait with that failure,
  // and the owner's later receipt no longer claims the submission.
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.open_destination(5, cx); }), std::nullopt);
  ASSERT_EQ(act("consent"), std::nullopt);
  ASSERT_EQ(act("send"), std::nullopt);
  with([&](glaze::App& app) {
    chat_entity->update(app, [](chat::ChatPanel& p, auto& pcx) {
      p.status = "The provider refused the request.";
      pcx.notify();
    });
  });
  ASSERT_TRUE(pump_until([&] { return panel().status() == std::optional<std::string>("The provider refused the request."); }))
      << panel().status().value_or("");
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(panel().status(), std::optional<std::string>("The provider refused the request."));
}

// Enter in the Notes composer (the bar's: the Notes view itself is written in its editor) saves
// the typed note into the Notes folder and empties the composer; a save that fails (the Notes
// folder cannot be made) shows why and keeps every word.
TEST_F(WorkspaceComposer, EnterInTheNotesComposerSavesTheNoteOrKeepsItsDraft) {
  const std::string home = dir / "home";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/Notes") << "a file where the Notes folder belongs";
  const char* previous = std::getenv("HOME");
  const std::string kept_home = previous ? previous : "";
  ::setenv("HOME", home.c_str(), 1);
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kCommandBarPresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("heron at dusk");
  press_enter();
  // The Save ran and failed on the folder (not a refusal while the settings still load).
  ASSERT_TRUE(pump_until([&] {
    return notice().has_value() && *notice() != "Wait for your document settings to finish loading before saving.";
  })) << notice().value_or("no notice");
  EXPECT_EQ(notice()->find("Saved"), std::string::npos) << *notice();
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "heron at dusk") << notice().value_or("");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text; }), "heron at dusk");

  std::filesystem::remove(home + "/Notes");
  press_enter();
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); })) << notice().value_or("");
  std::vector<std::filesystem::path> saved;
  for (const auto& e : std::filesystem::directory_iterator(home + "/Notes")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  std::ifstream in(saved.front());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "heron at dusk");
  EXPECT_EQ(notice(), "Saved " + saved.front().filename().string());
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text; }), "");
  // The saved note's file is remembered until the next change: the first word typed is a new
  // capture, no longer the saved one, with a date of its own.
  const auto capture = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture; }); };
  EXPECT_EQ(capture().saved_path, saved.front().string());
  EXPECT_FALSE(capture().captured_at);
  type("egret");
  ASSERT_TRUE(pump_until([&] { return capture().draft.text == "egret"; }));
  EXPECT_FALSE(capture().saved_path);
  EXPECT_TRUE(capture().captured_at);
  // The Save key saves the Notes view's draft as Enter does.
  dispatch<actions::workspace::Save>();
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); })) << notice().value_or("");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home + "/Notes"), std::filesystem::directory_iterator()), 2);
  if (previous) ::setenv("HOME", kept_home.c_str(), 1);
  else ::unsetenv("HOME");
}

// A template chosen in the notes gallery while the note holds unsaved text: the note is saved
// first and the template follows only after that Save succeeded. A Save that fails, one already
// running, a template already waiting and a view left during the Save each keep the note's text.
TEST_F(WorkspaceComposer, ATemplateWaitsForTheNotesSaveAndEachBusyStateRefusesIt) {
  const std::string home = dir / "template-home";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/Notes") << "a file where the Notes folder belongs";
  const char* previous = std::getenv("HOME");
  const std::string kept_home = previous ? previous : "";
  ::setenv("HOME", home.c_str(), 1);
  const auto choose_template = [&](Workspace& ws, glaze::Context<Workspace>& cx, const std::string& text) {
    ws.join<NotesGalleryJoin>().gallery()->update(cx.app(), [&](ui::notes_gallery::NotesGallery&,
                                             glaze::Context<ui::notes_gallery::NotesGallery>& gcx) {
      gcx.emit(ui::notes_gallery::NotesGalleryEvent{
          ui::notes_gallery::ApplyTemplate{std::make_shared<const std::string>(text)}});
    });
  };
  const auto open_gallery = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
      return ws.route_shell_action("open-notes-gallery", cx);
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("heron at dusk");
  // The document settings load in the background; the Save waits for them.
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "heron at dusk"; });
  }));
  pump_until([] { return false; }, 200ms);
  ASSERT_FALSE(open_gallery());

  // The Save fails on the file where the folder belongs: its message, and no template.
  on_workspace([&](Workspace& ws, auto& cx) { choose_template(ws, cx, "# Weekly\n"); });
  ASSERT_TRUE(pump_until([&] {
    return notice().has_value() && *notice() != "Wait for your document settings to finish loading before saving.";
  })) << notice().value_or("no notice");
  EXPECT_EQ(notice()->find("Saved"), std::string::npos) << *notice();
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "heron at dusk") << *notice();
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<NotesGalleryJoin>().shown(ws); }));

  std::filesystem::remove(home + "/Notes");
  // While a Save runs (started here by the Save command) a template is refused; so is a second
  // template while the first waits for its Save.
  on_workspace([&](Workspace& ws, auto& cx) {
    EXPECT_FALSE(ws.route_shell_action("save", cx));
    choose_template(ws, cx, "# Weekly\n");
  });
  EXPECT_EQ(notice(), "Finish capture recovery or saving before using a template.");
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); })) << notice().value_or("");
  std::vector<std::filesystem::path> saved;
  for (const auto& e : std::filesystem::directory_iterator(home + "/Notes")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(read_file(saved.front()), "heron at dusk");

  // Unsaved text again: the template saves it, then takes the composer.
  type("egret at dawn");
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "egret at dawn"; });
  }));
  ASSERT_FALSE(open_gallery());
  on_workspace([&](Workspace& ws, auto& cx) {
    choose_template(ws, cx, "# Weekly\n");
    choose_template(ws, cx, "# Daily\n");
  });
  EXPECT_EQ(notice(), "Finish saving or composing the current note before using a template.");
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes) == "# Weekly\n"; })) << notice().value_or("");
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<NotesGalleryJoin>().shown(ws); }));
  saved.clear();
  for (const auto& e : std::filesystem::directory_iterator(home + "/Notes")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 2u);
  std::vector<std::string> bodies;
  for (const auto& path : saved) bodies.push_back(read_file(path));
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"egret at dawn", "heron at dusk"}));

  // Leaving the Notes library during the Save keeps the note saved and the template unapplied.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("ibis", fcx); });
  });
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "ibis"; });
  }));
  ASSERT_FALSE(open_gallery());
  on_workspace([&](Workspace& ws, auto& cx) { choose_template(ws, cx, "# Weekly\n"); });
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.join<CaptureJoin>().controller()->read(cx.app()).saving(); }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  ASSERT_TRUE(pump_until([&] {
    return notice() == "The note was saved, but the view changed; choose the template again.";
  })) << notice().value_or("");
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "");

  // Words typed while the Save runs are newer than the saved note: they stay, and the template
  // waiting for that Save is not written over them.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("kite", fcx); });
  });
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "kite"; });
  }));
  ASSERT_FALSE(open_gallery());
  on_workspace([&](Workspace& ws, auto& cx) { choose_template(ws, cx, "# Weekly\n"); });
  on_workspace([&](Workspace& ws, auto& cx) {
    ASSERT_TRUE(ws.join<CaptureJoin>().controller()->read(cx.app()).saving()) << ws.notice().value_or("no notice");
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) {
      f.set_text("kite over the marsh", fcx);
    });
  });
  ASSERT_TRUE(pump_until([&] {
    return notice() == "The note changed during Save; its newer draft was retained and the template was not applied.";
  })) << notice().value_or("");
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "kite over the marsh");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text; }),
            "kite over the marsh");
  if (previous) ::setenv("HOME", kept_home.c_str(), 1);
  else ::unsetenv("HOME");
}

// A note the Notes library has just created opens in the document view as a note, and closing
// it goes back to the library it was created from.
TEST_F(WorkspaceComposer, ANoteCreatedInTheLibraryOpensAndClosesBackToIt) {
  namespace ng = ui::notes_gallery;
  const std::string home = dir / "created-home";
  std::filesystem::create_directories(home + "/Notes");
  const std::string created = home + "/Notes/heron.md";
  std::ofstream(created) << "# Heron\n\nAt dusk.\n";
  const char* previous = std::getenv("HOME");
  const std::string kept_home = previous ? previous : "";
  ::setenv("HOME", home.c_str(), 1);
  const auto open_gallery = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
      return ws.route_shell_action("open-notes-gallery", cx);
    });
  };
  const auto library = [&] {
    return on_workspace([](Workspace& ws, auto& cx) { return ws.join<NotesGalleryJoin>().gallery()->read(cx.app()).library(); });
  };
  const auto document = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto& panel = ws.join<DocumentJoin>().document()->read(cx.app());
      return std::tuple(ws.mode(), ws.join<DocumentJoin>().shown(ws), panel.has_document() && panel.note_mode());
    });
  };
  ASSERT_FALSE(open_gallery());
  ASSERT_TRUE(pump_until([&] { return library() != nullptr; }));
  const auto shown = library();
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.join<NotesGalleryJoin>().gallery()->update(cx.app(), [&](ng::NotesGallery&, glaze::Context<ng::NotesGallery>& gcx) {
      gcx.emit(ng::NotesGalleryEvent{ng::NoteCreated{ng::NoteOwner(shown, shown->index.get()), created}});
    });
  });
  ASSERT_TRUE(pump_until([&] { return std::get<2>(document()); })) << notice().value_or("no notice");
  EXPECT_EQ(document(), std::tuple(WorkspaceMode(WorkspaceMode::files), true, true));
  EXPECT_EQ(notice(), std::nullopt);

  EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("collapse", cx); }));
  ASSERT_TRUE(pump_until([&] { return !std::get<1>(document()); })) << notice().value_or("no notice");
  EXPECT_EQ(std::get<0>(document()), WorkspaceMode::notes);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<NotesGalleryJoin>().shown(ws); }));
  ::setenv("HOME", kept_home.c_str(), 1);
}

// The first send moves the chat composer to a field built for the new conversation; that field
// is drawn in the appearance in effect like the ones built at start, not in the light default.
TEST_F(WorkspaceComposer, AComposerBuiltAfterStartTakesTheAppearance) {
  // The window read the desktop's appearance once it opened; a dark desktop makes it dark.
  native->simulate_appearance(glaze::WindowAppearance::Dark);
  frame();
  const auto composer_of_chat = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& field = ws.composer(WorkspaceMode::chat);
      return std::pair(field.entity_id(), field.read(cx.app()).text_colour());
    });
  };
  const auto [first_field, first_colour] = composer_of_chat();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.appearance().dark; }));
  EXPECT_EQ(first_colour, theme::text(true));
  type("hello from the bar");
  press_enter();
  ASSERT_TRUE(pump_until([&] {
    const chat::Conversation* c = selected();
    return c && c->messages.size() == 2 && c->partial.empty();
  })) << notice().value_or("no notice");
  frame();
  const auto [later_field, later_colour] = composer_of_chat();
  ASSERT_NE(later_field, first_field) << "the send kept the entry field";
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.appearance().dark; }));
  EXPECT_EQ(later_colour, theme::text(true));
  EXPECT_NE(later_colour, theme::text(false));
}

// The chooser walks with the keys: Right from the current mode reaches the last mode offered
// (its pod is drawn and focused) and stays there, as Tab does; Left and Up walk back to the first
// and stop; Shift+Tab is not a pod key; confirming shows the selection.
TEST_F(WorkspaceComposer, TheChooserReachesTheLastModeByKeyboard) {
  const auto toggle_chooser = [&] {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
        (void)workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.mode_chooser().choose(ws, w, cx); });
      });
    });
    platform->dispatcher()->run_until_parked();
    frame();
  };
  const auto press = [&](const char* key, bool shift = false) {
    glaze::Keystroke keystroke{{}, key, std::nullopt};
    keystroke.modifiers.shift = shift;
    native->simulate_input(glaze::KeyDownEvent{keystroke});
    platform->dispatcher()->run_until_parked();
    frame();
  };
  const auto index = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser().index; }); };
  toggle_chooser();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
  const auto modes = on_workspace([](Workspace& ws, auto&) { return ModeChooserState::modes(ws); });
  ASSERT_EQ(modes.size(), WorkspaceMode::all().size());
  for (std::size_t presses = 0; presses < modes.size() && index() + 1 < modes.size(); ++presses) press("right");
  ASSERT_EQ(index(), modes.size() - 1);
  press("tab");
  EXPECT_EQ(index(), modes.size() - 1);
  press("right");
  EXPECT_EQ(index(), modes.size() - 1);
  press("tab", true);
  EXPECT_EQ(index(), modes.size() - 1);
  for (std::size_t presses = 0; presses < modes.size(); ++presses) press(presses % 2 ? "up" : "left");
  EXPECT_EQ(index(), 0u);
  for (std::size_t presses = 0; presses + 1 < modes.size(); ++presses) press("down");
  ASSERT_EQ(index(), modes.size() - 1);
  toggle_chooser();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), modes.back());

  // The favourites bar's order heads the pods, the other modes follow in their own order, and
  // Right moves the focus to the next pod of that order.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    auto preferences = ::halvo::settings::default_preferences();
    preferences.cycle_order = {7, 3};
    ws.apply_saved_preferences(preferences, cx);
    ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
  });
  toggle_chooser();
  const auto ordered = on_workspace([](Workspace& ws, auto&) { return ModeChooserState::modes(ws); });
  ASSERT_GE(ordered.size(), 7u);
  EXPECT_EQ(std::vector<WorkspaceMode>(ordered.begin(), ordered.begin() + 7),
            (std::vector<WorkspaceMode>{WorkspaceMode::notes, WorkspaceMode::terminal, WorkspaceMode::files, WorkspaceMode::web,
                                        WorkspaceMode::chat, WorkspaceMode::music, WorkspaceMode::voice}));
  EXPECT_EQ(index(), 0u);
  press("right");
  EXPECT_EQ(index(), 1u);
  const auto focused_terminal_pod = with([&](glaze::App& app) {
    return app
        .update_window(native->handle.window_id,
                       [&](glaze::Window& w, glaze::App& a) {
                         const auto& pods = workspace->read(a).mode_chooser().pod_focus;
                         return w.focus_id() == pods.at("workspace.mode-pod.terminal").id();
                       })
        .value_or(false);
  });
  EXPECT_TRUE(focused_terminal_pod);
  toggle_chooser();
}

// On the open pod row Escape closes it and leaves the mode; Enter and Space open the selected
// pod's mode as the "mode:" command does, in the presentation that mode asks for; a modifier
// held leaves the keys to the rest of the window.
TEST_F(WorkspaceComposer, ThePodRowKeysCloseOrOpenTheSelectedMode) {
  const auto press = [&](const char* key, bool control = false) {
    glaze::Keystroke keystroke{{}, key, std::nullopt};
    keystroke.modifiers.control = control;
    native->simulate_input(glaze::KeyDownEvent{keystroke});
    platform->dispatcher()->run_until_parked();
    frame();
  };
  const auto open_on = [&](WorkspaceMode from) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.set_mode(from, kWorkspacePresentation, cx);
      ws.mode_chooser().open_mode_chooser(ws, std::nullopt, cx);
    });
    frame();
  };
  const auto shown = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::tuple(ws.mode(), ws.mode_chooser_open()); });
  };
  const auto selected = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ModeChooserState::modes(ws)[ws.mode_chooser().index]; });
  };
  struct Case {
    const char* key;
    bool opens;
  };
  for (const Case& c : {Case{"escape", false}, Case{"enter", true}, Case{"space", true}}) {
    SCOPED_TRACE(c.key);
    open_on(WorkspaceMode::chat);
    press("right");
    const WorkspaceMode next = selected();
    ASSERT_NE(next, WorkspaceMode(WorkspaceMode::chat));
    // A modifier held: the pod row does not take the key.
    press("down", true);
    EXPECT_EQ(selected(), next);
    press(c.key);
    EXPECT_EQ(shown(), std::tuple(c.opens ? next : WorkspaceMode(WorkspaceMode::chat), false));
  }
  // Through the router: Files opens its workspace with the results in front.
  open_on(WorkspaceMode::chat);
  on_workspace([](Workspace& ws, auto&) {
    const auto modes = ModeChooserState::modes(ws);
    ws.mode_chooser().index = std::find(modes.begin(), modes.end(), WorkspaceMode::files) - modes.begin();
  });
  press("enter");
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::files), false));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kWorkspacePresentation);
}

// Text the Terminal's bar holds when the terminal grows into its full view (keys typed as the
// window grew, before the pane's line was drawn) is in the pane's own command line, the one line
// drawn there; the bar, not drawn, holds the same draft.
TEST_F(WorkspaceComposer, TheTerminalBarsTextMovesIntoThePanesLineInTheFullView) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  frame();
  ASSERT_NE(native->input_handler(), nullptr);
  type("echo early");
  ASSERT_EQ(composer_text(WorkspaceMode::terminal), "echo early");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
  frame();
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return std::string(ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal().read(cx.app()).text());
            }),
            "echo early");
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "echo early");
}

// In the full view the pane's line and the bar's composer stay one draft: whatever changes the
// line (running or clearing it empties it, a history entry fills it) is the composer's text and
// the pane's draft too, and the next keys start from it, with none of the bar's earlier words.
TEST_F(WorkspaceComposer, TheTerminalBarFollowsThePanesLineWhenItChangesInTheFullView) {
  struct Case {
    const char* what;
    const char* line;
  };
  const Case cases[] = {{"run or cleared", ""}, {"a history entry taken", "make test"}};
  const auto line = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal();
    });
  };
  const auto line_text = [&] {
    auto field = line();
    return with([&](glaze::App& app) { return std::string(field.read(app).text()); });
  };
  const auto draft = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.composer_draft(WorkspaceMode::terminal)->text; });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    on_workspace([](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx);
      ws.composer(WorkspaceMode::terminal).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("", fcx); });
    });
    frame();
    type("echo early");
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
    frame();
    ASSERT_EQ(line_text(), "echo early");
    auto field = line();
    with([&](glaze::App& app) { field.update(app, [&](input::TextInput& f, auto& fcx) { f.set_text(c.line, fcx); }); });
    frame();
    EXPECT_EQ(composer_text(WorkspaceMode::terminal), c.line);
    EXPECT_EQ(draft(), c.line);
    type(" next");
    frame();
    const std::string next = std::string(c.line) + " next";
    EXPECT_EQ(line_text(), next);
    EXPECT_EQ(composer_text(WorkspaceMode::terminal), next);
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
    frame();
    EXPECT_EQ(composer_text(WorkspaceMode::terminal), next);
    EXPECT_EQ(draft(), next);
  }
}

// The window draws the chrome around the panels; whatever the mode and presentation, the
// composer that a mode switch focuses is drawn, so typed text reaches it. The Files workspace
// while folders are browsed and the Music workspaces are the exceptions: their panels take the
// keys. Over the whole catalogue the Search bar stays above its results and keeps them.
TEST_F(WorkspaceComposer, TypedTextReachesTheComposerInEveryModeAndPresentation) {
  const auto files_list_focused = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::optional<glaze::FocusId> focused;
      (void)cx.app().update_window(cx.app().windows().front().window_id,
                                   [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
      return focused == ws.join<FilesJoin>().files()->read(cx.app()).focus_id();
    });
  };
  for (bool folders : {false, true}) {
  if (folders) browse_folders();
  for (WorkspaceMode mode : WorkspaceMode::all())
    for (std::uint8_t presentation : {kCommandBarPresentation, kResultsPresentation, kWorkspacePresentation,
                                      kExpandedPresentation}) {
      SCOPED_TRACE(fmt::format("{} in presentation {}", mode.key(), presentation));
      const WorkspaceMode shown = on_workspace([&](Workspace& ws, auto& cx) {
        ws.set_mode(mode, presentation, cx);
        return ws.mode();
      });
      frame();
      // Settings in the workspace presentations shows its panel, which takes the keys itself.
      if (shown == WorkspaceMode::settings && presentation >= kWorkspacePresentation) continue;
      if (shown == WorkspaceMode::files && presentation >= kWorkspacePresentation && folders) {
        EXPECT_TRUE(files_list_focused());
        continue;
      }
      // Browsing folders changes only the Search view.
      if (folders && shown != WorkspaceMode::files) continue;
      // So does System: its panel puts the keys in its process filter; and Plugins, in its search.
      if (shown == WorkspaceMode::system && presentation >= kWorkspacePresentation) continue;
      if (shown == WorkspaceMode::plugins && presentation >= kWorkspacePresentation) continue;
      // The Terminal in full has one line to type into, the focused pane's own command line.
      if (shown == WorkspaceMode::terminal && presentation >= kWorkspacePresentation) {
        ASSERT_NE(native->input_handler(), nullptr);
        type("typed here");
        EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
                    return std::string(ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal().read(cx.app()).text());
                  }),
                  "typed here");
        on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
          ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal().update(
              cx.app(), [](input::TextInput& field, auto& fcx) { field.set_text("", fcx); });
        });
        continue;
      }
      // So does Music: its panel takes the keys (Space plays, the arrows walk its lists).
      if (shown == WorkspaceMode::music && presentation >= kWorkspacePresentation) {
        EXPECT_TRUE(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
          std::optional<glaze::FocusId> focused;
          (void)cx.app().update_window(cx.app().windows().front().window_id,
                                       [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
          return focused == ws.music_panel()->read(cx.app()).focus.id();
        }));
        continue;
      }
      ASSERT_NE(native->input_handler(), nullptr);
      type("typed here");
      // Symbols in full has the keys in its own search field, which the composer follows; Notes
      // and Voice in full have them in their editors, which write the draft the composer shows.
      EXPECT_EQ(composer_text(shown), "typed here");
      on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
        ws.composer(shown).update(cx.app(), [](input::TextInput& field, auto& fcx) { field.set_text("", fcx); });
        if (const auto& search = ws.join<SymbolsJoin>().search_field())
          search->update(cx.app(), [](input::TextInput& field, auto& fcx) { field.set_text("", fcx); });
      });
    }
  }
}

// A focus move made while the window is in use (as during its draw) is carried out later; a
// move made meanwhile must win, or the keys go to a field no longer shown.
TEST_F(WorkspaceComposer, AFocusMovePutOffWhileTheWindowWasBusyNeverUndoesALaterOne) {
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [&](glaze::Window&, glaze::App& a) {
      workspace->update(a, [](Workspace& ws, glaze::Context<Workspace>& cx) {
        ws.set_mode(WorkspaceMode::notes, kCommandBarPresentation, cx);
      });
    });
  });
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.set_mode(WorkspaceMode::symbols, kCommandBarPresentation, cx);
  });
  platform->dispatcher()->run_until_parked();
  frame();
  EXPECT_TRUE(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    std::optional<glaze::FocusId> focused;
    (void)cx.app().update_window(cx.app().windows().front().window_id,
                                 [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
    return focused == ws.composer(WorkspaceMode::symbols).read(cx.app()).focus_handle().id();
  }));
}

TEST_F(WorkspaceComposer, EachConversationKeepsItsOwnDraft) {
  select("loop:a");
  type("draft for a");
  select("loop:b");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  type("draft for b");
  select("loop:a");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "draft for a");
  select("loop:b");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "draft for b");
  // The chat composer's route is the conversation it serves now; a mode with one destination
  // keeps its bare route.
  const auto route = [&](WorkspaceMode mode) { return on_workspace([&](Workspace& ws, auto&) { return ws.mode_route(mode); }); };
  EXPECT_EQ(route(WorkspaceMode::chat), (ComposerTarget{WorkspaceMode::chat, "loop:b"}));
  EXPECT_EQ(route(WorkspaceMode::files), (ComposerTarget{WorkspaceMode::files, ""}));
  const auto& kept = on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.conversations; });
  ASSERT_TRUE(kept.contains("loop:a") && kept.contains("loop:b"));
  EXPECT_EQ(kept.at("loop:a").draft.text, "draft for a");
  EXPECT_EQ(kept.at("loop:b").draft.text, "draft for b");
  std::lock_guard lock(mutex);
  EXPECT_TRUE(bodies.empty());
}

// Each edit reaches the disk through one debounced save; a write the worker could not finish is
// shown by the next save pass, and the draft stays in memory for the one after.
TEST_F(WorkspaceComposer, TypedDraftsAreSavedAndAFailedWriteIsShown) {
  const auto on_disk = [&] {
    std::ifstream in(dir / "Recovery/retained-state.json");
    std::ostringstream out;
    out << in.rdbuf();
    auto decoded = retained::decode_retained_state(out.str());
    if (!decoded || !decoded->conversations.conversations.contains("loop:a")) return std::string("<none>");
    return decoded->conversations.conversations.at("loop:a").draft.text;
  };
  select("loop:a");
  type("first words");
  ASSERT_TRUE(pump_until([&] { return on_disk() == "first words"; })) << on_disk();
  EXPECT_EQ(notice(), std::nullopt);
  // The private directory is replaced: the next write fails on the worker's thread.
  ASSERT_EQ(::rename((dir / "Recovery").c_str(), (dir / "Recovery.moved").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "Recovery").c_str(), 0700), 0);
  type(" more");
  const auto failed = [&] {
    const auto shown = notice();
    return shown && shown->starts_with(kDraftSaveFailed);
  };
  // The pass after the failed write shows it; typing on keeps scheduling passes.
  ASSERT_TRUE(pump_until([&] {
    if (!failed()) type(".");
    return failed();
  })) << notice().value_or("no notice");
  EXPECT_TRUE(composer_text(WorkspaceMode::chat).starts_with("first words more"));
  // The directory comes back: the next draft reaches the disk and the failure is no longer shown.
  ASSERT_EQ(::rmdir((dir / "Recovery").c_str()), 0);
  ASSERT_EQ(::rename((dir / "Recovery.moved").c_str(), (dir / "Recovery").c_str()), 0);
  ASSERT_TRUE(pump_until([&] {
    if (failed()) type("!");
    return !failed();
  })) << notice().value_or("no notice");
  EXPECT_TRUE(on_disk().starts_with("first words more")) << on_disk();
}

// Without a usable provider, Enter in the chat composer says so in the chat's own sentence, which
// the Chat view shows (the workspace's notice does not say it again), and the typed words stay in
// the field and its draft; nothing reaches the provider.
TEST_F(WorkspaceComposer, EnterWithoutAUsableProviderShowsTheChatRefusalAndKeepsTheDraft) {
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    panel.update(app, [](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      p.provider_valid = false;
      cx.notify();
    });
  });
  type("keep these words");
  press_enter();
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(with([&](glaze::App& app) { return panel.read(app).status; }), std::string(chat::kFinishConnectionSetup));
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "keep these words");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.entry_draft.text; }),
            "keep these words");
  std::lock_guard lock(mutex);
  EXPECT_TRUE(bodies.empty());
}

TEST_F(WorkspaceComposer, SearchAndPaperTakeTheTextSubmittedInTheirComposers) {
  // Typing edits the Search bar's draft only; Enter searches for it. Enter on the text the
  // results answer opens what they select, as the Search bar's open action does: with no result
  // to open, the query as typed goes to Symbols.
  const auto catalogue = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto& p = ws.catalogue_panel()->read(cx.app());
      return std::pair{p.query(), p.status().state};
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  type("minutes ");
  frame();
  EXPECT_EQ(catalogue().first, "");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().search.query.text; }), "minutes ");
  press_enter();
  ASSERT_TRUE(pump_until([&] { return catalogue().first == "minutes " && catalogue().second != catalogue::SearchState::Searching; }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode(WorkspaceMode::files));
  press_enter();
  frame();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode(WorkspaceMode::symbols));
  EXPECT_EQ(composer_text(WorkspaceMode::symbols), "minutes ");
  // Text the results do not answer yet is searched for; it never claims the panel is missing.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx);
    ws.composer(WorkspaceMode::files).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("report", fcx); });
    ws.submit_composer(WorkspaceMode::files, "report", cx);
  });
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.catalogue_panel()->read(cx.app()).query(); }), "report");

  // Paper opens a search for text that is not a web address, in the reader's workspace view.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::paper, kCommandBarPresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::paper).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("cats & dogs", fcx); });
    ws.submit_composer(WorkspaceMode::paper, "cats & dogs", cx);
  });
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<PagesJoin>().paper()->read(cx.app()).destination(); }),
            std::string(ui::native_page::kPaperSearchPrefix) + "cats%20%26%20dogs");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kWorkspacePresentation);
  EXPECT_EQ(composer_text(WorkspaceMode::paper), "");

  // Blank text is refused and an address opens as it stands.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::paper, "  ", cx); });
  EXPECT_EQ(notice(), "Enter a Paper address or search.");
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::paper, "https://example.org/paper", cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<PagesJoin>().paper()->read(cx.app()).destination(); }),
            std::optional<std::string>("https://example.org/paper"));
}

TEST_F(WorkspaceComposer, RefusedAndStagedTextStaysInAComposer) {
  // A malformed command is refused and nothing is sent; the text stays in the chat composer.
  type(" /ask hi");
  press_enter();
  EXPECT_EQ(notice(), "MalformedCommand: use an exact command followed by a space and text, for example /ask "
                      "your question. Draft retained.");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), " /ask hi");

  // From the terminal bar, before the terminal was ever shown, a line asks the pane for its
  // shell and waits for it: no refusal, and it stays in the composer until the service took it.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::terminal).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("pwd", fcx); });
    ws.submit_composer(WorkspaceMode::terminal, "pwd", cx);
  });
  EXPECT_NE(notice(), std::optional<std::string>(std::string(kNoTerminalSession)));
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "pwd");

  // A terminal command while the pane's session is still being made waits for it: no refusal,
  // and the line stays in the composer until the service took it.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::terminal).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("ls", fcx); });
    ws.submit_composer(WorkspaceMode::terminal, "ls", cx);
  });
  EXPECT_NE(notice(), std::optional<std::string>(std::string(kNoTerminalSession)));
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "ls");

  // A routed command stages its text in the destination's composer and shows that mode.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::terminal, "/web halvo.dev", cx); });
  EXPECT_EQ(notice(), "Text staged in Browser. Review it and submit again to continue.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::web);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kResultsPresentation);
  EXPECT_EQ(composer_text(WorkspaceMode::web), "halvo.dev");

  // Staging into chat while its composer holds other text is refused: both texts stay.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::web, "/ask other", cx); });
  EXPECT_EQ(notice(),
            "The destination has editing or composition in progress. Finish or clear it first; both drafts retained.");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), " /ask hi");
  EXPECT_EQ(composer_text(WorkspaceMode::web), "halvo.dev");

  // A composer that is not the shown one submits nothing.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::chat, "late", cx); });
  EXPECT_EQ(notice(), std::string(kInputOrSelectionChanged));
  // Nor does one whose Web tab was replaced after its text was captured.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::web, "egret", std::string("another tab"), cx); });
  EXPECT_EQ(notice(), std::string(kInputOrSelectionChanged));
  // While a surface is over the view the composer below submits nothing at all.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.clear_notice(cx);
    ws.join<ColorsJoin>().open_colors_viewer(ws, cx);
    ws.submit_composer(WorkspaceMode::web, "/ask other", cx);
  });
  EXPECT_EQ(notice(), std::nullopt);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(bodies.empty());
}

// Native Wayland on Hyprland, through a stand-in instance socket that changes its client as
// the compositor would: Fullsize and Focus put a floating window into the compositor's
// maximised and fullscreen states, and the same command again returns to the work presentation.
class WorkspaceOnHyprland : public WorkspaceComposer {
 protected:
  struct Seen {
    int fullscreen = 0;
    bool floating = true;
  };

  void SetUp() override {
    timers_follow_the_clock = true;
    for (const char* name : {"XDG_RUNTIME_DIR", "HYPRLAND_INSTANCE_SIGNATURE", "WAYLAND_DISPLAY"})
      if (const char* value = std::getenv(name)) saved_env[name] = value;
    std::filesystem::create_directories(runtime() / "hypr/halvo-test");
    ::setenv("XDG_RUNTIME_DIR", runtime().path().c_str(), 1);
    ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "halvo-test", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-halvo-test", 1);
    auto socket = compositor_window::socket_path_from_environment();
    ASSERT_TRUE(socket.has_value()) << socket.error().message;
    compositor.emplace(*socket);
    compositor->set_monitors(
        R"([{"id":0,"name":"DP-1","x":0,"y":0,"width":1920,"height":1080,"scale":1,"transform":0,"reserved":[0,30,0,0]}])");
    compositor->set_dispatch_reply("ok\n");
    publish(seen);
    compositor->on_dispatch([this](const std::string& script, halvo::testing::StandInCompositor&) {
      static const std::regex state_re(R"(fullscreen_state\(\{[^}]*internal=(\d))");
      std::lock_guard lock(seen_mutex);
      for (auto it = std::sregex_iterator(script.begin(), script.end(), state_re); it != std::sregex_iterator(); ++it)
        seen.fullscreen = std::stoi((*it)[1]);
      if (script.find("action='set'}") != std::string::npos && script.find("window.float(") != std::string::npos)
        seen.floating = true;
      if (script.find("action='unset'}") != std::string::npos) seen.floating = false;
      publish(seen);
    });
    // A window an earlier test minimised is back on its workspace (the stand-in lists it there):
    // the service sees it return before this test begins.
    auto service = compositor_window::placement_service();
    ASSERT_TRUE(service.has_value()) << service.error().message;
    ASSERT_TRUE(halvo::testing::wait_for([&] {
      if (!(*service)->hiding()) return true;
      (*service)->request_refresh();
      return false;
    }, 10s));
    wayland_window = true;
    WorkspaceComposer::SetUp();
  }
  void TearDown() override {
    WorkspaceComposer::TearDown();
    for (const char* name : {"XDG_RUNTIME_DIR", "HYPRLAND_INSTANCE_SIGNATURE", "WAYLAND_DISPLAY"}) {
      auto found = saved_env.find(name);
      if (found == saved_env.end()) ::unsetenv(name);
      else ::setenv(name, found->second.c_str(), 1);
    }
  }
  // The client list the stand-in answers with: this process's window in the state it reached.
  void publish(const Seen& state) {
    const bool maximised = state.fullscreen == 1 && !state.floating;
    const bool full = state.fullscreen == 2 && !state.floating;
    const int x = maximised ? 0 : full ? 0 : 400, y = maximised ? 30 : full ? 0 : 200;
    const int w = maximised || full ? 1920 : 900, h = maximised ? 1050 : full ? 1080 : 600;
    compositor->set_clients(fmt::format(
        R"([{{"address":"0x55aa01","pid":{},"class":"com.halvo.glaze.dev","mapped":true,"floating":{},"xwayland":false,)"
        R"("hidden":false,"at":[{},{}],"size":[{},{}],"monitor":0,"fullscreen":{},"fullscreenClient":{},)"
        R"("workspace":{{"id":1,"name":"1"}},"title":"Halvo"}}])",
        ::getpid(), state.floating ? "true" : "false", x, y, w, h, state.fullscreen, state.fullscreen));
  }
  Seen compositor_state() {
    std::lock_guard lock(seen_mutex);
    return seen;
  }
  std::optional<std::string> route(std::string_view command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(std::string(command), cx); });
  }
  std::uint8_t presentation() {
    return on_workspace([](Workspace& ws, auto&) { return ws.presentation(); });
  }

  // The program asks one placement service for the whole process, started on the first
  // instance socket it met: every test's stand-in answers at that same place, so a test passes
  // whatever ran before it.
  static const halvo::testing::TempDir& runtime() {
    static const halvo::testing::TempDir dir;
    return dir;
  }
  std::map<std::string, std::string> saved_env;
  std::optional<halvo::testing::StandInCompositor> compositor;
  std::mutex seen_mutex;
  Seen seen;
};

// Minimise on Hyprland is the compositor's: it moves the window to its hidden workspace, and the
// platform window is not minimised as well.
TEST_F(WorkspaceOnHyprland, MinimiseAsksTheCompositorToHideTheWindow) {
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.window_geometry().compositor_places_window(); }); }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(route("window-minimize"), std::nullopt);
  EXPECT_TRUE(pump_until([&] {
    for (const std::string& request : compositor->requests())
      if (request.find(compositor_window::kHiddenWorkspace) != std::string::npos) return true;
    return false;
  }, 10s));
  pump_until([] { return false; }, 100ms);
  EXPECT_EQ(std::count(native->operations.begin(), native->operations.end(), "minimize"), 0);
}

// A surface keeps the presentation it was opened over: Fullsize and Focus change nothing while
// the Colors viewer is open.
TEST_F(WorkspaceOnHyprland, FullsizeAndFocusWaitForAnOpenSurfaceToClose) {
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.window_geometry().compositor_places_window(); }); }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(route("fullsize"), std::nullopt);
  ASSERT_EQ(presentation(), 4);
  on_workspace([](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open_colors_viewer(ws, cx); });
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
  const std::uint8_t under = presentation();
  for (const char* command : {"focus", "fullsize"}) {
    EXPECT_EQ(route(command), std::nullopt) << command;
    EXPECT_EQ(presentation(), under) << command;
    EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); })) << command;
  }
}

// A mode command keeps a work presentation that the compositor holds: while its last verified
// placement found the window tiled, Expanded stays across the switch; with the window floating,
// the switch shows the presentation the command asks for. The launcher switches through the same
// test and asks for the presentation it shows in, so it keeps Expanded either way.
TEST_F(WorkspaceOnHyprland, AModeSwitchKeepsAPresentationTheCompositorHolds) {
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.window_geometry().compositor_places_window(); }); }));
  // The window stays as published: the workspace's own placements change nothing here.
  compositor->on_dispatch([](const std::string&, halvo::testing::StandInCompositor&) {});
  compositor_window::PlacementService* service = *compositor_window::placement_service();
  struct Case {
    bool floating;
    bool launcher;
    std::uint8_t after;
  };
  const Case cases[] = {{false, false, kExpandedPresentation},
                        {true, false, kWorkspacePresentation},
                        {false, true, kExpandedPresentation},
                        {true, true, kExpandedPresentation}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} by {}", c.floating ? "floating" : "tiled", c.launcher ? "the launcher" : "mode:files"));
    {
      std::lock_guard lock(seen_mutex);
      seen = Seen{0, c.floating};
      publish(seen);
    }
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kExpandedPresentation, cx); });
    ASSERT_EQ(presentation(), kExpandedPresentation);
    // The switch follows a fresh readback of the published window within one update.
    ASSERT_TRUE(pump_until([&] {
      return on_workspace([&](Workspace& ws, auto& cx) {
        const auto placed = service->verified_placement();
        if (!placed || placed->window.floating != c.floating) return false;
        if (c.launcher) WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::OpenMode, WorkspaceMode(WorkspaceMode::files)}, cx);
        else EXPECT_EQ(ws.route_shell_action("mode:files", cx), std::nullopt);
        return true;
      });
    }));
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::files);
    EXPECT_EQ(presentation(), c.after);
  }
}

// Settings' panel as its events see it: the section it is told to show.
struct SectionsSeen final : SettingsPanelHandle {
  std::vector<std::uint8_t> sections;
  void select_section(std::uint8_t section) override { sections.push_back(section); }
  void set_status(std::string) override {}
  void notify() override {}
};

// The mode switches the user asks for by a workspace action, a hotkey, the launcher and
// Settings' mode buttons: from the compact bar each shows the presentation it asks for; from a
// Fullsize the compositor holds (no surface open) each keeps Fullsize. Plugins from the launcher
// is Settings' Plugins page, shown Expanded either way.
TEST_F(WorkspaceOnHyprland, ModeSwitchesKeepAFullsizeTheCompositorHolds) {
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.window_geometry().compositor_places_window(); }); }));
  const auto hotkey = [this](HotkeyKind kind, std::variant<std::monostate, WorkspaceMode, std::uint32_t, std::string> payload = {}) {
    return std::function<void()>([this, action = HotkeyAction{kind, std::move(payload)}] {
      on_workspace([&](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, action, cx); });
    });
  };
  const auto settings_opens = [this](WorkspaceMode mode) {
    return std::function<void()>([this, mode] {
      on_workspace([&](Workspace& ws, auto& cx) {
        SectionsSeen panel;
        ws.join<SettingsJoin>().handle_event(ws, settings_event::OpenMode{mode.id()}, panel, cx);
      });
    });
  };
  namespace act = actions::workspace;
  constexpr std::uint8_t kHeld = 4;
  struct Entry {
    const char* name;
    std::function<void()> run;
    WorkspaceMode mode;
    std::uint8_t asked;
    std::uint8_t held = kHeld;
    std::optional<ui::settings::Section> section = std::nullopt;
  };
  const std::vector<Entry> entries = {
      {"halvo::System", [this] { dispatch<act::System>(); }, WorkspaceMode::system, kExpandedPresentation},
      {"halvo::Conversations", [this] { dispatch<act::Conversations>(); }, WorkspaceMode::chat, kWorkspacePresentation},
      {"halvo::Music", [this] { dispatch<act::Music>(); }, WorkspaceMode::music, kCommandBarPresentation},
      {"halvo::Projects", [this] { dispatch<act::Projects>(); }, WorkspaceMode::projects, kCommandBarPresentation},
      {"halvo::Symbols", [this] { dispatch<act::Symbols>(); }, WorkspaceMode::symbols, kCommandBarPresentation},
      {"hotkey ChatWorkspace", hotkey(HotkeyKind::ChatWorkspace), WorkspaceMode::chat, kWorkspacePresentation},
      {"hotkey AppSettings", hotkey(HotkeyKind::AppSettings), WorkspaceMode::settings, kExpandedPresentation},
      {"hotkey ViewerSettings", hotkey(HotkeyKind::ViewerSettings), WorkspaceMode::settings, kExpandedPresentation},
      {"hotkey OpenMode web", hotkey(HotkeyKind::OpenMode, WorkspaceMode(WorkspaceMode::web)), WorkspaceMode::web,
       kWorkspacePresentation},
      // The launcher asks for the presentation it shows in.
      {"launcher terminal", hotkey(HotkeyKind::OpenMode, WorkspaceMode(WorkspaceMode::terminal)),
       WorkspaceMode::terminal, kCommandBarPresentation},
      {"launcher files", hotkey(HotkeyKind::OpenMode, WorkspaceMode(WorkspaceMode::files)), WorkspaceMode::files,
       kCommandBarPresentation},
      {"launcher plugins", hotkey(HotkeyKind::OpenMode, WorkspaceMode(WorkspaceMode::plugins)),
       WorkspaceMode::settings, kExpandedPresentation, kExpandedPresentation, ui::settings::Section::plugins},
      {"Settings opens system", settings_opens(WorkspaceMode::system), WorkspaceMode::system, kExpandedPresentation},
      {"Settings opens music", settings_opens(WorkspaceMode::music), WorkspaceMode::music, kCommandBarPresentation},
      {"Settings opens plugins", settings_opens(WorkspaceMode::plugins), WorkspaceMode::plugins, kWorkspacePresentation},
  };
  for (const Entry& entry : entries)
    for (const bool held : {false, true}) {
      SCOPED_TRACE(fmt::format("{} from {}", entry.name, held ? "a held Fullsize" : "the compact bar"));
      on_workspace([&](Workspace& ws, auto& cx) {
        ws.set_mode(WorkspaceMode::paper, held ? kWorkspacePresentation : kCommandBarPresentation, cx);
        // Another page than the one the row asks for, so the row's own choice shows.
        ws.join<SettingsJoin>().select_section(ui::settings::Section::music, cx);
      });
      if (held) {
        ASSERT_EQ(route("fullsize"), std::nullopt);
        ASSERT_EQ(presentation(), kHeld);
      }
      // The actions start from the focused element of the frame the window shows.
      frame();
      entry.run();
      EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), entry.mode);
      EXPECT_EQ(presentation(), held ? entry.held : entry.asked);
      if (entry.section) {
        EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) -> std::optional<ui::settings::SectionChoice> {
                    const auto& settings = ws.join<SettingsJoin>().settings();
                    if (!settings) return std::nullopt;
                    return settings->read(cx.app()).section;
                  }),
                  std::optional<ui::settings::SectionChoice>(*entry.section));
      }
    }
}

TEST_F(WorkspaceOnHyprland, FullsizeAndFocusPutAFloatingWindowIntoTheCompositorsMaximisedAndFullscreenStates) {
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.window_geometry().compositor_places_window(); }); }));
  struct Case {
    std::string_view command;
    std::uint8_t presentation;
    int fullscreen;
  };
  const Case cases[] = {{"fullsize", 4, 1}, {"focus", 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The window floats on the compositor; the last readback is older than a fresh one.
    {
      std::lock_guard lock(seen_mutex);
      seen = Seen{};
      publish(seen);
    }
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(route(c.command), std::nullopt);
    EXPECT_EQ(presentation(), c.presentation);
    EXPECT_TRUE(pump_until([&] {
      const Seen now = compositor_state();
      return now.fullscreen == c.fullscreen && !now.floating;
    }, 10s)) << "fullscreen " << compositor_state().fullscreen << " floating " << compositor_state().floating;
    // The same command again returns to the work presentation.
    EXPECT_EQ(route(c.command), std::nullopt);
    EXPECT_EQ(presentation(), kWorkspacePresentation);
    pump_until([] { return false; }, 50ms);
  }
}

// The template picker's three ways of ending without a file: a failure of the prompt, a prompt
// closed without an answer and a cancel, each told apart on the notice line.
TEST_F(WorkspaceComposer, TheTemplatePickerTellsAClosedPromptFromAFailedOne) {
  using Answer = halvo::Result<std::optional<std::vector<std::filesystem::path>>>;
  struct Case {
    const char* name;
    Answer answer;
    std::string notice;
  };
  std::vector<Case> cases;
  cases.push_back({"failed", Answer(std::unexpected(halvo::Error("No file chooser portal"))),
                   "Template picker failed: No file chooser portal"});
  cases.push_back({"closed", Answer(std::unexpected(halvo::Error(std::string(glaze::kPathPromptClosed)))),
                   fmt::format("Template picker closed: {}", glaze::kPathPromptClosed)});
  // Only the prompt's own closure is one: another error text is a failure whatever it says.
  cases.push_back({"dropped answer", Answer(std::unexpected(halvo::Error("oneshot canceled"))),
                   "Template picker failed: oneshot canceled"});
  cases.push_back({"cancelled", Answer(std::nullopt), "before the picker"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform->path_answers.push_back(std::move(c.answer));
    ASSERT_FALSE(on_workspace([](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
      return ws.route_shell_action("open-notes-gallery", cx);
    }));
    on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.set_notice("before the picker", cx);
      ws.join<NotesGalleryJoin>().gallery()->update(
          cx.app(), [](ui::notes_gallery::NotesGallery&, glaze::Context<ui::notes_gallery::NotesGallery>& gcx) {
            gcx.emit(ui::notes_gallery::NotesGalleryEvent{ui::notes_gallery::ImportTemplate{}});
          });
    });
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(platform->path_prompts.back().prompt, "Choose a Markdown note template");
    EXPECT_EQ(notice(), c.notice);
  }
}

// The Reduce motion preference reaches the workspace's music panel whatever the environment
// said when the panel was made, and turning it off gives the environment its say again.
TEST_F(WorkspaceComposer, TheReduceMotionPreferenceReachesTheMusicPanel) {
  ::unsetenv("HALVO_GLAZE_REDUCE_MOTION");
  const auto apply = [&](bool reduce) {
    return on_workspace([&](Workspace& ws, auto& cx) {
      auto preferences = ::halvo::settings::default_preferences();
      preferences.reduce_motion = reduce;
      SectionsSeen panel;
      ws.join<SettingsJoin>().handle_event(ws, settings_event::PreferencesChanged{preferences}, panel, cx);
      return ws.music_panel()->read(cx.app()).reduced_motion;
    });
  };
  EXPECT_TRUE(apply(true));
  EXPECT_FALSE(apply(false));
  ::setenv("HALVO_GLAZE_REDUCE_MOTION", "1", 1);
  EXPECT_TRUE(apply(false));
  ::unsetenv("HALVO_GLAZE_REDUCE_MOTION");
}

}  // namespace workspace_composer_test
}  // namespace
}  // namespace halvo::workspace
