// Shell commands, workspace actions and Ask about this view: each command runs or refuses with
// its sentence, actions switch, report or pass on, a view's source goes to Chat and back, and
// routed lines wait for their session.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "domain/state/intent.h"
#include "domain/window_actions/window_command.h"
#include "testing/wait_for.h"
#include "ui/quit/quit_protocol.h"
#include "ui/actions/actions.h"
#include "ui/browser/browser_panel.h"
#include "ui/catalogue/catalogue_panel.h"
#include "ui/retained_state/retained_state.h"
#include "ui/chat/chat_panel.h"
#include "ui/document/document_panel.h"
#include "ui/files/files_view.h"
#include "ui/multi_tool/multi_tool_panel.h"
#include "ui/music/music_panel.h"
#include "ui/native_commands/native_commands_panel.h"
#include "ui/plugins/plugins_panel.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/settings/settings_panel.h"
#include "ui/system/system_panel.h"
#include "ui/system/tests/system_fixture.h"
#include "ui/terminal/workspace.h"
#include "ui/theme/theme.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/calculator.h"
#include "ui/workspace/joins/colors.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/multi_tool.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/notes_gallery.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/system.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/tests/workspace_composer_fixture.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace/workspace_accessibility.h"

namespace halvo::workspace {
namespace {
namespace workspace_composer_shell_test {

using namespace workspace_composer_fixture;

// The workspace-wide actions on the root element: mode switches with their presentations, the
// actions whose surfaces this build lacks, and the search-results actions that pass on.
TEST_F(WorkspaceComposer, WorkspaceActionsSwitchReportOrPassOn) {
  namespace act = actions::workspace;
  const auto where = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::pair{ws.mode(), ws.presentation()}; });
  };
  dispatch<act::System>();
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::system), kExpandedPresentation}));
  dispatch<act::Symbols>();
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::symbols), kCommandBarPresentation}));
  // Saving in a mode with nothing to save does nothing and says nothing.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  frame();
  dispatch<act::Save>();
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::music), kCommandBarPresentation}));
  dispatch<act::MultiTool>();
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); })) << notice().value_or("");
  EXPECT_EQ(notice(), std::nullopt);
  // catalogue::Open from the empty Search bar opens the files workspace; with a query searched
  // and no result to open, the query as typed goes to Symbols.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  type("report");
  press_enter();
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto& p = ws.catalogue_panel()->read(cx.app());
      return p.query() == "report" && p.status().state != catalogue::SearchState::Searching;
    });
  }));
  dispatch<actions::catalogue::Open>();
  frame();
  EXPECT_EQ(where().first, WorkspaceMode(WorkspaceMode::symbols));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              return std::string(ws.composer(WorkspaceMode::symbols).read(cx.app()).text());
            }),
            "report");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  // Blanks typed into the emptied bar: typing, not a programmatic set, is what the results follow.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.composer(WorkspaceMode::files).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("", fcx); });
  });
  type("  ");
  frame();
  dispatch<actions::catalogue::Open>();
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::files), kWorkspacePresentation}));
  // file_finder::Filter: in files mode the Search bar takes the focus over the whole catalogue
  // and the Files panel's filter field while folders are browsed; in chat it passes on.
  const auto focus = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::optional<glaze::FocusId> focused;
      (void)cx.app().update_window(cx.app().windows().front().window_id,
                                   [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
      return std::pair{focused.has_value() && focused == ws.join<FilesJoin>().files()->read(cx.app()).filter_focus_id(cx.app()),
                       focused == ws.composer(WorkspaceMode::files).read(cx.app()).focus_handle().id()};
    });
  };
  const auto files_focused = [&] { return focus().first; };
  dispatch<actions::file_finder::Filter>();
  EXPECT_EQ(focus(), std::pair(false, true));
  browse_folders();
  frame();
  dispatch<actions::file_finder::Filter>();
  EXPECT_EQ(focus(), std::pair(true, false));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  frame();
  dispatch<actions::file_finder::Filter>();
  EXPECT_FALSE(files_focused());
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation}));
}

// The music workspace answers "Ask about this view" from its key as well as from the router,
// and the panel's requests to show the bar, the player, the library or the music settings move
// the workspace.
TEST_F(WorkspaceComposer, TheMusicPanelAsksAboutItsViewAndMovesTheWorkspace) {
  const auto where = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::pair{ws.mode(), ws.presentation()}; });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx); });
  frame();
  dispatch<actions::workspace::AskAboutView>();
  EXPECT_EQ(notice(), std::string(kNoTrackMetadata));

  struct Case {
    const char* command;
    std::uint8_t from;
    WorkspaceMode mode;
    std::uint8_t presentation;
  };
  constexpr std::uint8_t bar = kCommandBarPresentation, shown = kWorkspacePresentation;
  const Case cases[] = {
      {"home", shown, WorkspaceMode::music, bar},
      {"launcher.open-player", bar, WorkspaceMode::music, shown},
      {"library", bar, WorkspaceMode::music, shown},
      {"resize", bar, WorkspaceMode::music, shown},
      {"launcher.settings", bar, WorkspaceMode::settings, kExpandedPresentation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, c.from, cx); });
    frame();
    auto refused = on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.music_panel()->update(cx.app(), [&](ui::music::MusicPanel& p, auto& pcx) {
        return p.route_music_command(c.command, nullptr, pcx);
      });
    });
    platform->dispatcher()->run_until_parked();
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(where(), (std::pair{WorkspaceMode(c.mode), c.presentation}));
  }
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<SettingsJoin>().settings()->read(cx.app()).section;
            }),
            ui::settings::SectionChoice(ui::settings::Section::music));
  // The library shows in the sidebar of the player it opened.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.music_panel()->update(cx.app(), [](ui::music::MusicPanel& p, auto& pcx) { (void)p.route_music_command("library", nullptr, pcx); });
  });
  platform->dispatcher()->run_until_parked();
  EXPECT_TRUE(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    const auto& p = ws.music_panel()->read(cx.app());
    return p.sidebar_open && p.panel_focus == 3;
  }));
}

TEST_F(WorkspaceComposer, TheMultiToolOpensTheSavedLinksAndThePasswordVault) {
  for (const char* tool : {"bookmarks", "passwords"}) {
    on_workspace([](Workspace& ws, auto& cx) { ws.join<MultiToolJoin>().open(ws, cx); });
    ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); }); }));
    const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().multi_tool(); });
    const auto revision = [&] { return with([&](glaze::App& app) { return panel.read(app).view_revision(); }); };
    ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return panel.read(app).ready(); }); }));
    const auto route = [&](const std::string& name) {
      const std::string command = fmt::format("multi-tool:{}:{}", revision(), name);
      return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
    };
    EXPECT_EQ(route(std::string("choose:") + tool), std::nullopt) << tool;
    EXPECT_EQ(route(tool), std::nullopt) << tool;
    platform->dispatcher()->run_until_parked();
    EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); })) << tool;
    // The library answers its own commands now, instead of the router's "no longer active".
    const auto answer = on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("libraries:none", cx); });
    EXPECT_NE(answer, "The account library is no longer active.") << tool;
    EXPECT_EQ(notice(), std::nullopt) << tool;
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode(WorkspaceMode::plugins));
  }
}

TEST_F(WorkspaceComposer, WindowCommandsOpenOnTheirListAndSayWhyThereIsNoTarget) {
  namespace act = actions::workspace;
  ::unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
  dispatch<act::WindowCommands>();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<NativeCommandsJoin>().over_view(); })) << notice().value_or("");
  const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<NativeCommandsJoin>().commands_panel(); });
  const auto& read = with([&](glaze::App& app) -> const native_commands::NativeCommandsPanel& { return panel.read(app); });
  EXPECT_FALSE(read.system_mode());
  EXPECT_EQ(read.capture_error(), "Window arrangement needs a Hyprland session.");
  const std::string command = fmt::format("native-commands:{}:window:left-half", read.generation());
  EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); }),
            "Window arrangement needs a Hyprland session.");
  dispatch<act::SystemCommands>();
  EXPECT_TRUE(read.system_mode());
}

