// The workspace's destinations and sources: the launcher preview's pages, destinations that
// open their view or say why not, signed-in panels, added notes folders indexed and copied,
// the first crawl of a fresh home, and browsing while a surface is shown.

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/accounts/credential_store.h"
#include "platform/accounts/tests/native_session.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue_service/semantic_jobs.h"
#include "platform/catalogue_service/source_operations.h"
#include "platform/launcher_control/client.h"
#include "platform/projects/authority.h"
#include "platform/user_catalogues/user_catalogues.h"
#include "ui/quicklinks/snippet_owner.h"
#include "platform/scheduled_tasks/scheduler.h"
#include "platform/settings_account/account_operation.h"
#include "foundation/uuid/uuid.h"
#include "testing/scoped_env.h"
#include "testing/xvfb/signed_in_state.h"
#include "ui/capture/capture_date.h"
#include "ui/document/document_panel.h"
#include "ui/launcher_preview/preview_model.h"
#include "ui/native_commands/native_commands_panel.h"
#include "ui/plugins/plugins_panel.h"
#include "ui/projects/projects_panel.h"
#include "ui/scheduled_tasks/scheduled_tasks_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/terminal/workspace.h"
#include "ui/shell_tasks/browse_requests.h"
#include "ui/workspace/account_propagation.h"
#include "ui/workspace/catalogue_services.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/calculator.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/colors.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/projects.h"
#include "ui/workspace/joins/quicklink.h"
#include "ui/workspace/joins/scheduled_tasks.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/tests/workspace_composer_fixture.h"
#include "ui/cubbo/cubbo_registry.h"

namespace halvo::workspace {
namespace {
namespace workspace_composer_destinations_test {

using namespace workspace_composer_fixture;

std::string desktop_entry(std::string_view name) {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=true\n";
}

// The launcher preview over fixture application folders and note templates, driven through
// the shell router's "preview:" commands as the rendered preview's controls send them.
TEST_F(WorkspaceComposer, TheLauncherPreviewListsPagesAndActivatesRows) {
  testing::TempDir apps, few;
  for (const char* name : {"Echo", "alpha", "Delta", "Charlie", "bravo"})
    apps.write(std::string(name) + ".desktop", desktop_entry(name));
  for (const char* name : {"One", "Two"}) few.write(std::string(name) + ".desktop", desktop_entry(name));
  const auto roots_of = [](const testing::TempDir& d) {
    launcher_preview::DiscoveryRoots roots;
    roots.application_dirs = {d.path()};
    roots.icons = d / "no-icons";
    roots.pixmaps = d / "no-pixmaps";
    return roots;
  };
  const auto route = [&](std::string_view command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  const auto names = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::vector<std::string> out;
      for (const auto& row : ws.launcher_preview().items(ws, cx.app())) out.push_back(row.name);
      return out;
    });
  };
  const auto page = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview().open->page; });
  };
  const auto open_menu = [&] {
    return pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview().open.has_value(); }); });
  };

  // Opening twice quickly: only the second opening's rows are installed.
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx);
    ws.launcher_preview().discovery_roots = roots_of(few);
    ws.launcher_preview().open_menu(ws, true, cx);
    ws.launcher_preview().discovery_roots = roots_of(apps);
    ws.launcher_preview().open_menu(ws, true, cx);
  });
  ASSERT_TRUE(open_menu());
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "bravo", "Charlie", "Delta", "Echo"}));
  frame();

  struct Step {
    const char* action;
    std::optional<std::string> refusal;
    std::size_t page;
  };
  const Step steps[] = {
      {"item:4", std::string(launcher_preview::kChooseVisibleItem), 0},
      {"previous", std::nullopt, 0},
      {"next", std::nullopt, 1},
      {"next", std::nullopt, 1},
      {"item:3", std::string(launcher_preview::kChooseVisibleItem), 1},
      {"previous", std::nullopt, 0},
      {"item:", std::string(kUnknownMenuAction), 0},
      {"item:x", std::string(kUnknownMenuAction), 0},
      {"sideways", std::string(kUnknownMenuAction), 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    EXPECT_EQ(route(std::string("preview:") + step.action), step.refusal);
    EXPECT_EQ(page(), step.page);
  }

  // Two rows: row 3 is on the visible page but no longer listed.
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.launcher_preview().discovery_roots = roots_of(few);
    ws.launcher_preview().open_menu(ws, true, cx);
  });
  ASSERT_TRUE(pump_until([&] { return names().size() == 2; }));
  EXPECT_EQ(route("preview:item:3"), std::string(launcher_preview::kSelectionChanged));
  EXPECT_EQ(route("preview:close"), std::nullopt);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview().open.has_value(); }));
  EXPECT_EQ(route("preview:item:0"), std::string(kLauncherMenuClosed));

  // Conversations list rather than page: 512 is past what may be chosen.
  on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  EXPECT_EQ(route("preview:lower"), std::nullopt);
  ASSERT_TRUE(open_menu());
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview().open->mode; }),
            launcher_preview::LauncherPreviewMode::Conversations);
  EXPECT_EQ(route("preview:item:512"), std::string(launcher_preview::kChooseVisibleItem));
  EXPECT_EQ(route("preview:item:511"), std::string(launcher_preview::kSelectionChanged));

  // With the menu open and the keys on no field, Down still reaches the menu.
  const auto menu = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      const auto& preview = ws.launcher_preview();
      return preview.open ? preview.keys : std::nullopt;
    });
  };
  const auto before = menu();
  ASSERT_TRUE(before.has_value());
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [](glaze::Window& w, glaze::App&) { w.focus(std::nullopt); });
  });
  native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{{}, "down", std::nullopt}});
  platform->dispatcher()->run_until_parked();
  EXPECT_NE(menu(), before) << "the key went past the open menu";
}

// Down in the terminal lists what each session ran, newest first within a session and each
// text once; a row puts its command in the terminal's composer.
TEST_F(WorkspaceComposer, TheTerminalsRecentCommandsListEachSessionsCommandsOnce) {
  const auto route = [&](std::string_view command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  const auto names = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::vector<std::string> out;
      for (const auto& row : ws.launcher_preview().items(ws, cx.app())) out.push_back(row.name);
      return out;
    });
  };
  const auto panes = on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    std::vector<std::string> ids;
    if (!ws.terminal_workspace()) return ids;
    ws.terminal_workspace()->update(cx.app(), [&](::halvo::terminal::workspace::TerminalWorkspace& t, auto& tcx) {
      const std::string first = t.focused_pane_id();
      const auto second = t.split_focused_pane(::halvo::terminal::workspace::Axis::columns, nullptr, tcx);
      if (!second) return;
      ids = {first, *second};
      std::ranges::sort(ids);
      for (const char* command : {"ls", "make", "ls"}) t.record_submission(ids[0], command);
      for (const char* command : {"make", "git status"}) t.record_submission(ids[1], command);
    });
    ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx);
    return ids;
  });
  ASSERT_EQ(panes.size(), 2u);
  EXPECT_EQ(route("preview:lower"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return names().size() == 3; })) << fmt::format("{}", fmt::join(names(), ", "));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview().open->mode; }),
            launcher_preview::LauncherPreviewMode::RecentCommands);
  EXPECT_EQ(names(), (std::vector<std::string>{"ls", "make", "git status"}));
  EXPECT_EQ(route("preview:item:2"), std::nullopt);
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "git status");
}

// The workspace settings save notes into "Journal" under the documents folder; the private state
// has a "Notes" folder of its own. The documents folder is one of its own: over the whole test
// folder the catalogue would index the workspace's own state, which the test keeps writing, and
// every applied source change waits for that indexing to settle.
class WorkspaceJournal : public WorkspaceComposer {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "Settings");
    std::filesystem::create_directories(dir / "Documents");
    ASSERT_EQ(::chmod((dir / "Settings").c_str(), 0700), 0);
    dir.write("Settings/halvo.yaml",
              "outputs_directory: Outputs\nnotes_directory: Journal\nsave_conversations: true\n"
              "documents_directory: " + (dir / "Documents") + "\nfilesystem_enabled: true\n", 0600);
    dir.write("Documents/Journal/Templates/weekly.md", "# Weekly\n");
    dir.write("Notes/Templates/daily.md", "# Daily\n");
    WorkspaceComposer::SetUp();
  }
};

