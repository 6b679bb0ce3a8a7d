// How the Symbols panel draws itself. The full presentation: a header with the title, the
// query field, the copied badge and the selected symbol; the category rail (a strip when
// narrow); the page of tiles; the footer with the count, the tone picker and the paging; the
// status line. The compact presentation below the command bar: the tone row and the page of
// tiles. Every control runs `handle_named_action` with its action.

#include <functional>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "glaze/app/app.h"
#include "glaze/elements/div.h"
#include "glaze/elements/interactive_text.h"
#include "glaze/elements/text_element.h"
#include "ui/symbols/symbols_keys.h"
#include "ui/symbols/symbols_panel.h"
#include "ui/symbols/symbols_text.h"
#include "ui/theme/contrast.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/icons.h"

namespace halvo::symbols {

namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;
using Cx = SymbolsPanel::Cx;

// These sizes are shared between methods, so keep them together: `categories` takes the header's
// height off the viewport to find the room for the rail's buttons, and sizes those buttons from
// the rail's own width.
constexpr double kHeaderHeight = 64;
constexpr double kRailWidth = 184;
constexpr double kFooterHeight = 28;

// The same names serve as keys for the semantic nodes, so an element and what assistive technology
// sees of it go by one string.
glaze::ElementId element_id(std::string id) { return glaze::ElementId::name(glaze::SharedString(std::move(id))); }

// What `control` needs to draw one button. The order of the fields matters: `footer` fills its two
// paging buttons by position, so a field added or moved before `click` shifts their values.
struct Control {
  // `action` is the string given to `handle_named_action`. `label` is the spoken name, and `text`
  // stands in for it when it is empty.
  std::string id, action, label, text;
  // A negative width means that the content decides; `control` sets a width from 0 upwards. The
  // height has no such escape and is applied as given.
  double width = -1, height = 24;
  double pad_x = 8, pad_y = 6;
  float font = 12;
  // The alpha of the accent fill, used while the control is selected. Large tiles pass 0.05 and
  // the small tone samples 0.12.
  float tint = 0.09f;
  bool selected = false, disabled = false;
  // In place of the action (the compact tone samples).
  std::function<void(SymbolsPanel&, Cx&)> click;
  // Drawn before the text (the categories).
  std::string icon;
  // The tooltip's detail line, above the hint (the tiles).
  std::optional<std::string> tooltip;
};

// Enter and Space each come under two names, and either is accepted. Modifiers are not looked at
// here.
bool activation_key(std::string_view key) { return key == "enter" || key == "return" || key == "space" || key == " "; }

// A tile's tooltip: its detail line and what a click does.
struct TileTooltip {
  // The tooltip keeps its own copy of the words and colours, because it is drawn on hover, when
  // the `ViewBuilder` that made it is gone.
  std::string detail;
  glaze::Hsla text, secondary, surface;
  glaze::AnyElement render(glaze::Window&, glaze::Context<TileTooltip>&) const {
    // Two lines in a column: the detail in the main text colour at 12 px, then the hint, smaller
    // and in the secondary colour.
    return glaze::into_any_element(glaze::div()
                                       .flex_col()
                                       .p(DefiniteLength::px(6))
                                       .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                                       .bg(surface)
                                       .text_size(AbsoluteLength::px(12))
                                       .text_color(text)
                                       .child(glaze::text(glaze::SharedString(detail)))
                                       .child(glaze::div().text_size(AbsoluteLength::px(11)).text_color(secondary).child(
                                           glaze::text(glaze::SharedString(std::string(kTileHint))))));
  }
};

// Builds the element tree for one draw of the panel. `full` and `compact` are the two entry
// points; both work out a window over the results, draw the part inside it and wrap the root with
// the panel's keys. Buttons go through `control`, which is where focus, presses and semantics are
// attached. The builder reads the panel's state as it goes and keeps none of its own, so whatever
// must change on a press is changed in the panel.
class ViewBuilder {
 public:
  // Holds references to the panel and its context, so a builder must not outlive the `render` call
  // that made it. Handlers that run later capture a weak handle and copied values instead of
  // `this`.
  ViewBuilder(SymbolsPanel& panel, Cx& cx) : p_(panel), cx_(cx) {}

