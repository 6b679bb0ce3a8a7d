/*
 * Builds the music window's frame: a rounded shell holding a header and a body box, each placed by
 * the geometry computed from width and height. Children are added from back to front, with a
 * border layer last in both the body box and the shell. The background comes from the shell itself
 * or, when an outline handle is given, from a contour element wrapped around it.
 */
#include "ui/music_shell/music_shell.h"

#include <algorithm>

#include "domain/state/shell_geometry.h"
#include "ui/contour_paint/contour_element.h"
#include "ui/theme/theme.h"

namespace halvo::ui::music_shell {

using glaze::AbsoluteLength;
using glaze::Length;

namespace {
// Positions are relative to the enclosing shell, which core_shell marks as relative for this
// purpose.
glaze::Div placed(const halvo::geometry::Rect& box) {
  return glaze::div()
      .absolute()
      .left(Length::px(box.x))
      .top(Length::px(box.y))
      .w(Length::px(box.width))
      .h(Length::px(box.height));
}
// The border is a layer of its own so that it can be added after the content and lie over its
// edges.
glaze::Div border_layer(float radius, bool dark) {
  return glaze::div()
      .absolute()
      .left(Length::px(0))
      .top(Length::px(0))
      .size_full()
      .rounded(AbsoluteLength::px(radius))
      .border_1()
      .border_color(theme::overlay(dark));
}
}  // namespace

glaze::AnyElement core_shell(float width, float height, bool dark, std::uint8_t palette, glaze::AnyElement header,
                             glaze::AnyElement body, shapes::SourceContourCacheHandle outline) {
  const halvo::frame::HeaderFrames frame = halvo::frame::with_header(width, height);
  const float outer = theme::shape_pick(24, 2), inner = theme::shape_pick(16, 2);
  // Clipping sits on an inner layer that holds only the body, so the box's shadow and border stay
  // outside that clip.
  auto body_box = placed(frame.content)
                      .rounded(AbsoluteLength::px(inner))
                      .bg(theme::palette_colour(palette))
                      .shadow({glaze::BoxShadow{glaze::to_hsla(glaze::rgba(0x00000038u)), {0, 6}, 22, 0}})
                      .child(glaze::div()
                                 .absolute()
                                 .left(Length::px(0))
                                 .top(Length::px(0))
                                 .size_full()
                                 .rounded(AbsoluteLength::px(inner))
                                 .overflow_hidden()
                                 .child(std::move(body)))
                      .child(border_layer(inner, dark));
  const glaze::Hsla ground = theme::tone(dark, palette, 0.066f, 0.80f);
  // No background is set here, since the two returns below supply it differently.
  auto shell = glaze::div()
                   .id(glaze::ElementId::name("music.core-shell"))
                   .size_full()
                   .relative()
                   .rounded(AbsoluteLength::px(outer))
                   .overflow_hidden()
                   .child(placed(frame.header).overflow_hidden().child(std::move(header)))
                   .child(std::move(body_box))
                   .child(border_layer(outer, dark));
  // Without an outline the div paints the ground itself. On the other path the contour's fill
  // does, and a background here too would paint it twice.
  if (!outline) return glaze::into_any_element(std::move(shell).bg(ground));
  // Copied into the callback by value, so the callback does not depend on this call's locals. The
  // shape needs only the radius and ignores the bounds.
  const double radius = outer;
  return glaze::into_any_element(
      contour_paint::ContourElement(
          [radius](glaze::Bounds<float>, glaze::Window&, glaze::App&) -> Result<shapes::SourceShape> {
            return shapes::SourceShape(shapes::RoundedTray{radius});
          },
          std::move(outline), glaze::into_any_element(std::move(shell)))
          .fill(glaze::solid_background(ground))
          // Until the window's contour stages are built the shell is the rounded box it would be
          // without them, so the first frame does not wait for them.
          .stand_in({outer, 0, glaze::transparent_black()}));
}

}  // namespace halvo::ui::music_shell
