/*
 * Draws a searchable grid of colour swatches and turns clicks, activation keys and named actions
 * into verified clipboard copies. Text typed in the field reaches search(), which replaces the
 * results, raises their revision and drops the selection. render() stamps that revision into the
 * action string of every swatch and format button, and handle_named_action() compares the stamp
 * before it uses the index. The grid is laid out from a width measured while drawing, so a new
 * width shows one render later.
 */
#include "ui/colors/colors_panel.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/elements/canvas.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/actions/actions.h"
#include "ui/clipboard/copy_verified.h"
#include "ui/theme/theme.h"

namespace halvo::colors {

namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;
using Cx = ColorsPanel::Cx;

constexpr std::string_view kPlaceholder = "Find a color";

glaze::ElementId element_id(std::string_view id) { return glaze::ElementId::name(glaze::SharedString(std::string(id))); }

// Space is accepted both by name and as the literal character.
bool activation_key(std::string_view key) { return key == "enter" || key == "space" || key == " "; }

// The whole text must be one unsigned decimal number. "12x" stops before its end, "-1" and "" do
// not parse, and a value above 64 bits reports an error, so all of these give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Empty parts are kept, so "a::b" gives "a", "" and "b", and a text without the separator gives
// itself as one part. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto found = text.find(at);
    parts.push_back(text.substr(0, found));
    if (found == std::string_view::npos) return parts;
    text.remove_prefix(found + 1);
  }
}

