#include "ui/native_page/page_panel.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/native_page/web_surface_open.h"

namespace halvo::ui::native_page {

namespace web = halvo::linux_web;
using glaze::Context;

namespace {
constexpr std::uint64_t kLastRequest = std::numeric_limits<std::uint64_t>::max();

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

std::string control_identity(PageKind kind, const ControlOwner& owner) {
  return fmt::format("native-page.{}:{}:{}:{}", kind_name(kind), owner.request, owner.registration, owner.generation);
}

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

PageLauncher default_launcher() {
  return [](web::LaunchRequest request) { return web::launch(std::move(request)); };
}

NativePagePanel::NativePagePanel(PageKind kind, PageLauncher launch, Context<NativePagePanel>& cx)
    : kind_(kind), launch_(std::move(launch)), page_control_(cx.focus_handle()) {}

Status register_page(NativePagePanel& panel, PageRegistration registration, Context<NativePagePanel>& cx) {
  return panel.register_page(std::move(registration), cx);
}

Status NativePagePanel::register_page(PageRegistration registration, Context<NativePagePanel>& cx) {
  if (registration.registration == 0 || registration.destination.empty())
    return fail(std::string(kNoCapturedIdentity));
  if (!display::check_navigation(registration.policy, registration.destination))
    return fail(std::string(kDestinationOutsidePolicy));
  if (request_ == kLastRequest) return fail(std::string(kRequestsExhausted));
  ++request_;
  // The replaced page ends now; its renderer still goes to the next launch, which waits for it.
  if (auto ended = close_surface(cx)) web::terminate_renderer(*ended);
  destination_ = std::move(registration.destination);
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

std::optional<web::WebRenderer> NativePagePanel::close_surface(Context<NativePagePanel>& cx) {
  surface_observation_.reset();
  if (!surface_) return std::nullopt;
  web::WebRenderer renderer = surface_->read(cx.app()).renderer();
  surface_.reset();
  predecessor_ = renderer;
  return renderer;
}

void NativePagePanel::clear(Context<NativePagePanel>& cx) {
  if (auto ended = close_surface(cx)) web::terminate_renderer(*ended);
  predecessor_.reset();
  destination_.reset();
  committed_address_.reset();
  navigation_policy_.reset();
  seen_revision_ = 0;
  visible_sent_ = false;
  found_.reset();
  status_ = {};
  cx.notify();
}

Status NativePagePanel::reload(Context<NativePagePanel>& cx) {
  if (!destination_ || !navigation_policy_) return fail(std::string(kNoPageOpen));
  if (request_ == kLastRequest) return fail(std::string(kRequestsExhausted));
  ++request_;
  if (status_.state != PageStatus::State::failed && surface_) {
    const web::WebRenderer& renderer = surface_->read(cx.app()).renderer();
    return web::navigate(renderer, web::snapshot(renderer).url);
  }
  if (auto closed = close_surface(cx)) {
    // Reopen where the page last was, while that still lies within the registration's policy.
    const std::string address = web::snapshot(*closed).url;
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

std::uint64_t NativePagePanel::generation(glaze::App& app) const {
  if (!surface_) return 0;
  return web::snapshot(surface_->read(app).renderer()).generation;
}

std::string NativePagePanel::control_identity(glaze::App& app) const {
  return native_page::control_identity(kind_, {request_, registration_, generation(app)});
}

Status NativePagePanel::activate_control(std::string_view owner, Context<NativePagePanel>& cx) {
  const ControlOwner captured = HALVO_TRY(parse_control_owner(kind_, owner));
  const ControlOwner current{request_, registration_, generation(cx.app())};
  if (!active_ || !control_drawn_ || !destination_ || captured != current) return fail(std::string(kControlRetired));
  return reload(cx);
}

Status NativePagePanel::set_surface_visible(bool visible, Context<NativePagePanel>& cx) {
  if (visible == visible_requested_ && (!surface_ || visible_sent_ == visible)) return {};
  if (surface_) {
    HALVO_TRY(web::set_visible(surface_->read(cx.app()).renderer(), visible));
    visible_sent_ = visible;
  }
  visible_requested_ = visible;
  cx.notify();
  return {};
}

void NativePagePanel::set_active(bool active, Context<NativePagePanel>& cx) {
  if (active_ == active) return;
  active_ = active;
  cx.notify();
}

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
  PageStatus next = state.error                        ? failed(*state.error)
                    : state.ready && state.loader_id   ? PageStatus{PageStatus::State::shown, {}}
                                                       : loading();
  if (next == status_ && state.found == found_) return;
  const bool changed = next != status_;
  status_ = std::move(next);
  found_ = state.found;
  if (changed) emit_report(cx);
  cx.notify();
}

void NativePagePanel::open_page(Context<NativePagePanel>& cx) {
  if ((!committed_address_ && !destination_) || !navigation_policy_) {
    set_status(failed(std::string(kNoDestination)), cx);
    return;
  }
  auto opened = open_web_surface(cx.app(), launch_,
                                 {.address = committed_address_.value_or(*destination_),
                                  .policy = std::string(kind_name(kind_)),
                                  .profile = std::nullopt,
                                  .predecessor = std::exchange(predecessor_, std::nullopt)});
  if (!opened) {
    set_status(failed(opened.error().message), cx);
    return;
  }
  visible_sent_ = web::set_visible(opened->renderer, true).has_value();
  surface_observation_ = cx.observe(opened->surface, [](NativePagePanel& panel, auto, Context<NativePagePanel>& pcx) {
    panel.refresh_status(pcx);
  });
  surface_ = std::move(opened->surface);
  predecessor_.reset();
  cx.notify();
}

glaze::AnyElement NativePagePanel::reload_control(Context<NativePagePanel>& cx) {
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
  node.actions.push_back({semantic::ActionKind::Click, identity});
  node.actions.push_back({semantic::ActionKind::Focus, {}});
  return glaze::into_any_element(
      semantic::SemanticElement(identity, semantic_scene_, std::move(element)).snapshot(std::move(node)));
}

glaze::AnyElement NativePagePanel::render(glaze::Window&, Context<NativePagePanel>& cx) {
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
  } else if (status_.state == PageStatus::State::loading) {
    (void)std::move(root).child(glaze::text(glaze::SharedString(std::string(kLoadingView))));
  } else {
    (void)std::move(root).child(glaze::text(glaze::SharedString(std::string(kNoViewRegistered))));
  }
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::native_page
