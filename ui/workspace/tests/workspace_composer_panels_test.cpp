// The workspace's panels and accounts: account changes handed out once, the terminal's retained
// panes, the launcher preview, the browser's addresses and tabs, music lists and Cubbo.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "domain/state/intent.h"
#include "platform/compositor_window/exchange.h"
#include "platform/compositor_window/own_window.h"
#include "platform/compositor_window/placement_service.h"
#include "platform/records/preferences_record.h"
#include "ui/theme/theme.h"
#include "ui/browser/browser_panel.h"
#include "ui/native_page/page_panel.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/provider_profile.h"
#include "ui/files/file_preview.h"
#include "ui/files/files_view.h"
#include "ui/launcher_preview/preview_model.h"
#include "ui/music/music_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/account_propagation.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/pages.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/catalogue.h"
#include "foundation/uuid/uuid.h"
#include "platform/user_catalogues/user_catalogues.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/symbols/symbols_panel.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/retained_hide.h"
#include "testing/scoped_env.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/tests/workspace_composer_fixture.h"

namespace halvo::workspace {
namespace {
namespace workspace_composer_panels_test {

using namespace workspace_composer_fixture;

TEST_F(WorkspaceComposer, ActivationKeepsTheExternalFocusTargetAndHandsOutOnlyAccountChanges) {
  const auto generation = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.accounts().account_generation; }); };
  // The first propagation, at creation, counts as a change; nothing changed since.
  EXPECT_EQ(generation(), 1u);
  std::vector<std::optional<linux_voice::RememberedTarget>> answers;
  answers.push_back(linux_voice::RememberedTarget{1234.0, 4242});
  answers.push_back(linux_voice::RememberedTarget{99.0, static_cast<std::uint32_t>(::getpid())});  // our own window
  answers.push_back(std::nullopt);                                                               // unreadable
  on_workspace([&](Workspace& ws, auto&) {
    ws.set_focused_window_query([&answers]() {
      auto next = answers.front();
      answers.erase(answers.begin());
      return next;
    });
  });
  const auto target = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.external_focus_target(); }); };
  native->simulate_active(true);
  native->simulate_active(false);
  EXPECT_TRUE(target().present);
  EXPECT_EQ(target().pid, 4242);
  // Our own window, then an unreadable answer: the valid target stays.
  native->simulate_active(true);
  native->simulate_active(false);
  native->simulate_active(true);
  native->simulate_active(false);
  EXPECT_EQ(target().pid, 4242);
  EXPECT_EQ(generation(), 1u) << "activations with nothing changed hand nothing out";
  // The chat panel's account record changes: one change, however often the panel notifies.
  auto panel = on_workspace([](Workspace& ws, auto&) { return *ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    panel.update(app, [](chat::ChatPanel& p, auto& pcx) {
      chat::ProviderProfile other{chat::ProviderKind::open_ai_compatible, "http://127.0.0.1:9/v1", "m", "other-key",
                                  true, false, ""};
      p.provider = other;
      pcx.notify();
    });
  });
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(generation(), 2u);
  with([&](glaze::App& app) { panel.update(app, [](chat::ChatPanel&, auto& pcx) { pcx.notify(); }); });
  pump_until([] { return false; }, 50ms);
  native->simulate_active(true);
  EXPECT_EQ(generation(), 2u);
}

// From a signed-in state, each row changes one thing and the propagation that follows hands out
// only a real change: the generation, the library session, the browser's saved links and what
// every receiver holds.
TEST_F(WorkspaceComposer, AccountPropagationHandsOutOnlyRealChanges) {
  using settings_account::SessionBinding;
  open_account_receivers();
  const SessionBinding first{"https://gateway.example", "acct-1", 4'000'000'000.0};
  const SessionBinding second{"https://gateway.example", "acct-2", 4'000'000'000.0};
  const std::string refused = "The native account binding could not be established.";
  // Changes Settings' own record without a notification: only the propagation below reads it.
  const auto settings = [&](auto change) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.join<SettingsJoin>().settings()->update(cx.app(), [&](ui::settings::SettingsPanel& p, auto&) { change(p); });
    });
  };
  const auto propagate = [&] { on_workspace([](Workspace& ws, auto& cx) { ws.accounts().propagate_account_state(ws, cx); }); };
  const auto generation = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.accounts().account_generation; }); };
  const auto owner = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); }); };
  struct Row {
    std::string_view name;
    std::function<void()> change;
    std::uint64_t advances;
    std::optional<SessionBinding> handed;
  };
  const std::vector<Row> rows = {
      {"nothing changed", [] {}, 0, first},
      {"Settings busy, Chat's record unchanged",
       [&] {
         settings([&](ui::settings::SettingsPanel& p) {
           p.operation_in_flight = true;
           p.account_cache.session = second;
         });
       },
       0, first},
      {"signing out", [&] { settings([](ui::settings::SettingsPanel& p) { p.account_cache.session.reset(); }); }, 1,
       std::nullopt},
      {"another account", [&] { settings([&](ui::settings::SettingsPanel& p) { p.account_cache.session = second; }); }, 1,
       second},
      {"binding failed",
       [&] {
         on_workspace([&](Workspace& ws, auto& cx) { ws.accounts().apply_binding(ws, std::unexpected(refused), cx); });
         settings([&](ui::settings::SettingsPanel& p) { p.account_cache.session = second; });
       },
       0, first},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Signed in as the first account, with Settings idle and the binding in place.
    settings([&](ui::settings::SettingsPanel& p) {
      p.operation_in_flight = false;
      p.account_cache.session = first;
    });
    on_workspace([](Workspace& ws, auto& cx) { ws.accounts().apply_binding(ws, AccountPropagation::new_binding_identity(), cx); });
    pump_until([] { return false; }, 50ms);
    ASSERT_EQ(account_receivers(), receivers_holding(first));
    // The browser's start page lists the first account's saved links.
    on_workspace([](Workspace& ws, auto& cx) {
      ws.join<BrowserJoin>().browser()->update(cx.app(), [](ui::browser::BrowserPanel& p, auto& bcx) {
        p.set_favorites({"https://saved.example/"}, bcx);
      });
    });
    const auto before = generation();
    const auto library = owner();
    row.change();
    propagate();
    EXPECT_EQ(generation(), before + row.advances);
    EXPECT_EQ(owner() != library, row.advances > 0) << "the library session is replaced on each account change";
    const auto favorites = on_workspace([](Workspace& ws, auto& cx) { return ws.join<BrowserJoin>().browser()->read(cx.app()).favorites(); });
    EXPECT_EQ(favorites.empty(), row.advances > 0) << "the last account's saved links stay in the browser";
    EXPECT_EQ(account_receivers(), receivers_holding(row.handed));
    // The replaced session's background check propagates again: nothing more changes.
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(generation(), before + row.advances);
    if (row.name == "binding failed") { EXPECT_EQ(notice(), std::optional<std::string>(refused)); }
  }
}

// Started with a folder to open (--files-root): one in the home folder is where Files opens,
// in place of the folder it showed last; one outside it is not opened.
class WorkspaceWithFilesStartFolder : public WorkspaceComposer, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "home/harbour");
    std::filesystem::create_directories(dir / "elsewhere");
    home_.emplace("HOME", dir / "home");
    asked = GetParam() ? dir / "home/harbour" : dir / "elsewhere";
    adjust_start = [this](WorkspaceStart& start) { start.files_start_folder = asked; };
    WorkspaceComposer::SetUp();
  }
  std::string asked;
  std::optional<halvo::testing::ScopedEnv> home_;
};

TEST_P(WorkspaceWithFilesStartFolder, FilesOpensTheStartFolderOnlyInTheHomeFolder) {
  const auto location = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FilesJoin>().files_folder_text(cx.app()); });
  };
  ASSERT_TRUE(pump_until([&] { return location().has_value(); })) << notice().value_or("");
  if (GetParam()) EXPECT_EQ(location(), asked);
  else EXPECT_NE(location(), asked);
}

