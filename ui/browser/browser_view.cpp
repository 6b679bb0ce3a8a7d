// What the browser panel draws: the selected tab's live page, the "Website unavailable" card
// with Retry, or the start page with favourites and recent pages; and the check every one of
// its buttons passes before it acts.

#include <fmt/format.h>

#include "glaze/elements/canvas.h"
#include "glaze/elements/div.h"
#include "glaze/elements/image_element.h"
#include "glaze/elements/text_element.h"
#include "ui/browser/browser_panel.h"
#include "ui/browser/website_address.h"
#include "ui/theme/theme.h"

namespace halvo::ui::browser {

using glaze::AbsoluteLength;
using glaze::Context;
using glaze::DefiniteLength;
using glaze::Length;
using Phase = LoadState::Phase;

namespace {

glaze::ElementId eid(const std::string& name) { return glaze::ElementId::name(glaze::SharedString(name)); }
// A div with `h` pixels of padding left and right and `v` above and below.
glaze::Div padded(float h, float v) {
  auto d = glaze::div();
  auto& padding = d.base_style().padding;
  padding.left = padding.right = DefiniteLength::px(h);
  padding.top = padding.bottom = DefiniteLength::px(v);
  return d;
}
glaze::AnyElement label(std::string text) { return glaze::into_any_element(glaze::text(glaze::SharedString(std::move(text)))); }

}  // namespace

// Equal values return before cx.notify(), so a caller may pass the appearance repeatedly without
// asking for a repaint each time.
void BrowserPanel::set_appearance(bool dark, std::uint8_t palette, Context<BrowserPanel>& cx) {
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  cx.notify();
}

// The enabled flags are worked out at the time of the call, so the list is a snapshot and must be
// fetched again after a navigation or when the panel is hidden. Callers may index it in the order
// back, forward, reload.
std::vector<ToolbarControl> BrowserPanel::toolbar_controls() const {
  return {{"browser.back", "Back a page", "browser:back", "arrow-left", can_go_back()},
          {"browser.forward", "Forward a page", "browser:forward", "arrow-right", can_go_forward()},
          {"browser.reload", "Reload page", "browser:reload", "rotate-cw", can_reload()}};
}

// With an address this is a click on a start page entry; without one it is Retry. A control from
// an outdated drawing gets kControlInactive, and one that the present state does not offer gets
// kControlUnavailable. Past those checks the result is that of open_result() or reload().
Status BrowserPanel::activate_control(std::uint64_t control, std::optional<std::string> address, Context<BrowserPanel>& cx) {
  // The control number is the change counter captured when the button was drawn, compared for
  // equality: a button drawn at 5 is refused once the counter stands at 6. A hidden panel refuses
  // every control, whatever its number.
  if (!surface_visible_ || control != change_counter_) return fail(std::string(kControlInactive));
  const BrowserTabState* selected = nullptr;
  // An identity that is no longer in the map leaves `selected` null, the same as having no
  // selected tab.
  if (state_.selected_tab)
    if (auto it = state_.tabs.find(*state_.selected_tab); it != state_.tabs.end()) selected = &it->second;
  const bool failed = selected && selected->load.phase == Phase::failed;
  if (address) {
    // This mirrors view(): entries are drawn only where there is no failure, no profile error and
    // no live page, so a click is refused in those three states. Change the two together.
    if (failed || profile_error_ || selected_page()) return fail(std::string(kControlUnavailable));
    return open_result(*address, cx);
  }
  // A selected tab must have failed before Retry may act on it. With no selected tab the answer
  // rests on the profile error and can_reload().
  if ((selected && !failed) || profile_error_ || !can_reload()) return fail(std::string(kControlUnavailable));
  return reload(cx);
}

// Picks one of three kinds and fills only the fields that kind draws. It changes nothing, so
// render() and the tests can both ask it what the panel stands for.
BrowserView BrowserPanel::view() const {
  BrowserView shown;
  const bool failed = [&] {
    if (!state_.selected_tab) return false;
    auto it = state_.tabs.find(*state_.selected_tab);
    return it != state_.tabs.end() && it->second.load.phase == Phase::failed;
  }();
  // A failed tab can still hold its native page, so having a page is not enough: the failure has
  // to win, or the card and its Retry would stay hidden behind the page.
  if (selected_page() && !failed) {
    shown.kind = BrowserView::Kind::page;
  } else if (failed || profile_error_) {
    shown.kind = BrowserView::Kind::unavailable;
    // The text comes from the panel's status, not from the tab's load message. With no status yet,
    // as after starting with a profile error, the card shows the start page hint.
    shown.card_text = status_.value_or(std::string(kStartPageHint));
    // Retry is left out under a profile error because activate_control() would refuse it there.
    shown.retry = failed && !profile_error_;
  } else {
    for (std::size_t n = 0; n < favorites_.size() && n < 4; ++n)
      shown.saved.emplace_back(address_label(favorites_[n]), favorites_[n]);
    const auto& recent = state_.recent_destinations;
    for (std::size_t n = 0; n < recent.size() && n < 4; ++n) shown.recent.emplace_back(address_label(recent[n]), recent[n]);
  }
  return shown;
}

glaze::AnyElement BrowserPanel::failure_card(const BrowserView& shown, Context<BrowserPanel>& cx) {
  auto heading = glaze::div().text_size(AbsoluteLength::px(16));
  heading.base_style().text_style().font_weight = glaze::FontWeight(600);
  auto card = glaze::div()
                  .id(eid("browser.unavailable"))
                  .flex_col()
                  .p(DefiniteLength::px(20))
                  .gap(DefiniteLength::px(12))
                  .text_color(theme::text(dark_))
                  .child(std::move(heading).child(label("Website unavailable")))
                  .child(label(shown.card_text));
  if (shown.retry) {
    // Captured by value, so the click carries the counter of the drawing the user saw and not the
    // one current at the time of the click.
    const std::uint64_t control = change_counter_;
    auto retry = padded(8, 4)
                     .id(eid("browser.retry"))
                     .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                     .bg(theme::overlay(dark_))
                     .cursor(glaze::CursorStyle::PointingHand)
                     .on_click([weak = cx.weak_entity(), control](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                       (void)weak.update(app, [&](BrowserPanel& p, Context<BrowserPanel>& pcx) {
                         // Notifying before the attempt repaints the panel even when the control
                         // is refused, which replaces an outdated button with one holding the
                         // present counter.
                         pcx.notify();
                         (void)p.activate_control(control, std::nullopt, pcx);
                       });
                     })
                     .child(label("Retry"));
    (void)std::move(card).child(glaze::div().flex_row().child(std::move(retry)));
  }
  return glaze::into_any_element(std::move(card));
}

// Both lists share one change counter and one weak handle, so a change that outdates one row
// outdates them all. The click handlers do nothing once the panel is gone.
glaze::AnyElement BrowserPanel::start_page(const BrowserView& shown, Context<BrowserPanel>& cx) {
  auto page = glaze::div()
                  .id(eid("browser.start"))
                  .flex_col()
                  .p(DefiniteLength::px(20))
                  .gap(DefiniteLength::px(8))
                  .text_color(theme::text(dark_))
                  // The white wordmark would vanish on the light page; each appearance takes its own.
                  .child(glaze::img(glaze::Resource{glaze::ResourceEmbedded{dark_ ? "wordmark/dark.svg" : "wordmark/light.svg"}})
                             .w(Length::px(104))
                             .h(Length::px(34)));
  const std::uint64_t control = change_counter_;
  auto weak = cx.weak_entity();
  // Appends a heading and its rows straight to `page`, which it holds by reference. The child
  // calls go through std::move(page), yet `page` is used again for the next row: they are relied
  // on to add in place.
  const auto section = [&](const char* title, const std::vector<std::pair<std::string, std::string>>& entries,
                           const char* prefix) {
    // A list without entries leaves out its heading too.
    if (entries.empty()) return;
    auto heading = glaze::div().text_size(AbsoluteLength::px(13)).text_color(theme::secondary_text(dark_, palette_));
    (void)std::move(page).child(std::move(heading).child(label(title)));
    // The index keeps element identities distinct within a section, and the prefix keeps the
    // sections apart: the first favourite is "browser.Saved.0", the first recent page
    // "browser.Recent.0".
    for (std::size_t n = 0; n < entries.size(); ++n) {
      // The handler needs its own copy, since `shown` is a local of render() and is gone by the
      // time of a click.
      const std::string address = entries[n].second;
      auto row = padded(10, 6)
                     .id(eid(fmt::format("browser.{}.{}", prefix, n)))
                     .flex_row()
                     .justify_between()
                     .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                     .bg(theme::overlay(dark_))
                     .cursor(glaze::CursorStyle::PointingHand)
                     .on_click([weak, control, address](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                       (void)weak.update(app, [&](BrowserPanel& p, Context<BrowserPanel>& pcx) {
                         pcx.notify();
                         (void)p.activate_control(control, address, pcx);
                       });
                     })
                     .child(label(entries[n].first))
                     .child(label("\u203A"));
      (void)std::move(page).child(std::move(row));
    }
  };
  section("\u2606  Favorites", shown.saved, "Saved");
  section("\u25F7  Recent pages", shown.recent, "Recent");
  return glaze::into_any_element(std::move(page));
}

void report_browser_bounds(const glaze::WeakEntity<BrowserPanel>& panel, ContentBounds bounds, glaze::App& app) {
  // An area laid out with no room shows no page: the native surface is hidden, not shrunk.
  const bool visible = bounds.width > 0 && bounds.height > 0;
  (void)panel.update(app, [&](BrowserPanel& p, Context<BrowserPanel>& pcx) {
    // Stored before the early return and before set_content_bounds() can refuse the bounds, so the
    // next layout compares against what was really measured.
    p.measured_ = bounds;
    // Bounds and visibility both have to match. After hiding, the same bounds come back with
    // visibility changed and must still go through.
    if (p.content_bounds_ == bounds && p.surface_visible_ == visible) return;
    (void)p.set_content_bounds(bounds, visible, pcx);
  });
}

// Adds the bounds probe and the key handler first, then the one content element that view() chose.
// The root is positioned relative so that the absolute probe is measured against it.
glaze::AnyElement BrowserPanel::render(glaze::Window&, Context<BrowserPanel>& cx) {
  auto root = glaze::div()
                  .id(eid("browser.panel"))
                  .size_full()
                  .relative()
                  .flex_col()
                  .bg(dark_ ? theme::palette_colour(palette_) : glaze::to_hsla(glaze::rgb(0xFAF8F5)));
  // The page area's bounds as laid out, handed to the panel after the frame.
  {
    // Absolute with zero insets and full size, the probe covers the whole root but takes no room
    // from the content in the column.
    glaze::Style probe;
    probe.position = glaze::Position::Absolute;
    probe.inset = glaze::Edges<glaze::Length>::all(glaze::Length::px(0));
    probe.size = {glaze::Length::full(), glaze::Length::full()};
    (void)std::move(root).child(
        glaze::canvas<std::monostate>(
            [weak = cx.weak_entity(), measured = measured_, visible = surface_visible_](
                glaze::Bounds<float> bounds, glaze::Window&, glaze::App& app) {
              const ContentBounds now{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
              // Unchanged bounds are skipped only while the surface is visible. A hidden panel
              // reports on each layout, which is how it becomes visible again at the same size.
              if (measured == now && visible) return std::monostate{};
              app.defer([weak, now](glaze::App& a) { report_browser_bounds(weak, now, a); });
              return std::monostate{};
            },
            [](glaze::Bounds<float>, std::monostate&, glaze::Window&, glaze::App&) {})
            .style(std::move(probe)));
  }
  // Alt+Left and Alt+Right step back and forward through the page's history, as in other
  // browsers; the page itself leaves Alt chords to the window.
  (void)std::move(root).on_key_down([weak = cx.weak_entity()](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase,
                                                               glaze::Window&, glaze::App& app) {
    const auto& m = e.keystroke.modifiers;
    // Bubble phase lets the focused element see the key first. Any further modifier, as in
    // Ctrl+Alt+Left, makes it a different chord that is left alone.
    if (phase != glaze::DispatchPhase::Bubble || !m.alt || m.control || m.shift || m.platform || m.function) return;
    if (e.keystroke.key != "left" && e.keystroke.key != "right") return;
    const bool forward = e.keystroke.key == "right";
    // Stays false when the panel is gone, when its surface is hidden or when there is no history
    // that way; the key then travels on to other handlers.
    bool stepped = false;
    (void)weak.update(app, [&](BrowserPanel& p, Context<BrowserPanel>& pcx) {
      stepped = p.surface_visible() && static_cast<bool>(p.go_in_history(forward, pcx));
    });
    if (stepped) app.stop_propagation();
  });
  const BrowserView shown = view();
  switch (shown.kind) {
    // view() returns this kind only when selected_page() is set, so it can be dereferenced below
    // without another test.
    case BrowserView::Kind::page:
      (void)std::move(root).child(glaze::div().size_full().child(glaze::into_any_element(selected_page()->surface)));
      break;
    case BrowserView::Kind::unavailable: (void)std::move(root).child(failure_card(shown, cx)); break;
    case BrowserView::Kind::start: (void)std::move(root).child(start_page(shown, cx)); break;
  }
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::browser