TEST_F(WorkspaceComposer, TheMultiToolOpensOnceRunsOffTheMainThreadAndHoldsTheQuitWhileItSaves) {
  namespace mt = halvo::multi_tool;
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<MultiToolJoin>().open(ws, cx);
    ws.join<MultiToolJoin>().open(ws, cx);  // a second opening while the first prepares does nothing
  });
  EXPECT_EQ(notice(), std::string(kOpeningMultiTool));
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().multi_tool().has_value(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("multi-tool:0:run", cx); }),
            "Multi Tool is still loading.");
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); }); }));
  frame();
  EXPECT_EQ(notice(), std::nullopt);
  const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().multi_tool(); });
  const auto read = [&]() -> const mt::MultiToolPanel& {
    return with([&](glaze::App& app) -> const mt::MultiToolPanel& { return panel.read(app); });
  };
  ASSERT_TRUE(pump_until([&] { return read().ready(); }));
  // Through the router, as the view's controls and assistive technology reach it.
  const auto route = [&](const std::string& name) {
    const std::string command = fmt::format("multi-tool:{}:{}", read().view_revision(), name);
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  EXPECT_EQ(route("choose:uuid"), std::nullopt);
  EXPECT_EQ(route("run"), std::nullopt);
  EXPECT_TRUE(read().running()) << "the tool runs on a worker, not inside the action";
  ASSERT_TRUE(pump_until([&] { return !read().running(); }));
  const std::string uuid = read().reply().value.value_or("");
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << uuid;
  EXPECT_EQ(route("copy"), std::nullopt);
  EXPECT_EQ(read().notice(), std::string(mt::kCopied));
  EXPECT_EQ(with([](glaze::App& app) { return app.platform().read_from_clipboard()->text(); }), uuid);

  // A save of a new API tool holds the quit until it has finished.
  EXPECT_EQ(route("choose:api_request"), std::nullopt);
  with([&](glaze::App& app) {
    for (auto [name, text] : {std::pair{mt::FieldName::name, "Weather"},
                              std::pair{mt::FieldName::endpoint, "https://api.example.org/weather"}})
      panel.read(app).field(name).update(app, [&](input::TextInput& f, auto& fcx) { f.replace_text_in_range(std::nullopt, text, fcx); });
  });
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(route("save"), std::nullopt);
  ASSERT_TRUE(read().saving());
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_EQ(notice(), std::string(quit::kToolUpdateFinishing));
  ASSERT_TRUE(pump_until([&] { return !read().saving(); }));
  EXPECT_EQ(read().notice(), std::string(mt::kSavedLocally));
  std::ifstream saved(dir / "MultiTool/preferences.json");
  std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("https://api.example.org/weather"), std::string::npos) << bytes;

  // Back returns to the view it was opened over.
  EXPECT_EQ(route("back"), std::nullopt);
  platform->dispatcher()->run_until_parked();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair{ws.mode(), ws.presentation()}; }),
            (std::pair{WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation}));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("multi-tool:0:run", cx); }),
            "Multi Tool is no longer open.");
}

