// The workspace's quit and close: each step of the quit answered by a panel's join and what
// holds it, mode switches that adjust what cannot show, the close request and the in-app close.

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"
#include "platform/catalogue_service/semantic_jobs.h"
#include "platform/catalogue_service/source_operations.h"
#include "testing/wait_for.h"
#include "ui/actions/actions.h"
#include "ui/document/document_panel.h"
#include "ui/music/music_panel.h"
#include "ui/quit/quit_join.h"
#include "ui/quit/shell_quit.h"
#include "ui/plugins/plugins_panel.h"
#include "ui/quicklinks/argument_form.h"
#include "ui/retained_state/retained_state.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/calculator.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/chat.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/send_pipeline.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/colors.h"
#include "ui/workspace/joins/cubbo.h"
#include "ui/cubbo/microvm/microvm_panel.h"
#include "glaze/app/oneshot.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/native_commands/native_commands_panel.h"
#include "ui/workspace/joins/plugins.h"
#include "ui/workspace/joins/projects.h"
#include "ui/projects/projects_panel.h"
#include "platform/projects/authority.h"
#include "ui/personal_apps/account_link.h"
#include "ui/workspace/joins/quicklink.h"
#include "ui/workspace/tests/workspace_composer_fixture.h"
#include "ui/workspace/catalogue_services.h"

namespace halvo::workspace {
namespace {
namespace workspace_composer_quit_test {

using namespace workspace_composer_fixture;

// Every step of the quit belongs to some panel's join; at the gate, to one only. A panel that
// joins without its part of the quit leaves its step unanswered here.
TEST_F(WorkspaceComposer, EveryStepOfTheQuitIsAnsweredByAPanelsJoin) {
  using enum quit::QuitStep;
  // Steps no panel of the program takes part in yet; each leaves this list once a join answers it.
  const quit::QuitSteps not_yet;
  const auto walk = on_workspace([](Workspace& ws, auto& cx) { return WorkspaceQuitting::joins(ws, cx); });
  for (std::size_t n = 0; n < quit::kQuitStepCount; ++n) {
    const auto step = static_cast<quit::QuitStep>(n);
    std::vector<std::string> answering;
    for (const auto& join : walk.joins())
      if (join->answers().test(n)) answering.emplace_back(join->panel());
    if (not_yet.test(n)) {
      EXPECT_TRUE(answering.empty()) << quit::quit_step_name(step) << " is answered now: take it off the list";
      continue;
    }
    EXPECT_FALSE(answering.empty()) << quit::quit_step_name(step) << " has no panel";
    if (n <= static_cast<std::size_t>(CaptureOrNoteSaving) && step != SettleNoteAudio) {
      EXPECT_LE(answering.size(), 1u) << quit::quit_step_name(step) << " is asked of " << answering.size() << " panels";
    }
  }
}

// Every panel join answers for itself: none shows over a fresh workspace, so each command family
// is refused with its own sentence; one opened by its destination (from the Plugins mode, as the
// Plugins list opens it) shows over the view, names its surface in the view state and takes its
// commands; a mode switch leaves it, and its commands are then refused with its own sentence
// again. A join that misses one of these fails here.
TEST_F(WorkspaceComposer, EveryPanelJoinShowsTakesItsCommandsAndIsLeftByAModeSwitch) {
  EXPECT_TRUE(walk_every_join().contains("account libraries"));
}

// The commit asks whether the account libraries' owner can still vouch for its session; an
// owner left poisoned by a failed holder cannot, and the shutdown stops with that sentence.
TEST_F(WorkspaceComposer, AnAccountLibraryOwnerThatCannotBeCheckedStopsTheShutdown) {
  const auto owner = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  owner->lock.lock().poison();
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  const std::string sentence = std::string(quit::kSettingsUnfinished) + std::string(quit::kAccountLibraryUnavailable);
  EXPECT_TRUE(pump_until([&] { return notice() == sentence; })) << notice().value_or("no notice");
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  // Once the owner is sound again, the same quit goes through.
  owner->lock.lock().clear_poison();
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

// The commit stops the Projects owner; a quit abandoned after it gives Projects back in the same
// session: a new owner opens for the account, runs for it, and takes a panel of its own, while the
// stopped one is let go. The next quit stops the new owner and goes through.
TEST_F(WorkspaceComposer, AnAbandonedQuitOpensTheProjectsOwnerAgain) {
  const projects::Binding account{"https://a.test", "acct-a"};
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.apply_service_binding(account, ui::personal_apps::AccountLink{dir.path(), account.origin, "key"}, cx);
  });
  const auto owner = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<ProjectsJoin>().owner(); }); };
  const auto panel_owner = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) -> std::shared_ptr<projects::ProjectsOwner> {
      const auto& panel = ws.join<ProjectsJoin>().projects();
      return panel ? panel->read(cx.app()).owner() : nullptr;
    });
  };
  ASSERT_TRUE(pump_until([&] { return owner() && panel_owner(); }, 60s)) << notice().value_or("");
  std::weak_ptr<projects::ProjectsOwner> first = owner();

  // The account libraries' owner cannot vouch for its session: the quit stops after its commit.
  const auto library = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  library->lock.lock().poison();
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  const std::string sentence = std::string(quit::kSettingsUnfinished) + std::string(quit::kAccountLibraryUnavailable);
  ASSERT_TRUE(pump_until([&] { return notice() == sentence; })) << notice().value_or("no notice");
  ASSERT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));

  ASSERT_TRUE(pump_until([&] {
    const auto now = owner();
    return now && now != first.lock() && !now->authority()->stopped() && panel_owner() == now;
  }, 60s)) << notice().value_or("");
  EXPECT_TRUE(first.expired()) << "the stopped owner is still held";
  const auto reopened = owner();
  const std::uint64_t epoch = reopened->authority()->epoch();
  auto running = projects::check_owner_running(*reopened, epoch / 2, "acct-a");
  ASSERT_TRUE(running.has_value()) << running.error().message;
  EXPECT_TRUE(*running) << "the new owner does not run for the account";
  EXPECT_EQ(notice(), sentence) << "the resumption changed what the abandoned quit says";

  library->lock.lock().clear_poison();
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
  EXPECT_TRUE(pump_until([&] { return reopened->authority()->stopped(); }));
}

