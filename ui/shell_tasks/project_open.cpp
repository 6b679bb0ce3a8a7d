/*
 * Reopens the last page found in the runtime's snapshot by submitting a new show request with that
 * page's url, project and preset. The checks live in the overload taking the ProjectDisplay
 * interface; the shared_ptr overload wraps a real runtime in an adapter and calls it.
 */
#include "ui/shell_tasks/project_open.h"

namespace halvo::shell_tasks {
namespace {

class RuntimeProjectDisplay final : public ProjectDisplay {
 public:
  explicit RuntimeProjectDisplay(display_runtime::DisplayRuntime& runtime) : runtime_(runtime) {}
  std::shared_ptr<const display_runtime::DisplaySnapshot> snapshot() override { return runtime_.snapshot(); }
  std::optional<std::string> submit_show(display::ShowView view) override {
    auto ticket = runtime_.submit(std::move(view));
    if (!ticket) return ticket.error().message;
    return std::nullopt;
  }

 private:
  display_runtime::DisplayRuntime& runtime_;
};

}  // namespace

std::optional<std::string> open_retained_project(ProjectDisplay* display) {
  if (!display) return "The candidate Display service is unavailable.";
  auto snapshot = display->snapshot();
  if (!snapshot || !snapshot->projection.last_page) return "No retained project is registered.";
  // Checked after the page, so a disconnected runtime with no page reports the missing project.
  if (snapshot->state != display_runtime::RuntimeState::connected)
    return "The exact candidate Display service is not connected.";
  // Refers into the snapshot, which the local shared_ptr keeps alive through the submit.
  const display::DisplaySession& page = *snapshot->projection.last_page;
  return display->submit_show(display::ShowView{page.url, page.project, page.preset, kReopenedProjectSeconds});
}

std::optional<std::string> open_retained_project(const std::shared_ptr<display_runtime::DisplayRuntime>& runtime) {
  if (!runtime) return open_retained_project(static_cast<ProjectDisplay*>(nullptr));
  // Borrows the runtime for this call alone.
  RuntimeProjectDisplay display(*runtime);
  return open_retained_project(&display);
}

}  // namespace halvo::shell_tasks