  // The colours are worked out from the panel's `dark` and `palette` at each call, so a theme
  // change shows at the next draw without anything to refresh.
  glaze::Hsla text() const { return theme::text(p_.dark); }
  glaze::Hsla secondary() const { return theme::secondary_text(p_.dark, p_.palette); }
  glaze::Hsla surface() const { return theme::surface(p_.dark, p_.palette); }
  glaze::Hsla accent() const { return theme::accent(p_.dark, p_.palette); }

  // One run of text in its own element. The words are taken by value and moved in, so a caller may
  // pass a temporary.
  glaze::AnyElement line(std::string words, glaze::Hsla colour, float size) const {
    return glaze::into_any_element(
        glaze::div().text_size(AbsoluteLength::px(size)).text_color(colour).child(glaze::text(glaze::SharedString(std::move(words)))));
  }

  // Every button, category, tone and tile: a click, or Enter or Space while it has the focus,
  // runs its action; a refusal is the status.
  glaze::AnyElement control(const Control& c) const {
    // Builder calls on `std::move(element)` are used here for their effect on `element` itself,
    // which is why it is still used after them and their results are discarded. An unselected
    // control gets a fill of alpha 0.
    auto element = glaze::div()
                       .id(element_id(c.id))
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .gap(DefiniteLength::px(6))
                       .flex_shrink(0)
                       .h(Length::px(static_cast<float>(c.height)))
                       .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                       .text_size(AbsoluteLength::px(c.font))
                       .text_color(theme::with_alpha(text(), c.disabled ? 0.35f : 1.0f))
                       .bg(c.selected ? theme::with_alpha(accent(), c.tint) : theme::with_alpha(surface(), 0.0f))
                       // The tint alone hardly tells a selected cell: it is ringed as well, and
                       // every cell has the ring's width so selecting one moves nothing.
                       .border_1()
                       .border_color(c.selected ? theme::selection_ring(p_.dark, p_.palette) : glaze::transparent_black());
    // Added before the text because children are laid out in the order they are added. The icon is
    // a square with the side of the font size and dims with the text when the control is disabled.
    if (!c.icon.empty())
      (void)std::move(element).child(icons::category_svg(c.icon, theme::with_alpha(text(), c.disabled ? 0.35f : 1.0f))
                                         .w(Length::px(c.font))
                                         .h(Length::px(c.font)));
    // A control with a tooltip draws its text through an interactive element, which needs an id of
    // its own; ".glyph" after the control's id keeps the two apart.
    if (c.tooltip) {
      // The colours and the detail are captured by value: the callback runs on a later hover, when
      // neither `c` nor the builder exists.
      auto tip = [detail = *c.tooltip, text = text(), secondary = secondary(), surface = surface()](
                     std::size_t, glaze::Window&, glaze::App& app) -> std::optional<glaze::AnyView> {
        auto view = app.new_entity<TileTooltip>(
            [&](glaze::Context<TileTooltip>&) { return TileTooltip{detail, text, secondary, surface}; });
        return glaze::AnyView::from_entity(view);
      };
      (void)std::move(element).child(
          glaze::InteractiveText(element_id(c.id + ".glyph"), glaze::StyledText(glaze::SharedString(c.text))).tooltip(std::move(tip)));
    } else {
      (void)std::move(element).child(glaze::text(glaze::SharedString(c.text)));
    }
    // Padding is written straight into the style. Tiles and tone samples set it to 0, so that the
    // glyph has the whole cell.
    element.base_style().padding.left = element.base_style().padding.right = DefiniteLength::px(static_cast<float>(c.pad_x));
    element.base_style().padding.top = element.base_style().padding.bottom = DefiniteLength::px(static_cast<float>(c.pad_y));
    if (c.width >= 0) (void)std::move(element).w(Length::px(static_cast<float>(c.width)));
    // Stays empty for a disabled control, and the semantic node below then reports no focus
    // handle.
    std::optional<glaze::FocusId> focus;
    // A disabled control gets no focus, pointer cursor, click handler or key handler, so the
    // actions need no second test of `disabled` when they run.
    if (!c.disabled) {
      // The handle is asked of the panel by the control's id rather than made here, since the
      // builder lives for one draw and the focus has to last longer. Two controls in one tree must
      // therefore not share an id.
      const glaze::FocusHandle handle = p_.control_focus(c.id, cx_);
      focus = handle.id();
      (void)std::move(element).track_focus(handle).cursor(glaze::CursorStyle::PointingHand);
      // A weak handle, so that the handlers stored in the element tree do not keep the panel
      // alive.
      auto weak = cx_.weak_entity();
      // One closure serves both mouse and keyboard. It copies the action and the callback out of
      // `c`, which is often a local of the calling loop.
      auto run = [weak, action = c.action, click = c.click](glaze::App& app) {
        (void)weak.update(app, [&](SymbolsPanel& p, Cx& pcx) {
          // A callback replaces the action altogether: it returns here, so neither
          // `handle_named_action` nor `set_action_error` is reached.
          if (click) return click(p, pcx);
          // The result is passed on whether or not the action was refused, so `set_action_error`
          // also gets the outcome of an action that worked.
          p.set_action_error(p.handle_named_action(action, pcx), pcx);
        });
        // The press has been dealt with, so it must not go on to the elements around this one; the
        // root has key handling of its own.
        app.stop_propagation();
      };
      (void)std::move(element)
          .on_click([run](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) { run(app); })
          .on_key_down([run](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&, glaze::App& app) {
            // A key event can be delivered in more than one dispatch phase; reacting to the bubble
            // phase alone runs the action once per press. Other keys return before `run` and so
            // keep propagating.
            if (phase != glaze::DispatchPhase::Bubble || !activation_key(event.keystroke.key)) return;
            run(app);
          });
    }
    // Without a semantic scene the plain element is enough; the wrapper below changes what is
    // reported, not how the control works.
    if (!p_.semantic_scene()) return glaze::into_any_element(std::move(element));
    // Assistive technology presses the control by its id; the compact tone samples, which only
    // preview, take no press from it.
    semantic::PaintedSemantics node;
    node.author_key = c.id;
    node.role = semantic::Role::Button;
    node.label = c.label.empty() ? c.text : c.label;
    node.disabled = c.disabled;
    node.selected = c.selected;
    node.focus_handle = focus;
    // Three conditions must hold before a press is offered: the control is enabled, has no
    // callback and names an action. In the full view tone 3 is offered as `kControlAction`
    // followed by "tone:3"; in the compact view the same sample has a callback and offers nothing.
    if (!c.disabled && !c.click && !c.action.empty())
      node.actions.push_back({semantic::ActionKind::Click, std::string(kControlAction) + c.action});
    return glaze::into_any_element(
        semantic::SemanticElement(c.id, p_.semantic_scene(), glaze::into_any_element(std::move(element))).snapshot(std::move(node)));
  }

