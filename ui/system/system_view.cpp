// How the System panel draws itself: the header, the measurements, the status line, the surface
// switch and the heatmap, table or storage surface; with a process selected, its inspector or
// the frozen evidence preview. Every control runs `handle_action` with its action and is
// published to assistive technology as "system:" and that action.

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "domain/system/process_identity.h"
#include "glaze/app/app.h"
#include "glaze/elements/canvas.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "platform/diagnostics/report.h"
#include "ui/chrome_keys/chrome_key_listeners.h"
#include "ui/system/system_panel.h"
#include "ui/theme/resolved_fonts.h"
#include "ui/theme/contrast.h"
#include "ui/theme/theme.h"

namespace halvo::system {

namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;
using Cx = SystemPanel::Cx;

constexpr std::uint32_t kHeatmapColour = 0x53A8B6;
// Taken off each cell's width and height, so a 100 by 60 cell is painted 96 by 56 and the gap
// falls at its right and bottom.
constexpr double kTileGap = 4;

glaze::ElementId element_id(std::string_view id) { return glaze::ElementId::name(glaze::SharedString(std::string(id))); }

// Takes both names for Enter and both for Space, so a button answers whichever one the key event
// carries.
bool activation_key(std::string_view key) { return key == "enter" || key == "return" || key == "space" || key == " "; }

// Prefers the owner, given as a numeric id or a name, then the second id, then "unknown". An owner
// holding the number 501 reads "501".
std::string os_user_text(const ProcessSample& process) {
  if (process.owner) {
    if (const auto* uid = std::get_if<std::uint32_t>(&*process.owner)) return std::to_string(*uid);
    // Relies on the owner being either a number or a string; a third alternative in the variant
    // would make this std::get throw.
    return std::get<std::string>(*process.owner);
  }
  if (process.second_uid) return std::to_string(*process.second_uid);
  return "unknown";
}

std::string utc_timestamp(double seconds) {
  // The range check comes before the cast, because converting NaN, an infinity or a far too large
  // double to an integer is undefined. Such values, and negative ones, show as a dash.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 253402300799.0) return "—";
  // Fractions are cut, not rounded: 59.9 gives 1970-01-01T00:00:59Z.
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!gmtime_r(&whole, &parts)) return "—";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Builds the element tree of one frame from the panel's present state. It lives only for the
// render call and holds references, so event handlers must not capture it; they take a weak entity
// handle and copies of their strings. Controls are made by button() and reach assistive technology
// through publish(), as labels and cards do.
class ViewBuilder {
 public:
  ViewBuilder(SystemPanel& panel, glaze::Window& window, Cx& cx) : p_(panel), window_(window), cx_(cx) {}

  glaze::Hsla text() const { return theme::text(p_.dark); }
  glaze::Hsla secondary() const { return theme::secondary_text(p_.dark, p_.palette); }
  glaze::Hsla surface() const { return theme::surface(p_.dark, p_.palette); }

  // Without a scene the element comes back unwrapped and the node is dropped. With one, `key`
  // names both the wrapper and the node, so it has to be unique within the frame.
  glaze::AnyElement publish(const std::string& key, semantic::PaintedSemantics node, glaze::AnyElement element) {
    if (!p_.semantic_scene) return element;
    node.author_key = key;
    return glaze::into_any_element(semantic::SemanticElement(key, p_.semantic_scene, std::move(element)).snapshot(std::move(node)));
  }

  // Paints text without publishing a node for it here. Text that needs its own node goes through
  // labelled(), or into the label or description of a control.
  glaze::AnyElement line(std::string words, std::optional<glaze::Hsla> colour = std::nullopt, float size = 12) {
    return glaze::into_any_element(glaze::div()
                                       .text_size(AbsoluteLength::px(size))
                                       .text_color(colour.value_or(text()))
                                       .child(glaze::text(glaze::SharedString(std::move(words)))));
  }

  // A text under its own id, published as a label (the status, the executable, the evidence).
  glaze::AnyElement labelled(std::string_view id, std::string words, std::optional<glaze::Hsla> colour = std::nullopt,
                             bool mono = false) {
    // The builder calls on std::move(element) change the object in place, which is why their
    // results can be discarded and `element` used again. The same pattern runs through the whole
    // class.
    auto element = glaze::div().id(element_id(id)).text_size(AbsoluteLength::px(12)).text_color(colour.value_or(text()));
    if (mono)
      if (auto family = fonts::system_monospace_font()) element.base_style().text_style().font_family = glaze::SharedString(*family);
    (void)std::move(element).child(glaze::text(glaze::SharedString(words)));
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Label;
    // `words` is moved here, after the painted text has taken its copy; the other order would
    // paint an empty string.
    node.label = std::move(words);
    return publish(std::string(id), std::move(node), glaze::into_any_element(std::move(element)));
  }

