#include "ui/music_shell/music_shell.h"

#include <algorithm>

#include "ui/theme/theme.h"

namespace halvo::ui::music_shell {

using glaze::AbsoluteLength;
using glaze::Length;

StandaloneFrame standalone_frame(float width, float height) {
  const float w = std::max(width, 0.0f), h = std::max(height, 0.0f);
  const float inset_x = std::min(kShellInset, w / 2), inset_y = std::min(kShellInset, h / 2);
  const Box area{inset_x, inset_y, w - 2 * inset_x, h - 2 * inset_y};
  StandaloneFrame frame;
  const float header = std::min(kHeaderHeight, area.height);
  frame.header = {area.x, area.y, area.width, header};
  frame.body = {area.x, area.y + header, area.width, area.height - header};
  return frame;
}

namespace {
glaze::Div placed(const Box& box) {
  return glaze::div()
      .absolute()
      .left(Length::px(box.x))
      .top(Length::px(box.y))
      .w(Length::px(box.width))
      .h(Length::px(box.height));
}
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
                             glaze::AnyElement body) {
  const StandaloneFrame frame = standalone_frame(width, height);
  const float outer = theme::shape_pick(24, 2), inner = theme::shape_pick(16, 2);
  auto body_box = placed(frame.body)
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
  return glaze::into_any_element(glaze::div()
                                     .id(glaze::ElementId::name("music.core-shell"))
                                     .size_full()
                                     .relative()
                                     .rounded(AbsoluteLength::px(outer))
                                     .overflow_hidden()
                                     .bg(theme::tone(dark, palette, 0.066f, 0.80f))
                                     .child(placed(frame.header).overflow_hidden().child(std::move(header)))
                                     .child(std::move(body_box))
                                     .child(border_layer(outer, dark)));
}

}  // namespace halvo::ui::music_shell
