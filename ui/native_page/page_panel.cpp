/*
 * Keeps one web page at a time in a panel and drives it through loading, shown and failed.
 * Registering a page, binding a claim or reloading without a working surface records the target
 * and sets the status to loading; the next render of an active panel then opens the surface. From
 * there an observation of the surface turns renderer snapshots into status changes and reports.
 * The request number, registration and renderer generation together name the reload control, so a
 * press that carries earlier numbers is refused. For private pages the panel also records when
 * their image was in a presented frame.
 */
#include "ui/native_page/page_panel.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "foundation/url/url.h"
#include "glaze/elements/canvas.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/native_page/web_surface_open.h"

namespace halvo::ui::native_page {

namespace web = halvo::linux_web;
using glaze::Context;

namespace {
// Request numbers stop here and further openings fail; wrapping to zero would let an old control
// identity match a new request.
constexpr std::uint64_t kLastRequest = std::numeric_limits<std::uint64_t>::max();

// Accepts plain digits over the whole text: "12" gives 12, while "+12", "12x", an empty text and a
// number beyond 64 bits give nothing.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || at != end) return std::nullopt;
  return value;
}

PageStatus loading() { return {PageStatus::State::loading, {}}; }
PageStatus failed(std::string text) { return {PageStatus::State::failed, std::move(text)}; }
}  // namespace

std::string_view kind_name(PageKind kind) { return kind == PageKind::paper ? "paper" : "project"; }

// Request 3, registration 7 and generation 2 of a paper page give "native-page.paper:3:7:2";
// parse_control_owner reads this form back and must change with it.
std::string control_identity(PageKind kind, const ControlOwner& owner) {
  return fmt::format("native-page.{}:{}:{}:{}", kind_name(kind), owner.request, owner.registration, owner.generation);
}

// Splits off one number per round. "native-page.paper:3:7" ends too early and counts as missing;
// "native-page.paper:3:7:2:1" has one number too many and counts as invalid, as does the prefix of
// the other kind.
Result<ControlOwner> parse_control_owner(PageKind kind, std::string_view owner) {
  const std::string prefix = fmt::format("native-page.{}:", kind_name(kind));
  if (!owner.starts_with(prefix)) return fail(std::string(kInvalidOwner));
  owner.remove_prefix(prefix.size());
  std::uint64_t numbers[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (owner.empty()) return fail(std::string(kMissingOwner));
    const auto colon = owner.find(':');
    const std::string_view part = owner.substr(0, colon);
    // A separator must lead to a further number; a fourth one does not belong.
    if (i < 2 && colon == std::string_view::npos) return fail(std::string(kMissingOwner));
    if (i == 2 && colon != std::string_view::npos) return fail(std::string(kInvalidOwner));
    auto value = decimal(part);
    if (!value) return fail(std::string(part.empty() ? kMissingOwner : kInvalidOwner));
    numbers[i] = *value;
    owner = colon == std::string_view::npos ? std::string_view{} : owner.substr(colon + 1);
  }
  return ControlOwner{numbers[0], numbers[1], numbers[2]};
}

PageClock system_page_clock() {
  return []() -> std::optional<double> {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() <= 0) return std::nullopt;
    return std::chrono::duration<double>(since).count();
  };
}

PageLauncher default_launcher() {
  return [](web::LaunchRequest request) { return web::launch(std::move(request)); };
}

NativePagePanel::NativePagePanel(PageKind kind, PageLauncher launch, Context<NativePagePanel>& cx)
    : NativePagePanel(kind, std::move(launch), system_page_clock(), cx) {}

NativePagePanel::NativePagePanel(PageKind kind, PageLauncher launch, PageClock clock, Context<NativePagePanel>& cx)
    : kind_(kind), launch_(std::move(launch)), clock_(std::move(clock)), page_control_(cx.focus_handle()) {}

Status bind_private_page(NativePagePanel& panel, std::optional<PrivateAccount> account,
                         std::shared_ptr<const PortalClaim> claim, Context<NativePagePanel>& cx) {
  return panel.bind_private_page(std::move(account), std::move(claim), cx);
}

