// Projects inside the workspace: the native Projects owner follows the account of the Settings
// connection (opened for it on a background task, superseded and re-stamped when the account
// changes, told when it is gone), the Projects mode shows its panel while the display helper
// shows no view of its own, "projects:" commands reach the panel, its folder prompt goes to the
// desktop's chooser, its conversations are read through the owner, and the quit stops the owner.
// What it does lives in platform/projects and ui/projects.

#include <chrono>
#include <limits>

#include "platform/projects/install.h"
#include "platform/projects/runtime.h"
#include "runtime/roles/build_provenance.h"
#include "ui/chat/prepare_turn.h"
#include "ui/personal_apps/account_link.h"
#include "ui/projects/conversation_markdown.h"
#include "ui/projects/owner_link.h"
#include "ui/workspace/joins/personal_apps.h"
#include "ui/workspace/joins/scheduled_tasks.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace pj = halvo::projects;
namespace up = ui::projects;
using glaze::Context;
using ProjectsPanelType = up::ProjectsPanel;

namespace {

// Each stop is given these three seconds afresh; the stop at the commit and the one at the
// application's quit do not share them.
constexpr auto kOwnerStopDeadline = std::chrono::seconds(3);

}  // namespace

// Finds out which account the services belong to and passes it to apply_service_binding. With no
// account target the empty binding is applied at once; otherwise the stored session is read on the
// background executor and the result applied back on the app. install_projects_owner also calls
// this when the account changed during an open.
void Workspace::sync_native_services(Context<Workspace>& cx) {
  if (closing()) return;
  auto target = settings_ ? settings_->read(cx.app()).chat_account_target(cx.app()) : std::nullopt;
  if (!target) return apply_service_binding(std::nullopt, std::nullopt, cx);
  ui::personal_apps::AccountLink link{state_directory_, target->origin, target->credential_key};
  auto read = cx.app().background_executor().spawn([link] { return ui::personal_apps::native_binding(link); });
  auto apply = [read = std::move(read), link](glaze::WeakEntity<Workspace> weak,
                                              glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto bound = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        // A session that cannot be read counts as signed out: the services are unbound and no
        // notice is shown from here.
        if (!bound) return ws.apply_service_binding(std::nullopt, std::nullopt, wcx);
        ws.apply_service_binding(pj::Binding{bound->origin, bound->account_id}, link, wcx);
      });
    });
  };
  service_sync_task_ = cx.spawn(std::move(apply));
}

// The one place here where the bound account changes. A changed candidate raises the service
// ownership number, is stored and is told to the other services before the Projects owner is
// touched. An unchanged one skips all that but can still open a missing owner. From number 4,
// binding account A gives 5, applying A again keeps 5, and signing out gives 6.
void Workspace::apply_service_binding(std::optional<pj::Binding> candidate,
                                      std::optional<ui::personal_apps::AccountLink> link, Context<Workspace>& cx) {
  if (closing()) return;
  // Worked out before the candidate is moved into service_binding_ below; the later steps need the
  // answer after that move.
  const bool changed = candidate != service_binding_;
  if (changed) {
    std::uint64_t& identity = settings_events_.service_ownership;
    // Checked before the increment: a number that wrapped round to zero would repeat earlier ones,
    // and a stale open could then match the current account.
    if (identity == std::numeric_limits<std::uint64_t>::max())
      return set_notice(std::string(kServiceOwnershipExhausted), cx);
    ++identity;
    service_binding_ = std::move(candidate);
    service_link_ = std::move(link);
    // A failed open is remembered for one account only, so the next account gets its own attempt.
    projects_failed_ = false;
    // Work the micro-VM service began for the previous account is cancelled.
    std::optional<settings_account::SessionBinding> session;
    // Signed out, the session stays empty and the registry is bound to no account.
    if (service_binding_) session = settings_account::SessionBinding{service_binding_->origin, service_binding_->account_id};
    cubbo_registry_.bind((std::filesystem::path(state_directory_) / "Cubbo").string(), std::move(session));
    join<ScheduledTasksJoin>().services_rebound(*this, cx);
    join<PersonalAppsJoin>().services_rebound(*this, cx);
    // The ownership number has already gone up here, so an owner still being opened for the last
    // account is dropped when it arrives.
    if (!service_binding_) return unbind_native_services(cx);
  }
  if (!service_binding_) return;
  // projects_owner_ points to a slot that may hold an owner: one star reaches the slot, two reach
  // the owner. An owner already open is kept across accounts and stamped again rather than
  // reopened.
  if (*projects_owner_) {
    if (changed) {
      // Work stamped for the previous account is refused from here on.
      if (auto rebound = up::rebind_owner(**projects_owner_, *service_binding_); !rebound)
        set_notice(rebound.error().message, cx);
      connect_projects_owner(cx);
    }
  } else if (!projects_opening_ && (!projects_failed_ || changed)) {
    // Not reached while an open is running, nor after a failed one until the account changes. If
    // opening fails for account A, another sync for A leaves it alone, while a switch to B sets
    // `changed` and tries again.
    open_projects_owner(cx);
  }
  if (projects_panel_)
    projects_panel_->update(cx.app(), [&](ProjectsPanelType& p, Context<ProjectsPanelType>& pcx) {
      p.set_binding(service_binding_, pcx);
    });
}

