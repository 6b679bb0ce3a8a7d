#pragma once
// A validated closed outline in logical pixels, its device-pixel form and the clip chain of
// contours that painting is limited to. Built once, immutable, shared by reference count.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/contour/geometry.h"
#include "glaze/contour/path_builder.h"

namespace glaze::contour {

inline constexpr std::size_t kMaxContourInputPoints = 257;
inline constexpr std::size_t kMinContourPoints = 3;
inline constexpr std::size_t kMaxContourPoints = 256;
inline constexpr std::size_t kMaxContourSegments = 64;
inline constexpr std::size_t kMaxContourSamples = 257;
inline constexpr std::size_t kCubicSamplesPerSegment = 16;
inline constexpr std::size_t kMaxContourHoles = 4;
inline constexpr std::size_t kMaxContourClipDepth = 8;
// Smallest doubled area that counts as an outline at all.
inline constexpr double kMinContourDoubledArea = 2.220446049250313e-16;
// Relative distance under which two curve samples are the same point.
inline constexpr float kContourSampleNearness = 4.76837158203125e-07f;

inline constexpr std::string_view kContourPointBudgetExceeded = "contour point budget exceeded";
inline constexpr std::string_view kNonfiniteContourPoint = "nonfinite contour point";
inline constexpr std::string_view kContourRequiresThreePoints = "contour requires three bounded distinct points";
inline constexpr std::string_view kContourSelfIntersects = "contour self-intersects";
inline constexpr std::string_view kDegenerateContour = "degenerate contour";
inline constexpr std::string_view kContourSegmentBudgetExceeded = "contour segment budget exceeded";
inline constexpr std::string_view kNonfiniteContourControl = "nonfinite contour control";
inline constexpr std::string_view kContourSampleBudgetExceeded = "contour sample budget exceeded";
inline constexpr std::string_view kContourControlBoundsOverflow = "contour control bounds overflow";
inline constexpr std::string_view kContourHoleBudgetExceeded = "contour hole/depth budget exceeded";
inline constexpr std::string_view kContourHoleOutsideBounds = "contour hole extends beyond outer bounds";
inline constexpr std::string_view kInvalidAnalyticOutline = "invalid analytic contour outline";
inline constexpr std::string_view kInvalidContourStrokeWidth = "invalid contour stroke width";
inline constexpr std::string_view kInvalidContourScale = "invalid contour scale";
inline constexpr std::string_view kScaledContourBoundsOverflow = "scaled contour bounds overflow";
inline constexpr std::string_view kScaledContourOverflow = "scaled contour overflow";
inline constexpr std::string_view kNonfiniteContourClipBounds = "nonfinite contour clip bounds";
inline constexpr std::string_view kContourDepthBudgetExceeded = "contour depth budget exceeded";

struct ContourLine {
  Point to;
  friend bool operator==(const ContourLine&, const ContourLine&) = default;
};
struct ContourCubic {
  Point control1;
  Point control2;
  Point to;
  friend bool operator==(const ContourCubic&, const ContourCubic&) = default;
};
// One stretch of a curve outline, continuing from the previous end point (or the start).
using ContourSegment = std::variant<ContourLine, ContourCubic>;

Point segment_end(const ContourSegment& segment);

// An exact description of the same shape that consumers may evaluate instead of the
// tessellation. The meaning of the second parameter and the flags belongs to the code that
// builds and the code that draws it; here they are only stored, checked and scaled.
struct AnalyticOutline {
  float x = 0, y = 0, width = 0, height = 0;
  float corner_radius = 0;
  float second_parameter = 0;
  std::uint8_t first_flag = 0;
  std::uint8_t second_flag = 0;
  friend bool operator==(const AnalyticOutline&, const AnalyticOutline&) = default;
};

class Contour;
struct ScaledContour;
using PointArray = std::shared_ptr<const std::vector<Point>>;
using SegmentArray = std::shared_ptr<const std::vector<ContourSegment>>;

class Contour {
 public:
  static halvo::Result<Contour> from_points(std::vector<Point> points);
  static halvo::Result<Contour> from_controls(Point start, std::vector<ContourSegment> segments);