INSTANTIATE_TEST_SUITE_P(InsideAndOutside, WorkspaceWithFilesStartFolder, ::testing::Bool());

// The first focus: Settings and Music shown in full start with their own panel focused, the
// Search view limited to a folder with its folder list; in the compact bar, the Search view over
// the whole catalogue and the other modes, the mode's composer has it.
enum class FirstFocus : std::uint8_t { Composer, OwnKeys, FilesList };
struct FirstFocusCase {
  WorkspaceMode mode;
  std::uint8_t presentation;
  FirstFocus expected;
  bool folder_scope = false;
};
class WorkspaceFirstFocus : public WorkspaceComposer, public ::testing::WithParamInterface<FirstFocusCase> {
 protected:
  void SetUp() override {
    adjust_start = [this](WorkspaceStart& start) {
      start.mode = GetParam().mode;
      start.presentation = GetParam().presentation;
      if (GetParam().folder_scope) {
        if (!start.restored.state) start.restored.state.emplace();
        start.restored.state->search.scope = SearchScope{SearchScope::Kind::folder, dir.path()};
      }
    };
    WorkspaceComposer::SetUp();
  }
};

TEST_P(WorkspaceFirstFocus, GoesToThePanelOrTheComposerOfTheStartMode) {
  const auto [mode, presentation, expected, folder] = GetParam();
  SCOPED_TRACE(std::string(mode_title(mode)) + " in presentation " + std::to_string(presentation));
  // The Files folder list is drawn once its first listing is in.
  if (expected == FirstFocus::FilesList) {
    ASSERT_TRUE(pump_until([&] {
      return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FilesJoin>().files_folder_text(cx.app()); })
          .has_value();
    }));
  }
  const auto [focused, composer, keys, files] = on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    std::optional<glaze::FocusId> now;
    (void)cx.app().update_window(*ws.window_id(), [&](glaze::Window& window, glaze::App&) { now = window.focus_id(); });
    std::optional<glaze::FocusId> own;
    for (const auto& join : ws.panel_joins())
      if (auto taken = join->mode_keys(ws, cx.app())) own = taken;
    std::optional<glaze::FocusId> list;
    if (const auto& view = ws.join<FilesJoin>().files()) list = view->read(cx.app()).focus_id();
    return std::tuple{now, ws.composer(mode).read(cx.app()).focus_handle().id(), own, list};
  });
  ASSERT_TRUE(focused.has_value());
  switch (expected) {
    case FirstFocus::OwnKeys:
      ASSERT_TRUE(keys.has_value());
      EXPECT_EQ(*focused, *keys);
      break;
    case FirstFocus::FilesList:
      ASSERT_TRUE(files.has_value());
      EXPECT_EQ(*focused, *files);
      break;
    case FirstFocus::Composer: EXPECT_EQ(*focused, composer); break;
  }
}

INSTANTIATE_TEST_SUITE_P(StartModes, WorkspaceFirstFocus,
                         ::testing::Values(FirstFocusCase{WorkspaceMode::settings, kExpandedPresentation, FirstFocus::OwnKeys},
                                           FirstFocusCase{WorkspaceMode::music, kWorkspacePresentation, FirstFocus::OwnKeys},
                                           FirstFocusCase{WorkspaceMode::music, kCommandBarPresentation, FirstFocus::Composer},
                                           FirstFocusCase{WorkspaceMode::files, kWorkspacePresentation, FirstFocus::FilesList, true},
                                           // Without a folder scope the Search view shows results, not folders.
                                           FirstFocusCase{WorkspaceMode::files, kWorkspacePresentation, FirstFocus::Composer},
                                           FirstFocusCase{WorkspaceMode::files, kCommandBarPresentation, FirstFocus::Composer}));

// Symbols shown in full searches with its own field, which has the keys; the compact bar's text
// and the field's follow each other, so the query typed in one presentation is the other's too.
TEST_F(WorkspaceComposer, TheSymbolsPanelSearchesWithItsOwnFieldAndTheBarFollowsIt) {
  const auto focused_field = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::optional<glaze::FocusId> now;
      (void)cx.app().update_window(*ws.window_id(), [&](glaze::Window& window, glaze::App&) { now = window.focus_id(); });
      const auto& search = *ws.join<SymbolsJoin>().search_field();
      return std::pair{now == search.read(cx.app()).focus_handle().id(),
                       now == ws.composer(WorkspaceMode::symbols).read(cx.app()).focus_handle().id()};
    });
  };
  const auto texts = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& join = ws.join<SymbolsJoin>();
      return std::tuple{std::string(join.search_field()->read(cx.app()).text()),
                        std::string(ws.composer(WorkspaceMode::symbols).read(cx.app()).text()),
                        join.symbols()->read(cx.app()).query()};
    });
  };
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return std::string(ws.join<SymbolsJoin>().search_field()->read(cx.app()).placeholder());
            }),
            "Search emoji or symbol");

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::symbols, kWorkspacePresentation, cx); });
  frame();
  EXPECT_EQ(focused_field(), (std::pair{true, false}));
  type("arrow");
  ASSERT_TRUE(pump_until([&] { return std::get<2>(texts()) == "arrow"; })) << std::get<2>(texts());
  EXPECT_EQ(texts(), (std::tuple{std::string("arrow"), std::string("arrow"), std::string("arrow")}));

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::symbols, kCommandBarPresentation, cx); });
  frame();
  EXPECT_EQ(focused_field(), (std::pair{false, true}));
  type(" up");
  ASSERT_TRUE(pump_until([&] { return std::get<2>(texts()) == "arrow up"; })) << std::get<2>(texts());
  EXPECT_EQ(std::get<0>(texts()), "arrow up");
}

// The start enters its mode as any switch does, once, and a notice the start left (here: the
// saved state could not be read) is still what the window says after it.
class WorkspaceWithStartNotice : public WorkspaceComposer {
 protected:
  void SetUp() override {
    adjust_start = [](WorkspaceStart& start) {
      start.mode = WorkspaceMode::web;
      start.presentation = kWorkspacePresentation;
      start.restored.notice = std::string(kUnreadable);
    };
    WorkspaceComposer::SetUp();
  }
  static constexpr std::string_view kUnreadable = "The saved drafts could not be read; they were kept as they are.";
};

TEST_F(WorkspaceWithStartNotice, TheNoticeOutlivesTheFirstModeSwitch) {
  const auto [switches, mode] = on_workspace([](Workspace& ws, glaze::Context<Workspace>&) {
    return std::pair{ws.mode_switch_count()->load(), ws.mode()};
  });
  EXPECT_EQ(switches, 1u);
  EXPECT_EQ(mode, WorkspaceMode::web);
  EXPECT_EQ(notice(), std::optional<std::string>(kUnreadable));
}