// Without note folders in the preferences the templates come from the folder notes are saved to.
TEST_F(WorkspaceJournal, ATemplateFillsOnlyAnEmptyUnchangedNote) {
  const auto route = [&](std::string_view command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  const auto set_note = [&](std::string_view text) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.composer(WorkspaceMode::notes).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text(text, fcx); });
    });
  };
  const auto open_templates = [&] {
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kCommandBarPresentation, cx); });
    EXPECT_EQ(route("preview:upper"), std::nullopt);
    return pump_until([&] {
      return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.launcher_preview().items(ws, cx.app()).size() == 1; });
    });
  };
  set_note("draft");
  ASSERT_TRUE(open_templates());
  EXPECT_EQ(route("preview:item:0"), std::string(launcher_preview::kClearNoteFirst));
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "draft");

  // Edited before the file was read: the template is dropped without a word.
  set_note("");
  ASSERT_TRUE(open_templates());
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    EXPECT_EQ(ws.route_shell_action("preview:item:0", cx), std::nullopt);
    ws.composer(WorkspaceMode::notes).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text("typed", fcx); });
  });
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "typed");

  // The preview opened or closed again before the file was read: that template is dropped too.
  set_note("");
  ASSERT_TRUE(open_templates());
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    EXPECT_EQ(ws.route_shell_action("preview:item:0", cx), std::nullopt);
    EXPECT_EQ(ws.route_shell_action("preview:close", cx), std::nullopt);
  });
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "");

  set_note("");
  ASSERT_TRUE(open_templates());
  EXPECT_EQ(route("preview:item:0"), std::nullopt);
  EXPECT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes) == "# Weekly\n"; }));
}

// Closing the chooser applies nothing, and a second close still puts the focus in the composer.
TEST_F(WorkspaceComposer, ClosingTheModeChooserTwiceFocusesTheComposer) {
  const auto focused_composer = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::optional<glaze::FocusId> focused;
      (void)cx.app().update_window(cx.app().windows().front().window_id,
                                   [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
      return focused == ws.composer(ws.mode()).read(cx.app()).focus_handle().id();
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kCommandBarPresentation, cx); });
  frame();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:modes", cx); }), std::nullopt);
  platform->dispatcher()->run_until_parked();
  frame();
  const auto close = [&] {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
        (void)workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) {
          (void)ws.mode_chooser().key(ws, glaze::Keystroke{{}, "right", std::nullopt}, w, cx);
          ws.mode_chooser().close(ws, w, cx);
        });
      });
    });
    platform->dispatcher()->run_until_parked();
    frame();
  };
  close();
  close();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::web);
  EXPECT_TRUE(focused_composer());
}

// An account change re-stamps the open scheduler once: its authority is taken back and given to
// the new account (two generations), the ownership identity advances once, the same account
// again changes nothing, and signing out leaves the authority inactive.
TEST_F(WorkspaceComposer, AnAccountChangeRestampsTheOpenSchedulerOnce) {
  // A busy Settings puts every hand-over off; the unchanged ones below need it settled.
  ASSERT_TRUE(pump_until([&] {
    return !on_workspace([](Workspace& ws, auto& cx) { return ws.join<SettingsJoin>().settings()->read(cx.app()).is_busy(); });
  }, 60s));
  halvo::testing::TempDir home;
  std::filesystem::create_directories(std::filesystem::path(home.path()) / "Halvo");
  scheduled_tasks::OpenJob job;
  job.directory = std::filesystem::path(dir.path()) / "ScheduledTasks";
  job.home = std::filesystem::path(home.path());
  auto opened = scheduled_tasks::open_native_scheduler(std::move(job));
  ASSERT_TRUE(opened) << opened.error().message;
  scheduled_tasks::SchedulerHandle scheduler = *opened;
  const auto state = [&] {
    auto authority = scheduled_tasks::snapshot(scheduler->shared());
    EXPECT_TRUE(authority);
    const std::uint64_t identity = on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().events().service_ownership; });
    return std::tuple(authority->generation, authority->active, identity);
  };
  const auto link = [&](const char* origin) {
    return ui::personal_apps::AccountLink{std::string(dir.path()), origin, "session"};
  };
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<ScheduledTasksJoin>().install(ws, ws.join<SettingsJoin>().events().service_ownership, std::move(opened), link("https://a.example"), cx);
  });
  const auto [g, active, identity] = state();
  EXPECT_TRUE(active);

  const auto sign_in = [&](std::optional<halvo::projects::Binding> binding, const char* origin) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.apply_service_binding(binding, binding ? std::optional(link(origin)) : std::nullopt, cx);
    });
  };
  sign_in(halvo::projects::Binding{"https://a.example", "acct-a"}, "https://a.example");
  EXPECT_EQ(state(), std::tuple(g + 2, true, identity + 1));
  sign_in(halvo::projects::Binding{"https://a.example", "acct-a"}, "https://a.example");
  EXPECT_EQ(state(), std::tuple(g + 2, true, identity + 1));
  // A hand-over that finds the account unchanged takes a lapsed authority up again for the same
  // account, and leaves a held one alone (taking it again would cancel the task running under it).
  ASSERT_TRUE(scheduled_tasks::revoke(scheduler->shared()));
  const auto unchanged_run = [&] {
    const auto before = on_workspace([](Workspace& ws, auto&) { return ws.accounts().account_generation; });
    on_workspace([](Workspace& ws, auto& cx) { ws.accounts().propagate_account_state(ws, cx); });
    ASSERT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.accounts().account_generation; }), before);
  };
  unchanged_run();
  EXPECT_EQ(state(), std::tuple(g + 4, true, identity + 1));
  unchanged_run();
  EXPECT_EQ(state(), std::tuple(g + 4, true, identity + 1));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.service_binding(); }),
            std::optional(halvo::projects::Binding{"https://a.example", "acct-a"}));
  sign_in(halvo::projects::Binding{"https://b.example", "acct-b"}, "https://b.example");
  EXPECT_EQ(state(), std::tuple(g + 6, true, identity + 2));
  sign_in(std::nullopt, nullptr);
  EXPECT_EQ(state(), std::tuple(g + 7, false, identity + 3));
}

// The micro-VM receipts follow the account: each change of binding gives the registry the new one
// under "Cubbo" and cancels what was begun for the previous one.
TEST_F(WorkspaceComposer, TheMicroVmRegistryFollowsTheAccountAndCancelsTheOldOnesWork) {
  const auto sign_in = [&](std::optional<halvo::projects::Binding> binding) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(binding, std::nullopt, cx); });
  };
  const auto registry = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      const auto& r = ws.cubbo_registry();
      return std::tuple(r.directory(), r.binding(), r.signal());
    });
  };
  sign_in(halvo::projects::Binding{"https://a.example", "acct-a"});
  const auto [directory, bound_a, signal_a] = registry();
  EXPECT_EQ(directory, (std::filesystem::path(dir.path()) / "Cubbo").string());
  ASSERT_TRUE(bound_a);
  EXPECT_EQ(bound_a->gateway_origin, "https://a.example");
  EXPECT_EQ(bound_a->account_id, "acct-a");
  EXPECT_FALSE(signal_a->is_cancelled());
  sign_in(halvo::projects::Binding{"https://a.example", "acct-a"});  // unchanged: the work goes on
  EXPECT_FALSE(signal_a->is_cancelled());
  sign_in(halvo::projects::Binding{"https://b.example", "acct-b"});
  EXPECT_TRUE(signal_a->is_cancelled());
  const auto [_, bound_b, signal_b] = registry();
  ASSERT_TRUE(bound_b);
  EXPECT_EQ(bound_b->account_id, "acct-b");
  sign_in(std::nullopt);
  EXPECT_TRUE(signal_b->is_cancelled());
  EXPECT_FALSE(std::get<1>(registry()));
}