// At quit the native commands are dismissed: what was typed into their filter goes with them.
TEST_F(WorkspaceComposer, TheQuitDismissesTheNativeCommandsWithTheirQuery) {
  on_workspace([](Workspace& ws, auto& cx) { ws.join<NativeCommandsJoin>().open(ws, true, cx); });
  const auto commands = *on_workspace([](Workspace& ws, auto&) { return ws.join<NativeCommandsJoin>().commands_panel(); });
  const auto filter_text = [&] {
    return with([&](glaze::App& app) { return std::string(commands.read(app).filter_field().read(app).text()); });
  };
  on_workspace([&](Workspace&, glaze::Context<Workspace>& cx) {
    commands.read(cx.app()).filter_field().update(cx.app(), [](auto& f, auto& fcx) { f.set_text("resta", fcx); });
  });
  ASSERT_EQ(filter_text(), "resta");
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
  EXPECT_EQ(filter_text(), "");
}

// A plugin being installed holds the quit with its sentence and keeps the window; once the
// install has ended, the same quit goes through.
TEST_F(WorkspaceComposer, APluginInstallHoldsTheQuitUntilItEnds) {
  const auto plugins = *on_workspace([](Workspace& ws, auto&) { return ws.join<PluginsJoin>().plugins(); });
  const auto panel = [&](glaze::App& app) -> const halvo::plugins::PluginsPanel& { return plugins.read(app); };
  const auto busy = [&] { return with([&](glaze::App& app) { return panel(app).busy(); }); };
  const auto installing = [&] { return with([&](glaze::App& app) { return panel(app).installing(); }); };
  // The list loads in the background when the workspace starts; the builder waits for it.
  ASSERT_TRUE(pump_until([&] { return !busy(); }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx); });
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("plugins:plugin-template-0", cx); }),
            std::nullopt);
  // The install and the quit in one turn: the install's save cannot have ended in between.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<PluginsJoin>().plugins()->update(cx.app(), [](halvo::plugins::PluginsPanel& p, auto& pcx) { p.install(pcx); });
    ws.quitting().quit(ws, cx);
  });
  ASSERT_TRUE(installing()) << with([&](glaze::App& app) { return panel(app).status(); });
  EXPECT_EQ(notice(), std::string(quit::kPluginsBusy));
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  ASSERT_TRUE(pump_until([&] { return !installing(); }));
  EXPECT_EQ(with([&](glaze::App& app) { return panel(app).status(); }), std::string(halvo::plugins::kInstalled));
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