// While folders are browsed, a folder being opened says how it stands as the workspace's notice
// (at the end, how many items it lists) and the Search bar names it; in the compact bar only a
// failure would be the notice, so a folder that opens without one clears it.
TEST_F(WorkspaceComposer, OpeningAFolderInTheFilesViewShowsItsStatusAsTheNotice) {
  std::filesystem::create_directories(dir / "harbour");
  std::filesystem::create_directories(dir / "inlet");
  dir.write("harbour/a.txt", "a", 0600);
  dir.write("harbour/b.txt", "b", 0600);
  dir.write("inlet/c.txt", "c", 0600);
  const auto open = [&](const std::string& folder) {
    on_workspace([&](Workspace& ws, auto& cx) { ws.join<FilesJoin>().open_request(ws, folder, [](auto) {}, cx); });
  };
  const auto location = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FilesJoin>().files_folder_text(cx.app()); });
  };
  // Current folder limits Search to the folder the panel shows once it has one.
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FilesJoin>().files_folder_text(cx.app()); })
        .has_value();
  }));
  on_workspace([](Workspace& ws, auto& cx) { EXPECT_EQ(ws.route_shell_action("search-folder", cx), std::nullopt); });
  frame();
  open(dir / "harbour");
  EXPECT_TRUE(pump_until([&] { return notice() == std::optional<std::string>("2 items"); })) << notice().value_or("");
  EXPECT_EQ(composer_text(WorkspaceMode::files), dir / "harbour");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().search.query.text; }), dir / "harbour");

  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx);
    ws.set_notice("An earlier sentence", cx);
  });
  open(dir / "inlet");
  ASSERT_TRUE(pump_until([&] { return location() == std::optional<std::string>(dir / "inlet"); }));
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(composer_text(WorkspaceMode::files), dir / "inlet");
  // The whole catalogue searched again: the folders' reports no longer reach the notice or the bar.
  on_workspace([](Workspace& ws, auto& cx) {
    EXPECT_EQ(ws.route_shell_action("search-all", cx), std::nullopt);
    ws.set_notice("An earlier sentence", cx);
  });
  open(dir / "harbour");
  ASSERT_TRUE(pump_until([&] { return location() == std::optional<std::string>(dir / "harbour"); }));
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(notice(), std::optional<std::string>("An earlier sentence"));
  EXPECT_EQ(composer_text(WorkspaceMode::files), dir / "inlet");
}

// A preview that failed says why as the notice; once a regular file is previewed the sentence
// has passed and the folder's status stands again.
TEST_F(WorkspaceComposer, AFailedPreviewLeavesTheNoticeOnceARegularFileIsPreviewed) {
  std::filesystem::create_directories(dir / "harbour");
  dir.write("harbour/a.txt", "a", 0600);
  ASSERT_EQ(::mkfifo((dir / "harbour/pipe").c_str(), 0600), 0);
  // Current folder limits Search to the folder the panel shows once it has one.
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FilesJoin>().files_folder_text(cx.app()); })
        .has_value();
  }));
  on_workspace([](Workspace& ws, auto& cx) { (void)ws.route_shell_action("search-folder", cx); });
  frame();
  on_workspace([&](Workspace& ws, auto& cx) { ws.join<FilesJoin>().open_request(ws, dir / "harbour", [](auto) {}, cx); });
  ASSERT_TRUE(pump_until([&] { return notice() == std::optional<std::string>("2 items"); })) << notice().value_or("");
  const auto select = [&](const std::string& name) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.join<FilesJoin>().files()->update(cx.app(), [&](ui::files::FilesView& v, auto& fcx) {
        v.panel().select_row(v.panel().active_column(), dir / ("harbour/" + name));
        v.settle(fcx);
      });
      ws.join<FilesJoin>().pump(ws, cx);
    });
  };
  select("pipe");
  EXPECT_TRUE(pump_until([&] { return notice() == std::optional<std::string>(ui::files::kPreviewNeedsRegularFile); }))
      << notice().value_or("");
  select("a.txt");
  EXPECT_TRUE(pump_until([&] { return notice() == std::optional<std::string>("2 items"); })) << notice().value_or("");
}

// Text routed to Files while its folders are browsed waits in the folder's filter; the folder's
// count of what it matched is the notice then, and the Search bar names the folder again.
TEST_F(WorkspaceComposer, TextRoutedToBrowsedFoldersWaitsInTheFilter) {
  std::filesystem::create_directories(dir / "harbour");
  dir.write("harbour/a.txt", "a", 0600);
  // Current folder limits Search to the folder the panel shows once it has one.
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FilesJoin>().files_folder_text(cx.app()); })
        .has_value();
  }));
  on_workspace([](Workspace& ws, auto& cx) { (void)ws.route_shell_action("search-folder", cx); });
  frame();
  on_workspace([&](Workspace& ws, auto& cx) { ws.join<FilesJoin>().open_request(ws, dir / "harbour", [](auto) {}, cx); });
  ASSERT_TRUE(pump_until([&] { return notice() == std::optional<std::string>("1 item"); })) << notice().value_or("");
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
    ws.submit_composer(WorkspaceMode::chat, "/files heron", cx);
  });
  const std::string staged =
      fmt::format("Text staged in {}. Review it and submit again to continue.", mode_title(WorkspaceMode::files));
  EXPECT_EQ(notice(), staged);
  const auto status = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& event = ws.join<FilesJoin>().files()->read(cx.app()).panel().last_state();
      return event ? event->filter_text + ": " + event->status_text : std::string("no state");
    });
  };
  EXPECT_TRUE(pump_until([&] { return status() == "heron: 0 items"; })) << status();
  EXPECT_TRUE(pump_until([&] { return notice() == std::optional<std::string>("0 items"); })) << notice().value_or("");
  EXPECT_EQ(composer_text(WorkspaceMode::files), dir / "harbour");
}

// A saved terminal workspace whose pane record no tab uses: it fails its check.
class WorkspaceWithBadTerminal : public WorkspaceComposer {
 protected:
  void SetUp() override {
    retained::RetainedState saved;
    retained::WorkspaceSnapshot snapshot;
    snapshot.groups.push_back({"g", "Local", false});
    snapshot.tabs.push_back({"t", "Tab 1", "g", retained::PaneLayout::leaf("p"), "p", std::nullopt});
    snapshot.selected_tab = "t";
    for (const char* id : {"p", "orphan"}) {
      retained::RetainedPane pane;
      pane.id = id;
      snapshot.panes.push_back(pane);
    }
    saved.terminal.workspace = snapshot;
    kept = snapshot;
    auto bytes = retained::encode_retained_state(saved);
    ASSERT_TRUE(bytes.has_value());
    ::mkdir((dir / "Recovery").c_str(), 0700);
    dir.write("Recovery/retained-state.json", *bytes, 0600);
    WorkspaceComposer::SetUp();
  }
  retained::WorkspaceSnapshot kept;
};

TEST_F(WorkspaceWithBadTerminal, KeepsTheRejectedSnapshotThroughSaves) {
  const auto notices = on_workspace([](Workspace& ws, auto&) { return ws.service_notices(); });
  EXPECT_NE(std::find(notices.begin(), notices.end(), terminal::workspace::restore_failure(terminal::workspace::kRestoreOrphans)), notices.end());
  // The temporary terminal has one tab; the saved layout stays in the retained state.
  auto terminal = on_workspace([](Workspace& ws, auto&) { return *ws.join<TerminalJoin>().workspace(); });
  EXPECT_EQ(with([&](glaze::App& app) { return terminal.read(app).tabs().size(); }), 1u);
  on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("sidebar", cx); });
  std::string written;
  // The layout change is saved by the debounced draft save, which runs on the application's timers.
  ASSERT_TRUE(pump_until(
      [&] {
        std::ifstream in(dir / "Recovery/retained-state.json");
        std::ostringstream out;
        out << in.rdbuf();
        written = out.str();
        auto decoded = retained::decode_retained_state(written);
        return decoded && !decoded->layouts.empty();
      },
      10s));
  auto decoded = retained::decode_retained_state(written);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->terminal.workspace, kept);
}

