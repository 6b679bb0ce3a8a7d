/*
 * Turns the panel's state into text and controls, then draws them. The panel is first copied into
 * a plain input value, from which the list of controls is built, and drawing looks each control up
 * in that list by element name. A click travels the other way: the button hands its action text,
 * with the revision it was drawn at, back to the panel's handler. Because the rows pick controls
 * by name, the conditions for drawing a row have to agree with the conditions under which its
 * controls were listed.
 */
#include "ui/cubbo/microvm/microvm_view.h"

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/panel_button/panel_button.h"
#include "ui/theme/theme.h"

namespace halvo::ui::cubbo::microvm {
namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

// The separator is added once something has been written, so {"a", "b"} gives "a, b" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// A roomier control than the shared small button, ringed while it holds the focus.
constexpr panel_button::ButtonLook kControlLook{
    .padding_y = 5, .padding_x = 8, .radius = 5, .squared_radius = 2, .label_size = 12, .focus_ring = true};

}  // namespace

// Copies what the controls and text lines need, so the functions below work on plain values
// without a panel or a window.
MicroVmViewInput microvm_view_input(const MicroVmPanel& panel) {
  MicroVmViewInput in;
  in.revision = panel.revision();
  in.busy = panel.busy();
  in.cpus = panel.cpus();
  in.memory = std::string(panel.memory());
  in.destroy_target = panel.destroy_target();
  // The panel has inspected the provider once it lists boxes; this platform has no provider.
  if (panel.boxes()) {
    // Readiness keeps its default of unsupported, and reasons and note stay empty, so input built
    // here yields no vCPU, memory or Provision control. The empty detail of each box shows as
    // "unknown".
    ProviderReport report;
    for (const auto& b : *panel.boxes()) report.boxes.push_back({b.name, b.cpus, b.memory, {}});
    in.report = std::move(report);
  }
  return in;
}

std::vector<MicroVmControl> microvm_controls(const MicroVmViewInput& in) {
  std::vector<MicroVmControl> out;
  // The element name goes into the identifier and the action into the text sent on a click. The
  // identifier carries no revision, so it stays the same from frame to frame while the action text
  // changes: "refresh" at revision 7 is "cubbo-vm.action.refresh" with "7:refresh".
  const auto add = [&](std::string_view element, std::string_view action, std::string label, bool disabled) {
    out.push_back({fmt::format("cubbo-vm.action.{}", element), std::move(label), fmt::format("{}:{}", in.revision, action), disabled});
  };
  add("back", "back", "Back", false);
  add("refresh", "refresh", "Refresh", in.busy);
  // The reverse of its neighbours: it can be used only while an effect runs, when the others
  // except Back are disabled.
  add("stop", "stop", "Stop waiting", !in.busy);
  if (in.report && in.report->readiness == ProviderReadiness::ready) {
    add("cpus", "cpus", fmt::format("{} vCPU", in.cpus), in.busy);
    add("memory", "memory", in.memory, in.busy);
    add("provision", "provision", "Provision", in.busy);
  }
  if (in.destroy_target) {
    add("destroy", "destroy", "Confirm destroy", in.busy);
    add("dismiss-destroy", "dismiss-destroy", "Keep box", in.busy);
  }
  // Box controls depend on a report being present, not on its readiness. The name is part of both
  // the identifier and the action, so boxes need distinct names for their buttons to be told
  // apart.
  if (in.report)
    for (const auto& box : in.report->boxes)
      add(fmt::format("destroy-{}", box.name), fmt::format("ask-destroy:{}", box.name), "Destroy…", in.busy);
  return out;
}

std::string provider_line(const MicroVmViewInput& in) {
  if (!in.report)
    return "Refresh to inspect the installed provider. This panel never installs, starts or signs a worker automatically.";
  switch (in.report->readiness) {
    case ProviderReadiness::unsupported:
      return "The native optional Dunmo provider requires Apple silicon and Virtualization.framework. Hosted Cubbo "
             "extraction works on Linux; this separate surface does not claim a Linux VM engine.";
    case ProviderReadiness::not_ready:
      return fmt::format(
          "Optional installed provider is not ready: {}. Native artifacts are ~/.halvo-box/dunmo, dunmo-worker, Image, "
          "initramfs-dunmo and the worker's local socket/token. Install/sign/start the actual Dunmo provider explicitly; no "
          "artifacts or credentials are downloaded by this view.",
          joined(in.report->reasons));
    case ProviderReadiness::ready:
      return "Installed Apple-silicon Dunmo provider · local boxes, 1–8 vCPU. Kernel/images are optional provider "
             "artifacts, not hosted-extraction dependencies.";
  }
  // Each enumerator returns above, so this is reached only by a value outside the enumeration.
  return {};
}

std::string box_line(const ListedBox& box) {
  // The count is a uint8_t, which fmt prints as a number and not as a character: {"alpha", 2,
  // "1GiB", ""} gives "alpha · 2 vCPU · 1GiB · unknown".
  return fmt::format("{} · {} vCPU · {} · {}", box.name, box.cpus, box.memory, box.detail.empty() ? "unknown" : box.detail);
}