// Signing out leaves the slot filled, so the next sign-in takes the rebind path in
// apply_service_binding instead of opening the owner again. The panel stays too, with no binding.
void Workspace::unbind_native_services(Context<Workspace>& cx) {
  // The owner stays open, but nothing stamped for the signed-out account runs.
  if (*projects_owner_) {
    pj::supersede_owner(**projects_owner_);
    (void)pj::retire_connection(**projects_owner_);
  }
  if (projects_panel_)
    projects_panel_->update(cx.app(), [](ProjectsPanelType& p, Context<ProjectsPanelType>& pcx) {
      p.set_binding(std::nullopt, pcx);
    });
  cx.notify();
}

// Opens the owner and starts its runtime off the interface thread, since both work on files. The
// flag set here holds back a second open until install_projects_owner clears it.
void Workspace::open_projects_owner(Context<Workspace>& cx) {
  projects_opening_ = true;
  // Taken before the job starts, so that the result can be matched with the account it was opened
  // for.
  const std::uint64_t identity = settings_events_.service_ownership;
  const std::string directory = (std::filesystem::path(state_directory_) / "YolmProjects").string();
  const std::string revision(runtime::build_provenance().source_revision);
  // The job captures copies of its strings and nothing of the workspace, which may change or go
  // away while it runs.
  auto opened = cx.app().background_executor().spawn([directory, revision]() -> Result<std::shared_ptr<pj::ProjectsOwner>> {
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ignored);
    auto owner = HALVO_TRY(pj::open_owner(directory));
    // An error in opening, in finding the application or in starting the runtime becomes the job's
    // result, and install_projects_owner shows it as a notice.
    auto application = HALVO_TRY(pj::install::running_application(revision));
    HALVO_TRY_STATUS(pj::runtime::start_runtime(*owner, {application, owner->directory() + "/paid-attempts"}));
    return owner;
  });
  auto install = [opened = std::move(opened), identity](glaze::WeakEntity<Workspace> weak,
                                                       glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto owner = co_await std::move(opened);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        ws.install_projects_owner(identity, std::move(owner), wcx);
      });
    });
  };
  projects_open_task_ = cx.spawn(std::move(install));
}

void Workspace::install_projects_owner(std::uint64_t identity, Result<std::shared_ptr<pj::ProjectsOwner>> opened,
                                       Context<Workspace>& cx) {
  // Cleared before any return below; left set, it would keep apply_service_binding from ever
  // opening an owner again.
  projects_opening_ = false;
  // Opened for an account that is no longer the one signed in: dropped, then opened afresh.
  if (identity != settings_events_.service_ownership) return sync_native_services(cx);
  // Looked at only after the ownership check, so a failure that belongs to an earlier account
  // neither shows a notice nor blocks the open for the present one.
  if (!opened) {
    projects_failed_ = true;
    return set_notice(opened.error().message, cx);
  }
  if (closing() || !service_binding_) return;
  *projects_owner_ = std::move(*opened);
  if (auto told = up::tell_owner(**projects_owner_, *service_binding_); !told) set_notice(told.error().message, cx);
  connect_projects_owner(cx);
  const auto [dark, palette] = appearance_;
  // The panel is made only once there is an owner to give it, which is why the other methods test
  // projects_panel_ first.
  projects_panel_ = ProjectsPanelType::create(cx.app(), *projects_owner_, dark, palette, semantic_scene_);
  projects_panel_->update(cx.app(), [&](ProjectsPanelType& p, Context<ProjectsPanelType>& pcx) {
    p.set_binding(service_binding_, pcx);
  });
  // The subscriptions belong to one panel, so those of an earlier panel go before the new one's
  // are added.
  projects_subscriptions_.clear();
  projects_subscriptions_.push_back(cx.subscribe<up::ProjectsPanelEvent>(
      *projects_panel_, [](Workspace& ws, const auto&, const up::ProjectsPanelEvent& e, Context<Workspace>& wcx) {
        ws.handle_projects_event(e, wcx);
      }));
  projects_subscriptions_.push_back(cx.observe(*projects_panel_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    if (ws.projects_shown()) wcx.notify();
  }));
  cx.notify();
}

