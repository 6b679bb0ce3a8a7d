/*
 * Shows one of three account libraries inside the Plugins mode and carries access, requests and
 * answers between its panel and the account library owner. Opening and rebinding both pass through
 * bind and resolve_opening, which reads the stored session in the background, records claim and
 * opening, and then hands access to the panel. The panel's requests arrive in on_event, run in the
 * background and return through deliver. Jobs that use the owner hold a shared pointer to it, so
 * an account change can replace owner_ while they run.
 */
#include "ui/workspace/joins/account_libraries.h"

#include "ui/account_libraries/account_libraries_panel.h"
#include <limits>
#include <thread>

#include "glaze/elements/div.h"
#include "platform/accounts/account_service.h"
#include "platform/settings_account/account_operation.h"
#include "ui/account_libraries/library_ownership_check.h"
#include "ui/personal_apps/account_link.h"
#include "ui/plugins/native_inventory.h"
#include "ui/quit/quit_join.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace ual = ui::account_libraries;
namespace al = ::halvo::account_libraries;
using LibrariesPanel = ual::AccountLibrariesPanel;
using LibrariesCx = glaze::Context<LibrariesPanel>;

namespace {

constexpr std::string_view kLibraryInactive = "The account library is no longer active.";
constexpr std::string_view kLibraryUnavailable = "The account library is unavailable.";
// The destination past the Plugins list's twenty entries: a fourth library, which this build
// does not have.
constexpr std::uint8_t kFourthLibrary = 20;

// Makes the key by which claims, openings and dispatched requests are compared: origin "host" and
// account "7" give "host:7". With the origin included, equal ids at two origins stay apart.
std::string account_identity(std::string_view origin, std::string_view account_id) {
  return std::string(origin) + ":" + std::string(account_id);
}

// Asks the Settings panel at each call instead of keeping a record, so on_event can compare a
// request with the account signed in at that moment.
std::optional<settings_account::AccountRecord> current_account_access(WorkspaceHost& ws, WorkspaceCx& cx) {
  const auto& settings = ws.settings_panel();
  if (!settings) return std::nullopt;
  return settings->update(cx.app(), [](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
    return p.account_access(pcx);
  });
}

}  // namespace

// The event has no way to return a refusal to its sender, so a refused open becomes the workspace
// notice.
void AccountLibrariesJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  const auto& settings = ws.settings_panel();
  if (!settings) return;
  // The join lives as long as the workspace that holds the subscription.
  ws.keep_subscription(cx.subscribe<ui::settings::OpenAccountLibrary>(
      *settings, [this](Workspace& w_entity, const auto&, const ui::settings::OpenAccountLibrary& request, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        if (auto refused = open(w, request.kind, wcx)) w.set_notice(std::move(*refused), wcx);
      }));
}

// open_destination passes these values to open unchanged as the library kind, so 20 ends in the
// refusal for kinds above 2.
std::vector<std::uint8_t> AccountLibrariesJoin::destinations() const {
  using T = halvo::plugins::NativePluginTarget;
  return {static_cast<std::uint8_t>(T::mobile_pairing), static_cast<std::uint8_t>(T::bookmarks),
          static_cast<std::uint8_t>(T::passwords), kFourthLibrary};
}

std::vector<ShellCommands> AccountLibrariesJoin::commands() const { return {{"libraries:", kLibraryInactive}}; }

