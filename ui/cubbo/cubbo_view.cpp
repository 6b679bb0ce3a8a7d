/*
 * Builds the panel's elements from a snapshot of its state. cubbo_view_input takes the snapshot,
 * cubbo_controls turns it into an ordered list of buttons, cubbo_status_line words the receipt's
 * state, and render_cubbo_panel lays them out. A click goes back to handle_named_action with the
 * revision of the frame it was drawn in. The renderer picks buttons by position, so the order in
 * cubbo_controls and the indexes in render_cubbo_panel must change together.
 */
#include "ui/cubbo/cubbo_view.h"

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/elements/uniform_list.h"
#include "platform/settings_account_cubbo/records.h"
#include "ui/panel_button/panel_button.h"
#include "ui/theme/theme.h"

namespace halvo::ui::cubbo {
namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

constexpr std::string_view kRefused =
    "The gateway refused this submission; no extraction was accepted. You may correct the issue and submit another page.";
constexpr std::string_view kWaitingStopped =
    "Waiting stopped; remote outcome is not confirmed. Resume to reconcile this receipt.";
constexpr std::string_view kTruncated = "The worker truncated this page; its ending is not included.";
// Copy and Save take the page's Markdown itself, not the display lines shown in the preview.
constexpr std::string_view kPreviewNote =
    "Markdown source preview (up to 16,384 display rows). Copy/Save preserve all returned Markdown. This service "
    "produces no screenshot.";
// Given to each preview row, as a uniform list needs rows of equal height; what does not fit is
// clipped.
constexpr float kPreviewRowHeight = 20;

// False without a receipt. It switches Extract and Resume in opposite directions, so at most one
// of them is enabled.
bool pending(const CubboViewInput& in) { return in.receipt && in.receipt->is_unresolved(); }

glaze::AnyElement line(std::string text, float size, glaze::Hsla colour) {
  return glaze::into_any_element(
      glaze::div().text_size(AbsoluteLength::px(size)).text_color(colour).child(glaze::text(glaze::SharedString(std::move(text)))));
}

// The extraction view's controls: roomier than the shared small button, ringed while focused.
constexpr panel_button::ButtonLook kControlLook{
    .padding_y = 6, .padding_x = 9, .radius = 5, .squared_radius = 2, .label_size = 13, .focus_ring = true};

}  // namespace

CubboViewInput cubbo_view_input(const CubboPanel& panel) {
  CubboViewInput in;
  in.revision = panel.generation();
  in.extracting = panel.extracting();
  // The panel has two slots, so busy without an extraction means that a save is running.
  in.saving = panel.busy() && !panel.extracting();
  in.javascript = panel.javascript();
  in.receipt = panel.pending();
  return in;
}

// The first seven entries are always present, disabled or not, and keep their positions 0 to 6. A
// completed page adds Copy and Save at 7 and 8, which makes nine. An idle panel without a receipt
// gives seven, with Extract enabled and both Stop and Resume disabled.
std::vector<CubboControl> cubbo_controls(const CubboViewInput& in) {
  const bool busy = in.extracting || in.saving;
  const bool is_pending = pending(in);
  std::vector<CubboControl> out;
  // With revision 12, "stop" becomes the element "cubbo.action.stop" and the action "12:stop". The
  // element must equal kStopElement, under which the panel looks up the focus handle.
  const auto add = [&](std::string_view name, std::string label, bool disabled) {
    out.push_back({fmt::format("cubbo.action.{}", name), std::move(label), fmt::format("{}:{}", in.revision, name), disabled});
  };
  add("back", "Back", false);
  add("microvms", "MicroVMs", false);
  add("extract", "Extract", busy || is_pending);
  // Enabled for an extraction, resume or restore, but not for a save, which has no stop signal.
  add("stop", "Stop waiting", !in.extracting);
  add("resume", "Resume receipt", busy || !is_pending);
  add("restore", "Restore latest", busy);
  add("javascript", in.javascript ? "JavaScript: on" : "JavaScript: off", busy);
  if (in.receipt && in.receipt->completed_page() != nullptr) {
    // Stays enabled while busy, since copying starts no background work.
    add("copy", "Copy", false);
    add("save", "Save Markdown…", busy);
  }
  return out;
}

// The first matching case words the message, so a rejection wins over everything else, and a
// stopped wait is mentioned only while the receipt is unresolved. With neither, a known operation
// gives its state, and a receipt without one still reads as being submitted.
std::string cubbo_status_line(const CubboViewInput& in) {
  if (!in.receipt) return std::string(kCubboHint);
  const auto& r = *in.receipt;
  std::string message;
  if (r.rejection) message = kRefused;
  else if (r.waiting_stopped && r.is_unresolved()) message = kWaitingStopped;
  else if (r.operation) message = halvo::cubbo::status_line(r.operation->state);
  else message = "Submitting page…";
  // Added whenever an operation is known, whichever message was chosen; otherwise the line ends
  // with the request identifier.
  std::string operation;
  if (r.operation) operation = fmt::format(" · Operation {}", r.operation->id.to_string());
  return fmt::format("{} Request {}{}", message, r.request_id.to_string(), operation);
}