TEST_F(WorkspaceComposer, ShellCommandsRunOrRefuseWithTheirSentence) {
  struct Case {
    std::string command;
    WorkspaceMode from_mode;
    std::uint8_t from_presentation;
    std::optional<std::string> refusal;
    WorkspaceMode mode;  // shown afterwards
    std::uint8_t presentation;
  };
  constexpr auto chat = WorkspaceMode::chat;
  constexpr auto web = WorkspaceMode::web;
  constexpr auto files = WorkspaceMode::files;
  constexpr std::uint8_t bar = kCommandBarPresentation, shown = kWorkspacePresentation, expanded = 3;
  const std::string not_connected(kNotConnected);
  const Case cases[] = {
      {"quicklink:submit:7", chat, shown, "The Quicklink prompt is no longer active.", chat, shown},
      {"multi-tool:run", chat, shown, "Multi Tool is no longer open.", chat, shown},
      {"cubbo-vm:start", chat, shown, "The MicroVM inspector is no longer active.", chat, shown},
      {"sources:refresh", chat, shown, "Sources is no longer active.", chat, shown},
      {"sources:refresh", WorkspaceMode::sources, shown, std::nullopt, WorkspaceMode::sources, shown},
      {"sources:select:9:0", WorkspaceMode::sources, shown, "Sources results changed", WorkspaceMode::sources, shown},
      {"plugins:open", files, bar, "Plugins is not the active surface.", files, bar},
      {"plugins:open", WorkspaceMode::plugins, shown, std::string(halvo::plugins::kGone), WorkspaceMode::plugins, shown},
      {"browser:submit", chat, shown, "The Web composer is no longer active.", chat, shown},
      {"browser:back", web, bar, "The browser toolbar is no longer active.", web, bar},
      {"browser:select-tab:1", web, shown, std::string(kBrowserActionUnavailable), web, shown},
      {"browser:return-results", web, shown, "There are no Web results to return to.", web, shown},
      {"browser:result:7", web, shown, "Invalid Web result.", web, shown},
      {"browser:result:67e55044-10b1-426f-9247-bb680e5fe0c8:x", web, shown, "Invalid Web result.", web, shown},
      {"browser:result:67e55044-10b1-426f-9247-bb680e5fe0c8:0", web, shown, "These Web results are no longer active.",
       web, shown},
      {"chat-expand", files, bar, std::string(kChatNotActive), files, bar},
      {"chat-expand", chat, bar, std::nullopt, chat, shown},
      {"mode:terminal", chat, bar, std::nullopt, WorkspaceMode::terminal, shown},
      {"mode:settings", chat, bar, std::nullopt, WorkspaceMode::settings, expanded},
      {"mode:music", chat, shown, std::nullopt, WorkspaceMode::music, bar},
      {"compact-mode:web", chat, shown, std::nullopt, web, bar},
      {"mode:nothing", chat, shown, not_connected, chat, shown},
      {"back-to-source", files, shown, "Back to source is available from contextual Chat.", files, shown},
      {"back-to-source", chat, shown, "This conversation has no live source return target.", chat, shown},
      {"catalogue:open", chat, shown, "Catalogue results are not the active surface.", chat, shown},
      {"project-open", chat, shown, "The candidate Display service is unavailable.", chat, shown},
      {"focus", chat, shown, std::string(kFocusNeedsHyprland), chat, shown},
      {"restore-presentation", chat, shown, std::string(kFullsizeNeedsHyprland), chat, shown},
      {"window-close", chat, shown, std::nullopt, chat, bar},
      {"collapse", chat, expanded, std::nullopt, chat, bar},
      {"ask-about-view", WorkspaceMode::terminal, bar, std::string(kAskNeedsExpandedView), WorkspaceMode::terminal, bar},
      {"ask-about-view", chat, expanded, std::string(kAskNeedsExpandedView), chat, expanded},
      {"ask-about-view", files, shown, std::string(kNoFileSelected), files, shown},
      {"ask-about-view", web, shown, std::string(kNoBrowserTab), web, shown},
      {"ask-about-view", WorkspaceMode::music, shown, std::string(kNoTrackMetadata), WorkspaceMode::music, shown},
      {"ask-about-view", WorkspaceMode::notes, shown, std::string(kEmptyTextView), WorkspaceMode::notes, shown},
      {"ask-about-view", WorkspaceMode::system, expanded, std::string(kNoEvidencePreview), WorkspaceMode::system, expanded},
      {"ask-about-view", WorkspaceMode::terminal, shown, std::string(kNoLiveTerminalSession), WorkspaceMode::terminal, shown},
      {"size", chat, bar, std::nullopt, chat, shown},
      {"settings", files, bar, std::nullopt, WorkspaceMode::settings, expanded},
      {"chat-settings", files, bar, std::nullopt, WorkspaceMode::settings, expanded},
      {"save", files, shown, std::nullopt, files, shown},
      {"capture-reveal", chat, shown, "No capture surface is open.", chat, shown},
      {"capture-reveal", WorkspaceMode::notes, shown, "This capture has no saved file receipt.", WorkspaceMode::notes, shown},
      {"copy-note", chat, shown, std::nullopt, chat, shown},
      {"open-notes-gallery", chat, shown, "Open the Notes workspace to browse saved notes.", chat, shown},
      // The Chat toolbar's verb for the sidebar, as "sidebar" is the bar's.
      {"sidebar-toggle", chat, shown, std::nullopt, chat, shown},
      {"sidebar-toggle", chat, shown, std::nullopt, chat, shown},
      // The launcher preview's actions: the bar cycle (the default bars, Chat among them) and the
      // mode chooser.
      {"preview:next", chat, bar, std::nullopt, WorkspaceMode::music, bar},
      {"preview:previous", web, bar, std::nullopt, WorkspaceMode::terminal, bar},
      {"preview:close", chat, bar, std::nullopt, chat, bar},
      {"preview:item:2", chat, bar, std::string(kLauncherMenuClosed), chat, bar},
      {"preview:item:two", chat, bar, std::string(kUnknownMenuAction), chat, bar},
      {"preview:sideways", chat, bar, std::string(kUnknownMenuAction), chat, bar},
      {"window-minimize", chat, shown, std::nullopt, chat, shown},
      {"search-folder", files, bar, std::nullopt, files, shown},
      {"search-all", chat, shown, std::nullopt, files, shown},
      // Music's bar opens its launcher's tray where it is.
      {"launcher-tray", WorkspaceMode::music, bar, std::nullopt, WorkspaceMode::music, bar},
      {"window-close", chat, bar, std::nullopt, chat, bar},
      {"chat.profile.current", files, shown, std::string(kChatNotActive), files, shown},
      {"chat.profile.current", chat, bar, std::string(kChatNotActive), chat, bar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(c.from_mode, c.from_presentation, cx); });
    auto result = on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(c.command, cx); });
    EXPECT_EQ(result, c.refusal);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), c.mode);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
  }
  // The chat shows why going back failed.
  auto panel = on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  EXPECT_EQ(with([&](glaze::App& app) { return panel->read(app).notice; }),
            "This conversation has no live source return target.");

  // "copy-note" puts the Notes draft on the clipboard whole, and a blank draft nowhere.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("  ", fcx); });
  });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("copy-note", cx); }), std::nullopt);
  EXPECT_FALSE(with([](glaze::App& app) { return app.platform().read_from_clipboard().has_value(); }));
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("Buy milk\nand eggs", fcx); });
  });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("copy-note", cx); }), std::nullopt);
  EXPECT_EQ(with([](glaze::App& app) { return app.platform().read_from_clipboard()->text(); }), "Buy milk\nand eggs");
  // The same draft is what Ask about this view hands to Chat.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }), std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);

  // A read-only preview shown in Files is saved, recorded and asked about as no note.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              return ws.join<DocumentJoin>().open_read_only(ws, "Terminal output", "line one\n", cx);
            }),
            std::nullopt);
  for (const char* held : {"save", "copy-note", "capture-start", "capture-finish", "capture-toggle", "capture-dictation",
                           "capture-destination", "ask-about-view"}) {
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(held, cx); }),
              std::optional<std::string>("This read-only preview has no Notes save, recording, dictation or Chat action."))
        << held;
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), files) << held;
  }
  // The save key reaches the document's save, which has nothing to save in a preview.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<DocumentJoin>().save_document(ws, cx); }),
            std::optional<std::string>("This preview is read-only; no file or Notes save was requested."));
  on_workspace([](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().close(ws, cx); });

  // In the music player "launcher-tray" opens and closes its tray of recent tracks; in the bar,
  // the launcher's tray.
  const auto tray_open = [&] {
    return on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).tray_open; });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  const bool bar_tray = tray_open();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("launcher-tray", cx); }), std::nullopt);
  EXPECT_NE(tray_open(), bar_tray);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kCommandBarPresentation);
  // The back step in the bar (Escape's Collapse) closes the open tray, and the window stays.
  if (!tray_open()) on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("launcher-tray", cx); });
  ASSERT_TRUE(tray_open());
  on_workspace([](Workspace& ws, auto& cx) { ws.collapse(cx); });
  EXPECT_FALSE(tray_open());
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::music);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kCommandBarPresentation);
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx); });
  const bool was_open = tray_open();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("launcher-tray", cx); }), std::nullopt);
  EXPECT_NE(tray_open(), was_open);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("launcher-tray", cx); }), std::nullopt);
  EXPECT_EQ(tray_open(), was_open);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kWorkspacePresentation);

  // "chat-settings" shows Settings on its Chat section.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              return ws.join<SettingsJoin>().settings()->read(cx.app()).section;
            }),
            ui::settings::SectionChoice(ui::settings::Section::chat));

  // Settings opens on the page each verb names: "settings" on its first page whatever page was
  // shown last, the Chat view's profile chip and "chat-settings" on the Chat page,
  // "capture-destination" on the page with the notes folder, saying so, and the Chat sidebar's
  // Connectors entry on the Connectors tab.
  using ui::settings::Section;
  struct Page {
    const char* command;
    WorkspaceMode from;
    ui::settings::SectionChoice section;
    std::optional<std::string> notice;
  };
  const Page pages[] = {
      {"chat.profile.current", chat, Section::chat, std::nullopt},
      {"settings", files, Section::app, std::nullopt},
      {"chat-settings", web, Section::chat, std::nullopt},
      {"capture-destination", WorkspaceMode::notes, Section::app, "Note destination settings are open."},
      {"chat:connectors", chat, std::nullopt, std::nullopt},
      // The chrome's Settings button keeps the page shown last (the Connectors tab above).
      {"surface-settings", files, std::nullopt, std::nullopt},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.command);
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(page.from, kWorkspacePresentation, cx); });
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(page.command, cx); }), std::nullopt);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::settings);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), expanded);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<SettingsJoin>().settings()->read(cx.app()).section; }),
              page.section);
    EXPECT_EQ(notice(), page.notice);
  }

  // "modes" opens the mode chooser.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:modes", cx); }),
            std::nullopt);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));

  // "tabs" toggles the tab list of the shown browser.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("browser:tabs", cx); }),
            std::nullopt);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<BrowserJoin>().tab_list_open(); }));
}

