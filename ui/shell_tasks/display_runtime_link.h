#pragma once
// The display pump's view of the application's display runtime: the snapshot the runtime
// publishes, its running state, its completed receipts and the report requests it queues.

#include <memory>

#include "platform/display/runtime.h"
#include "ui/shell_tasks/display_pump.h"

namespace halvo::shell_tasks {

class RuntimeLink final : public DisplayRuntimeLink {
 public:
  explicit RuntimeLink(std::shared_ptr<display_runtime::DisplayRuntime> runtime) : runtime_(std::move(runtime)) {}

  std::shared_ptr<const DisplaySnapshot> snapshot() override;
  bool running() override { return runtime_->accepting(); }
  std::vector<std::optional<std::string>> drain_receipts() override;
  std::expected<std::uint64_t, std::string> submit_report(display::ReportView report) override;

 private:
  std::shared_ptr<display_runtime::DisplayRuntime> runtime_;
};

}  // namespace halvo::shell_tasks