// The last steps at the application's quit, each run as the quit runs it (outside any update of
// the workspace, reporting from its own thread): Music stops taking actions, capture closes,
// the semantic indexing worker stops for good, and an account-library owner that cannot be
// checked is reported.
TEST_F(WorkspaceComposer, TheLastStepsSettleMusicCaptureIndexingAndTheLibraryOwner) {
  const auto walk = on_workspace([](Workspace& ws, auto& cx) { return WorkspaceQuitting::joins(ws, cx); });
  // Starts `step` of the joins that answer `which`, and waits for every report.
  const auto last = [&](quit::QuitStep which, const std::function<void(quit::QuitJoin&, quit::Done)>& step) {
    auto reports = std::make_shared<std::pair<std::mutex, std::vector<quit::Sentence>>>();
    std::size_t started = 0;
    with([&](glaze::App&) {
      for (const auto& join : walk.joins()) {
        if (!join->answers().test(static_cast<std::size_t>(which))) continue;
        ++started;
        step(*join, [reports](quit::Sentence s) {
          std::lock_guard lock(reports->first);
          reports->second.push_back(std::move(s));
        });
      }
    });
    EXPECT_EQ(started, 1u) << quit::quit_step_name(which);
    EXPECT_TRUE(halvo::testing::wait_for([&] {
      std::lock_guard lock(reports->first);
      return reports->second.size() == started;
    }, 20s)) << quit::quit_step_name(which);
    std::lock_guard lock(reports->first);
    return reports->second;
  };
  using enum quit::QuitStep;

  EXPECT_EQ(last(LastMusic, [](quit::QuitJoin& j, quit::Done d) { j.last_finish_music(std::move(d)); }),
            std::vector<quit::Sentence>{std::nullopt});
  const auto music = *on_workspace([](Workspace& ws, auto&) { return ws.music_panel(); });
  EXPECT_EQ(with([&](glaze::App& app) {
              return music.update(app, [](ui::music::MusicPanel& p, auto& pcx) { return p.set_query_text("late", pcx); });
            }),
            std::optional<std::string>(ui::music::kClosing));

  EXPECT_EQ(last(LastCapture, [](quit::QuitJoin& j, quit::Done d) { j.last_stop_capture(std::move(d)); }),
            std::vector<quit::Sentence>{std::nullopt});
  const auto capture = *on_workspace([](Workspace& ws, auto&) { return ws.join<CaptureJoin>().controller(); });
  EXPECT_TRUE(with([&](glaze::App& app) { return capture.read(app).closing(); }));

  EXPECT_EQ(last(LastSemanticWorker, [](quit::QuitJoin& j, quit::Done d) { j.last_stop_semantic_worker(std::move(d)); }),
            std::vector<quit::Sentence>{std::nullopt});
  auto service = on_workspace([](Workspace& ws, auto&) { return ws.catalogue_services()->service(); });
  auto request = catalogue_service::begin_semantic_request(*service);
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().message, "Semantic source owner is shutting down");

  const auto owner = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  EXPECT_EQ(last(LastAccountLibrary, [](quit::QuitJoin& j, quit::Done d) { j.last_check_account_library(std::move(d)); }),
            std::vector<quit::Sentence>{std::nullopt});
  owner->lock.lock().poison();
  EXPECT_EQ(last(LastAccountLibrary, [](quit::QuitJoin& j, quit::Done d) { j.last_check_account_library(std::move(d)); }),
            std::vector<quit::Sentence>{std::string(quit::kAccountLibraryUnavailable)});
  owner->lock.lock().clear_poison();
  // The account changed after the walk was made: the step checks the owner of the account now.
  on_workspace([](Workspace& ws, auto& cx) { ws.join<AccountLibrariesJoin>().account_replaced(ws, cx); });
  const auto replaced = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  ASSERT_NE(replaced, owner);
  replaced->lock.lock().poison();
  EXPECT_EQ(last(LastAccountLibrary, [](quit::QuitJoin& j, quit::Done d) { j.last_check_account_library(std::move(d)); }),
            std::vector<quit::Sentence>{std::string(quit::kAccountLibraryUnavailable)});
  replaced->lock.lock().clear_poison();
}

glaze::Future<bool> ended(glaze::OneShotReceiver<bool> end) { co_return (co_await end).has_value(); }

// At the application's quit the main loop no longer turns, so the Cubbo step cannot wait for the
// main-thread task that finishes a micro-VM effect. It waits for the effect itself: while the
// effect is still queued the step has not ended, and once the background executor alone has run
// it (the main thread blocked, as the quit blocks it) the step has, with the effect's main-thread
// tail still unrun.
TEST_F(WorkspaceComposer, TheLastCubboStepWaitsForARunningMicroVmEffectWithoutTheMainLoop) {
  const auto route = [&](std::string command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.open_destination(9, cx); }), std::nullopt);
  ASSERT_EQ(route("cubbo:1:microvms"), std::nullopt);
  const auto microvm = *on_workspace([](Workspace& ws, auto&) { return ws.join<CubboJoin>().microvm(); });
  const auto busy = [&] { return with([&](glaze::App& app) { return microvm.read(app).busy(); }); };
  const auto revision = with([&](glaze::App& app) { return microvm.read(app).revision(); });
  ASSERT_EQ(route(fmt::format("cubbo-vm:{}:refresh", revision)), std::nullopt);
  ASSERT_TRUE(busy());

  const auto walk = on_workspace([](Workspace& ws, auto& cx) { return WorkspaceQuitting::joins(ws, cx); });
  auto [sender, receiver] = glaze::oneshot<bool>();
  auto step_ended = std::make_shared<glaze::OneShotSender<bool>>(std::move(sender));
  std::size_t started = 0;
  with([&](glaze::App&) {
    for (const auto& join : walk.joins())
      if (join->panel() == "cubbo" && join->answers().test(static_cast<std::size_t>(quit::QuitStep::LastAuxiliaryPanels))) {
        ++started;
        join->last_prepare_auxiliary_panels([step_ended] { (void)std::move(*step_ended).send(true); });
      }
  });
  ASSERT_EQ(started, 1u);
  EXPECT_FALSE(receiver.try_receive()) << "the step ended before the effect did";
  const bool waited = with([&](glaze::App& app) {
    auto outcome = app.background_executor().block_with_timeout(std::chrono::seconds(5), ended(std::move(receiver)));
    return outcome.has_value() && *outcome;
  });
  EXPECT_TRUE(waited) << "the step held the quit to its deadline";
  // The effect's outcome reaches the panel only through its main-thread tail.
  const auto outcome = [&] { return with([&](glaze::App& app) { return microvm.read(app).notice(); }); };
  EXPECT_EQ(outcome(), std::nullopt) << "the main loop ran during the wait";
  EXPECT_TRUE(pump_until([&] { return outcome() == std::optional<std::string>("Refreshed actual provider state."); }));
}