  // The tiles of the shown page, in rows of `columns`.
  glaze::AnyElement page(const PageWindow& window, std::uint32_t columns, double tile) const {
    // Both pointers are dereferenced without a test. `full` calls this after it has seen a
    // catalogue and a result list that is not empty, and a new caller has to do the same.
    const auto& results = *p_.results();
    const auto& catalogue = *p_.catalogue();
    // While a search or an insertion is running the tiles are drawn disabled, so a second
    // insertion cannot be started from them.
    const bool busy = p_.searching() || p_.insertion_in_flight().has_value();
    auto page = glaze::div().id(element_id("symbols.page")).flex_col().gap(DefiniteLength::px(8));
    // `row` is the index of the first result in a row. For a window from 24 to 41 with 8 columns
    // the rows start at 24, 32 and 40, and the inner bound cuts the last one to a single tile.
    // `columns` must be above 0, or the loop would not advance.
    for (std::size_t row = window.start; row < window.end; row += columns) {
      auto line = glaze::div().flex_row().gap(DefiniteLength::px(8));
      for (std::size_t at = row; at < std::min(row + columns, window.end); ++at) {
        const SymbolEntry& entry = results[at];
        // The tile's id and its action both use the glyph's index in the catalogue, so a result
        // without one cannot be drawn and is skipped; the next tile takes its place.
        auto found = catalogue.glyph_index.find(entry.glyph);
        if (found == catalogue.glyph_index.end()) continue;
        Control c;
        // Naming the tile by catalogue index, not by its place on the page, keeps its id and its
        // focus with the symbol when the results change order.
        c.id = fmt::format("symbols.tile.{}", found->second);
        // The action carries the tone and the revision this tile was drawn with. Index 12 with
        // tone 3 at revision 57 gives "insert:12:3:57".
        c.action = fmt::format("insert:{}:{}:{}", found->second, p_.preferences().tone, p_.revision());
        c.label = entry.name;
        c.text = with_tone(entry, p_.preferences().tone);
        c.tooltip = tile_detail(entry);
        c.width = c.height = tile;
        c.pad_x = c.pad_y = 0;
        // The glyph grows with the tile but not below 24 px: a tile of 56 gives 30.24, while a
        // tile of 40 would give 21.6 and gets 24.
        c.font = static_cast<float>(std::max(0.54 * tile, 24.0));
        c.tint = 0.05f;
        // The selection is a position in the whole result list, so it is compared with `at` and
        // not with a position on the page.
        c.selected = at == p_.selected();
        c.disabled = busy;
        (void)std::move(line).child(control(c));
      }
      (void)std::move(page).child(std::move(line));
    }
    return glaze::into_any_element(std::move(page));
  }

