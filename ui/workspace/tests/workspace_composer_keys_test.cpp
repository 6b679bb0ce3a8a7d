// Keys, pointer buttons and panel events reaching the workspace: the cancel keystroke, the
// root listeners, hotkeys and the shortcut service, the capture pruning, and what the panels ask
// the workspace for.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdlib>

#include "domain/state/mode_layout.h"
#include "domain/window_actions/window_command.h"
#include "foundation/json/value.h"
#include "foundation/uuid/uuid.h"
#include "platform/compositor_window/own_window.h"
#include "testing/wait_for.h"
#include "ui/quit/quit_protocol.h"
#include "ui/actions/actions.h"
#include "ui/browser/browser_panel.h"
#include "ui/chat/chat_panel.h"
#include "ui/document/document_panel.h"
#include "ui/multi_tool/multi_tool_panel.h"
#include "ui/music/music_panel.h"
#include "ui/native_commands/native_commands_panel.h"
#include "ui/plugins/plugins_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/transient_dictation/pane_view.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/calculator/calculator_panel.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/calculator.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/joins/colors.h"
#include "ui/workspace/joins/dictation_pane.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/multi_tool.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/plugins.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/workspace/tests/workspace_composer_fixture.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/workspace_panel_events.h"

namespace halvo::workspace {
namespace {
namespace workspace_composer_keys_test {

using namespace workspace_composer_fixture;

TEST(CancelKeystroke, OnlyControlOrAltWithCAlone) {
  const auto stroke = [](bool control, bool alt, bool shift, std::string key) {
    glaze::Keystroke k;
    k.key = std::move(key);
    k.modifiers.control = control;
    k.modifiers.alt = alt;
    k.modifiers.shift = shift;
    return k;
  };
  EXPECT_TRUE(is_cancel_keystroke(stroke(true, false, false, "c")));
  EXPECT_TRUE(is_cancel_keystroke(stroke(false, true, false, "c")));
  EXPECT_FALSE(is_cancel_keystroke(stroke(true, true, false, "c")));
  EXPECT_FALSE(is_cancel_keystroke(stroke(true, false, true, "c")));
  EXPECT_FALSE(is_cancel_keystroke(stroke(false, false, false, "c")));
  EXPECT_FALSE(is_cancel_keystroke(stroke(true, false, false, "x")));
}

TEST_F(WorkspaceComposer, ControlCClearsTheComposerThenDismissesTheWindow) {
  const auto control_c = [&](bool held) {
    native->simulate_input(glaze::KeyDownEvent{{{.control = true}, "c", std::nullopt}, held});
    native->simulate_frame_request();
  };
  const auto hides = [&] { return std::count(platform->log.begin(), platform->log.end(), "hide"); };
  type("half a thought");
  control_c(true);  // a held key never clears
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "half a thought");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_notice("an earlier refusal", cx); });
  control_c(false);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.entry_draft.text; }), "");
  // The cleared composer is the current one: what was refused before no longer stands.
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(hides(), 0);
  control_c(false);  // on the empty composer: the window is dismissed
  EXPECT_EQ(hides(), 1);
  // Control+Alt+C is not the cancel key.
  type("kept");
  native->simulate_input(glaze::KeyDownEvent{{{.control = true, .alt = true}, "c", std::nullopt}});
  native->simulate_frame_request();
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "kept");
}

// A draft set on the terminal composer (the bar's, where it takes the keys) while an input
// method composes in it is refused: the composition stays and the refusal is the notice. Once
// the composition ends it is set, with its selection.
TEST_F(WorkspaceComposer, TheTerminalComposersDraftIsNotSetOverAComposition) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  frame();
  on_workspace([](Workspace& ws, auto& cx) { ws.focus_composer(cx); });
  frame();
  ASSERT_NE(native->input_handler(), nullptr);
  native->input_handler()->replace_and_mark_range(std::nullopt, "ka", std::nullopt);
  native->simulate_frame_request();
  const auto set = [&](std::string_view text, std::size_t anchor, std::size_t head) {
    return on_workspace([&](Workspace& ws, auto& cx) {
      return ws.set_composer_draft(ws.composer_target(WorkspaceMode::terminal, cx.app()), text, anchor, head, cx);
    });
  };
  EXPECT_FALSE(set("", 0, 0));
  EXPECT_EQ(notice(), std::string(kTerminalKeptOwnership));
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "ka");

  native->input_handler()->unmark();
  native->simulate_frame_request();
  EXPECT_TRUE(set("ls -la", 3, 6));
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "ls -la");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              return ws.composer(WorkspaceMode::terminal).read(cx.app()).selection_anchor_head();
            }),
            (std::pair<std::size_t, std::size_t>(3, 6)));
}

// Over the calculator, Control+C clears an expression; with only blanks left it hides the window
// and leaves the calculator open for its return. A held key does neither and goes no further.
TEST_F(WorkspaceComposer, ControlCOverTheCalculatorClearsItThenHidesTheWindow) {
  const auto control_c = [&](bool held) {
    native->simulate_input(glaze::KeyDownEvent{{{.control = true}, "c", std::nullopt}, held});
    native->simulate_frame_request();
  };
  const auto hides = [&] { return std::count(platform->log.begin(), platform->log.end(), "hide"); };
  const auto expression = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return std::string(ws.join<CalculatorJoin>().calculator()->read(cx.app()).input().read(cx.app()).text());
    });
  };
  const auto set_expression = [&](const char* text) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.join<CalculatorJoin>().calculator()->update(cx.app(), [&](calculator::CalculatorPanel& p, auto& pcx) { p.set_expression(text, pcx); });
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.join<CalculatorJoin>().open_calculator_viewer(ws, cx); });
  frame();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<CalculatorJoin>().over_view(); }));
  set_expression("12 * 3");
  control_c(true);
  EXPECT_EQ(expression(), "12 * 3");
  control_c(false);
  EXPECT_EQ(expression(), "");
  EXPECT_EQ(hides(), 0);
  set_expression("   ");
  control_c(false);
  EXPECT_EQ(hides(), 1);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<CalculatorJoin>().over_view(); }));
}

// Over another surface Control+C closes it back to the view it was opened over (the Search bar
// when it keeps none) and hides the window; a held key does nothing.
TEST_F(WorkspaceComposer, ControlCOverASurfaceClosesItBackAndHidesTheWindow) {
  const auto control_c = [&](bool held) {
    native->simulate_input(glaze::KeyDownEvent{{{.control = true}, "c", std::nullopt}, held});
    native->simulate_frame_request();
  };
  const auto hides = [&] { return std::count(platform->log.begin(), platform->log.end(), "hide"); };
  const auto shown = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); });
  };
  ASSERT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation));
  on_workspace([](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open_colors_viewer(ws, cx); });
  frame();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
  control_c(true);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
  EXPECT_EQ(hides(), 0);
  control_c(false);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
  EXPECT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation));
  EXPECT_EQ(hides(), 1);

  // The system commands list keeps no view to go back to: the Search bar. Its open confirmation
  // closes and its status line empties without a sentence of its own.
  on_workspace([](Workspace& ws, auto& cx) { ws.join<NativeCommandsJoin>().open(ws, true, cx); });
  const auto commands = *on_workspace([](Workspace& ws, auto&) { return ws.join<NativeCommandsJoin>().commands_panel(); });
  const auto& read = with([&](glaze::App& app) -> const native_commands::NativeCommandsPanel& { return commands.read(app); });
  ASSERT_EQ(on_workspace([&](Workspace&, glaze::Context<Workspace>& cx) {
              return commands.update(cx.app(), [](auto& p, auto& pcx) { return p.choose_system_command(3, pcx); });  // Restart
            }),
            std::nullopt);
  on_workspace([&](Workspace&, glaze::Context<Workspace>& cx) {
    commands.update(cx.app(), [](auto& p, auto& pcx) { p.set_status(std::string("Restart: waiting"), pcx); });
  });
  frame();
  ASSERT_EQ(read.pending(), native_commands::PendingInteraction::confirmation);
  const auto generation = read.generation();
  control_c(false);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<NativeCommandsJoin>().over_view(); }));
  EXPECT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::files), kCommandBarPresentation));
  EXPECT_EQ(hides(), 2);
  EXPECT_EQ(read.pending(), native_commands::PendingInteraction::none);
  EXPECT_EQ(read.status(), std::nullopt);
  EXPECT_GT(read.generation(), generation) << "a control drawn with the confirmation is stale now";
  EXPECT_EQ(notice(), std::nullopt);
}

// Assistive technology edits a Multi Tool field only while the tool shown has that field;
// another tool's field, or any once the surface is closed, is not this join's to take.
TEST_F(WorkspaceComposer, TheMultiToolTakesEditsOnlyOfTheFieldsItsToolShows) {
  namespace mt = halvo::multi_tool;
  on_workspace([](Workspace& ws, auto& cx) { ws.join<MultiToolJoin>().open(ws, cx); });
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); }); }));
  const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().multi_tool(); });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return panel.read(app).ready(); }); }));
  const auto rows = with([&](glaze::App& app) { return panel.read(app).field_rows(app); });
  ASSERT_FALSE(rows.empty());
  std::optional<mt::FieldName> hidden;
  for (std::size_t i = 0; i < mt::kFieldCount; ++i) {
    const auto field = static_cast<mt::FieldName>(i);
    if (std::ranges::none_of(rows, [&](const mt::FieldRow& row) { return row.field == field; })) hidden = field;
  }
  ASSERT_TRUE(hidden.has_value()) << "the first tool shows every field";
  const auto refusal = [&](const std::string& id) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.join<MultiToolJoin>().field_refusal(ws, id, cx.app()); });
  };
  const std::string shown = "multi-tool." + std::string(mt::field_name(rows.front().field));
  EXPECT_EQ(refusal(shown), std::nullopt);
  EXPECT_EQ(refusal("multi-tool." + std::string(mt::field_name(*hidden))), std::optional<std::string>(kToolFieldNotEditable));
  EXPECT_EQ(refusal("multi-tool.no-such-field"), std::nullopt);
  on_workspace([](Workspace& ws, auto& cx) { ws.join<MultiToolJoin>().leave(ws, cx); });
  EXPECT_EQ(refusal(shown), std::nullopt);
}

