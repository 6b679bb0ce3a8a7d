/*
 * Draws a prompt as a box of text and clickable answer rows over a dimmed window, and registers
 * the builder for it as an app global. The builder makes one focus handle, creates the view around
 * the request and passes both to the prompt handle. From then on the view only renders the stored
 * request, and a click reports back by emitting the answer's index.
 */
#include "glaze/prompts/fallback_prompt_renderer.h"

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"

namespace glaze::window::prompts {
namespace {

// A full-width row that spaces its children around.
Div centred_row() { return div().w(Length::full()).flex_row().justify_around(); }

// The position serves as element id and as response, so equal labels stay distinct: in {"OK",
// "OK"} the second row has id 1 and emits 1. The click handler holds the view weakly and therefore
// does not keep it alive.
Div answer_row(std::size_t index, const std::string& label, Context<FallbackPromptRenderer>& cx) {
  auto row = div()
                .id(ElementId::integer(index))
                .flex_row()
                .justify_around()
                .border_1()
                .border_color(kAnswerBorderColor)
                .rounded(AbsoluteLength::rems(kAnswerCornerRadiusRems))
                .cursor(CursorStyle::PointingHand)
                .text_size(AbsoluteLength::rems(kPromptSmallTextRems));
  row.style().margin.top = Length::rems(kAnswerTopMarginRems);
  return std::move(row)
      .child(text(SharedString(label)))
      .on_click([self = cx.weak_entity(), index](const ClickEvent&, Window&, App& app) {
        (void)self.update(app, [&](FallbackPromptRenderer&, Context<FallbackPromptRenderer>& cx) {
          cx.emit(PromptResponse{index});
        });
      });
}

}  // namespace

AnyElement FallbackPromptRenderer::render(Window&, Context<FallbackPromptRenderer>& cx) {
  Div box = div()
                .cursor(CursorStyle::Arrow)
                .track_focus(focus_)
                .w(Length::rems(kPromptWidthRems))
                .bg(kPromptBoxColor)
                .rounded(AbsoluteLength::rems(kPromptCornerRadiusRems))
                .overflow_hidden()
                .p(DefiniteLength::rems(kPromptPaddingRems))
                .child(centred_row().child(div().overflow_hidden().child(text(SharedString(request_.message)))));
  if (request_.detail) {
    Div detail = centred_row().text_size(AbsoluteLength::rems(kPromptSmallTextRems));
    detail.style().margin.bottom = Length::rems(kPromptDetailBottomMarginRems);
    // The returned value is ignored and `box` is used again below, so this relies on `child`
    // adding to `box` itself.
    std::move(box).child(std::move(detail).child(div().child(text(SharedString(*request_.detail)))));
  }
  for (std::size_t i = 0; i < request_.answers.size(); ++i)
    std::move(box).child(answer_row(i, request_.answers[i], cx));

  // Both layers are absolute, start at the origin and fill the window, so they overlap; the
  // backdrop is added first to lie beneath the box.
  Div backdrop = div().absolute().top(Length::px(0)).left(Length::px(0)).size_full().bg(kBackdropColor);
  Div centring = div()
                     .absolute()
                     .top(Length::px(0))
                     .left(Length::px(0))
                     .size_full()
                     .flex_col()
                     .justify_around()
                     .child(centred_row().child(std::move(box)));
  return into_any_element(div().size_full().child(std::move(backdrop)).child(std::move(centring)));
}

AnyView build_fallback_prompt(PromptRequest request, PromptHandle handle, Window& window, App& app) {
  FocusHandle focus = FocusHandle::create(app_focus_map(app));
  // The lambda captures by reference and moves `request` out, so it can run only once and before
  // this function returns. `focus` is copied, because the view tracks the same handle that
  // `with_view` receives below.
  Entity<FallbackPromptRenderer> view = app.new_entity<FallbackPromptRenderer>(
      [&](Context<FallbackPromptRenderer>&) { return FallbackPromptRenderer(std::move(request), focus); });
  return std::move(handle).with_view(view, focus, window, app);
}

void install_fallback_prompt_renderer(App& app) {
  app.set_global(FallbackPromptBuilder{&build_fallback_prompt});
}

}  // namespace glaze::window::prompts