// Destinations by number: each opens its mode or surface, or answers why it cannot and leaves
// the view as it was.
TEST_F(WorkspaceComposer, DestinationsOpenTheirViewOrSayWhyNot) {
  const std::string unconnected(halvo::plugins::kNotConnectedOwner);
  // System Commands, like Window Commands, first asks which application held the focus.
  const auto captured = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& p = ws.join<NativeCommandsJoin>().commands_panel()->read(cx.app());
      return p.target().has_value() || p.capture_error().has_value();
    });
  };
  ASSERT_FALSE(captured());
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(19, cx); });
  EXPECT_TRUE(captured());
  struct Case {
    std::uint8_t destination;
    std::optional<WorkspaceMode> mode;  // none: the mode is left as it was
    std::optional<std::string> refusal;
  } cases[] = {
      {11, WorkspaceMode::settings, std::nullopt},
      {21, WorkspaceMode::settings, std::nullopt},
      {12, WorkspaceMode::notes, std::nullopt},
      {15, WorkspaceMode::symbols, std::nullopt},
      {16, WorkspaceMode::system, std::nullopt},
      {4, std::nullopt, std::string("Sign in with the current native account before opening Personal Apps.")},
      {6, std::nullopt, std::string("Configure the native gateway account owner before opening Scheduled Tasks.")},
      {7, WorkspaceMode::plugins, std::nullopt},  // Favorites
      {8, std::nullopt, std::string("Sign in with the current native account before opening spoken replies.")},
      {9, WorkspaceMode::plugins, std::nullopt},
      {14, WorkspaceMode::settings, std::nullopt},
      {22, std::nullopt, unconnected},
      {10, WorkspaceMode::plugins, std::nullopt},  // Visra
      // The account libraries: mobile pairing, saved links, passwords, and a fourth this build lacks.
      {0, WorkspaceMode::plugins, std::nullopt},
      {1, WorkspaceMode::plugins, std::nullopt},
      {2, WorkspaceMode::plugins, std::nullopt},
      {20, std::nullopt, std::string("The account library is unavailable.")},
      // The plugin builder is shown by the Plugins panel, wherever it is asked for.
      {3, std::nullopt, std::nullopt},
      // The calculator is the Files mode's tool surface; the other tools open over the mode they
      // were asked from.
      {13, WorkspaceMode::files, std::nullopt},
      {17, std::nullopt, std::nullopt},
      {18, std::nullopt, std::nullopt},
      {19, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
    const auto [refused, mode] = on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      auto r = ws.open_destination(c.destination, cx);
      return std::pair(r, ws.mode());
    });
    EXPECT_EQ(refused, c.refusal) << int(c.destination);
    EXPECT_EQ(mode, c.mode.value_or(WorkspaceMode::chat)) << int(c.destination);
  }
  // Favorites says that its layout loads until Settings has a saved one for it, and then shows
  // that one; its commands reach it only while it is the surface shown.
  const auto favorites_state = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& model = ws.join<FavoritesJoin>().favorites()->read(cx.app()).model;
      const bool loaded = ws.join<SettingsJoin>().settings()->read(cx.app()).preferences_loaded;
      return std::tuple(model.status, model.saved.has_value(), loaded, model.visible);
    });
  };
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(7, cx); });
  {
    const auto [status, saved, loaded, visible] = favorites_state();
    EXPECT_EQ(status, loaded ? favorites::kSavedImmediately : favorites::kLoadingStatus);
    EXPECT_EQ(saved, loaded);
    EXPECT_TRUE(visible);
  }
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.tool_surface(); }), std::optional<std::uint8_t>(7));
  EXPECT_EQ(shown_state().surface, (workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                                      workspace_view::BuiltinTool::Favorites}));
  ASSERT_TRUE(pump_until([&] { return std::get<1>(favorites_state()); }));
  EXPECT_EQ(std::get<0>(favorites_state()), favorites::kSavedImmediately);
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_FALSE(std::get<3>(favorites_state()));
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.route_shell_action("favorites:1:favorites.back", cx);
            }),
            std::string("Favorites is no longer active."));
  // Settings hosts no editor of its own: there too the command finds none.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::settings, kExpandedPresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.route_shell_action("favorites:1:favorites.back", cx);
            }),
            std::string("Favorites is no longer active."));
  // Visra's commands reach it only while it is the surface shown.
  const auto route = [&](std::string_view command) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action(command, cx); });
  };
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(route("visra:read"), std::string("Visra is no longer active."));
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(10, cx); });
  EXPECT_EQ(route("visra:read"), std::string("Choose an image first."));
  EXPECT_EQ(route("visra:back"), std::nullopt);
  EXPECT_EQ(route("visra:read"), std::string("Visra is no longer active."));
  // A chain of built-in views switches modes once per view and returns to where it began.
  const auto state = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      return std::tuple(ws.mode(), ws.presentation(), ws.tool_surface(), ws.mode_switch_count()->load());
    });
  };
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(5, cx); }), std::nullopt);
  const auto [diagnose_mode, diagnose_presentation, diagnose_surface, switches] = state();
  EXPECT_EQ(diagnose_mode, WorkspaceMode::plugins);
  EXPECT_EQ(diagnose_presentation, kWorkspacePresentation);
  EXPECT_EQ(diagnose_surface, std::optional<std::uint8_t>(5));
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(5, cx); }), std::nullopt);
  EXPECT_EQ(std::get<3>(state()), switches) << "showing Diagnose again switched modes";
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(10, cx); }), std::nullopt);
  EXPECT_EQ(std::get<2>(state()), std::optional<std::uint8_t>(10));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.tool_surface_return(); }),
            (SurfaceReturn{WorkspaceMode::chat, kWorkspacePresentation}));
  EXPECT_EQ(route("visra:back"), std::nullopt);
  const auto back = state();
  EXPECT_EQ(std::get<0>(back), WorkspaceMode::chat);
  EXPECT_EQ(std::get<1>(back), kWorkspacePresentation);
  EXPECT_EQ(std::get<2>(back), std::nullopt);
  // Signed out, the Projects mode offers the way to Account settings, and takes it.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::projects, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("projects:account", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::settings);
}


// Another account takes the account-bound services: the library session the previous owner
// opened under the old ownership generation is closed, and one opened under the new generation
// stays open when the services move again to the same account.
TEST_F(WorkspaceComposer, AnOwnershipChangeReleasesThePreviousOwnersLibrarySession) {
  halvo::testing::StandInGateway gateway{[](const halvo::testing::RecordedRequest&) {
    return halvo::testing::StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
  }};
  auto store = PrivateCredentialStore::open(dir / "library-secrets");
  ASSERT_TRUE(store) << store.error().message;
  auto service = settings_account::build_account_transport(gateway.origin(), *store, settings_account::kSettingsSessionKey);
  ASSERT_TRUE(service) << service.error().message;
  ASSERT_TRUE((*store)->put(settings_account::kSettingsSessionKey,
                            halvo::testing::native_session(service->origin(), 'v').encode()->view()));
  const auto owner = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  const auto identity = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().events().service_ownership; }); };
  const auto open_under = [&](std::uint64_t generation) {
    auto session = LibrarySession::open(*service, "acct-1", NativeSessionToken::create(), dir / "library-data");
    ASSERT_TRUE(session) << session.error().message;
    auto guard = owner->lock.lock();
    owner->session = *session;
    owner->generation = generation;
  };
  const auto held = [&] {
    auto guard = owner->lock.lock();
    return owner->session != nullptr;
  };
  const projects::Binding a{"https://a.test", "acct-a"};
  open_under(identity());
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(a, std::nullopt, cx); });
  EXPECT_TRUE(pump_until([&] { return !held(); }, 30s)) << "the previous owner's session stayed open";
  EXPECT_EQ(notice(), std::nullopt);
  // Opened under the generation now in force; the same account again changes no ownership.
  open_under(identity());
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(a, std::nullopt, cx); });
  pump_until([] { return false; }, 100ms);
  EXPECT_TRUE(held());
}

// Signing in as one account and then another moves both native services to the second, once:
// the scheduler's authority is revoked and given again, the Projects owner's epoch moves on (a
// request stamped with the old one is refused and sends nothing), the ownership identity advances
// once and no second store opens; with the identity spent, both stop acting for the account they
// hold; signing out clears both panels' bindings.
TEST_F(WorkspaceComposer, AnotherAccountMovesBothNativeServicesOnce) {
  namespace st = scheduled_tasks;
  namespace pj = projects;
  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home / "Halvo");
  st::OpenJob job;
  job.directory = dir / "ScheduledTasks";
  job.home = home;
  auto scheduler = st::open_native_scheduler(std::move(job));
  ASSERT_TRUE(scheduler) << scheduler.error().message;
  const auto link = [&](std::string origin) { return ui::personal_apps::AccountLink{dir.path(), origin, "key"}; };
  const pj::Binding a{"https://a.test", "acct-a"};
  const pj::Binding b{"https://b.test", "acct-b"};
  const auto authority = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      auto taken = st::snapshot(ws.join<ScheduledTasksJoin>().scheduler()->shared());
      return taken ? taken->generation : ~std::uint64_t{0};
    });
  };
  const auto identity = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().events().service_ownership; }); };

  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<ScheduledTasksJoin>().install(ws, ws.join<SettingsJoin>().events().service_ownership, std::move(*scheduler), link(a.origin), cx);
    ws.apply_service_binding(a, link(a.origin), cx);
  });
  // The Projects owner opens in the background for the account signed in.
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<ProjectsJoin>().owner() && ws.join<ProjectsJoin>().projects(); }); }, 60s))
      << notice().value_or("");
  const auto owner = on_workspace([](Workspace& ws, auto&) { return ws.join<ProjectsJoin>().owner(); });
  const auto store = on_workspace([](Workspace& ws, auto&) { return ws.join<ScheduledTasksJoin>().scheduler(); });
  const std::uint64_t epoch = owner->authority()->epoch();
  const std::uint64_t generation = authority();
  const std::uint64_t before = identity();

  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(b, link(b.origin), cx); });
  EXPECT_EQ(authority(), generation + 2) << "revoked and acquired again";
  EXPECT_EQ(identity(), before + 1);
  EXPECT_NE(owner->authority()->epoch(), epoch);
  auto stale = pj::check_owner_running(*owner, epoch / 2, "stale");
  ASSERT_TRUE(stale.has_value());
  EXPECT_FALSE(*stale) << "a request stamped with the old epoch was sent";
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.join<ProjectsJoin>().owner(); }), owner) << "a second Projects store";
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.join<ScheduledTasksJoin>().scheduler(); }), store) << "a second scheduled-task store";
  // The same account again changes nothing.
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(b, link(b.origin), cx); });
  EXPECT_EQ(authority(), generation + 2);
  EXPECT_EQ(identity(), before + 1);

  // With the ownership identity spent, another account cannot take the services over: they stop
  // acting for the one they hold (the runner's authority taken back, the owner's epoch moved on)
  // and stay bound to it.
  const auto exhausted = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t epoch_b = owner->authority()->epoch();
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<SettingsJoin>().events().service_ownership = exhausted;
    ws.apply_service_binding(a, link(a.origin), cx);
  });
  EXPECT_EQ(notice(), std::optional<std::string>("Service ownership identity space is exhausted."));
  EXPECT_EQ(identity(), exhausted);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.service_binding(); }), std::optional(b));
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return st::snapshot(ws.join<ScheduledTasksJoin>().scheduler()->shared())->active; }));
  EXPECT_NE(owner->authority()->epoch(), epoch_b);
  on_workspace([&](Workspace& ws, auto&) { ws.join<SettingsJoin>().events().service_ownership = before + 1; });

  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(std::nullopt, std::nullopt, cx); });
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(identity(), before + 2);
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    EXPECT_FALSE(ws.join<ProjectsJoin>().projects()->read(cx.app()).binding().has_value());
    EXPECT_TRUE(ws.join<ScheduledTasksJoin>().scheduled_tasks().has_value());
    if (const auto& panel = ws.join<ScheduledTasksJoin>().scheduled_tasks()) {
      EXPECT_FALSE(panel->read(cx.app()).binding().has_value());
    }
    return 0;
  });
}