// The panes' service threads as a test plays them: every request queue and reply sink a pane's
// client started with, in start order.
struct TerminalThreads {
  struct Thread {
    channel::Receiver<terminal::ClientRequest> requests;
    terminal::ReplySink sink;
  };
  std::mutex mutex;
  std::vector<Thread> threads;
  std::vector<terminal::ClientRequest> taken;
  terminal::PaneClient::Spawner spawner() {
    return [this](channel::Receiver<terminal::ClientRequest> rx, terminal::ReplySink sink, auto&&...) -> Status {
      std::lock_guard lock(mutex);
      threads.push_back({std::move(rx), std::move(sink)});
      return {};
    };
  }
  // What the panes asked since the last call, kept in `taken` too.
  std::vector<terminal::ClientRequest> take() {
    std::lock_guard lock(mutex);
    std::vector<terminal::ClientRequest> out;
    for (auto& t : threads)
      while (auto r = t.requests.try_recv()) out.push_back(*r);
    taken.insert(taken.end(), out.begin(), out.end());
    return out;
  }
  bool deliver(terminal::ClientEvent reply) {
    std::lock_guard lock(mutex);
    return !threads.empty() && threads.back().sink.deliver(std::move(reply)).has_value();
  }
};

// Music left with VLC and a playlist open comes back with both, and saves them again.
class WorkspaceWithRetainedMusic : public WorkspaceComposer {
 protected:
  void SetUp() override {
    retained::RetainedState saved;
    saved.music.playback_provider = retained::PlaybackProvider::vlc;
    saved.music.selection = retained::MusicPlaylist{"pl1", "Evening"};
    saved.music.tracks = {"track-a"};
    auto bytes = retained::encode_retained_state(saved);
    ASSERT_TRUE(bytes.has_value());
    ::mkdir((dir / "Recovery").c_str(), 0700);
    dir.write("Recovery/retained-state.json", *bytes, 0600);
    WorkspaceComposer::SetUp();
  }
};

TEST_F(WorkspaceWithRetainedMusic, ThePanelStartsWithTheSavedProviderAndPlaylist) {
  const auto session = on_workspace([](Workspace& ws, auto& cx) {
    const auto& p = ws.join<MusicJoin>().music()->read(cx.app()).panel_session;
    return std::pair{p.provider, p.selected_playlist};
  });
  EXPECT_EQ(session.first, music::PlaybackProvider::vlc);
  ASSERT_TRUE(session.second);
  EXPECT_EQ(session.second->id, "pl1");
  EXPECT_EQ(session.second->title, "Evening");
  on_workspace([](Workspace& ws, auto& cx) { (void)ws.save_drafts(cx); });
  const std::string path = dir / "Recovery/retained-state.json";
  std::optional<retained::MusicState> written;
  ASSERT_TRUE(pump_until([&] {
    auto decoded = retained::decode_retained_state(read_file(path));
    // The panel's own list is read again from the provider: none yet here.
    if (decoded && decoded->music.tracks.empty()) written = decoded->music;
    return written.has_value();
  }, 10s)) << read_file(path);
  EXPECT_EQ(written->playback_provider, retained::PlaybackProvider::vlc);
  EXPECT_EQ(written->selection, (retained::MusicSelection{retained::MusicPlaylist{"pl1", "Evening"}}));
}

// A retained terminal of one pane, "p1", saved on session "s1" with two commands and the given
// draft; its service threads are the test's.
class WorkspaceWithRetainedTerminal : public WorkspaceComposer {
 protected:
  void SetUp() override {
    retained::RetainedState saved;
    retained::WorkspaceSnapshot snapshot;
    snapshot.groups.push_back({"g", "Local", false});
    snapshot.tabs.push_back({"t", "Tab 1", "g", retained::PaneLayout::leaf("p1"), "p1", std::nullopt});
    snapshot.selected_tab = "t";
    retained::RetainedPane pane;
    pane.id = "p1";
    pane.session = "s1";
    pane.draft = Draft::with_text(draft);
    pane.commands = {"ls", "make build"};
    snapshot.panes.push_back(pane);
    saved.terminal.workspace = snapshot;
    auto bytes = retained::encode_retained_state(saved);
    ASSERT_TRUE(bytes.has_value());
    ::mkdir((dir / "Recovery").c_str(), 0700);
    dir.write("Recovery/retained-state.json", *bytes, 0600);
    adjust_start = [threads = threads](WorkspaceStart& start) { start.terminal_spawn = threads->spawner(); };
    WorkspaceComposer::SetUp();
  }
  // Shows the terminal, takes the pane's re-attachment of "s1" and answers it as the service
  // does, handing back `initial_text` with it.
  void answer_reattachment(std::optional<std::string> initial_text) {
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
    std::optional<terminal::request::Attach> attach;
    ASSERT_TRUE(pump_until([&] {
      for (auto& r : threads->take())
        if (auto* a = std::get_if<terminal::request::Attach>(&r)) attach = *a;
      return attach.has_value();
    }, 10s));
    EXPECT_EQ(attach->session, "s1");
    terminal::SessionSnapshot session;
    session.id = "s1";
    session.status = "Running";
    session.rows = attach->rows;
    session.cols = attach->cols;
    ASSERT_TRUE(threads->deliver(terminal::reply::SessionReady{session, std::move(initial_text), std::nullopt, attach->sequence}));
  }
  std::vector<std::string> pane_history() {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto* pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).pane("p1");
      return pane ? std::vector<std::string>(pane->submitted.entries().begin(), pane->submitted.entries().end())
                  : std::vector<std::string>();
    });
  }
  std::string pane_draft() {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto* pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).pane("p1");
      return pane ? std::string(pane->command_input.read(cx.app()).text()) : std::string("no pane");
    });
  }
  bool submitted_anything() {
    threads->take();
    std::lock_guard lock(threads->mutex);
    return std::any_of(threads->taken.begin(), threads->taken.end(), [](const auto& r) {
      return std::holds_alternative<terminal::request::Submit>(r) || std::holds_alternative<terminal::request::Input>(r);
    });
  }

  std::string draft;
  std::shared_ptr<TerminalThreads> threads = std::make_shared<TerminalThreads>();
};

// The pane re-attached to the session it was saved with has that session's commands as its
// history, whatever it held meanwhile; each command the service accepts in it joins that
// session's retained list.
TEST_F(WorkspaceWithRetainedTerminal, AReattachedPaneGetsItsSessionsCommandsBackAndKeepsTheNewOnes) {
  const auto records = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.join<TerminalJoin>().records(); });
  };
  ASSERT_TRUE(records().panes.contains("p1"));
  // A line recorded before the session came back is not the session's.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<TerminalJoin>().workspace()->update(cx.app(), [](auto& tw, auto&) { tw.record_submission("p1", "stray"); });
  });
  answer_reattachment(std::nullopt);
  EXPECT_TRUE(pump_until([&] { return pane_history() == std::vector<std::string>{"ls", "make build"}; }, 10s))
      << fmt::format("{}", fmt::join(pane_history(), " | "));
  ASSERT_TRUE(threads->deliver(terminal::reply::Notice{"s1", "git status", "r1", 0, false}));
  EXPECT_TRUE(pump_until([&] {
    const auto r = records();
    const auto pane = r.panes.find("p1");
    return pane != r.panes.end() && pane->second.session == "s1" &&
           pane->second.commands.at("s1") == std::deque<std::string>{"ls", "make build", "git status"};
  }, 10s));
  EXPECT_EQ(notice(), std::nullopt);
}

// A save pass writes the session the pane shows: its record with the tab's title, the pane that
// shows it and that pane's draft, and the session selected.
TEST_F(WorkspaceWithRetainedTerminal, ASavePassRecordsTheSessionThePaneShows) {
  answer_reattachment(std::nullopt);
  ASSERT_TRUE(pump_until([&] { return pane_history() == std::vector<std::string>{"ls", "make build"}; }, 10s));
  on_workspace([](Workspace& ws, auto& cx) { (void)ws.save_drafts(cx); });
  const std::string path = dir / "Recovery/retained-state.json";
  std::optional<retained::RetainedState> saved;
  ASSERT_TRUE(pump_until([&] {
    auto decoded = retained::decode_retained_state(read_file(path));
    if (decoded && decoded->terminal.sessions.contains("s1")) saved = std::move(*decoded);
    return saved.has_value();
  }, 10s)) << read_file(path);
  EXPECT_EQ(saved->terminal.selected_session, "s1");
  const auto& session = saved->terminal.sessions.at("s1");
  EXPECT_EQ(session.title, "Tab 1");
  EXPECT_EQ(session.selected_pane, "p1");
  EXPECT_EQ(session.connection, LoadState::ready());
  ASSERT_TRUE(session.panes.contains("p1"));
  EXPECT_EQ(session.panes.at("p1").draft.text, pane_draft());
  EXPECT_EQ(session.panes.at("p1").history, (std::vector<std::string>{"ls", "make build"}));
}