// The application's quit marks the workspace closing at its fourth step, whether or not a quit
// of its own ran first: the shell router and chat dictation refuse new work from then on.
TEST_F(WorkspaceComposer, TheApplicationsQuitMarksTheWorkspaceClosing) {
  select("loop:a");
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  on_workspace([](Workspace& ws, auto& cx) { WorkspaceQuitting::services(ws, cx).mark_closing(); });
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("chat-dictation", cx); }),
            std::string(kPreparingToClose));
  const auto dictation = on_workspace([](Workspace& ws, auto&) { return ws.composer_dictation().dictation; });
  ASSERT_TRUE(dictation.has_value());
  EXPECT_TRUE(with([&](glaze::App& app) { return dictation->read(app).closing(); }));
}

// At application quit a document whose editor holds an input method's uncommitted text is not
// saved: the line says why, and the file keeps what it held. Once composed, it is saved, and the
// panel stays marked closing until a quit is abandoned or the next one starts its close.
TEST_F(WorkspaceComposer, TheLastDocumentStepSavesNoMarkedText) {
  const std::string note = dir / "Notes/marked.md";
  dir.write("Notes/marked.md", "# Marked\n");
  open_owned_note(note);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& p = ws.join<DocumentJoin>().document()->read(cx.app());
      return p.note_settled() && !p.cached_documents().empty() && !ws.join<DocumentJoin>().recovery_in_progress();
    });
  })) << notice().value_or("no notice");
  const auto saved = [&] {
    std::ifstream in(note, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto edit = [&](bool mark) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      auto editor = ws.join<DocumentJoin>().document()->read(cx.app()).cached_documents().front().editor;
      editor.update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) {
        if (mark) e.ime_replace_and_mark(std::nullopt, "ka", std::nullopt, ecx);
        else e.ime_unmark(ecx);
      });
    });
  };
  // Runs `step` of the join that answers the document's last step and waits for its answer.
  const auto answer = [&](const std::function<void(quit::QuitJoin&, quit::Done)>& step) {
    const auto walk = on_workspace([](Workspace& ws, auto& cx) { return WorkspaceQuitting::joins(ws, cx); });
    auto report = std::make_shared<std::pair<std::mutex, std::optional<quit::Sentence>>>();
    with([&](glaze::App&) {
      for (const auto& join : walk.joins())
        if (join->answers().test(static_cast<std::size_t>(quit::QuitStep::LastDocument)))
          step(*join, [report](quit::Sentence s) {
            std::lock_guard lock(report->first);
            report->second = std::move(s);
          });
    });
    EXPECT_TRUE(pump_until([&] {
      std::lock_guard lock(report->first);
      return report->second.has_value();
    }));
    std::lock_guard lock(report->first);
    return report->second.value_or(std::string("no report"));
  };
  const auto last_document = [&] { return answer([](quit::QuitJoin& j, quit::Done d) { j.last_document_quit(std::move(d)); }); };
  const auto closing = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<DocumentJoin>().document()->read(cx.app()).closing();
    });
  };
  edit(true);
  EXPECT_EQ(last_document(), quit::Sentence("A document still has native marked text. Its full draft was retained; "
                                            "shutdown cannot accept a saved receipt."));
  // The typing's own save of the session may land at any moment, so the file cannot tell; the
  // quit save would have marked the panel closing first.
  EXPECT_FALSE(closing());
  edit(false);
  EXPECT_EQ(last_document(), quit::Sentence(std::nullopt));
  EXPECT_NE(saved().find("ka"), std::string::npos) << saved();

  // The save started marked the panel closing; an abandoned quit clears the mark, and the next
  // document close of a quit starts unmarked rather than waiting for a close that is not running.
  EXPECT_TRUE(closing());
  answer([](quit::QuitJoin& j, quit::Done d) {
    j.resume_panels();
    d(std::nullopt);
  });
  EXPECT_FALSE(closing());
  EXPECT_EQ(last_document(), quit::Sentence(std::nullopt));
  EXPECT_TRUE(closing());
  // A close the user asks for meanwhile is refused and leaves the quit's mark where it is.
  on_workspace([](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().close(workspace_host(ws), cx); });
  EXPECT_TRUE(closing());
  EXPECT_EQ(answer([](quit::QuitJoin& j, quit::Done d) { j.prepare_document_close(std::move(d)); }),
            quit::Sentence(std::nullopt));
}