// An opening of the scheduled-task store that fails for one account while the services move to
// another is the earlier account's failure: it is not shown, and the store opens for the account
// bound now. A store that opens late for an earlier account serves the account bound now.
TEST_F(WorkspaceComposer, AFailedOpeningForAnEarlierAccountGivesWayToTheAccountBoundNow) {
  namespace st = scheduled_tasks;
  namespace pj = projects;
  ASSERT_TRUE(pump_until([&] {
    return !on_workspace([](Workspace& ws, auto& cx) { return ws.join<SettingsJoin>().settings()->read(cx.app()).is_busy(); });
  }, 60s));
  std::filesystem::create_directories(std::filesystem::path(dir / "home") / "Halvo");
  halvo::testing::ScopedEnv home("HOME", dir / "home");
  auto secrets = PrivateCredentialStore::open(dir / std::string(settings_account::kSecretsDirectory));
  ASSERT_TRUE(secrets) << secrets.error().message;
  const pj::Binding p{"https://p.test", "acct-p"};
  const pj::Binding a{"https://a.test", "acct-a"};
  // The account bound last has a session its runner can check against: one for a gateway the
  // session's credential is accepted by.
  halvo::testing::StandInGateway gateway{[](const halvo::testing::RecordedRequest&) {
    return halvo::testing::StandInReply{404, {}, "{}"};
  }};
  const pj::Binding b{gateway.origin(), "acct-b"};
  // Each account's session is stored under a key of its own; only the last account has one.
  auto service_b = settings_account::build_account_transport(b.origin, *secrets, "tasks-acct-b");
  ASSERT_TRUE(service_b) << service_b.error().message;
  ASSERT_TRUE((*secrets)->put("tasks-acct-b", halvo::testing::native_session(service_b->origin(), 'b', b.account_id).encode()->view()));
  const auto link = [&](const pj::Binding& binding) {
    return ui::personal_apps::AccountLink{dir.path(), binding.origin, "tasks-" + binding.account_id};
  };
  // The account a runner acts for, as it checks it before each change and run.
  const auto served = [](const st::SchedulerHandle& scheduler) -> std::string {
    auto authority = st::snapshot(scheduler->shared());
    if (!authority) return authority.error().message;
    if (!authority->active || !authority->account) return "inactive";
    auto account = authority->account();
    if (!account) return account.error().message;
    return *account ? (*account)->account_id : "signed out";
  };
  const auto scheduler = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<ScheduledTasksJoin>().scheduler(); }); };
  std::error_code missing;
  (void)std::filesystem::canonical(dir / "no-home", missing);
  const std::string failure = missing.message();
  ASSERT_FALSE(failure.empty());

  // The first account's opening fails without a home folder, and says so; its Projects owner
  // opens, so no later opening of it comes back for an earlier account.
  std::optional<halvo::testing::ScopedEnv> no_home;
  no_home.emplace("HOME", dir / "no-home");
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(p, link(p), cx); });
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.join<ProjectsJoin>().owner() && !ws.join<ScheduledTasksJoin>().opening(); });
  }, 60s)) << notice().value_or("");
  EXPECT_EQ(notice(), std::optional(failure));
  EXPECT_EQ(scheduler(), nullptr);

  // Another account's opening fails the same way, but the services move on before it answers.
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.clear_notice(cx);
    ws.apply_service_binding(a, link(a), cx);
    EXPECT_TRUE(ws.join<ScheduledTasksJoin>().opening());
    no_home.reset();
    ws.apply_service_binding(b, link(b), cx);
  });
  bool failure_shown = false;
  ASSERT_TRUE(pump_until([&] {
    failure_shown = failure_shown || notice() == failure;
    return failure_shown || scheduler() != nullptr;
  }, 60s)) << notice().value_or("");
  EXPECT_FALSE(failure_shown) << "the earlier account's failure was shown";
  ASSERT_NE(scheduler(), nullptr) << "no store opened for the account bound now";
  EXPECT_EQ(served(scheduler()), "acct-b");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.service_binding(); }), std::optional(b));

  // A store that opens late for the earlier account takes the authority of the account bound now.
  st::OpenJob job;
  job.directory = dir / "LateTasks";
  job.home = dir / "home";
  auto late = st::open_native_scheduler(std::move(job));
  ASSERT_TRUE(late) << late.error().message;
  const st::SchedulerHandle handle = *late;
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<ScheduledTasksJoin>().install(ws, ws.join<SettingsJoin>().events().service_ownership - 1, std::move(late), link(a), cx);
  });
  EXPECT_EQ(scheduler(), handle);
  EXPECT_EQ(served(handle), "acct-b");
}

// Signed in to the account gateway, so the native services have an account to open for.
class WorkspaceSignedIn : public WorkspaceComposer {
 protected:
  void SetUp() override {
    signed_in_to_gateway = true;
    WorkspaceComposer::SetUp();
  }
};

// Signed in, the joins that need an account (Scheduled Tasks among them) open for it.
TEST_F(WorkspaceSignedIn, EveryPanelJoinShowsTakesItsCommandsAndIsLeftByAModeSwitch) {
  EXPECT_TRUE(walk_every_join().contains("scheduled tasks"));
}

// Signed in, with the scheduled-task store an earlier session left when it ended while a task ran.
class WorkspaceSignedInWithTasks : public WorkspaceSignedIn {
 protected:
  void SetUp() override {
    namespace st = scheduled_tasks;
    const st::ScheduledTask task{Uuid::random_v4()->to_string(), 1, st::Binding{"https://gateway.test", "acct-1"},
                                 "nightly backup", "true", st::Cadence::daily, true, "/tmp", st::WorkspaceIdentity{1, 2},
                                 std::nullopt, false};
    const st::Receipt running{Uuid::random_v4()->to_string(), task.id, task.revision, task.binding, task.command,
                              task.workspace, "workspace", 100, std::nullopt, st::ReceiptStatus::running,
                              std::nullopt, "partial"};
    auto store = private_storage::PrivateStore::open(dir / "ScheduledTasks", st::kStoreByteLimit);
    EXPECT_TRUE(store && st::write_document(*store, st::Document{1, {task}, {running}}));
    WorkspaceSignedIn::SetUp();
  }
};

