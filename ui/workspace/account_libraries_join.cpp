// The account libraries inside the workspace: the Settings account section opens one of the
// three libraries as the built-in surface of the Plugins mode, for the native account of the
// Settings connection; "libraries:" commands reach it; its requests run on the account library
// owner off the interface thread and come back to the panel; a mode change leaves it, and a
// reset of service ownership or a changed account binds it again (which drops what was in
// flight). What it does lives in ui/account_libraries and ui/workspace/account_library_owner.

#include <limits>
#include <thread>

#include "platform/accounts/account_service.h"
#include "ui/workspace/account_library_owner.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace ual = ui::account_libraries;
namespace al = ::halvo::account_libraries;
using glaze::Context;
using LibrariesPanel = ual::AccountLibrariesPanel;
using LibrariesCx = Context<LibrariesPanel>;

namespace {

constexpr std::string_view kLibraryInactive = "The account library is no longer active.";
constexpr std::string_view kLibraryUnavailable = "The account library is unavailable.";

// The origin is part of the key, so the same account id at two origins gives two accounts: origin
// "o" and id "7" give "o:7". The claim, the opening and the check before a dispatch all compare
// strings built here.
std::string account_identity(std::string_view origin, std::string_view account_id) {
  return std::string(origin) + ":" + std::string(account_id);
}

}  // namespace

// Without a settings panel nothing is subscribed, so that panel has to exist before this is
// called. A refusal from open_account_library ends up as a notice.
void Workspace::join_account_libraries(Context<Workspace>& cx) {
  if (!settings_) return;
  subscriptions_.push_back(cx.subscribe<ui::settings::OpenAccountLibrary>(
      *settings_, [](Workspace& ws, const auto&, const ui::settings::OpenAccountLibrary& open, Context<Workspace>& wcx) {
        if (auto refused = ws.open_account_library(open.kind, wcx)) ws.set_notice(std::move(*refused), wcx);
      }));
}

// Returns the refusal sentence, or nullopt once the panel is open. Both refusals come before the
// first change, so a refused call leaves mode, panel and binding as they were.
std::optional<std::string> Workspace::open_account_library(std::uint8_t kind, Context<Workspace>& cx) {
  if (closing()) return std::string(kPreparingToClose);
  // The kind arrives as a raw byte and is cast to the enum on the next line: 0, 1 and 2 pass, 3
  // and above are refused first.
  if (kind > 2) return std::string(kLibraryUnavailable);
  const auto library = static_cast<ual::LibraryKind>(kind);
  // The mode changes before the open flag is set further down, so a close made during the mode
  // change cannot undo this opening.
  set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
  // A panel of the same kind is reused. One of another kind is told to leave before it is dropped,
  // and a fresh panel is made below.
  if (account_library_ && account_library_->read(cx.app()).kind() != library) {
    account_library_->update(cx.app(), [](LibrariesPanel& p, LibrariesCx& pcx) { p.leave(pcx); });
    account_library_.reset();
  }
  if (!account_library_) {
    account_library_ = LibrariesPanel::create(cx.app(), library, semantic_scene_);
    // Subscribed only when a panel is created. Subscribing on each opening of a reused panel would
    // handle its events twice.
    subscriptions_.push_back(cx.subscribe<ual::AccountLibrariesEvent>(
        *account_library_, [](Workspace& ws, const auto&, const ual::AccountLibrariesEvent& e, Context<Workspace>& wcx) {
          ws.handle_account_library_event(e, wcx);
        }));
    // A closed panel is kept and stays observed; the flag test stops its changes from repainting a
    // workspace that no longer shows it.
    subscriptions_.push_back(cx.observe(*account_library_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
      if (ws.account_library_open_) wcx.notify();
    }));
  }
  account_library_open_ = true;
  // The opened library takes the keyboard: its Tab order and Escape steps work at once.
  move_focus(account_library_->read(cx.app()).root_focus().id(), cx);
  bind_account_library(true, cx);
  cx.notify();
  return std::nullopt;
}