// Gives the owner the service of the bound account under a new connection generation. It runs
// after the owner is installed and again after each change of account, and does nothing until
// owner, binding and link are all there.
void Workspace::connect_projects_owner(Context<Workspace>& cx) {
  const auto& owner = *projects_owner_;
  if (!owner || !service_binding_ || !service_link_) return;
  // The owner's runs and checks use this account's service from now on.
  auto service = ui::personal_apps::link_service(*service_link_);
  if (!service) return set_notice(service.error().message, cx);
  // The shift binds tighter than the comparison, so the limit is half the range: the last
  // generation handed out is 2^63 - 1.
  if (projects_generation_ >= std::numeric_limits<std::uint64_t>::max() >> 1)
    return set_notice("Projects connection generation exhausted", cx);
  // The generation goes up before the call, so a connection that fails uses up its number and the
  // next attempt has a higher one.
  auto connected = up::connect_owner(*owner, ++projects_generation_, std::make_shared<const AccountService>(std::move(*service)),
                                     std::string(ui::chat::kCatalogDefaultModel));
  if (!connected) set_notice(connected.error().message, cx);
}

bool Workspace::projects_shown() const {
  return projects_panel_ && mode_ == WorkspaceMode::projects && presentation_ >= kWorkspacePresentation &&
         !project_page() && !closing();
}

// Tells the panel when it is hidden as well as when it is shown, and passes the appearance either
// way.
void Workspace::present_projects(Context<Workspace>& cx) {
  if (!projects_panel_) return;
  const bool shown = projects_shown();
  const auto [dark, palette] = appearance_;
  projects_panel_->update(cx.app(), [&](ProjectsPanelType& p, Context<ProjectsPanelType>& pcx) {
    p.set_display_flags(dark, palette, pcx);
    p.set_visible(shown, pcx);
  });
}

std::optional<std::string> Workspace::route_projects(std::string_view rest, Context<Workspace>& cx) {
  if (mode_ != WorkspaceMode::projects) return std::string("The native Projects workspace is no longer active.");
  if (!projects_panel_) {
    // Signed out there is no panel yet, only the way to sign in.
    if (rest == "account") return open_destination(21, cx);
    return std::string(up::kProducerUnavailable);
  }
  return projects_panel_->update(cx.app(), [&](ProjectsPanelType& p, Context<ProjectsPanelType>& pcx) {
    return p.handle_control(rest, pcx);
  });
}

// The last line takes the event as OpenConversation without a test, and std::get throws for
// another alternative, so a new kind of event needs its own branch above it.
void Workspace::handle_projects_event(const up::ProjectsPanelEvent& event, Context<Workspace>& cx) {
  if (std::holds_alternative<up::OpenAccountSettings>(event.event)) {
    if (auto refused = open_destination(21, cx)) set_notice(std::move(*refused), cx);
    return;
  }
  if (const auto* choose = std::get_if<up::ChooseWorkspace>(&event.event)) return choose_projects_folder(choose->sequence, cx);
  read_project_conversation(std::get<up::OpenConversation>(event.event), cx);
}

void Workspace::open_account_settings(Context<Workspace>& cx) {
  // Settings opens on its account section, where the user signs in or changes account.
  if (settings_)
    settings_->update(cx.app(), [](ui::settings::SettingsPanel& p, Context<ui::settings::SettingsPanel>& pcx) {
      p.select_section(ui::settings::Section::halvo_cloud, pcx);
    });
  set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
}