// No refusal means that the panel is shown, not that it has its account: bind may still be reading
// the stored session. Opening kind 1 over kind 0 leaves and replaces the panel; opening kind 1
// again reuses it.
std::optional<std::string> AccountLibrariesJoin::open(WorkspaceHost& ws, std::uint8_t kind, WorkspaceCx& cx) {
  if (ws.closing()) return std::string(kPreparingToClose);
  // Tested before the cast, so no number outside 0 to 2 becomes a LibraryKind. A refused kind
  // leaves the mode and any open library as they were.
  if (kind > 2) return std::string(kLibraryUnavailable);
  const auto wanted = static_cast<ual::LibraryKind>(kind);
  // The mode changes first because a mode change can call leave, which would clear open_ if it
  // came after the library was opened.
  ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
  if (library_ && library_->read(cx.app()).kind() != wanted) {
    // The old panel has to hear leave while library_ still refers to it. A library already closed
    // by leave_library hears it a second time here, so the panel's leave must tolerate repetition.
    library_->update(cx.app(), [](LibrariesPanel& p, LibrariesCx& pcx) { p.leave(pcx); });
    library_.reset();
  }
  // A closed library stays in library_, so reopening the same kind keeps its panel and adds no
  // second pair of subscriptions.
  if (!library_) {
    library_ = LibrariesPanel::create(cx.app(), wanted, ws.semantic_scene());
    // The join lives as long as the workspace that holds these subscriptions.
    ws.keep_subscription(cx.subscribe<ual::AccountLibrariesEvent>(
        *library_, [this](Workspace& w_entity, const auto&, const ual::AccountLibrariesEvent& e, WorkspaceCx& wcx) {
          WorkspaceHost& w = workspace_host(w_entity);
          on_event(w, e, wcx); }));
    // A closed panel still exists and can still change; testing open_ keeps such changes from
    // redrawing the workspace.
    ws.keep_subscription(cx.observe(*library_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
      if (open_) wcx.notify();
    }));
  }
  open_ = true;
  // The opened library takes the keyboard: its Tab order and Escape steps work at once.
  ws.move_focus(library_->read(cx.app()).root_focus().id(), cx);
  bind(ws, true, cx);
  cx.notify();
  return std::nullopt;
}

// With opening set the panel opens its library with the access found; without it the panel merely
// receives new access. The access may reach the panel before this returns or after the background
// read.
void AccountLibrariesJoin::bind(WorkspaceHost& ws, bool opening, WorkspaceCx& cx) {
  if (!library_) return;
  // Captures the flag by value because it can run after bind has returned.
  auto apply = [this, opening](WorkspaceHost& w, ual::LibraryAccess access, WorkspaceCx& wcx) {
    // Tested again because time may have passed since bind began; the access goes to the panel
    // that library_ holds now.
    if (!library_) return;
    library_->update(wcx.app(), [&](LibrariesPanel& p, LibrariesCx& pcx) {
      const auto [dark, palette] = w.appearance();
      p.set_palette(dark, palette, pcx);
      if (opening) p.open(std::move(access), pcx);
      else p.bind_access(std::move(access), pcx);
    });
  };
  auto task = resolve_opening(
      ws,
      [this, apply](WorkspaceHost& w, std::optional<settings_account::SessionBinding> binding, WorkspaceCx& wcx) {
        // Without an account the panel still gets an empty access, so that it learns there is none
        // instead of keeping the previous one.
        if (!binding || !opening_) return apply(w, ual::LibraryAccess{}, wcx);
        const LibraryOpening& opened = *opening_;
        // resolve_opening sets claim_ and opening_ before it calls back, so both describe the same
        // account and generation here.
        apply(w, ual::LibraryAccess{claim_, opened.generation, opened.account, binding->account_id, binding->expiry}, wcx);
      },
      cx);
  // An empty result means the callback has already run inside resolve_opening and there is nothing
  // to keep.
  if (task) bind_task_ = std::move(*task);
}

