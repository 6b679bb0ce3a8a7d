#include "ui/workspace/joins/projects.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>

#include "platform/projects/install.h"
#include "platform/projects/runtime.h"
#include "runtime/roles/build_provenance.h"
#include "ui/chat/prepare_turn.h"
#include "ui/personal_apps/account_link.h"
#include "ui/projects/conversation_markdown.h"
#include "ui/projects/owner_link.h"
#include "ui/projects/projects_panel.h"
#include "ui/quit/quit_join.h"
#include "ui/quit/shell_quit.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace pj = halvo::projects;
namespace up = ui::projects;
using ProjectsCx = glaze::Context<up::ProjectsPanel>;

namespace {

constexpr auto kOwnerStopDeadline = std::chrono::seconds(3);
// How a resumption waits for a stop that missed that deadline: 600 checks 50 ms apart.
constexpr int kStoppingChecks = 600;
constexpr auto kStoppingCheckInterval = std::chrono::milliseconds(50);
// Where the Projects panel's sign-in entry and its settings button lead: Settings' account section.
constexpr std::uint8_t kAccountSettings = 21;

}  // namespace

void ProjectsJoin::services_rebound(WorkspaceHost& ws, bool changed, WorkspaceCx& cx) {
  if (changed) failed_ = false;
  // A quit stopped the owner and was then abandoned: a stopped owner runs nothing again, so it
  // and the panel over it go, and the account's owner opens afresh below.
  if (*owner_ && (*owner_)->authority()->stopped() && !opening_ && !ws.closing()) let_go_of_stopped_owner();
  const auto& binding = ws.service_binding();
  *binding_ = binding;
  if (!binding) {
    if (changed) unbind(cx);
    return;
  }
  if (*owner_) {
    if (changed) {
      // Work stamped for the previous account is refused from here on.
      if (auto rebound = up::rebind_owner(**owner_, *binding); !rebound) ws.set_notice(rebound.error().message, cx);
      connect_owner(ws, cx);
    }
  } else if (!opening_ && (!failed_ || changed)) {
    open_owner(ws, cx);
  }
  if (panel_)
    panel_->update(cx.app(), [&](up::ProjectsPanel& p, ProjectsCx& pcx) { p.set_binding(ws.service_binding(), pcx); });
}

void ProjectsJoin::supersede() {
  if (*owner_) pj::supersede_owner(**owner_);
}

void ProjectsJoin::let_go_of_stopped_owner() {
  // Whatever still holds the owner keeps the store open: the next open of the folder would hand
  // the stopped owner back.
  subscriptions_.clear();
  read_task_.reset();
  folder_task_.reset();
  panel_.reset();
  owner_->reset();
  failed_ = false;
}

void ProjectsJoin::unbind(WorkspaceCx& cx) {
  // The owner stays open, but nothing stamped for the signed-out account runs.
  if (*owner_) {
    pj::supersede_owner(**owner_);
    (void)pj::retire_connection(**owner_);
  }
  if (panel_) panel_->update(cx.app(), [](up::ProjectsPanel& p, ProjectsCx& pcx) { p.set_binding(std::nullopt, pcx); });
  cx.notify();
}

void ProjectsJoin::open_owner(WorkspaceHost& ws, WorkspaceCx& cx) {
  opening_ = true;
  const std::uint64_t identity = ws.service_ownership();
  const std::string directory = (std::filesystem::path(ws.state_directory()) / "YolmProjects").string();
  const std::string revision(runtime::build_provenance().source_revision);
  auto opened = cx.app().background_executor().spawn([directory, revision]() -> Result<std::shared_ptr<pj::ProjectsOwner>> {
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ignored);
    auto owner = HALVO_TRY(pj::open_owner(directory));
    auto application = HALVO_TRY(pj::install::running_application(revision));
    HALVO_TRY_STATUS(pj::runtime::start_runtime(*owner, {application, owner->directory() + "/paid-attempts"}));
    return owner;
  });
  auto install = [this, opened = std::move(opened), identity](glaze::WeakEntity<Workspace> weak,
                                                       glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto owner = co_await std::move(opened);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        install_owner(ws, identity, std::move(owner), wcx);
      });
    });
  };
  open_task_ = cx.spawn(std::move(install));
}

void ProjectsJoin::install_owner(WorkspaceHost& ws, std::uint64_t identity, Result<std::shared_ptr<pj::ProjectsOwner>> opened,
                                 WorkspaceCx& cx) {
  opening_ = false;
  // Opened for an account that is no longer the one signed in: dropped, then opened afresh.
  if (identity != ws.service_ownership()) return ws.sync_native_services(cx);
  if (!opened) {
    failed_ = true;
    return ws.set_notice(opened.error().message, cx);
  }
  if (ws.closing() || !ws.service_binding()) return;
  *owner_ = std::move(*opened);
  if (auto told = up::tell_owner(**owner_, *ws.service_binding()); !told) ws.set_notice(told.error().message, cx);
  connect_owner(ws, cx);
  const auto [dark, palette] = ws.appearance();
  panel_ = up::ProjectsPanel::create(cx.app(), *owner_, dark, palette, ws.semantic_scene());
  panel_->update(cx.app(), [&](up::ProjectsPanel& p, ProjectsCx& pcx) { p.set_binding(ws.service_binding(), pcx); });
  subscriptions_.clear();
  // The join lives as long as the workspace, which holds these subscriptions through it.
  subscriptions_.push_back(cx.subscribe<up::ProjectsPanelEvent>(
      *panel_, [this](Workspace& ws_entity, const auto&, const up::ProjectsPanelEvent& e, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        take_event(ws, e, wcx); }));
  subscriptions_.push_back(cx.observe(*panel_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    if (shown(ws)) wcx.notify();
  }));
  cx.notify();
}