// Binding the account opens its store without the panel being asked for: the runner holds the
// signed-in account's authority, so enabled schedules run, the saved tasks are there, and the run
// the earlier session left Running is recovered at once. The panel stays unshown.
TEST_F(WorkspaceSignedInWithTasks, TheScheduledTaskStoreOpensForTheAccountWithoutBeingAskedFor) {
  namespace st = scheduled_tasks;
  const auto scheduler = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.join<ScheduledTasksJoin>().scheduler(); });
  };
  ASSERT_TRUE(pump_until([&] { return scheduler() != nullptr; }, 60s)) << notice().value_or("no notice");
  const auto opened = scheduler();
  auto authority = st::snapshot(opened->shared());
  ASSERT_TRUE(authority) << authority.error().message;
  EXPECT_TRUE(authority->active);
  ASSERT_TRUE(authority->account);
  const auto account = authority->account();
  ASSERT_TRUE(account && *account) << (account ? "signed out" : account.error().message);
  EXPECT_EQ((*account)->account_id, "acct-1");

  const auto copy = st::copy_state(opened->shared());
  ASSERT_TRUE(copy) << copy.error().message;
  ASSERT_EQ(copy->tasks.size(), 1u);
  EXPECT_EQ(copy->tasks[0].name, "nightly backup");
  EXPECT_FALSE(copy->tasks[0].enabled);
  EXPECT_TRUE(copy->tasks[0].review_required);
  ASSERT_EQ(copy->receipts.size(), 1u);
  EXPECT_EQ(copy->receipts[0].status, st::ReceiptStatus::uncertain);
  EXPECT_EQ(copy->receipts[0].output, "partial" + std::string(st::kInterruptedNote));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.tool_surface(); }), std::nullopt);
}

TEST_F(WorkspaceSignedIn, ScheduledTasksAskedForTwiceWhileItsStoreOpensOpensItOnce) {
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx); });
  for (int i = 0; i < 2; ++i) {
    // The store also opens by itself for the account: once it is open, an ask shows it at once.
    const bool open_before =
        on_workspace([](Workspace& ws, auto&) { return static_cast<bool>(ws.join<ScheduledTasksJoin>().scheduler()); });
    EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(6, cx); }),
              std::nullopt);
    if (!open_before) {
      EXPECT_EQ(notice(), std::optional<std::string>("Opening the native scheduled-task store."));
    }
  }
  // A second opening would find the first one's owner lock taken, and say so.
  const std::string second = "Another native scheduler owns this store";
  std::vector<std::string> notices;
  const auto opened = [&] {
    if (auto shown = notice()) notices.push_back(*shown);
    return on_workspace([](Workspace& ws, auto&) { return ws.join<ScheduledTasksJoin>().scheduled_tasks().has_value(); }) ||
           std::count(notices.begin(), notices.end(), second) > 0;
  };
  ASSERT_TRUE(pump_until(opened, 60s)) << notice().value_or("");
  pump_until([] { return false; }, 300ms);
  (void)opened();
  EXPECT_EQ(std::count(notices.begin(), notices.end(), second), 0);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.tool_surface(); }), std::optional<std::uint8_t>(6));
}

// Favorites, opened by its destination, shows the saved bar layout; an order changed there is
// written by Settings into preferences.json, and the bars the workspace cycles through follow.
TEST_F(WorkspaceSignedIn, AnOrderSavedInFavoritesIsTheOrderOfTheWorkspacesBars) {
  const auto settings_ready = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<SettingsJoin>().settings()->update(cx.app(), [](ui::settings::SettingsPanel& p, auto& pcx) {
        return p.preferences_loaded && p.account_access(pcx).has_value();
      });
    });
  };
  ASSERT_TRUE(pump_until(settings_ready, 60s));
  const auto bars = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.bar_cycle_modes(); }); };
  using M = WorkspaceMode;
  EXPECT_EQ(bars(), (std::vector<WorkspaceMode>{M::files, M::terminal, M::web, M::chat, M::music, M::notes}));
  const auto editor = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FavoritesJoin>().favorites()->read(cx.app()).model; });
  };
  ASSERT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(7, cx); }),
            std::nullopt);
  ASSERT_TRUE(editor().saved.has_value());
  // Once drawn, Files' "Move Files later" is registered under the current view's token.
  const auto token = [&] { return std::to_string(editor().view_sequence) + ":bars.order.later.files"; };
  ASSERT_TRUE(pump_until([&] {
    frame();
    return editor().controls.contains(token());
  }));
  const std::string later = "favorites:" + token();
  EXPECT_EQ(on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action(later, cx); }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] { return editor().status == favorites::kSaved; }, 60s)) << editor().status;
  EXPECT_EQ(bars(), (std::vector<WorkspaceMode>{M::terminal, M::files, M::web, M::chat, M::music, M::notes}));
  const std::string written = read_file(dir / "Settings/preferences.json");
  EXPECT_NE(written.find("\"cycleOrder\":[3,0,1,2,4,7]"), std::string::npos) << written;
  // Escape is the editor's Back: the workspace returns to the view Favorites was opened from.
  native->simulate_input(glaze::KeyDownEvent{{{}, "escape", std::nullopt}});
  ASSERT_TRUE(pump_until([&] { return !on_workspace([](Workspace& ws, auto&) { return ws.tool_surface(); }); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
}

// Chat connects through the account gateway, but no account session is stored yet.
class WorkspaceSigningIn : public WorkspaceComposer {
 protected:
  void SetUp() override {
    signed_in_to_gateway = true;
    adjust_start = [this](WorkspaceStart&) {
      auto secrets = PrivateCredentialStore::open(dir / "secrets");
      ASSERT_TRUE(secrets.has_value());
      ASSERT_TRUE((*secrets)->remove("account-session").has_value());
    };
    WorkspaceComposer::SetUp();
  }
};

// Signing in through Settings reaches Plugins, Favorites, Diagnose and the account library in
// view, which opens again for the account.
TEST_F(WorkspaceSigningIn, SigningInThroughSettingsReachesEveryPanelOfTheAccount) {
  open_account_receivers();
  EXPECT_EQ(account_receivers(), receivers_holding(std::nullopt));
  const auto library_account = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<AccountLibrariesJoin>().library()->read(cx.app()).access().account; });
  };
  EXPECT_EQ(library_account(), "");
  // The device authorization ends with the session stored; Settings' sign-in checks and
  // completes it.
  ASSERT_EQ(halvo::testing::sign_in_to_gateway(dir.path(), server.base_url()), "");
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<SettingsJoin>().settings()->update(cx.app(), [](ui::settings::SettingsPanel& p, auto& pcx) {
      p.request_account_operation(settings_account::SignIn{}, pcx);
    });
  });
  ASSERT_TRUE(pump_until([&] { return account_receivers().plugins.has_value(); }, 60s))
      << on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
           return ws.join<SettingsJoin>().settings()->read(cx.app()).status.value_or("no status");
         });
  const auto signed_in = account_receivers();
  EXPECT_EQ(signed_in.plugins->account_id, "acct-1");
  EXPECT_EQ(signed_in, receivers_holding(signed_in.plugins));
  EXPECT_TRUE(signed_in.diagnose.ends_with(":acct-1")) << signed_in.diagnose;
  ASSERT_TRUE(pump_until([&] { return library_account().ends_with(":acct-1"); }, 60s)) << library_account();
}

// The search results' action texts through the shell router, the Files panel's own verbs only
// while its folder view is in front (Search limited to a folder), and the Sources composer's
// Enter left to the Sources panel.
TEST_F(WorkspaceComposer, SearchAndFilesCommandsReachTheirViewOnlyWhileItIsInFront) {
  const auto route = [&](const std::string& command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  EXPECT_EQ(route("catalogue:open:0:0:0"), "The catalogue query changed. Select a current result.");
  EXPECT_EQ(route("catalogue:reveal"), "Unknown catalogue action");
  EXPECT_EQ(route("catalogue:symbols:x"), "The search changed. Select the current Symbols result.");
  EXPECT_EQ(route("catalogue:retry"), std::nullopt);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));
  EXPECT_EQ(route("files-sort-name"), std::string(kNotConnected));

  // The whole catalogue searched: the expanded Search view is its results, not the folders.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));
  EXPECT_EQ(route("files-sort-name"), std::string(kNotConnected));
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FilesJoin>().files_folder_text(cx.app()); })
        .has_value();
  }));
  EXPECT_EQ(route("search-folder"), std::nullopt);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));
  EXPECT_EQ(route("files-sort-name"), std::nullopt);
  // A tool panel shown over the folders leaves them out of front until it is left.
  on_workspace([](Workspace& ws, auto& cx) { ws.join<CalculatorJoin>().open_calculator_viewer(ws, cx); });
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join_over_view() != nullptr; }));
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));
  EXPECT_EQ(route("files-sort-name"), std::string(kNotConnected));
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<CalculatorJoin>().leave(ws, cx);
    ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  });
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));
  EXPECT_EQ(route("choose-mode"), std::nullopt);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));
  EXPECT_EQ(route("files-sort-size"), std::string(kNotConnected));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(route("catalogue:open:0:0:0"), "Catalogue results are not the active surface.");
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::sources, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("harbour");
  press_enter();
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(notice(), std::nullopt);
}