// Moving the focus to another pane of a split is what the next start shows: it is saved as every
// other terminal change is.
TEST_F(WorkspaceWithRetainedTerminal, AFocusMoveBetweenPanesIsSaved) {
  const auto split = on_workspace([](Workspace& ws, auto& cx) {
    return ws.join<TerminalJoin>().workspace()->update(cx.app(), [](auto& tw, auto& tcx) {
      return tw.split_focused_pane(terminal::workspace::Axis::columns, nullptr, tcx);
    });
  });
  ASSERT_TRUE(split.has_value());
  frame();
  const auto focused = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      return std::string(ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_pane_id());
    });
  };
  const std::string other = focused() == "p1" ? *split : std::string("p1");
  on_workspace([](Workspace& ws, auto& cx) { (void)ws.save_drafts(cx); });
  ASSERT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.draft_save_pending(); }));
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.join<TerminalJoin>().workspace()->update(cx.app(), [&](auto& tw, auto& tcx) { return tw.set_focused_pane(other, tcx); });
  });
  frame();
  ASSERT_EQ(focused(), other);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.draft_save_pending(); }));
}

// Words routed to the session while an input method composes in its terminal input (the bar's
// composer or the pane's own line) are kept in private recovery under the session and written
// neither over the composition nor into the draft; once nothing composes they reach the draft
// and the composer that types into the session.
TEST_F(WorkspaceWithRetainedTerminal, RoutedWordsWaitInRecoveryWhileTheTerminalInputComposes) {
  using ui::chat_dictation::ComposerBinding;
  answer_reattachment(std::nullopt);
  const auto binding = [&] {
    return on_workspace([](Workspace& ws, auto& cx) { return ComposerDictation::target(ws, WorkspaceMode::terminal, cx.app()); });
  };
  ASSERT_TRUE(pump_until([&] { return binding().destination == DraftDestination::terminal_pane("s1", "p1"); }, 10s));
  const ComposerBinding session = binding();
  const std::string key = session.destination->to_json().value();
  const auto input_of = [&](bool pane) {
    return on_workspace([&](Workspace& ws, auto& cx) {
      return pane ? ws.join<TerminalJoin>().workspace()->read(cx.app()).pane("p1")->command_input
                  : ws.composer(WorkspaceMode::terminal);
    });
  };
  const auto edit = [&](glaze::Entity<input::TextInput> input, bool mark) {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& a) {
        input.update(a, [&](input::TextInput& field, auto& fcx) {
          if (mark) field.replace_and_mark_range(std::nullopt, "ka", std::nullopt, window, fcx);
          else field.unmark(window, fcx);
        });
      });
    });
    pump_until([] { return false; }, 20ms);
  };
  const auto route = [&](std::string text) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ComposerDictation::route(ws, session, std::move(text), 3, 3, cx);
    });
  };
  const auto kept = [&] {
    return on_workspace([&](Workspace& ws, auto&) {
      const auto& recovery = ws.retained_state().captured_draft_recovery;
      const auto found = recovery.find(key);
      return found == recovery.end() ? std::string("none") : found->second.text;
    });
  };
  const auto draft = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.composer_draft(WorkspaceMode::terminal)->text; }); };
  struct Case {
    const char* where;
    bool pane;
    std::string words;
  };
  for (const Case& c : {Case{"the bar's composer", false, "git log"}, Case{"the pane's line", true, "git diff"}}) {
    SCOPED_TRACE(c.where);
    const auto composing = input_of(c.pane);
    edit(composing, true);
    ASSERT_TRUE(with([&](glaze::App& app) { return composing.read(app).is_composing(); }));
    const std::string before = draft();
    EXPECT_FALSE(route(c.words));
    EXPECT_EQ(notice(), std::string(kTerminalKeptOwnership));
    EXPECT_EQ(kept(), c.words);
    // The words are the pane's draft; only their insertion over the composition is held back.
    EXPECT_NE(draft(), before);
    EXPECT_EQ(draft(), c.words);
    EXPECT_TRUE(with([&](glaze::App& app) { return composing.read(app).is_composing(); }));
    EXPECT_NE(with([&](glaze::App& app) { return std::string(composing.read(app).text()); }), c.words);
    edit(composing, false);
  }
  // Nothing composes now: the words are the session's draft, shown by the composer.
  EXPECT_TRUE(route("make test"));
  EXPECT_NE(notice(), std::optional<std::string>(std::string(kTerminalKeptOwnership)));
  EXPECT_EQ(draft(), "make test");
  const auto composer = input_of(false);
  EXPECT_EQ(with([&](glaze::App& app) { return std::string(composer.read(app).text()); }), "make test");
}

// A command the service hands back with the re-attachment was never run: it comes back to the
// pane's draft for review when the draft is empty or already holds it, and into private
// recovery, with the draft untouched, when the draft holds other text. It is never sent.
struct PendingCommandCase {
  const char* name;
  const char* draft;
  const char* draft_after;
  bool recovered;
  friend void PrintTo(const PendingCommandCase& c, std::ostream* os) { *os << c.name; }
};

class WorkspaceHandedAPendingCommand : public WorkspaceWithRetainedTerminal,
                                       public ::testing::WithParamInterface<PendingCommandCase> {
 protected:
  void SetUp() override {
    draft = GetParam().draft;
    WorkspaceWithRetainedTerminal::SetUp();
  }
};

TEST_P(WorkspaceHandedAPendingCommand, ReturnsItForReviewAndNeverRunsIt) {
  const auto& c = GetParam();
  const std::string editable =
      "The retained PTY was unavailable. Its command remains editable for review; it was not executed.";
  const std::string retained_in_recovery =
      "The retained PTY was unavailable. Its command was retained in private recovery; the current draft and "
      "composition were not replaced.";
  answer_reattachment("make test");
  const std::string expected = c.recovered ? retained_in_recovery : editable;
  EXPECT_TRUE(pump_until([&] { return notice() == expected; }, 10s)) << notice().value_or("no notice");
  EXPECT_EQ(pane_draft(), c.draft_after);
  const auto recovery = on_workspace([](Workspace& ws, auto&) { return ws.retained_state().captured_draft_recovery; });
  const auto kept = recovery.find("\"p1\"");
  if (c.recovered) {
    ASSERT_NE(kept, recovery.end());
    EXPECT_EQ(kept->second.text, "make test");
  } else {
    EXPECT_EQ(kept, recovery.end());
  }
  pump_until([] { return false; }, 200ms);
  EXPECT_FALSE(submitted_anything());
}