// Calls ready before returning when no account target exists, otherwise from the returned task, so
// callers must cope with both. If the workspace is gone when the read ends, ready is not called.
std::optional<glaze::Task<void>> AccountLibrariesJoin::resolve_opening(WorkspaceHost& ws, OpeningReady ready, WorkspaceCx& cx) {
  const auto& settings = ws.settings_panel();
  auto target = settings ? settings->read(cx.app()).chat_account_target(cx.app()) : std::nullopt;
  if (!target) {
    // Cleared before ready runs, since callbacks test opening_. The claim stays, and is used again
    // if the same account returns under the same generation.
    opening_.reset();
    ready(ws, std::nullopt, cx);
    return std::nullopt;
  }
  // Taken before the read starts, so the opening is recorded under the ownership it was requested
  // for, even if ownership is reset meanwhile.
  const std::uint64_t generation = ws.service_ownership();
  ui::personal_apps::AccountLink link{ws.state_directory(), target->origin, target->credential_key};
  // The stored session is read off the interface thread; the opening is known once it is read.
  auto read = cx.app().background_executor().spawn([link] {
    // A service that cannot be made, a session that fails to load and a session that is not stored
    // all become none; the callback cannot tell them apart.
    auto service = ui::personal_apps::link_service(link);
    if (!service) return std::optional<settings_account::SessionBinding>();
    auto binding = settings_account::load_managed_session(*service);
    return binding ? *binding : std::optional<settings_account::SessionBinding>();
  });
  // A named job: g++ 12 destroys a capturing coroutine lambda that is a temporary twice. The
  // join lives as long as the workspace that runs it.
  auto resolve = [this, read = std::move(read), link, generation, ready = std::move(ready)](
                     glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto binding = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& w_entity, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        if (!binding) {
          opening_.reset();
          return ready(w, std::nullopt, wcx);
        }
        // For one account, a resolve under generation 4 followed by one under 5 makes a new claim,
        // while a second under 5 keeps it. The Browser's favourites resolve through here too and
        // so do not retire the claim an open library is using.
        const std::string account = account_identity(link.origin, binding->account_id);
        // One claim per account and ownership generation: a new one retires the last.
        if (!claim_ || claim_account_ != account || claim_generation_ != generation) {
          // Running jobs and the panel may hold copies of this pointer. Replacing claim_ alone
          // would leave their copies in force, so the old claim is retired first.
          if (claim_) claim_->retire();
          claim_ = std::make_shared<ual::LibraryOwnerClaim>();
          claim_account_ = account;
          claim_generation_ = generation;
        }
        // Must precede the next call: ready reads opening_, and the binding is moved away there.
        opening_ = LibraryOpening{link, binding->account_id, account, generation, w.state_directory()};
        ready(w, std::move(binding), wcx);
      });
    });
  };
  return cx.spawn(std::move(resolve));
}

// The surface element is an empty div; the library itself travels in the panel member. The palette
// is set before rendering so that this frame already uses the current appearance.
std::optional<SurfaceDraw> AccountLibrariesJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!over_view()) return std::nullopt;
  SurfaceDraw out{glaze::into_any_element(glaze::div())};
  library_->update(cx.app(), [&](LibrariesPanel& p, LibrariesCx& pcx) {
    const auto [dark, palette] = ws.appearance();
    p.set_palette(dark, palette, pcx);
    out.panel = p.render(window, pcx);
  });
  return out;
}

void AccountLibrariesJoin::describe(workspace_view::ViewState& view, const glaze::App& app) const {
  // Returns without touching the view, so a closed library does not overwrite a surface described
  // by another join.
  if (!over_view()) return;
  view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                  workspace_view::BuiltinTool::AccountLibrary,
                                                  static_cast<std::uint8_t>(library_->read(app).kind())};
}

// Precondition: library_ holds a panel. The text after the prefix goes to the panel unparsed, and
// its refusal comes back unchanged.
std::optional<std::string> AccountLibrariesJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  return library_->update(cx.app(), [&](LibrariesPanel& p, LibrariesCx& pcx) { return p.handle_named_action(rest, pcx); });
}

void AccountLibrariesJoin::leave(WorkspaceHost&, WorkspaceCx& cx) { leave_library(cx.app()); }

// Needs just the application, so the quit can call it without a workspace context. A second call
// does nothing, and the panel stays in library_ for the next open.
void AccountLibrariesJoin::leave_library(glaze::App& app) {
  if (!open_) return;
  // Cleared before the panel is told, so changes the panel makes while leaving do not redraw the
  // workspace through the observer.
  open_ = false;
  // Gives up a bind still under way, whose access would otherwise reach a library already left.
  bind_task_.reset();
  if (library_) library_->update(app, [](LibrariesPanel& p, LibrariesCx& pcx) { p.leave(pcx); });
}

void AccountLibrariesJoin::rebind(WorkspaceHost& ws, WorkspaceCx& cx) {
  // A closed library needs no new access now, because open binds it again when it is next shown.
  if (open_) bind(ws, false, cx);
}

