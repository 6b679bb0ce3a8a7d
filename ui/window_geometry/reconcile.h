#pragma once
// Keeps the native window's size and placement in step with what the workspace asks for.
// A request is recorded in the domain state (its transition target) and reconciled with the
// window: the outer frame is computed and placed, what the display server or compositor did is
// observed, and the request is accepted only when the content has the requested size and,
// where placement can be verified, the frame sits where it was put. A request the window does
// not honour within 2 seconds is reported in `geometry_error` and stays pending. The user's own
// moves and resizes (native interactions) and compositor-held presentations are adopted.
//
// The window, its display and the compositor placement service are reached through
// `NativeWindowLink`, so the same controller drives an X11 window, a Wayland window on
// Hyprland, or a scripted one. Everything runs on the main thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/state/domain_state.h"
#include "ui/window_geometry/size_targets.h"

namespace halvo::window_geometry {

using Clock = std::chrono::steady_clock;

inline constexpr auto kAcceptanceDeadline = std::chrono::duration<double>(2.0);
inline constexpr auto kFollowUpDelay = std::chrono::milliseconds(32);
inline constexpr double kSizeTolerance = 0.5;
inline constexpr double kOriginTolerance = 1.0;
inline constexpr double kContainmentSlack = 1.0;
inline constexpr std::size_t kMaxUnansweredPlacements = 8;
inline constexpr double kCoverTolerance = 1.0;
inline constexpr double kCompositorRectLimit = 1'000'000;
inline constexpr std::uint8_t kInteractionEnd = 0xFF;
inline constexpr std::uint8_t kSupportUnknown = 2;

inline constexpr std::string_view kExhausted = "Exhausted";
inline constexpr std::string_view kNotAccepted =
    "The native window has not accepted the requested size and placement; the surface transition remains pending.";
inline constexpr std::string_view kRefreshTimedOut =
    "The compositor geometry refresh timed out; the current native frame is retained and placement remains "
    "unverified.";
inline constexpr std::string_view kNoUsableWorkArea =
    "This backend does not provide a usable work area; native placement remains unverified.";
inline constexpr std::string_view kGeometryInvalid = "The native window geometry is invalid: InvalidGeometry";
inline constexpr std::string_view kPlacementRefusedPrefix = "The native window refused placement: ";
inline constexpr std::string_view kInterruptionFailed = "Native geometry interruption failed: Exhausted";
inline constexpr std::string_view kReconciliationFailed = "Native geometry reconciliation failed: Exhausted";
inline constexpr std::string_view kCancellationFailed = "Native geometry cancellation failed: Exhausted";
inline constexpr std::string_view kSettlementFailed = "Native geometry settlement failed: Exhausted";
inline constexpr std::string_view kResumptionFailed = "Native geometry resumption failed: Exhausted";
inline constexpr std::string_view kViewportAdoptionFailed = "Native viewport adoption failed: Exhausted";
inline constexpr std::string_view kCompositorAdoptionFailed = "Compositor viewport adoption failed: Exhausted";
inline constexpr std::string_view kEndWithoutBegin = "Native geometry End arrived without an observed Begin.";
inline constexpr std::string_view kInteractionUnverified =
    "The native interaction ended without verified global geometry; placement remains unverified.";
inline constexpr std::string_view kInvalidCompositorRect = "Invalid compositor window rectangle.";
inline constexpr std::string_view kCompositorDimensions =
    "Compositor window dimensions must round to positive logical pixels.";

// A fresh readback of the compositor placement service.
struct Readback {
  geometry::Rect frame;
  geometry::Rect work_area;
  bool floating = false;
  bool fullscreen = false;
  bool managed = false;
  // The compositor held the frame: a mode switch keeps the work presentation.
  bool held = false;
};

struct WholeRect {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const WholeRect&, const WholeRect&) = default;
};
// The compositor's whole logical pixels for a frame, or why the frame cannot be sent.
std::expected<WholeRect, std::string> compositor_rectangle(const geometry::Rect& frame);

class NativeWindowLink {
 public:
  virtual ~NativeWindowLink() = default;
  virtual bool native_wayland() = 0;
  virtual geometry::Size viewport() = 0;
  virtual geometry::Rect outer_bounds() = 0;
  // The work area of the window's display: none, a frame, or the platform's failure.
  virtual std::expected<std::optional<geometry::Rect>, std::string> display_work_area() = 0;
  // Bit 0 set while an interaction is in progress; 2 is "not known".
  virtual std::expected<std::uint8_t, std::string> interaction_state() { return kSupportUnknown; }
  virtual void resize_content(geometry::Size size) = 0;
  // Explicit placement of the outer frame; none on success, else the failure text.
  virtual std::optional<std::string> request_native_placement(const geometry::Rect& frame) = 0;
  // The minimum outer frame; the window's support answer, or the failure text.
  virtual std::expected<std::uint8_t, std::string> set_minimum_frame(geometry::Size size) = 0;
  virtual void refresh() {}
  // Runs `callback` before the next frame (a frame is requested).
  virtual void on_next_frame(std::function<void()> callback) { (void)callback; }
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  virtual Clock::time_point now() { return Clock::now(); }
  virtual void notify() {}

  // The compositor placement service (native Wayland on Hyprland); absent elsewhere.
  virtual bool compositor_service() { return false; }
  virtual bool compositor_hiding() { return false; }
  virtual std::optional<Readback> compositor_readback() { return std::nullopt; }
  virtual void compositor_request_readback() {}
  virtual void compositor_refresh() {}
  virtual std::optional<std::string> compositor_place(const WholeRect& frame) = 0;
  // Kind 1 maximised, 2 fullscreen; the service's sentence when it gives one.
  virtual std::optional<std::string> compositor_set_state(std::uint8_t kind) = 0;
};