// Finds the current account's session and hands it to the panel, as a new opening or as a rebind
// of one already open. The panel may get its access after this has returned, because the stored
// session is read in the background.
void Workspace::bind_account_library(bool opening, Context<Workspace>& cx) {
  if (!account_library_) return;
  // This can run after the function has returned, so it captures only the flag, by value, and
  // takes the workspace as an argument. The panel is looked up again for the same reason.
  auto apply = [opening](Workspace& ws, ual::LibraryAccess access, Context<Workspace>& wcx) {
    if (!ws.account_library_) return;
    ws.account_library_->update(wcx.app(), [&](LibrariesPanel& p, LibrariesCx& pcx) {
      const auto [dark, palette] = ws.appearance_;
      p.set_palette(dark, palette, pcx);
      if (opening) p.open(std::move(access), pcx);
      else p.bind_access(std::move(access), pcx);
    });
  };
  auto task = resolve_library_opening(
      [apply](Workspace& ws, std::optional<settings_account::SessionBinding> binding, Context<Workspace>& wcx) {
        // With no account bound the panel still gets an answer, an empty access, rather than being
        // left waiting.
        if (!binding || !ws.library_opening_) return apply(ws, ual::LibraryAccess{}, wcx);
        const LibraryOpening& opened = *ws.library_opening_;
        apply(ws, ual::LibraryAccess{ws.library_claim_, opened.generation, opened.account, binding->account_id, binding->expiry},
              wcx);
      },
      cx);
  // A task comes back only when a stored session has to be read. Without an account target the
  // callback has already run and there is nothing to keep.
  if (task) library_bind_task_ = std::move(*task);
}

// Calls `ready` at most once: at once with nullopt when there is no account target, otherwise
// inside a workspace update after the read. If the workspace is gone by then, it is not called.
// Callers must cope with both timings.
std::optional<glaze::Task<void>> Workspace::resolve_library_opening(LibraryOpeningReady ready, Context<Workspace>& cx) {
  auto target = settings_ ? settings_->read(cx.app()).chat_account_target(cx.app()) : std::nullopt;
  if (!target) {
    library_opening_.reset();
    ready(*this, std::nullopt, cx);
    return std::nullopt;
  }
  // Taken before the read starts, so the opening and its claim carry the generation the read was
  // asked under, even if the count moves meanwhile.
  const std::uint64_t generation = settings_events_.service_ownership;
  ui::personal_apps::AccountLink link{state_directory_, target->origin, target->credential_key};
  // The stored session is read off the interface thread; the opening is known once it is read.
  auto read = cx.app().background_executor().spawn([link] {
    // A service that cannot be made and a session that cannot be loaded both become "no binding";
    // the error text is dropped, and callers see the same as for a signed-out account.
    auto service = ui::personal_apps::link_service(link);
    if (!service) return std::optional<settings_account::SessionBinding>();
    auto binding = settings_account::load_managed_session(*service);
    return binding ? *binding : std::optional<settings_account::SessionBinding>();
  });
  auto resolve = [read = std::move(read), link, generation, ready = std::move(ready)](
                     glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto binding = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        if (!binding) {
          // Only the opening is cleared. The claim stays, so the same account coming back under
          // the same generation gets it again.
          ws.library_opening_.reset();
          return ready(ws, std::nullopt, wcx);
        }
        const std::string account = account_identity(link.origin, binding->account_id);
        // One claim per account and ownership generation: a new one retires the last.
        if (!ws.library_claim_ || ws.library_claim_account_ != account || ws.library_claim_generation_ != generation) {
          // Work queued under the old claim is refused by run_library_request once the claim is
          // retired. For example, "o:7" resolved twice at generation 3 keeps its claim, so the
          // owner can reuse its held session; at generation 4 it gets a new claim and the old one
          // retires.
          if (ws.library_claim_) ws.library_claim_->retire();
          ws.library_claim_ = std::make_shared<ual::LibraryOwnerClaim>();
          ws.library_claim_account_ = account;
          ws.library_claim_generation_ = generation;
        }
        // Must be set before `ready` runs: the callback from bind_account_library reads the
        // opening and the claim from the workspace, not from its arguments.
        ws.library_opening_ = LibraryOpening{link, binding->account_id, account, generation, ws.state_directory_};
        ready(ws, std::move(binding), wcx);
      });
    });
  };
  return cx.spawn(std::move(resolve));
}

// The panel must exist, as it is used here without a test. The empty div only gives `out` a value
// until the update replaces it.
glaze::AnyElement Workspace::render_account_library(glaze::Window& window, Context<Workspace>& cx) {
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  account_library_->update(cx.app(), [&](LibrariesPanel& p, LibrariesCx& pcx) {
    const auto [dark, palette] = appearance_;
    p.set_palette(dark, palette, pcx);
    out = p.render(window, pcx);
  });
  return out;
}

// The open flag is tested first, so a panel that was closed but kept takes no commands. Otherwise
// the panel's own answer is passed back unchanged.
std::optional<std::string> Workspace::route_account_library(std::string_view rest, Context<Workspace>& cx) {
  if (!account_library_open_) return std::string(kLibraryInactive);
  if (!account_library_) return std::string(kLibraryUnavailable);
  return account_library_->update(cx.app(), [&](LibrariesPanel& p, LibrariesCx& pcx) { return p.handle_named_action(rest, pcx); });
}