  // The System button: enabled it is focusable and runs its action on a click, Enter or Space.
  glaze::AnyElement button(std::string_view id, std::string label, std::string action, bool disabled = false,
                           std::optional<bool> selected = std::nullopt, std::optional<glaze::Div> body = std::nullopt,
                           std::optional<std::string> description = std::nullopt, bool keyed_by_id = false) {
    // The handle comes from the panel's cache by id, so focus stays on the control while its
    // element is rebuilt. Two controls in one frame must therefore not share an id.
    const glaze::FocusHandle handle = p_.control_focus(id, cx_);
    // A given body replaces the whole default look, including the visible label and the selected
    // tint. The label then goes just into the semantic node, so the caller draws any text itself,
    // as the table rows and heatmap tiles do.
    glaze::Div base = body ? std::move(*body)
                           : glaze::div()
                                    .flex_row()
                                    .items_center()
                                    .h(Length::px(24))
                                    .p(DefiniteLength::px(6))
                                    .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                                    .bg(selected.value_or(false) ? theme::with_alpha(theme::accent(p_.dark, p_.palette), 0.35f)
                                                                 : surface())
                                    .text_size(AbsoluteLength::px(12))
                                    .child(glaze::text(glaze::SharedString(label)));
    // Disabled changes the opacity here and not the focus tracking: a dimmed button still takes
    // part in focus.
    auto element = std::move(base).id(element_id(id)).track_focus(handle).opacity(disabled ? 0.4f : 1.0f);
    (void)std::move(element).focus([accent = theme::accent(p_.dark, p_.palette)](glaze::StyleRefinement& s) {
      // A one pixel accent border on all four sides marks keyboard focus.
      s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left = AbsoluteLength::px(1);
      s.border_color = accent;
    });
    // The handlers outlive this builder, and perhaps the panel, so they hold a weak handle; once
    // the panel is gone the update does nothing.
    auto weak = cx_.weak_entity();
    (void)std::move(element).on_click([weak, action, disabled, focus = handle](const glaze::ClickEvent&, glaze::Window& window,
                                                                               glaze::App& app) {
      // A click moves the focus here even when the button is disabled; just the action is held
      // back.
      window.focus(focus.id());
      if (!disabled) (void)weak.update(app, [&](SystemPanel& p, Cx& pcx) { p.activate(action, &window, pcx); });
      // Stopped for a disabled button too, so the click does not pass through to an element around
      // it.
      app.stop_propagation();
    });
    (void)std::move(element).on_key_down([weak, action, disabled](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                                  glaze::Window& window, glaze::App& app) {
      // is_held drops key repeats, so holding Enter runs the action once. Keys refused here are
      // not stopped and travel on; Escape on a focused button thus still reaches the root's key
      // listener.
      if (phase != glaze::DispatchPhase::Bubble || disabled || event.is_held || !activation_key(event.keystroke.key)) return;
      (void)weak.update(app, [&](SystemPanel& p, Cx& pcx) { p.activate(action, &window, pcx); });
      // A key that ran the action must not also reach the root's key listener.
      app.stop_propagation();
    });
    if (!disabled) (void)std::move(element).cursor(glaze::CursorStyle::PointingHand);
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Button;
    // The label is moved only now, because the default body above needed it for the visible text.
    node.label = std::move(label);
    node.description = std::move(description);
    node.disabled = disabled;
    // Left empty for plain buttons, so "cannot be selected" differs from "not selected", which the
    // surface and sort switches report as false.
    node.selected = selected;
    node.focus_handle = handle.id();
    // The press carries its "system:" command, which assistive technology's press runs through
    // the shell router as a click runs it here.
    if (!disabled) node.actions.push_back({semantic::ActionKind::Click, "system:" + action});
    // Offered on disabled buttons as well, matching the click handler, which focuses them too.
    node.actions.push_back({semantic::ActionKind::Focus, {}});
    // A second control with the same action (the heatmap's "Other processes" opens the table,
    // as the surface switch does) is published under its element id, so keys stay unique.
    const std::string key = disabled || keyed_by_id ? std::string(id) : "system:" + action;
    // The Table switch is published as "system:table", while the heatmap's tile with the same
    // action stays "system.heatmap.other". The save button is "system.assignment.save" while
    // disabled and "system:save-assignment" once enabled, so its key changes with its state.
    return publish(key, std::move(node), glaze::into_any_element(std::move(element)));
  }