// A saved quicklink whose link asks for one argument, so choosing it opens its prompt.
class WorkspaceWithQuicklink : public WorkspaceComposer {
 protected:
  void SetUp() override {
    auto opened = user_catalogues::open_user_catalogues(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto& catalogues = **opened;
    records::Quicklink link{.id = *Uuid::random_v4(),
                            .name = "Zebra docs",
                            .link = "https://example.com/find?q={argument query}",
                            .created_at = "2026-12-17T00:00:00Z"};
    ASSERT_TRUE(catalogues
                    .save(user_catalogues::CatalogueFile::quicklinks,
                          [&](user_catalogues::UserCatalogueSnapshot& snapshot) {
                            snapshot.quicklinks.push_back(link);
                            return Status{};
                          })
                    .has_value());
    WorkspaceComposer::SetUp();
  }
};

// The Quicklink prompt answers as every join does, though no destination opens it: chosen from
// the Search results it shows over the view and names its surface, takes its commands, stays
// over a mode switch and over a viewer opened meanwhile (the prompt is what the view draws and
// names) and once that viewer closed, and the window's back step closes it; its commands are
// then refused with its own sentence.
TEST_F(WorkspaceWithQuicklink, ThePromptShowsOverEveryViewTakesItsCommandsAndTheBackStepClosesIt) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  type("Zebra");
  press_enter();  // the Search bar searches what it was given
  ASSERT_TRUE(pump_until([&] {
    frame();
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& rows = ws.catalogue_panel()->read(cx.app()).rows();
      return !rows.empty() && std::holds_alternative<catalogue::QuicklinkRow>(rows.front());
    });
  }));
  dispatch<actions::catalogue::Open>();
  const auto shown = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<QuicklinkJoin>().over_view(); }); };
  ASSERT_TRUE(pump_until(shown)) << notice().value_or("no notice");
  frame();
  const auto surface = [&] {
    const auto state = shown_state();
    return state.surface ? std::optional(state.surface->kind) : std::nullopt;
  };
  using Kind = workspace_view::AuxiliarySurface::Kind;
  EXPECT_EQ(surface(), Kind::Quicklink);
  const std::optional<std::string> inactive("The Quicklink prompt is no longer active.");
  EXPECT_NE(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("quicklink:no-such-action", cx); }), inactive);

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  frame();
  EXPECT_TRUE(shown());
  on_workspace([](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open_colors_viewer(ws, cx); });
  frame();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
  EXPECT_EQ(surface(), Kind::Quicklink);
  on_workspace([](Workspace& ws, auto& cx) { return ws.join<ColorsJoin>().step_back(ws, cx); });
  frame();
  EXPECT_TRUE(shown());

  // The window's back step, as the root listener runs it. While the desktop has not taken the
  // launch the prompt started, the step says so and the prompt stays.
  const auto back = [&] {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
        workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) { root_shell(ws).general_back(w, cx); });
      });
    });
    frame();
  };
  const auto launching = [&](bool on) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.join<QuicklinkJoin>().form()->update(cx.app(), [&](quicklinks::ArgumentForm& f, auto& fcx) { f.set_submitting(on, fcx); });
    });
  };
  // Assistive technology edits the arguments of the prompt shown, and only while its launch
  // does not wait for the desktop.
  const auto refusal = [&](std::int64_t offset) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto generation = *ws.join<QuicklinkJoin>().pending_generation(cx.app());
      return ws.join<QuicklinkJoin>().field_refusal(ws, fmt::format("quicklink.argument.{}.0", generation + offset), cx.app());
    });
  };
  const std::optional<std::string> not_editable("This Quicklink request is no longer editable.");
  EXPECT_EQ(refusal(0), std::nullopt);
  EXPECT_EQ(refusal(1), not_editable);
  launching(true);
  EXPECT_EQ(refusal(0), not_editable);
  back();
  EXPECT_TRUE(shown());
  EXPECT_EQ(notice(), std::string(kLaunchAwaiting));
  // The cancel key is swallowed while the launch waits, and otherwise drops the prompt back to
  // the view it was chosen in and dismisses the window. It is given to the workspace as the root
  // listener gives it: a key typed here goes to the prompt's focused argument field first.
  const auto control_c = [&] {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
        workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) {
          (void)ws.cancel_key(glaze::KeyDownEvent{{{.control = true}, "c", std::nullopt}, false}, w, cx);
        });
      });
    });
    frame();
  };
  const auto hides = [&] { return std::count(platform->log.begin(), platform->log.end(), "hide"); };
  on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
  control_c();
  EXPECT_TRUE(shown());
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(hides(), 0);
  launching(false);
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  control_c();
  EXPECT_FALSE(shown());
  EXPECT_EQ(hides(), 1);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::files), kCommandBarPresentation));
  EXPECT_EQ(surface(), std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("quicklink:no-such-action", cx); }), inactive);
}