void ProjectsJoin::connect_owner(WorkspaceHost& ws, WorkspaceCx& cx) {
  const auto& owner = *owner_;
  if (!owner || !ws.service_binding() || !ws.service_link()) return;
  // The owner's runs and checks use this account's service from now on.
  auto service = ui::personal_apps::link_service(*ws.service_link());
  if (!service) return ws.set_notice(service.error().message, cx);
  if (generation_ >= std::numeric_limits<std::uint64_t>::max() >> 1)
    return ws.set_notice("Projects connection generation exhausted", cx);
  auto connected = up::connect_owner(*owner, ++generation_, std::make_shared<const AccountService>(std::move(*service)),
                                     std::string(ui::chat::kCatalogDefaultModel));
  if (!connected) ws.set_notice(connected.error().message, cx);
}

bool ProjectsJoin::shown(const WorkspaceHost& ws) const {
  return panel_ && ws.mode() == WorkspaceMode::projects && ws.presentation() >= kWorkspacePresentation &&
         !ws.project_page() && !ws.closing();
}

void ProjectsJoin::present(WorkspaceHost& ws, const workspace_view::ViewState&, WorkspaceCx& cx) {
  if (!panel_) return;
  const bool on_screen = shown(ws);
  const auto [dark, palette] = ws.appearance();
  panel_->update(cx.app(), [&](up::ProjectsPanel& p, ProjectsCx& pcx) {
    p.set_display_flags(dark, palette, pcx);
    p.set_visible(on_screen, pcx);
  });
}

std::optional<ComposerDestination> ProjectsJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                glaze::App&) {
  if (destination != DraftDestination::auxiliary(WorkspaceMode::projects)) return std::nullopt;
  return ComposerDestination{destination, ws.retained_draft(destination), ws.composer(WorkspaceMode::projects), false};
}

std::optional<SurfaceDraw> ProjectsJoin::render_mode(WorkspaceHost& ws, glaze::Window&, WorkspaceCx&) {
  if (!shown(ws)) return std::nullopt;
  return SurfaceDraw{glaze::into_any_element(*panel_), true};
}

std::optional<std::string> ProjectsJoin::command(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx) {
  if (ws.mode() != WorkspaceMode::projects) return std::string("The native Projects workspace is no longer active.");
  if (!panel_) {
    // Signed out there is no panel yet, only the way to sign in.
    if (rest == "account") return ws.open_destination(kAccountSettings, cx);
    return std::string(up::kProducerUnavailable);
  }
  return panel_->update(cx.app(), [&](up::ProjectsPanel& p, ProjectsCx& pcx) { return p.handle_control(rest, pcx); });
}

void ProjectsJoin::take_event(WorkspaceHost& ws, const up::ProjectsPanelEvent& event, WorkspaceCx& cx) {
  if (std::holds_alternative<up::OpenAccountSettings>(event.event)) {
    if (auto refused = ws.open_destination(kAccountSettings, cx)) ws.set_notice(std::move(*refused), cx);
    return;
  }
  if (const auto* choose = std::get_if<up::ChooseWorkspace>(&event.event)) return choose_folder(ws, choose->sequence, cx);
  read_conversation(ws, std::get<up::OpenConversation>(event.event), cx);
}

void ProjectsJoin::choose_folder(WorkspaceHost& ws, std::uint64_t sequence, WorkspaceCx& cx) {
  folder_task_ = ws.ask_for_folder(
      "Choose the native project workspace",
      [this, sequence](Workspace&, const ui::folder_prompt::PromptAnswer& answer, WorkspaceCx& wcx) {
        const auto& panel = panel_;
        if (!panel) return;
        panel->update(wcx.app(), [&](up::ProjectsPanel& p, ProjectsCx& pcx) {
          p.apply_folder_choice(sequence, up::chosen_folder(answer), pcx);
        });
      },
      cx);
}

void ProjectsJoin::read_conversation(WorkspaceHost&, up::OpenConversation request, WorkspaceCx& cx) {
  const auto owner = *owner_;
  if (!owner) return;
  const std::uint64_t epoch = owner->authority()->epoch();
  auto read = cx.app().background_executor().spawn(
      [owner, epoch, request] { return up::read_conversation(*owner, epoch, request); });
  auto finish = [this, read = std::move(read), request = std::move(request), epoch](
                    glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto conversation = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        finish_conversation_read(ws, request, epoch, std::move(conversation), wcx);
      });
    });
  };
  read_task_ = cx.spawn(std::move(finish));
}