  glaze::AnyElement empty_line() const {
    // The second argument is true when a catalogue is there and has entries, which lets the
    // wording tell an empty result from a catalogue that is not there.
    return line(empty_grid_line(p_.searching(), p_.catalogue() && !p_.catalogue()->entries.empty(), p_.preferences().category,
                                p_.query()),
                secondary(), 13);
  }

  // `height` is the height of the whole viewport and matters to the rail alone; the strip ignores
  // it.
  glaze::AnyElement categories(bool narrow, double height) const {
    struct Item {
      std::string key, title;
    };
    // Recent and All, then the emoji categories, then the rest: the menu's own order, which is
    // not the catalogue's (its symbol tables come before its emoji).
    std::vector<Item> items{{"recent", "Recent"}, {"all", "All"}};
    // Until the catalogue is there the two fixed entries stand in. They are cleared before the
    // real menu is added, so no category is listed twice.
    if (p_.catalogue()) {
      items.clear();
      for (const auto& c : category_menu(*p_.catalogue(), p_.preferences().recent)) items.push_back({c.code, c.title});
    }
    auto list = glaze::div().id(element_id(narrow ? "symbols.category" : "symbols.rail"));
    // The height of a button in the strip, which is 32 high; the rail works out its own below.
    double item_height = 24;
    if (narrow) {
      (void)std::move(list).flex_row().gap(DefiniteLength::px(4)).h(Length::px(32)).w(Length::full());
      list.base_style().overflow.x = glaze::Overflow::Scroll;
    } else {
      (void)std::move(list).flex_col().gap(DefiniteLength::px(4)).w(Length::px(kRailWidth)).h(Length::full()).flex_shrink(0);
      list.base_style().overflow.y = glaze::Overflow::Scroll;
      const double n = static_cast<double>(items.size());
      // The space left for buttons: the viewport less the header, less 16, less the gaps of 4
      // between the items. At a height of 700 with 12 items that is 636 - 16 - 44 = 576. The inner
      // limits of 1 keep a very low window from making the room negative before the gaps are taken
      // off.
      const double room = std::max(std::max(height - kHeaderHeight, 1.0) - 16, 1.0) - 4 * (n - 1);
      // The buttons share the room equally, 48 each in that example. At a height of 400 the share
      // would be 23, so they stay at 24 and the rail scrolls.
      item_height = std::max(room / n, 24.0);
    }
    for (const auto& item : items) {
      Control c;
      c.id = "symbols.category." + item.key;
      c.action = "category:" + item.key;
      c.label = item.title + " symbols";
      c.text = item.title;
      c.icon = std::string(category_icon(item.key));
      c.height = item_height;
      c.selected = item.key == p_.preferences().category;
      // Rail buttons have one common width, 176. In the strip the width stays unset, so that each
      // title takes what it needs.
      if (!narrow) c.width = kRailWidth - 8;
      (void)std::move(list).child(control(c));
    }
    return glaze::into_any_element(std::move(list));
  }