  // Places the panel's own input entity in a box. The entity outlives the frame, so the typed text
  // survives the redraw that each edit causes.
  glaze::AnyElement field(std::string_view id) {
    return glaze::into_any_element(glaze::div()
                                       .w(Length::full())
                                       .h(Length::px(32))
                                       .flex_row()
                                       .items_center()
                                       .p(DefiniteLength::px(6))
                                       .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                                       .bg(surface())
                                       .child(glaze::into_any_element(p_.field(id))));
  }

  // `fill` is a share from 0 to 1, not a percentage: a CPU value of 45 has to arrive as 0.45.
  glaze::AnyElement card(std::string_view id, std::string title, std::string value, double fill) {
    // Tested for finiteness first, because std::clamp hands NaN back unchanged. An infinite value
    // also draws an empty bar; a share of 1.3 draws a full one.
    fill = std::isfinite(fill) ? std::clamp(fill, 0.0, 1.0) : 0.0;
    // The inner bar's width is relative to the track, so the layout scales it and no pixel width
    // is needed here.
    auto bar = glaze::div()
                   .w(Length::full())
                   .h(Length::px(6))
                   .rounded(AbsoluteLength::px(3))
                   .bg(theme::with_alpha(secondary(), 0.3f))
                   .child(glaze::div()
                              .h(Length::full())
                              .w(Length::relative(static_cast<float>(fill)))
                              .rounded(AbsoluteLength::px(3))
                              .bg(theme::accent(p_.dark, p_.palette)));
    auto value_line = glaze::div().text_size(AbsoluteLength::px(14)).text_color(text());
    if (auto family = fonts::system_monospace_font()) value_line.base_style().text_style().font_family = glaze::SharedString(*family);
    (void)std::move(value_line).child(glaze::text(glaze::SharedString(value)));
    auto box = glaze::div()
                   .id(element_id(id))
                   .flex_col()
                   .flex_grow()
                   .gap(DefiniteLength::px(4))
                   .p(DefiniteLength::px(8))
                   .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                   .bg(surface())
                   .child(line(title, secondary(), 11))
                   .child(std::move(value_line))
                   .child(std::move(bar));
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Group;
    // The bar has no text of its own, so the label carries the figure, as in "CPU · machine
    // capacity: 12.5%".
    node.label = title + ": " + value;
    return publish(std::string(id), std::move(node), glaze::into_any_element(std::move(box)));
  }

  glaze::AnyElement measurements() {
    const auto& m = p_.model;
    auto column = glaze::div().flex_col().gap(DefiniteLength::px(6)).w(Length::full());
    // Before the first sample, the presence of a status line picks the wording. Everything below
    // needs a sample, hence the early return.
    if (!m.sample()) {
      (void)std::move(column).child(line(m.status() ? "Process data unavailable." : "Collecting local processes…", secondary()));
      return glaze::into_any_element(std::move(column));
    }
    const SystemSample& s = *m.sample();
    // Absent is not zero: a missing reading says "Not sampled" and draws an empty bar, while a
    // real zero says "0.0%".
    const std::string cpu = s.machine_cpu ? fmt::format("{:.1f}%", *s.machine_cpu) : "Not sampled";
    // A total of zero would divide by zero, so it gives an empty bar. 8 GiB used of 16 GiB gives
    // 0.5.
    const double memory_fill = s.memory_total ? static_cast<double>(s.memory_used) / static_cast<double>(s.memory_total) : 0;
    (void)std::move(column).child(
        glaze::div()
            .flex_row()
            .gap(DefiniteLength::px(8))
            .w(Length::full())
            .child(card("system.cpu", "CPU · machine capacity", cpu, s.machine_cpu ? *s.machine_cpu / 100.0 : 0))
            .child(card("system.memory", "Memory used · not pressure",
                        diagnostics::format_byte_size(s.memory_used) + " / " + diagnostics::format_byte_size(s.memory_total),
                        memory_fill)));
    // Uses the model's clock, the same one sample_fresh() reads, so the age shown and the word
    // "Stale" rest on one time source.
    const double age = m.now() - s.sampled_at;
    // A clock set back makes the age negative, and casting that to an unsigned type is undefined,
    // so it shows as 0. Fractions are cut: 2.9 s reads "2s ago".
    const auto seconds = std::isfinite(age) && age > 0 ? static_cast<std::uint64_t>(age) : 0;
    (void)std::move(column).child(line(fmt::format("{} · {}s ago · collection {:.1f} ms · swap {}",
                                                   m.sample_fresh() ? "Sample" : "Stale sample", seconds,
                                                   s.collection_time_ms, diagnostics::format_byte_size(s.swap_used)),
                                       secondary(), 11));
    // Explains the "Not sampled" card above; the line goes away once a sample carries a machine
    // reading.
    if (!s.machine_cpu) (void)std::move(column).child(line("CPU needs a second visible sample.", secondary(), 11));
    return glaze::into_any_element(std::move(column));
  }

