#pragma once
// The view that shows one dedicated web page: the page registered for the Paper or the Project
// View mode, or a private app of the signed-in account. It launches the page's renderer when it
// is first drawn, mirrors the renderer's state into a loading, shown or failed status, and
// reloads through its Retry and Reload controls. A closed Paper or Project View page hands its
// renderer to the next launch, which ends that process before the new one starts; a private app
// opens with its account's claim (checked again at every opening), in nonpersistent storage,
// and its renderer is terminated when it closes.
//
//   auto panel = app.new_entity<NativePagePanel>([](auto& cx) {
//     return NativePagePanel(PageKind::project, default_launcher(), cx);
//   });
//   // in an update of the panel:
//   register_page(page, {.identity = "paper", .destination = url, .policy = origin, .registration = 1}, cx);
//   page.set_active(true, cx);  // then render the entity as a child element
//
// The Reload control has an identity, "native-page.<kind>:<request>:<registration>:<generation>",
// so that an activation captured before a reload or a re-registration is refused as retired.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/display/display_url.h"
#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/keymap/focus.h"
#include "glaze/renderer/candidate_frame.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/linux_web/renderer.h"
#include "platform/personal_apps/personal_apps.h"
#include "ui/native_page/page_launcher.h"
#include "ui/linux_web/surface.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::native_page {

inline constexpr std::string_view kNoDestination = "No page destination is registered.";
inline constexpr std::string_view kNoCapturedIdentity = "The page registration has no valid captured identity.";
inline constexpr std::string_view kDestinationOutsidePolicy =
    "The captured page destination does not satisfy its initial navigation policy.";
inline constexpr std::string_view kRequestsExhausted = "The page request counter is exhausted.";
inline constexpr std::string_view kControlRetired = "The captured page control has retired.";
inline constexpr std::string_view kMissingOwner = "Missing page control owner.";
inline constexpr std::string_view kInvalidOwner = "Invalid page control owner.";
inline constexpr std::string_view kNoPageOpen = "No page is open.";
inline constexpr std::string_view kLoadingView = "Loading view\u2026";
inline constexpr std::string_view kNoViewRegistered = "No view is registered.";
inline constexpr std::string_view kPrivateAccountChanged = "The private app account changed.";
inline constexpr std::string_view kClockUnavailable = "The system clock is unavailable.";
inline constexpr std::string_view kClaimRefused =
    "The private app claim expired, changed accounts, or was offered persistent storage.";
inline constexpr std::string_view kInvalidPrivateOrigin = "Invalid private app origin.";
inline constexpr std::string_view kClaimNeedsHttps = "Private app claims require HTTPS.";
inline constexpr std::string_view kInvalidPrivateHost = "Invalid private app host.";
inline constexpr std::string_view kFrameUnobserved = "The private app frame could not be observed.";
inline constexpr std::string_view kSessionCookie = "__Host-halvo_session";
// A claim may live at most seven days and one second: anything longer is persistent storage.
inline constexpr double kMaxClaimSeconds = 604'801;
inline constexpr std::string_view kRetryElement = "page.retry";
inline constexpr std::string_view kReloadElement = "native-page.reload";

enum class PageKind { paper, project };
// "paper" or "project": the renderer policy and the identity's kind.
std::string_view kind_name(PageKind kind);

struct PageStatus {
  enum class State { idle, loading, shown, failed };
  State state = State::idle;
  std::string text;  // the failure's text
  friend bool operator==(const PageStatus&, const PageStatus&) = default;
};

using NativePageStatus = PageStatus;

// The signed-in account a private app page is bound to.
struct PrivateAccount {
  std::string origin;
  std::string account_id;
  std::string binding;
  friend bool operator==(const PrivateAccount&, const PrivateAccount&) = default;
};

// An origin-bound claim of the account for one app page: its route, the account it was issued
// for, its expiry and the session secret the renderer installs as a host-only cookie.
struct PortalClaim {
  ::halvo::personal_apps::AppPage route;
  std::string origin;
  std::string account_id;
  std::string binding;
  double expires = 0;  // seconds since the Unix epoch
  std::string secret;  // 43 bytes
};