// The music panel's selected track goes to Chat as a new conversation's source: its identity,
// provider and duration only, and the way back while the same track is still selected. The
// track that merely plays is not a selected track.
TEST_F(WorkspaceComposer, AskAboutMusicAttachesTheSelectedTrackAndGoesBackToIt) {
  const auto play = [&](std::string title, std::string track) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.music_panel()->update(cx.app(), [&](ui::music::MusicPanel& p, auto&) {
        music::Snapshot s;
        s.ok = true;
        s.title = title;
        s.artist = "A, B";
        s.album = "Album";
        s.spotifyUrl = track;
        s.durationMs = 213500;
        p.panel_session.player = s;
      });
    });
  };
  const auto select = [&](std::string title, std::string track) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.music_panel()->update(cx.app(), [&](ui::music::MusicPanel& p, auto&) {
        p.search_open = true;
        p.panel_session.query = title;
        p.panel_session.search_rows = {music::Track{track, title, "A, B", "Album", std::nullopt, 213500}};
        p.panel_selection = 0;
      });
    });
  };
  play("Song", "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  auto chat = chat_taking_sources();
  ASSERT_TRUE(chat.has_value());
  auto chat_entity = *chat;
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::optional<std::string>("Music has no selected track metadata. Search text is not a track."));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::music);
  select("Song", "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  auto source = selected_source(chat_entity);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->title, "Music · Selected track");
  EXPECT_EQ(source->source_identifier, "track:spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  // Nothing but the metadata: no title, artist or album text goes with it.
  EXPECT_EQ(source->content, "");
  EXPECT_EQ(source->metadata,
            "Track: spotify:track:4uLU6hMCjMI75M1A2tKUQC\nProvider: Spotify\nDuration: 213.5 seconds\n"
            "Track metadata only; no audio or lyrics attached.");

  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::music);

  // Another track is another source: the way back is refused.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  select("Other", "spotify:track:1301WleyT98MSxVHPZCA6M");
  EXPECT_NE(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
}

// The terminal's live session goes to Chat as a new conversation's source (metadata only), and
// "back-to-source" returns to the terminal only while it still shows that session.
TEST_F(WorkspaceComposer, AskAboutTheTerminalAttachesItsSessionAndGoesBackToIt) {
  auto set_session = [&](std::optional<std::string> session) {
    on_workspace([&](Workspace& ws, auto& cx) {
      auto pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal_panel();
      pane.update(cx.app(), [&](terminal::TerminalPanel& p, auto&) { p.set_live_snapshot_for_test(nullptr, session); });
    });
  };
  set_session("s1");
  // Chat takes a source once its storage and connection are ready.
  auto chat = chat_taking_sources();
  ASSERT_TRUE(chat.has_value());
  auto chat_entity = *chat;
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  auto source = selected_source(chat_entity);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->source_identifier, "terminal:s1");
  EXPECT_EQ(source->title, "Terminal · Session metadata");
  EXPECT_TRUE(source->content.empty());
  EXPECT_EQ(source->metadata, std::string(kTerminalSourceNote));

  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::terminal);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kWorkspacePresentation);

  // The way back is taken once: it leads nowhere a second time.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            "This conversation has no live source return target.");

  // Another session in the pane is another source: the way back is refused and nothing moves.
  const auto ask_from_terminal = [&] {
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
    EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
              std::nullopt);
  };
  ask_from_terminal();
  set_session("s2");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            "The source changed or closed. Its current draft and sessions were left untouched.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);

  // From another conversation than the one the source went to, the way back is refused too.
  ask_from_terminal();
  select("loop:b");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            "The Chat account or conversation changed. Return to the source from its existing view.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
}

// An ask from System takes the place of the way back an earlier ask left: the way back leads to
// System as it was asked from (the Chat switch itself shows Chat's workspace presentation), and
// once taken, nothing of the earlier way back is left.
TEST_F(WorkspaceComposer, ASystemAskReplacesTheEarlierWayBack) {
  namespace sy = ::halvo::system;
  on_workspace([&](Workspace& ws, auto& cx) {
    auto pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal_panel();
    pane.update(cx.app(), [&](terminal::TerminalPanel& p, auto&) { p.set_live_snapshot_for_test(nullptr, "s1"); });
  });
  auto chat = chat_taking_sources();
  ASSERT_TRUE(chat.has_value());
  auto chat_entity = *chat;
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);

  // One update from the evidence to the way back: a live sample arriving between them would
  // replace the scripted one and its evidence.
  const auto [asked, asked_mode, asked_presentation, back, back_mode, back_presentation] =
      on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
        ws.set_mode(WorkspaceMode::system, kExpandedPresentation, cx);
        ws.join<SystemJoin>().system_panel()->update(cx.app(), [](sy::SystemPanel& p, auto&) {
          p.model.set_visible(true);
          EXPECT_TRUE(p.model.accept_sample(p.model.refresh_generation(),
                                            sy::test::sample({sy::test::process(42, "worker")}, sy::now_unix_seconds())));
          EXPECT_TRUE(p.model.handle_action("process:42:9042"));
          p.model.field_changed(sy::kQuestionField, "Why is it busy?");
          EXPECT_TRUE(p.model.handle_action("prepare-evidence"));
          (void)p.model.take_effects();
        });
        auto refused = ws.route_shell_action("ask-about-view", cx);
        const auto mode = ws.mode();
        const auto presentation = ws.presentation();
        auto back_refused = ws.route_shell_action("back-to-source", cx);
        return std::tuple(refused, mode, presentation, back_refused, ws.mode(), ws.presentation());
      });
  EXPECT_EQ(asked, std::nullopt);
  EXPECT_EQ(asked_mode, WorkspaceMode::chat);
  EXPECT_EQ(asked_presentation, kWorkspacePresentation);
  const auto source = selected_source(chat_entity);
  ASSERT_TRUE(source.has_value());
  EXPECT_TRUE(source->source_identifier.starts_with("system:")) << source->source_identifier;
  EXPECT_EQ(back, std::nullopt);
  EXPECT_EQ(back_mode, WorkspaceMode::system);
  EXPECT_EQ(back_presentation, kExpandedPresentation);

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            "This conversation has no live source return target.");
}

// The workspace tells the Files panel the size of the slot it draws the panel in; the panel
// takes a size only as a finite, non-negative pair, and a report that changes it comes again
// only when the slot does.
TEST_F(WorkspaceComposer, TheFilesPanelLearnsTheSizeOfItsSlot) {
  const auto reported = [&] {
    return on_workspace([](Workspace& ws, auto& cx) { return ws.join<FilesJoin>().files()->read(cx.app()).panel_size(); });
  };
  // The folders are drawn while they are browsed.
  browse_folders();
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  frame();
  frame();
  const auto [width, height] = reported();
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_LE(width, native->bounds.size.width);
  EXPECT_LE(height, native->bounds.size.height);
  struct Case {
    double width, height, shown_width, shown_height;
  };
  for (const Case& c : {Case{500, 300, 500, 300}, Case{std::nan(""), -4, 0, 0},
                        Case{std::numeric_limits<double>::infinity(), 20.5, 0, 20.5}}) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.join<FilesJoin>().files()->update(cx.app(), [&](ui::files::FilesView& v, auto& vcx) {
        v.set_panel_size(c.width, c.height, vcx);
      });
    });
    EXPECT_EQ(reported(), std::pair(c.shown_width, c.shown_height)) << c.width << " x " << c.height;
  }
  // The next frame reports the slot again.
  on_workspace([](Workspace&, auto& cx) { cx.notify(); });
  frame();
  frame();
  EXPECT_EQ(reported(), std::pair(width, height));
}

// The Files view's highlighted row and the Notes view's draft each go to Chat as what the view
// shows: the row by its path (its contents stay behind), the draft as typed, leading spaces kept.
TEST_F(WorkspaceComposer, AskAboutFilesAndNotesAttachesTheSelectedPathAndTheDraft) {
  const std::string folder = dir / "Shown";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/plan.txt") << "secret plan";
  auto chat = chat_taking_sources();
  ASSERT_TRUE(chat.has_value());
  auto chat_entity = *chat;
  const auto attached = [&] { return selected_source(chat_entity); };
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
    ws.join<FilesJoin>().files()->update(cx.app(), [&](ui::files::FilesView& v, auto& vcx) { v.show_file(folder + "/plan.txt", vcx); });
  });
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([&](Workspace& ws, auto& cx) {
      const auto* entry = ws.join<FilesJoin>().files()->read(cx.app()).panel().selected_entry();
      return entry && entry->path == folder + "/plan.txt";
    });
  }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  auto file = attached();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->title, "Files · Selected path");
  EXPECT_EQ(file->source_identifier, "file:" + folder + "/plan.txt");
  EXPECT_TRUE(file->content.empty());
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::files);

  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("  heron", fcx); });
  });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  auto note = attached();
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->title, "Notes");
  EXPECT_TRUE(note->source_identifier.starts_with("notes:")) << note->source_identifier;
  EXPECT_EQ(note->content, "  heron");
}

// A page's address goes to Chat without what could carry a secret or a session.
class WorkspaceWithAPage : public WorkspaceComposer {
 protected:
  void SetUp() override {
    adjust_start = [](WorkspaceStart& start) {
      if (!start.restored.state) start.restored.state.emplace();
      auto& browser = start.restored.state->browser;
      BrowserTabState tab;
      tab.committed_url = "https://ann:pw@news.example:8443/a/b?session=1#top";
      browser.tabs["tab-1-1"] = tab;
      browser.selected_tab = "tab-1-1";
    };
    WorkspaceComposer::SetUp();
  }
};