  // Dereferences the sample without a check, so it may be called only while one is held; build()
  // sees to that.
  glaze::AnyElement table() {
    const auto& m = p_.model;
    auto column = glaze::div().flex_col().gap(DefiniteLength::px(4)).w(Length::full());
    (void)std::move(column).child(glaze::div()
                                      .flex_row()
                                      .gap(DefiniteLength::px(6))
                                      .child(button("system.sort.cpu", "CPU", "sort-cpu", false, m.sort() == ProcessSort::Cpu))
                                      .child(button("system.sort.memory", "Memory", "sort-memory", false,
                                                    m.sort() == ProcessSort::Memory)));
    (void)std::move(column).child(row_layout(line("Process / assignment", secondary(), 11), line("CPU", secondary(), 11),
                                             line("Resident", secondary(), 11)));
    // Filtering, sorting and the footer text come from table_view in one pass over the held
    // sample. The rows are pointers, used just within this call; the buttons keep strings, because
    // a later sample replaces this one.
    const TableView view = table_view(*m.sample(), m.filter(), m.assignments(), m.sort());
    auto list = glaze::div().id(element_id("system.processes")).flex_col().gap(DefiniteLength::px(2)).w(Length::full());
    for (const ProcessSample* process : view.rows) {
      // The key stands in both the element id and the action. A row therefore keeps its focus
      // handle when a new sample moves it up or down, and a press names the process and not the
      // row's position.
      const std::string key = process_key(*process);
      const std::string second = process_second_line(*process, m.assignments());
      const std::string cpu = cpu_text(process->cpu_percent);
      const std::string resident = diagnostics::format_byte_size(process->resident_memory);
      auto name_cell = glaze::div().flex_col().child(line(process->name)).child(line(second, secondary(), 11));
      // The same layout as the heading row, which keeps the figures under their headings.
      auto body = row_layout(glaze::into_any_element(std::move(name_cell)), line(cpu), line(resident));
      (void)std::move(list).child(button("system.process." + key, process->name, "process:" + key, false, std::nullopt,
                                         std::move(body).p(DefiniteLength::px(4)).rounded(AbsoluteLength::px(4)),
                                         fmt::format("{}, {}, CPU {}, resident {}", process->name, second, cpu, resident)));
    }
    (void)std::move(column).child(std::move(list));
    // The empty list is still added above, so the message and the footer follow it in the same
    // column.
    if (view.matching == 0) (void)std::move(column).child(line("No matching processes.", secondary()));
    (void)std::move(column).child(line(view.footer, secondary(), 11));
    return glaze::into_any_element(std::move(column));
  }

  // The last two columns are fixed and the first takes the rest, starting from a basis of zero so
  // that a long name does not widen it. At 400 px that leaves 400 - 70 - 90 - 16 for the two gaps,
  // or 224 px.
  glaze::Div row_layout(glaze::AnyElement first, glaze::AnyElement second, glaze::AnyElement third) {
    return glaze::div()
        .flex_row()
        .items_center()
        .w(Length::full())
        .gap(DefiniteLength::px(8))
        .child(glaze::div().flex_grow().flex_basis(Length::px(0)).child(std::move(first)))
        .child(glaze::div().w(Length::px(70)).child(std::move(second)))
        .child(glaze::div().w(Length::px(90)).child(std::move(third)));
  }