// A null claim empties the panel but still stores the account. Otherwise this replaces the page
// and leaves the opening to a later render, where private_launch checks account and claim.
Status NativePagePanel::bind_private_page(std::optional<PrivateAccount> account, std::shared_ptr<const PortalClaim> claim,
                                          Context<NativePagePanel>& cx) {
  if (!claim) {
    account_ = std::move(account);
    clear(cx);
    return {};
  }
  // Tested before the current page is touched, so a refusal leaves it running.
  if (request_ == kLastRequest) return fail(std::string(kRequestsExhausted));
  ++request_;
  if (auto ended = close_surface(cx)) web::terminate_renderer(*ended);
  // A private app never hands its renderer on: each opening starts afresh.
  predecessor_.reset();
  account_ = std::move(account);
  // The address shown until the page opens; the opening forms it again from the claim's route.
  auto path = personal_apps::app_page_path(claim->route);
  // A route without a valid path falls back to "/" here for display; the opening fails on the same
  // route with its own message.
  destination_ = claim->origin + (path ? *path : std::string("/"));
  claim_ = std::move(claim);
  committed_address_.reset();
  // The renderer keeps a private app inside its origin; the panel's policy only marks it open.
  navigation_policy_ = display::ViewOrigin{};
  // The old number belongs to the closed renderer; left standing, it could equal the new
  // renderer's revision and make refresh_status skip that state.
  seen_revision_ = 0;
  visible_sent_ = false;
  found_.reset();
  observed_request_.reset();
  status_ = loading();
  emit_report(cx);
  cx.notify();
  return {};
}

void NativePagePanel::bind_account(std::optional<PrivateAccount> account, Context<NativePagePanel>& cx) {
  if (account_ == account) return;
  account_ = std::move(account);
  cx.notify();
}

Result<std::pair<std::string, web::LaunchClaim>> check_private_claim(const PrivateAccount& account,
                                                                     const PortalClaim& claim,
                                                                     std::optional<double> now) {
  const std::string path = HALVO_TRY(personal_apps::app_page_path(claim.route));
  if (!now) return fail(std::string(kClockUnavailable));
  // The expiry must lie after now and at most kMaxClaimSeconds ahead: with now at 1000, an expiry
  // of 1000 is already refused, and so is one further off than that limit.
  const bool current = claim.account_id == account.account_id && claim.binding == account.binding &&
                       claim.expires > *now && claim.expires - *now <= kMaxClaimSeconds;
  if (!current) return fail(std::string(kClaimRefused));
  auto origin = Url::parse(claim.origin);
  if (origin && origin->scheme != "https") return fail(std::string(kClaimNeedsHttps));
  if (!origin) return fail(std::string(kInvalidPrivateOrigin));
  if (!origin->host || origin->host->empty()) return fail(std::string(kInvalidPrivateHost));
  // The session cookie is only ever set for the account's own origin.
  if (claim.origin != account.origin) return fail(std::string(kClaimRefused));
  return std::pair(claim.origin + path, web::LaunchClaim{.host = *origin->host, .expires = claim.expires,
                                                         .secret = claim.secret});
}

// Needs claim_ to be set, which open_page tests before calling. An absent clock is passed on as an
// absent time and refused by the check.
Result<std::pair<std::string, web::LaunchClaim>> NativePagePanel::private_launch() const {
  if (!account_) return fail(std::string(kPrivateAccountChanged));
  return check_private_claim(*account_, *claim_, clock_ ? clock_() : std::nullopt);
}

Status register_page(NativePagePanel& panel, PageRegistration registration, Context<NativePagePanel>& cx) {
  return panel.register_page(std::move(registration), cx);
}