TEST_F(WorkspaceWithAPage, AskAboutTheWebAttachesTheCleanAddressOfTheSelectedTab) {
  auto chat = chat_taking_sources();
  ASSERT_TRUE(chat.has_value());
  auto chat_entity = *chat;
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  auto source = selected_source(chat_entity);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->title, "Browser · news.example");
  EXPECT_EQ(source->source_identifier, "browser:tab-1-1");
  EXPECT_EQ(source->metadata,
            "URL: https://news.example:8443/a/b\nURL credentials, query and fragment omitted. Page contents not attached.");
}

// A line typed for one terminal session is not run in another that took the pane's focus: the
// first Enter says so and keeps the line, the composer (the bar's, where it takes the keys) then
// follows the current session.
TEST_F(WorkspaceComposer, ALineTypedForAnotherSessionIsHeldOnce) {
  auto set_session = [&](std::optional<std::string> session) {
    on_workspace([&](Workspace& ws, auto& cx) {
      auto pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal_panel();
      pane.update(cx.app(), [&](terminal::TerminalPanel& p, auto&) { p.set_live_snapshot_for_test(nullptr, session); });
    });
  };
  // Typed as keys would be: the whole field's text is replaced.
  const auto type_line = [&](const std::string& line) {
    const auto held = composer_text(WorkspaceMode::terminal).size();
    native->input_handler()->replace_range(glaze::Utf16Range{0, held}, line);
    native->simulate_frame_request();
  };
  const auto enter = [&] {
    on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
    press_enter();
    return notice();
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  frame();
  set_session("s1");
  type_line("echo for-s1");
  set_session("s2");
  EXPECT_EQ(enter(), std::string(kServiceSelectionChanged));
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "echo for-s1");
  EXPECT_NE(enter(), std::string(kServiceSelectionChanged));

  // A line sent empties the composer without an edit: the next line is typed for the session
  // shown then, not the one before.
  set_session("s4");
  type_line("echo for-s4");
  EXPECT_NE(enter(), std::string(kServiceSelectionChanged));

  // Text typed while the pane's shell is still coming is for the session that comes.
  type_line("");
  set_session(std::nullopt);
  type_line("echo early");
  set_session("s3");
  EXPECT_NE(enter(), std::string(kServiceSelectionChanged));
}

// Assistive technology reaches the terminal's input through the checks Enter makes: a route
// captured for another session, a line typed for a session no longer focused, or another input's
// identity does not own it; asking leaves the composer's capture to Enter, which still refuses.
TEST_F(WorkspaceComposer, TheTerminalInputIsOwnedOnlyThroughTheComposersChecks) {
  auto set_session = [&](std::optional<std::string> session) {
    on_workspace([&](Workspace& ws, auto& cx) {
      auto pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal_panel();
      pane.update(cx.app(), [&](terminal::TerminalPanel& p, auto&) { p.set_live_snapshot_for_test(nullptr, session); });
    });
    frame();
  };
  // What the terminal's report of a session opened in the pane does: the composer is bound anew.
  const auto rebind = [&] { on_workspace([](Workspace& ws, auto& cx) { ws.join<TerminalJoin>().refresh_composer(ws, cx); }); };
  const auto type_line = [&](const std::string& line) {
    const auto held = composer_text(WorkspaceMode::terminal).size();
    native->input_handler()->replace_range(glaze::Utf16Range{0, held}, line);
    native->simulate_frame_request();
  };
  const auto route = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.mode_route(WorkspaceMode::terminal); }); };
  const auto input = [&] {
    return on_workspace([](Workspace& ws, auto& cx) { return ws.composer(WorkspaceMode::terminal).read(cx.app()).focus_handle(); });
  };
  const auto owned = [&](const ComposerTarget& captured, const std::optional<glaze::FocusHandle>& identity) {
    return on_workspace([&](Workspace& ws, auto& cx) {
      return workspace_view::terminal_input_focused(terminal_input_owner(ws, captured, cx.app()), identity);
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  frame();
  set_session("s1");
  rebind();
  const ComposerTarget for_s1 = route();
  ASSERT_EQ(for_s1.scope, "s1");
  EXPECT_TRUE(owned(for_s1, input()));
  const auto elsewhere = on_workspace([](Workspace& ws, auto& cx) { return ws.composer(WorkspaceMode::chat).read(cx.app()).focus_handle(); });
  EXPECT_FALSE(owned(for_s1, elsewhere)) << "another input's identity";
  EXPECT_FALSE(owned(for_s1, std::nullopt)) << "no identity, while the pane's input has one";

  set_session("s2");
  EXPECT_FALSE(owned(route(), input())) << "the route the composer captured is the session before's";
  rebind();
  EXPECT_TRUE(owned(route(), input())) << "the composer follows the session focused now";

  type_line("echo for-s2");
  set_session("s3");
  rebind();
  ASSERT_EQ(route().scope, "s3");
  EXPECT_FALSE(owned(route(), input())) << "a line typed for the session before";
  on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
  press_enter();
  EXPECT_EQ(notice(), std::string(kServiceSelectionChanged)) << "asking ended the capture Enter checks";

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  EXPECT_FALSE(owned(route(), input())) << "another mode is shown";
}

// A screen reader's press runs inside the window's own update: the keys it moves are moved in
// that update, so a key typed right after the press reaches the field the press gave them to.
TEST_F(WorkspaceComposer, AScreenReadersPressMovesTheKeysWithinItsOwnUpdate) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  frame();
  workspace_view::CapturedTarget target;
  target.route = workspace_view::SemanticRoute::Command;
  target.semantic_id = "search-folder";
  accessibility::ActionRequest press;
  press.action = semantic::ActionKind::Click;
  std::optional<glaze::FocusId> focused, filter;
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
      workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) {
        EXPECT_EQ(ws.accessibility().route_native_action(ws, target, press, w, cx), std::nullopt);
        filter = (*ws.join<FilesJoin>().files()).read(cx.app()).filter_focus_id(cx.app());
      });
      focused = w.focus_id();
    });
  });
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(focused, filter);
}

// The Notes Library drawn in the Notes workspace is the surface its two fields are routed in:
// they are reached while it is open, not in the Notes view without it, not after leaving Notes.
TEST_F(WorkspaceComposer, TheOpenNotesLibraryIsTheSurfaceItsFieldsAreRoutedIn) {
  const auto library_field_reached = [&](std::string_view id) {
    const auto shown = shown_state();
    const auto view = on_workspace([&](Workspace& ws, auto&) { return routing_view(ws, shown); });
    return !workspace_view::text_field_gate(id, &view).falls_through;
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  frame();
  EXPECT_FALSE(library_field_reached("notes-gallery.search"));
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("open-notes-gallery", cx); }), std::nullopt);
  frame();
  EXPECT_TRUE(library_field_reached("notes-gallery.search"));
  EXPECT_TRUE(library_field_reached("notes-gallery.new-note-name"));
  // The name field is there to be reached only while a note is being named.
  const auto name_refusal = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      return ws.join<NotesGalleryJoin>().field_refusal(ws, "notes-gallery.new-note-name", cx.app());
    });
  };
  EXPECT_EQ(name_refusal(), std::string("The new note filename is not editable."));
  on_workspace([](Workspace& ws, auto& cx) {
    (*ws.join<NotesGalleryJoin>().gallery())
        .update(cx.app(), [](ui::notes_gallery::NotesGallery& g, auto& gcx) { g.open_name_field(false, gcx); });
  });
  frame();
  EXPECT_EQ(name_refusal(), std::nullopt);
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_FALSE(library_field_reached("notes-gallery.search"));
}