void AccountLibrariesJoin::account_replaced(WorkspaceHost&, WorkspaceCx& cx) {
  // The new owner is in place before anything else happens, while the old one lives on in previous
  // for its final check.
  auto previous = std::exchange(owner_, std::make_shared<AccountLibraryOwner>());
  // Retired before the pointer is dropped, because jobs may hold their own copies.
  // claim_generation_ may keep its old value: with claim_ empty, the next resolve makes a new
  // claim regardless.
  if (claim_) claim_->retire();
  claim_.reset();
  claim_account_.clear();
  opening_.reset();
  bind_task_.reset();
  check_replaced(std::move(previous), cx);
}

// The state carries owner_ as it is now. On an account change account_replaced must therefore run
// first, or the panel would receive the retired owner.
void AccountLibrariesJoin::account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>& binding,
                                         WorkspaceCx& cx) {
  if (!library_) return;
  std::optional<ual::AccountState> state;
  if (binding) state = ual::AccountState{binding->session, owner_};
  library_->update(cx.app(), [&](LibrariesPanel& p, LibrariesCx& pcx) { p.take_account_state(state, pcx); });
  // A library in view opens again for the account now signed in; signed out, it stays closed
  // on its sign-in line.
  if (open_ && library_->read(cx.app()).account_state()) bind(ws, true, cx);
}

// The job takes over the last owner's pointer and keeps it alive until the check ends.
void AccountLibrariesJoin::check_replaced(std::shared_ptr<AccountLibraryOwner> previous, WorkspaceCx& cx) {
  auto checked = cx.app().background_executor().spawn([previous = std::move(previous)] {
    return ual::check_retired_library(previous->lock, previous->session);
  });
  auto report = [checked = std::move(checked)](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(checked);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& w_entity, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        if (failure) w.set_notice(std::move(*failure), wcx);
        // Runs after a successful check as well as a failed one, which is why this does not go
        // through report_failure.
        w.propagate_accounts(wcx);
      });
    });
  };
  tasks_.push_back(cx.spawn(std::move(report)));
}

void AccountLibrariesJoin::report_failure(glaze::Task<std::optional<std::string>> checked, WorkspaceCx& cx) {
  auto report = [checked = std::move(checked)](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(checked);
    // Success ends here without entering the workspace, so an earlier notice stays.
    if (!failure) co_return;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& w_entity, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        w.set_notice(std::move(*failure), wcx); });
    });
  };
  tasks_.push_back(cx.spawn(std::move(report)));
}

// The job gets its own references to the owner, so an account change before it runs does not
// redirect the release to the new owner.
void AccountLibrariesJoin::release(WorkspaceHost&, std::uint64_t expected_generation, WorkspaceCx& cx) {
  // The owner is the service state this release needs kept; it holds it already.
  AccountLibraryRelease released{owner_, expected_generation, owner_};
  report_failure(cx.app().background_executor().spawn(
                     [released = std::move(released)]() mutable { return release_account_library(released); }),
                 cx);
}

// The operation number and account travel with the outcome, because the panel now in library_ may
// not be the one that sent the request.
void AccountLibrariesJoin::deliver(std::uint64_t operation, const std::string& account, ual::LibraryOutcome outcome,
                                   WorkspaceCx& cx) {
  if (!library_) return;
  library_->update(cx.app(), [&](LibrariesPanel& p, LibrariesCx& pcx) {
    p.apply_owner_result(operation, account, std::move(outcome), pcx);
  });
}