// Over the Multi Tool, Control+C lets go of the session-only API key with the surface.
TEST_F(WorkspaceComposer, ControlCOverTheMultiToolForgetsItsSessionKey) {
  namespace mt = halvo::multi_tool;
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) { ws.join<MultiToolJoin>().open(ws, cx); });
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); }); }));
  const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().multi_tool(); });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return panel.read(app).ready(); }); }));
  const auto key_field = with([&](glaze::App& app) { return panel.read(app).field(mt::FieldName::key); });
  on_workspace([&](Workspace&, glaze::Context<Workspace>& cx) {
    key_field.update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("sk-session-only", fcx); });
  });
  frame();
  native->simulate_input(glaze::KeyDownEvent{{{.control = true}, "c", std::nullopt}, false});
  native->simulate_frame_request();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); }));
  EXPECT_EQ(with([&](glaze::App& app) { return std::string(key_field.read(app).text()); }), "");
  EXPECT_EQ(with([&](glaze::App& app) { return panel.read(app).text(mt::FieldName::key); }), "");
  EXPECT_EQ(std::count(platform->log.begin(), platform->log.end(), "hide"), 1);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::files), kCommandBarPresentation));
}

TEST_F(WorkspaceComposer, CollapseInTheBarClearsTheComposerThenHides) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  frame();
  type("draft");
  const auto hides = [&] { return std::count(platform->log.begin(), platform->log.end(), "hide"); };
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("collapse", cx); }), std::nullopt);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  EXPECT_EQ(hides(), 0);
  on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("collapse", cx); });
  EXPECT_EQ(hides(), 1);
}

// Dismiss takes the first step that applies, and only that one: each row sets up the state its
// step acts on, and the window is hidden only by the steps that hide it.
TEST_F(WorkspaceComposer, DismissTakesTheFirstStepThatApplies) {
  using M = WorkspaceMode;
  const auto hides = [&] { return std::count(platform->log.begin(), platform->log.end(), "hide"); };
  const auto music = [&](auto f) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.music_panel()->update(cx.app(), [&](ui::music::MusicPanel& p, auto& pcx) {
        f(p);
        pcx.notify();
      });
    });
  };
  const auto where = [&] { return on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }); };
  const auto pane_busy_or_open = [](Workspace& ws, auto& cx) {
    const auto& pane = ws.join<DictationPaneJoin>().pane();
    if (!pane) return false;
    const auto& model = pane->read(cx.app()).model;
    return model.is_open() || model.busy();
  };
  // The view the calculator was shown over, which the dictation pane's case comes back to.
  std::pair<WorkspaceMode, std::uint8_t> under_calculator{M::files, 0};
  struct Case {
    const char* step;
    std::function<void()> set;
    std::function<void()> check;
    long hidden;
  };
  const Case cases[] = {
      {"the document shown over Search closes",
       [&] {
         ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) {
                     return ws.join<DocumentJoin>().open_read_only(ws, "Project conversation", "# T", cx);
                   }),
                   std::nullopt);
         ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }));
       },
       [&] {
         EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }));
         EXPECT_EQ(where().first, M::files);
       },
       0},
      {"a project conversation read over Search closes back into Projects",
       [&] {
         ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) {
                     ws.set_mode(M::projects, kWorkspacePresentation, cx);
                     return ws.join<DocumentJoin>().open_read_only(ws, "Project conversation", "# T", cx, true);
                   }),
                   std::nullopt);
         ASSERT_EQ(where(), std::pair(M(M::files), kWorkspacePresentation));
       },
       [&] {
         EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }));
         EXPECT_EQ(where(), std::pair(M(M::projects), kWorkspacePresentation));
       },
       0},
      {"a note command sent to the Terminal goes back through its return",
       [&] {
         on_workspace([](Workspace& ws, auto& cx) {
           ws.join<DocumentJoin>().document()->update(cx.app(), [](ui::document::FileDocumentPanel&, auto& pcx) {
             pcx.emit(ui::document::NoteEvent{ui::document::CommandReturn{}});
           });
         });
         pump_until([] { return false; }, 20ms);
         ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().note_command_waiting(); }));
         ASSERT_EQ(where().first, M::terminal);
       },
       // This note is no longer open: the return says so, and nothing else happens.
       [&] {
         EXPECT_EQ(notice(), std::optional<std::string>("This note command return context is stale."));
         EXPECT_EQ(where().first, M::terminal);
       },
       0},
      {"the music bar's open tray closes",
       [&] {
         on_workspace([](Workspace& ws, auto& cx) {
           ws.clear_notice(cx);
           ws.set_mode(M::music, kCommandBarPresentation, cx);
           ws.composer(M::music).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("harbour", fcx); });
         });
         music([](ui::music::MusicPanel& p) { p.tray_open = true; });
       },
       [&] {
         EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).tray_open; }));
         EXPECT_EQ(composer_text(M::music), "harbour");
       },
       0},
      {"then the music bar's text is cleared", [] {},
       [&] {
         EXPECT_EQ(composer_text(M::music), "");
         EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.composer_draft(M::music)->text; }), "");
         EXPECT_EQ(where(), std::pair(M(M::music), kCommandBarPresentation));
       },
       0},
      {"the open dictation pane goes, back to the view it was opened over, and the window with it",
       [&] {
         on_workspace([](Workspace& ws, auto& cx) {
           ws.set_mode(M::notes, kCommandBarPresentation, cx);
           ws.join<DictationPaneJoin>().toggle_dictation_pane(ws, false, cx);
         });
         ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.join<DictationPaneJoin>().open(cx.app()); }));
         ASSERT_EQ(where(), std::pair(M(M::files), kCommandBarPresentation));
       },
       [&] {
         // The pane closes at once; its microphone stops on a worker thread, and until it has the
         // pane refuses to open again, so the next case waits for that too.
         EXPECT_TRUE(pump_until([&] { return !on_workspace([&](Workspace& ws, auto& cx) { return pane_busy_or_open(ws, cx); }); }));
         EXPECT_EQ(where(), std::pair(M(M::notes), kCommandBarPresentation));
       },
       1},
      {"a dictation pane opened over the calculator gives the calculator back",
       [&] {
         on_workspace([](Workspace& ws, auto& cx) {
           ws.set_mode(M::notes, kWorkspacePresentation, cx);
           ws.join<CalculatorJoin>().open_calculator_viewer(ws, cx);
         });
         ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<CalculatorJoin>().over_view(); }));
         under_calculator = where();
         on_workspace([](Workspace& ws, auto& cx) { ws.join<DictationPaneJoin>().toggle_dictation_pane(ws, false, cx); });
         ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.join<DictationPaneJoin>().open(cx.app()); }));
         ASSERT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<CalculatorJoin>().over_view(); }));
       },
       [&] {
         EXPECT_TRUE(pump_until(
             [&] { return !on_workspace([](Workspace& ws, auto& cx) { return ws.join<DictationPaneJoin>().open(cx.app()); }); }));
         EXPECT_EQ(where(), under_calculator);
         EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<CalculatorJoin>().over_view(); }))
             << "the surface open before the dictation is open again";
         on_workspace([](Workspace& ws, auto& cx) { ws.close_surfaces(cx); });
       },
       1},
      {"the player's back step, in the music workspace",
       [&] {
         on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(M::music, kWorkspacePresentation, cx); });
         frame();
         music([](ui::music::MusicPanel& p) { p.search_open = true; });
       },
       [&] {
         EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).search_open; }));
         EXPECT_EQ(where(), std::pair(M(M::music), kWorkspacePresentation));
       },
       0},
      {"otherwise the window goes, the mode chooser with it",
       [&] {
         on_workspace([](Workspace& ws, auto& cx) {
           ws.set_mode(M::notes, kCommandBarPresentation, cx);
           (void)ws.route_shell_action("choose-mode", cx);
         });
         ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
       },
       [&] {
         EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
         EXPECT_EQ(where(), std::pair(M(M::notes), kCommandBarPresentation));
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    c.set();
    const auto before = hides();
    on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::Dismiss, {}}, cx); });
    pump_until([] { return false; }, 20ms);
    c.check();
    EXPECT_EQ(hides() - before, c.hidden);
  }
}