// The sequence comes back to the panel with the answer, naming the request that was answered. The
// panel is looked up again then, because the prompt can be answered much later.
void Workspace::choose_projects_folder(std::uint64_t sequence, Context<Workspace>& cx) {
  projects_folder_task_ = ask_for_folder(
      "Choose the native project workspace",
      [sequence](Workspace& ws, const ui::folder_prompt::PromptAnswer& answer, Context<Workspace>& wcx) {
        if (!ws.projects_panel_) return;
        ws.projects_panel_->update(wcx.app(), [&](ProjectsPanelType& p, Context<ProjectsPanelType>& pcx) {
          p.apply_folder_choice(sequence, up::chosen_folder(answer), pcx);
        });
      },
      cx);
}

// The shared pointer is copied so the owner outlives the background read even if the slot changes.
// The epoch is noted before the read, for finish_conversation_read to judge whether the result is
// still wanted.
void Workspace::read_project_conversation(up::OpenConversation request, Context<Workspace>& cx) {
  const auto owner = *projects_owner_;
  if (!owner) return;
  const std::uint64_t epoch = owner->authority()->epoch();
  auto read = cx.app().background_executor().spawn(
      [owner, epoch, request] { return up::read_conversation(*owner, epoch, request); });
  auto finish = [read = std::move(read), request = std::move(request), epoch](
                    glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto conversation = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        ws.finish_conversation_read(request, epoch, std::move(conversation), wcx);
      });
    });
  };
  projects_read_task_ = cx.spawn(std::move(finish));
}

void Workspace::finish_conversation_read(const up::OpenConversation& request, std::uint64_t epoch,
                                         Result<pj::receipts::SavedConversation> conversation, Context<Workspace>& cx) {
  if (!conversation) return set_notice(conversation.error().message, cx);
  const auto& owner = *projects_owner_;
  if (!projects_panel_ || !owner) return set_notice(std::string(up::kConversationChanged), cx);
  // The conversation was read under the earlier epoch, so it is compared with the panel and owner
  // as they are now before anything opens over the user's view.
  if (auto stale = up::stale_conversation(projects_panel_->read(cx.app()), *owner, epoch, request))
    return set_notice(std::move(*stale), cx);
  auto markdown = up::conversation_markdown(*conversation);
  if (!markdown) return set_notice(markdown.error().message, cx);
  if (auto refused = open_read_only_document(std::string(up::kConversationTitle), std::move(*markdown), cx))
    set_notice(std::move(*refused), cx);
}

namespace {

// The Projects owner stops at the quit's commit and again at the application's quit. The slot,
// not the owner, is kept: whichever owner is open when the quit reaches its step is stopped.
class ProjectsQuitJoin final : public quit::QuitJoin {
 public:
  explicit ProjectsQuitJoin(std::shared_ptr<std::shared_ptr<pj::ProjectsOwner>> slot) : slot_(std::move(slot)) {}
  std::string_view panel() const override { return "projects"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    // The steps named here are the ones overridden below; a step added to one needs the other.
    return quit::quit_steps({StopProjectsOwner, ResumeProjects, LastProjectsOwner});
  }
  void stop_projects_owner() override { stop(); }
  // A stopped owner is opened again by the Projects panel when the user next opens it, so a
  // refused quit has nothing to resume here.
  quit::Sentence resume_projects() override { return std::nullopt; }
  void last_stop_projects_owner() override { stop(); }

 private:
  // An empty slot has nothing to stop. The result is dropped, so a stop that fails does not hold
  // up the quit, and the slot keeps its owner for the later stop to reach.
  void stop() {
    if (*slot_) (void)pj::stop_owner(**slot_, kOwnerStopDeadline);
  }
  std::shared_ptr<std::shared_ptr<pj::ProjectsOwner>> slot_;
};

}  // namespace

// Shares the slot itself, so an owner installed after this join was made is still found and
// stopped.
std::shared_ptr<quit::QuitJoin> Workspace::projects_quit_join() { return std::make_shared<ProjectsQuitJoin>(projects_owner_); }

}  // namespace halvo::workspace