// Repeated calls do nothing. The panel, opening and claim all survive, so the same library can be
// opened again with its panel and saved links can still be loaded.
void Workspace::close_account_library(Context<Workspace>& cx) {
  if (!account_library_open_) return;
  // Cleared before the panel leaves, so changes the panel reports while leaving no longer repaint
  // the workspace.
  account_library_open_ = false;
  library_bind_task_.reset();
  if (account_library_) account_library_->update(cx.app(), [](LibrariesPanel& p, LibrariesCx& pcx) { p.leave(pcx); });
}

// Nothing is done while closed, because the next opening resolves the account anyway.
void Workspace::rebind_account_library(Context<Workspace>& cx) {
  if (account_library_open_) bind_account_library(false, cx);
}

// Gives nullopt without a settings panel, which the dispatch path treats like a changed session.
std::optional<settings_account::AccountRecord> Workspace::current_account_access(Context<Workspace>& cx) {
  if (!settings_) return std::nullopt;
  return settings_->update(cx.app(), [](ui::settings::SettingsPanel& p, Context<ui::settings::SettingsPanel>& pcx) {
    return p.account_access(pcx);
  });
}

void Workspace::deliver_library_result(std::uint64_t operation, const std::string& account, ual::LibraryOutcome outcome,
                                       Context<Workspace>& cx) {
  if (!account_library_) return;
  account_library_->update(cx.app(), [&](LibrariesPanel& p, LibrariesCx& pcx) {
    p.apply_owner_result(operation, account, std::move(outcome), pcx);
  });
}

// `receive` gets an error when the sequence is used up, nullopt when no account is bound, and
// otherwise the links or the owner's error later. A stale answer is dropped without calling it.
void Workspace::load_saved_links(SavedLinksReceiver receive, Context<Workspace>& cx) {
  // Tested before the increment, so the number cannot wrap round to one an older job still holds.
  if (saved_links_requests_ == std::numeric_limits<std::uint64_t>::max())
    return receive(std::expected<std::vector<al::Bookmark>, std::string>(std::unexpected("Saved links request sequence exhausted.")),
                   cx.app());
  // Counted before the account test, so even a request that finds no account outdates earlier
  // ones: if 4 is running and 5 is answered with nullopt, the answer to 4 is dropped.
  const std::uint64_t request = ++saved_links_requests_;
  if (!library_opening_ || !library_claim_) return receive(std::nullopt, cx.app());
  const LibraryOpening opening = *library_opening_;
  // The job holds its own handles and a copy of the opening, since the workspace may bind another
  // account meanwhile. The full name is needed because the member function of the same name hides
  // the free one.
  auto job = cx.app().background_executor().spawn(
      [owner = account_libraries_, claim = library_claim_, opening] { return halvo::workspace::load_saved_links(*owner, claim, opening); });
  tasks_.push_back(cx.spawn([job = std::move(job), request, opening, receive = std::move(receive)](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto links = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        // A newer request, a signed-out workspace or another bound account: the answer is stale.
        if (request != ws.saved_links_requests_ || !ws.library_opening_ || ws.library_opening_->account != opening.account ||
            ws.library_opening_->generation != opening.generation)
          return;
        receive(std::move(links), wcx.app());
      });
    });
  }));
}