// A note's Command goes to the Terminal and the step back returns into the note in the
// presentation it left from: the document view shown over Files, the chrome it had, the note's
// editor focused; the excursion is over, so a second Command is taken.
TEST_F(WorkspaceComposer, ANoteCommandReturnsToThePresentationItLeftFrom) {
  using M = WorkspaceMode;
  const std::string path = dir / "Errand.md";
  std::ofstream(path) << "# Errand\nbank\n";
  const auto panel = [&](auto f) {
    return on_workspace([&](Workspace& ws, auto& cx) {
      return ws.join<DocumentJoin>().document()->update(cx.app(), [&](ui::document::FileDocumentPanel& p, auto& pcx) {
        return f(p, pcx);
      });
    });
  };
  const auto where = [&] { return on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }); };
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.join<DocumentJoin>().document()->update(cx.app(), [](ui::document::FileDocumentPanel& p, auto&) { p.set_next_note_mode(true); });
    ws.join<DocumentJoin>().open(ws, path, nullptr, std::nullopt, cx);
  });
  ASSERT_TRUE(pump_until([&] { return panel([](ui::document::FileDocumentPanel& p, auto&) { return p.note_settled(); }); }, 30s));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(M::files, kExpandedPresentation, cx); });
  frame();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }));

  panel([](ui::document::FileDocumentPanel& p, auto& pcx) {
    p.open_note_command(pcx);
    return 0;
  });
  pump_until([] { return false; }, 20ms);
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().note_command_waiting(); }));
  ASSERT_EQ(where(), std::pair(M(M::terminal), kWorkspacePresentation));

  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::Dismiss, {}}, cx); });
  pump_until([] { return false; }, 20ms);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().note_command_waiting(); }));
  EXPECT_EQ(where(), std::pair(M(M::files), kExpandedPresentation));
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }));
  frame();
  const bool editor_focused = with([&](glaze::App& app) {
    return app
        .update_window(native->handle.window_id,
                       [&](glaze::Window& w, glaze::App& a) {
                         auto editor = workspace->read(a).join<DocumentJoin>().document()->read(a).editor();
                         return editor && w.focus_id() == editor->read(a).focus_handle().id();
                       })
        .value_or(false);
  });
  EXPECT_TRUE(editor_focused) << "the note's editor has the keys again";
  panel([](ui::document::FileDocumentPanel& p, auto& pcx) {
    p.open_note_command(pcx);
    return 0;
  });
  pump_until([] { return false; }, 20ms);
  EXPECT_EQ(where().first, M::terminal) << "the first excursion ended";
}

// A workspace whose draft storage could not be opened.
class NoteReturnWithoutDraftStorage : public WorkspaceComposer {
 protected:
  NoteReturnWithoutDraftStorage() {
    adjust_start = [](WorkspaceStart& start) { start.restored.saves_allowed = false; };
  }
};

// Going back to the note saves the terminal's draft first: while it cannot be saved the return
// stays retained and the reason is shown, so the user can fix it and go back then.
TEST_F(NoteReturnWithoutDraftStorage, ANoteCommandReturnWaitsUntilTheTerminalsDraftIsSaved) {
  using M = WorkspaceMode;
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<DocumentJoin>().document()->update(cx.app(), [](ui::document::FileDocumentPanel&, auto& pcx) {
      pcx.emit(ui::document::NoteEvent{ui::document::CommandReturn{}});
    });
  });
  pump_until([] { return false; }, 20ms);
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().note_command_waiting(); }));
  ASSERT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), M::terminal);
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::Dismiss, {}}, cx); });
  pump_until([] { return false; }, 20ms);
  const auto shown = notice();
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->starts_with(kDraftStorageUnavailable)) << *shown;
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().note_command_waiting(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), M::terminal);
}

TEST_F(WorkspaceComposer, ACapturePruningRunsOncePerCaptureAndReportsWhatKeptTheFiles) {
  const Uuid capture = Uuid::random_v4().value();
  halvo::testing::TempDir recordings;
  int deletions = 0;
  const auto start = [&] {
    return on_workspace([&](Workspace& ws, auto& cx) {
      return ws.join<CaptureJoin>().start_pruning(ws, capture, {recordings.path(), recordings / "proof.json", capture, 0},
                                                  [&](const Uuid&) -> std::optional<std::string> {
                                                    ++deletions;
                                                    return std::nullopt;
                                                  },
                                                  cx);
    });
  };
  ASSERT_TRUE(pump_until([&] { return capture_settled(); }));
  ASSERT_TRUE(start());
  EXPECT_FALSE(start()) << "a second proof for a capture in flight is ignored";
  ASSERT_TRUE(pump_until([&] {
    return !on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().cleanup_in_flight(capture); });
  }));
  const auto shown = notice();
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->starts_with("Capture cleanup acknowledgment is unfinished: ")) << *shown;
  EXPECT_TRUE(shown->ends_with(". Its completion proof remains available for restart recovery.")) << *shown;
  EXPECT_EQ(deletions, 0);
  // The proof stays held for the next start's recovery, and the capture counts as busy with it:
  // text routed into a note waits.
  EXPECT_TRUE(on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().holds_cleanup_proof(capture); }));
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
    ws.submit_composer(WorkspaceMode::chat, "/notes a heron", cx);
  });
  EXPECT_EQ(notice(), "Finish recording, recovery or saving before routing text to this editor. Both drafts retained.");
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "");
}

// A cleanup an earlier run finished but never acknowledged, as the memo pair recovery reports
// it with its proof, starts the pruning of that capture's recording files once the state that
// no longer lists the pair is written; a proof that does not verify keeps the files and the
// proof. A cleanup that has just finished here has nothing left to prune.
TEST_F(WorkspaceComposer, ARecoveredCleanupProofStartsThePruningOfItsRecordings) {
  halvo::testing::TempDir recordings;
  // The recovered proof belongs to the Notes draft's recordings.
  const Uuid owner = on_workspace([](Workspace& ws, auto&) {
    return Uuid::parse(*ws.capture_draft(capture::DraftKind::notes).recording_owner).value();
  });
  const auto proven = [&](const Uuid& receipt) {
    const auto proof = voice::cleaned_proof_path(recordings.path(), receipt);
    std::ofstream(proof) << "{}";
    voice::SavedVoiceMemo memo;
    memo.id = receipt;
    memo.owner = owner;
    return capture::CleanupProof{receipt, proof, owner, memo};
  };
  const auto capture = *on_workspace([](Workspace& ws, auto&) { return ws.join<CaptureJoin>().controller(); });
  struct Case {
    const char* name;
    bool recovered;
  };
  for (const Case& c : {Case{"cleaned just now", false}, Case{"recovered with its proof", true}}) {
    const Uuid receipt = Uuid::random_v4().value();
    const auto event = c.recovered ? proven(receipt) : capture::CleanupProof{receipt};
    on_workspace([](Workspace& ws, auto& cx) { ws.set_notice("before", cx); });
    with([&](glaze::App& app) {
      capture.update(app, [&](capture::CaptureController&, glaze::Context<capture::CaptureController>& ccx) {
        ccx.emit(capture::CaptureEvent{event});
      });
    });
    const auto unfinished = [&] {
      const auto shown = notice();
      return shown && shown->starts_with("Capture cleanup acknowledgment is unfinished: ") &&
             shown->ends_with(". Its completion proof remains available for restart recovery.");
    };
    if (!c.recovered) {
      pump_until([] { return false; }, 100ms);
      EXPECT_FALSE(unfinished()) << c.name << ": " << notice().value_or("");
      continue;
    }
    ASSERT_TRUE(pump_until(unfinished)) << c.name << ": " << notice().value_or("no notice");
    EXPECT_FALSE(on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().cleanup_in_flight(receipt); }));
    EXPECT_TRUE(std::filesystem::exists(*event.proof));
  }

  // A quit while a pruning runs waits for it; the pruning that kept the files cancels that quit,
  // so a later settled capture does not quit behind the user's back.
  const Uuid receipt = Uuid::random_v4().value();
  with([&](glaze::App& app) {
    capture.update(app, [&](capture::CaptureController&, glaze::Context<capture::CaptureController>& ccx) {
      ccx.emit(capture::CaptureEvent{proven(receipt)});
    });
  });
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_EQ(notice(), std::string(quit::kFinishingNoteSave));
  ASSERT_TRUE(pump_until([&] { return !on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().cleanup_in_flight(receipt); }); }));
  EXPECT_TRUE(notice()->starts_with("Capture cleanup acknowledgment is unfinished: ")) << *notice();
  with([&](glaze::App& app) {
    capture.update(app, [&](capture::CaptureController& c, glaze::Context<capture::CaptureController>& ccx) {
      ccx.emit(capture::CaptureEvent{capture::CaptureChanged{c.snapshot()}});
    });
  });
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
}

