#pragma once
// The element views draw their trays, sheets and panels with: one child, laid out as the
// element, painted clipped to an outline built from a source shape, with an optional fill, up
// to four shadow passes under it and a rim stroked over it. A failure paints nothing of the
// element for that frame and goes to the frame's contour record and the element's callback.
//
//   ContourElement([](auto bounds, auto&, auto&) { return SourceShape(ContinuousTray{26}); },
//                  cache, glaze::into_any_element(panel))
//       .fill(glaze::solid_background(surface))
//       .shadow({colour, 0, 8, 24});

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/contour/contour.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "ui/source_shapes/source_contour_cache.h"

namespace halvo::contour_paint {

inline constexpr std::size_t kMaxShadowPasses = 4;
inline constexpr float kMaxShadowBlurPixels = 64;
inline constexpr float kMaxShadowOffsetPixels = 4096;
inline constexpr std::size_t kMinGradientStops = 2;
inline constexpr std::size_t kMaxGradientStops = 8;
inline constexpr std::size_t kMaxGradientVertices = 65536;
inline constexpr std::string_view kContourPreparationPending = "contour preparation pending";

struct ContourShadow {
  std::array<float, 4> color{};  // red, green, blue, alpha, each 0..1
  float offset_x = 0;
  float offset_y = 0;
  float blur = 0;
};

struct GradientStop {
  std::array<float, 4> color{};
  float position = 0;
};

// What an element draws instead of its contour while the window's contour stages are still
// being built (glaze::contour_stage_pending), or in a window without a contour service (whose
// failure is still reported): its fill as a box of this corner radius, with a border of this
// width and colour, and its child unclipped.
struct ContourStandIn {
  float radius = 0;
  float border_width = 0;
  glaze::Hsla border_color{};
};

// The paint-time checks of an element's style, each with its fixed sentence; none when it holds.
namespace contour_style {
std::optional<std::string> check_pass_count(bool lead_shadow, std::size_t shadows);
std::optional<std::string> check_shadow(const ContourShadow& shadow, float scale);
std::optional<std::string> check_gradient(const std::vector<GradientStop>& stops, glaze::Bounds<float> bounds,
                                          glaze::Bounds<float> content_mask);
}  // namespace contour_style

class ContourElement {
 public:
  using RequestLayoutState = std::monostate;
  // What prepaint obtained: both outlines, or the failure's text; the rim gradient's outcome.
  struct PrepaintState {
    std::optional<std::string> error;
    std::shared_ptr<const glaze::contour::Contour> primary;
    std::shared_ptr<const glaze::contour::Contour> rim;
    std::optional<std::vector<GradientStop>> stops;
    std::optional<std::string> gradient_error;
    bool stand_in = false;  // drawn as its stand-in this frame
  };
  using OutlineSource = std::function<Result<shapes::SourceShape>(glaze::Bounds<float>, glaze::Window&, glaze::App&)>;
  using ErrorCallback = std::function<void(const std::string&, glaze::Window&, glaze::App&)>;
  using RimGradient = std::function<Result<std::vector<GradientStop>>(glaze::Bounds<float>)>;

  ContourElement(OutlineSource outline_source, shapes::SourceContourCacheHandle cache, glaze::AnyElement child);

  ContourElement&& fill(glaze::Background fill) &&;
  ContourElement&& lead_shadow(ContourShadow shadow) &&;
  ContourElement&& shadow(ContourShadow shadow) &&;
  ContourElement&& rim(shapes::SourceShape outline, glaze::Background fill, float width) &&;
  ContourElement&& rim_gradient(RimGradient gradient) &&;  // kept: framework interface
  ContourElement&& on_error(ErrorCallback callback) &&;
  ContourElement&& stand_in(ContourStandIn stand_in) &&;

  std::optional<glaze::ElementId> id() const { return std::nullopt; }
  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&,
                                                            glaze::Window& window, glaze::App& app);
  PrepaintState prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds,
                                          std::monostate&, glaze::Window& window, glaze::App& app);
  void paint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&,
             PrepaintState& state, glaze::Window& window, glaze::App& app);

 private:
  void error_path(const std::string& text, glaze::Window& window, glaze::App& app);

  // The rim drawn over the child: its outline (none: no rim), paint and stroke width in
  // logical pixels.
  struct Rim {
    std::optional<shapes::SourceShape> rim_outline;
    glaze::Background rim_fill;
    float rim_width = 0;
  };
  Rim rim_;
  std::optional<ContourShadow> lead_shadow_;
  std::optional<glaze::Background> fill_;
  std::vector<ContourShadow> shadows_;
  glaze::AnyElement child_;
  OutlineSource outline_source_;
  shapes::SourceContourCacheHandle cache_;
  ErrorCallback on_error_;
  RimGradient rim_gradient_;
  std::optional<ContourStandIn> stand_in_;
};

}  // namespace halvo::contour_paint