// The wall clock in seconds since the Unix epoch; none when it cannot be read.
using PageClock = std::function<std::optional<double>()>;
PageClock system_page_clock();

// Checks a claim against the account it is offered for at `now` (none: the clock could not be
// read) and gives the app page's address and the renderer's launch claim. The page checks this
// at every opening; whoever hands a claim to a page checks it first, with the same sentences.
Result<std::pair<std::string, halvo::linux_web::LaunchClaim>> check_private_claim(const PrivateAccount& account,
                                                                                  const PortalClaim& claim,
                                                                                  std::optional<double> now);

// Emitted whenever the page's status changes, so the owner can report loading, shown and failed
// to whoever registered the page.
struct NativePageReport {
  std::uint64_t registration = 0;
  std::string destination;
  PageStatus status;
};

// One Paper or Project View registration.
// `identity` names who asked for the page: 1 to 512 bytes without control characters;
// `registration` is that requester's generation of it.
struct PageRegistration {
  std::string identity;
  std::string destination;
  display::ViewOrigin policy;  // the initial navigation policy
  std::uint64_t registration = 0;
};
inline constexpr std::size_t kMaxPageIdentityBytes = 512;
bool valid_page_identity(std::string_view identity);

// The three numbers of a page control identity.
struct ControlOwner {
  std::uint64_t request = 0;
  std::uint64_t registration = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const ControlOwner&, const ControlOwner&) = default;
};
std::string control_identity(PageKind kind, const ControlOwner& owner);
// Parses "native-page.<kind>:<request>:<registration>:<generation>" for this kind.
Result<ControlOwner> parse_control_owner(PageKind kind, std::string_view owner);