glaze::AnyElement render_cubbo_panel(CubboPanel& panel, glaze::Window&, glaze::Context<CubboPanel>& cx) {
  const auto [dark, palette] = panel.display_flags();
  const auto primary = theme::text(dark);
  const auto secondary = theme::secondary_text(dark, palette);
  const CubboViewInput in = cubbo_view_input(panel);
  const auto controls = cubbo_controls(in);
  // The click handlers and the row callback run after this function has returned, so they hold the
  // panel weakly and do nothing once it is gone.
  auto weak = cx.weak_entity();
  // The index is not checked here, so callers must know that the entry exists.
  const auto control = [&](std::size_t index) {
    const CubboControl& c = controls[index];
    panel_button::PanelButton button{c.element_id, c.label, c.disabled, fmt::format("cubbo:{}", c.action)};
    // The handler keeps its own copy of the action, including this frame's revision. If the panel
    // has moved on by the time of the click, handle_named_action refuses it. No window is passed,
    // so a click does not move the focus to the stop button.
    return panel_button::panel_button(
        button, panel.control_focus(c.element_id, cx),
        [weak, action = c.action](glaze::App& app) {
          auto strong = weak.upgrade();
          if (!strong) return;
          // The reply is the panel's own error line; nothing more to show here.
          (void)strong->update(app, [&](CubboPanel& p, glaze::Context<CubboPanel>& pcx) {
            (void)p.handle_named_action(action, nullptr, pcx);
          });
        },
        panel.scene(), dark, palette, kControlLook);
  };
  const auto row = [](DefiniteLength gap) { return glaze::div().flex_row().items_center().gap(gap); };

  // The element is extended in place: child() is called on it for its effect and the result
  // dropped, so the order of the calls below is the order on screen.
  auto root = glaze::div()
                  .id(glaze::ElementId::name("cubbo-panel"))
                  .track_focus(panel.control_focus("cubbo-panel", cx))
                  .size_full()
                  .flex_col()
                  .p(DefiniteLength::px(20))
                  .gap(DefiniteLength::px(10))
                  .text_color(primary);
  (void)std::move(root).child(row(DefiniteLength::px(8))
                                  .child(control(0))
                                  .child(glaze::div().flex_grow(1).text_size(AbsoluteLength::px(15)).child(
                                      glaze::text(glaze::SharedString(std::string("Cubbo · Web pages to Markdown")))))
                                  .child(control(1)));
  auto address = glaze::div().h(Length::px(32)).flex_row().items_center().bg(theme::surface(dark, palette));
  address.base_style().padding.left = address.base_style().padding.right = DefiniteLength::px(8);
  // While work is running the address is plain text, so it can't be edited until the slot is free.
  if (panel.busy())
    (void)std::move(address).child(glaze::text(glaze::SharedString(std::string(panel.address().read(cx.app()).text()))));
  else
    (void)std::move(address).child(glaze::div().flex_grow(1).child(glaze::into_any_element(panel.address())));
  (void)std::move(root).child(std::move(address));
  auto actions = row(DefiniteLength::px(6));
  // Extract, Stop, Resume, Restore and JavaScript, which are present in every state.
  for (std::size_t i = 2; i <= 6; ++i) (void)std::move(actions).child(control(i));
  (void)std::move(root).child(std::move(actions));
  (void)std::move(root).child(line(cubbo_status_line(in), 12, primary));
  // Error and status are independent, so both lines can appear together.
  if (panel.error()) (void)std::move(root).child(line(*panel.error(), 13, secondary));
  if (panel.status()) (void)std::move(root).child(line(*panel.status(), 12, primary));
  // Points into the snapshot, so it is valid only within this function; the row callback below
  // reads the panel instead.
  const halvo::cubbo::Page* page = in.receipt ? in.receipt->completed_page() : nullptr;
  // Positions 7 and 8 exist only when Copy and Save were added, which the count of nine confirms
  // before they are used.
  if (page != nullptr && controls.size() == 9) {
    (void)std::move(root).child(row(DefiniteLength::px(8))
                                    .child(glaze::div().flex_grow(1).text_size(AbsoluteLength::px(14)).child(
                                        glaze::text(glaze::SharedString(page->title.empty() ? page->url : page->title))))
                                    .child(control(7))
                                    .child(control(8)));
    (void)std::move(root).child(line(page->url, 12, secondary));
    if (page->truncated) (void)std::move(root).child(line(std::string(kTruncated), 12, primary));
    (void)std::move(root).child(line(std::string(kPreviewNote), 12, primary));
    // Counted now, while the rows are built later from whatever lines the panel then has.
    const std::size_t rows = panel.lines() ? panel.lines()->size() : 0;
    auto list = glaze::uniform_list(glaze::ElementId::name("cubbo.markdown"), rows,
                                    [weak](glaze::RowRange range, glaze::Window&, glaze::App& app) {
                                      std::vector<glaze::AnyElement> out;
                                      auto me = weak.upgrade();
                                      if (!me) return out;
                                      const auto& lines = me->read(app).lines();
                                      // The lines are dropped when a receipt without a completed
                                      // page arrives, perhaps after this list was made.
                                      if (!lines) return out;
                                      // Bounded by the current lines as well as the range: if 500
                                      // rows were counted and 15 lines remain, a range of 10 to 30
                                      // yields five rows.
                                      for (std::size_t i = range.start; i < range.end && i < lines->size(); ++i)
                                        out.push_back(glaze::into_any_element(
                                            glaze::div().h(Length::px(kPreviewRowHeight)).overflow_hidden().text_size(AbsoluteLength::px(12))
                                                .child(glaze::text(glaze::SharedString((*lines)[i])))));
                                      return out;
                                    });
    (void)std::move(root).child(glaze::div().flex_grow(1).min_h(Length::px(0)).child(
        glaze::into_any_element(std::move(list).size_full())));
  }
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::cubbo