  // Filters the processes, groups them into tiles, lays these out in the measured area and draws
  // each one as a button. Like table(), it needs a held sample.
  glaze::AnyElement heatmap() {
    const auto& m = p_.model;
    const auto filtered = filter_processes(m.sample()->processes, m.filter(), m.assignments());
    const auto tiles = heatmap_tiles(filtered);
    // The size was reported by an earlier frame and starts at 0 by 0. The first frame thus lays
    // out against an empty area, and the probe at the end asks for another with the real size.
    const auto cells = layout_tiles(tiles, p_.area_width, p_.area_height);
    // Positioned relative, so that the tiles' absolute offsets count from this box's corner and
    // not from an outer one.
    auto area = glaze::div().relative().w(Length::full()).h(Length::px(260));
    for (const auto& cell : cells) {
      const HeatmapTile& tile = cell.item;
      // A cell narrower than the gap would give a negative size: 3 px wide would become -1, so it
      // is held at 0.
      const double w = std::max(0.0, cell.rect.width - kTileGap), h = std::max(0.0, cell.rect.height - kTileGap);
      // One hue for all tiles; just the opacity varies, and it comes from the tile.
      const auto fill = glaze::with_opacity(glaze::to_hsla(glaze::rgb(kHeatmapColour)), tile_opacity(tile));
      // The size is read on the tile's own fill, which grows stronger with the process's share.
      const auto size_colour =
          theme::readable(secondary(), theme::composite(fill, theme::surface(p_.dark, p_.palette)), theme::kTextContrast);
      // Handed to button() as its body, so the tile itself is the control and gets the click, key
      // and focus handling.
      auto body = glaze::div()
                      .absolute()
                      .left(Length::px(static_cast<float>(cell.rect.x)))
                      .top(Length::px(static_cast<float>(cell.rect.y)))
                      .w(Length::px(static_cast<float>(w)))
                      .h(Length::px(static_cast<float>(h)))
                      .flex_col()
                      .p(DefiniteLength::px(4))
                      .overflow_hidden()
                      .rounded(AbsoluteLength::px(4))
                      .bg(fill);
      // The limits test the whole cell, before the gap is taken off. An 80 by 50 cell shows its
      // name but no size, and a 60 by 30 one shows neither; both still publish the full
      // description.
      if (cell.rect.width >= 68 && cell.rect.height >= 40) (void)std::move(body).child(line(tile.label));
      if (cell.rect.width >= 96 && cell.rect.height >= 64)
        (void)std::move(body).child(line(diagnostics::format_byte_size(tile.resident), size_colour, 11));
      // A tile without a process stands for the ones grouped together. It has no single process to
      // select, so it opens the table, and it is published under its element id because the Table
      // switch has the same action.
      if (tile.process) {
        const std::string key = process_key(*tile.process);
        (void)std::move(area).child(button(
            "system.heatmap." + key, tile.label, "process:" + key, false, std::nullopt, std::move(body),
            fmt::format("{}, PID {}, resident {}, CPU {}", tile.label, tile.process->pid,
                        diagnostics::format_byte_size(tile.resident), cpu_text(tile.process->cpu_percent))));
      } else {
        (void)std::move(area).child(button("system.heatmap.other", tile.label, "table", false, std::nullopt, std::move(body),
                                           fmt::format("Other processes, {} processes, resident {}. Open table.", tile.count,
                                                       diagnostics::format_byte_size(tile.resident)),
                                           true));
      }
    }
    // The area's size as laid out, for the next frame's tiles.
    glaze::Style probe;
    // Taken out of the flow and stretched over the whole area, the probe measures the box without
    // shifting the tiles.
    probe.position = glaze::Position::Absolute;
    probe.inset = glaze::Edges<glaze::Length>::all(glaze::Length::px(0));
    probe.size = {glaze::Length::full(), glaze::Length::full()};
    (void)std::move(area).child(glaze::canvas<std::monostate>(
                                    [weak = cx_.weak_entity(), known_w = p_.area_width, known_h = p_.area_height](
                                        glaze::Bounds<float> bounds, glaze::Window&, glaze::App& app) {
                                      // The known size is the one this frame's tiles were laid out
                                      // with, so just a real change leads to another frame;
                                      // without the test each frame would schedule the next.
                                      const double w = bounds.size.width, h = bounds.size.height;
                                      // Deferred, so the panel is not updated while its own frame
                                      // is still being laid out. The weak handle covers a panel
                                      // that closes before then.
                                      if (w != known_w || h != known_h)
                                        app.defer([weak, w, h](glaze::App& a) {
                                          (void)weak.update(a, [&](SystemPanel& p, Cx& pcx) { p.measured_area(w, h, pcx); });
                                        });
                                      // Nothing is passed on to the paint step, which draws
                                      // nothing.
                                      return std::monostate{};
                                    },
                                    [](glaze::Bounds<float>, std::monostate&, glaze::Window&, glaze::App&) {})
                                    .style(std::move(probe)));
    auto column = glaze::div()
                      .id(element_id("system.heatmap"))
                      .flex_col()
                      .gap(DefiniteLength::px(4))
                      .w(Length::full())
                      .child(std::move(area))
                      .child(line("Area = resident memory · stronger tint = more CPU · select to inspect", secondary(), 11))
                      .child(line("Filtered processes, not physical RAM allocation. Shared pages can be counted more than "
                                  "once. Use Table and filter by name or PID to inspect small processes.",
                                  secondary(), 11));
    return glaze::into_any_element(std::move(column));
  }