// A changed capture draft records once when it was captured and forgets the file it was saved to.
TEST_F(WorkspaceComposer, ACapturedDraftIsStampedOnceAndNoLongerCountsAsSaved) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  const auto capture = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture; }); };
  EXPECT_FALSE(capture().captured_at);
  type("heron");
  ASSERT_TRUE(pump_until([&] { return capture().draft.text == "heron"; }));
  const auto stamped = capture().captured_at;
  ASSERT_TRUE(stamped);
  // RFC 3339 with the local offset ("2026-03-04T00:05:00.25+01:00", "Z" at offset zero).
  EXPECT_LE(stamped->size(), 35u) << *stamped;
  EXPECT_TRUE(capture::parse_capture_date(*stamped)) << *stamped;
  type(" at dusk");
  ASSERT_TRUE(pump_until([&] { return capture().draft.text == "heron at dusk"; }));
  EXPECT_EQ(capture().captured_at, stamped);
  EXPECT_FALSE(capture().saved_path);
}

// The Sources mode over the workspace's live catalogue: its folder edits go through the source
// policy into preferences.json and the catalogue, and a passage's copy is its whole note.
class WorkspaceSources : public WorkspaceComposer {
 protected:
  static constexpr const char* kHarbour = "The ferry leaves the harbour at dawn.";
  void SetUp() override {
    timers_follow_the_clock = true;
    dir.write("notes/harbour.md", kHarbour);
    dir.write("notes/garden.md", "A ferry of seeds goes into the garden in spring.");
    WorkspaceComposer::SetUp();
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::sources, kWorkspacePresentation, cx); });
    pump_until([] { return false; }, 50ms);
    frame();
  }
  template <typename F>
  decltype(auto) on_sources(F&& f) {
    auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<SourcesJoin>().sources(); });
    return with([&](glaze::App& app) {
      return panel.update(app, [&](sources::SourcesPanel& p, glaze::Context<sources::SourcesPanel>& cx) { return f(p, cx); });
    });
  }
  bool sources_ready() {
    return pump_until(
        [&] {
          if (!on_workspace([](Workspace& ws, auto&) { return ws.join<SourcesJoin>().sources().has_value(); })) return false;
          return on_sources([](sources::SourcesPanel& p, auto&) {
            return p.source_status() && !p.status_loading() && !p.pending_edit() && !p.retrieving();
          });
        },
        60s);
  }
  std::optional<std::string> route(const std::string& command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  }
  void set_field(sources::SourcesField field, const std::string& text) {
    on_sources([&](sources::SourcesPanel& p, auto& cx) {
      p.field(field).update(cx.app(), [&](input::TextInput& t, auto& fcx) { t.set_text(text, fcx); });
    });
  }
  // Adds `notes` as a notes source and waits until it is saved and indexed.
  void add_notes_folder(const std::string& notes) {
    set_field(sources::SourcesField::root, notes);
    ASSERT_EQ(route("sources:add:note"), std::nullopt);
    ASSERT_TRUE(pump_until([&] { return read_file(dir / "Settings/preferences.json").find(notes) != std::string::npos; }, 60s));
    ASSERT_TRUE(sources_ready());
  }
  // Searches `question` and selects the result whose text holds `holding`.
  void select_passage(const std::string& question, const std::string& holding) {
    set_field(sources::SourcesField::query, question);
    on_sources([](sources::SourcesPanel& p, auto& cx) { p.search(cx); });
    ASSERT_TRUE(pump_until(
        [&] {
          return on_sources([](sources::SourcesPanel& p, auto&) { return !p.retrieving() && p.results().size() >= 2; });
        },
        60s))
        << on_sources([](sources::SourcesPanel& p, auto&) { return p.message().value_or("no message"); });
    const auto [generation, index] = on_sources([&](sources::SourcesPanel& p, auto&) {
      std::size_t i = 0;
      while (i < p.results().size() && p.results()[i].text.find(holding) == std::string::npos) ++i;
      return std::pair(p.results_generation(), i);
    });
    ASSERT_EQ(route(fmt::format("sources:select:{}:{}", generation, index)), std::nullopt);
  }
  std::string clipboard() {
    return with([](glaze::App& app) {
      auto item = app.platform().read_from_clipboard();
      return item ? item->text().value_or("") : std::string();
    });
  }
};

TEST_F(WorkspaceSources, AnAddedNotesFolderIsSavedIndexedAndItsPassageCopied) {
  ASSERT_TRUE(sources_ready());
  const std::string notes = dir / "notes";
  set_field(sources::SourcesField::root, notes);
  ASSERT_EQ(route("sources:add:note"), std::nullopt);
  const std::string preferences = dir / "Settings/preferences.json";
  ASSERT_TRUE(pump_until([&] { return read_file(preferences).find(notes) != std::string::npos; }, 60s));
  ASSERT_TRUE(sources_ready());
  // Settings followed the source save: it is free, and its next save is not told of a change on disk.
  auto settings = *on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().settings(); });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return !settings.read(app).is_busy(); }); }));
  with([&](glaze::App& app) {
    settings.update(app, [](ui::settings::SettingsPanel& p, auto& cx) {
      p.select_section(ui::settings::Section::your_terminal, cx);
      EXPECT_EQ(p.handle_surface_action("save", cx), std::nullopt);
    });
  });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return !settings.read(app).is_busy(); }); }));
  with([&](glaze::App& app) {
    const auto& p = settings.read(app);
    EXPECT_FALSE(p.changed_on_disk) << p.status.value_or("");
    EXPECT_EQ(p.notice, std::string(ui::settings::kPreferencesSaved)) << p.status.value_or("");
  });
  EXPECT_NE(read_file(preferences).find(notes), std::string::npos);

  // The whole note reaches the clipboard.
  select_passage("ferry", "harbour");
  ASSERT_EQ(route("sources:copy"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return clipboard() == kHarbour; }, 60s))
      << clipboard() << on_sources([](sources::SourcesPanel& p, auto&) { return p.message().value_or(""); });
  EXPECT_EQ(on_sources([](sources::SourcesPanel& p, auto&) { return p.status_message(); }),
            std::string("Copied the revalidated complete snippet."));

  // Its note opens in the document view, and the panel hears so once the open completed.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::sources, kWorkspacePresentation, cx); });
  ASSERT_EQ(route("sources:open"), std::nullopt);
  ASSERT_TRUE(pump_until(
      [&] {
        return on_sources([](sources::SourcesPanel& p, auto&) {
          return p.status_message() != std::optional<std::string>("Copied the revalidated complete snippet.");
        });
      },
      60s));
  EXPECT_EQ(on_sources([](sources::SourcesPanel& p, auto&) { return p.status_message(); }),
            std::string("Opened the revalidated source document. Extracted offsets were not treated as file-byte "
                        "selections."))
      << on_sources([](sources::SourcesPanel& p, auto&) { return p.message().value_or(""); });
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }));

  // Closing it goes back to Sources, where it was opened from, and shows no document.
  on_workspace([](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().close(ws, cx); });
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return !ws.join<DocumentJoin>().shown(ws); }); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::sources);
}

// A change of the search sources in Settings reaches the catalogue results at once: they search
// again before the new sources are even saved.
TEST_F(WorkspaceSources, ASettingsChangeOfTheSourcesSearchesTheResultsAgain) {
  ASSERT_TRUE(sources_ready());
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  type("report");
  press_enter();  // the Search bar searches what it was given
  const auto searches = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto& p = ws.catalogue_panel()->read(cx.app());
      return p.searching() ? std::optional<std::uint64_t>() : std::optional(p.searches_started());
    });
  };
  ASSERT_TRUE(pump_until([&] {
    frame();
    return searches().value_or(0) > 0;
  }, 60s));
  const auto before = *searches();
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<SettingsJoin>().settings()->update(cx.app(), [](ui::settings::SettingsPanel& p, auto& pcx) {
      p.baseline.ignored_patterns.push_back("*.scratch");
      pcx.notify();
    });
  });
  // Nothing in the background ran in between: no policy was computed, saved or installed.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.catalogue_panel()->read(cx.app()).searches_started(); }),
            before + 1);
}

// A folder added in Sources is saved and installed; Settings tells, on its status line and with
// no error beside it, the configuration revision that the live catalogue installed and indexed.
TEST_F(WorkspaceSources, AnAddedFolderIsReceiptedInSettingsWithItsRevision) {
  ASSERT_TRUE(sources_ready());
  ASSERT_NO_FATAL_FAILURE(add_notes_folder(dir / "notes"));
  const auto status = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& settings = ws.join<SettingsJoin>().settings()->read(cx.app());
      return settings.status ? "error: " + *settings.status : settings.notice.value_or("");
    });
  };
  // The Sources panel reads the installed revision back on its own time.
  const auto receipt = [&] {
    const auto revision = on_sources([](sources::SourcesPanel& p, auto&) {
      return p.source_status() ? p.source_status()->revision : 0;
    });
    return fmt::format("Live search sources updated. Configuration {} and its index refresh completed.", revision);
  };
  EXPECT_TRUE(pump_until([&] { return status() == receipt(); }, 60s)) << status() << " / " << receipt();
}