// A recovered cleanup proof is committed only for the memo it answers and the draft that owns
// that memo alone: every other proof is refused before the retained state changes or a pruning
// starts, and the proof and the drafts' listings stay as they were.
TEST_F(WorkspaceComposer, ACleanupProofThatDoesNotAnswerItsOwnersMemoIsRefusedAndKept) {
  using capture::DraftKind;
  halvo::testing::TempDir recordings;
  const auto owner_of = [&](DraftKind kind) {
    return on_workspace([kind](Workspace& ws, auto&) { return Uuid::parse(*ws.capture_draft(kind).recording_owner).value(); });
  };
  const Uuid notes = owner_of(DraftKind::notes);
  const Uuid voice_owner = owner_of(DraftKind::voice);
  const auto listing = [](const capture::CleanupProof& p, const Uuid& owner, std::uint8_t digest) {
    return retained::AcceptedVoiceReceipt{p.receipt.to_string(), owner.to_string(), {digest}, {}, {}, std::nullopt};
  };
  struct Case {
    const char* name;
    std::function<void(capture::CleanupProof&, Workspace&)> change;
    std::string said;
  };
  const std::string retained = " Its completion proof was retained.";
  const Case cases[] = {
      {"a proof named for another memo",
       [&](capture::CleanupProof& p, Workspace&) { p.proof = voice::cleaned_proof_path(recordings.path(), Uuid::random_v4().value()); },
       "The capture completion proof does not match its submitted memo. Its proof and private state were retained."},
      {"a proof without its memo", [](capture::CleanupProof& p, Workspace&) { p.memo.reset(); },
       "The capture completion proof does not match its submitted memo. Its proof and private state were retained."},
      {"an owner no draft has",
       [](capture::CleanupProof& p, Workspace&) { p.owner = p.memo->owner = Uuid::random_v4().value(); },
       "The completed memo has no unique retained recording owner. Its durable cleanup proof was retained."},
      {"a pair the other draft lists",
       [&](capture::CleanupProof& p, Workspace& ws) {
         ws.capture_draft(DraftKind::voice).accepted_voice_receipts.push_back(listing(p, notes, 0));
       },
       "The cleanup proof belongs to another retained recording owner." + retained},
      {"a pair listed under another owner",
       [&](capture::CleanupProof& p, Workspace& ws) {
         ws.capture_draft(DraftKind::notes).accepted_voice_receipts.push_back(listing(p, voice_owner, 0));
       },
       "The cleanup proof belongs to another retained recording owner." + retained},
      {"a pair listed with other digests",
       [&](capture::CleanupProof& p, Workspace& ws) {
         ws.capture_draft(DraftKind::notes).accepted_voice_receipts.push_back(listing(p, notes, 7));
       },
       "The accepted capture identity changed before cleanup could be committed." + retained},
  };
  const auto capture = *on_workspace([](Workspace& ws, auto&) { return ws.join<CaptureJoin>().controller(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Uuid receipt = Uuid::random_v4().value();
    voice::SavedVoiceMemo memo;
    memo.id = receipt;
    memo.owner = notes;
    capture::CleanupProof proof{receipt, voice::cleaned_proof_path(recordings.path(), receipt), notes, memo};
    std::ofstream(*proof.proof) << "{}";
    const auto before = on_workspace([&](Workspace& ws, auto&) {
      c.change(proof, ws);
      return ws.retained_state();
    });
    with([&](glaze::App& app) {
      capture.update(app, [&](capture::CaptureController&, glaze::Context<capture::CaptureController>& ccx) {
        ccx.emit(capture::CaptureEvent{proof});
      });
    });
    EXPECT_EQ(notice(), c.said);
    EXPECT_FALSE(on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().cleanup_in_flight(receipt); }));
    EXPECT_TRUE(on_workspace([&](Workspace& ws, auto&) {
      return ws.retained_state().capture.accepted_voice_receipts == before.capture.accepted_voice_receipts &&
             ws.retained_state().voice_capture.accepted_voice_receipts == before.voice_capture.accepted_voice_receipts;
    })) << "the drafts still list what they listed";
    EXPECT_TRUE(std::filesystem::exists(voice::cleaned_proof_path(recordings.path(), receipt)));
    on_workspace([](Workspace& ws, auto&) {
      ws.capture_draft(DraftKind::notes).accepted_voice_receipts.clear();
      ws.capture_draft(DraftKind::voice).accepted_voice_receipts.clear();
    });
  }
}

// A template waiting for the note's Save is dropped when a cleanup proof is refused meanwhile:
// the refusal is what the user reads, and the saved note is not followed by the template.
TEST_F(WorkspaceComposer, ARefusedCleanupProofFailsTheTemplateWaitingForTheSave) {
  const std::string home = dir / "template-home";
  std::filesystem::create_directories(home);
  // The note is saved under this home; the one before comes back however the test ends.
  struct HomeBack {
    std::optional<std::string> kept;
    ~HomeBack() {
      if (kept) ::setenv("HOME", kept->c_str(), 1);
      else ::unsetenv("HOME");
    }
  } home_back{std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt};
  ::setenv("HOME", home.c_str(), 1);
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("heron", fcx); });
  });
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "heron"; });
  }));
  // The template is chosen in the notes library, where a template whose Save succeeded follows.
  ASSERT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("open-notes-gallery", cx); }));
  // The Save waits for the document settings, which load in the background: the template is
  // chosen again until its Save has started.
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      ws.join<CaptureJoin>().apply_gallery_template(ws, "# Weekly\n", cx);
      return ws.join<CaptureJoin>().controller()->read(cx.app()).saving();
    });
  })) << notice().value_or("no notice");
  const auto capture = *on_workspace([](Workspace& ws, auto&) { return ws.join<CaptureJoin>().controller(); });
  const Uuid receipt = Uuid::random_v4().value();
  const Uuid stranger = Uuid::random_v4().value();
  voice::SavedVoiceMemo memo;
  memo.id = receipt;
  memo.owner = stranger;
  const capture::CleanupProof proof{receipt, voice::cleaned_proof_path(dir / "recordings", receipt), stranger, memo};
  with([&](glaze::App& app) {
    capture.update(app, [&](capture::CaptureController&, glaze::Context<capture::CaptureController>& ccx) {
      ccx.emit(capture::CaptureEvent{proof});
    });
  });
  const std::string refused = "The completed memo has no unique retained recording owner. Its durable cleanup proof was retained.";
  EXPECT_EQ(notice(), refused);
  ASSERT_TRUE(pump_until([&] {
    return !on_workspace([](Workspace& ws, auto& cx) { return ws.join<CaptureJoin>().controller()->read(cx.app()).saving(); });
  }));
  pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); });
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "") << "the note was saved and no template followed it";
}

// The Notes action's first use points the document panel at the notes folder of the saved
// settings and marks it prepared; a later use leaves a location set since alone.
TEST_F(WorkspaceComposer, TheNotesActionPreparesTheNotesLocationOnce) {
  const auto location = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto& panel = ws.join<DocumentJoin>().document()->read(cx.app());
      return std::pair(panel.notes_prepared(), panel.notes_location());
    });
  };
  ASSERT_FALSE(location().first);
  dispatch<actions::workspace::Notes>();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::notes);
  const auto first = location();
  EXPECT_TRUE(first.first);
  EXPECT_TRUE(first.second.is_absolute()) << first.second;
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<DocumentJoin>().document()->update(cx.app(), [](auto& panel, auto&) { panel.prepare_notes_location("/elsewhere"); });
    ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
  });
  frame();
  dispatch<actions::workspace::Notes>();
  EXPECT_EQ(location().second, std::filesystem::path("/elsewhere"));
}

// Back to source outside a contextual Chat says where it is available, from any view.
TEST_F(WorkspaceComposer, BackToSourceElsewhereSaysWhereItIsAvailable) {
  for (WorkspaceMode mode : {WorkspaceMode::terminal, WorkspaceMode::web, WorkspaceMode::chat}) {
    SCOPED_TRACE(mode.key());
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(mode, mode == WorkspaceMode::chat ? kCommandBarPresentation : kWorkspacePresentation, cx);
      ws.clear_notice(cx);
    });
    frame();
    dispatch<actions::workspace::BackToSource>();
    EXPECT_EQ(notice(), "Back to source is available from contextual Chat.");
  }
}

TEST_F(WorkspaceComposer, TheRootListenersStepBackOneThingAtATime) {
  const auto shown = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::tuple(ws.mode(), ws.presentation(), ws.mode_chooser_open()); });
  };
  // The mode chooser opens on the current mode; the back step closes only the chooser.
  dispatch<actions::workspace::ChooseMode>();
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation, true));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ModeChooserState::modes(ws)[ws.mode_chooser().index]; }), WorkspaceMode::chat);
  frame();
  dispatch<actions::workspace::Collapse>();
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation, false));
  // The "choose-mode" verb opens it too, and "collapse" confirms it.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("choose-mode", cx); }), std::nullopt);
  EXPECT_TRUE(std::get<2>(shown()));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("collapse", cx); }), std::nullopt);
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation, false));
  // The web tabs overlay: ClearFilter only hides it.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("browser:tabs", cx); }), std::nullopt);
  frame();
  dispatch<actions::file_finder::ClearFilter>();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return root_shell(ws).tabs_overlay_shown(); }));
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::web), kWorkspacePresentation, false));
  // Then the general back step: the work presentation returns to the bar.
  dispatch<actions::file_finder::ClearFilter>();
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::web), kCommandBarPresentation, false));
  frame();
  dispatch<actions::workspace::Settings>();
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation, false));
}

// The root listens for the window-wide actions in the order they are listed, one listener each.
TEST_F(WorkspaceComposer, TheRootListensForTheWindowActionsInTheirListedOrder) {
  namespace act = actions::workspace;
  namespace cat = actions::catalogue;
  namespace ff = actions::file_finder;
  frame();
  const std::vector<glaze::TypeId> expected = {
      glaze::type_id<act::ShowBar>(), glaze::type_id<act::ToggleBar>(), glaze::type_id<act::ToggleSidebar>(),
      glaze::type_id<act::ToggleFooter>(), glaze::type_id<act::ToggleSize>(), glaze::type_id<act::ToggleFullsize>(),
      glaze::type_id<act::ToggleFocus>(), glaze::type_id<act::ChooseMode>(), glaze::type_id<act::Quit>(),
      glaze::type_id<act::Collapse>(), glaze::type_id<ff::ClearFilter>(), glaze::type_id<act::Settings>(),
      glaze::type_id<act::ImportBrowserCookies>(), glaze::type_id<act::Search>(), glaze::type_id<ff::Filter>(),
      glaze::type_id<cat::Up>(), glaze::type_id<cat::Down>(), glaze::type_id<cat::Open>(), glaze::type_id<cat::Reveal>(),
      glaze::type_id<cat::FilterSymbols>(), glaze::type_id<act::Terminal>(), glaze::type_id<act::Browser>(),
      glaze::type_id<act::Conversations>(), glaze::type_id<act::Notes>(), glaze::type_id<act::Music>(),
      glaze::type_id<act::MusicTopLeft>(), glaze::type_id<act::MusicTopRight>(), glaze::type_id<act::Voice>(),
      glaze::type_id<act::System>(), glaze::type_id<act::Symbols>(), glaze::type_id<act::Sources>(),
      glaze::type_id<act::Projects>(), glaze::type_id<act::WindowCommands>(), glaze::type_id<act::SystemCommands>(),
      glaze::type_id<act::MultiTool>(), glaze::type_id<act::Tools>(), glaze::type_id<act::Paper>(),
      glaze::type_id<act::AskAboutView>(), glaze::type_id<act::BackToSource>(), glaze::type_id<act::Save>(),
      glaze::type_id<act::ExportState>()};
  std::vector<glaze::TypeId> listened;
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App&) {
      const auto& tree = window.rendered_frame().dispatch_tree;
      for (std::size_t id = 0; id < tree.len(); ++id) {
        const auto& node = tree.node(glaze::DispatchNodeId(id));
        if (!node.context || !node.context->contains("Halvo")) continue;
        for (const auto& listener : node.action_listeners) listened.push_back(listener.action_type);
        return;
      }
    });
  });
  EXPECT_EQ(listened, expected);
}