bool valid_page_identity(std::string_view identity) {
  if (identity.empty() || identity.size() > kMaxPageIdentityBytes) return false;
  return std::none_of(identity.begin(), identity.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters; with it, UTF-8 text passes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The tests of identity, policy and request number come before the first change, so a refused
// registration leaves the current page as it was.
Status NativePagePanel::register_page(PageRegistration registration, Context<NativePagePanel>& cx) {
  if (!valid_page_identity(registration.identity)) return fail(std::string(kNoCapturedIdentity));
  if (!display::check_navigation(registration.policy, registration.destination))
    return fail(std::string(kDestinationOutsidePolicy));
  // The same page asked for again while it is not loading: its renderer keeps running.
  const bool same = !claim_ && identity_ == registration.identity && registration_ == registration.registration &&
                    destination_ == registration.destination && navigation_policy_ == registration.policy;
  // A failed page also stays as it is here; trying it again goes through reload. A page still
  // loading is started over under a new request number.
  if (same && status_.state != PageStatus::State::loading) return {};
  if (request_ == kLastRequest) return fail(std::string(kRequestsExhausted));
  ++request_;
  // The replaced page ends now; its renderer still goes to the next launch, which waits for it.
  if (auto ended = close_surface(cx)) web::terminate_renderer(*ended);
  identity_ = std::move(registration.identity);
  destination_ = std::move(registration.destination);
  // Otherwise open_page would prefer the address the replaced page was last on over the new
  // destination.
  committed_address_.reset();
  navigation_policy_ = registration.policy;
  registration_ = registration.registration;
  seen_revision_ = 0;
  visible_sent_ = false;
  found_.reset();
  status_ = loading();
  emit_report(cx);
  cx.notify();
  return {};
}

// Leaves the renderer in predecessor_ and also returns it, so the caller decides whether to end it
// and whether to keep the handover. Without a surface it leaves predecessor_ alone, so a renderer
// still waiting to be handed on is kept.
std::optional<web::WebRenderer> NativePagePanel::close_surface(Context<NativePagePanel>& cx) {
  surface_observation_.reset();
  if (!surface_) return std::nullopt;
  web::WebRenderer renderer = surface_->read(cx.app()).renderer();
  surface_.reset();
  predecessor_ = renderer;
  return renderer;
}

// Ends the renderer and returns to the state without a page. The request number stays, so numbers
// already used are not given out again.
void NativePagePanel::clear(Context<NativePagePanel>& cx) {
  if (auto ended = close_surface(cx)) web::terminate_renderer(*ended);
  predecessor_.reset();
  claim_.reset();
  observed_request_.reset();
  identity_.clear();
  destination_.reset();
  committed_address_.reset();
  navigation_policy_.reset();
  seen_revision_ = 0;
  visible_sent_ = false;
  found_.reset();
  status_ = {};
  cx.notify();
}

// Takes one of two ways: a working page is navigated again in its running renderer, while a failed
// or unopened one is set to loading for a later render to open.
Status NativePagePanel::reload(Context<NativePagePanel>& cx) {
  if (!destination_ || !navigation_policy_) return fail(std::string(kNoPageOpen));
  if (request_ == kLastRequest) return fail(std::string(kRequestsExhausted));
  ++request_;
  observed_request_.reset();
  if (status_.state != PageStatus::State::failed && surface_) {
    const web::WebRenderer& renderer = surface_->read(cx.app()).renderer();
    // The renderer's present address is used, not the registered destination, so a reload stays
    // where the page has gone since it opened.
    return web::navigate(renderer, web::snapshot(renderer).url);
  }
  if (auto closed = close_surface(cx)) {
    if (claim_) {
      // A private app's renderer ends here; it is handed to no later launch.
      web::terminate_renderer(*closed);
      predecessor_.reset();
    }
    // Reopen where the page last was, while that still lies within the registration's policy.
    const std::string address = web::snapshot(*closed).url;
    // If the address fails the policy, committed_address_ keeps its former value, and without one
    // the page reopens at its destination.
    if (display::check_navigation(*navigation_policy_, address)) committed_address_ = address;
  }
  visible_sent_ = false;
  seen_revision_ = 0;
  found_.reset();
  status_ = loading();
  emit_report(cx);
  cx.notify();
  return {};
}

// Gives 0 while no surface is open, so a control drawn before the opening still has a complete
// identity.
std::uint64_t NativePagePanel::generation(glaze::App& app) const {
  if (!surface_) return 0;
  return web::snapshot(surface_->read(app).renderer()).generation;
}

std::string NativePagePanel::control_identity(glaze::App& app) const {
  return native_page::control_identity(kind_, {request_, registration_, generation(app)});
}

// The identity must equal the present one in all three numbers: a control drawn under request 3 is
// refused once a reload has made it 4.
Status NativePagePanel::activate_control(std::string_view owner, Context<NativePagePanel>& cx) {
  const ControlOwner captured = HALVO_TRY(parse_control_owner(kind_, owner));
  const ControlOwner current{request_, registration_, generation(cx.app())};
  if (!active_ || !control_drawn_ || !destination_ || captured != current) return fail(std::string(kControlRetired));
  return reload(cx);
}

Status NativePagePanel::set_surface_visible(bool visible, Context<NativePagePanel>& cx) {
  if (visible == visible_requested_ && (!surface_ || visible_sent_ == visible)) return {};
  // A private app's frame is observed again once it is back on screen.
  if (!visible) observed_request_.reset();
  if (surface_) {
    // A failure returns here, before visible_sent_ and visible_requested_ change, so repeating the
    // same call sends the request again.
    HALVO_TRY(web::set_visible(surface_->read(cx.app()).renderer(), visible));
    visible_sent_ = visible;
  }
  visible_requested_ = visible;
  cx.notify();
  return {};
}

// The redraw matters: render opens a loading page only while the panel is active, so activating
// can start the renderer.
void NativePagePanel::set_active(bool active, Context<NativePagePanel>& cx) {
  if (active_ == active) return;
  active_ = active;
  cx.notify();
}

// Returns whether the key was used. Tab and Shift+Tab move the focus on from the reload control
// and Enter or Space presses it, while Ctrl+R does not need the control to be focused.
bool NativePagePanel::key_down(const glaze::Keystroke& keystroke, glaze::Window& window, Context<NativePagePanel>& cx) {
  const auto& m = keystroke.modifiers;
  const bool reload_key = m.control && !m.alt && !m.shift && !m.platform && keystroke.key == "r";
  const auto focused = window.focused(cx.app());
  const bool on_control = focused && focused->id() == page_control_.id();
  if (on_control && keystroke.key == "tab" && !m.control && !m.alt && !m.platform) {
    if (m.shift)
      window.focus_prev();
    else
      window.focus_next();
    return true;
  }
  const bool press = on_control && !m.control && !m.alt && !m.shift && !m.platform &&
                     (keystroke.key == "enter" || keystroke.key == "space");
  if (!(reload_key || press) || !active_ || !control_drawn_) return false;
  (void)activate_control(control_identity(cx.app()), cx);
  return true;
}

void NativePagePanel::set_status(PageStatus status, Context<NativePagePanel>& cx) {
  if (status_ == status) return;
  status_ = std::move(status);
  emit_report(cx);
  cx.notify();
}

void NativePagePanel::emit_report(Context<NativePagePanel>& cx) {
  cx.emit(NativePageReport{registration_, destination_.value_or(std::string()), status_});
}

void NativePagePanel::refresh_status(Context<NativePagePanel>& cx) {
  if (!surface_) return;
  const web::WebRendererState state = web::snapshot(surface_->read(cx.app()).renderer());
  if (state.revision == seen_revision_) return;
  seen_revision_ = state.revision;
  // An error wins over readiness. A renderer that is ready but has no loader_id yet still counts
  // as loading.
  PageStatus next = state.error                        ? failed(*state.error)
                    : state.ready && state.loader_id   ? PageStatus{PageStatus::State::shown, {}}
                                                       : loading();
  // A change of found alone redraws the panel but sends no report, since the report does not carry
  // it.
  if (next == status_ && state.found == found_) return;
  const bool changed = next != status_;
  status_ = std::move(next);
  found_ = state.found;
  if (changed) emit_report(cx);
  cx.notify();
}

// Called from render while the status is loading. A failure sets it to failed, so later renders do
// not try again until something sets loading.
void NativePagePanel::open_page(Context<NativePagePanel>& cx) {
  WebSurfaceRequest request;
  if (claim_) {
    auto launch = private_launch();
    if (!launch) {
      set_status(failed(launch.error().message), cx);
      return;
    }
    request = {.address = std::move(launch->first), .policy = "hosted", .claim = std::move(launch->second)};
  } else {
    if ((!committed_address_ && !destination_) || !navigation_policy_) {
      set_status(failed(std::string(kNoDestination)), cx);
      return;
    }
    // A page reopened after a failure goes to the address reload kept, others to their
    // destination. The waiting renderer is moved out here, so it is handed to one launch at most,
    // even if this one fails.
    request = {.address = committed_address_.value_or(*destination_),
               .policy = std::string(kind_name(kind_)),
               .profile = std::nullopt,
               .predecessor = std::exchange(predecessor_, std::nullopt)};
  }
  auto opened = open_web_surface(cx.app(), launch_, std::move(request));
  if (!opened) {
    set_status(failed(opened.error().message), cx);
    return;
  }
  // A failed call does not stop the opening: visible_sent_ stays false, so a later
  // set_surface_visible(true) sends it again instead of returning early.
  visible_sent_ = web::set_visible(opened->renderer, true).has_value();
  surface_observation_ = cx.observe(opened->surface, [](NativePagePanel& panel, auto, Context<NativePagePanel>& pcx) {
    panel.refresh_status(pcx);
    // A new page image may be the frame the observation waits for: draw again to look.
    if (panel.frame_observation_due()) pcx.notify();
  });
  surface_ = std::move(opened->surface);
  predecessor_.reset();
  cx.notify();
}

// Comparing with request_ makes this due once per request: after request 5 is observed it is false
// until a reload or a new page raises the number, or hiding the page clears the mark.
bool NativePagePanel::frame_observation_due() const {
  return active_ && claim_ && surface_ && visible_requested_ && visible_sent_ &&
         status_.state == PageStatus::State::shown && observed_request_ != request_;
}

// An invisible element that learns which frame is being drawn and, once that frame has been
// presented, checks that the private app's page was really painted in it.
glaze::AnyElement NativePagePanel::frame_observer(Context<NativePagePanel>& cx) {
  glaze::Style style;
  style.size = {glaze::Length::px(0), glaze::Length::px(0)};
  return glaze::into_any_element(
      glaze::canvas<std::monostate>(
          [weak = cx.weak_entity()](glaze::Bounds<float>, glaze::Window& window, glaze::App& app) {
            // Without a token there is no frame to check later, so a due observation fails the
            // page rather than staying open.
            auto token = window.candidate_frame_token();
            if (!token) {
              (void)weak.update(app, [](NativePagePanel& p, Context<NativePagePanel>& pcx) {
                if (p.frame_observation_due()) p.set_status(failed(std::string(kFrameUnobserved)), pcx);
              });
              return std::monostate{};
            }
            window.on_next_frame([weak, frame = *token](glaze::Window& w, glaze::App& next) {
              // Still the window's frame when the next one is asked for: it was presented, not
              // held back for its contours or superseded by a newer draw.
              const bool presented = w.candidate_frame_token_is_current(frame);
              (void)weak.update(next, [&](NativePagePanel& p, Context<NativePagePanel>& pcx) {
                p.frame_presented(frame, presented, pcx);
              });
            });
            return std::monostate{};
          },
          [](glaze::Bounds<float>, std::monostate&, glaze::Window&, glaze::App&) {})
          .style(std::move(style)));
}

void NativePagePanel::frame_presented(glaze::CandidateFrameToken token, bool presented, Context<NativePagePanel>& cx) {
  // Asked again because time has passed since the callback was set, and the page may have been
  // hidden, closed or already observed.
  if (!frame_observation_due()) return;
  const ui::linux_web::LinuxWebSurface& surface = surface_->read(cx.app());
  const web::WebRendererState state = web::snapshot(surface.renderer());
  const auto& painted = surface.painted_frame();
  // The generations must agree: an image of generation 4 with the renderer already at 5 shows the
  // page before, which proves nothing for this request.
  const bool page_current = state.ready && surface.image() && surface.frame_generation() == state.generation;
  if (presented && page_current && painted && painted->first == token) {
    observed_request_ = request_;
    cx.notify();
    return;
  }
  // That frame is no evidence: it was not presented, or was drawn before the page's image
  // reached the surface. Nothing else would draw again, so the observation would wait for
  // ever: the next frame is observed instead. A page whose image is still to come is drawn
  // again when it arrives (the surface's observation asks for that).
  if (page_current) cx.notify();
}

glaze::AnyElement NativePagePanel::reload_control(Context<NativePagePanel>& cx) {
  // activate_control and key_down refuse until this is set, so a control that has not been drawn
  // cannot be used.
  control_drawn_ = true;
  auto weak = cx.weak_entity();
  const bool is_failed = status_.state == PageStatus::State::failed;
  const char* label = is_failed ? "Retry page" : "Reload page";
  auto element = glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name(glaze::SharedString(std::string(kReloadElement))))
          .track_focus(page_control_)
          .p(glaze::DefiniteLength::px(4))
          .on_click([weak](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
            (void)weak.update(app, [](NativePagePanel& p, Context<NativePagePanel>& pcx) { (void)p.reload(pcx); });
          })
          .child(glaze::text(glaze::SharedString(label))));
  if (!semantic_scene_) return element;
  const std::string identity = control_identity(cx.app());
  semantic::PaintedSemantics node;
  node.author_key = identity;
  node.role = semantic::Role::Button;
  node.label = label;
  node.focus_handle = page_control_.id();
  // The node is found by its identity; its press names the control's kind of action.
  node.actions.push_back({semantic::ActionKind::Click, fmt::format("native-page.{}.reload", kind_name(kind_))});
  node.actions.push_back({semantic::ActionKind::Focus, {}});
  return glaze::into_any_element(
      semantic::SemanticElement(identity, semantic_scene_, std::move(element)).snapshot(std::move(node)));
}

