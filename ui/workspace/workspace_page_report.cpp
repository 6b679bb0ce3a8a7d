// The project page reports its loading, shown and failed states to the display helper, for the
// registration of the view the helper presents now; a report for an older view is refused.

#include "ui/native_page/page_panel.h"
#include "ui/shell_tasks/display_pump.h"
#include "ui/shell_tasks/display_runtime_link.h"
#include "ui/workspace/joins/pages.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

void Workspace::on_native_page_report(const ui::native_page::NativePageReport& report, glaze::Context<Workspace>& cx) {
  namespace np = ui::native_page;
  const auto& project = join<PagesJoin>().project();
  if (closing() || !project || !display_pump_ || !display_link_) return;
  // Only a report that still describes the panel's current page.
  const auto& panel = project->read(cx.app());
  if (report.registration != panel.registration() || !(report.status == panel.status()) ||
      panel.destination() != report.destination)
    return;
  const auto& view = display_pump_->mirrored();
  if (!view || view->id.empty() || view->url.empty() || view->url != report.destination) return;
  display::ViewStatus status = display::ViewStatus::loading;
  std::string message;
  switch (report.status.state) {
    case np::PageStatus::State::idle: return;
    case np::PageStatus::State::loading: status = display::ViewStatus::loading; break;
    case np::PageStatus::State::shown: status = display::ViewStatus::loaded; break;
    case np::PageStatus::State::failed:
      status = display::ViewStatus::failed;
      message = report.status.text;
      break;
  }
  auto reported = shell_tasks::report_native_page(*display_link_, view->id, view->url, view->generation, status,
                                                  std::move(message));
  if (!reported) {
    replace_notice(std::move(reported.error()));
    cx.notify();
  }
}

}  // namespace halvo::workspace