// A conversation deleted while an input method composes in its field: the composed text is kept
// in private recovery, once, and the user is told.
TEST_F(WorkspaceComposer, TextComposedForAVanishedConversationIsRetained) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  select("loop:a");
  ASSERT_NE(native->input_handler(), nullptr);
  native->input_handler()->replace_and_mark_range(std::nullopt, "kana", std::nullopt);
  native->simulate_frame_request();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return WorkspaceHotkeys::composition_in_progress(ws, cx.app()); }));
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      p.store.conversations.erase("loop:a");
      p.store.selected = "loop:b";
      cx.notify();
    });
  });
  pump_until([] { return false; }, 20ms);
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  const std::string key = *DraftDestination::conversation("loop:a").to_json();
  auto kept = on_workspace([&](Workspace& ws, auto&) {
    auto found = ws.retained_state().captured_draft_recovery.find(key);
    return found == ws.retained_state().captured_draft_recovery.end() ? std::string("none") : found->second.text;
  });
  EXPECT_EQ(kept, "kana");
  // A conversation that still exists keeps its field as it is: no further message.
  on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
  select("loop:b");
  EXPECT_EQ(notice(), std::nullopt);
}

// While the Chat account connection changes, text routed to Chat is refused and stays where it was.
TEST_F(WorkspaceComposer, RoutingToChatWaitsForASettledConnection) {
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) { panel.read(app).account_change->store(true); });
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::web, "/ask routed", cx); });
  EXPECT_EQ(notice(), "Finish or recover the Chat account connection before routing text. Both drafts retained.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::web);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
}

// The Web composer's refusal of an address holds only until a later address is taken.
TEST_F(WorkspaceComposer, AnAddressRefusalGoesOnceALaterAddressIsTaken) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::web, "javascript:alert(1)", cx); });
  const auto refused = notice();
  ASSERT_TRUE(refused);
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::web, "https://example.com/", cx); });
  EXPECT_NE(notice(), refused);
}

// Text meant for one conversation never lands in another: a destination that names another
// conversation than the one taken with the text refuses it, ahead of an unsettled connection.
TEST_F(WorkspaceComposer, RoutedTextIsRefusedWhenItsDestinationNamesAnotherConversation) {
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  select("loop:a");
  const ComposerTarget meant = on_workspace([](Workspace& ws, auto& cx) { return ws.composer_target(WorkspaceMode::chat, cx.app()); });
  select("loop:b");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  const auto route = [&](const ComposerTarget& target) {
    on_workspace([&](Workspace& ws, auto& cx) { ws.route_text_to_editor(target, "routed", cx); });
    return notice();
  };
  EXPECT_EQ(route(meant), std::string(kRouteTargetChanged));
  with([&](glaze::App& app) { panel.read(app).account_change->store(true); });
  EXPECT_EQ(route(meant), std::string(kRouteTargetChanged));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::web);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");

  // The conversation shown now takes it once the connection settled.
  with([&](glaze::App& app) { panel.read(app).account_change->store(false); });
  const ComposerTarget current = on_workspace([](Workspace& ws, auto& cx) { return ws.composer_target(WorkspaceMode::chat, cx.app()); });
  EXPECT_NE(current, meant);
  EXPECT_EQ(route(current), "Text staged in Chat. Review it and submit again to continue.");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "routed");
}

TEST_F(WorkspaceComposer, ApplicationsStartThroughGtkLaunchWithOneArgument) {
  // A stand-in gtk-launch first on PATH records how it was called.
  const std::string bin = dir / "bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  const std::string record = dir / "launched";
  {
    std::ofstream script(bin + "/gtk-launch");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record << ".part' && mv '" << record << ".part' '"
           << record << "'\n";
  }
  ASSERT_EQ(::chmod((bin + "/gtk-launch").c_str(), 0700), 0);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);

  for (std::string refused : {std::string("-x"), std::string("two words"), std::string(), std::string(256, 'a'),
                              std::string("app;rm")}) {
    SCOPED_TRACE(refused);
    on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
    on_workspace([&](Workspace& ws, auto& cx) { ws.launch_app(refused, cx); });
    EXPECT_EQ(notice(), std::string(kInvalidApplicationId));
  }
  on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
  on_workspace([](Workspace& ws, auto& cx) { ws.launch_app("org.gnome.Calculator_2-x", cx); });
  EXPECT_EQ(notice(), std::nullopt);
  std::string seen;
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    std::ifstream in(record);
    std::ostringstream out;
    out << in.rdbuf();
    seen = out.str();
    return !seen.empty();
  }));
  EXPECT_EQ(seen, "1\norg.gnome.Calculator_2-x\n");
  ::setenv("PATH", old_path.c_str(), 1);
}

// The notice is read in every view: a refused quit or action says why whichever mode is shown,
// and "Ask about this view" answers in the compact bar and in Chat rather than going unheard.
TEST_F(WorkspaceComposer, EveryViewShowsTheNoticeAndAskAboutThisViewAnswersEverywhere) {
  const auto drawn_notice = [&] {
    frame();
    return on_workspace([](Workspace& ws, auto&) {
      std::optional<std::string> label;
      for (const auto& entry : ws.semantic_scene()->entries())
        // Notes and Voice say it on their capture ribbon's status line when the ribbon is drawn.
        if ((entry.author_key == "workspace.feedback" || entry.author_key == "notes.notice") && entry.painted)
          label = entry.painted->label;
      return label;
    });
  };
  for (WorkspaceMode mode : WorkspaceMode::all()) {
    SCOPED_TRACE(mode.key());
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(mode, kWorkspacePresentation, cx);
      ws.replace_notice(std::string("Harbour notice"));
    });
    EXPECT_EQ(drawn_notice(), "Harbour notice");
  }
  const std::string unsupported = "Ask about this view is available only in a supported expanded view.";
  for (auto [mode, presentation] : {std::pair{WorkspaceMode(WorkspaceMode::files), kCommandBarPresentation},
                                    std::pair{WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation}}) {
    SCOPED_TRACE(mode.key());
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(mode, presentation, cx);
      ws.clear_notice(cx);
    });
    frame();
    dispatch<actions::workspace::AskAboutView>();
    EXPECT_EQ(notice(), unsupported);
    EXPECT_EQ(drawn_notice(), unsupported);
  }
}

// The layout verbs change only a panel's chrome: the compact bar has none, and Settings keeps its
// footer. A tucked flag hides the chrome it names; the chat sidebar starts tucked.
TEST_F(WorkspaceComposer, TheLayoutVerbsChangeOnlyAPanelsChrome) {
  const auto layout = [&](WorkspaceMode mode) {
    return on_workspace([mode](Workspace& ws, auto&) { return state::mode_layout(ws.retained_state().layouts, mode); });
  };
  const auto verb = [&](const char* command) {
    EXPECT_EQ(on_workspace([command](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); }), std::nullopt);
    frame();
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  verb("footer");
  verb("sidebar");
  EXPECT_EQ(layout(WorkspaceMode::chat), (ModeLayoutState{1, 0, 0}));

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  frame();
  EXPECT_FALSE(shown_state().sidebar_shown);
  EXPECT_TRUE(shown_state().footer_shown);
  verb("sidebar");
  verb("footer");
  EXPECT_EQ(layout(WorkspaceMode::chat), (ModeLayoutState{0, 1, 0}));
  EXPECT_TRUE(shown_state().sidebar_shown);
  EXPECT_FALSE(shown_state().footer_shown);
  verb("size");
  EXPECT_TRUE(shown_state().tall);
  // Docking Music sets its size back to thin, wherever the window is.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx); });
  verb("size");
  EXPECT_EQ(layout(WorkspaceMode::music).size, 1);
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceHotkeys::run_hotkey_action(ws, {HotkeyKind::MusicCorner, std::uint32_t{1}}, cx); });
  EXPECT_EQ(layout(WorkspaceMode::music).size, 0);

  // Settings has no bottom band, and its footer flag does not move.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::settings, kExpandedPresentation, cx); });
  verb("footer");
  EXPECT_EQ(layout(WorkspaceMode::settings), (ModeLayoutState{}));
  EXPECT_FALSE(shown_state().footer_shown);
}

