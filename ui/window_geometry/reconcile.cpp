/*
 * Drives a window towards the size and frame its presentation calls for and records what the
 * window system really did. A request becomes the state's active_transition; reconcile places the
 * frame, compares the observed size and placement with it, and accepts, reports or schedules
 * another look. User moves and resizes suspend this between Begin and End, after which the
 * observed frame is adopted or the target requested again. Where the compositor holds the window,
 * its viewport is adopted instead. fields_ carries the clocks, errors and last frames between
 * passes.
 */
#include "ui/window_geometry/reconcile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "domain/state/intent.h"
#include "domain/state/shell_geometry.h"

namespace halvo::window_geometry {
namespace {

constexpr std::uint64_t kMaxIdentity = std::numeric_limits<std::uint64_t>::max();

bool near(double a, double b, double tolerance) { return std::abs(a - b) < tolerance; }
bool same_size(geometry::Size a, geometry::Size b) {
  return near(a.width, b.width, kSizeTolerance) && near(a.height, b.height, kSizeTolerance);
}

// Half away from zero, saturating; NaN gives 0.
std::int64_t round_whole(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // 9.2e18 lies just under the int64_t limit of about 9.223e18, so the cast below stays in range;
  // infinities are caught here too.
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

// Converts a frame to whole pixels for the compositor. The far edges are tested along with origin
// and size, because x and width can each be within the limit while their sum is not.
std::expected<WholeRect, std::string> compositor_rectangle(const geometry::Rect& f) {
  for (double v : {f.x, f.y, f.width, f.height, f.x + f.width, f.y + f.height})
    if (!std::isfinite(v) || std::abs(v) > kCompositorRectLimit) return std::unexpected(std::string(kInvalidCompositorRect));
  if (!(f.width > 0) || !(f.height > 0)) return std::unexpected(std::string(kInvalidCompositorRect));
  WholeRect whole{round_whole(f.x), round_whole(f.y), round_whole(f.width), round_whole(f.height)};
  // Rounding can empty a frame that passed the test above: a width of 0.4 is positive but becomes
  // 0, while 0.5 becomes 1.
  if (whole.width <= 0 || whole.height <= 0) return std::unexpected(std::string(kCompositorDimensions));
  return whole;
}

// True when the observed frame agrees with three things at once: the frame asked for, the viewport
// plus decorations, and the work area with its slack. With a viewport of 800 by 600 and
// decorations of 2 by 30 the frame has to be about 802 by 630. A missing rectangle gives false.
bool placement_verified(const std::optional<geometry::Rect>& observed, const std::optional<geometry::Rect>& requested,
                        const std::optional<geometry::Rect>& work_area, geometry::Size viewport,
                        const Decorations& decorations) {
  if (!observed || !requested || !work_area) return false;
  const auto& o = *observed;
  const auto& r = *requested;
  const auto& a = *work_area;
  return std::abs(o.x - r.x) <= kOriginTolerance && std::abs(o.y - r.y) <= kOriginTolerance &&
         near(o.width, r.width, kSizeTolerance) && near(o.height, r.height, kSizeTolerance) &&
         near(o.width, viewport.width + decorations.width, kSizeTolerance) &&
         near(o.height, viewport.height + decorations.height, kSizeTolerance) && o.x >= a.x - kContainmentSlack &&
         o.y >= a.y - kContainmentSlack && o.x + o.width <= a.x + a.width + kContainmentSlack &&
         o.y + o.height <= a.y + a.height + kContainmentSlack;
}

GeometryController::GeometryController(DomainState& state, NativeWindowLink& window, std::function<SizingView()> panels,
                                       bool compositor_placement)
    : state_(state), window_(window), panels_(std::move(panels)) {
  fields_.compositor_placement = compositor_placement;
}

// Makes and keeps its own state. Members are initialised in declaration order, so owned_state_ has
// to be declared before state_, which refers to it.
GeometryController::GeometryController(NativeWindowLink& window, std::function<SizingView()> panels,
                                       bool compositor_placement)
    : owned_state_(std::make_unique<DomainState>()), state_(*owned_state_), window_(window), panels_(std::move(panels)) {
  fields_.compositor_placement = compositor_placement;
}

GeometryController::~GeometryController() { *alive_ = false; }

WorkspaceMode GeometryController::mode() const {
  return WorkspaceMode::from_id(state_.mode).value_or(WorkspaceMode::files);
}

SizingView GeometryController::sizing() const {
  SizingView view = panels_();
  view.current_mode = mode();
  view.compositor_placement = fields_.compositor_placement;
  view.native_wayland = window_.native_wayland();
  view.controlled_native_frame = fields_.controlled_native_frame;
  view.decorations = fields_.decorations;
  view.usable_work_area = fields_.usable_work_area;
  view.viewport = window_.viewport();
  return view;
}

// The viewport less the margin on both sides, at least 0: a viewport of 820 by 620 with a margin
// of 10 gives 800 by 600. place_native_window adds the same margin back.
geometry::Size GeometryController::observed_content() const {
  const auto viewport = window_.viewport();
  const double m = window_margin(fields_.compositor_placement, panels_().auxiliary, presentation());
  return {std::max(viewport.width - 2 * m, 0.0), std::max(viewport.height - 2 * m, 0.0)};
}

// active_transition is a request still waiting to be met, deferred_transition the last one
// accepted; the waiting one wins.
std::optional<geometry::Size> GeometryController::pending_or_accepted() const {
  if (state_.active_transition) return geometry::Size{state_.active_transition->width, state_.active_transition->height};
  if (state_.deferred_transition)
    return geometry::Size{state_.deferred_transition->width, state_.deferred_transition->height};
  return std::nullopt;
}

// ---- the domain's request record ----

void GeometryController::apply_geometry_intent(geometry::Size size, bool native_wayland) {
  // On native Wayland a request must always become pending, never be accepted at once.
  const bool immediate = state_.deferral;
  if (native_wayland) state_.deferral = false;
  record_transition(size);
  state_.deferral = immediate;
}

// The only effect the controller acts on is a refusal: a spent transition identity space leaves
// the window where it is, and the geometry error says why.
void GeometryController::record_transition(geometry::Size size) {
  for (const DomainEffect& effect :
       state::route_captured_text(state_, intent::RequestTransition{size.width, size.height, state_.presentation, state_.mode}))
    if (const auto* failed = std::get_if<effect::Failure>(&effect)) fields_.geometry_error = failed->message;
}

bool GeometryController::interrupt() { return state::begin_native_transition(state_).has_value(); }

bool GeometryController::settle(geometry::Size size) {
  if (state_.transition_counter == kMaxIdentity) return false;
  state::adopt_observed_viewport(state_, size.width, size.height);
  return true;
}

bool GeometryController::adopt_if_idle(geometry::Size size) {
  if (!state::update_deferred_size(state_, state_.presentation, state_.mode, size.width, size.height)) return false;
  fields_.committed = std::pair{state_.presentation, state_.mode};
  return true;
}

// Returns 0 when nothing needs asking, 1 when a request was recorded and 2 when the domain
// refused. An equal request that is still pending gives 0; one already accepted gives 0 only if
// check_content is set and the content has that size, and is otherwise recorded anew. force skips
// these tests.
int GeometryController::request_geometry(geometry::Size size, geometry::Size content, bool check_content, bool force) {
  const auto record = [&] {
    if (state_.transition_counter == kMaxIdentity) return 2;
    // Passes true on X11 as well, so the request becomes pending there too.
    apply_geometry_intent(size, true);
    return 1;
  };
  // Interrupting first makes the domain record the request even when it equals what it holds.
  if (force) return interrupt() ? record() : 2;
  const auto& t = state_.active_transition;
  bool same;
  if (t)
    same = t->presentation == state_.presentation && t->mode == state_.mode && t->width == size.width &&
           t->height == size.height;
  else
    same = state_.deferred_transition && state_.deferred_transition->presentation == state_.presentation &&
           state_.deferred_transition->mode == state_.mode && state_.deferred_transition->width == size.width &&
           state_.deferred_transition->height == size.height;
  if (!same) return record();
  if (t) return 0;
  if (check_content && same_size(content, size)) return 0;
  return interrupt() ? record() : 2;
}

// Tells request that the accepted frame already stands, so that asking again for the same content
// neither restarts the deadline nor moves the window. A running request, a held error or a
// placement not yet verified gives false.
bool GeometryController::already_placed(geometry::Size content) {
  // On Wayland every request must become pending; the compositor may hold the window.
  if (window_.native_wayland() || fields_.compositor_placement) return false;
  if (state_.active_transition || !state_.deferred_transition || fields_.request_started || fields_.native_geometry ||
      fields_.geometry_error || !fields_.requested || !fields_.native_placement_observed)
    return false;
  const auto current = std::pair{state_.presentation, state_.mode};
  if (fields_.committed != current ||
      *state_.deferred_transition !=
          DeferredTransition{content.width, content.height, state_.presentation, state_.mode})
    return false;
  // The frame last placed still stands where it was put, at the size asked for, in the same
  // work area with the same window-manager frame: placing it again would change nothing.
  auto area = window_.display_work_area();
  if (!area || *area != fields_.usable_work_area) return false;
  return decoration_insets() == fields_.decorations &&
         placement_verified(window_.outer_bounds(), fields_.requested, fields_.usable_work_area, window_.viewport(),
                            fields_.decorations);
}

// The clock is set and the old frame forgotten before reconcile runs, because reconcile reports an
// unmet request that has no clock, and place_native_window returns early when the new frame equals
// requested.
void GeometryController::request(geometry::Size content) {
  if (already_placed(content)) return apply_minimum_frame();
  fields_.request_started = window_.now();
  fields_.requested.reset();
  fields_.native_placement_observed = false;
  apply_geometry_intent(content, window_.native_wayland());
  reconcile();
}

// ---- predicates and readings ----

bool GeometryController::compositor_hiding() {
  return fields_.compositor_placement && window_.compositor_service() && window_.compositor_hiding();
}

// True when the presentation itself belongs to the compositor, or when the readback shows a
// managed window. An auxiliary window is judged by the readback alone. Callers then adopt the
// viewport or hold back instead of asking for a frame.
bool GeometryController::compositor_holds_presentation() {
  if (!fields_.compositor_placement) return false;
  if (!panels_().auxiliary && is_compositor_presentation(presentation())) return true;
  auto readback = window_.compositor_readback();
  return readback && readback->managed;
}

// A remembered session blocks until its End is settled, whatever the window reports now. A state
// that cannot be read blocks as well, and withdraws the verified placement.
bool GeometryController::native_interaction_blocks() {
  if (fields_.native_geometry) return true;
  auto state = window_.interaction_state();
  if (!state) {
    fields_.geometry_observation_error = state.error();
    fields_.native_placement_observed = false;
    return true;
  }
  return (*state & 1) != 0;  // the X11 window's "not known" (2) does not block
}

std::expected<std::optional<geometry::Rect>, std::string> GeometryController::read_native_work_area() {
  if (window_.native_wayland()) {
    auto readback = window_.compositor_readback();
    if (!readback) return std::optional<geometry::Rect>();
    return std::optional<geometry::Rect>(readback->work_area);
  }
  auto area = window_.display_work_area();
  if (!area) return std::unexpected(std::string(kWorkAreaUnreadablePrefix) + area.error());
  return *area;
}

// Totals for both sides of each axis, not one edge: an outer frame of 802 by 630 around a viewport
// of 800 by 600 gives 2 and 30. Bounds that lag behind a larger viewport give 0 rather than a
// negative value.
Decorations GeometryController::decoration_insets() {
  const auto outer = window_.outer_bounds();
  const auto viewport = window_.viewport();
  return {std::max(outer.width - viewport.width, 0.0), std::max(outer.height - viewport.height, 0.0)};
}

std::optional<geometry::Rect> GeometryController::observed_outer_bounds() {
  if (window_.native_wayland()) {
    auto readback = window_.compositor_readback();
    if (!readback) return std::nullopt;
    return readback->frame;
  }
  return window_.outer_bounds();
}

void GeometryController::schedule_follow_up() {
  if (fields_.follow_up_scheduled) return;
  fields_.follow_up_scheduled = true;
  const std::uint64_t epoch = fields_.geometry_epoch;
  window_.schedule(kFollowUpDelay, [this, alive = std::weak_ptr<bool>(alive_), epoch] {
    auto live = alive.lock();
    // A Begin raises the epoch and clears follow_up_scheduled, so a timer from before it has to
    // leave without clearing the flag, which may by then belong to a newer timer.
    if (!live || !*live || fields_.geometry_epoch != epoch) return;
    fields_.follow_up_scheduled = false;
    reconcile();
  });
}

// ---- the compact size and the minimum frame ----

void GeometryController::update_window_size() {
  const auto view = sizing();
  if (view.quitting || !is_compact(presentation())) return;
  const auto size = compact_request_size(view, presentation());
  if (auto current = pending_or_accepted(); current && current->width == size.width && current->height == size.height)
    return;
  request(size);
}

// Works out the smallest outer frame from the presentation, the decorations and the work area, and
// sends it when it differs from the one last set. A failure stores its message and leaves
// minimum_frame_requested alone, so a later pass tries again.
void GeometryController::apply_minimum_frame() {
  if (native_interaction_blocks()) return;
  const auto view = sizing();
  const auto minimum = choose_minimum_frame(view, presentation(), compositor_holds_presentation());
  auto area = read_native_work_area();
  if (!area) {
    fields_.minimum_frame_error = area.error();
    return;
  }
  auto outer = minimum_outer_frame(minimum, decoration_insets(), *area);
  if (!outer) {
    fields_.minimum_frame_error = outer.error();
    return;
  }
  if (fields_.minimum_frame_requested == *outer) return;
  auto applied = window_.set_minimum_frame(*outer);
  if (!applied) {
    fields_.minimum_frame_error = applied.error();
    return;
  }
  fields_.minimum_frame_requested = *outer;
  fields_.minimum_frame_request_support = *applied;
  fields_.minimum_frame_error.reset();
}

// ---- observation, synchronisation and placement ----

void GeometryController::observe_native_placement() {
  if (compositor_hiding()) return;
  std::optional<geometry::Rect> bounds;
  std::optional<geometry::Rect> area;
  bool usable = false;
  const bool wayland = window_.native_wayland();
  if (wayland) {
    if (auto readback = window_.compositor_readback()) {
      bounds = readback->frame;
      area = readback->work_area;
      usable = readback->floating;
    }
  } else {
    bounds = window_.outer_bounds();
    usable = true;
    if (auto read = window_.display_work_area(); read) area = *read;
  }
  if (bounds) fields_.observed_bounds = *bounds;
  fields_.decorations = decoration_insets();
  if (area) {
    fields_.usable_work_area = area;
    if (wayland) fields_.compositor_readback_seen = true;
  }
  if (bounds && usable) {
    fields_.native_placement_observed = placement_verified(bounds, fields_.requested, fields_.usable_work_area,
                                                           window_.viewport(), fields_.decorations);
    // A verified frame ends an earlier error; an unverified one raises none here, as reconcile's
    // deadline decides that.
    if (fields_.native_placement_observed) fields_.geometry_error.reset();
  } else {
    fields_.native_placement_observed = false;
  }
}

void GeometryController::sync_native_frame() {
  if (compositor_hiding() || compositor_holds_presentation() || native_interaction_blocks()) return;
  auto area = read_native_work_area();
  if (!area || !*area) return;
  // The launcher preview's room depends on the work area; its height is the workspace's to keep.
  if (keep_preview_height_)
    if (const auto preview = sizing().preview) {
      const double height = preview_expansion_height(preview->kind, **area);
      if (height != preview->height) keep_preview_height_(height);
    }
  const NativeFrame frame{**area, decoration_insets()};
  if (native_frame_current(frame)) return;
  request_native_frame(frame);
}

// On X11 an unchanged frame ends the sync here. On Wayland the answer is false each time, and
// request_geometry weeds out the repeated requests instead. A false answer also stores the new
// values.
bool GeometryController::native_frame_current(const NativeFrame& frame) {
  if (!window_.native_wayland() && fields_.native_frame == frame) return true;
  fields_.native_frame = frame;
  fields_.usable_work_area = frame.work_area;
  fields_.decorations = frame.decorations;
  return false;
}

void GeometryController::request_native_frame(const NativeFrame& frame) {
  const bool wayland = window_.native_wayland();
  const auto view = sizing();
  const auto canonical = target_size(view, mode(), presentation());
  const geometry::Size available{std::max(frame.work_area.width - frame.decorations.width - kEdgeGap, 0.0),
                                 std::max(frame.work_area.height - frame.decorations.height - kEdgeGap, 0.0)};
  const auto target = state::clamp_window_size(canonical, available);
  if (wayland) {
    // An unverified placement passes check_content as false, so an equal size already accepted is
    // recorded again.
    switch (request_geometry(target, observed_content(), fields_.native_placement_observed, false)) {
      case 0: return;
      case 2: fields_.geometry_error = std::string(kReconciliationFailed); return;
      default:
        fields_.request_started = window_.now();
        fields_.requested.reset();
        fields_.native_placement_observed = false;
        return;
    }
  }
  if (auto current = pending_or_accepted(); current && *current == target) return;
  fields_.request_started = window_.now();
  fields_.requested.reset();
  fields_.native_placement_observed = false;
  // The domain's deferral flag is left as it stands, so the request may be accepted at once;
  // reconcile then places the window from deferred_transition.
  record_transition(target);
}

// Turns a content size into an outer frame, chooses its origin by presentation and platform, and
// asks the window system for it unless that frame was already asked for or already stands. A later
// observation tells whether it was met.
void GeometryController::place_native_window(geometry::Size content) {
  if (compositor_hiding() || compositor_holds_presentation() || native_interaction_blocks()) return;
  observe_native_placement();
  const auto view = sizing();
  const ShellPresentation p = presentation();
  const double m = window_margin(fields_.compositor_placement, view.auxiliary, p);
  // Content of 800 by 600 with a margin of 10 needs a viewport of 820 by 620; with decorations of
  // 2 by 30, added further down, the outer frame is 822 by 650.
  double W = content.width + 2 * m;
  double H = content.height + 2 * m;
  auto area_read = read_native_work_area();
  if (!area_read) {
    fields_.geometry_error = area_read.error();
    return;
  }
  const bool wayland = window_.native_wayland();
  if (!*area_read) {
    // Wayland waits for a readback to bring the area. On X11 the size can be set without one, and
    // the position is left alone.
    if (wayland) return;
    fields_.geometry_error = std::string(kNoUsableWorkArea);
    if (same_size(window_.viewport(), {W, H})) return;
    window_.resize_content({static_cast<float>(W), static_cast<float>(H)});
    return;
  }
  const geometry::Rect area = **area_read;
  W += fields_.decorations.width;
  H += fields_.decorations.height;
  std::expected<geometry::Rect, std::string> frame = std::unexpected(std::string());
  const auto fit = [&](double x, double y) -> std::expected<geometry::Rect, std::string> {
    auto fitted = state::fit_frame_into_work_area({x, y, W, H}, area);
    if (!fitted) return std::unexpected(std::string(kGeometryInvalid));
    return *fitted;
  };
  const auto& saved = fields_.controlled_native_frame;
  const bool saved_matches = saved && saved->identity == layout_key(view, mode(), p);
  // A compact window goes to its overlay place, a layout with a saved frame to that frame's
  // origin, and another Wayland window to the centre. On X11 a window growing from the bar keeps
  // the bar's centre, and the rest stay where they were last observed, fitted into the work area.
  if (is_compact(p)) {
    if (!view.auxiliary && wayland) {
      const auto bar = compact_bar_height(view);
      frame = compact_overlay_geometry(W, H, 2 * m + bar.height + fields_.decorations.height, bar.grow_up, area);
    } else {
      frame = centered_overlay_geometry(W, H, area);
    }
  } else if (saved_matches) {
    frame = fit(saved->frame.x, saved->frame.y);
  } else if (wayland) {
    frame = centered_overlay_geometry(W, H, area);
  } else if (fields_.compact_anchor) {
    // A window growing out of the centred bar grows around the bar's centre: kept at the bar's
    // origin it would be pushed into the screen's far corner.
    frame = fit(fields_.compact_anchor->x - W / 2, fields_.compact_anchor->y - H / 2);
  } else {
    frame = fit(fields_.observed_bounds.x, fields_.observed_bounds.y);
  }
  if (!frame) {
    fields_.geometry_error = frame.error();
    return;
  }
  // Kept as a centre, since the sizes differ: a bar at x 860 and 200 wide has its centre at 960,
  // and a window 800 wide then starts at 560 before fitting.
  if (is_compact(p)) fields_.compact_anchor = Anchor{frame->x + frame->width / 2, frame->y + frame->height / 2};
  // Repeated passes stop here, so an unchanged frame is not asked for again. Code that wants it
  // repeated resets requested first.
  if (fields_.requested == *frame) return;
  fields_.requested = *frame;
  fields_.usable_work_area = area;
  const auto observed = observed_outer_bounds();
  bool verified = placement_verified(observed, fields_.requested, area, window_.viewport(), fields_.decorations);
  if (wayland) {
    auto readback = window_.compositor_readback();
    verified = verified && readback && readback->floating;
  }
  fields_.native_placement_observed = verified;
  fields_.geometry_error.reset();
  if (verified) return;
  std::optional<std::string> refused;
  if (wayland) {
    auto whole = compositor_rectangle(*frame);
    // Without a service the link answers with the service's unavailability sentence.
    refused = whole ? window_.compositor_place(*whole) : std::optional<std::string>(whole.error());
  } else {
    refused = window_.request_native_placement(*frame);
    if (!refused) {
      // On X11 a placement that is not refused has merely been sent. It is listed until bounds
      // that match it arrive, see took_superseded_placement; a full list drops its oldest entry.
      auto& unanswered = fields_.unanswered_placements;
      if (unanswered.size() == kMaxUnansweredPlacements) unanswered.erase(unanswered.begin());
      unanswered.push_back(*frame);
    }
  }
  if (refused) {
    // A refused frame is forgotten, or the early return above would keep the next pass from trying
    // it again.
    fields_.requested.reset();
    fields_.geometry_error = std::string(kPlacementRefusedPrefix) + *refused;
  }
}

// ---- the reconciliation pass ----

void GeometryController::reconcile() {
  // A window that is hiding is not judged, but a running request keeps a timer going so that it is
  // taken up again.
  if (compositor_hiding()) {
    if (fields_.request_started) schedule_follow_up();
    return;
  }
  if (compositor_holds_presentation()) return adopt_compositor_viewport();
  const bool wayland = window_.native_wayland();
  if (native_interaction_blocks()) {
    // The user's move or resize takes precedence: the deadline stops, and a pending transition is
    // settled at the observed size for an X11 window that is not compact, and interrupted
    // otherwise.
    fields_.request_started.reset();
    if (state_.active_transition) {
      bool ok;
      if (!wayland && !is_compact(presentation()))
        ok = settle(observed_content());
      else
        ok = interrupt();
      if (!ok) fields_.geometry_error = std::string(kInterruptionFailed);
    }
    window_.notify();
    return;
  }
  // duration_cast drops the fraction, so the wait for a readback goes on until 2 full seconds have
  // passed: 1.9 counts as 1 and still waits.
  if (fields_.compositor_refresh_started) {
    auto readback = window_.compositor_readback();
    const auto waited = window_.now() - *fields_.compositor_refresh_started;
    if (!readback && std::chrono::duration_cast<std::chrono::seconds>(waited).count() < 2) {
      schedule_follow_up();
      return;
    }
    fields_.compositor_refresh_started.reset();
    // Giving up is an error only if the compositor has answered before; with no readback ever
    // seen, the pass goes on without one.
    if (fields_.compositor_readback_seen && !readback) {
      window_.compositor_refresh();
      fields_.requested.reset();
      fields_.native_placement_observed = false;
      fields_.request_started.reset();
      fields_.geometry_error = std::string(kRefreshTimedOut);
      window_.notify();
      return;
    }
    observe_native_placement();
    // The time spent waiting for the readback is not charged to the acceptance deadline.
    if (state_.active_transition) fields_.request_started = window_.now();
  }
  // Runs before the transition is read, because it can replace the target with one that fits a
  // changed work area.
  sync_native_frame();
  apply_minimum_frame();
  if (!state_.active_transition) {
    if (state_.deferred_transition)
      place_native_window({state_.deferred_transition->width, state_.deferred_transition->height});
    fields_.request_started.reset();
    return;
  }
  const ActiveTransition target = *state_.active_transition;
  const bool deadline_passed =
      fields_.request_started &&
      std::chrono::duration<double>(window_.now() - *fields_.request_started) >= kAcceptanceDeadline;
  place_native_window({target.width, target.height});
  const auto content = observed_content();
  const auto still_pending = [&] {
    return !state_.native_transition && state_.active_transition && state_.active_transition->id == target.id;
  };
  // The layout counts as committed once the content covers the target, even before the size
  // matches: content of 900 by 700 covers a target of 800 by 600 but is not accepted. A NaN or
  // infinite reading counts as 0.
  if (still_pending() && target.width <= finite_or_zero(content.width) + kCoverTolerance &&
      target.height <= finite_or_zero(content.height) + kCoverTolerance)
    fields_.committed = std::pair{target.presentation, target.mode};
  const bool size_matches = same_size(content, {target.width, target.height});
  // On X11 with no work area known, placement_verified can only give false, so the size alone
  // decides.
  const bool unverifiable = !wayland && !fields_.compositor_readback_seen && !fields_.usable_work_area;
  enum { Accept, Report, Schedule } outcome;
  const bool accept = unverifiable ? size_matches : size_matches && fields_.native_placement_observed;
  if (accept)
    outcome = Accept;
  else if (!fields_.request_started || deadline_passed)
    outcome = Report;
  else
    outcome = Schedule;
  // If the transition was replaced or interrupted during the pass, the one now held must not be
  // accepted in its place.
  if (outcome == Accept && !still_pending()) outcome = Report;
  switch (outcome) {
    case Accept:
      // The grown window now stands where it was put; from here it keeps its own origin.
      if (!is_compact(static_cast<ShellPresentation>(target.presentation))) fields_.compact_anchor.reset();
      // The target's size is stored, not the observed one, so a later exact comparison with the
      // same request succeeds.
      state_.deferred_transition = DeferredTransition{target.width, target.height, target.presentation, target.mode};
      fields_.committed = std::pair{target.presentation, target.mode};
      state_.active_transition.reset();
      fields_.request_started.reset();
      window_.notify();
      return;
    case Report:
      // The transition itself stays pending. On Wayland the frame is forgotten too, so a pass
      // after the refresh can place it again.
      if (wayland && fields_.compositor_readback_seen) {
        window_.compositor_refresh();
        fields_.requested.reset();
        fields_.native_placement_observed = false;
      }
      fields_.geometry_error = std::string(kNotAccepted);
      fields_.request_started.reset();
      window_.notify();
      return;
    case Schedule:
      schedule_follow_up();
      window_.notify();
      return;
  }
}

// ---- native interactions and the compositor ----

void GeometryController::native_geometry_notification(std::uint8_t value) {
  if (compositor_hiding()) return;
  if (compositor_holds_presentation()) {
    adopt_compositor_viewport();
    window_.notify();
    return;
  }
  const bool wayland = window_.native_wayland();
  const auto identity = layout_key(sizing(), mode(), presentation());
  if (value != kInteractionEnd) {
    if (wayland) window_.compositor_refresh();
    observe_native_placement();
    fields_.minimum_frame_requested.reset();
    fields_.minimum_frame_request_support = kSupportUnknown;
    // Byte 1 marks a resize. The layout is kept with it, so that the end can tell whether it
    // changed meanwhile.
    fields_.native_geometry = NativeGeometrySession{identity, value == 1};
    // The user moves the window: where it ends is its place now.
    fields_.compact_anchor.reset();
    fields_.interaction_ended.reset();
    ++fields_.geometry_epoch;
    fields_.follow_up_scheduled = false;
    fields_.request_started.reset();
    fields_.requested.reset();
    fields_.native_placement_observed = false;
    bool ok = true;
    // An X11 window that is not compact takes the present size as its own at once. The others just
    // interrupt what is pending, as settle_native_interaction requests their target again.
    if (!wayland && !is_compact(presentation()))
      ok = settle(observed_content());
    else if (state_.active_transition)
      ok = interrupt();
    if (!ok) fields_.geometry_error = std::string(kCancellationFailed);
    window_.refresh();
    window_.notify();
    return;
  }
  observe_native_placement();
  if (!fields_.native_geometry) {
    fields_.geometry_observation_error = std::string(kEndWithoutBegin);
    window_.notify();
    return;
  }
  fields_.interaction_ended = window_.now();
  if (wayland) window_.compositor_request_readback();
  settle_native_interaction();
  window_.refresh();
  window_.notify();
}

// Finishes an interaction once frame and viewport agree, or the wait for that is over. An X11
// window that is not compact keeps what the user made; the others request their target size again.
void GeometryController::settle_native_interaction() {
  if (compositor_hiding() || !fields_.interaction_ended || !fields_.native_geometry) return;
  const bool wayland = window_.native_wayland();
  const auto observed = observed_outer_bounds();
  const auto viewport = window_.viewport();
  const auto decorations = decoration_insets();
  const bool verified = observed && near(observed->width, viewport.width + decorations.width, kSizeTolerance) &&
                        near(observed->height, viewport.height + decorations.height, kSizeTolerance);
  // A readback can lag behind the viewport. The count drops fractions, so <= 1 allows a retry on
  // the next frame until 2 full seconds have passed; after that the interaction is settled
  // unverified.
  if (!verified && wayland &&
      std::chrono::duration_cast<std::chrono::seconds>(window_.now() - *fields_.interaction_ended).count() <= 1) {
    const auto ended = *fields_.interaction_ended;
    window_.on_next_frame([this, alive = std::weak_ptr<bool>(alive_), ended] {
      auto live = alive.lock();
      if (!live || !*live || fields_.interaction_ended != ended) return;
      settle_native_interaction();
    });
    return;
  }
  // Copied before the reset, which has to come before the calls below: while native_geometry is
  // set, native_interaction_blocks stops placement and the minimum frame.
  const NativeGeometrySession session = *fields_.native_geometry;
  fields_.native_geometry.reset();
  fields_.interaction_ended.reset();
  fields_.request_started.reset();
  fields_.requested.reset();
  fields_.native_placement_observed = false;
  observe_native_placement();
  const auto content = observed_content();
  const ShellPresentation p = presentation();
  if (!wayland && !is_compact(p) && !adopt_if_idle(content) && !settle(content))
    fields_.geometry_error = std::string(kSettlementFailed);
  const auto view = sizing();
  const auto identity = layout_key(view, mode(), p);
  bool resume = is_compact(p) || wayland;
  if (!verified) {
    if (!wayland) fields_.controlled_native_frame.reset();
    if (wayland && fields_.compositor_readback_seen) window_.compositor_refresh();
    fields_.geometry_error = std::string(kInteractionUnverified);
  } else {
    fields_.observed_bounds = *observed;
    auto& saved = fields_.controlled_native_frame;
    const bool saved_current = saved && saved->identity == identity;
    if (!is_compact(p) && !wayland) {
      // A resize within one layout saves the whole frame. Any other interaction just moves a frame
      // already saved for the present layout, whose saved size remains.
      if (session.resizing && session.identity == identity)
        saved = ControlledFrame{identity, *observed};
      else if (saved_current) {
        saved->frame.x = observed->x;
        saved->frame.y = observed->y;
      }
    } else if (!is_compact(p) && wayland && !session.resizing && saved_current) {
      // On Wayland just a move is kept, and only its origin, because the target size is requested
      // again below.
      saved->frame.x = observed->x;
      saved->frame.y = observed->y;
    }
  }
  if (resume) {
    const auto target = clamp_to_work_area(view, p, target_size(view, mode(), p));
    if (request_geometry(target, content, false, true) == 2) {
      fields_.geometry_error = std::string(kResumptionFailed);
    } else {
      fields_.request_started = window_.now();
      // With no remembered frame the sync inside reconcile sees a change and chooses the target
      // afresh.
      fields_.native_frame.reset();
      if (wayland && !window_.compositor_readback()) fields_.compositor_refresh_started = window_.now();
      reconcile();
    }
  }
  apply_minimum_frame();
  window_.refresh();
  window_.notify();
}

// Finds the placement the X11 window manager has just answered, and tells whether a different one
// has been asked for since. With A and then B listed and B requested, bounds at A remove A and
// give true; bounds at B remove both and give false.
bool GeometryController::took_superseded_placement() {
  auto& unanswered = fields_.unanswered_placements;
  const geometry::Rect bounds = window_.outer_bounds();
  const auto answered = std::find_if(unanswered.begin(), unanswered.end(), [&](const geometry::Rect& r) {
    return std::abs(bounds.x - r.x) <= kOriginTolerance && std::abs(bounds.y - r.y) <= kOriginTolerance &&
           near(bounds.width, r.width, kSizeTolerance) && near(bounds.height, r.height, kSizeTolerance);
  });
  if (answered == unanswered.end()) return false;
  const geometry::Rect taken = *answered;
  // The manager answers in order: the frames asked for before this one are settled too.
  unanswered.erase(unanswered.begin(), answered + 1);
  return fields_.requested && *fields_.requested != taken;
}

void GeometryController::adopt_native_viewport() {
  if (compositor_hiding()) return;
  if (compositor_holds_presentation()) {
    adopt_compositor_viewport();
    window_.notify();
    return;
  }
  // An End waiting to be settled is left to settle_native_interaction, which reads the bounds
  // itself.
  if (fields_.interaction_ended) return;
  const bool wayland = window_.native_wayland();
  const bool was_verified = fields_.native_placement_observed;
  if (wayland) window_.compositor_request_readback();
  observe_native_placement();
  auto state = window_.interaction_state();
  if (!state) {
    fields_.geometry_observation_error = state.error();
    fields_.native_placement_observed = false;
    fields_.request_started.reset();
    window_.notify();
    return;
  }
  // A resize the window reports without a Begin having arrived is opened here as if it had.
  if (*state == 1 && !fields_.native_geometry) native_geometry_notification(1);
  const ShellPresentation p = presentation();
  if (!fields_.native_geometry) {
    // took_superseded_placement stands before the tests of the transitions because it also trims
    // the list of unanswered placements.
    if (!wayland && took_superseded_placement() && !state_.active_transition && state_.deferred_transition) {
      // The manager answered a frame asked for before the one accepted since, on bounds read
      // before that answer: the window is put back at the accepted frame.
      fields_.requested.reset();
      place_native_window({state_.deferred_transition->width, state_.deferred_transition->height});
    }
    // The size is adopted only when no frame is awaited or the awaited one had already been
    // verified before this change. Otherwise the change may be a step on the way to that frame.
    if (!wayland && !is_compact(p) && !state_.active_transition && (!fields_.requested || was_verified)) {
      adopt_if_idle(observed_content());
      fields_.requested.reset();
    }
    if (wayland && !window_.compositor_readback() && !fields_.compositor_refresh_started && !fields_.request_started)
      fields_.compositor_refresh_started = window_.now();
    sync_native_frame();
    apply_minimum_frame();
    if (fields_.compositor_refresh_started) {
      reconcile();
    } else if (state_.active_transition) {
      const auto& t = *state_.active_transition;
      // With no clock running the request is no longer being waited for, so reconcile runs only if
      // size and placement have since come right.
      if (fields_.request_started ||
          (same_size(observed_content(), {t.width, t.height}) && fields_.native_placement_observed))
        reconcile();
    }
  } else {
    const auto content = observed_content();
    if (!wayland && !is_compact(p) && !adopt_if_idle(content) && !settle(content))
      fields_.geometry_error = std::string(kViewportAdoptionFailed);
    const auto identity = layout_key(sizing(), mode(), p);
    if (fields_.native_geometry->resizing && fields_.native_geometry->identity == identity && !wayland &&
        !is_compact(p))
      fields_.controlled_native_frame = ControlledFrame{identity, fields_.observed_bounds};
  }
  window_.notify();
}

// Takes the viewport the compositor gave as the accepted size, without subtracting a margin, and
// then asks for the matching window state if the readback shows it is needed.
void GeometryController::adopt_compositor_viewport() {
  if (compositor_hiding()) return;
  // A wait for the compositor's readback that an earlier adoption began goes on below.
  const auto waiting_since = fields_.compositor_refresh_started;
  fields_.request_started.reset();
  fields_.compositor_refresh_started.reset();
  fields_.requested.reset();
  fields_.native_geometry.reset();
  fields_.interaction_ended.reset();
  const auto viewport = window_.viewport();
  const auto current = std::pair{state_.presentation, state_.mode};
  // An unchanged viewport is not settled again and causes no notification, so repeated calls come
  // to rest.
  const bool already = !state_.active_transition && state_.deferred_transition &&
                       *state_.deferred_transition ==
                           DeferredTransition{viewport.width, viewport.height, state_.presentation, state_.mode} &&
                       fields_.committed == current;
  bool settled = false;
  if (!already) {
    if (!settle(viewport)) {
      fields_.geometry_error = std::string(kCompositorAdoptionFailed);
      return;
    }
    fields_.committed = current;
    settled = true;
  }
  apply_minimum_frame();
  fields_.native_placement_observed = false;
  if (auto readback = window_.compositor_readback()) {
    fields_.observed_bounds = readback->frame;
    fields_.usable_work_area = readback->work_area;
    fields_.compositor_readback_seen = true;
    // Focus asks for fullscreen, kind 2, and other presentations for maximised, kind 1; a managed
    // window is left as it is.
    const bool focus = presentation() == ShellPresentation::Focus;
    if (!readback->floating && readback->fullscreen == focus) {
      fields_.native_placement_observed = same_size(viewport, {readback->frame.width, readback->frame.height}) ||
                                          readback->managed;
      fields_.geometry_error.reset();
    } else if (readback->managed) {
      fields_.native_placement_observed = true;
      fields_.geometry_error.reset();
    } else if (auto answer = window_.compositor_set_state(focus ? 2 : 1)) {
      fields_.geometry_error = *answer;
    }
  } else {
    // The last readback is too old to act on: ask for a new one and look again shortly, so the
    // presentation still reaches the compositor.
    const auto since = waiting_since.value_or(window_.now());
    // As long as a geometry refresh may take.
    if (window_.now() - since < std::chrono::seconds(2)) {
      window_.compositor_request_readback();
      // The first start time is kept, so passes that find no readback share one limit of 2 seconds
      // instead of each starting anew; past it no further look is scheduled here.
      fields_.compositor_refresh_started = since;
      schedule_follow_up();
    }
  }
  if (settled) window_.notify();
}

}  // namespace halvo::window_geometry