// In the music bar, the arrows move the music panel's row selection while the search field (the
// bar's composer) has the keys; they stop at either end, and a held modifier leaves the
// selection alone.
TEST_F(WorkspaceComposer, TheArrowsMoveTheMusicRowsInTheBarWithinTheList) {
  auto music = *on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx);
    return ws.music_panel();
  });
  with([&](glaze::App& app) {
    music.update(app, [](ui::music::MusicPanel& p, auto&) {
      p.search_open = true;
      p.panel_session.query = "band";
      p.panel_session.search_rows = {{"spotify:track:1", "One", "Band"}, {"spotify:track:2", "Two", "Band"},
                                     {"spotify:track:3", "Three", "Band"}};
      p.panel_selection = 0;
    });
  });
  frame();
  // The bar's music composer is where the search is typed.
  const auto focus_field = [&] {
    on_workspace([](Workspace& ws, auto& cx) { ws.focus_composer(cx); });
    frame();
  };
  const auto press = [&](const char* key, bool shift = false) {
    glaze::Keystroke stroke{{}, key, std::nullopt};
    stroke.modifiers.shift = shift;
    native->simulate_input(glaze::KeyDownEvent{stroke});
    platform->dispatcher()->run_until_parked();
    return with([&](glaze::App& app) { return music.read(app).panel_selection.value_or(99); });
  };
  focus_field();
  const std::vector<std::pair<const char*, std::size_t>> steps = {
      {"down", 1}, {"down", 2}, {"down", 2}, {"up", 1}, {"up", 0}, {"up", 0}};
  for (const auto& [key, selected] : steps) EXPECT_EQ(press(key), selected) << key;
  EXPECT_EQ(press("down", true), 0u) << "a held modifier moves nothing";
  // Without the search field's focus the arrows are not the list's.
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [](glaze::Window& w, glaze::App&) { w.focus(std::nullopt); });
  });
  EXPECT_EQ(press("down"), 0u);
}

// Whatever surface replaced the view whose element held the keyboard, a frame that no longer
// draws the focused element gives the keys back to the workspace's root, so its mode keys
// switch the mode from every panel.
TEST_F(WorkspaceComposer, TheWorkspaceKeysReachTheRootWhenTheFocusedElementIsGone) {
  namespace act = actions::workspace;
  struct Case {
    const char* surface;
    std::function<void()> open;
  };
  const auto on = [&](auto f) {
    return [this, f] {
      on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { f(ws, cx); });
      pump_until([] { return false; }, 50ms);
      frame();
    };
  };
  const std::vector<Case> cases{
      {"calculator", on([](Workspace& ws, auto& cx) { ws.join<CalculatorJoin>().open_calculator_viewer(ws, cx); })},
      {"multi tool", on([](Workspace& ws, auto& cx) { ws.join<MultiToolJoin>().open(ws, cx); })},
      {"plugins", [&] { dispatch<act::Tools>(); }},
      {"system", [&] { dispatch<act::System>(); }},
      {"music", [&] { dispatch<act::Music>(); }},
      {"browser", [&] { dispatch<act::Browser>(); }},
      {"settings", [&] { dispatch<act::Settings>(); }},
  };
  // What held the keyboard is gone: a focus whose element no frame draws.
  std::optional<glaze::FocusHandle> gone;
  const auto lose_focus = [&] {
    with([&](glaze::App& app) {
      gone = glaze::FocusHandle::create(glaze::app_focus_map(app));
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App&) { w.focus(gone->id()); });
    });
    pump_until([] { return false; }, 20ms);
    frame();
    frame();
  };
  const auto press = [&](glaze::Keystroke keystroke) {
    native->simulate_input(glaze::KeyDownEvent{keystroke});
    platform->dispatcher()->run_until_parked();
    frame();
  };
  for (const auto& c : cases) {
    c.open();
    lose_focus();
    const auto mode = [&] { return std::string(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }).key()); };
    press({{.alt = true}, "t", std::nullopt});
    EXPECT_EQ(mode(), "terminal") << c.surface;
    press({{.alt = true}, "h", std::nullopt});
    EXPECT_EQ(mode(), "chat") << c.surface;
  }
}

TEST_F(WorkspaceComposer, TheMiddleButtonMovesTheFramedWindowAndTheRightOneAsksForModesInTheBar) {
  const auto moves = [&] { return std::count(native->operations.begin(), native->operations.end(), "start_window_move"); };
  frame();
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Middle, {40, 300}});
  EXPECT_EQ(moves(), 1);
  const auto right_click = [&] {
    native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Right, {40, 300}});
    native->simulate_frame_request();
    return notice();
  };
  frame();
  EXPECT_EQ(right_click(), std::nullopt) << "a framed presentation leaves the press to the panels";
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  frame();
  // In the bar it applies the launcher menu's "modes": the mode chooser opens.
  EXPECT_EQ(right_click(), std::nullopt);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Middle, {40, 20}});
  EXPECT_EQ(moves(), 1) << "the bar is not moved by its background";
}

TEST_F(WorkspaceComposer, ASymbolGoesToTheClipboardWhenNativeInsertionIsRefused) {
  std::vector<SymbolInsertionReply> replies;
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.join<SymbolsJoin>().insert(ws, "\u2192", 41, [&](SymbolInsertionReply reply, glaze::App&) { replies.push_back(std::move(reply)); }, cx);
  });
  pump_until([&] { return !replies.empty(); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (SymbolInsertionReply{41, SymbolInsertionReply::Copied, 0, ""}));
  auto held = with([](glaze::App& app) { return app.platform().read_from_clipboard(); });
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->text(), "\u2192");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.join<SymbolsJoin>().latest_insertion_text(); }), "\u2192");
}

struct WorkArea final : glaze::PlatformDisplay {
  std::uint32_t id() const override { return 1; }
  halvo::Result<std::array<std::uint8_t, 16>> uuid() const override { return std::array<std::uint8_t, 16>{}; }
  glaze::Bounds<float> bounds() const override { return {{0, 0}, {1920, 1080}}; }
  halvo::Result<std::optional<glaze::Bounds<float>>> work_area() const override {
    return std::optional<glaze::Bounds<float>>(glaze::Bounds<float>{{0, 0}, {1920, 1080}});
  }
};

// The work-area notice is decided by the window's own display: the test window starts with
// none, as a native Wayland window does, and keeps the notice; with a display that reports its
// work area there is none to give.
TEST_F(WorkspaceComposer, TheWorkAreaNoticeFollowsTheWindowsOwnDisplay) {
  const auto notices = on_workspace([](Workspace& ws, auto&) { return ws.service_notices(); });
  EXPECT_NE(std::find(notices.begin(), notices.end(), std::string(kNoWorkArea)), notices.end());
  native->display_for_test = std::make_shared<WorkArea>();
  const auto notice_now = with([&](glaze::App& app) {
    return app
        .update_window(native->handle.window_id,
                       [](glaze::Window& w, glaze::App&) { return WorkspaceWindowGeometry::work_area_notice(w); })
        .value_or(std::string("no window"));
  });
  EXPECT_EQ(notice_now, std::nullopt);
}

TEST_F(WorkspaceComposer, WindowCommandHotkeysActOnlyOnTheOwnWindowWhileItIsActive) {
  native->display_for_test = std::make_shared<WorkArea>();
  frame();
  const auto left_half = static_cast<std::uint8_t>(WindowCommand::left_half);
  const auto center = static_cast<std::uint8_t>(WindowCommand::center);
  // Inactive: another application's window, which the Window Commands panel arranges once it
  // has recorded that application; without a compositor session it says why it cannot.
  ::unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
  on_workspace([&](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 5, left_half, cx); });
  EXPECT_EQ(notice(), "Window arrangement needs a Hyprland session.");
  native->simulate_active(true);
  on_workspace([&](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 5, left_half, cx); });
  EXPECT_EQ(notice(), "Select another application window first.");
  // Centring the own window: the arrangement's frame is requested from the window (which
  // refuses explicit placement on this test platform).
  on_workspace([&](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 5, center, cx); });
  const auto fields = on_workspace([](Workspace& ws, auto&) { return ws.window_geometry().controller()->fields(); });
  ASSERT_TRUE(fields.controlled_native_frame.has_value());
  const auto& frame = fields.controlled_native_frame->frame;
  EXPECT_NEAR(frame.x + frame.width / 2, 960, 1.0);
  EXPECT_NEAR(frame.y + frame.height / 2, 540, 1.0);
  EXPECT_TRUE(fields.geometry_error.has_value());
}