INSTANTIATE_TEST_SUITE_P(Drafts, WorkspaceHandedAPendingCommand,
                         ::testing::Values(PendingCommandCase{"EmptyDraft", "", "make test", false},
                                           PendingCommandCase{"SameDraft", "make test", "make test", false},
                                           PendingCommandCase{"OtherDraft", "echo mine", "echo mine", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The chat upper and lower lists: the current account's setups by name (the later one of a name
// kept) and its conversations by id; activating a row selects the conversation.
TEST_F(WorkspaceComposer, TheLauncherPreviewListsTheAccountsConversationsAndSetups) {
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      const struct {
        const char* id;
        const char* title;
        const char* setup;
        const char* purpose;
        bool other_account;
      } made[] = {{"loop:a", "Alpha", "Reviewer", "Reads diffs", false},
                  {"loop:b", "Beta", "Reviewer", "Reads later", false},
                  {"loop:c", "Gamma", " ", "", false},
                  {"loop:d", "Delta", "Elsewhere", "", true}};
      for (const auto& m : made) {
        chat::Conversation c;
        c.title = m.title;
        c.configuration.name = m.setup;
        c.configuration.purpose = m.purpose;
        c.conversation_namespace = m.other_account ? "another" : p.connection_namespace;
        p.store.conversations[m.id] = c;
      }
      cx.notify();
    });
  });
  const auto rows = [&](const char* action) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx);
      EXPECT_EQ(ws.route_shell_action(action, cx), std::nullopt);
    });
    std::vector<std::string> names;
    EXPECT_TRUE(pump_until([&] {
      auto view = shown_state();
      if (view.preview) names = view.preview->items;
      return view.preview.has_value();
    }));
    return names;
  };
  EXPECT_EQ(rows("preview:lower"), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:item:1", cx); }), std::nullopt);
  EXPECT_EQ(with([&](glaze::App& app) { return panel.read(app).store.selected; }), "loop:b");
  EXPECT_EQ(rows("preview:upper"), std::vector<std::string>{"Reviewer"});
}

// The web upper list is the browser's saved addresses as they are at each look, not a copy
// taken at the opening.
TEST_F(WorkspaceComposer, TheWebUpperListFollowsTheBrowsersSavedAddresses) {
  auto browser = *on_workspace([](Workspace& ws, auto&) { return ws.join<BrowserJoin>().browser(); });
  const auto save = [&](std::vector<std::string> addresses) {
    with([&](glaze::App& app) {
      browser.update(app, [&](ui::browser::BrowserPanel& p, auto& cx) { p.set_favorites(std::move(addresses), cx); });
    });
  };
  const auto names = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::vector<std::string> out;
      for (const auto& row : ws.launcher_preview().items(ws, cx.app())) out.push_back(row.name);
      return out;
    });
  };
  save({"https://one.example/", "https://two.example/"});
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::web, kCommandBarPresentation, cx);
    EXPECT_EQ(ws.route_shell_action("preview:upper", cx), std::nullopt);
  });
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview().open.has_value(); }); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview().open->mode; }),
            launcher_preview::LauncherPreviewMode::WebAddresses);
  EXPECT_EQ(names(), (std::vector<std::string>{"https://one.example/", "https://two.example/"}));
  save({"https://three.example/"});
  EXPECT_EQ(names(), std::vector<std::string>{"https://three.example/"});
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:item:1", cx); }),
            std::string(launcher_preview::kSelectionChanged));
}

// Captured text reaches the Web composer's destination: the selected tab's address draft, or the
// entry field's with no tab; the same text again only moves the caret; a tab that is gone, or a
// draft that is no address, is refused and changes no draft. Typing in the Web composer is not
// undone by the browser's next change.
TEST_F(WorkspaceComposer, CapturedTextReachesTheBrowsersAddressDrafts) {
  using ui::chat_dictation::ComposerBinding;
  namespace br = ui::browser;
  auto browser = *on_workspace([](Workspace& ws, auto&) { return ws.join<BrowserJoin>().browser(); });
  const auto panel = [&](auto f) {
    return with([&](glaze::App& app) { return browser.update(app, [&](br::BrowserPanel& p, auto& cx) { return f(p, cx); }); });
  };
  const auto route = [&](const ComposerBinding& binding, std::string text, std::uint64_t anchor, std::uint64_t head) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ComposerDictation::route(ws, binding, std::move(text), anchor, head, cx);
    });
    pump_until([] { return false; }, 20ms);
  };
  const auto retained = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().browser; }); };

  // No tab: the entry field's draft, which the Web composer shows.
  const auto entry = on_workspace([](Workspace& ws, auto& cx) { return ComposerDictation::target(ws, WorkspaceMode::web, cx.app()); });
  ASSERT_EQ(entry.destination, DraftDestination::browser_entry());
  route(entry, "halvo.dev/docs", 5, 9);
  EXPECT_EQ(retained().entry_draft.text, "halvo.dev/docs");
  EXPECT_EQ(retained().entry_draft.selection.head, 9u);
  EXPECT_EQ(with([&](glaze::App& app) { return browser.read(app).state().entry_draft.text; }), "halvo.dev/docs");

  // Two blank tabs (no page is opened for them); the second is selected and takes the text.
  const std::string first = panel([](br::BrowserPanel& p, auto& cx) { return p.open_in_new_tab("", cx).value(); });
  const std::string second = panel([](br::BrowserPanel& p, auto& cx) { return p.open_in_new_tab("", cx).value(); });
  pump_until([] { return false; }, 20ms);
  const auto tab = on_workspace([](Workspace& ws, auto& cx) { return ComposerDictation::target(ws, WorkspaceMode::web, cx.app()); });
  ASSERT_EQ(tab.destination, DraftDestination::browser_tab(second));
  // The composer writes that tab's own address, not the entry field's draft.
  EXPECT_TRUE(on_workspace([&](Workspace& ws, auto& cx) {
    const auto composer = ws.composer_destination(WorkspaceMode::web, cx.app());
    return composer && composer->draft == &ws.retained_state().browser.tabs.at(second).address;
  }));
  route(tab, "example.org", 11, 11);
  const auto address = [&](const std::string& id) {
    return with([&](glaze::App& app) { return browser.read(app).state().tabs.at(id).address; });
  };
  const Draft placed = address(second);
  EXPECT_EQ(placed.text, "example.org");
  EXPECT_EQ(retained().tabs.at(second).address, placed);
  EXPECT_EQ(address(first).text, "");
  EXPECT_EQ(notice(), std::nullopt);
  // The same text again: only the caret moves, the revision stays.
  route(tab, "example.org", 0, 7);
  EXPECT_EQ(address(second).revision, placed.revision);
  EXPECT_EQ(address(second).selection.anchor, 0u);
  EXPECT_EQ(address(second).selection.head, 7u);

  // The panel refuses a tab it no longer has and a draft that is not an address.
  EXPECT_EQ(panel([](br::BrowserPanel& p, auto& cx) {
              return p.place_address_draft(DraftDestination::browser_tab("tab-gone"), "x", 1, 1, cx).error().message;
            }),
            br::kCapturedTabClosed);
  EXPECT_EQ(panel([](br::BrowserPanel& p, auto& cx) {
              return p.place_address_draft(DraftDestination::search(), "x", 1, 1, cx).error().message;
            }),
            br::kNotBrowserAddress);
  // Routed into a closed tab, the words wait in private recovery and nothing else changes.
  ASSERT_TRUE(panel([&](br::BrowserPanel& p, auto& cx) { return p.close_tab(first, cx).has_value(); }));
  pump_until([] { return false; }, 20ms);
  route(ComposerBinding{"", DraftDestination::browser_tab(first), WorkspaceMode::web}, "lost words", 10, 10);
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  EXPECT_EQ(address(second).text, "example.org");
  const auto gone = DraftDestination::browser_tab(first).to_json();
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(on_workspace([&](Workspace& ws, auto&) { return ws.retained_state().captured_draft_recovery.at(*gone).text; }),
            "lost words");
  route(ComposerBinding{"", DraftDestination::search(), WorkspaceMode::web}, "a query", 7, 7);
  EXPECT_EQ(notice(), std::string(br::kNotBrowserAddress));

  // Typed into the Web composer, then the browser publishes a change: the typed draft stays.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.composer(WorkspaceMode::web).update(cx.app(), [](input::TextInput& field, auto& fcx) { field.set_text("typed here", fcx); });
  });
  pump_until([] { return false; }, 20ms);
  ASSERT_EQ(retained().tabs.at(second).address.text, "typed here");
  EXPECT_EQ(retained().entry_draft.text, "halvo.dev/docs");
  ASSERT_TRUE(panel([](br::BrowserPanel& p, auto& cx) { return p.new_tab(cx).has_value(); }));
  pump_until([] { return false; }, 20ms);
  EXPECT_EQ(retained().tabs.size(), 2u);
  // The new tab has a composer of its own; the typed draft stays with the tab it was typed for.
  EXPECT_EQ(composer_text(WorkspaceMode::web), "");
  EXPECT_EQ(retained().tabs.at(second).address.text, "typed here");
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.composer(WorkspaceMode::web).update(cx.app(), [](input::TextInput& field, auto& fcx) { field.set_text("other", fcx); });
  });
  pump_until([] { return false; }, 20ms);
  ASSERT_TRUE(panel([&](br::BrowserPanel& p, auto& cx) { return p.select_tab(second, cx).has_value(); }));
  pump_until([] { return false; }, 20ms);
  EXPECT_EQ(composer_text(WorkspaceMode::web), "typed here");
  const std::string third = with([&](glaze::App& app) {
    for (const auto& [id, tab] : browser.read(app).state().tabs)
      if (id != second) return id;
    return std::string();
  });
  EXPECT_EQ(retained().tabs.at(third).address.text, "other");
  // Closing the tab typed for, when the tab shown next has text of its own: the typed text is
  // kept in private recovery, not dropped.
  ASSERT_TRUE(panel([&](br::BrowserPanel& p, auto& cx) { return p.close_tab(second, cx).has_value(); }));
  pump_until([] { return false; }, 20ms);
  EXPECT_EQ(composer_text(WorkspaceMode::web), "other");
  const auto closed = DraftDestination::browser_tab(second).to_json();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(on_workspace([&](Workspace& ws, auto&) { return ws.retained_state().captured_draft_recovery.at(*closed).text; }),
            "typed here");
}