// Search over the current folder: the folders view shows with the Search query as its filter,
// which takes the keys, and the scope is the folder's until "search-all" gives the catalogue back.
TEST_F(WorkspaceComposer, TheFolderScopeHandsTheQueryToTheFoldersFilter) {
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx);
    ws.composer(WorkspaceMode::files).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("harbour", fcx); });
  });
  frame();
  const auto seen = [&] {
    frame();
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& files = ws.join<FilesJoin>().files()->read(cx.app());
      std::optional<glaze::FocusId> focus;
      (void)cx.app().update_window(cx.app().windows().front().window_id,
                                   [&](glaze::Window& w, glaze::App&) { focus = w.focus_id(); });
      return std::tuple{files.panel().filter_text(), focus.has_value() && focus == files.filter_focus_id(cx.app()),
                        ws.presentation()};
    });
  };
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("search-folder", cx); }), std::nullopt);
  EXPECT_EQ(seen(), std::tuple(std::string("harbour"), true, kWorkspacePresentation));
  EXPECT_TRUE(shown_state().search_folder_scope);
  // The catalogue's query waits while the folder is searched, and the folder's after it.
  const auto kept = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      const auto& search = ws.retained_state().search;
      return std::tuple{search.scope.is_folder(), search.catalogue_query ? search.catalogue_query->text : "-",
                        search.folder_query ? search.folder_query->text : "-"};
    });
  };
  EXPECT_EQ(kept(), std::tuple(true, std::string("harbour"), std::string("-")));
  on_workspace([](Workspace& ws, auto& cx) { (void)ws.join<FilesJoin>().stage_filter(ws, "dock", cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("search-all", cx); }), std::nullopt);
  EXPECT_FALSE(shown_state().search_folder_scope);
  EXPECT_EQ(kept(), std::tuple(false, std::string("harbour"), std::string("dock")));
}

// A folder searched when the interface last ran is searched again at the start.
class WorkspaceWithAFolderSearched : public WorkspaceComposer {
 protected:
  void SetUp() override {
    retained::RetainedState saved;
    saved.search.scope = SearchScope{SearchScope::Kind::folder, dir / "maps"};
    saved.search.catalogue_query = Draft::with_text("harbour");
    auto bytes = retained::encode_retained_state(saved);
    ASSERT_TRUE(bytes.has_value());
    ::mkdir((dir / "Recovery").c_str(), 0700);
    dir.write("Recovery/retained-state.json", *bytes, 0600);
    WorkspaceComposer::SetUp();
  }
};

TEST_F(WorkspaceWithAFolderSearched, TheRestoredScopeIsSearchedAgain) {
  const auto scope = on_workspace([](Workspace& ws, auto& cx) -> std::optional<std::string> {
    const auto& catalogue = ws.catalogue_panel();
    return catalogue ? catalogue->read(cx.app()).directory_scope() : std::nullopt;
  });
  EXPECT_EQ(scope, dir / "maps");
  EXPECT_TRUE(shown_state().search_folder_scope);
}

// A Web search runs one at a time: a query submitted while one runs is refused and stays in the
// composer; once the first has answered, the next starts.
TEST_F(WorkspaceComposer, AWebSearchWaitsForTheOneRunning) {
  const std::string wait = "Wait for the current Web search to finish before submitting another.";
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx);
    ws.submit_composer(WorkspaceMode::web, "heron nesting", cx);
    ws.composer(WorkspaceMode::web).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("egret", fcx); });
    ws.submit_composer(WorkspaceMode::web, "egret", cx);
  });
  EXPECT_EQ(notice(), wait);
  EXPECT_EQ(composer_text(WorkspaceMode::web), "egret");
  ASSERT_TRUE(pump_until([&] { return !shown_state().web.searching; }));
  on_workspace([](Workspace& ws, auto& cx) {
    ws.clear_notice(cx);
    ws.submit_composer(WorkspaceMode::web, "egret", cx);
  });
  EXPECT_NE(notice(), wait);
}

// The Web and Terminal bars say what they take in the presentation shown.
TEST_F(WorkspaceComposer, TheWebAndTerminalPlaceholdersFollowThePresentation) {
  struct Case {
    WorkspaceMode mode;
    std::uint8_t presentation;
    const char* placeholder;
  };
  const Case cases[] = {
      {WorkspaceMode::web, kCommandBarPresentation, "Search the web"},
      {WorkspaceMode::web, kWorkspacePresentation, "Search or address"},
      {WorkspaceMode::terminal, kCommandBarPresentation, "Run a command"},
      {WorkspaceMode::terminal, kWorkspacePresentation, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.placeholder);
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(c.mode, c.presentation, cx); });
    frame();
    EXPECT_EQ(on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
                return std::string(ws.composer(c.mode).read(cx.app()).placeholder());
              }),
              c.placeholder);
  }
}

// Files over an open document is drawn in the document's frame: its footer names the file and
// offers Copy, Ask Chat and Save, "halvo-menu" reads "Document settings", the notice is its one
// feedback line, and the close takes the frame away with the document.
TEST_F(WorkspaceComposer, AnOpenDocumentIsDrawnInItsFrameWithTheFooterControls) {
  const std::string path = dir / "harbour.txt";
  std::ofstream(path) << "tide table\n";
  const auto document = on_workspace([](Workspace& ws, auto&) { return *ws.join<DocumentJoin>().document(); });
  // The semantic nodes of the last frame, by key, with how many there are of each and the label.
  const auto drawn = [&] {
    frame();
    return on_workspace([](Workspace& ws, auto&) {
      std::map<std::string, std::pair<int, std::string>> keys;
      for (const auto& entry : ws.semantic_scene()->entries()) {
        auto& [count, label] = keys[entry.author_key];
        ++count;
        if (entry.painted) label = entry.painted->label;
      }
      return keys;
    });
  };
  const std::array<const char*, 3> footer{"document.copyContent", "document.chat", "document.save"};
  on_workspace([&](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().open(ws, path, nullptr, std::nullopt, cx); });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return document.read(app).has_document(); }); }, 30s));
  auto state = shown_state();
  EXPECT_TRUE(state.search_document);
  EXPECT_TRUE(state.document_shown);
  EXPECT_EQ(state.document_path, path);
  on_workspace([](Workspace& ws, auto&) { ws.replace_notice(std::string("Harbour notice")); });
  auto keys = drawn();
  for (const char* control : footer) EXPECT_EQ(keys[control].first, 1) << control;
  EXPECT_EQ(keys["halvo-menu"].second, "Document settings");
  EXPECT_EQ(keys["workspace.feedback"], std::pair(1, std::string("Harbour notice")));
  EXPECT_FALSE(keys.contains("sidebar-local-hierarchy"));  // the document's frame has no sidebar

  // The footer's controls act on the document: its text is copied, the settings open, Chat is
  // asked about it.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("document:copy", cx); }), std::nullopt);
  EXPECT_EQ(with([](glaze::App& app) { return app.platform().read_from_clipboard()->text(); }), "tide table\n");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("document-settings", cx); }),
            std::nullopt);
  EXPECT_TRUE(with([&](glaze::App& app) { return document.read(app).file_settings_shown(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("document-settings", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("document:chat", cx); }), std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  EXPECT_FALSE(drawn().contains("document.save"));
  // Search again: the document is still open over it.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  EXPECT_EQ(drawn()["document.save"].first, 1);

  on_workspace([](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().close(ws, cx); });
  ASSERT_TRUE(pump_until([&] { return !shown_state().search_document; }, 30s));
  keys = drawn();
  // Search's results are drawn alone again, outside any frame.
  for (const char* control : footer) EXPECT_FALSE(keys.contains(control)) << control;
  EXPECT_FALSE(keys.contains("halvo-menu"));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("document:copy", cx); }),
            std::optional<std::string>("The document panel is no longer open."));
}