// Summon in the music bar closes its open tray first; from Settings it brings back the bar of the
// mode Settings was opened from.
TEST_F(WorkspaceComposer, SummonClosesTheMusicTrayAndLeavesSettingsForTheModeItCameFrom) {
  const auto summon = [&] {
    on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, HotkeyAction{HotkeyKind::Summon, {}}, cx); });
    frame();
    return on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); });
  };
  native->simulate_active(true);
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx);
    ws.music_panel()->update(cx.app(), [](ui::music::MusicPanel& p, auto& pcx) {
      p.tray_open = true;
      pcx.notify();
    });
  });
  frame();
  EXPECT_EQ(summon(), std::pair(WorkspaceMode(WorkspaceMode::music), kCommandBarPresentation));
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).tray_open; }));

  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
    (void)ws.route_shell_action("settings", cx);
  });
  ASSERT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::settings);
  EXPECT_EQ(summon(), std::pair(WorkspaceMode(WorkspaceMode::chat), kCommandBarPresentation));
}

// Docking the terminal moves the window, at its size, to the top right corner of the work area
// under the terminal's layout; elsewhere, or in the compact bar, it leaves the window alone.
TEST_F(WorkspaceComposer, DockingTheTerminalMovesTheWindowToTheTopRightOfTheWorkArea) {
  native->display_for_test = std::make_shared<WorkArea>();
  const auto dock = [&](WorkspaceMode mode, std::uint8_t presentation) {
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(mode, presentation, cx); });
    frame();
    on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, HotkeyAction{HotkeyKind::DockTerminal, {}}, cx); });
    return on_workspace([](Workspace& ws, auto&) {
      const auto* controller = ws.window_geometry().controller();
      return controller ? controller->fields().controlled_native_frame : std::nullopt;
    });
  };
  EXPECT_FALSE(dock(WorkspaceMode::files, kWorkspacePresentation).has_value());
  EXPECT_FALSE(dock(WorkspaceMode::terminal, kCommandBarPresentation).has_value());
  const auto docked = dock(WorkspaceMode::terminal, kWorkspacePresentation);
  ASSERT_TRUE(docked.has_value());
  const auto outer = with([&](glaze::App&) { return native->outer_bounds(); });
  EXPECT_NEAR(docked->frame.x + docked->frame.width, 1920, 1.0);
  EXPECT_EQ(docked->frame.y, 0);
  EXPECT_NEAR(docked->frame.width, outer.size.width, 1.0);
  EXPECT_EQ(docked->identity.mode, WorkspaceMode::terminal);
  EXPECT_EQ(docked->identity.presentation, static_cast<window_geometry::ShellPresentation>(kWorkspacePresentation));
}

TEST_F(WorkspaceComposer, TheFolderWatcherReportsOnTheFilesChangeChannel) {
  halvo::testing::TempDir watched;
  ASSERT_TRUE(on_workspace([&](Workspace& ws, auto&) {
    auto* watcher = ws.join<FilesJoin>().folder_watcher();
    if (watcher) watcher->post({watched.path()});
    return watcher != nullptr;
  }));
  // The watch is set on the worker thread: write until a report arrives.
  std::optional<std::string> changed;
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    watched.write("new.txt", "x");
    changed = on_workspace([](Workspace& ws, auto&) { return ws.join<FilesJoin>().folder_changes().try_recv(); });
    return changed.has_value();
  }));
  EXPECT_EQ(*changed, watched.path());
  // The places job of the same step lists the home folder first, for the Files panel.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/' && ::access(home, F_OK) == 0) {
    const auto places = [&] {
      return on_workspace([](Workspace& ws, auto& cx) { return ws.join<FilesJoin>().places(cx.app()); });
    };
    ASSERT_TRUE(pump_until([&] { return places().has_value(); }));
    const auto listed = *places();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), home);
  }
}

// Asked for a receipt, the tick writes it when the shortcut registration changes (the service
// started, the service ended) and not on its other passes.
class WorkspaceWithAReceipt : public WorkspaceComposer {
 protected:
  void SetUp() override {
    ::setenv("HALVO_GLAZE_STATE_RECEIPT", receipt.c_str(), 1);
    WorkspaceComposer::SetUp();
  }
  void TearDown() override {
    WorkspaceComposer::TearDown();
    ::unsetenv("HALVO_GLAZE_STATE_RECEIPT");
  }
  std::string registration() {
    std::ifstream in(receipt);
    auto parsed = json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    const json::Value* state = parsed ? parsed->find("global_hotkey") : nullptr;
    return state && state->is_string() ? state->as_string() : std::string();
  }
  const std::string receipt = dir / "state-receipt.json";
};

TEST_F(WorkspaceWithAReceipt, TheTickWritesTheReceiptOnlyWhenTheRegistrationChanges) {
  ASSERT_TRUE(pump_until([&] { return registration() == "Listening"; })) << registration();
  std::filesystem::remove(receipt);
  // Passes of the tick with the registration unchanged, while what the receipt would say changes
  // (the Symbols query): several supervision steps go by.
  on_workspace([](Workspace& ws, auto& cx) { ws.join<SymbolsJoin>().place_query("arrow", cx); });
  for (int pass = 0; pass < 5; ++pass) {
    platform->dispatcher()->advance_clock(std::chrono::seconds(3));
    platform->dispatcher()->run_until_parked();
  }
  EXPECT_FALSE(std::filesystem::exists(receipt));
  shortcut_release->store(true);
  EXPECT_TRUE(pump_until([&] { return registration() == "Unavailable"; })) << registration();
}

TEST_F(WorkspaceComposer, TheTickStartsTheShortcutServiceAndRunsWhatItDelivers) {
  // The service's shortcut opens files in the presentation shown; its end makes the state
  // Unavailable.
  EXPECT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.hotkeys().state(); }) == GlobalHotkeyState::Listening;
  }));
  shortcut_release->store(true);
  EXPECT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) {
      return ws.hotkeys().state() == GlobalHotkeyState::Unavailable && ws.mode() == WorkspaceMode::files;
    });
  }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kWorkspacePresentation);
  // The state export reports the ended service and the flag of the first supervision pass.
  const std::string receipt = dir / "state-receipt.json";
  ::setenv("HALVO_GLAZE_STATE_RECEIPT", receipt.c_str(), 1);
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& wa) {
      workspace->update(wa, [&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.export_state(window, cx); });
    });
  });
  ::unsetenv("HALVO_GLAZE_STATE_RECEIPT");
  std::ifstream in(receipt);
  auto parsed = json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->find("global_hotkey")->as_string(), "Unavailable");
  EXPECT_TRUE(parsed->find("compact_material")->find("accessibility_opaque")->as_bool());
  // The compact window's material is the one the saved preferences ask for, the launcher's
  // display the one its window is on while that display is connected, and the input owner
  // change the window's input-context reset.
  struct Seen {
    records::Material material;
    std::string requested;
    std::vector<std::uint32_t> displays;  // what the platform lists; the window is on display 7
    std::optional<double> display;
    glaze::InputContextReset reset;
    std::string owner_change;
    std::string scope;  // the Files member's active scope: the second case limits Search to the folder
  };
  native->display_for_test = std::make_shared<ReceiptDisplay>(7);
  native->simulate_resize({900, 600}, 1);
  const std::vector<Seen> seen = {
      {records::Material::glass, "glass", {3, 7}, 7.0, {}, "Stable", "full_catalogue"},
      {records::Material::matte, "matte", {3}, std::nullopt, {glaze::InputContextReset::Pending{{2, 5}}}, "Pending { owner: 5v2 }",
       "current_folder"},
  };
  for (const Seen& c : seen) {
    SCOPED_TRACE(c.requested);
    platform->displays_for_test.clear();
    for (std::uint32_t id : c.displays) platform->displays_for_test.push_back(std::make_shared<ReceiptDisplay>(id));
    ::setenv("HALVO_GLAZE_STATE_RECEIPT", receipt.c_str(), 1);
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& wa) {
        workspace->update(wa, [&](Workspace& ws, glaze::Context<Workspace>& cx) {
          records::Preferences preferences = ws.preferences().value_or(records::Preferences{});
          preferences.material = c.material;
          ws.apply_saved_preferences(preferences, cx);
          window.settle_input_context_reset(c.reset);
          if (c.scope == "current_folder") { EXPECT_EQ(ws.route_shell_action("search-folder", cx), std::nullopt); }
          ws.export_state(window, cx, true);
        });
      });
    });
    ::unsetenv("HALVO_GLAZE_STATE_RECEIPT");
    std::ifstream again(receipt);
    auto exported = json::parse(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()));
    ASSERT_TRUE(exported.has_value());
    EXPECT_EQ(exported->find("compact_material")->find("requested")->as_string(), c.requested);
    const auto* display = exported->find("launcher_display")->find("window");
    ASSERT_NE(display, nullptr);
    if (c.display) EXPECT_EQ(display->as_double(), *c.display);
    else EXPECT_TRUE(display->is_null());
    EXPECT_EQ(exported->find("window")->find("input_owner_change")->as_string(), c.owner_change);
    // Each Files column with its path, selection, state and counts.
    const json::Value* files = exported->find("files");
    ASSERT_TRUE(files && files->find("columns"));
    ASSERT_FALSE(files->find("columns")->as_array().empty());
    for (const json::Value& column : files->find("columns")->as_array()) {
      for (const char* key : {"id", "entries", "visible"}) EXPECT_TRUE(column.find(key)->is_number()) << key;
      EXPECT_TRUE(column.find("path")->is_string());
      EXPECT_TRUE(column.find("loading")->is_bool());
      for (const char* key : {"selected", "error"}) EXPECT_TRUE(column.find(key)->is_null() || column.find(key)->is_string()) << key;
      EXPECT_LE(column.find("visible")->as_double(), column.find("entries")->as_double());
    }
    // The member's own scope, filter, preview and status, under their names and in their shapes.
    EXPECT_EQ(files->find("active_scope")->as_string(), c.scope);
    for (const char* key : {"filter", "status"}) EXPECT_TRUE(files->find(key)->is_string()) << key;
    for (const char* key : {"preview_visible", "preview_expanded"}) EXPECT_TRUE(files->find(key)->is_bool()) << key;
    EXPECT_TRUE(files->find("active_column")->is_number());
    EXPECT_TRUE(files->find("favorites")->is_array());
    for (const char* gone : {"filter_text", "status_text", "preview_shown"}) EXPECT_EQ(files->find(gone), nullptr) << gone;
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [](glaze::Window& window, glaze::App&) { window.settle_input_context_reset({}); });
    });
  }
  platform->displays_for_test.clear();
  // The hotkey table handed to the service is the factory bindings.
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) {
    const auto& table = ws.hotkeys().bindings;
    std::lock_guard lock(ws.hotkeys().link.bindings()->lock);
    return !table.empty() && ws.hotkeys().link.bindings()->list == table &&
           std::any_of(table.begin(), table.end(), [](const auto& b) { return b.name.ends_with("#factory"); });
  }));
}

