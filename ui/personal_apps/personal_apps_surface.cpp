/*
 * Hosts the list panel and the page an opened app is shown in, and draws one or the other
 * according to portal_. An OpenPrivatePage event from the panel has its claim checked, bound to
 * the page and shown, and the outcome goes back through finish_open(). bind() passes account
 * changes to both children, present() passes on visibility, and route() takes named actions. The
 * list panel lives on behind an open page and keeps its state.
 */
#include "ui/personal_apps/personal_apps_surface.h"

#include <utility>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"

namespace halvo::ui::personal_apps {

namespace np = ui::native_page;
using glaze::Context;
using SurfaceCx = Context<PersonalAppsSurface>;
using PanelCx = Context<PersonalAppsPanel>;
using PageCx = Context<np::NativePagePanel>;

// An empty clock or launcher falls back to the native-page default. The clock is also kept in
// clock_, so claims are checked here against the same time source the page was given.
PersonalAppsSurface::PersonalAppsSurface(SurfaceOptions options, SurfaceCx& cx)
    : clock_(options.clock ? std::move(options.clock) : np::system_page_clock()) {
  panel_ = cx.app().new_entity<PersonalAppsPanel>(
      [&](PanelCx& pcx) { return PersonalAppsPanel(std::move(options.panel), pcx); });
  auto launch = options.launch ? std::move(options.launch) : np::default_launcher();
  // A private app's page is never one of the registered Paper or Project View pages: its
  // control is not published under their identities, so assistive technology reaches only the
  // list's controls.
  private_page = cx.app().new_entity<np::NativePagePanel>([&](PageCx& pcx) {
    return np::NativePagePanel(np::PageKind::project, std::move(launch), clock_, pcx);
  });
  subscriptions_.push_back(cx.subscribe<PersonalAppsEvent>(
      panel_, [](PersonalAppsSurface& s, const auto&, const PersonalAppsEvent& e, SurfaceCx& scx) {
        if (std::holds_alternative<Back>(e.event)) {
          scx.emit(SurfaceBack{});
        } else if (const auto* open = std::get_if<OpenPrivatePage>(&e.event)) {
          s.open_private_page(*open, scx);
        }
        // A cancelled or superseded opening has nothing pending here: a claim is handed to the
        // page, or refused, as soon as it arrives.
      }));
  subscriptions_.push_back(cx.observe(panel_, [](PersonalAppsSurface&, const auto&, SurfaceCx& scx) { scx.notify(); }));
  subscriptions_.push_back(cx.observe(private_page, [](PersonalAppsSurface& s, const auto&, SurfaceCx& scx) {
    // While the list is drawn, a change in the page alters nothing on show.
    if (s.portal_) scx.notify();
  }));
}

std::optional<std::string> PersonalAppsSurface::set_semantic_scene(semantic::SemanticSceneHandle scene, SurfaceCx& cx) {
  return panel_.update(cx.app(), [&](PersonalAppsPanel& p, PanelCx& pcx) { return p.set_semantic_scene(std::move(scene), pcx); });
}

// Empty when signed out.
std::optional<np::PrivateAccount> PersonalAppsSurface::page_account() const {
  if (!binding_) return std::nullopt;
  return np::PrivateAccount{binding_->origin, binding_->account_id, binding_->binding};
}

void PersonalAppsSurface::bind(std::optional<Binding> binding, SurfaceCx& cx) {
  if (binding == binding_) return;
  // Set before page_account() is called, which reads it.
  binding_ = std::move(binding);
  // A page of the previous account ends with it.
  if (portal_) close_portal(cx);
  const auto account = page_account();
  // The page gets the new account, or none, and no claim; a claim reaches it only through
  // open_private_page().
  private_page.update(cx.app(), [&](np::NativePagePanel& p, PageCx& pcx) {
    (void)p.bind_private_page(account, nullptr, pcx);
  });
  panel_.update(cx.app(), [&](PersonalAppsPanel& p, PanelCx& pcx) { p.bind(binding_, pcx); });
  cx.notify();
}

// With a page open, present(true, false) makes it active but not visible: being active needs only
// a shown surface, being visible also needs it on screen. The returned status is that of the
// visibility change.
Status PersonalAppsSurface::present(bool shown, bool on_screen, SurfaceCx& cx) {
  if (shown != shown_) {
    shown_ = shown;
    panel_.update(cx.app(), [&](PersonalAppsPanel& p, PanelCx& pcx) { p.set_visible(shown, pcx); });
    cx.notify();
  }
  // A surface that is not shown counts as off screen, whatever the caller passes.
  on_screen_ = shown && on_screen;
  const bool page_shown = on_screen_ && portal_;
  return private_page.update(cx.app(), [&](np::NativePagePanel& p, PageCx& pcx) {
    p.set_active(shown && portal_, pcx);
    return p.set_surface_visible(page_shown, pcx);
  });
}

// Every path calls finish once, because the panel refuses refreshes and further openings until it
// hears the outcome of this request.
void PersonalAppsSurface::open_private_page(const OpenPrivatePage& open, SurfaceCx& cx) {
  const auto finish = [&](Status outcome) {
    panel_.update(cx.app(), [&](PersonalAppsPanel& p, PanelCx& pcx) { p.finish_open(open.request, outcome, pcx); });
  };
  if (!binding_ || !open.claim) return finish(fail(std::string(kAccountChanged)));
  // A claim carrying another binding value is refused even when origin and account id are
  // unchanged.
  if (open.claim->binding != binding_->binding) return finish(fail(std::string(kRetiredScope)));
  // Has a value here because binding_ was tested above, so it can be dereferenced below.
  const auto account = page_account();
  // The same checks the page makes at every opening, so a refused claim never reaches it.
  auto checked = np::check_private_claim(*account, *open.claim, clock_ ? clock_() : std::nullopt);
  if (!checked) return finish(fail(checked.error().message));
  Status handed = private_page.update(cx.app(), [&](np::NativePagePanel& p, PageCx& pcx) {
    return p.bind_private_page(account, open.claim, pcx);
  });
  if (!handed) return finish(std::move(handed));
  // Set only once the page has taken the claim, and before present(), which reads it to decide
  // visibility.
  portal_ = true;
  // Shown at once when the surface is on screen; present() keeps it so on every frame.
  (void)present(shown_, on_screen_, cx);
  // On success the panel clears its opening and starts a refresh behind the page.
  finish({});
  cx.notify();
}

// Used when the account changes. route() takes the same steps for "portal-back" but also returns a
// failure to hide.
void PersonalAppsSurface::close_portal(SurfaceCx& cx) {
  portal_ = false;
  private_page.update(cx.app(), [&](np::NativePagePanel& p, PageCx& pcx) {
    p.set_active(false, pcx);
    (void)p.set_surface_visible(false, pcx);
  });
  cx.notify();
}

std::optional<std::string> PersonalAppsSurface::route(std::string_view rest, SurfaceCx& cx) {
  if (rest == "portal-back") {
    // Going back with no page open is not a refusal.
    if (!portal_) return std::nullopt;
    // Cleared before hiding, so the list returns even when hiding fails and its message is passed
    // back.
    portal_ = false;
    Status hidden = private_page.update(cx.app(), [&](np::NativePagePanel& p, PageCx& pcx) {
      p.set_active(false, pcx);
      return p.set_surface_visible(false, pcx);
    });
    cx.notify();
    if (!hidden) return hidden.error().message;
    return std::nullopt;
  }
  // While a page is open, list actions stop here and never reach the panel.
  if (portal_) return std::string(kReturnFirst);
  return panel_.update(cx.app(), [&](PersonalAppsPanel& p, PanelCx& pcx) { return p.handle_named_action(rest, pcx); });
}

glaze::AnyElement user_gen_entry(std::function<void(const std::string& command, glaze::App& app)> run) {
  return glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name(glaze::SharedString(std::string(kOpenControl))))
          .flex_col()
          .p(glaze::DefiniteLength::px(8))
          .on_click([run = std::move(run)](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
            // With an empty run, a click does nothing.
            if (run) run("plugins:" + std::string(kOpenControl), app);
          })
          .child(glaze::text(glaze::SharedString("User Gen")))
          .child(glaze::text(glaze::SharedString("User-generated custom modes and agent tools"))));
}

// Depends on portal_, so code that changes it must also call cx.notify(), as its three writers do.
glaze::AnyElement PersonalAppsSurface::render(glaze::Window&, SurfaceCx&) {
  if (portal_) return glaze::into_any_element(private_page);
  return glaze::into_any_element(panel_);
}

}  // namespace halvo::ui::personal_apps