// A mode switch gives the keys to the element the view shown names, whatever had them when the
// view was left: an open document's text, the folders of the Files browser.
TEST_F(WorkspaceComposer, AModeSwitchGivesTheKeysToTheElementTheViewNames) {
  const auto focused = [&] {
    return on_workspace([](Workspace&, glaze::Context<Workspace>& cx) {
      std::optional<glaze::FocusId> id;
      (void)cx.app().update_window(cx.app().windows().front().window_id,
                                   [&](glaze::Window& w, glaze::App&) { id = w.focus_id(); });
      return id;
    });
  };
  const auto away_and_back = [&] {
    const auto [mode, presentation] = on_workspace([](Workspace& ws, auto&) { return std::pair{ws.mode(), ws.presentation()}; });
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
    frame();
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(mode, presentation, cx); });
    frame();
  };

  // The document was left with the keys in the Search bar.
  const std::string path = dir / "harbour.txt";
  std::ofstream(path) << "tide table\n";
  const auto document = on_workspace([](Workspace& ws, auto&) { return *ws.join<DocumentJoin>().document(); });
  on_workspace([&](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().open(ws, path, nullptr, std::nullopt, cx); });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return document.read(app).has_document(); }); }, 30s));
  frame();
  on_workspace([](Workspace& ws, auto& cx) { ws.move_focus(ws.composer(WorkspaceMode::files).read(cx.app()).focus_handle().id(), cx); });
  frame();
  away_and_back();
  const auto editor = with([&](glaze::App& app) { return document.read(app).shown_editor()->read(app).focus_handle().id(); });
  EXPECT_EQ(focused(), editor);
  on_workspace([](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().close(ws, cx); });
  ASSERT_TRUE(pump_until([&] { return !on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }); }, 30s));

  // The folders were left with the keys in their filter.
  browse_folders();
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  frame();
  const auto folders = on_workspace([](Workspace& ws, auto& cx) { return ws.join<FilesJoin>().files()->read(cx.app()).focus_id(); });
  dispatch<actions::file_finder::Filter>();
  frame();
  ASSERT_NE(focused(), folders);
  away_and_back();
  EXPECT_EQ(focused(), folders);

  // System with a process selected asks about it in its question field, not in the bar's
  // composer it does not draw. The machine's own boot time and a generation no live sample
  // passes keep the scripted process selected while the view samples again.
  namespace sy = ::halvo::system;
  std::uint64_t boot = 0;
  {
    std::ifstream stat("/proc/stat");
    for (std::string word; stat >> word;)
      if (word == "btime") {
        stat >> boot;
        break;
      }
  }
  const auto question = on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.set_mode(WorkspaceMode::system, kExpandedPresentation, cx);
    auto panel = *ws.join<SystemJoin>().system_panel();
    panel.update(cx.app(), [&](sy::SystemPanel& p, auto&) {
      p.model.set_visible(true);
      auto scripted = sy::test::sample({sy::test::process(42, "worker")}, sy::now_unix_seconds(),
                                       std::numeric_limits<std::uint64_t>::max());
      scripted.boot_time = boot;
      EXPECT_TRUE(p.model.accept_sample(p.model.refresh_generation(), std::move(scripted)));
      EXPECT_TRUE(p.model.handle_action("process:42:9042"));
      (void)p.model.take_effects();
    });
    ws.move_focus(ws.composer(WorkspaceMode::system).read(cx.app()).focus_handle().id(), cx);
    return panel.read(cx.app()).field(sy::kQuestionField).read(cx.app()).focus_handle().id();
  });
  frame();
  away_and_back();
  EXPECT_TRUE(on_workspace(
      [](Workspace& ws, auto& cx) { return ws.join<SystemJoin>().system_panel()->read(cx.app()).model.has_selection(); }));
  EXPECT_EQ(focused(), question);
}

// The document footer says the panel's message in the theme's emphasis colour after its
// controls, and nothing without one; the document's Close button keeps clear of the window's
// own controls in the top right corner.
TEST_F(WorkspaceComposer, TheDocumentFooterSaysThePanelsMessageAndCloseKeepsClearOfTheWindowControls) {
  const std::string path = dir / "harbour.txt";
  std::ofstream(path) << "tide table\n";
  const auto document = on_workspace([](Workspace& ws, auto&) { return *ws.join<DocumentJoin>().document(); });
  on_workspace([&](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().open(ws, path, nullptr, std::nullopt, cx); });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return document.read(app).has_document(); }); }, 30s));
  // The semantic nodes of the last frame, by key.
  const auto drawn = [&] {
    frame();
    return on_workspace([](Workspace& ws, auto&) {
      std::map<std::string, semantic::SemanticEntry> keys;
      for (const auto& entry : ws.semantic_scene()->entries()) keys.emplace(entry.author_key, entry);
      return keys;
    });
  };
  auto keys = drawn();
  EXPECT_FALSE(keys.contains("document.footer.message"));
  ASSERT_TRUE(keys.contains("document.close"));
  for (const char* control : {"window.traffic_light.minimize", "window.traffic_light.zoom", "window.traffic_light.close"}) {
    ASSERT_TRUE(keys.contains(control)) << control;
    EXPECT_FALSE(glaze::intersects(keys["document.close"].bounds, keys[control].bounds)) << control;
  }

  with([&](glaze::App& app) {
    document.update(app, [](ui::document::FileDocumentPanel& p, auto& pcx) { p.paste_back(pcx); });  // no note
  });
  keys = drawn();
  ASSERT_TRUE(keys.contains("document.footer.message"));
  const auto message = keys["document.footer.message"];
  EXPECT_EQ(message.painted->label, ui::document::kPasteUnsettled);
  EXPECT_GE(message.bounds.origin.x, glaze::right(keys["document.save"].bounds));
  EXPECT_GE(message.bounds.origin.y, keys["document.save"].bounds.origin.y - 16);
  // Its glyphs are painted in the emphasis colour.
  const auto [dark, palette] = on_workspace([](Workspace& ws, auto&) { return ws.appearance(); });
  const auto emphasis = theme::emphasis_color(dark, palette);
  const auto inks = with([&](glaze::App& app) {
    return app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App&) {
      std::vector<glaze::Hsla> out;
      for (const auto& sprite : w.rendered_frame().scene.monochrome_sprites)
        if (glaze::intersects(sprite.bounds, message.bounds)) out.push_back(sprite.color);
      return out;
    });
  });
  ASSERT_TRUE(inks.has_value());
  ASSERT_FALSE(inks->empty());
  for (const auto& ink : *inks) {
    EXPECT_FLOAT_EQ(ink.h, emphasis.h);
    EXPECT_FLOAT_EQ(ink.s, emphasis.s);
    EXPECT_FLOAT_EQ(ink.l, emphasis.l);
  }
  // An open clears the panel's status, and the footer says nothing again.
  on_workspace([&](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().open(ws, path, nullptr, std::nullopt, cx); });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return !document.read(app).pending_open(); }); }, 30s));
  EXPECT_FALSE(drawn().contains("document.footer.message"));
}

// A surface over the view takes the view's controls: the Web toolbar below it answers as if
// it were gone, a second surface opened over the first closes back to the view under both, and
// the mode switch that opens it leaves no popover of the music panel behind.
TEST_F(WorkspaceComposer, ASurfaceOverTheViewTakesItsControlsAndReturnsUnderBoth) {
  using M = WorkspaceMode;
  const auto where = [&] { return on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }); };
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(M::music, kWorkspacePresentation, cx);
    ws.music_panel()->update(cx.app(), [](ui::music::MusicPanel& p, auto&) { p.provider_menu_open = p.portal_open = true; });
    ws.set_mode(M::web, kWorkspacePresentation, cx);
  });
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) {
    const auto& p = ws.music_panel()->read(cx.app());
    return p.provider_menu_open || p.portal_open;
  }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("browser:tabs", cx); }), std::nullopt);
  on_workspace([](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open_colors_viewer(ws, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("browser:submit", cx); }),
            "The Web composer is no longer active.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("browser:tabs", cx); }),
            "The browser toolbar is no longer active.");
  on_workspace([](Workspace& ws, auto& cx) { ws.join<CalculatorJoin>().open_calculator_viewer(ws, cx); });
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<CalculatorJoin>().over_view(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("collapse", cx); }), std::nullopt);
  EXPECT_EQ(where(), std::pair(M(M::web), kWorkspacePresentation));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.surface_return(); }), std::nullopt);
}

}  // namespace workspace_composer_shell_test
}  // namespace
}  // namespace halvo::workspace