void ProjectsJoin::finish_conversation_read(WorkspaceHost& ws, const up::OpenConversation& request, std::uint64_t epoch,
                                            Result<pj::receipts::SavedConversation> conversation, WorkspaceCx& cx) {
  if (!conversation) return ws.set_notice(conversation.error().message, cx);
  const auto& owner = *owner_;
  if (!panel_ || !owner) return ws.set_notice(std::string(up::kConversationChanged), cx);
  if (auto stale = up::stale_conversation(panel_->read(cx.app()), *owner, epoch, request))
    return ws.set_notice(std::move(*stale), cx);
  auto markdown = up::conversation_markdown(*conversation);
  if (!markdown) return ws.set_notice(markdown.error().message, cx);
  if (auto refused = ws.open_read_only_document(std::string(up::kConversationTitle), std::move(*markdown),
                                               /*come_back=*/true, cx))
    ws.set_notice(std::move(*refused), cx);
}

namespace {

// The Projects owner stops at the quit's commit and again at the application's quit. The slot,
// not the owner, is kept: whichever owner is open when the quit reaches its step is stopped.
class ProjectsQuitJoin final : public quit::QuitJoin {
 public:
  // `reopen` opens the account's owner again once `stopping` (when given) has stopped.
  using Reopen = std::function<void(std::shared_ptr<pj::ProjectsOwner> stopping)>;
  ProjectsQuitJoin(std::shared_ptr<std::shared_ptr<pj::ProjectsOwner>> slot,
                   std::shared_ptr<const std::optional<records::projects::Binding>> binding, Reopen reopen)
      : slot_(std::move(slot)), binding_(std::move(binding)), reopen_(std::move(reopen)) {}
  std::string_view panel() const override { return "projects"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({StopProjectsOwner, ResumeProjects, LastProjectsOwner});
  }
  void stop_projects_owner() override { stop(); }
  // A refused quit asks the owner to run again for the account the native services are bound
  // to. The owner the commit stopped refuses; the account's owner is then opened again, so
  // Projects runs on in this session. That refusal is a line on standard error only: the notice
  // tells of a resumption that leaves Projects stopped, and this one does not.
  quit::Sentence resume_projects() override {
    const bool stop_asked = std::exchange(stop_asked_, false);
    if (!*slot_ || !*binding_) return std::nullopt;
    auto told = up::tell_owner(**slot_, **binding_);
    if (!(*slot_)->authority()->stopped()) {
      // A stop the commit asked for and that missed its deadline still ends: the owner is opened
      // again once it has, rather than left stopped for the rest of the session.
      if (stop_asked) reopen_(*slot_);
      return told ? quit::Sentence() : quit::Sentence(told.error().message);
    }
    if (!told) quit::write_error_line(std::string(quit::kProjectResumeRefused) + told.error().message);
    reopen_(nullptr);
    return std::nullopt;
  }
  void last_stop_projects_owner() override { stop(); }

 private:
  void stop() {
    if (!*slot_) return;
    stop_asked_ = true;
    (void)pj::stop_owner(**slot_, kOwnerStopDeadline);
  }
  std::shared_ptr<std::shared_ptr<pj::ProjectsOwner>> slot_;
  std::shared_ptr<const std::optional<records::projects::Binding>> binding_;
  Reopen reopen_;
  bool stop_asked_ = false;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> ProjectsJoin::quit_join(WorkspaceCx& cx) {
  // The resumption runs inside the abandoned quit's own step: the owner opens on the next turn,
  // once the workspace has left its closing state.
  auto reopen = [this, app = &cx.app(), weak = cx.weak_entity()](std::shared_ptr<pj::ProjectsOwner> stopping) {
    app->foreground_executor()
        .spawn([this, async = app->to_async(), background = app->background_executor(), weak,
                stopping = std::move(stopping)]() -> glaze::Future<void> {
          // A stop still under way is waited for, within a bound: an owner that never stops is
          // left as it is.
          for (int waited = 0; stopping && !stopping->authority()->stopped(); ++waited) {
            if (waited == kStoppingChecks) co_return;
            co_await background.timer(kStoppingCheckInterval);
          }
          (void)async.update([&](glaze::App& a) {
            (void)weak.update(a, [&](Workspace& ws, WorkspaceCx& wcx) { services_rebound(workspace_host(ws), false, wcx); });
          });
        })
        .detach();
  };
  return std::make_shared<ProjectsQuitJoin>(owner_, binding_, std::move(reopen));
}

std::optional<std::string> ProjectsJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  if (!id.starts_with("projects.input.")) return std::nullopt;
  if (!panel_) return std::string(ui::projects::kFieldProducerUnavailable);
  return panel_->read(app).field_refusal(id);
}

bool ProjectsJoin::composing(const WorkspaceHost& ws, const glaze::App& app) const {
  return shown(ws) && panel_->read(app).composing(app);
}

}  // namespace halvo::workspace