  // The tone row of both presentations. The samples differ in what a press does: the full view
  // runs the "tone:" action, the compact one calls `preview_tone`.
  glaze::AnyElement tones(float size, double width, double height) const {
    auto row = glaze::div().id(element_id(p_.dropdown() ? "symbols.tone-row" : "symbols.tone")).flex_row().gap(DefiniteLength::px(4));
    // The index is the tone number itself, in the action, in the id and in the saved preference,
    // so the order of `kTones` must not change.
    for (std::uint8_t i = 0; i < 6; ++i) {
      Control c;
      c.id = fmt::format("symbols.tone.{}", i);
      c.action = fmt::format("tone:{}", i);
      c.label = fmt::format("{} skin tone", kTones[i].name);
      c.text = std::string(kTones[i].sample);
      c.width = width;
      c.height = height;
      c.pad_x = c.pad_y = 0;
      c.font = size;
      c.tint = 0.12f;
      c.selected = p_.preferences().tone == i;
      // `i` is captured by value because the loop variable is gone when the click comes. The
      // action set above is then not run.
      if (p_.dropdown()) c.click = [i](SymbolsPanel& p, Cx& pcx) { p.preview_tone(i, pcx); };
      (void)std::move(row).child(control(c));
    }
    return glaze::into_any_element(std::move(row));
  }

  // The footer reads the result list without a test, as `full` does. It is drawn for an empty list
  // too, so the count can say so.
  glaze::AnyElement footer(const PageWindow& window) const {
    const auto& results = *p_.results();
    auto footer = glaze::div()
                      .id(element_id("symbols.footer"))
                      .flex_row()
                      .items_center()
                      .gap(DefiniteLength::px(8))
                      .h(Length::px(kFooterHeight))
                      .w(Length::full())
                      .text_size(AbsoluteLength::px(12))
                      .text_color(secondary())
                      .child(line(count_line(results.size(), p_.query()), secondary(), 12))
                      .child(glaze::div().flex_grow(1));
    // The picker comes after the growing spacer, so it sits on the right beside the paging; when
    // it is left out, the count and the paging keep their places.
    if (tone_picker_shown(p_.preferences().category, results)) (void)std::move(footer).child(tones(13, 22, 24));
    // Filled by position: 24 by 20, no padding, font 12, tint 0.09, not selected, then `disabled`,
    // which holds on the first page.
    Control previous{"symbols.page.previous", "page.previous", "Previous symbols page", "‹", 24, 20, 0, 0, 12, 0.09f, false,
                     window.page == 0, {}};
    // Pages are counted from 0. With three pages, page 2 gives 2 + 1 >= 3 and the button is
    // disabled beside "3 / 3". Adding to the page instead of subtracting from the count also keeps
    // the test right for a count of 0.
    Control next{"symbols.page.next", "page.next", "Next symbols page", "›", 24, 20, 0, 0, 12, 0.09f, false,
                 window.page + 1 >= window.page_count, {}};
    (void)std::move(footer)
        .child(control(previous))
        .child(line(fmt::format("{} / {}", window.page + 1, window.page_count), secondary(), 12))
        .child(control(next));
    return glaze::into_any_element(std::move(footer));
  }