void AccountLibrariesJoin::load_saved_links(WorkspaceHost&, SavedLinksReceiver receive, WorkspaceCx& cx) {
  // Refuses at the maximum instead of wrapping to 0, since a repeated number could make a stale
  // answer look current.
  if (saved_links_requests_ == std::numeric_limits<std::uint64_t>::max())
    return receive(std::expected<std::vector<al::Bookmark>, std::string>(std::unexpected("Saved links request sequence exhausted.")),
                   cx.app());
  // Counted before the account test, so even a request answered with none supersedes earlier ones.
  // If request 4 arrives while 3 is loading, 3 finds 4 in the counter and its receiver is never
  // called.
  const std::uint64_t request = ++saved_links_requests_;
  // resolve_opening must have recorded an account first; this method does not look for one itself.
  if (!opening_ || !claim_) return receive(std::nullopt, cx.app());
  // A copy, because opening_ can change during the load. It is both the job's input and what the
  // answer is compared with.
  const LibraryOpening opening = *opening_;
  // The qualified name selects the free function that does the reading; the bare name would find
  // this member.
  auto job = cx.app().background_executor().spawn(
      [owner = owner_, claim = claim_, opening] { return halvo::workspace::load_saved_links(*owner, claim, opening); });
  auto answer = [this, job = std::move(job), request, opening, receive = std::move(receive)](
                    glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto links = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace&, WorkspaceCx& wcx) {
        // A newer request, a signed-out workspace or another bound account: the answer is stale.
        if (request != saved_links_requests_ || !opening_ || opening_->account != opening.account ||
            opening_->generation != opening.generation)
          return;
        receive(std::move(links), wcx.app());
      });
    });
  };
  tasks_.push_back(cx.spawn(std::move(answer)));
}

// Each kind of event returns from its own branch, and what remains is taken as a Dispatch. A new
// alternative needs a branch above that point, or std::get throws.
void AccountLibrariesJoin::on_event(WorkspaceHost& ws, const ual::AccountLibrariesEvent& event, WorkspaceCx& cx) {
  using E = ual::AccountLibrariesEvent;
  if (std::holds_alternative<E::Back>(event.event)) return ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
  if (const auto* link = std::get_if<E::OpenLink>(&event.event)) {
    // The address is tested before the platform is asked to open it; a refused one produces a
    // notice and nothing is opened.
    if (!ual::is_openable_link(link->url)) return ws.set_notice(std::string(kUnsafeBookmark), cx);
    return cx.app().platform().open_url(link->url);
  }
  if (std::holds_alternative<E::SignIn>(event.event)) {
    const auto& settings = ws.settings_panel();
    if (!settings) return ws.set_notice(std::string("The native account owner is unavailable."), cx);
    ws.set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
    settings->update(cx.app(), [](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
      p.select_section(ui::settings::Section::halvo_cloud, pcx);
    });
    return;
  }
  if (const auto* left = std::get_if<E::Leave>(&event.event)) {
    // Without an opening there is no generation to check the session against.
    if (!opening_) return;
    return report_failure(cx.app().background_executor().spawn(
                              [owner = owner_, account = left->account, generation = opening_->generation] {
                                return check_library_session(*owner, account, generation);
                              }),
                          cx);
  }
  const auto& dispatch = std::get<E::Dispatch>(event.event);
  const auto current = current_account_access(ws, cx);
  // The request's account must equal both the one signed in now and the one bound in opening_. A
  // request from "host:7" arriving after Settings moved to "host:9" is answered with the
  // session-changed error, so the panel still gets a result for its operation.
  if (!current || !opening_ || account_identity(current->origin, current->account_id) != dispatch.account ||
      opening_->account != dispatch.account)
    return deliver(dispatch.operation, dispatch.account, std::unexpected(std::string(ual::kNativeSessionChanged)), cx);
  // Uses the claim sent with the request, not claim_, so a request made under a retired claim
  // cannot borrow the current one.
  auto job = cx.app().background_executor().spawn(
      [owner = owner_, claim = dispatch.claim, slot = dispatch.slot, opening = *opening_] {
        return run_library_request(*owner, claim, *slot, opening);
      });
  // The operation and account are copied because the event reference does not last until the
  // reply.
  auto answer = [this, job = std::move(job), operation = dispatch.operation, account = dispatch.account](
                    glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto reply = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace&, WorkspaceCx& wcx) { deliver(operation, account, std::move(reply), wcx); });
    });
  };
  tasks_.push_back(cx.spawn(std::move(answer)));
}

