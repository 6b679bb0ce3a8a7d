// The Paper reader inside the workspace: the text submitted in its composer opens in the Paper
// page panel, an address as it stands and anything else as a search, and the reader is shown.

#include <limits>

#include "domain/display/display_url.h"
#include "ui/native_page/paper_address.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace np = ui::native_page;

inline constexpr std::string_view kPaperRegistrationsExhausted =
    "Paper page registrations exhausted; restart Halvo. Draft retained.";

void Workspace::hand_over_paper(std::string text, glaze::Context<Workspace>& cx) {
  if (!paper_panel_) return set_notice(absent_panel_text(WorkspaceMode::paper), cx);
  const std::string address = np::paper_address(text);
  auto origin = display::view_origin(address);
  if (!origin) return set_notice(origin.error().message + " Draft retained.", cx);
  if (paper_registrations_ == std::numeric_limits<std::uint64_t>::max())
    return set_notice(std::string(kPaperRegistrationsExhausted), cx);
  const std::uint64_t number = ++paper_registrations_;
  auto registered = paper_panel_->update(cx.app(), [&](np::NativePagePanel& panel, glaze::Context<np::NativePagePanel>& pcx) {
    return np::register_page(panel, {address, *origin, number}, pcx);
  });
  if (!registered) return set_notice(registered.error().message + " Draft retained.", cx);
  composers_[WorkspaceMode::paper].update(cx.app(), [](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
    field.set_text("", fcx);
  });
  // From the bar the reader has no room: the page opens in the workspace view.
  if (presentation_ < kWorkspacePresentation) set_mode(WorkspaceMode::paper, kWorkspacePresentation, cx);
  cx.notify();
}

}  // namespace halvo::workspace