struct NativeFrame {
  geometry::Rect work_area;
  Decorations decorations;
  friend bool operator==(const NativeFrame&, const NativeFrame&) = default;
};

// A point of the screen, in logical pixels.
struct Anchor {
  double x = 0, y = 0;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct NativeGeometrySession {
  NativeControlIdentity identity;
  bool resizing = false;
};

// The workspace's geometry fields.
struct GeometryFields {
  std::optional<geometry::Rect> requested;
  std::optional<NativeFrame> native_frame;
  std::optional<geometry::Rect> usable_work_area;
  Decorations decorations;
  geometry::Rect observed_bounds;
  bool native_placement_observed = false;
  bool compositor_placement = false;
  bool compositor_readback_seen = false;
  std::optional<std::string> geometry_error;
  std::optional<std::string> geometry_observation_error;
  std::optional<geometry::Size> minimum_frame_requested;
  std::uint8_t minimum_frame_request_support = kSupportUnknown;
  std::optional<std::string> minimum_frame_error;
  std::optional<Clock::time_point> request_started;
  std::optional<Clock::time_point> compositor_refresh_started;
  std::optional<NativeGeometrySession> native_geometry;
  std::optional<Clock::time_point> interaction_ended;
  std::optional<ControlledFrame> controlled_native_frame;
  std::uint64_t geometry_epoch = 0;
  bool follow_up_scheduled = false;
  // The presentation and mode whose content the window already covers.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> committed;
  // The centre of the compact bar last placed, until a larger presentation is accepted or the
  // user moves the window: a window growing out of the bar grows around this point.
  std::optional<Anchor> compact_anchor;
  // The frames handed to the X11 window manager and not yet seen in the window's bounds, oldest
  // first (at most kMaxUnansweredPlacements). Bounds read before an answer predate it, so the
  // window may still take a frame asked for earlier than the one accepted since.
  std::vector<geometry::Rect> unanswered_placements;
};

bool placement_verified(const std::optional<geometry::Rect>& observed, const std::optional<geometry::Rect>& requested,
                        const std::optional<geometry::Rect>& work_area, geometry::Size viewport,
                        const Decorations& decorations);

class GeometryController {
 public:
  // `panels` gives the workspace's sizing readings; the controller fills in the geometry ones.
  GeometryController(DomainState& state, NativeWindowLink& window, std::function<SizingView()> panels,
                     bool compositor_placement);
  // For an owner without a domain state of its own: the controller keeps the request record and
  // the owner tells it the presentation and mode before each request.
  GeometryController(NativeWindowLink& window, std::function<SizingView()> panels, bool compositor_placement);
  void set_location(ShellPresentation presentation, WorkspaceMode mode) {
    state_.presentation = static_cast<std::uint8_t>(presentation);
    state_.mode = mode.id();
  }
  ~GeometryController();
  GeometryController(const GeometryController&) = delete;
  GeometryController& operator=(const GeometryController&) = delete;
  // The open launcher preview's height follows the work area each frame sync reads; the owner
  // keeps the height and is handed the new one.
  void on_preview_height(std::function<void(double)> keep) { keep_preview_height_ = std::move(keep); }

  // A new geometry for the current presentation and mode: recorded, then reconciled. A request
  // for the size the window already has, where it was verified to stand, only refreshes the
  // minimum frame: the window is not placed again.
  void request(geometry::Size content);
  // The compact window grows or shrinks with what it shows.
  void update_window_size();
  void apply_minimum_frame();

  // 0 nothing to do, 1 requested, 2 identity space exhausted.
  int request_geometry(geometry::Size size, geometry::Size content, bool check_content, bool force);
  void reconcile();
  void sync_native_frame();
  // True when the work area and decorations are the frame last seen (native Wayland always asks
  // again); otherwise records them as the frame and returns false.
  bool native_frame_current(const NativeFrame& frame);
  // Asks for the content size the current view wants within that frame.
  void request_native_frame(const NativeFrame& frame);
  void place_native_window(geometry::Size content);
  void observe_native_placement();

  void native_geometry_notification(std::uint8_t value);
  void settle_native_interaction();
  void adopt_native_viewport();
  void adopt_compositor_viewport();

  const GeometryFields& fields() const { return fields_; }
  GeometryFields& fields() { return fields_; }
  SizingView sizing() const;
  ShellPresentation presentation() const { return static_cast<ShellPresentation>(state_.presentation); }
  WorkspaceMode mode() const;
  bool compositor_hiding();
  bool compositor_holds_presentation();
  bool native_interaction_blocks();
  geometry::Size observed_content() const;

 private:
  void apply_geometry_intent(geometry::Size size, bool native_wayland);
  void record_transition(geometry::Size size);
  bool already_placed(geometry::Size content);
  std::expected<std::optional<geometry::Rect>, std::string> read_native_work_area();
  Decorations decoration_insets();
  void schedule_follow_up();
  bool interrupt();
  bool settle(geometry::Size size);
  bool adopt_if_idle(geometry::Size size);
  std::optional<geometry::Rect> observed_outer_bounds();
  std::optional<geometry::Size> pending_or_accepted() const;
  // Whether the window's bounds are the answer to a frame asked for before the one requested
  // now; the frames answered by them leave the unanswered ones.
  bool took_superseded_placement();

  std::unique_ptr<DomainState> owned_state_;
  DomainState& state_;
  NativeWindowLink& window_;
  std::function<SizingView()> panels_;
  std::function<void(double)> keep_preview_height_;
  GeometryFields fields_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace halvo::window_geometry