glaze::AnyElement render_microvm_panel(MicroVmPanel& panel, glaze::Window&, glaze::Context<MicroVmPanel>& cx) {
  const auto [dark, palette] = panel.display_flags();
  const auto primary = theme::text(dark);
  const MicroVmViewInput in = microvm_view_input(panel);
  // Has to stay alive and unchanged while the rows are built, because find returns pointers into
  // it.
  const auto controls = microvm_controls(in);
  // The click handlers hold this weak reference, so a button that is still around does not keep
  // the panel alive.
  auto weak = cx.weak_entity();
  // The focus handle is looked up by element identifier, which is free of the revision. Keyed by
  // the action text, the focus would be lost each time the revision advances.
  const auto draw = [&](const MicroVmControl& c) {
    panel_button::PanelButton button{c.element_id, c.label, c.disabled, fmt::format("cubbo-vm:{}", c.action)};
    return panel_button::panel_button(
        button, panel.control_focus(c.element_id, cx),
        [weak, action = c.action](glaze::App& app) {
          // Once the panel is released the upgrade yields nothing and the click has no effect.
          auto strong = weak.upgrade();
          if (!strong) return;
          // A refusal is the panel's own error line.
          (void)strong->update(app, [&](MicroVmPanel& p, glaze::Context<MicroVmPanel>& pcx) {
            (void)p.handle_named_action(action, pcx);
          });
        },
        panel.scene(), dark, palette, kControlLook);
  };
  // Null when the control is not in the list. The rows dereference the result directly, which
  // holds for Back, Refresh and Stop because they are added unconditionally, and for the others
  // because their rows repeat the condition used in microvm_controls.
  const auto find = [&](std::string_view element) -> const MicroVmControl* {
    for (const auto& c : controls)
      if (c.element_id == fmt::format("cubbo-vm.action.{}", element)) return &c;
    return nullptr;
  };
  const auto row = [](float gap) { return glaze::div().flex_row().items_center().gap(DefiniteLength::px(gap)); };
  const auto wrapping = [](std::string text, float size) {
    return glaze::into_any_element(glaze::div().w(Length::full()).text_size(AbsoluteLength::px(size)).child(
        glaze::text(glaze::SharedString(std::move(text)))));
  };

  auto root = glaze::div()
                  .id(glaze::ElementId::name("cubbo-vm.scroll"))
                  .track_focus(panel.focus())
                  .size_full()
                  .flex_col()
                  .p(DefiniteLength::px(16))
                  .gap(DefiniteLength::px(10))
                  .text_color(primary);
  root.base_style().overflow.y = glaze::Overflow::Scroll;
  (void)std::move(root).child(row(8)
                                  .child(draw(*find("back")))
                                  .child(glaze::div().flex_grow(1).text_size(AbsoluteLength::px(15)).child(
                                      glaze::text(glaze::SharedString(std::string("Cubbo · MicroVMs")))))
                                  .child(draw(*find("refresh")))
                                  .child(draw(*find("stop"))));
  (void)std::move(root).child(wrapping(provider_line(in), 12));
  // The same test as in microvm_controls. If one changes without the other, the lookups in this
  // block dereference null.
  if (in.report && in.report->readiness == ProviderReadiness::ready) {
    auto name = glaze::div().h(Length::px(30)).flex_row().items_center().pl(DefiniteLength::px(8)).bg(theme::surface(dark, palette));
    // While an effect runs the name is drawn as plain text instead of the input field, so it
    // cannot be edited here.
    if (in.busy)
      (void)std::move(name).child(glaze::text(glaze::SharedString(std::string(panel.box_name().read(cx.app()).text()))));
    else
      (void)std::move(name).child(glaze::div().flex_grow(1).child(glaze::into_any_element(panel.box_name())));
    (void)std::move(root).child(std::move(name));
    (void)std::move(root).child(row(6).child(draw(*find("cpus"))).child(draw(*find("memory"))).child(draw(*find("provision"))));
  }
  // Guards the two lookups below in the same way: both controls are listed exactly when a target
  // is set.
  if (in.destroy_target) {
    (void)std::move(root).child(wrapping(
        fmt::format("Stop and unregister {}? Its guest contents may be lost. This cannot be undone.", *in.destroy_target), 13));
    (void)std::move(root).child(row(6).child(draw(*find("destroy"))).child(draw(*find("dismiss-destroy"))));
  }
  if (in.report) {
    if (in.report->note) (void)std::move(root).child(wrapping(*in.report->note, 13));
    // Here the lookup is checked, so a box without a control would be left out instead of
    // dereferencing null.
    for (const auto& box : in.report->boxes)
      if (const auto* destroy = find(fmt::format("destroy-{}", box.name)))
        (void)std::move(root).child(row(8)
                                        .child(glaze::div().flex_grow(1).text_size(AbsoluteLength::px(13)).child(
                                            glaze::text(glaze::SharedString(box_line(box)))))
                                        .child(draw(*destroy)));
  }
  if (panel.error()) (void)std::move(root).child(wrapping(*panel.error(), 13));
  if (panel.notice()) (void)std::move(root).child(wrapping(*panel.notice(), 12));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::cubbo::microvm
