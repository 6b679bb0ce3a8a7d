#pragma once
// The Cubbo extraction view: the header with Back and MicroVMs, the address field (plain text
// while an operation runs), the extraction actions, the receipt's status line, the panel's error
// and notice, and a completed page's heading with a preview of its Markdown. It only draws and
// forwards: every control's action text goes to the panel's handler.
//
//   cubbo_controls(input)[2]   // {"cubbo.action.extract", "Extract", "12:extract", false} at revision 12

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "glaze/window/element.h"
#include "platform/cubbo/receipt.h"
#include "ui/cubbo/cubbo_panel.h"

namespace halvo::ui::cubbo {

inline constexpr std::string_view kCubboHint =
    "Paste a public address. Extraction runs on your account's gateway worker; it may consume included pages.";

// What the controls and the status line depend on.
struct CubboViewInput {
  std::uint64_t revision = 0;
  bool extracting = false;  // the extraction slot holds a task
  bool saving = false;      // the file slot holds a task
  bool javascript = false;
  std::optional<halvo::cubbo::Receipt> receipt;
};
CubboViewInput cubbo_view_input(const CubboPanel& panel);

struct CubboControl {
  std::string element_id;  // "cubbo.action.<name>"
  std::string label;
  std::string action;  // "<revision>:<name>"
  bool disabled = false;
  friend bool operator==(const CubboControl&, const CubboControl&) = default;
};
// Back, MicroVMs, Extract, Stop waiting, Resume receipt, Restore latest, JavaScript, and, with
// a completed page, Copy and Save Markdown…
std::vector<CubboControl> cubbo_controls(const CubboViewInput& input);
// The hint without a receipt, else "<message> Request <id>[ · Operation <id>]".
std::string cubbo_status_line(const CubboViewInput& input);

glaze::AnyElement render_cubbo_panel(CubboPanel& panel, glaze::Window& window, glaze::Context<CubboPanel>& cx);

}  // namespace halvo::ui::cubbo