  // One message at a time, in a fixed order: the panel's status message, then its own message,
  // then the outcome of the last insertion. An empty result means that no status line is drawn.
  std::optional<std::string> status_text() const {
    if (auto message = p_.status_message()) return message;
    if (p_.message()) return p_.message();
    const auto& outcome = p_.outcome();
    // The text of an outcome comes before the fixed words below, so a copy that brings its own
    // text shows that text. A plain insertion shows nothing.
    if (outcome && outcome->kind != InsertionOutcome::Kind::Inserted && !outcome->text.empty()) return outcome->text;
    if (outcome && outcome->kind == InsertionOutcome::Kind::Copied) return std::string("Copied to the clipboard.");
    return std::nullopt;
  }

  // A full-width strip in the palette's colour. Its side padding of 16 matches the header's, so
  // the words line up with the title.
  glaze::AnyElement status_line(std::string words) const {
    auto strip = glaze::div()
                     .id(element_id("symbols.status"))
                     .w(Length::full())
                     .bg(theme::palette_colour(p_.palette))
                     .text_size(AbsoluteLength::px(12))
                     .text_color(text())
                     .child(glaze::text(glaze::SharedString(std::move(words))));
    strip.base_style().padding.left = strip.base_style().padding.right = DefiniteLength::px(16);
    strip.base_style().padding.top = strip.base_style().padding.bottom = DefiniteLength::px(8);
    return glaze::into_any_element(std::move(strip));
  }

  // The preview of the selected entry; a screen reader names it, since the glyph alone may be
  // read as nothing or as a different character.
  glaze::AnyElement selected_glyph(const SymbolEntry& entry, std::uint8_t tone) const {
    auto preview = glaze::div()
                       .id(element_id("symbols.selected-glyph"))
                       .w(Length::px(32))
                       .text_size(AbsoluteLength::px(24))
                       .text_color(text())
                       .child(glaze::text(glaze::SharedString(with_tone(entry, tone))));
    // The semantic wrapper here has the role of a label and no action or focus, since the preview
    // cannot be pressed.
    if (!p_.semantic_scene()) return glaze::into_any_element(std::move(preview));
    semantic::PaintedSemantics node;
    node.author_key = "symbols.selected-glyph";
    node.role = semantic::Role::Label;
    node.label = fmt::format("Selected symbol {}", entry.name);
    return glaze::into_any_element(semantic::SemanticElement("symbols.selected-glyph", p_.semantic_scene(),
                                                             glaze::into_any_element(std::move(preview)))
                                       .snapshot(std::move(node)));
  }

