#pragma once
// The micro-VM view: Back, Refresh and Stop waiting, the provider's state after a Refresh, the
// provisioning form while the provider is ready, the confirmation before a box is destroyed, the
// listed boxes, and the panel's error and notice. It only draws and forwards: every control's
// action text goes to the panel's handler. On this platform a Refresh reports the provider as
// unsupported, so the form and the box list stay hidden here.
//
//   microvm_controls(input)   // {"cubbo-vm.action.destroy-alpha", "Destroy…", "3:ask-destroy:alpha", false}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "glaze/window/element.h"
#include "ui/cubbo/microvm/microvm_panel.h"

namespace halvo::ui::cubbo::microvm {

enum class ProviderReadiness : std::uint8_t { unsupported, not_ready, ready };

struct ListedBox {
  std::string name;
  std::uint8_t cpus = 0;
  std::string memory;
  std::string detail;  // shown last; "unknown" while empty
};

// The provider as the last Refresh found it.
struct ProviderReport {
  ProviderReadiness readiness = ProviderReadiness::unsupported;
  std::vector<std::string> reasons;  // not ready
  std::optional<std::string> note;
  std::vector<ListedBox> boxes;
};

struct MicroVmViewInput {
  std::uint64_t revision = 0;
  bool busy = false;
  std::uint8_t cpus = 2;
  std::string memory = "1GiB";
  std::optional<ProviderReport> report;
  std::optional<std::string> destroy_target;
};
MicroVmViewInput microvm_view_input(const MicroVmPanel& panel);

struct MicroVmControl {
  std::string element_id;  // "cubbo-vm.action.<element name>"
  std::string label;
  std::string action;  // "<revision>:<action>"
  bool disabled = false;
  friend bool operator==(const MicroVmControl&, const MicroVmControl&) = default;
};
// In drawing order: Back, Refresh, Stop waiting; with a ready provider the vCPU, memory and
// Provision controls; with a destroy target Confirm destroy and Keep box; one Destroy… per box.
std::vector<MicroVmControl> microvm_controls(const MicroVmViewInput& input);
std::string provider_line(const MicroVmViewInput& input);
// "<name> · <n> vCPU · <memory> · <detail or unknown>"
std::string box_line(const ListedBox& box);

glaze::AnyElement render_microvm_panel(MicroVmPanel& panel, glaze::Window& window, glaze::Context<MicroVmPanel>& cx);

}  // namespace halvo::ui::cubbo::microvm
