#pragma once
// The candidate side of a window's draw. Every draw opens a candidate frame; the frame becomes
// the window's visible one only when the contour masks it needs are ready and no newer candidate
// superseded it. The candidate and contour state lives with the rendering layer (which builds on
// the window), so the window reaches it through this interface; a window without one draws every
// frame as ready.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "glaze/app/task.h"
#include "glaze/platform/frame_contours.h"
#include "glaze/window/geometry.h"
// Plain value types only (tokens and statuses); nothing of the renderer is linked from here.
#include "glaze/renderer/candidate_frame.h"

namespace glaze {

struct HitShape;

// The part of the active contour clip that leaves painting as it is, in device pixels: two
// bands of an outline's rectangle, one clear of its corners top and bottom, one left and right.
// A primitive drawn wholly inside either needs no contour. The bands lie on whole pixels.
struct ContourInterior {
  Bounds<float> wide;
  Bounds<float> tall;
  bool contains(const Bounds<float>& b) const;
};

// The error of a window drawn without a contour service (a headless window).
inline constexpr std::string_view kNoWindowContourService = "the window has no contour service";

class FrameCandidates {
 public:
  virtual ~FrameCandidates() = default;

  // Starts the window's contour worker thread; `drawing` refuses it inside a draw. True when it
  // started now, false when it already ran.
  virtual halvo::Result<bool> configure_contour_worker(bool /*drawing*/) {
    return halvo::fail(std::string(kNoWindowContourService));
  }

  // Opens the next candidate (the window's id, the next generation), or the exhaustion error.
  virtual halvo::Result<CandidateFrameToken> open() = 0;
  virtual halvo::Result<CandidateFrameToken> token(bool in_prepaint) const = 0;
  // The frame's contour epoch, when the window has a contour worker; stops the program when
  // the epoch cannot grow.
  virtual void begin_contour_epoch() = 0;
  // After paint: drops contour work of older epochs and returns the new frame's status.
  virtual CandidateFrameStatus finish_paint() = 0;
  // For a pending frame: a blocking wait that returns once contour preparation completed (or
  // the worker stopped), nothing when no completion is to be waited for, or the waiter error.
  virtual halvo::Result<std::optional<std::function<void()>>> completion_wait() = 0;
  virtual bool activate(const CandidateFrameToken& token) = 0;
  virtual void record_status(CandidateFrameStatus status) = 0;
  virtual const CandidateFrameStatus& status() const = 0;
  virtual std::optional<CandidateFrameToken> current() const = 0;
  virtual std::optional<CandidateFrameToken> active() const = 0;
  virtual bool exhausted() const = 0;

  // The window's contour service while a frame is built. Without contours, nothing is clipped.
  // The contour reference of a primitive about to be inserted whose clipped bounds are not
  // empty: its active contour clip chain charged to the frame, or 0 without an active clip. A
  // refused or pending chain also gives 0 and becomes the frame's contour status. `scale` is
  // the window's scale factor.
  virtual std::uint32_t charge_contour(float /*scale*/) { return 0; }
  // The active contour clip's interior, when it has one (every outline exact and without holes).
  virtual std::optional<ContourInterior> contour_interior() { return std::nullopt; }
  // A shadow pass is registered for the next primitive: it is drawn whole through its clip.
  virtual bool shadow_registered() const { return false; }
  // The prepared hit shape of the active contour clip for a hitbox at `scale` (device pixels
  // per logical pixel): none without an active clip, or the preparation error.
  virtual halvo::Result<std::shared_ptr<const HitShape>> prepare_hit_shape(float /*scale*/) {
    return std::shared_ptr<const HitShape>();
  }
  // After `finish_paint`: the frame's contour words move into `out`; the next frame starts over.
  virtual void take_frame_contours(FrameContours& /*out*/) {}
  // The renderer's contour stages are still being built (contour_stage.h).
  virtual bool contour_stage_pending() const { return false; }
  // A blocking wait, to run off the main thread, that returns once they are built (or the
  // window's contour worker stopped); none when nothing is to be waited for.
  virtual std::function<void()> contour_stage_wait() { return {}; }

  // A view drew a stand-in for its contour: the window is drawn again once the stages are built
  // (contour_stage_pending below), by this task.
  std::optional<Task<void>> contour_stage_wait_task;
  bool contour_stage_wait_pending = false;
};

class Window;
class App;

// Whether the renderer's contour stages of `window` are still being built, for a view that draws
// a stand-in for its contour meanwhile; while they are, the window is drawn again once they are.
bool contour_stage_pending(Window& window, App& app);

// Builds the candidate frames of each window as it is created; installed once by the part of
// the program that links the renderer. Without one, windows draw every frame as ready.
using FrameCandidatesFactory = std::function<std::unique_ptr<FrameCandidates>(Window&)>;
void set_frame_candidates_factory(FrameCandidatesFactory factory);
const FrameCandidatesFactory& frame_candidates_factory();

// The window's per-draw candidate state.
struct WindowFrameDraw {
  std::unique_ptr<FrameCandidates> candidates;
  std::optional<CandidateFrameToken> drawing;  // this draw's token
  std::optional<Task<void>> completion_wait_task;
  bool completion_wait_pending = false;
  // The rendered frame's handler count before the draw took the platform's client back.
  std::size_t handlers_before_draw = 0;
  // The last draw held its frame back: nothing is presented until a draw activates one.
  bool held = false;
  // The frame that was on screen before the last draw is still to be cleared; it is cleared
  // once the new one is presented, or before the next draw, so the clearing never delays a
  // frame on its way to the screen.
  bool replaced_frame_uncleared = false;
};

}  // namespace glaze