// A saved command in the Search catalogue that runs until the test lets it end.
class WorkspaceWithSavedCommand : public WorkspaceComposer {
 protected:
  void SetUp() override {
    auto opened = user_catalogues::open_user_catalogues(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto& catalogues = **opened;
    user_catalogues::CustomCommand held{.id = *Uuid::random_v4(),
                                        .name = "Hold the line",
                                        .command = fmt::format("while [ ! -e '{}' ]; do sleep 0.05; done", release),
                                        .requires_confirmation = false,
                                        .shows_confirmation = true};
    ASSERT_TRUE(catalogues
                    .save(user_catalogues::CatalogueFile::commands,
                          [&](user_catalogues::UserCatalogueSnapshot& snapshot) {
                            snapshot.commands.push_back(held);
                            return Status{};
                          })
                    .has_value());
    timers_follow_the_clock = true;
    WorkspaceComposer::SetUp();
  }
  void TearDown() override {
    std::ofstream(release) << "";
    WorkspaceComposer::TearDown();
  }
  std::string release = dir / "release";
};

// A saved command launched from the Search results holds the quit until its process has ended
// and its outcome is in; the window stays, and the quit goes through once it has.
TEST_F(WorkspaceWithSavedCommand, ARunningSavedCommandHoldsTheQuitUntilItsOutcomeIsIn) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  type("Hold the line");
  press_enter();  // the Search bar searches what it was given
  const auto command_shown = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& rows = ws.catalogue_panel()->read(cx.app()).rows();
      return !rows.empty() && std::holds_alternative<catalogue::CommandRow>(rows.front());
    });
  };
  ASSERT_TRUE(pump_until([&] {
    frame();
    return command_shown();
  }));
  dispatch<actions::catalogue::Open>();
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_EQ(notice(), std::string(quit::kReviewedCommandRunning));
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  // Quitting again while it runs is refused again.
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_EQ(notice(), std::string(quit::kReviewedCommandRunning));

  std::ofstream(release) << "";
  ASSERT_TRUE(pump_until([&] { return notice().value_or("").starts_with("Hold the line completed: process "); }))
      << notice().value_or("no notice");
  on_workspace([](Workspace& ws, auto& cx) { ws.quitting().quit(ws, cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

TEST_F(WorkspaceComposer, ModeSwitchesAdjustWhatCannotShowAndCountEverySwitch) {
  struct Case {
    WorkspaceMode mode;
    std::uint8_t requested;
    WorkspaceMode shown;
    std::uint8_t presentation;
  };
  const Case cases[] = {
      {WorkspaceMode::plugins, kCommandBarPresentation, WorkspaceMode::files, kCommandBarPresentation},
      {WorkspaceMode::plugins, kResultsPresentation, WorkspaceMode::files, kCommandBarPresentation},
      {WorkspaceMode::plugins, kExpandedPresentation, WorkspaceMode::plugins, kExpandedPresentation},
      {WorkspaceMode::sources, kExpandedPresentation, WorkspaceMode::sources, kWorkspacePresentation},
      {WorkspaceMode::sources, 4, WorkspaceMode::sources, 4},
      {WorkspaceMode::terminal, kCommandBarPresentation, WorkspaceMode::terminal, kCommandBarPresentation},
  };
  const std::uint64_t before = on_workspace([](Workspace& ws, auto&) { return ws.mode_switch_count()->load(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mode.id()) << " in " << int(c.requested));
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_notice("old", cx);
      ws.set_mode(c.mode, c.requested, cx);
    });
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), c.shown);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
    EXPECT_EQ(notice(), std::nullopt);
  }
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode_switch_count()->load(); }),
            before + std::size(cases));
  // The shown mode's composer has focus: typed text lands there.
  frame();
  type("make test");
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "make test");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
}

// The window manager's close button goes through the quit gate: with draft storage the first
// request commits and the application ends after its shutdown; the window itself stays until then.
TEST_F(WorkspaceComposer, ACloseRequestQuitsThroughTheGate) {
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
  EXPECT_EQ(platform->quit_requests, 1u);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  // A second request during the shutdown is silent and quits nothing twice.
  EXPECT_FALSE(native->simulate_close_request());
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(platform->quit_requests, 1u);
}

// Files shown again by a mode command, the tray or a Search scope has its results in front: the
// document open over them stays open behind and is not shown again by the next switch to Files.
TEST_F(WorkspaceComposer, FilesCommandsLeaveTheDocumentBehindItsResults) {
  const auto shown = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }); };
  struct Case {
    const char* command;
    std::uint8_t presentation;
  };
  const Case cases[] = {{"mode:files", kWorkspacePresentation},
                        {"compact-mode:files", kCommandBarPresentation},
                        {"launcher-tray", kWorkspacePresentation},
                        {"search-all", kWorkspacePresentation}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) {
                return ws.join<DocumentJoin>().open_read_only(ws, "Terminal output", "line one\n", cx);
              }),
              std::nullopt);
    ASSERT_TRUE(shown());
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(c.command, cx); }), std::nullopt);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::files);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
    EXPECT_FALSE(shown());
    EXPECT_TRUE(on_workspace([](Workspace& ws, auto& cx) {
      return ws.join<DocumentJoin>().document()->read(cx.app()).read_only_shown();
    }));
  }
}

// Minimise off Hyprland: the platform window is minimised, after the dispatch of the press that
// asked for it.
TEST_F(WorkspaceComposer, MinimiseOffHyprlandMinimisesThePlatformWindow) {
  const auto minimised = [&] { return std::count(native->operations.begin(), native->operations.end(), "minimize"); };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  const auto before = minimised();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("window-minimize", cx); }), std::nullopt);
  EXPECT_TRUE(pump_until([&] { return minimised() == before + 1; }));
}