// A quicklink that fills its link from an approved snippet, over the live catalogue.
class WorkspaceSnippetQuicklink : public WorkspaceSources {
 protected:
  void SetUp() override {
    dir.write("snippets/signature.md", "Best wishes");
    auto opened = user_catalogues::open_user_catalogues(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    records::Quicklink link{.id = *Uuid::random_v4(),
                            .name = "Signed search",
                            .link = "https://example.com/find?q={snippet:signature}",
                            .created_at = "2026-12-17T00:00:00Z"};
    ASSERT_TRUE((*opened)
                    ->save(user_catalogues::CatalogueFile::quicklinks,
                           [&](user_catalogues::UserCatalogueSnapshot& snapshot) {
                             snapshot.quicklinks.push_back(link);
                             return Status{};
                           })
                    .has_value());
    WorkspaceSources::SetUp();
  }
};

// While a change of the approved sources waits or runs, the prompt of a template that reads
// approved snippets does not open: the snippet it showed may be about to change.
TEST_F(WorkspaceSnippetQuicklink, ASubmitWaitsForAPendingSourceApprovalChange) {
  ASSERT_TRUE(sources_ready());
  set_field(sources::SourcesField::root, dir / "snippets");
  ASSERT_EQ(route("sources:add:snippet"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return read_file(dir / "Settings/preferences.json").find(dir / "snippets") != std::string::npos; }, 60s));
  ASSERT_TRUE(sources_ready());
  const auto owner = on_workspace([](Workspace& ws, auto&) { return ws.snippet_owner(); });
  ASSERT_TRUE(owner);
  ASSERT_TRUE(pump_until([&] {
    auto expanded = owner->expand();
    return expanded && expanded->templates.contains("signature");
  }, 60s));

  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<QuicklinkJoin>().choose(ws, ws.user_catalogues()->current()->quicklinks.at(0), cx);
  });
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<QuicklinkJoin>().over_view(); }); }))
      << notice().value_or("no notice");
  const auto generation =
      on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<QuicklinkJoin>().pending_generation(cx.app()); });
  ASSERT_TRUE(generation);

  // A source edit is queued, then the prompt is submitted before it could finish.
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ASSERT_TRUE(ws.join<SourcesJoin>().request_configuration(ws, records::SourceConfiguration{}, cx));
    ASSERT_TRUE(ws.join<SourcesJoin>().policy_change_pending());
    EXPECT_EQ(ws.route_shell_action(fmt::format("quicklink:submit:{}", *generation), cx), std::nullopt);
  });
  // Read before anything else runs: the edit's own outcome may take the notice line later.
  EXPECT_EQ(notice(), std::string(quicklinks::kApprovalChangePending));
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    EXPECT_TRUE(ws.join<QuicklinkJoin>().over_view());
    EXPECT_FALSE(ws.join<QuicklinkJoin>().launch_awaiting(cx.app())) << "the prompt started its opener";
  });
}
// A note changed in a folder added while the program runs is indexed again: the citation reader
// refuses the passage selected before by its source's name, the panel lets go of it, and the
// text it had when it was selected never reaches the clipboard.
TEST_F(WorkspaceSources, ANoteChangedInAnAddedFolderIsIndexedAgainAndItsOldPassageIsNotCopied) {
  ASSERT_TRUE(sources_ready());
  const std::string notes = dir / "notes";
  ASSERT_NO_FATAL_FAILURE(add_notes_folder(notes));
  select_passage("ferry", "harbour");
  const auto [service, selected] = on_sources([](sources::SourcesPanel& p, auto&) { return std::pair(p.service(), p.selected()); });
  ASSERT_TRUE(service && selected);

  dir.write("notes/harbour.md", "The ferry now leaves the harbour at noon.");
  // Indexed again, the passage is either another text under its chunk or gone from the catalogue.
  const std::vector<std::string> reindexed = {"Source " + selected->title + " changed; retrieve again",
                                              "Source " + selected->title + " is missing or no longer approved"};
  std::string seen;
  ASSERT_TRUE(pump_until(
      [&, service = service, selected = selected] {
        auto now = catalogue_service::citations(*service, {*selected});
        seen = now ? "still current" : now.error().message;
        return std::find(reindexed.begin(), reindexed.end(), seen) != reindexed.end();
      },
      60s))
      << "the catalogue never took the changed note: " << seen;

  // The visible panel hears of the change and retrieves again; the stale passage is no longer
  // selected, so there is nothing to copy.
  ASSERT_TRUE(pump_until([&] {
    return on_sources([](sources::SourcesPanel& p, auto&) { return !p.retrieving() && !p.selected(); });
  }, 60s));
  ASSERT_EQ(route("sources:copy"), std::nullopt);
  EXPECT_EQ(on_sources([](sources::SourcesPanel& p, auto&) { return p.message().value_or(""); }),
            "Select a current source passage first");
  EXPECT_NE(clipboard(), kHarbour);
}

// A question asked about a passage goes to Chat with the passage attached; once Chat took it
// for that conversation and the provider accepted it, the Sources panel hears so, once.
TEST_F(WorkspaceSources, AGroundedQuestionTakenByChatIsAcknowledgedInSources) {
  ASSERT_TRUE(sources_ready());
  const std::string notes = dir / "notes";
  ASSERT_NO_FATAL_FAILURE(add_notes_folder(notes));
  select_passage("ferry", "harbour");
  ASSERT_EQ(route("sources:answer:selected"), std::nullopt);
  ASSERT_TRUE(pump_until(
      [&] {
        const chat::Conversation* c = selected();
        return c && c->messages.size() == 2 && c->partial.empty();
      },
      60s))
      << on_sources([](sources::SourcesPanel& p, auto&) { return p.message().value_or("no message"); });
  EXPECT_EQ(selected()->messages[0].content, "ferry");
  ASSERT_TRUE(selected()->source.has_value());
  ASSERT_TRUE(pump_until([&] {
    return on_sources([](sources::SourcesPanel& p, auto&) { return p.status_message().has_value(); });
  }));
  EXPECT_EQ(on_sources([](sources::SourcesPanel& p, auto&) { return p.status_message(); }),
            std::string("The Chat owner accepted the grounded question."));
}

// A first start: the catalogue has no folder of its own and the preferences list the home
// folder, as Settings does by default.
class WorkspaceFreshHome : public WorkspaceComposer {
 protected:
  void SetUp() override {
    timers_follow_the_clock = true;
    catalogue_saved_root = false;
    dir.write("home/Documents/meeting-notes.txt", "agenda");
    home.emplace("HOME", dir / "home");
    WorkspaceComposer::SetUp();
  }
  std::optional<halvo::testing::ScopedEnv> home;
};

TEST_F(WorkspaceFreshHome, TheHomeFoldersFilesAreFoundByNameInTheFirstCrawl) {
  const std::string file = dir / "home/Documents/meeting-notes.txt";
  const auto found = [&] {
    auto db = catalogue::schema::open_and_migrate(catalogue_db);
    if (!db) return false;
    auto named = db->connection.query_int(
        "SELECT count(*) FROM locations l JOIN source_state s ON s.root=?2 AND s.names_enabled=1 "
        "WHERE l.path=?1 AND l.active=1",
        {file, dir / "home"});
    return named && named->value_or(0) == 1;
  };
  EXPECT_TRUE(pump_until(found, 60s));
  // The folders reached the preferences as the installed configuration, so the next start
  // installs the same one.
  EXPECT_TRUE(pump_until([&] { return read_file(dir / "Settings/preferences.json").find("sourceConfiguration\":{") != std::string::npos; }, 20s))
      << read_file(dir / "Settings/preferences.json");
}

// A catalogue whose database cannot be made (its folder is a file) is opened again by a retry of
// the results: while the fault stays the panel says so, and once it is mended it searches.
class WorkspaceCatalogueBlocked : public WorkspaceComposer {
 protected:
  void SetUp() override {
    blocked = dir / "blocked";
    std::ofstream(blocked) << "not a folder";
    adjust_start = [this](WorkspaceStart& start) { start.catalogue_database = blocked / "object-catalogue.sqlite"; };
    WorkspaceComposer::SetUp();
  }
  std::filesystem::path blocked;
};