void Workspace::handle_account_library_event(const ual::AccountLibrariesEvent& event, Context<Workspace>& cx) {
  using E = ual::AccountLibrariesEvent;
  if (std::holds_alternative<E::Back>(event.event)) return set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
  if (const auto* open = std::get_if<E::OpenLink>(&event.event)) {
    if (!ual::is_openable_link(open->url)) return set_notice(std::string(kUnsafeBookmark), cx);
    return cx.app().platform().open_url(open->url);
  }
  if (std::holds_alternative<E::SignIn>(event.event)) {
    if (!settings_) return set_notice(std::string("The native account owner is unavailable."), cx);
    set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
    settings_->update(cx.app(), [](ui::settings::SettingsPanel& p, Context<ui::settings::SettingsPanel>& pcx) {
      p.select_section(ui::settings::Section::halvo_cloud, pcx);
    });
    return;
  }
  // A passing check also ends a waiting pairing and releases the held session, silently; only a
  // refusal is shown. If the event's account is not the one the owner holds, the check does
  // nothing.
  if (const auto* leave = std::get_if<E::Leave>(&event.event)) {
    if (!library_opening_) return;
    auto checked = cx.app().background_executor().spawn(
        [owner = account_libraries_, account = leave->account, generation = library_opening_->generation] {
          return check_library_session(*owner, account, generation);
        });
    tasks_.push_back(cx.spawn([checked = std::move(checked)](glaze::WeakEntity<Workspace> weak,
                                                            glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto failure = co_await std::move(checked);
      if (!failure) co_return;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) { ws.set_notice(std::move(*failure), wcx); });
      });
    }));
    return;
  }
  // The remaining case is taken without a test, and std::get throws on another alternative, so a
  // new event kind needs its own branch above.
  const auto& dispatch = std::get<E::Dispatch>(event.event);
  const auto current = current_account_access(cx);
  // Three accounts must agree: the one settings report now, the bound one and the one the request
  // was made for. A request for "o:7" while settings report "o:8" is answered with an error and
  // never reaches the owner.
  if (!current || !library_opening_ || account_identity(current->origin, current->account_id) != dispatch.account ||
      library_opening_->account != dispatch.account)
    return deliver_library_result(dispatch.operation, dispatch.account, std::unexpected(std::string(ual::kNativeSessionChanged)), cx);
  // The claim comes from the dispatch, not from the workspace, so a request made under a retired
  // claim is refused. The request is taken out of its slot under a lock and can run only once.
  auto job = cx.app().background_executor().spawn(
      [owner = account_libraries_, claim = dispatch.claim, slot = dispatch.slot, opening = *library_opening_] {
        return run_library_request(*owner, claim, *slot, opening);
      });
  tasks_.push_back(cx.spawn([job = std::move(job), operation = dispatch.operation, account = dispatch.account](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto reply = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        ws.deliver_library_result(operation, account, std::move(reply), wcx);
      });
    });
  }));
}

namespace {

// An account-library operation in flight (a save, removal, pairing, import or copy) holds the
// quit until it is finished or cancelled. At the commit, and again at the application's quit,
// the library session of the bound account must still belong to the native account session
// that opened it; the check takes the owner's lock, so it runs off the interface thread.
class AccountLibrariesQuitJoin final : public quit::QuitJoin {
 public:
  // `opening` names the bound account's session, as the workspace keeps it; none while no
  // account is bound.
  AccountLibrariesQuitJoin(Workspace& workspace, glaze::App& app, std::shared_ptr<AccountLibraryOwner> owner,
                           const std::optional<LibraryOpening>& opening)
      : workspace_(workspace), app_(app), owner_(std::move(owner)), opening_(opening) {}
  std::string_view panel() const override { return "account libraries"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({AccountLibraryBusy, CheckAccountLibrary, LastAccountLibrary});
  }
  // The panel open when the quit asks: only one library is open at a time.
  bool account_library_busy() override {
    // Looks at the panel itself, not at whether it is showing, so an operation still pending in a
    // closed panel also holds the quit.
    const auto& library = workspace_.account_library_panel();
    return library && library->read(app_).pending();
  }
  void check_account_library(quit::Done done) override {
    auto checked = app_.background_executor().spawn(ownership_check());
    app_.foreground_executor()
        .spawn([checked = std::move(checked), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          auto failure = co_await std::move(checked);
          (void)async.update([&](glaze::App&) { done(std::move(failure)); });
        })
        .detach();
  }
  // Runs on a thread of its own and needs neither executor, unlike the check above. `done` is
  // therefore called on that thread, not on the interface thread.
  void last_check_account_library(quit::Done done) override {
    std::thread([check = ownership_check(), done = std::move(done)] { done(check()); }).detach();
  }

 private:
  // A poisoned owner is refused whether or not an account is bound; a session of another account
  // or generation has no binding left to check.
  std::function<quit::Sentence()> ownership_check() const {
    // Read when the check is asked for, on the calling thread. The returned function owns its
    // copies and a share of the owner, so it touches neither this object nor the workspace while
    // it runs elsewhere.
    std::string account = opening_ ? opening_->account : std::string();
    const std::uint64_t generation = opening_ ? opening_->generation : 0;
    return [owner = owner_, account = std::move(account), generation]() -> quit::Sentence {
      return check_library_session(*owner, account, generation);
    };
  }
  Workspace& workspace_;
  glaze::App& app_;
  std::shared_ptr<AccountLibraryOwner> owner_;
  // A reference to the workspace's own field, so each check sees the account bound at that moment,
  // not the one bound when the join was made. The workspace must outlive this object.
  const std::optional<LibraryOpening>& opening_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> Workspace::account_libraries_quit_join(Context<Workspace>& cx) {
  return std::make_shared<AccountLibrariesQuitJoin>(*this, cx.app(), account_libraries_, library_opening_);
}

}  // namespace halvo::workspace
