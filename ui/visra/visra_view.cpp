// How the Visra panel is drawn: the header, the operation row, the chosen image, the result's
// summary, notes and current page, the page and review buttons, and the status line. The render
// only reads the state (it adds a button's focus handle the first time the button is drawn);
// every button calls the action handler, whose refusal becomes the status.

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/panel_button/panel_button.h"
#include "ui/panel_button/tab_stop.h"
#include "ui/theme/theme.h"
#include "ui/visra/visra_panel.h"

namespace halvo::visra {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using Cx = VisraPanel::Cx;

namespace {

// The text is moved into the element, so a caller that still needs its string passes a copy, as
// text_block does with substr. The title passes a size of 16, the summary and notes 12.
glaze::AnyElement line(std::string text, glaze::Hsla colour, float size = 13) {
  return glaze::into_any_element(
      glaze::div().text_size(AbsoluteLength::px(size)).text_color(colour).child(glaze::text(glaze::SharedString(std::move(text)))));
}

// A text published to assistive technology with its current contents; one drawn line per line.
glaze::AnyElement text_block(const std::string& id, std::string_view text, glaze::Hsla colour,
                             const semantic::SemanticSceneHandle& scene) {
  auto block = glaze::div().id(glaze::ElementId::name(glaze::SharedString(id))).flex_col();
  std::size_t start = 0;
  // The test is <= so that an empty text still draws one empty line and a trailing newline gives a
  // last empty one. For "a\n", of size 2, the first pass takes 0 to 1, the second starts at 2 and
  // draws an empty line, and start becomes 3, which ends the loop.
  while (start <= text.size()) {
    // find gives npos on the last line; min turns that into the end of the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    (void)std::move(block).child(line(std::string(text.substr(start, end - start)), colour));
    start = end + 1;
  }
  auto drawn = glaze::into_any_element(std::move(block));
  if (!scene) return drawn;
  semantic::PaintedSemantics node;
  node.author_key = id;
  node.role = semantic::Role::Label;
  // The node carries the whole text, newlines included, as both label and value, while the drawing
  // above is split into lines.
  node.label = std::string(text);
  node.value = semantic::PaintedValue::of(std::string(text));
  return glaze::into_any_element(semantic::SemanticElement(id, scene, std::move(drawn)).snapshot(std::move(node)));
}

}  // namespace

glaze::AnyElement VisraPanel::action_button(const std::string& action, const std::string& label, Cx& cx) {
  const std::string element_id = "visra.action." + action;
  // The handle is kept in button_focus_ under the action, so a later render finds the same one and
  // the button keeps its focus.
  glaze::FocusHandle handle = panel_button::tab_stop(button_focus_, action, cx);
  // The closure holds the panel weakly, so a button that is still held somewhere does not keep the
  // panel alive.
  auto weak = cx.weak_entity();
  auto activate = [weak, action](glaze::App& app) {
    (void)weak.update(app, [&](VisraPanel& p, Cx& pcx) {
      if (auto refused = p.handle_action(action, pcx)) p.set_status(std::move(*refused), pcx);
    });
  };
  return panel_button::panel_button({element_id, label, false, "visra:" + action}, handle, std::move(activate),
                                    semantics_, dark_, palette_);
}

glaze::AnyElement VisraPanel::render(glaze::Window&, Cx& cx) {
  const glaze::Hsla ink = theme::text(dark_);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  const auto row = [] { return glaze::div().flex_row().flex_wrap().items_center().gap(DefiniteLength::px(6)); };

  // Below, child is called on root as an rvalue and its result dropped: it works on root in place,
  // and root is handed over for good only at the return.
  auto root = glaze::div()
                  .id(glaze::ElementId::name("visra-panel"))
                  .track_focus(*focus_handle_)
                  .size_full()
                  .flex_col()
                  .gap(DefiniteLength::px(8))
                  .p(DefiniteLength::px(12))
                  .overflow_hidden()
                  .text_color(ink);

  (void)std::move(root).child(row().child(action_button("back", "Back", cx)).child(line("Visra \u00b7 Local image OCR", ink, 16)));

  // The row shows one of three sets: Cancel while a cancellable operation runs, a waiting line
  // while one that cannot be cancelled runs, and the three starting buttons when idle.
  auto operation = row();
  if (busy_ && cancellable_) {
    (void)std::move(operation).child(action_button("cancel", "Cancel", cx));
  } else if (busy_) {
    (void)std::move(operation).child(line("Waiting for reviewed operation\u2026", secondary));
  } else {
    (void)std::move(operation)
        .child(action_button("choose", "Choose Image\u2026", cx))
        .child(action_button("read", "Read / Retry", cx))
        .child(action_button("discard", "Discard Result", cx));
  }
  (void)std::move(root).child(std::move(operation));

  if (selected_image_) (void)std::move(root).child(line(fmt::format("Selected image: {}", *selected_image_), secondary));

  if (result_) {
    const OcrResult& r = *result_;
    (void)std::move(root).child(line(fmt::format("{} \u00b7 {} blocks \u00b7 {} bytes \u00b7 {}{} \u00b7 source {}", r.engine,
                                                 r.blocks.size(), r.text.size(), r.mode != 0 ? "fast" : "accurate",
                                                 r.partial ? " \u00b7 PARTIAL" : "", r.source_path),
                                     secondary, 12));
    for (const auto& note : r.warnings) (void)std::move(root).child(line(note, secondary, 12));
    // An index past the last page, or an empty pages_, skips the page text instead of reading
    // outside the vector.
    if (page_index_ < pages_.size()) {
      (void)std::move(root).child(line(fmt::format("Recognized text page {} of {}{}", page_index_ + 1, pages_.size(),
                                                   r.partial ? ", partial output" : ""),
                                       ink, 13));
      // The page grows into the height left over. A flex item by default does not shrink below its
      // content, so the minimum height of 0 is what lets a long page scroll inside its box instead
      // of pushing the buttons and status out of the panel, which hides its overflow.
      auto body = glaze::div()
                      .flex_col()
                      .flex_grow(1)
                      .min_h(glaze::Length::px(0))
                      .p(DefiniteLength::px(6))
                      .rounded(AbsoluteLength::px(6))
                      .bg(theme::surface(dark_, palette_))
                      .child(text_block("visra.result", pages_[page_index_], ink, semantics_));
      body.base_style().overflow.y = glaze::Overflow::Scroll;
      (void)std::move(root).child(std::move(body));
    }
    (void)std::move(root).child(row()
                                    .child(action_button("previous", "Previous page", cx))
                                    .child(line(fmt::format("{} / {}", page_index_ + 1, pages_.size()), secondary))
                                    .child(action_button("next", "Next page", cx)));
    // Effects are offered only while no operation runs. Confirm and Cancel Review appear just
    // while review_ holds something, so there is no confirming before a review exists.
    if (!busy_) {
      auto effects = row()
                         .child(action_button("review-copy", "Review and Copy\u2026", cx))
                         .child(action_button("review-save", "Review and Save\u2026", cx))
                         .child(action_button("review-insert", "Review Native Insertion\u2026", cx));
      if (review_)
        (void)std::move(effects)
            .child(action_button("confirm", "Confirm Reviewed Effect", cx))
            .child(action_button("dismiss-review", "Cancel Review", cx));
      (void)std::move(root).child(std::move(effects));
    }
  }

  (void)std::move(root).child(text_block("visra.status", status_, secondary, semantics_));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::visra