  // Needs no process sample. The capacity, the progress line and the error are tested
  // independently, so an earlier reading can stay on screen while a new one runs or after one has
  // failed.
  glaze::AnyElement storage() {
    const auto& m = p_.model;
    auto column = glaze::div().id(element_id("system.storage")).flex_col().gap(DefiniteLength::px(6)).w(Length::full());
    (void)std::move(column).child(glaze::div()
                                      .flex_row()
                                      .items_center()
                                      .gap(DefiniteLength::px(8))
                                      .child(line("Home volume", text(), 14))
                                      .child(button("system.storage.refresh", "Refresh capacity", "refresh-volume")));
    if (const auto& v = m.volume()) {
      // The values are unsigned, so an available figure above the total would wrap round to a huge
      // number; it counts as 0 unavailable instead. With 500 total and 120 available it gives 380,
      // and the card's bar is filled to 0.76.
      const std::uint64_t unavailable = v->available_bytes > v->total_bytes ? 0 : v->total_bytes - v->available_bytes;
      (void)std::move(column).child(card("system.storage.capacity", "Volume capacity",
                                         fmt::format("{} unavailable · {} total", diagnostics::format_byte_size(unavailable),
                                                     diagnostics::format_byte_size(v->total_bytes)),
                                         v->total_bytes ? static_cast<double>(unavailable) / static_cast<double>(v->total_bytes) : 0));
      (void)std::move(column).child(line(fmt::format("Used / reserved · {}       Available · {}",
                                                     diagnostics::format_byte_size(unavailable),
                                                     diagnostics::format_byte_size(v->available_bytes))));
      (void)std::move(column).child(
          line(fmt::format("Captured {} · refresh manually", utc_timestamp(v->observed_at)), secondary(), 11));
    }
    // Shown below any earlier capacity, whose capture time tells the reader how old those figures
    // are.
    if (m.volume_reading()) (void)std::move(column).child(line("Reading volume capacity…", secondary()));
    if (const auto& error = m.volume_error()) (void)std::move(column).child(labelled("system.storage.error", *error));
    (void)std::move(column).child(line("Volume capacity, not SSD health or a folder-size scan. Available capacity is the "
                                       "OS-reported value, not a cleanup estimate.",
                                       secondary(), 11));
    (void)std::move(column).child(line("No folders are crawled and nothing is deleted.", secondary(), 11));
    return glaze::into_any_element(std::move(column));
  }