  // Puts the header above a body of rail and main column, with the status line last. The viewport
  // decides the geometry, and the geometry decides the rest: columns, rows, tile size, and whether
  // the categories are a rail or a strip.
  glaze::AnyElement full(std::optional<glaze::AnyElement> field) const {
    const auto [width, height] = p_.viewport();
    const auto geometry = grid_geometry(width, height);
    const auto& results = *p_.results();
    // The window is worked out anew from the selected index at each draw, and the grid and the
    // footer share it, so the tiles and the page number agree.
    const auto window = page_window(p_.selected(), results.size(), geometry.columns, geometry.rows);
    // Unlike `selected()`, this can be empty; the preview in the header is drawn when there is a
    // value to look up in the results.
    const auto selected = p_.selected_index();
    const std::uint8_t tone = p_.preferences().tone;

    auto header = glaze::div()
                      .id(element_id("symbols.header"))
                      .flex_row()
                      .items_center()
                      .gap(DefiniteLength::px(12))
                      .h(Length::px(kHeaderHeight))
                      .w(Length::full())
                      .flex_shrink(0);
    header.base_style().padding.left = header.base_style().padding.right = DefiniteLength::px(16);
    auto title = glaze::div().text_size(AbsoluteLength::px(16)).text_color(text()).child(glaze::text("Symbols"));
    title.base_style().text_style().font_weight = glaze::FontWeight(600);
    (void)std::move(header).child(std::move(title));
    // A minimum width of 0 lets the field shrink below the width of its content, so a long query
    // does not push the badge and the preview out of the header.
    auto field_box = glaze::div().flex_grow(1).min_w(Length::px(0)).text_size(AbsoluteLength::px(14));
    // The field is moved out of the optional, so it can be placed in the tree once. Without one
    // the box is still added and keeps the rest of the header to the right.
    if (field) (void)std::move(field_box).child(std::move(*field));
    (void)std::move(header).child(std::move(field_box));
    if (p_.outcome() && p_.outcome()->kind == InsertionOutcome::Kind::Copied)
      (void)std::move(header).child(glaze::div()
                                        .id(element_id("symbols.copied"))
                                        .text_size(AbsoluteLength::px(12))
                                        .text_color(accent())
                                        .child(glaze::text("Copied")));
    if (selected) {
      const SymbolEntry& entry = results[*selected];
      (void)std::move(header).child(selected_glyph(entry, tone));
      // A narrow window keeps the glyph but drops its name and detail, which leaves that width to
      // the query field.
      if (!geometry.narrow) {
        auto name = glaze::div()
                        .flex_col()
                        .max_w(Length::px(150))
                        .overflow_hidden()
                        .child(line(entry.name, text(), 12))
                        .child(line(tile_detail(entry), secondary(), 11));
        name.base_style().text_style().font_weight = glaze::FontWeight(600);
        (void)std::move(header).child(std::move(name));
      }
    }

    // The grid takes the height that is left and may shrink to 0, so the footer keeps its place
    // below it in a low window.
    auto grid = glaze::div().id(element_id("symbols.grid")).flex_grow(1).min_h(Length::px(0)).flex_col().p(DefiniteLength::px(16));
    // This test is what makes the dereferences in `page` valid; the two must be changed together.
    if (results.empty() || !p_.catalogue())
      (void)std::move(grid).child(empty_line());
    else
      (void)std::move(grid).child(page(window, geometry.columns, geometry.cell_size));
    auto main = glaze::div().flex_col().flex_grow(1).min_w(Length::px(0)).min_h(Length::px(0));
    // The strip is added first to stand above the grid. The rail goes into `body` instead, beside
    // the main column, and a draw has one or the other.
    if (geometry.narrow) (void)std::move(main).child(categories(true, height));
    (void)std::move(main).child(std::move(grid)).child(footer(window));

    auto body = glaze::div().flex_row().flex_grow(1).min_h(Length::px(0)).w(Length::full());
    if (!geometry.narrow) (void)std::move(body).child(categories(false, height));
    (void)std::move(body).child(std::move(main));

    // The root tracks the panel's own focus handle, apart from the handles of the single controls,
    // so the panel can hold the focus when no button does.
    auto root = glaze::div()
                    .id(element_id("symbols.surface"))
                    .track_focus(p_.focus_handle())
                    .size_full()
                    .flex_col()
                    .text_color(text())
                    .child(std::move(header))
                    .child(std::move(body));
    if (auto words = status_text()) (void)std::move(root).child(status_line(std::move(*words)));
    // The keys are attached once the tree is complete, because the root is moved into the wrapper.
    return glaze::into_any_element(with_symbols_keys(std::move(root), cx_.weak_entity()));
  }