TEST_F(WorkspaceComposer, HotkeyActionsSwitchModesAndNothingRunsWhileComposing) {
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 13, WorkspaceMode::terminal, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::terminal);
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 13, WorkspaceMode::web, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::web), kWorkspacePresentation));
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::SettingsExpanded, {}}, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation));
  // An unknown kind and a mode number out of range do nothing.
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 13, 40, cx); });
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 7, 0, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::settings);
  // While a shown field (Settings' search field here) holds an input-method composition, no
  // action runs.
  const auto settings = on_workspace([](Workspace& ws, auto&) { return *ws.join<SettingsJoin>().settings(); });
  frame();
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& a) {
      window.focus(settings.read(a).search->read(a).focus_handle().id());
    });
  });
  frame();
  ASSERT_NE(native->input_handler(), nullptr);
  native->input_handler()->replace_and_mark_range(std::nullopt, "ni", std::nullopt);
  native->simulate_frame_request();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return WorkspaceHotkeys::composition_in_progress(ws, cx.app()); }));
  // The service sees the composition at once, without waiting for the tick.
  pump_until([] { return false; }, 20ms);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.hotkeys().link.suppressed(); }));
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 13, WorkspaceMode::chat, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::settings);
}

// The chat panel's links into Settings and the workspace's own controls reach the workspace:
// before, nothing took the panel's requests, so "Sign in or create an account" did nothing.
TEST_F(WorkspaceComposer, TheChatPanelsRequestsReachTheWorkspace) {
  namespace st = ui::settings;
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  const auto ask = [&](chat::ChatPanelRequestCode code) {
    with([&](glaze::App& app) {
      panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
        p.request(chat::ChatPanelRequest{code, std::nullopt, std::nullopt});
        cx.notify();
      });
    });
    pump_until([] { return false; }, 20ms);
  };
  const auto where = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      return std::tuple(ws.mode(), ws.presentation(), ws.join<SettingsJoin>().settings()->read(cx.app()).section);
    });
  };
  ask(chat::ChatPanelRequestCode::open_chat_settings);
  EXPECT_EQ(where(), std::tuple(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation,
                                st::SectionChoice(st::Section::chat)));
  // The account page, where "Sign in or create an account" is.
  ask(chat::ChatPanelRequestCode::open_account_settings);
  EXPECT_EQ(where(), std::tuple(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation,
                                st::SectionChoice(st::Section::halvo_cloud)));
  ask(chat::ChatPanelRequestCode::show_chat);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  // The chat's own controls for the rail and the size toggle the mode's layout.
  const auto layout = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      auto layouts = ws.retained_state().layouts;
      const auto& entry = state::mode_layout_entry(layouts, WorkspaceMode::chat);
      return std::pair(entry.sidebar, entry.size);
    });
  };
  const auto before = layout();
  ask(chat::ChatPanelRequestCode::toggle_rail);
  ask(chat::ChatPanelRequestCode::toggle_size);
  EXPECT_NE(layout().first, before.first);
  EXPECT_NE(layout().second, before.second);
  // "Send" sends what the composer holds, as Enter does.
  type("sent by the button");
  ask(chat::ChatPanelRequestCode::send_composer);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mutex);
    return !bodies.empty();
  }, 10s));
}

struct OneGrant final : PluginGrants {
  bool granted(std::string_view plugin, std::string_view capability) const override {
    return plugin == "reviewed" && capability == "application.open";
  }
};

TEST_F(WorkspaceComposer, PluginOpenRequestsNeedTheirGrantAndASafeTarget) {
  OneGrant grants;
  const auto ask = [&](std::string plugin, std::string capability, std::string target, const PluginGrants* g) {
    return on_workspace([&](Workspace& ws, auto& cx) {
      return ws.join<PluginsJoin>().answer_host_capability(ws, {std::move(plugin), std::move(capability), std::move(target)}, g, cx);
    });
  };
  const HostAnswer dispatched{true, std::string(kOpenDispatched)};
  EXPECT_EQ(ask("reviewed", "shell.run", "ls", &grants), (HostAnswer{false, std::string(kCapabilityNotProvided)}));
  EXPECT_EQ(ask("other", "application.open", "https://example.org/", &grants),
            (HostAnswer{false, std::string(kCapabilityNotGranted)}));
  EXPECT_EQ(ask("reviewed", "application.open", "https://example.org/", nullptr),
            (HostAnswer{false, std::string(kCapabilityNotGranted)}));
  for (const char* refused : {"-x", "file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "http://"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(ask("reviewed", "application.open", refused, &grants), (HostAnswer{false, std::string(kOpenTargetRefused)}));
  }
  EXPECT_TRUE(platform->opened_urls.empty());
  EXPECT_EQ(ask("reviewed", "application.open", "https://example.org/docs?q=1", &grants), dispatched);
  EXPECT_EQ(platform->opened_urls, std::vector<std::string>{"https://example.org/docs?q=1"});
}

// A reviewed plugin step that opens something is carried out by the host: an application
// target goes to the system opener, a web address opens in the browser panel's selected tab
// (not the system browser), and an address that is no web page is refused.
TEST_F(WorkspaceComposer, PluginStepsOpenWithTheSystemOrInTheBrowser) {
  const auto plugins = *on_workspace([](Workspace& ws, auto&) { return ws.join<PluginsJoin>().plugins(); });
  const auto run_step = [&](std::string capability, std::string value) {
    with([&](glaze::App& app) {
      plugins.update(app, [&](::halvo::plugins::PluginsPanel&, glaze::Context<::halvo::plugins::PluginsPanel>& pcx) {
        ::halvo::plugins::HostActionRequest action{"reviewed", {"perform", std::move(capability), "resource", std::move(value), ""}, 1};
        pcx.emit(::halvo::plugins::PluginsPanelEvent{::halvo::plugins::RunHostAction{std::move(action), 0}});
      });
    });
    platform->dispatcher()->run_until_parked();
  };
  run_step("application.open", "/home/u/Report.odt");
  EXPECT_EQ(platform->log.back(), "open /home/u/Report.odt");

  const auto opened_in_browser = [&](std::string_view address) {
    return on_workspace([&](Workspace& ws, auto& cx) {
      const auto& tabs = ws.join<BrowserJoin>().browser()->read(cx.app()).state().tabs;
      return std::ranges::any_of(tabs, [&](const auto& entry) {
        return entry.second.committed_url == address || entry.second.address.text == address;
      });
    });
  };
  run_step("web.open", "https://example.org/plugin");
  EXPECT_TRUE(opened_in_browser("https://example.org/plugin"));
  EXPECT_TRUE(platform->opened_urls.empty()) << "the system browser was asked";
  run_step("web.open", "file:///etc/passwd");
  EXPECT_FALSE(opened_in_browser("file:///etc/passwd"));
  EXPECT_TRUE(platform->opened_urls.empty());
}

// A panel that only emits: the Settings, Files and native commands panels as the workspace
// subscribes to them.
struct EmittingPanel {};

struct RecordingSettingsPanel : SettingsPanelHandle {
  std::vector<std::uint8_t> sections;
  std::optional<std::string> status;
  void select_section(std::uint8_t section) override { sections.push_back(section); }
  void set_status(std::string text) override { status = std::move(text); }
  void notify() override {}
};

struct PlainDocumentPanel : DocumentPanelHandle {
  bool closing() const override { return false; }
  bool has_document() const override { return false; }
  std::optional<std::string> editor_text() const override { return std::nullopt; }
  NoteOwner note_owner() const override { return nullptr; }
  void toggle_file_settings() override {}
};

struct CountingNativeCommands : NativeCommandsHandle {
  std::uint64_t identity = 2;
  std::vector<std::uint8_t> shown;
  std::uint64_t command_identity() const override { return identity; }
  void show(std::uint8_t mode) override { shown.push_back(mode); }
};

// The panels' events reach the workspace through its subscriptions: Settings sections switch
// modes and the return comes back, the desktop and the clipboard take files and paths, and a
// finished native command's text becomes the notice unless a newer command replaced it.
TEST_F(WorkspaceComposer, PanelEventsReachTheWorkspace) {
  auto panel = with([](glaze::App& app) {
    return app.new_entity<EmittingPanel>([](glaze::Context<EmittingPanel>&) { return EmittingPanel{}; });
  });
  auto settings = std::make_shared<RecordingSettingsPanel>();
  auto document = std::make_shared<PlainDocumentPanel>();
  auto commands = std::make_shared<CountingNativeCommands>();
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<SettingsJoin>().subscribe_events(ws, panel, settings, cx);
    subscribe_panel_events<FilesEvent>(ws, panel, document, cx);
    subscribe_panel_events<NativeCommandFinished>(ws, panel, commands, cx);
  });
  const auto emit = [&](auto event) {
    with([&](glaze::App& app) {
      panel.update(app, [&](EmittingPanel&, glaze::Context<EmittingPanel>& pcx) { pcx.emit(std::move(event)); });
    });
    platform->dispatcher()->run_until_parked();
  };
  const auto shown = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); });
  };
  ASSERT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation));

  emit(SettingsEvent{settings_event::OpenSection{14}});
  EXPECT_EQ(settings->sections, std::vector<std::uint8_t>{14});
  EXPECT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation));
  emit(SettingsEvent{settings_event::ReturnToPreviousMode{}});
  EXPECT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation));
  emit(SettingsEvent{settings_event::ReturnToPreviousMode{}});
  EXPECT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::files), kCommandBarPresentation));

  emit(SettingsEvent{settings_event::OpenUrl{"https://example.com/help"}});
  EXPECT_EQ(platform->opened_urls.back(), "https://example.com/help");
  emit(SettingsEvent{settings_event::UnavailableDestination{}});
  EXPECT_EQ(settings->status, std::string(kDestinationUnavailable));

  emit(FilesEvent{files_event::CopyPath{"/home/u/a b.md"}});
  auto copied = with([](glaze::App& app) { return app.platform().read_from_clipboard(); });
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->text(), "/home/u/a b.md");
  emit(FilesEvent{files_event::RevealPath{"/home/u/a b.md"}});
  EXPECT_EQ(platform->log.back(), "reveal /home/u/a b.md");

  emit(NativeCommandFinished{"Window arrangement verified.", 1, 0, true});
  EXPECT_NE(notice(), "Window arrangement verified.");
  emit(NativeCommandFinished{"Window arrangement verified.", 2, 1, true});
  EXPECT_EQ(notice(), "Window arrangement verified.");
  EXPECT_EQ(commands->shown, std::vector<std::uint8_t>{1});
}