// The in-app × never quits: a work presentation steps back to the bar, which it keeps; the ×
// of the Colors viewer and of the Multi Tool steps back to where they were opened; over any
// other surface it shows the bar of the mode under the surface.
TEST_F(WorkspaceComposer, TheInAppCloseStepsBackToTheBarAndNeverQuits) {
  using Open = std::function<void(Workspace&, glaze::Context<Workspace>&)>;
  struct Case {
    const char* what;
    std::uint8_t from;  // in the terminal mode
    Open open;          // the surface over the view, if any
    WorkspaceMode mode;  // shown afterwards
    std::uint8_t presentation;
  };
  const auto terminal = WorkspaceMode::terminal;
  const Case cases[] = {
      {"work presentation", kWorkspacePresentation, nullptr, terminal, kCommandBarPresentation},
      {"bar", kCommandBarPresentation, nullptr, terminal, kCommandBarPresentation},
      {"colors", kWorkspacePresentation, [](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open_colors_viewer(ws, cx); }, terminal,
       kWorkspacePresentation},
      // The calculator shows over the Search bar.
      {"calculator", kWorkspacePresentation, [](Workspace& ws, auto& cx) { ws.join<CalculatorJoin>().open_calculator_viewer(ws, cx); },
       WorkspaceMode::files, kCommandBarPresentation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(terminal, c.from, cx);
      if (c.open) c.open(ws, cx);
    });
    pump_until([] { return false; }, 20ms);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("window-close", cx); }), std::nullopt);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.join_over_view() == nullptr; }), true);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), c.mode);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
  }
  pump_until([] { return false; }, 100ms);
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
}

// A recording still running at quit is stopped first: its words are in the saved draft and the
// quit goes on to the end.
TEST_F(WorkspaceComposer, AQuitStopsARunningDictationAndKeepsItsWords) {
  select("loop:a");
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("chat-dictation", cx); }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts == 1;
  }));
  {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = "spoken at the end";
    recording->status.speech_revision = 1;
  }
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
  {
    std::lock_guard lock(recording->mutex);
    EXPECT_FALSE(recording->status.active);
  }
  auto saved = retained::restore_retained_state(dir.path());
  ASSERT_TRUE(saved.state.has_value());
  EXPECT_EQ(saved.state->conversations.conversations.at("loop:a").draft.text, "spoken at the end");
}

// The shutdown's chat-dictation stage leaves dictation closed to new starts; an abandoned quit
// opens it again, and the next start records.
TEST_F(WorkspaceComposer, ChatDictationClosesAtItsStageAndAnAbandonedQuitReopensIt) {
  select("loop:a");
  const auto walk = on_workspace([](Workspace& ws, auto& cx) { return WorkspaceQuitting::joins(ws, cx); });
  const auto each = [&](quit::QuitStep step, const std::function<void(quit::QuitJoin&)>& act) {
    with([&](glaze::App&) {
      for (const auto& join : walk.joins())
        if (join->answers().test(static_cast<std::size_t>(step))) act(*join);
    });
  };
  const auto dictate = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("chat-dictation", cx); });
  };
  auto stopped = std::make_shared<std::optional<quit::Sentence>>();
  each(quit::QuitStep::ChatDictation, [&](quit::QuitJoin& j) { j.stop_chat_dictation([stopped](quit::Sentence s) { *stopped = s; }); });
  ASSERT_TRUE(pump_until([&] { return stopped->has_value(); }));
  EXPECT_EQ(**stopped, std::nullopt);
  EXPECT_EQ(dictate(), std::string(ui::chat_dictation::kDictationClosing));
  each(quit::QuitStep::ResumePanels, [](quit::QuitJoin& j) { j.resume_panels(); });
  EXPECT_EQ(dictate(), std::nullopt);
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts == 1;
  }));
}

// A recording that does not stop at the quit holds it with the stop's own words; one that stops
// places its last words and closes dictation.
TEST_F(WorkspaceComposer, TheQuitsDictationStopAnswersWithTheStopsOwnError) {
  ASSERT_TRUE(start_chat_dictation_in_chat());
  const auto walk = on_workspace([](Workspace& ws, auto& cx) { return WorkspaceQuitting::joins(ws, cx); });
  const auto stop = [&] {
    auto stopped = std::make_shared<std::optional<quit::Sentence>>();
    with([&](glaze::App&) {
      for (const auto& join : walk.joins())
        if (join->answers().test(static_cast<std::size_t>(quit::QuitStep::ChatDictation)))
          join->stop_chat_dictation([stopped](quit::Sentence s) { *stopped = s; });
    });
    EXPECT_TRUE(pump_until([&] { return stopped->has_value(); }));
    return stopped->value_or(quit::Sentence("no answer"));
  };
  const auto closing = [&] {
    return on_workspace(
        [](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.composer_dictation().dictation->read(cx.app()).closing(); });
  };
  const std::string stuck = "The microphone is still stopping. Its draft audio remains retained.";
  {
    std::lock_guard lock(recording->mutex);
    recording->stop_failure = stuck;
  }
  EXPECT_EQ(stop(), quit::Sentence(stuck));
  EXPECT_FALSE(closing());
  {
    std::lock_guard lock(recording->mutex);
    recording->stop_failure.reset();
  }
  EXPECT_EQ(stop(), quit::Sentence(std::nullopt));
  EXPECT_TRUE(closing());
}