// Each Web tab has a composer field of its own: a tab switch swaps the field shown (the same
// field object comes back, never a new one) and each keeps its text, caret and selection; what
// is typed goes into that tab's address draft only, and a field swapped out writes nothing.
TEST_F(WorkspaceComposer, EachWebTabKeepsItsOwnComposerField) {
  namespace br = ui::browser;
  auto browser = *on_workspace([](Workspace& ws, auto&) { return ws.join<BrowserJoin>().browser(); });
  const auto panel = [&](auto f) {
    return with([&](glaze::App& app) { return browser.update(app, [&](br::BrowserPanel& p, auto& cx) { return f(p, cx); }); });
  };
  const auto settle = [&] { pump_until([] { return false; }, 20ms); };
  const auto shown_field = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.composer(WorkspaceMode::web); });
  };
  // Typed as the keys would: the text, then a selection from `anchor` to `head`.
  const auto type = [&](const std::string& text, std::size_t anchor, std::size_t head) {
    set_composer_text(WorkspaceMode::web, text, anchor, head);
    settle();
  };
  const auto held = [&](const glaze::Entity<input::TextInput>& field) { return held_field(field); };
  const auto address = [&](const std::string& tab) {
    return on_workspace([&](Workspace& ws, auto&) { return ws.retained_state().browser.tabs.at(tab).address; });
  };
  const auto select = [&](const std::string& tab) {
    ASSERT_TRUE(panel([&](br::BrowserPanel& p, auto& cx) { return p.select_tab(tab, cx).has_value(); }));
    settle();
  };

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kCommandBarPresentation, cx); });
  const auto entry_field = shown_field();
  const std::string first = panel([](br::BrowserPanel& p, auto& cx) { return p.open_in_new_tab("", cx).value(); });
  settle();
  const auto first_field = shown_field();
  EXPECT_FALSE(first_field == entry_field);
  type("herons at dusk", 3, 9);
  const std::string second = panel([](br::BrowserPanel& p, auto& cx) { return p.open_in_new_tab("", cx).value(); });
  settle();
  const auto second_field = shown_field();
  EXPECT_FALSE(second_field == first_field);
  EXPECT_EQ(held(second_field).first, "");
  type("egrets", 6, 1);

  // Back and forth: the first tab's own field comes back as it was left, and so does the second's.
  select(first);
  EXPECT_TRUE(shown_field() == first_field);
  EXPECT_EQ(held(first_field), (std::pair{std::string("herons at dusk"), std::pair<std::size_t, std::size_t>{3, 9}}));
  EXPECT_EQ(held(second_field), (std::pair{std::string("egrets"), std::pair<std::size_t, std::size_t>{6, 1}}));
  select(second);
  EXPECT_TRUE(shown_field() == second_field);
  EXPECT_EQ(composer_text(WorkspaceMode::web), "egrets");

  // Each tab's draft holds its own field's text and selection; the entry draft holds neither.
  EXPECT_EQ(address(first).text, "herons at dusk");
  EXPECT_EQ(address(first).selection.anchor, 3u);
  EXPECT_EQ(address(first).selection.head, 9u);
  EXPECT_EQ(address(second).text, "egrets");
  EXPECT_EQ(address(second).selection.anchor, 6u);
  EXPECT_EQ(address(second).selection.head, 1u);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().browser.entry_draft.text; }), "");

  // A change of a field that is not shown writes no draft.
  with([&](glaze::App& app) {
    first_field.update(app, [](input::TextInput& field, auto& fcx) { field.set_text("unseen", fcx); });
  });
  settle();
  EXPECT_EQ(address(first).text, "herons at dusk");

  // Enter in the field of a tab no longer selected submits nothing: its text stays its own.
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.submit_from(WorkspaceMode::web, first, "unseen", cx); });
  EXPECT_EQ(notice(), std::string(kDestinationChanged));
  EXPECT_EQ(address(second).text, "egrets");

  // The desktop's appearance changed while the first tab's field was put aside: shown again, it
  // is drawn in the appearance now in effect.
  const bool dark = on_workspace([](Workspace& ws, auto&) { return ws.appearance().dark; });
  native->simulate_appearance(dark ? glaze::WindowAppearance::Light : glaze::WindowAppearance::Dark);
  frame();
  ASSERT_NE(on_workspace([](Workspace& ws, auto&) { return ws.appearance().dark; }), dark);
  select(first);
  EXPECT_EQ(with([&](glaze::App& app) { return first_field.read(app).text_colour(); }), theme::text(!dark));
}

// The Search panel's saved commands and quicklinks follow the user catalogues: from the start
// the workspace follows the store's state, and a save made anywhere reaches the panel's model.
TEST_F(WorkspaceComposer, TheSearchPanelFollowsTheSavedCatalogues) {
  platform->dispatcher()->run_until_parked();
  auto store = on_workspace([](Workspace& ws, auto&) { return ws.join<CatalogueJoin>().user_catalogues(); });
  ASSERT_NE(store, nullptr);
  const auto shown = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      const auto& value = ws.join<SettingsJoin>().catalogue_shown();
      return value ? value->snapshot : nullptr;
    });
  };
  EXPECT_NE(on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().events().catalogue_channel; }), nullptr);
  EXPECT_EQ(shown(), store->current()) << "the panel took the loaded catalogues";
  auto saved = store->save(user_catalogues::CatalogueFile::quicklinks, [](user_catalogues::UserCatalogueSnapshot& snap) -> Status {
    records::Quicklink link;
    link.id = *Uuid::random_v4();
    link.name = "Harbour";
    link.link = "https://harbour.example";
    link.created_at = "2026-01-01T00:00:00Z";
    snap.quicklinks.push_back(std::move(link));
    return {};
  });
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_TRUE(pump_until([&] { return shown() == store->current(); }));
  EXPECT_EQ(shown()->quicklinks.back().name, "Harbour");
}

