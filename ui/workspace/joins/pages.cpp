/*
 * Connects two native pages to the workspace: one drawn in the Projects mode, the other opening
 * what is submitted in the Paper composer. `start` must run first, since it fills both page
 * handles, and the other methods treat an empty handle as a page that is not there. `present` and
 * `render_mode` share the same two visibility tests, so the page switched on is also the one
 * drawn. Paper text passes through `take_text`, which turns it into a numbered registration and
 * clears the composer only once the page has accepted it. Actions from assistive technology enter
 * through the callback set in `accessibility_targets` and end in `perform_native_page_action`.
 */
#include "ui/workspace/joins/pages.h"

#include <limits>

#include "domain/display/display_url.h"
#include "ui/input/text_input.h"
#include "ui/native_page/page_panel.h"
#include "ui/native_page/paper_address.h"
#include "ui/quit/quit_join.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"
#include "ui/workspace_view/native_actions.h"
#include "ui/workspace_view/native_page_actions.h"

namespace halvo::workspace {

namespace np = ui::native_page;
using glaze::Context;

namespace {

// Who registers the Paper reader's pages.
inline constexpr std::string_view kPaperIdentity = "paper.composer";
inline constexpr std::string_view kPaperRegistrationsExhausted =
    "Paper page registrations exhausted; restart Halvo. Draft retained.";

// The private pages' part: before the Display helper retires, each page's renderer is ended
// and what it showed is released; closing a page cannot fail.
class PrivatePagesQuitJoin final : public quit::QuitJoin {
 public:
  // Both pages are held by reference to the join's own handles, so this object must not be used
  // after the `PagesJoin` that made it is gone.
  PrivatePagesQuitJoin(glaze::App& app, const PagesJoin::Page& project, const PagesJoin::Page& paper)
      : app_(app), native_page_a(project), native_page_b(paper) {}
  std::string_view panel() const override { return "private pages"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::PrivatePages}); }
  void close_private_pages() override {
    for (const PagesJoin::Page* page : {&native_page_a, &native_page_b})
      if (auto live = *page)
        live->update(app_, [](np::NativePagePanel& p, Context<np::NativePagePanel>& pcx) { p.clear(pcx); });
  }

 private:
  glaze::App& app_;
  const PagesJoin::Page& native_page_a;
  const PagesJoin::Page& native_page_b;
};

}  // namespace

void PagesJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  const auto panel = [&](np::PageKind kind) {
    return cx.app().new_entity<np::NativePagePanel>([&](Context<np::NativePagePanel>& pcx) {
      np::NativePagePanel page(kind, np::default_launcher(), pcx);
      // The page gets the workspace's own scene because `perform_native_page_action` later looks
      // in that scene for the painted control.
      page.set_semantic_scene(ws.semantic_scene());
      return page;
    });
  };
  native_page_a = panel(np::PageKind::project);
  native_page_b = panel(np::PageKind::paper);
  // The project page's status goes back to the display helper, whose view it shows.
  ws.keep_subscription(cx.subscribe<np::NativePageReport>(
      *native_page_a, [](Workspace& ws_entity, const glaze::Entity<np::NativePagePanel>&, const np::NativePageReport& report,
                    Context<Workspace>& wcx) {
        // The host is taken from the entity handed to the handler, so the subscription keeps no
        // reference to the `ws` of `start`.
        WorkspaceHost& ws = workspace_host(ws_entity);
        ws.on_native_page_report(report, wcx); }));
}

bool PagesJoin::project_shown(const WorkspaceHost& ws) const {
  return ws.presentation() >= kWorkspacePresentation && ws.mode() == WorkspaceMode::projects && ws.project_page();
}

bool PagesJoin::paper_shown(const WorkspaceHost& ws) const {
  return ws.presentation() >= kWorkspacePresentation && ws.mode() == WorkspaceMode::paper;
}

void PagesJoin::present(WorkspaceHost& ws, const workspace_view::ViewState&, WorkspaceCx& cx) {
  // Runs for both pages on every call, also with false: this is what switches a page off once its
  // mode or presentation is left.
  const auto present = [&](const Page& panel, bool on_screen) {
    if (!panel) return;
    auto visible = panel->update(cx.app(), [&](np::NativePagePanel& p, Context<np::NativePagePanel>& pcx) {
      p.set_active(on_screen, pcx);
      return p.set_surface_visible(on_screen, pcx);
    });
    if (!visible) ws.replace_notice(visible.error().message);
  };
  present(native_page_a, project_shown(ws));
  present(native_page_b, paper_shown(ws));
}

std::optional<SurfaceDraw> PagesJoin::render_mode(WorkspaceHost& ws, glaze::Window&, WorkspaceCx&) {
  if (native_page_a && project_shown(ws)) return SurfaceDraw{glaze::into_any_element(*native_page_a), true};
  if (native_page_b && paper_shown(ws)) return SurfaceDraw{glaze::into_any_element(*native_page_b), true};
  return std::nullopt;
}

std::optional<ComposerDestination> PagesJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                glaze::App&) {
  // An empty result means this join does not own the destination; that is also the answer for
  // Paper while its page has not been made.
  if (destination != DraftDestination::auxiliary(WorkspaceMode::paper) || !native_page_b) return std::nullopt;
  return ComposerDestination{destination, ws.retained_draft(destination), ws.composer(WorkspaceMode::paper), false};
}