  static halvo::Result<Contour> with_holes(const Contour& outer, std::vector<Contour> holes);
  static halvo::Result<Contour> with_analytic_outline(Contour contour, const AnalyticOutline& outline);
  static halvo::Result<Path> with_stroke(const Contour& contour, float width);
  // The device-pixel form, every coordinate times `scale`.
  static halvo::Result<ScaledContour> scaled(const Contour& contour, float scale);

  const std::vector<Point>& points() const { return *points_; }
  const Path& fill() const { return *fill_; }
  const std::vector<Contour>& holes() const { return *holes_; }
  const Bounds& bounds() const { return bounds_; }
  const std::vector<ContourSegment>* segments() const { return segments_.get(); }
  const std::optional<AnalyticOutline>& analytic_outline() const { return analytic_; }

  // Its point and segment data plus that of its holes, as the worker's geometry budget counts it.
  std::size_t byte_size() const;

 private:
  Contour() = default;  // only the constructors above make one
  PointArray points_;
  std::shared_ptr<const Path> fill_;
  std::shared_ptr<const std::vector<Contour>> holes_;
  Bounds bounds_;
  SegmentArray segments_;
  std::optional<AnalyticOutline> analytic_;
};

// Appends a contour's outline as one closed sub-path: its curve segments when it has them,
// else its points as lines.
void append_outline(PathBuilder& builder, const std::vector<Point>& points,
                    const std::vector<ContourSegment>* segments);

// The device-pixel form of a contour, as clip chains, mask requests and hit tests hold it.
struct ScaledContour {
  std::uint32_t analytic_present = 0;
  // origin x, origin y, width, height, corner radius, second parameter; times the scale.
  float analytic[6] = {0, 0, 0, 0, 0, 0};
  // first flag + 2 * second flag
  std::uint32_t analytic_flags = 0;
  PointArray points;
  std::shared_ptr<const std::vector<ScaledContour>> holes;
  Bounds bounds;
  SegmentArray segments;

  const std::vector<ScaledContour>& hole_list() const;
  // Compared by value: points, bounds, segments, holes and analytic outline.
  friend bool operator==(const ScaledContour& a, const ScaledContour& b);
};

// A chain of clips, outermost first, with the intersection of their clip rectangles.
struct ContourClipChain {
  std::vector<ScaledContour> entries;
  Bounds clip;
};
using ContourClipChainRef = std::shared_ptr<const ContourClipChain>;

// A window's current clip chain, shared between painting and others under its own mutex.
class ContourClipStack {
 public:
  ContourClipChainRef current() const;
  // Puts `chain` in the slot and returns what it held.
  ContourClipChainRef exchange(ContourClipChainRef chain);

 private:
  friend halvo::Result<class ContourClipGuard> push_contour_clip(const std::shared_ptr<ContourClipStack>&,
                                                                  const Contour&, const Bounds&, float);
  mutable std::mutex mutex_;
  ContourClipChainRef current_;
};

// Ends the clipped painting when dropped (or by `end`): the chain current before the push
// comes back.
class ContourClipGuard {
 public:
  ContourClipGuard(std::shared_ptr<ContourClipStack> stack, ContourClipChainRef previous)
      : stack_(std::move(stack)), previous_(std::move(previous)) {}
  ContourClipGuard(ContourClipGuard&& other) noexcept
      : stack_(std::move(other.stack_)), previous_(std::move(other.previous_)) {}
  ContourClipGuard& operator=(ContourClipGuard&&) = delete;
  ~ContourClipGuard() { end(); }
  void end();

 private:
  std::shared_ptr<ContourClipStack> stack_;
  ContourClipChainRef previous_;
};

halvo::Result<ContourClipGuard> push_contour_clip(const std::shared_ptr<ContourClipStack>& stack,
                                                  const Contour& contour, const Bounds& clip_rectangle,
                                                  float scale);

}  // namespace glaze::contour