class NativePagePanel {
 public:
  NativePagePanel(PageKind kind, PageLauncher launch, glaze::Context<NativePagePanel>& cx);
  NativePagePanel(PageKind kind, PageLauncher launch, PageClock clock, glaze::Context<NativePagePanel>& cx);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<NativePagePanel>& cx);

  // Registers a destination (status loading); a replaced page's renderer is ended.
  // Installs a registration, or confirms the one held when its identity, number, address and
  // policy are the same and no load is pending: then the running page is left alone.
  Status register_page(PageRegistration registration, glaze::Context<NativePagePanel>& cx);
  // Advances the request; reloads a healthy page in place, otherwise closes it for reopening.
  Status reload(glaze::Context<NativePagePanel>& cx);
  // An assistive activation of the Reload control under a captured identity.
  Status activate_control(std::string_view owner, glaze::Context<NativePagePanel>& cx);
  Status set_surface_visible(bool visible, glaze::Context<NativePagePanel>& cx);
  // Whether the workspace shows this panel now; an active panel opens its page when drawn.
  void set_active(bool active, glaze::Context<NativePagePanel>& cx);
  // Binds the account and a private app claim (see bind_private_page); fails only when the
  // request counter is exhausted.
  Status bind_private_page(std::optional<PrivateAccount> account, std::shared_ptr<const PortalClaim> claim,
                           glaze::Context<NativePagePanel>& cx);
  // The signed-in account changed (none: signed out); an open private app is checked again on
  // its next opening.
  void bind_account(std::optional<PrivateAccount> account, glaze::Context<NativePagePanel>& cx);
  // Forgets the registration and ends the page's renderer; the panel shows that nothing is registered.
  void clear(glaze::Context<NativePagePanel>& cx);
  // Ctrl+R, Enter or Space on the panel; true when it was taken.
  bool key_down(const glaze::Keystroke& keystroke, glaze::Window& window, glaze::Context<NativePagePanel>& cx);
  // Turns the renderer's latest state into the status (the surface observer calls it).
  void refresh_status(glaze::Context<NativePagePanel>& cx);

  PageKind kind() const { return kind_; }
  const PageStatus& status() const { return status_; }
  std::uint64_t request() const { return request_; }
  std::uint64_t registration() const { return registration_; }
  const std::optional<std::string>& destination() const { return destination_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::string>& committed_address() const { return committed_address_; }
  const std::optional<glaze::Entity<ui::linux_web::LinuxWebSurface>>& surface() const { return surface_; }
  const std::optional<halvo::linux_web::WebRenderer>& predecessor() const { return predecessor_; }
  std::optional<bool> found() const { return found_; }
  bool active() const { return active_; }
  // Kept for tests (the owner reads these members itself):
  bool visible_requested() const { return visible_requested_; }
  bool visible_sent() const { return visible_sent_; }
  bool control_drawn() const { return control_drawn_; }
  bool private_app() const { return claim_ != nullptr; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::uint64_t>& observed_request() const { return observed_request_; }
  // The renderer's generation, 0 without a surface.
  std::uint64_t generation(glaze::App& app) const;
  // The Reload control's identity now.
  std::string control_identity(glaze::App& app) const;
  // The page control's focus, for the window to focus and tab through.
  const glaze::FocusHandle& page_control() const { return page_control_; }

  // The window's semantic capture: the Reload control is published into it as a button whose
  // author key is its identity, so assistive technology can press or focus it.
  void set_semantic_scene(semantic::SemanticSceneHandle scene) { semantic_scene_ = std::move(scene); }

  // Test hook: the request counter as if that many reloads had run.
  // Kept for tests: a request number without a request.
  void set_request_for_test(std::uint64_t request) { request_ = request; }

 private:
  void open_page(glaze::Context<NativePagePanel>& cx);
  // Takes the surface out and keeps its renderer as the predecessor.
  std::optional<halvo::linux_web::WebRenderer> close_surface(glaze::Context<NativePagePanel>& cx);
  void set_status(PageStatus status, glaze::Context<NativePagePanel>& cx);
  void emit_report(glaze::Context<NativePagePanel>& cx);
  glaze::AnyElement reload_control(glaze::Context<NativePagePanel>& cx);
  // The private app's page address and launch claim, once the claim passed its checks.
  Result<std::pair<std::string, halvo::linux_web::LaunchClaim>> private_launch() const;
  bool frame_observation_due() const;
  glaze::AnyElement frame_observer(glaze::Context<NativePagePanel>& cx);
  // The next frame was asked for after the one `token` names; `presented`: that one was shown.
  void frame_presented(glaze::CandidateFrameToken token, bool presented, glaze::Context<NativePagePanel>& cx);

  PageKind kind_;
  PageLauncher launch_;
  PageClock clock_;
  std::optional<PrivateAccount> account_;
  std::shared_ptr<const PortalClaim> claim_;
  std::optional<std::uint64_t> observed_request_;
  std::optional<glaze::Subscription> surface_observation_;
  std::string identity_;
  std::optional<std::string> destination_;
  std::optional<std::string> committed_address_;
  std::optional<display::ViewOrigin> navigation_policy_;
  PageStatus status_;
  std::optional<glaze::Entity<ui::linux_web::LinuxWebSurface>> surface_;
  std::optional<halvo::linux_web::WebRenderer> predecessor_;
  std::uint64_t registration_ = 0;
  std::uint64_t request_ = 0;
  std::uint64_t seen_revision_ = 0;
  glaze::FocusHandle page_control_;
  bool control_drawn_ = false;
  bool active_ = false;
  bool visible_requested_ = false;
  bool visible_sent_ = false;
  std::optional<bool> found_;
  semantic::SemanticSceneHandle semantic_scene_;
};

// Registers a Paper or Project View destination in the panel (see NativePagePanel::register_page).
Status register_page(NativePagePanel& panel, PageRegistration registration, glaze::Context<NativePagePanel>& cx);
// Hands a private app to the panel: the account it is bound to and the claim it opens with. The
// page that was shown ends (a private app's renderer is terminated); the next drawing of an
// active panel checks the claim and launches a new renderer with it.
Status bind_private_page(NativePagePanel& panel, std::optional<PrivateAccount> account,
                         std::shared_ptr<const PortalClaim> claim, glaze::Context<NativePagePanel>& cx);

}  // namespace halvo::ui::native_page