  // Draws the tone row and then either one line of words or the page of tiles. There is no header,
  // footer or paging button, so the page shown follows from the selected index alone.
  glaze::AnyElement compact() const {
    const auto& results = *p_.results();
    auto root = glaze::div()
                    .id(element_id("symbols.dropdown"))
                    .track_focus(p_.focus_handle())
                    .size_full()
                    .flex_col()
                    .gap(DefiniteLength::px(8))
                    .text_color(text());
    root.base_style().padding.left = root.base_style().padding.right = DefiniteLength::px(16);
    root.base_style().padding.top = root.base_style().padding.bottom = DefiniteLength::px(12);
    (void)std::move(root).child(tones(14, 24, 24));
    if (results.empty() || !p_.catalogue()) {
      (void)std::move(root).child(
          line(p_.searching() ? "Loading symbols…" : "No emoji or symbol matches that name.", secondary(), 13));
    } else {
      // Columns and rows come from the compact layout, not from `grid_geometry`, since the tiles
      // here have the fixed side `kCompactTile`.
      const auto [columns, rows] = compact_layout(p_.viewport().first, p_.viewport().second);
      const auto window = page_window(p_.selected(), results.size(), columns, rows);
      auto grid = glaze::div().id(element_id("symbols.dropdown.grid")).flex_col().gap(DefiniteLength::px(4));
      const std::uint8_t tone = p_.preferences().tone;
      for (std::size_t row = window.start; row < window.end; row += columns) {
        auto line = glaze::div().flex_row().gap(DefiniteLength::px(4));
        for (std::size_t at = row; at < std::min(row + columns, window.end); ++at) {
          // These tiles do not go through `control`. They are named by their position in the
          // results, and a click hands that same position to `insert_symbol`, where the full view
          // sends an action with the catalogue index.
          auto tile = glaze::div()
                          .id(element_id(fmt::format("symbols.tile.{}", at)))
                          .w(Length::px(kCompactTile))
                          .h(Length::px(kCompactTile))
                          .flex_row()
                          .items_center()
                          .justify_center()
                          .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                          .text_size(AbsoluteLength::px(22))
                          .bg(at == p_.selected() ? theme::with_alpha(accent(), 0.5f) : surface())
                          // The fill alone hardly tells the selected tile from its neighbours:
                          // it is ringed as well; every tile has the ring's width, so nothing moves.
                          .border_1()
                          .border_color(at == p_.selected() ? selected_tile_ring(p_.dark, p_.palette)
                                                            : glaze::transparent_black())
                          .cursor(glaze::CursorStyle::PointingHand)
                          .child(glaze::text(glaze::SharedString(with_tone(results[at], tone))));
          auto weak = cx_.weak_entity();
          (void)std::move(tile).on_click([weak, at](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
            (void)weak.update(app, [&](SymbolsPanel& p, Cx& pcx) { (void)p.insert_symbol(at, pcx); });
            app.stop_propagation();
          });
          (void)std::move(line).child(std::move(tile));
        }
        (void)std::move(grid).child(std::move(line));
      }
      (void)std::move(root).child(std::move(grid));
      if (auto words = status_text()) (void)std::move(root).child(line(std::move(*words), secondary(), 12));
    }
    return glaze::into_any_element(with_symbols_keys(std::move(root), cx_.weak_entity()));
  }

 private:
  SymbolsPanel& p_;
  Cx& cx_;
};

}  // namespace

// The theme's selection ring passed through `readable_on_panel` with the contrast used for text.
// The compact tiles need it because their selected fill is the accent at half strength, far
// heavier than the tints in `control`.
glaze::Hsla selected_tile_ring(bool dark, std::uint8_t palette) {
  return theme::readable_on_panel(theme::selection_ring(dark, palette), dark, palette, theme::kTextContrast);
}

// The order matters: start the load, build the tree, then end the control frame. The compact
// presentation leaves `field` unused.
glaze::AnyElement SymbolsPanel::render(glaze::Window&, std::optional<glaze::AnyElement> field, Cx& cx) {
  // Called on each draw, so it has to cope with a load that has already begun. It comes before the
  // builder so that this draw sees any state it sets.
  start_load(cx);
  ViewBuilder view(*this, cx);
  auto drawn = dropdown_ ? view.compact() : view.full(std::move(field));
  // Building the tree asks the panel for focus handles through `control_focus`, so the frame can
  // be closed only after the whole tree exists.
  end_control_frame();
  return drawn;
}

}  // namespace halvo::symbols