  // Shows the selected process, the form that labels its executable and the question that starts
  // an evidence preview.
  glaze::AnyElement inspector() {
    const auto& m = p_.model;
    auto column = glaze::div().id(element_id("system.inspector")).flex_col().gap(DefiniteLength::px(6)).w(Length::full());
    const ProcessSample* process = m.selected();
    // The selection is a key, and it can outlive its process. has_selection() then stays true and
    // this message is drawn, so the panel neither jumps to another process nor falls back to the
    // list by itself.
    if (!process) {
      (void)std::move(column).child(line("This process has exited or its identity changed."));
      (void)std::move(column).child(line("No new process was selected. Press Escape to return to the process list.", secondary()));
      return glaze::into_any_element(std::move(column));
    }
    (void)std::move(column).child(line(process->name, text(), 16));
    (void)std::move(column).child(line(fmt::format("PID {} · OS user {} · CPU {} · resident {}", process->pid,
                                                   os_user_text(*process), cpu_text(process->cpu_percent),
                                                   diagnostics::format_byte_size(process->resident_memory)),
                                       secondary()));
    (void)std::move(column).child(labelled("system.executable", process->executable_path.empty()
                                                                    ? "Executable unavailable; assignment disabled."
                                                                    : process->executable_path,
                                           std::nullopt, true));
    // The button sends just "save-assignment"; the owner and project texts reach the model through
    // the mirrors that the two inputs feed, not through the action.
    auto assign = glaze::div()
                      .flex_col()
                      .gap(DefiniteLength::px(6))
                      .p(DefiniteLength::px(8))
                      .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                      .border_1()
                      .border_color(theme::with_alpha(secondary(), 0.4f))
                      .child(line("Assign this executable + OS user", text(), 13))
                      .child(line("Applies across runs, including other projects using the same executable. This is a "
                                  "label, not control authority.",
                                  secondary(), 11))
                      .child(field(kOwnerField))
                      .child(field(kProjectField))
                      .child(button("system.assignment.save", m.assignment_saving() ? "Saving assignment…" : "Save assignment",
                                    "save-assignment", !m.save_enabled()));
    if (const auto& notice = m.notice()) (void)std::move(assign).child(line(*notice, secondary()));
    (void)std::move(column).child(std::move(assign));
    // Evaluated anew on each redraw, and each edit of the question asks for one, so the button
    // turns on and off while the user types.
    const bool question_blank = m.question_blank();
    (void)std::move(column).child(glaze::div()
                                      .flex_col()
                                      .gap(DefiniteLength::px(6))
                                      .child(field(kQuestionField))
                                      .child(button("system.evidence.prepare", "Prepare evidence", "prepare-evidence",
                                                    question_blank))
                                      .child(line("Local preview only. No agent request or process action will run.",
                                                  secondary(), 11)));
    return glaze::into_any_element(std::move(column));
  }

  // Dereferences the evidence without a check; build() calls it only when a preview exists.
  glaze::AnyElement preview() {
    const auto& m = p_.model;
    // A fixed height with its own scrolling keeps the copy and draft buttons in place below,
    // however long the evidence is.
    auto scroll = glaze::div().id(element_id("system.evidence.scroll")).w(Length::full()).h(Length::px(260));
    scroll.base_style().overflow.y = glaze::Overflow::Scroll;
    (void)std::move(scroll).child(labelled("system.evidence", *m.evidence(), std::nullopt, true));
    // Both buttons send bare actions, so what is copied or drafted is decided by the model and not
    // by what is scrolled into view.
    auto column = glaze::div()
                      .flex_col()
                      .gap(DefiniteLength::px(6))
                      .w(Length::full())
                      .child(line("Evidence preview · nothing sent", text(), 14))
                      .child(line("Frozen snapshot. No Chat history, RAG, labels, paths or tools were collected. Open a "
                                  "new Chat draft to review it; nothing is sent until you choose Send.",
                                  secondary(), 11))
                      .child(std::move(scroll))
                      .child(glaze::div()
                                 .flex_row()
                                 .gap(DefiniteLength::px(6))
                                 .child(button("system.evidence.copy", "Copy evidence", "copy-evidence"))
                                 .child(button("system.evidence.chat", "Draft in Chat", "draft-in-chat")));
    return glaze::into_any_element(std::move(column));
  }

  // Draws the Devices view in place of the whole System view, under a back button of its own.
  glaze::AnyElement devices_view() {
    glaze::AnyElement inner = glaze::into_any_element(glaze::div());
    // Devices is a separate entity and has to render with its own context, so this happens inside
    // its update and the element is carried out through `inner`.
    p_.devices.update(cx_.app(), [&](devices::Devices& d, glaze::Context<devices::Devices>& dcx) {
      // Copied on each frame before rendering, so a change of theme or scene in the panel shows in
      // the sub-view too.
      d.dark = p_.dark;
      d.palette = p_.palette;
      d.semantic_scene = p_.semantic_scene;
      inner = d.render(window_, dcx);
    });
    // The back button below sends "devices-back", which closes the sub-view in one step, while a
    // routed "back" first tries to release held control.
    auto root = glaze::div()
                    .id(element_id("system.devices.view"))
                    .track_focus(p_.focus)
                    .size_full()
                    .flex_col()
                    .gap(DefiniteLength::px(8))
                    .p(DefiniteLength::px(16))
                    .text_color(text());
    root.base_style().padding.top = DefiniteLength::px(40);
    (void)std::move(root).child(button("devices.back", "Back to System", "devices-back"));
    (void)std::move(root).child(glaze::div().w(Length::full()).flex_grow().child(std::move(inner)));
    return glaze::into_any_element(std::move(root));
  }