// A release after an ownership reset closes the previous owner's session only; with none
// held it changes nothing and shows nothing.
TEST_F(WorkspaceComposer, AServiceOwnershipResetReleasesQuietlyWithoutASession) {
  auto panel = with([](glaze::App& app) {
    return app.new_entity<EmittingPanel>([](glaze::Context<EmittingPanel>&) { return EmittingPanel{}; });
  });
  auto settings = std::make_shared<RecordingSettingsPanel>();
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<SettingsJoin>().subscribe_events(ws, panel, settings, cx);
    ws.clear_notice(cx);
  });
  with([&](glaze::App& app) {
    panel.update(app, [&](EmittingPanel&, glaze::Context<EmittingPanel>& pcx) {
      pcx.emit(SettingsEvent{settings_event::ResetServiceOwnership{}});
    });
  });
  EXPECT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().events().service_ownership == 1; });
  }));
  // A broken owner lock is reported on the notice line by the completion.
  auto owner = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  std::thread([&] { owner->lock.lock().poison(); }).join();
  with([&](glaze::App& app) {
    panel.update(app, [&](EmittingPanel&, glaze::Context<EmittingPanel>& pcx) {
      pcx.emit(SettingsEvent{settings_event::SelectServices{std::nullopt}});
    });
  });
  EXPECT_TRUE(pump_until([&] { return notice() == std::string(kLibraryOwnershipUnavailable); }));
}

struct AnsweringNativeCommands : NativeCommandsControl {
  int refreshed = 0;
  std::vector<std::uint32_t> window_commands;
  SystemCommandAnswer system_answer;
  void refresh_focused_application() override { ++refreshed; }
  std::optional<std::string> apply_window_command(std::uint32_t command) override {
    window_commands.push_back(command);
    return std::string("Focus the target application, then open Window Commands.");
  }
  SystemCommandAnswer run_system_command(std::uint32_t) override { return system_answer; }
};

// With a native commands panel, the window commands of an inactive window and the system
// commands go to it, after it recorded the focused application; its sentence is the notice.
TEST_F(WorkspaceComposer, NativeCommandHotkeysGoToTheCommandsPanel) {
  auto commands = std::make_shared<AnsweringNativeCommands>();
  on_workspace([&](Workspace& ws, auto&) { ws.set_native_commands(commands); });
  const auto left_half = static_cast<std::uint8_t>(WindowCommand::left_half);
  on_workspace([&](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 5, left_half, cx); });
  EXPECT_EQ(commands->window_commands, std::vector<std::uint32_t>{left_half});
  EXPECT_EQ(notice(), "Focus the target application, then open Window Commands.");
  commands->system_answer = std::string("Finish or cancel the current command first.");
  on_workspace([&](Workspace& ws, auto& cx) { WorkspaceHotkeys::dispatch_global_shortcut(ws, 6, 3, cx); });
  EXPECT_EQ(notice(), "Finish or cancel the current command first.");
  EXPECT_EQ(commands->refreshed, 2);
}

// The presentation under the dictation pane comes back once: mode and chrome, the focus, and
// the window activated unless the insertion handed it off.
TEST_F(WorkspaceComposer, TheDictationRestoreAppliesOnceAndRespectsTheHandOff) {
  const auto restore = [&] {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& a) {
        workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) {
          ws.return_from_dictation(window, cx);
        });
      });
    });
    platform->dispatcher()->run_until_parked();
  };
  const auto activations = [&] { return std::ranges::count(platform->log, std::string("activate true")); };
  DictationPresentation saved;
  saved.mode = WorkspaceMode::notes;
  saved.chrome = kExpandedPresentation;
  saved.placement = PresentationBounds{10, 20, 800, 500};
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx);
    ws.composer_dictation().dictation_origin = saved;
  });
  const auto before = activations();
  restore();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::notes), kExpandedPresentation));
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.composer_dictation().dictation_origin.has_value(); }));
  EXPECT_EQ(activations(), before + 1);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.window_geometry().controller()->fields().controlled_native_frame.has_value(); }));

  restore();
  EXPECT_EQ(activations(), before + 1) << "a second restore does nothing";

  saved.mode = WorkspaceMode::chat;
  saved.chrome = kWorkspacePresentation;
  on_workspace([&](Workspace& ws, auto&) {
    ws.composer_dictation().dictation_origin = saved;
    hand_off_dictation_window(ws.composer_dictation().dictation_origin);
  });
  restore();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  EXPECT_EQ(activations(), before + 1) << "the external window stays in front";
}

// An input method composing in the field of a tool shown over the view holds the global
// shortcuts, as one in the composer does; once the composition ends they act again.
TEST_F(WorkspaceComposer, ACompositionInAToolsFieldHoldsTheGlobalShortcuts) {
  const auto composing = [&] {
    return on_workspace([](Workspace& ws, auto& cx) { return WorkspaceHotkeys::composition_in_progress(ws, cx.app()); });
  };
  const auto field_of = [](Workspace& ws, std::string_view panel, glaze::App& app) -> glaze::Entity<input::TextInput> {
    if (panel == "calculator") return ws.join<CalculatorJoin>().calculator()->read(app).input();
    if (panel == "native commands") return ws.join<NativeCommandsJoin>().commands_panel()->read(app).filter_field();
    return ws.join<MultiToolJoin>().multi_tool()->read(app).field(multi_tool::FieldName::input);
  };
  struct Case {
    std::string_view panel;
    std::function<std::optional<std::string>(Workspace&, glaze::Context<Workspace>&)> open;
  };
  const std::vector<Case> cases{
      {"calculator", [](Workspace& ws, auto& cx) { return ws.open_destination(ws.join<CalculatorJoin>().destinations()[0], cx); }},
      {"native commands", [](Workspace& ws, auto& cx) { return ws.open_destination(ws.join<NativeCommandsJoin>().destinations()[0], cx); }},
      {"multi tool", [](Workspace& ws, auto& cx) { return ws.open_destination(ws.join<MultiToolJoin>().destinations()[0], cx); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) {
                ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
                return c.open(ws, cx);
              }),
              std::nullopt);
    // A tool built in the background the first time shows once it is built.
    ASSERT_TRUE(pump_until([&] {
      return on_workspace([&](Workspace& ws, auto&) {
        for (const auto& join : ws.panel_joins())
          if (join->panel() == c.panel) return join->over_view();
        return false;
      });
    }, 60s));
    frame();
    const auto field = on_workspace([&](Workspace& ws, auto& cx) { return field_of(ws, c.panel, cx.app()); });
    const auto edit = [&](bool mark) {
      with([&](glaze::App& app) {
        (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& a) {
          field.update(a, [&](input::TextInput& f, auto& fcx) {
            if (mark) f.replace_and_mark_range(std::nullopt, "ka", std::nullopt, window, fcx);
            else f.unmark(window, fcx);
          });
        });
      });
    };
    EXPECT_FALSE(composing());
    edit(true);
    EXPECT_TRUE(composing());
    edit(false);
    EXPECT_FALSE(composing());
    // Left for the next case with the field composing: a tool no longer shown holds nothing.
    edit(true);
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
    frame();
    EXPECT_FALSE(composing());
    edit(false);
  }
}

}  // namespace workspace_composer_keys_test
}  // namespace
}  // namespace halvo::workspace