namespace {

// An account-library operation in flight (a save, removal, pairing, import or copy) holds the
// quit until it is finished or cancelled. At the commit, and again at the application's quit,
// the library session of the bound account must still belong to the native account session
// that opened it; the check takes the owner's lock, so it runs off the interface thread. Each
// step reads the owner and the bound account as they are when it runs: an account change after
// a refused quit hands the next attempt the new account's owner.
class AccountLibrariesQuitJoin final : public quit::QuitJoin {
 public:
  // Holds plain references, so the join and the application must outlive this object.
  AccountLibrariesQuitJoin(AccountLibrariesJoin& join, glaze::App& app) : join_(join), app_(app) {}
  std::string_view panel() const override { return "account libraries"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({AccountLibraryBusy, CheckAccountLibrary, LastAccountLibrary});
  }
  // The panel open when the quit asks: only one library is open at a time.
  bool account_library_busy() override {
    // Does not ask whether the library is in view: one that was closed with an operation still
    // pending also holds the quit.
    const auto& library = join_.library();
    return library && library->read(app_).pending();
  }
  // The quit commits: the library is left (its copy on the clipboard cleared, its monitor
  // stopped) before its session is checked.
  void check_account_library(quit::Done done) override {
    // Leaving does not clear opening_, so the check built next still knows the bound account.
    join_.leave_library(app_);
    auto checked = app_.background_executor().spawn(ownership_check());
    app_.foreground_executor()
        .spawn([checked = std::move(checked), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          auto failure = co_await std::move(checked);
          (void)async.update([&](glaze::App&) { done(std::move(failure)); });
        })
        .detach();
  }
  // Uses a thread of its own instead of the application's executors. The check is built on the
  // calling thread, before the new one starts, so the join is not read from there; done is called
  // on the new thread and must allow that.
  void last_check_account_library(quit::Done done) override {
    std::thread([check = ownership_check(), done = std::move(done)] { done(check()); }).detach();
  }

 private:
  // A poisoned owner is refused whether or not an account is bound; a session of another account
  // or generation has no binding left to check.
  std::function<quit::Sentence()> ownership_check() const {
    // With no account bound the check still runs, with an empty account and generation 0. The
    // returned function holds copies and the shared owner, so it can run on another thread without
    // touching the join.
    const auto& opening = join_.opening();
    std::string account = opening ? opening->account : std::string();
    const std::uint64_t generation = opening ? opening->generation : 0;
    return [owner = join_.owner(), account = std::move(account), generation]() -> quit::Sentence {
      return check_library_session(*owner, account, generation);
    };
  }
  AccountLibrariesJoin& join_;
  glaze::App& app_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> AccountLibrariesJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<AccountLibrariesQuitJoin>(*this, cx.app());
}


std::optional<std::string> AccountLibrariesJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  // Matches field ids such as "libraries.x", with a dot; the commands use the prefix "libraries:",
  // with a colon.
  if (id.starts_with("libraries.") && over_view() && library_->read(app).pending())
    return std::string("Finish or cancel the current library action before editing fields.");
  return std::nullopt;
}

void AccountLibrariesJoin::window_active(WorkspaceCx& cx) {
  if (!over_view()) return;
  library_->update(cx.app(), [](LibrariesPanel& p, glaze::Context<LibrariesPanel>& pcx) {
    p.window_activated(pcx);
  });
}

void AccountLibrariesJoin::account_libraries_window_inactive(WorkspaceCx& cx) {
  if (!over_view()) return;
  library_->update(cx.app(), [](LibrariesPanel& p, glaze::Context<LibrariesPanel>& pcx) {
    p.window_deactivated(pcx);
  });
}

// True while any of the panel's listed text fields has an unfinished input-method composition. A
// text field added to the panel must join this list to be noticed.
bool AccountLibrariesJoin::composing(const WorkspaceHost&, const glaze::App& app) const {
  if (!over_view()) return false;
  using Field = ui::account_libraries::AccountLibrariesPanel::Field;
  const auto& panel = library_->read(app);
  for (Field field : {Field::Search, Field::Title, Field::Target, Field::Password, Field::Host})
    if (panel.field(field).read(app).is_composing()) return true;
  return false;
}

}  // namespace halvo::workspace