  // Picks the page by precedence: the Devices sub-view first, then a selection, then the chosen
  // surface.
  glaze::AnyElement build() {
    if (p_.devices_open) return devices_view();
    auto& m = p_.model;
    // True for a selected key even if its process has exited; inspector() handles that case.
    const bool selected = m.has_selection();
    // The root tracks the panel's own focus handle and listens for keys, so keys that no inner
    // control stops end up here.
    auto root = glaze::div()
                    .id(element_id("system.overview"))
                    .track_focus(p_.focus)
                    .on_key_down(on_overview_key_down(cx_.weak_entity()))
                    .size_full()
                    .flex_col()
                    .gap(DefiniteLength::px(8))
                    .p(DefiniteLength::px(16))
                    .text_color(text());
    root.base_style().padding.top = DefiniteLength::px(40);
    // The page scrolls as a whole, so a long table or inspector needs no scroll area of its own.
    root.base_style().overflow.y = glaze::Overflow::Scroll;
    (void)std::move(root).child(glaze::div()
                                    .flex_row()
                                    .items_center()
                                    .gap(DefiniteLength::px(10))
                                    .child(line("System · This computer", text(), 16))
                                    .child(line(selected ? "Esc · Processes" : "Esc · Close view", secondary(), 11))
                                    .child(button("system.devices", "Devices", "devices")));
    (void)std::move(root).child(measurements());
    // Drawn above the selection and the surfaces alike, so a refusal is visible on each of these
    // pages. The Devices page returns before this point and does not show it.
    if (const auto& status = m.status())
      (void)std::move(root).child(labelled("system.error", *status, theme::emphasis_color(p_.dark, p_.palette)));
    // The surface and the filter stay in the model while a process is open, so going back shows
    // the same list again. Within a selection, a frozen preview takes the inspector's place.
    if (selected) {
      (void)std::move(root).child(button("system.inspector.back", "‹ Processes", "back"));
      (void)std::move(root).child(m.evidence() ? preview() : inspector());
    } else {
      (void)std::move(root).child(
          glaze::div()
              .flex_row()
              .gap(DefiniteLength::px(4))
              .child(button("system.surface.heatmap", "Heatmap", "heatmap", false, m.surface() == SystemSurface::Heatmap))
              .child(button("system.surface.table", "Table", "table", false, m.surface() == SystemSurface::Table))
              .child(button("system.surface.storage", "Storage", "storage", false, m.surface() == SystemSurface::Storage)));
      // Storage shows neither processes nor the filter, so it can be opened before any sample has
      // arrived.
      if (m.surface() == SystemSurface::Storage) {
        (void)std::move(root).child(storage());
      } else {
        (void)std::move(root).child(field(kFilterField));
        // Says that an empty filter result may be due to the cut-off list and not to a process
        // that is not running.
        if (m.sample() && m.sample()->truncated)
          (void)std::move(root).child(
              line("Only the first 10,000 PIDs are available. Filtering cannot find omitted processes.", secondary(), 11));
        // This is the guard that table() and heatmap() rely on. Without a sample the filter still
        // shows, and measurements() above explains the wait.
        if (m.sample()) (void)std::move(root).child(m.surface() == SystemSurface::Table ? table() : heatmap());
      }
    }
    return glaze::into_any_element(std::move(root));
  }

 private:
  // References, valid only because the builder is a temporary inside render().
  SystemPanel& p_;
  glaze::Window& window_;
  Cx& cx_;
};

}  // namespace

// Runs once per frame: it passes the theme to the inputs, applies any focus that was waiting for a
// window, then builds the tree.
glaze::AnyElement SystemPanel::render(glaze::Window& window, Cx& cx) {
  for (const auto& [id, input] : fields_)
    input.update(cx.app(), [&](input::TextInput& t, glaze::Context<input::TextInput>& tcx) {
      // `dark` and `palette` are plain public members that tell no one when they change, so the
      // inputs get them again on each frame.
      t.set_display_flags(dark, palette, tcx);
    });
  if (pending_focus_) {
    window.focus(field(*pending_focus_).read(cx.app()).focus_handle().id());
    // Cleared once applied; otherwise each later frame would pull the focus back to this field.
    pending_focus_.reset();
  }
  // Applied after the field's focus, so the control wins when both are waiting.
  if (pending_control_focus_) {
    window.focus(pending_control_focus_->id());
    pending_control_focus_.reset();
  }
  return ViewBuilder(*this, window, cx).build();
}

}  // namespace halvo::system