glaze::Hsla rgb(std::array<std::uint8_t, 3> c) {
  return glaze::to_hsla(glaze::Rgba{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
}

}  // namespace

// A row of n swatches has n - 1 gaps, so one gap is added to the width before dividing by the
// step. At 304 that is 312 / 104 = 3 columns of (304 - 16) / 3 = 96. At 303 the quotient falls
// just below 3, giving 2 columns of (303 - 8) / 2 = 147.5.
GridColumns grid_columns(float grid_width) {
  GridColumns out;
  const float columns = std::floor((grid_width + kGridGap) / kSwatchStep);
  // At least one column is kept because render() takes a remainder by this count. A NaN fails the
  // comparison and an infinity fails isfinite, so neither reaches the integer cast, where it would
  // be undefined.
  out.columns = columns >= 1 && std::isfinite(columns) ? static_cast<std::size_t>(columns) : 1;
  out.swatch_width = std::max(1.0f, (grid_width - kGridGap * static_cast<float>(out.columns - 1)) /
                                        static_cast<float>(out.columns));
  return out;
}

// AAA is tested first because it is the stricter level: a swatch that passes it also passes AA and
// would otherwise be announced with the weaker rating.
std::string swatch_label(const ColorSwatch& swatch, std::string_view background) {
  const std::string_view rating = swatch.passes_aaa  ? "passes AAA for normal text"
                                  : swatch.passes_aa ? "passes AA for normal text"
                                                     : "below AA for normal text";
  return fmt::format("{}, {}. {:.2f}:1 contrast on {}; {}. Copy HEX.", swatch.name, swatch.hex.as_str(), swatch.contrast,
                     background, rating);
}

ColorsPanel ColorsPanel::create(semantic::SemanticSceneHandle scene, Cx& cx) {
  auto field = cx.app().new_entity<input::TextInput>(
      [&](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create(kPlaceholder, fcx); });
  ColorsPanel panel(field, cx.focus_handle());
  panel.semantic_scene = std::move(scene);
  // Storing the subscription in the panel ties its lifetime to the panel's.
  panel.subscriptions_.push_back(cx.template subscribe<input::InputChanged>(
      field, [](ColorsPanel& p, const glaze::Entity<input::TextInput>&, const input::InputChanged& changed, Cx& pcx) {
        p.search(changed.text, pcx);
      }));
  // The empty query lists every curated colour.
  const auto first = colors::search("");
  panel.results = first.swatches;
  panel.results_message = first.message;
  panel.background = std::string(first.background.as_str());
  // The first list is set here without search(), so its revision is 1 and its first swatch carries
  // "select:1:0:hex". The next search makes it 2.
  panel.results_revision = 1;
  return panel;
}

glaze::Entity<ColorsPanel> new_colors_panel(glaze::App& app, semantic::SemanticSceneHandle scene) {
  return app.new_entity<ColorsPanel>([&](Cx& cx) { return ColorsPanel::create(std::move(scene), cx); });
}

void ColorsPanel::search(std::string_view query, Cx& cx) {
  auto found = colors::search(query);
  results = std::move(found.swatches);
  results_message = std::move(found.message);
  background = std::string(found.background.as_str());
  // The counter stops at its maximum instead of wrapping to low numbers that earlier actions were
  // stamped with.
  if (results_revision != UINT64_MAX) ++results_revision;
  // The selection is an index into the replaced list; kept, it could name another colour or lie
  // past the new end.
  selection.reset();
  cx.notify();
}

// The checks run in a fixed order: shape, revision, selection, index range, format. The first that
// fails decides the message, so a copy of an unselected index reports a changed selection even
// when that index is also out of range. No field is written before the clipboard has been tried.
Status ColorsPanel::handle_named_action(std::string_view action, Cx& cx) {
  // A stale or malformed action only answers its caller: the panel the user sees stays as it was.
  const auto refuse = [](std::string_view sentence) -> Status { return fail(std::string(sentence)); };
  const auto parts = split(action, ':');
  if (parts.size() != 4) return refuse(kActionUnavailable);
  const std::string_view verb = parts[0], format = parts[3];
  const auto revision = number(parts[1]);
  const auto index = number(parts[2]);
  if (!revision || !index) return refuse(kActionUnavailable);
  // A select goes only with hex. The format of a copy is left to the chain below, so "copy" with
  // an unknown format gets the format message, while "select" with rgb gets the general one.
  if (!(verb == "select" && format == "hex") && verb != "copy") return refuse(kActionUnavailable);
  // The revision comes before the index checks because an index has meaning only in the list it
  // was drawn from.
  if (*revision != results_revision) return refuse(kResultsChanged);
  if (verb == "copy" && (!selection || *selection != *index)) return refuse(kSelectionChanged);
  if (*index >= results.size()) return refuse(kNotOnPage);
  const ColorSwatch& chosen = results[*index];
  std::string text;
  if (format == "hex") text = std::string(chosen.hex.as_str());
  else if (format == "rgb") text = std::string(chosen.rgb_text.as_str());
  else if (format == "name") text = chosen.name;
  else return refuse(kFormatUnavailable);
  // A failed copy sets the error and redraws, but the earlier selection, copied text and open
  // format row stay.
  if (!clipboard::copy_verified(cx.app().platform(), text)) {
    error = std::string(kNotCopied);
    cx.notify();
    return fail(std::string(kNotCopied));
  }
  // Selection and copied text change together, after the clipboard has confirmed the text, so the
  // subtitle does not name a colour that failed to copy.
  selection = static_cast<std::size_t>(*index);
  copied = std::move(text);
  error.reset();
  format_row_open = false;
  cx.notify();
  return {};
}

bool ColorsPanel::measured_grid(float width, Cx& cx) {
  // Written as a negated comparison so that a NaN width is refused too. The half-pixel tolerance
  // also ends the cycle of measuring, redrawing and measuring again: after 608 is stored, 608.4
  // changes nothing.
  if (!(std::abs(width - grid_width) > 0.5f)) return false;
  grid_width = width;
  cx.notify();
  return true;
}

void ColorsPanel::toggle_format_row(Cx& cx) {
  format_row_open = !format_row_open;
  cx.notify();
}

bool ColorsPanel::close_copy_menu(Cx& cx) {
  if (!format_row_open) return false;
  format_row_open = false;
  cx.notify();
  return true;
}

// The handle made for an id is kept and returned on later renders. With a new handle each time,
// the focused control would no longer match the window's focus id after a redraw. The map's
// transparent comparison lets the lookup use the view without building a string.
glaze::FocusHandle ColorsPanel::control_focus(std::string_view id, Cx& cx) {
  auto found = focus_handles_.find(id);
  if (found != focus_handles_.end()) return found->second;
  auto handle = cx.focus_handle();
  focus_handles_.emplace(std::string(id), handle);
  return handle;
}

glaze::AnyElement ColorsPanel::render(glaze::Window&, Cx& cx) {
  field_.update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& tcx) {
    t.set_display_flags(dark, palette, tcx);
  });
  const glaze::Hsla primary = theme::text(dark);
  const glaze::Hsla secondary = theme::secondary_text(dark, palette);
  // The callbacks below hold a weak reference, so an element that is still around does not keep
  // the panel alive.
  auto weak = cx.weak_entity();

  // The one builder of swatches and format buttons.
  auto control = [&](std::string id, std::string action, bool disabled, std::string label, glaze::Div content) {
    // Focus is looked up by the control's id, which holds no revision. "colors.swatch.0" therefore
    // keeps its focus handle when a search puts another colour in that place.
    const glaze::FocusHandle handle = control_focus(id, cx);
    auto element = std::move(content).id(element_id(id)).track_focus(handle).tab_stop(true);
    (void)std::move(element).focus([accent = theme::accent(dark, palette)](glaze::StyleRefinement& s) {
      s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left = AbsoluteLength::px(2);
      s.border_color = accent;
    });
    // The action is captured by value with the revision of this render. If the results change
    // before a click arrives, the handler sees the old number and refuses it.
    const auto run = [weak, action](glaze::App& app) {
      (void)weak.update(app, [&](ColorsPanel& p, Cx& pcx) { (void)p.handle_named_action(action, pcx); });
    };
    (void)std::move(element).on_click([run, handle](const glaze::ClickEvent&, glaze::Window& w, glaze::App& app) {
      w.focus(handle.id());
      run(app);
      app.stop_propagation();
    });
    (void)std::move(element).on_key_down([run, handle](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                       glaze::Window& w, glaze::App& app) {
      // Key repeats are ignored, so holding Enter or Space copies once.
      if (phase != glaze::DispatchPhase::Bubble || event.is_held || !activation_key(event.keystroke.key)) return;
      if (w.focus_id() != handle.id()) return;
      run(app);
      app.stop_propagation();
    });
    (void)std::move(element).cursor(glaze::CursorStyle::PointingHand);
    // Without a semantic scene the control is returned as it is, still clickable and focusable.
    if (!semantic_scene) return glaze::into_any_element(std::move(element));
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Button;
    node.label = std::move(label);
    node.disabled = disabled;
    node.focus_handle = handle.id();
    if (!disabled) node.actions.push_back({semantic::ActionKind::Click, {}});
    node.actions.push_back({semantic::ActionKind::Focus, {}});
    // An enabled control is keyed by its action, for example "colors:select:1:0:hex", so its key
    // changes with the revision although its element id does not.
    const std::string key = disabled ? id : "colors:" + action;
    node.author_key = key;
    return glaze::into_any_element(
        semantic::SemanticElement(key, semantic_scene, glaze::into_any_element(std::move(element))).snapshot(std::move(node)));
  };

  auto root = glaze::div()
                  .id(element_id("colors"))
                  .track_focus(focus)
                  .size_full()
                  .flex_col()
                  .gap(DefiniteLength::px(10))
                  .p(DefiniteLength::px(16))
                  .text_color(primary);
  // Set after p(), whose 16 pixels apply to all sides; the other way round the 40 at the top would
  // be overwritten.
  root.base_style().padding.top = DefiniteLength::px(40);
  root.base_style().overflow.y = glaze::Overflow::Scroll;
  (void)std::move(root).on_key_down([weak, field = field_](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                           glaze::Window&, glaze::App& app) {
    if (phase != glaze::DispatchPhase::Bubble) return;
    // During text composition in the field, Escape and the other keys belong to the composition,
    // so the panel leaves them alone.
    if (field.read(app).is_composing()) return;
    const auto& m = event.keystroke.modifiers;
    const auto& key = event.keystroke.key;
    bool taken = false;
    (void)weak.update(app, [&](ColorsPanel& p, Cx& pcx) {
      if (key == "k" && m.platform && !m.control && !m.alt) {
        p.toggle_format_row(pcx);
        taken = true;
      } else if (key == "escape") {
        taken = p.close_copy_menu(pcx);
      }
    });
    if (taken) app.stop_propagation();
  });
  // Escape is bound to the window's back step, which runs before any key listener: with the
  // copy menu open it closes only the menu, otherwise the back step goes on.
  (void)std::move(root).on_action<actions::workspace::Collapse>(
      [weak, field = field_](const actions::workspace::Collapse&, glaze::Window&, glaze::App& app) {
        const bool closed = !field.read(app).is_composing() &&
                            weak.update(app, [](ColorsPanel& p, Cx& pcx) { return p.close_copy_menu(pcx); }).value_or(false);
        if (!closed) app.propagate();
      });

  auto title = glaze::div().text_size(AbsoluteLength::px(17));
  title.base_style().text_style().font_weight = glaze::FontWeight(600);
  (void)std::move(title).child(glaze::text("Colors"));
  auto subtitle = glaze::div()
                      .text_size(AbsoluteLength::px(13))
                      .text_color(secondary)
                      .child(glaze::text(glaze::SharedString(copied ? "Copied " + *copied : std::string("Copy HEX"))));
  (void)std::move(root).child(glaze::div().flex_col().gap(DefiniteLength::px(2)).child(std::move(title)).child(std::move(subtitle)));
  (void)std::move(root).child(glaze::div()
                                  .w(Length::full())
                                  .h(Length::px(32))
                                  .flex_row()
                                  .items_center()
                                  .p(DefiniteLength::px(6))
                                  .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                                  .bg(theme::surface(dark, palette))
                                  .child(glaze::into_any_element(field_)));
  // An error takes the place of the results message; with neither set, no line is added.
  if (const auto& message = error ? error : results_message)
    (void)std::move(root).child(
        glaze::div().text_size(AbsoluteLength::px(13)).text_color(secondary).child(glaze::text(glaze::SharedString(*message))));

  // This uses the width stored by an earlier measurement. On the first render it is 0, which gives
  // one column one pixel wide until the probe below reports the real width.
  const GridColumns layout = grid_columns(grid_width);
  auto grid = glaze::div().id(element_id("colors.grid")).w(Length::full()).flex_col().gap(DefiniteLength::px(kGridGap));
  {
    // An absolutely placed, full-size canvas learns the grid's bounds without taking up a place in
    // its column of rows.
    glaze::Style probe;
    probe.position = glaze::Position::Absolute;
    probe.inset = glaze::Edges<glaze::Length>::all(glaze::Length::px(0));
    probe.size = {glaze::Length::full(), glaze::Length::full()};
    (void)std::move(grid).child(glaze::canvas<std::monostate>(
                                    [weak, known = grid_width](glaze::Bounds<float> bounds, glaze::Window&, glaze::App& app) {
                                      const float w = bounds.size.width;
                                      // The comparison is with the width this render was built
                                      // from, so an unchanged width schedules nothing. The update
                                      // is deferred because the callback runs while the window is
                                      // being drawn.
                                      if (std::abs(w - known) > 0.5f)
                                        app.defer([weak, w](glaze::App& a) {
                                          (void)weak.update(a, [&](ColorsPanel& p, Cx& pcx) { (void)p.measured_grid(w, pcx); });
                                        });
                                      return std::monostate{};
                                    },
                                    [](glaze::Bounds<float>, std::monostate&, glaze::Window&, glaze::App&) {})
                                    .style(std::move(probe)));
  }
  // The row being filled. It is created when a swatch needs it and handed to the grid when full:
  // seven results in three columns make rows of 3, 3 and 1.
  std::optional<glaze::Div> row;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ColorSwatch& s = results[i];
    // An empty selection compares unequal to every index, so no swatch is then outlined as chosen.
    const bool chosen = selection == i;
    const glaze::Hsla ink = s.label_color == "#000000" ? glaze::black() : glaze::white();
    auto block = glaze::div()
                     .w(Length::full())
                     .h(Length::px(56))
                     .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                     .bg(rgb(s.components))
                     .border_1()
                     .border_color(chosen ? primary : theme::with_alpha(secondary, 0.4f))
                     .p(DefiniteLength::px(6))
                     .text_size(AbsoluteLength::px(11))
                     .text_color(ink)
                     .child(glaze::text(glaze::SharedString(fmt::format("{:.2f}:1", s.contrast))));
    auto name = glaze::div().text_size(AbsoluteLength::px(13));
    name.base_style().text_style().font_weight = glaze::FontWeight(500);
    (void)std::move(name).child(glaze::text(glaze::SharedString(s.name)));
    auto hex = glaze::div().text_size(AbsoluteLength::px(12)).text_color(secondary);
    hex.base_style().text_style().font_family = glaze::SharedString(std::string("Menlo"));
    (void)std::move(hex).child(glaze::text(glaze::SharedString(std::string(s.hex.as_str()))));
    auto content = glaze::div()
                       .w(Length::px(layout.swatch_width))
                       .flex_col()
                       .gap(DefiniteLength::px(4))
                       .child(std::move(block))
                       .child(std::move(name))
                       .child(std::move(hex));
    if (!row) row = glaze::div().flex_row().gap(DefiniteLength::px(kGridGap));
    (void)std::move(*row).child(control(fmt::format("colors.swatch.{}", i), fmt::format("select:{}:{}:hex", results_revision, i),
                                         false, swatch_label(s, background), std::move(content)));
    if ((i + 1) % layout.columns == 0) {
      (void)std::move(grid).child(std::move(*row));
      row.reset();
    }
  }
  // The last row is added here when it is not full; after an exact multiple of the column count
  // there is none left.
  if (row) (void)std::move(grid).child(std::move(*row));
  (void)std::move(root).child(std::move(grid));

  if (format_row_open) {
    struct Format {
      std::string_view name, label;
    };
    auto formats = glaze::div().flex_row().gap(DefiniteLength::px(6));
    for (const Format f : {Format{"hex", "Copy HEX"}, Format{"rgb", "Copy RGB"}, Format{"name", "Copy color name"}}) {
      auto body = glaze::div()
                      .text_size(AbsoluteLength::px(12))
                      .bg(theme::surface(dark, palette))
                      .text_color(selection ? primary : secondary)
                      .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                      .child(glaze::text(glaze::SharedString(std::string(f.label))));
      body.base_style().padding.left = body.base_style().padding.right = DefiniteLength::px(8);
      body.base_style().padding.top = body.base_style().padding.bottom = DefiniteLength::px(6);
      // With nothing selected the action reads like "copy:1:none:hex". Its index does not parse,
      // so pressing the button is refused and nothing is copied.
      const std::string index = selection ? std::to_string(*selection) : std::string("none");
      (void)std::move(formats).child(control(fmt::format("colors.copy-{}", f.name),
                                                 fmt::format("copy:{}:{}:{}", results_revision, index, f.name), false,
                                                 std::string(f.label), std::move(body)));
    }
    (void)std::move(root).child(std::move(formats));
  }
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::colors