// A message still waiting on the provider's check when the app quits is not sent, and it is not
// lost either: the next start finds it where it was typed, in its conversation's composer.
TEST_F(WorkspaceComposer, AMessageWaitingOnTheProviderAtQuitStaysInItsComposer) {
  auto hold = std::make_shared<std::atomic<bool>>(false);
  server.route("GET", "/v1/models", [hold](const ServerRequest&) {
    auto listed = ChatServer::json(200, R"({"object":"list","data":[{"id":"scripted-model","object":"model"}]})");
    if (!*hold) return listed;
    listed.pieces.clear();
    listed.ending = halvo::testing::ScriptedResponse::Ending::stall;
    return listed;
  });
  timers_follow_the_clock = true;
  ASSERT_TRUE(chat_taking_sources());
  *hold = true;
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  frame();
  type("second question");
  press_enter();
  ASSERT_TRUE(pump_until([&] { return server.stalled() > 0; })) << notice().value_or("no notice");
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; }, 30s)) << notice().value_or("no notice");
  server.release_stalls();
  auto saved = retained::restore_retained_state(dir.path());
  ASSERT_TRUE(saved.state.has_value());
  std::vector<std::string> drafts{saved.state->conversations.entry_draft.text};
  for (const auto& [key, conversation] : saved.state->conversations.conversations) drafts.push_back(conversation.draft.text);
  EXPECT_NE(std::find(drafts.begin(), drafts.end(), "second question"), drafts.end()) << ::testing::PrintToString(drafts);
}

// A Recovery store that cannot be opened (a file stands in its place) leaves the workspace
// without draft storage. (A saved state that only fails to decode is copied aside, and drafts
// are saved on.)
class WorkspaceWithoutDraftStorage : public WorkspaceComposer {
 protected:
  void SetUp() override {
    dir.write("Recovery", "not a directory", 0600);
    WorkspaceComposer::SetUp();
  }
};

TEST_F(WorkspaceWithoutDraftStorage, ACloseRequestIsRefusedOnceThenCloses) {
  EXPECT_FALSE(native->simulate_close_request());
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(notice(), std::string(quit::kDraftStorageUnavailable) + std::string(quit::kQuitAgainWithoutDrafts));
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  // The second request right after the refusal is the confirmation.
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
  EXPECT_EQ(platform->quit_requests, 1u);
}

// Chat's folder unusable since start: its conversations can never be saved in this run. Only
// that sentence offers to close without them; a provider change in flight refuses every quit,
// and the quit right after the offer closes. (With no provider record, the workspace also used to
// run account passes without end and never settled.)
class WorkspaceWithoutChatStorage : public WorkspaceComposer {
 protected:
  void SetUp() override {
    // The fixture stores a provider profile in Chat's folder first; the folder goes just before the start.
    adjust_start = [this](WorkspaceStart&) {
      const std::string folder = dir / std::string(chat::kChatDirectory);
      std::filesystem::rename(folder, folder + ".kept");
      dir.write(std::string(chat::kChatDirectory), "not a directory", 0600);
    };
    WorkspaceComposer::SetUp();
  }
};

TEST_F(WorkspaceWithoutChatStorage, OnlyTheMissingStorageOffersToCloseWithoutTheConversations) {
  auto chat_entity = on_workspace([](Workspace& ws, auto&) { return *ws.join<ChatJoin>().chat(); });
  const auto set_provider_change = [&](bool pending) {
    with([&](glaze::App& app) {
      chat_entity.update(app, [&](chat::ChatPanel& p, auto&) { p.provider_save_pending = pending; });
    });
  };
  const auto close_and_settle = [&] {
    EXPECT_FALSE(native->simulate_close_request());
    pump_until([] { return false; }, 50ms);
  };
  const std::string busy = std::string(quit::kConversationUnfinished) + std::string(chat::kShutdownWaitForSettings);
  set_provider_change(true);
  for (int attempt = 0; attempt < 3; ++attempt) {
    close_and_settle();
    EXPECT_EQ(notice(), busy) << attempt;
  }
  EXPECT_EQ(platform->quit_requests, 0u);

  set_provider_change(false);
  close_and_settle();
  EXPECT_EQ(notice(), std::string(quit::kConversationUnfinished) + std::string(chat::kShutdownNoPersistence) +
                          std::string(quit::kQuitAgainWithoutConversations));
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

// Draft storage and Chat's storage both unusable since start, as when the whole state folder
// was: the first refusal's one way out covers both, and the quit right after it closes.
class WorkspaceWithoutDraftOrChatStorage : public WorkspaceWithoutChatStorage {
 protected:
  void SetUp() override {
    dir.write("Recovery", "not a directory", 0600);
    WorkspaceWithoutChatStorage::SetUp();
  }
};

TEST_F(WorkspaceWithoutDraftOrChatStorage, OneOfferCoversBothAndTheNextQuitCloses) {
  EXPECT_FALSE(native->simulate_close_request());
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(notice(), std::string(quit::kDraftStorageUnavailable) + std::string(quit::kQuitAgainWithoutDraftsOrConversations));
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

}  // namespace workspace_composer_quit_test
}  // namespace
}  // namespace halvo::workspace