// The tab list's "Import cookies from clipboard" starts the cookie import: it closes the list,
// and the import's own refusals, in their order, become the notice.
TEST_F(WorkspaceComposer, TheTabListStartsTheCookieImport) {
  const auto import = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      EXPECT_EQ(ws.route_shell_action("browser:tabs", cx), std::nullopt);
      EXPECT_TRUE(ws.join<BrowserJoin>().tab_list_open());
      auto answer = ws.route_shell_action("browser:import-cookies", cx);
      EXPECT_FALSE(ws.join<BrowserJoin>().tab_list_open());
      return answer;
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  EXPECT_EQ(import(), std::nullopt);
  EXPECT_EQ(notice(), "Copy a cookie JSON array first.");
  with([](glaze::App& app) {
    app.platform().write_to_clipboard(glaze::ClipboardItem{{glaze::ClipboardString{R"([{"name":"a","value":"1"}])", std::nullopt}}});
  });
  EXPECT_EQ(import(), std::nullopt);
  EXPECT_EQ(notice(), "Open an HTTPS page first.");
  // Outside the shown Browser the verb is the toolbar's, no longer active.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kCommandBarPresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("browser:import-cookies", cx); }),
            "The browser toolbar is no longer active.");
}

// The music lists are the panel's playlists and its tray rows, read live, each keyed with the
// panel's list generation; activating a playlist row selects it in the panel.
TEST_F(WorkspaceComposer, TheMusicListsAreThePanelsPlaylistsAndTrayRows) {
  auto music = *on_workspace([](Workspace& ws, auto&) { return ws.music_panel(); });
  // Opens the list, lets the panel's refresh it asked for settle, then gives the panel its rows.
  const auto open = [&](const char* action) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx);
      EXPECT_EQ(ws.route_shell_action(action, cx), std::nullopt);
    });
    EXPECT_TRUE(pump_until([&] {
      return on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview().open.has_value(); }) &&
             with([&](glaze::App& app) { return music.read(app).panel_session.in_flight.empty(); });
    }));
    with([&](glaze::App& app) {
      music.update(app, [](ui::music::MusicPanel& p, auto&) {
        p.panel_session.playlists = {{"p1", "Morning"}, {"p2", "Evening"}};
        p.panel_session.selected_playlist.reset();
        p.panel_session.track_rows = {{"spotify:track:1", "Song", "Band"}};
      });
    });
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& row : ws.launcher_preview().items(ws, cx.app()))
        out.emplace_back(row.name, std::get<launcher_preview::MusicAction>(row.kind).key);
      return out;
    });
  };
  const auto generation = [&] { return with([&](glaze::App& app) { return music.read(app).list_generation; }); };
  auto rows = open("preview:upper");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview().open->mode; }),
            launcher_preview::LauncherPreviewMode::MusicPlaylists);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"Morning", fmt::format("playlist:{}:p1", generation())},
                                                                    {"Evening", fmt::format("playlist:{}:p2", generation())}}));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:item:1", cx); }), std::nullopt);
  EXPECT_EQ(with([&](glaze::App& app) { return music.read(app).panel_selection; }), std::optional<std::size_t>(1));
  rows = open("preview:lower");
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"Song \u00b7 Band", fmt::format("tray.play:{}:spotify:track:1", generation())}}));
}

// The Plugins list's Cubbo entry opens the extraction view; MicroVMs shows the micro-VM view and
// its Back returns; without a signed-in account an extraction is refused in the panel's words.
TEST_F(WorkspaceComposer, CubboOpensWithItsMicroVmViewAndRefusesExtractionSignedOut) {
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.open_destination(9, cx); }), std::nullopt);
  const auto surface = [&] { return workspace_view::surface_export_name(*shown_state().surface); };
  EXPECT_EQ(surface(), "Builtin(Cubbo)");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::plugins);
  const auto route = [&](std::string command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  // Opened once: the panel's revision is 1.
  EXPECT_EQ(route("cubbo:0:extract"), "The Cubbo view changed. Choose its current action.");
  EXPECT_EQ(route("cubbo:1:extract"), "Sign in again to the account that owns this extraction.");
  EXPECT_EQ(route("cubbo:1:microvms"), std::nullopt);
  EXPECT_EQ(surface(), "Builtin(Cubbo)");
  EXPECT_EQ(route("cubbo:1:extract"), "Cubbo extraction is no longer active.");
  EXPECT_EQ(route("cubbo-vm:999:back"), "The MicroVM view changed. Choose its current action.");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  EXPECT_EQ(route("cubbo-vm:1:back"), "The MicroVM inspector is no longer active.");
  // With nothing running in Cubbo or the micro-VM view, their step of the quit ends at once.
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

// The wait for a retained hide: looks until an answer arrives; success keeps the notice, a
// failure replaces it word for word, an owner gone before answering says so.
TEST_F(WorkspaceComposer, ARetainedHideAnswerReachesTheNoticeOnlyWhenItFailed) {
  const struct {
    const char* what;
    std::optional<Status> answer;
    std::string notice;
  } cases[] = {
      {"success", Status{}, "Earlier notice."},
      {"failure", fail("The compositor kept the window mapped."), "The compositor kept the window mapped."},
      {"owner gone", fail(compositor_window::kHidingOwnerStopped), compositor_window::kHidingOwnerStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto looks = std::make_shared<int>(0);
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_notice("Earlier notice.", cx);
      await_retained_hide(
          [looks, answer = c.answer]() -> std::optional<Status> {
            if (++*looks < 3) return std::nullopt;
            return answer;
          },
          cx);
    });
    EXPECT_TRUE(pump_until([&] { return *looks >= 3; }));
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(*looks, 3);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.notice(); }), c.notice);
  }
}

// The same address submitted again in Paper confirms the page it opened, once that page is no
// longer loading; another address opens anew.
TEST_F(WorkspaceComposer, PaperSubmittedTwiceKeepsThePageItOpened) {
  const auto paper = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& panel = ws.join<PagesJoin>().paper()->read(cx.app());
      return std::pair(panel.request(), panel.status().state);
    });
  };
  const auto submit = [&](const std::string& text) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::paper, kWorkspacePresentation, cx);
      ws.composer(WorkspaceMode::paper).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text(text, fcx); });
      ws.submit_composer(WorkspaceMode::paper, text, cx);
    });
  };
  submit("https://example.com/a");
  ASSERT_TRUE(pump_until([&] {
    frame();
    return paper().second != ui::native_page::PageStatus::State::loading;
  }, 60s)) << "the page never left loading";
  const auto opened = paper();
  submit("https://example.com/a");
  EXPECT_EQ(paper(), opened);
  submit("https://example.com/b");
  EXPECT_EQ(paper().first, opened.first + 1);
}

// Gateway web search goes through the account gateway Chat names; with Chat on another
// provider it goes through the maker's account service rather than being refused.
TEST_F(WorkspaceComposer, GatewayWebSearchFallsBackToTheMakersAccountService) {
  const auto config = on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    records::Preferences preferences = ws.preferences().value_or(records::Preferences{});
    preferences.web_search_provider = records::WebSearchProvider::gateway;
    ws.apply_saved_preferences(preferences, cx);
    return ws.join<BrowserJoin>().web_settings(ws, cx.app());
  });
  EXPECT_EQ(config.provider, settings::WebProvider::gateway);
  EXPECT_EQ(config.gateway_origin, "https://cloud.halvo.app");
  EXPECT_EQ(config.credential_key, "xausu-mrnpeqb-kkvsc");
}

}  // namespace workspace_composer_panels_test
}  // namespace
}  // namespace halvo::workspace