// The text submitted in the Paper composer opens in the reader, an address as it stands and
// anything else as a search, and the reader is shown.
bool PagesJoin::take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) {
  // False leaves the text to others; true means it was dealt with here, refusals included. Each
  // refusal returns before the composer is cleared, so the user's text stays in place.
  if (mode != WorkspaceMode::paper) return false;
  if (!native_page_b) {
    ws.set_notice(absent_panel_text(WorkspaceMode::paper), cx);
    return true;
  }
  const std::string address = np::paper_address(text);
  auto origin = display::view_origin(address);
  if (!origin) {
    ws.set_notice(origin.error().message + " Draft retained.", cx);
    return true;
  }
  // Only the last accepted address is compared. Submitting A, A, B, A gives the numbers 1, 1, 2,
  // 3. The test for zero makes the first submission count as new whatever the address, as
  // `paper_address_` starts out empty.
  const bool new_address = paper_registrations_ == 0 || address != paper_address_;
  // Adding one to the maximum would wrap to 0 and reuse numbers. The address already open is still
  // accepted at the limit, because it needs no new number.
  if (new_address && paper_registrations_ == std::numeric_limits<std::uint64_t>::max()) {
    ws.set_notice(std::string(kPaperRegistrationsExhausted), cx);
    return true;
  }
  const std::uint64_t number = new_address ? paper_registrations_ + 1 : paper_registrations_;
  auto registered = native_page_b->update(cx.app(), [&](np::NativePagePanel& panel, Context<np::NativePagePanel>& pcx) {
    return np::register_page(panel, {std::string(kPaperIdentity), address, *origin, number}, pcx);
  });
  // Number and address change together and only on success. If registration 4 fails, the count
  // stays at 3 and the next attempt uses 4 again.
  if (registered) {
    paper_registrations_ = number;
    paper_address_ = address;
  }
  if (!registered) {
    ws.set_notice(registered.error().message + " Draft retained.", cx);
    return true;
  }
  ws.composer(WorkspaceMode::paper).update(cx.app(), [](input::TextInput& field, Context<input::TextInput>& fcx) {
    field.set_text("", fcx);
  });
  // From the bar the reader has no room: the page opens in the workspace view.
  if (ws.presentation() < kWorkspacePresentation) ws.set_mode(WorkspaceMode::paper, kWorkspacePresentation, cx);
  cx.notify();
  return true;
}

std::optional<std::string> PagesJoin::perform_native_page_action(WorkspaceHost& ws, const workspace_view::CapturedTarget& t, bool paper,
                                                    bool press, bool other_kind, glaze::Window& window, WorkspaceCx& cx) {
  const Page& panel = paper ? native_page_b : native_page_a;
  if (!panel) return std::string(np::kControlRetired);
  // A press leaves the checking of the control's identity to the page; the checks below serve the
  // other actions only.
  if (press) {
    Status done = panel->update(cx.app(), [&](np::NativePagePanel& p, Context<np::NativePagePanel>& pcx) {
      return p.activate_control(t.semantic_id, pcx);
    });
    if (!done) return done.error().message;
    return std::nullopt;
  }
  // The owner numbers first, as a press reads them; then whether they are the page's current
  // owner; only then is another kind of action unsupported.
  if (auto owner = np::parse_control_owner(paper ? np::PageKind::paper : np::PageKind::project, t.semantic_id); !owner)
    return owner.error().message;
  const auto& current = panel->read(cx.app());
  if (current.control_identity(cx.app()) != t.semantic_id) return std::string(np::kControlRetired);
  if (other_kind) return std::string(workspace_view::kUnsupportedPageAction);
  // Focus moves only to the control that was painted under the focus identity the request saw.
  std::optional<glaze::FocusId> captured;
  // If no entry with this identity is painted, `captured` stays empty, matches no control and the
  // request is refused.
  for (const auto& entry : ws.semantic_scene()->entries())
    if (entry.author_key == t.semantic_id && entry.painted) captured = entry.painted->focus_handle;
  if (captured != current.page_control().id()) return std::string(workspace_view::kUnsupportedPageAction);
  window.focus(current.page_control().id());
  return std::nullopt;
}

std::shared_ptr<quit::QuitJoin> PagesJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<PrivatePagesQuitJoin>(cx.app(), native_page_a, native_page_b);
}

void PagesJoin::accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                                      WorkspaceCx& cx) {
  // The callback keeps references to the workspace, window and context, so it may be called only
  // while those live. The view is copied from the routing context now and must be set before this
  // runs, whereas closing state and project page are read at each call.
  context.native_page = [this, &ws, &window, &cx, view = context.view](
                            const workspace_view::CapturedTarget& t,
                            const accessibility::ActionRequest& r) -> std::optional<std::string> {
    auto page = workspace_view::check_native_page_action(t.semantic_id, r, {*view, ws.closing(), ws.project_page()});
    if (!page) return page.error();
    return perform_native_page_action(ws, t, page->paper, page->press, page->other_kind, window, cx);
  };
}

}  // namespace halvo::workspace