glaze::AnyElement NativePagePanel::render(glaze::Window&, Context<NativePagePanel>& cx) {
  // Must come before the children are chosen: open_page can set surface_ or a failed status, and
  // the branches below then show that result in the same render.
  if (active_ && !surface_ && status_.state == PageStatus::State::loading) open_page(cx);
  auto root = glaze::div()
                  .id(glaze::ElementId::name(glaze::SharedString(fmt::format("native-page.{}", kind_name(kind_)))))
                  .size_full()
                  .flex_col()
                  .on_key_down([weak = cx.weak_entity()](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase,
                                                         glaze::Window& w, glaze::App& app) {
                    if (phase != glaze::DispatchPhase::Bubble) return;
                    bool taken = false;
                    (void)weak.update(app, [&](NativePagePanel& p, Context<NativePagePanel>& pcx) {
                      taken = p.key_down(e.keystroke, w, pcx);
                    });
                    if (taken) app.stop_propagation();
                  });
  if (destination_) (void)std::move(root).child(reload_control(cx));
  auto weak = cx.weak_entity();
  // Failure is tested first because a renderer error leaves surface_ set; the message then takes
  // the place of the page, and reload closes that surface.
  if (status_.state == PageStatus::State::failed) {
    (void)std::move(root)
        .child(glaze::text(glaze::SharedString(status_.text)))
        .child(glaze::div()
                   .id(glaze::ElementId::name(glaze::SharedString(std::string(kRetryElement))))
                   .p(glaze::DefiniteLength::px(4))
                   .on_click([weak](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                     (void)weak.update(app, [](NativePagePanel& p, Context<NativePagePanel>& pcx) { (void)p.reload(pcx); });
                   })
                   .child(glaze::text(glaze::SharedString("Retry"))));
  } else if (surface_) {
    (void)std::move(root).child(glaze::div().flex_grow().w(glaze::Length::full()).child(glaze::into_any_element(*surface_)));
    // Added only while an observation is due, so the extra frame callbacks stop once the page has
    // been observed.
    if (frame_observation_due()) (void)std::move(root).child(frame_observer(cx));
  } else if (status_.state == PageStatus::State::loading) {
    (void)std::move(root).child(glaze::text(glaze::SharedString(std::string(kLoadingView))));
  } else {
    (void)std::move(root).child(glaze::text(glaze::SharedString(std::string(kNoViewRegistered))));
  }
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::native_page