TEST_F(WorkspaceCatalogueBlocked, ARetryOfTheResultsOpensTheCatalogueAgain) {
  // The panel's scope: its unavailability sentence, and whether it searches the live catalogue.
  const auto scope = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto& shown = ws.join<CatalogueJoin>().catalogue_panel()->read(cx.app()).scope();
      const auto* why = shown ? std::get_if<catalogue::UnavailableScope>(&shown->kind) : nullptr;
      return std::pair(why ? why->message : std::string(), shown && std::holds_alternative<catalogue::LiveScope>(shown->kind));
    });
  };
  const auto retry = [&] {
    on_workspace([](Workspace& ws, auto& cx) {
      ws.join<CatalogueJoin>().catalogue_panel()->update(
          cx.app(), [](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) { p.retry(pcx); });
    });
  };
  const auto unavailable = [&] { return scope().first; };
  ASSERT_FALSE(unavailable().empty());
  EXPECT_TRUE(unavailable().starts_with("File catalogue unavailable: ")) << "at start: " << unavailable();
  retry();
  ASSERT_TRUE(pump_until([&] { return unavailable().starts_with("File catalogue unavailable: "); }, 60s)) << unavailable();
  std::filesystem::remove(blocked);
  std::filesystem::create_directories(blocked);
  retry();
  ASSERT_TRUE(pump_until([&] { return scope().second; }, 60s)) << unavailable();
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.catalogue_services() != nullptr; }));
}

// A workspace over a frozen session whose manifest is missing: the open at start fails, and the
// failure waits for a retry; two retries in quick succession open the session once more, not twice.
class WorkspaceMissingSession : public WorkspaceComposer {
 protected:
  void SetUp() override {
    adjust_start = [this](WorkspaceStart& start) { start.catalogue_session = dir / "missing-session.json"; };
    WorkspaceComposer::SetUp();
  }
  std::string unavailable() {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto& shown = ws.join<CatalogueJoin>().catalogue_panel()->read(cx.app()).scope();
      const auto* why = shown ? std::get_if<catalogue::UnavailableScope>(&shown->kind) : nullptr;
      return why ? why->message : std::string();
    });
  }
  std::uint64_t opens() {
    return on_workspace([](Workspace& ws, auto&) { return ws.join<CatalogueJoin>().frozen_opens_started(); });
  }
};

TEST_F(WorkspaceMissingSession, TwoQuickRetriesOpenTheSessionOnce) {
  ASSERT_TRUE(pump_until([&] { return !unavailable().empty(); }, 60s));
  EXPECT_TRUE(unavailable().starts_with("File catalogue unavailable: ")) << unavailable();
  EXPECT_EQ(opens(), 1u);
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<CatalogueJoin>().catalogue_panel()->update(
        cx.app(), [](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) { p.retry(pcx); });
  });
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<CatalogueJoin>().catalogue_panel()->update(
        cx.app(), [](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) { p.retry(pcx); });
  });
  EXPECT_TRUE(unavailable().empty()) << "the retry left the old failure shown";
  ASSERT_TRUE(pump_until([&] { return !unavailable().empty(); }, 60s));
  frame();
  EXPECT_EQ(opens(), 2u);
  EXPECT_TRUE(unavailable().starts_with("File catalogue unavailable: ")) << unavailable();
}

// A retry of a running catalogue lets the panel's handle go and opens the catalogue again: the
// panel searches a new handle, on the same shared service Sources and Chat go on searching.
TEST_F(WorkspaceComposer, ARetryOfARunningCatalogueOpensItAgainOnTheSharedService) {
  using Scope = std::shared_ptr<const catalogue::CatalogueScope>;
  const auto panel = [&](auto read) {
    return on_workspace([&](Workspace& ws, auto& cx) { return read(ws.join<CatalogueJoin>().catalogue_panel()->read(cx.app())); });
  };
  const auto scope = [&] { return panel([](const catalogue::CataloguePanel& p) { return p.scope(); }); };
  const auto live = [](const Scope& shown) {
    const auto* searched = shown ? std::get_if<catalogue::LiveScope>(&shown->kind) : nullptr;
    return searched ? searched->service : nullptr;
  };
  ASSERT_TRUE(pump_until([&] { return live(scope()) != nullptr; }, 60s));
  const Scope before = scope();
  const auto service = live(before);
  const auto generation = panel([](const catalogue::CataloguePanel& p) { return p.query_generation(); });
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<CatalogueJoin>().catalogue_panel()->update(
        cx.app(), [](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) { p.retry(pcx); });
  });
  EXPECT_EQ(scope(), nullptr) << "the panel still holds the catalogue it had";
  EXPECT_EQ(panel([](const catalogue::CataloguePanel& p) { return p.query_generation(); }), generation + 1);
  ASSERT_TRUE(pump_until([&] { const Scope now = scope(); return now && now != before && live(now); }, 60s));
  EXPECT_EQ(live(scope()), service);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.catalogue_services()->service(); }), service);
}

// The installed applications come from a folder of the test's own, whose one entry is too large
// to list: the listing at start leaves that as the application provider's status.
class WorkspaceApplications : public WorkspaceComposer {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(entry.parent_path());
    std::filesystem::create_directories(dir / "system");
    write_entry(std::string(1'048'576, 'x'));
    data_home.emplace("XDG_DATA_HOME", dir / "data");
    data_dirs.emplace("XDG_DATA_DIRS", dir / "system");
    WorkspaceComposer::SetUp();
  }
  void write_entry(const std::string& comment) {
    std::ofstream(entry, std::ios::binary | std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nName=Big\nExec=big\n#" << comment << "\n";
  }
  std::optional<std::string> provider_status() {
    return on_workspace([](Workspace& ws, auto&) {
      return catalogue_service::application_provider_status(*ws.catalogue_services()->service());
    });
  }
  std::filesystem::path entry{dir / "data/applications/big.desktop"};
  std::optional<halvo::testing::ScopedEnv> data_home, data_dirs;
};

// A retry that opens the live catalogue again lists the installed applications again: an entry
// mended since the first listing is read, and the provider's failure goes.
TEST_F(WorkspaceApplications, ARetryListsTheInstalledApplicationsAgain) {
  ASSERT_TRUE(pump_until([&] { return provider_status() == "Application entry is too large: " + entry.string(); }, 60s))
      << provider_status().value_or("no status");
  write_entry("small");
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<CatalogueJoin>().catalogue_panel()->update(
        cx.app(), [](catalogue::CataloguePanel& p, glaze::Context<catalogue::CataloguePanel>& pcx) { p.retry(pcx); });
  });
  EXPECT_TRUE(pump_until([&] { return provider_status() == std::nullopt; }, 60s)) << provider_status().value_or("");
}

// Once the last source policy identity is spent no policy starts, and the Sources panel's edit
// ends with the sentence instead of waiting for ever.
class WorkspaceSourcesSpent : public WorkspaceSources {
 protected:
  void SetUp() override {
    adjust_start = [](WorkspaceStart& start) { start.source_policy_identity = std::numeric_limits<std::uint64_t>::max(); };
    WorkspaceSources::SetUp();
  }
};

TEST_F(WorkspaceSourcesSpent, AnEditAfterTheLastIdentityIsRefusedAndTheFileKeepsItsBytes) {
  ASSERT_TRUE(sources_ready());
  const std::string preferences = dir / "Settings/preferences.json";
  const std::string before = read_file(preferences);
  set_field(sources::SourcesField::root, dir / "notes");
  ASSERT_EQ(route("sources:add:note"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return !on_sources([](sources::SourcesPanel& p, auto&) { return p.pending_edit(); }); }));
  EXPECT_EQ(notice(), std::string("Source policy identity space is exhausted."));
  EXPECT_EQ(read_file(preferences), before);
}

// A folder browse sent from another launcher while a surface is shown over the view is refused,
// and the surface stays: opening the folder would have taken the view from under it.
class WorkspaceBrowse : public WorkspaceComposer {
 protected:
  void SetUp() override {
    // The browse client answers from a real thread, in real time.
    timers_follow_the_clock = true;
    WorkspaceComposer::SetUp();
  }
};

TEST_F(WorkspaceBrowse, ABrowseWhileASurfaceIsShownIsRefusedAndTheSurfaceStays) {
  on_workspace([](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open_colors_viewer(ws, cx); });
  frame();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
  std::atomic<bool> answered = false;
  std::expected<launcher_control::BrowseSuccess, launcher_control::ControlFailure> reply;
  std::thread client([&] {
    reply = launcher_control::browse_retained_gui(::getpid(), dir.path());
    answered = true;
  });
  const bool done = pump_until([&] { return answered.load(); }, 30s);
  client.join();
  ASSERT_TRUE(done);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (launcher_control::ControlFailure{launcher_control::FailureCode::open_failed,
                                                             std::string(shell_tasks::kBrowseModalOpen), false}));
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
}

}  // namespace workspace_composer_destinations_test
}  // namespace
}  // namespace halvo::workspace
